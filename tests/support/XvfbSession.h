#pragma once
// A private X server for one test program: Xvfb picks a free display number itself (-displayfd
// writes it back through a pipe), the session waits until the server accepts connections, and
// stopping ends exactly that process. A server that cannot start is a failure, never a skip: the
// display tests are part of every run.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/PeerProcess.h"

namespace vtest {

// Whether Xvfb can be run here; a window test skips without it, saying kXvfbMissing.
inline bool XvfbInstalled() { return access("/usr/bin/Xvfb", X_OK) == 0 || !FindProgram("Xvfb").empty(); }
inline constexpr const char* kXvfbMissing = "Xvfb is not installed (scripts/deps.sh test installs it)";

class XvfbSession {
public:
    XvfbSession() = default;
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;
    ~XvfbSession() { Stop(); }

    // Starts Xvfb with one screen of the given size (24-bit colour). False with Error() set when
    // it does not come up within the deadline. The server compiles its keymap before it answers,
    // which takes seconds on a loaded machine running many tests side by side: the deadline is
    // generous, and a server that comes up quickly costs nothing of it.
    bool Start(int width = 640, int height = 480, std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
        int fds[2];
        // The write end must survive exec: Xvfb writes its display number to it.
        if (::pipe(fds) != 0) return Fail("pipe failed");
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const bool started = m_server.Start(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
            m_dir.File("xvfb.log"), {}, {}, SIGTERM);
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return Fail("Xvfb could not be started (is the xvfb package installed?)");
        }
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::string number;
        while (number.empty() || number.back() != '\n') {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (::read(fds[0], &c, 1) != 1) break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty() || number.back() != '\n') return Fail("Xvfb gave no display number: " + m_server.Output());
        m_name = ":" + number.substr(0, number.size() - 1);
        // The number is written once the server listens; still, make sure a client gets in.
        const std::string socketPath = "/tmp/.X11-unix/X" + number.substr(0, number.size() - 1);
        const bool accepts = WaitFor(
            [&socketPath] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un a{};
                a.sun_family = AF_UNIX;
                socketPath.copy(a.sun_path, sizeof a.sun_path - 1);
                const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                if (fd >= 0) ::close(fd);
                return ok;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (!accepts) return Fail("Xvfb on " + m_name + " accepts no connection: " + m_server.Output());
        return true;
    }

    void Stop() {
        m_server.Stop();
        m_name.clear();
    }

    pid_t Pid() const { return m_server.Pid(); }
    // ":N", empty before a successful start.
    const std::string& Name() const { return m_name; }
    const std::string& Error() const { return m_error; }
    // DISPLAY=... for programs the test starts against this server.
    std::string Environment() const { return "DISPLAY=" + m_name; }

private:
    bool Fail(const std::string& why) {
        m_error = why;
        m_server.Stop();
        return false;
    }

    TempDir m_dir;
    PeerProcess m_server;
    std::string m_name;
    std::string m_error;
};

}  // namespace vtest
