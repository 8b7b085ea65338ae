#pragma once
// A private X server for one test: the session reserves a display number no other test can take
// while this server lives, starts Xvfb on it, waits until the server accepts connections, and
// stopping ends exactly that process. A server that cannot start is a failure, never a skip: the
// display tests are part of every run.
//
// Why a reservation: Xvfb's own choice (-displayfd) takes the lowest number with no listening
// socket, and a server stopping beside it closes its socket before it has gone. A new server then
// takes the same number, and the old one's exit removes the new one's socket, or holds the name a
// moment longer and the new one refuses to start. So each number is reserved with a lock file
// (flock) in a folder all test programs of this user share; the server inherits the lock, so it is
// released only once the test has let it go and the server process has exited. A number some other
// X server uses (outside these tests) shows as a server that will not start or a socket that does
// not answer, and the next number is tried at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/PeerProcess.h"

namespace vtest {

// Whether Xvfb can be run here; a window test skips without it, saying kXvfbMissing.
inline bool XvfbInstalled() { return access("/usr/bin/Xvfb", X_OK) == 0 || !FindProgram("Xvfb").empty(); }
inline constexpr const char* kXvfbMissing = "Xvfb is not installed (scripts/deps.sh test installs it)";

// Whether something accepts a connection on the local X socket of display `number`.
inline bool XSocketAccepts(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

class XvfbSession {
public:
    // The numbers the sessions reserve: above those a desktop or Xvfb's own choice takes.
    static constexpr int kFirstDisplay = 100;
    static constexpr int kDisplays = 900;

    XvfbSession() = default;
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;
    ~XvfbSession() { Stop(); }

    // Starts Xvfb with one screen of the given size (24-bit colour). False with Error() set when
    // it does not come up within the deadline. The server compiles its keymap before it answers,
    // which takes seconds on a loaded machine running many tests side by side: the deadline is
    // generous, and a server that comes up quickly costs nothing of it.
    bool Start(int width = 640, int height = 480, std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
        Stop();
        const auto end = std::chrono::steady_clock::now() + deadline;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::string tried;
        // Each program starts its search at a place of its own, so programs starting together
        // seldom meet on one number.
        const int offset = static_cast<int>(::getpid() % kDisplays);
        for (int step = 0; step < kDisplays && std::chrono::steady_clock::now() < end; ++step) {
            const int number = kFirstDisplay + (offset + step) % kDisplays;
            if (!Reserve(number)) continue;
            std::string why;
            if (StartOn(number, screen, end, &why)) return true;
            tried += "\n  :" + std::to_string(number) + ": " + why;
            StopServer();
            // A server that did not answer before the deadline is no sign of a taken number.
            if (std::chrono::steady_clock::now() >= end) break;
        }
        return Fail("no Xvfb came up" + (tried.empty() ? std::string(" (no display number free)") : tried));
    }

    void Stop() {
        StopServer();
        m_name.clear();
    }

    pid_t Pid() const { return m_server.Pid(); }
    // ":N", empty before a successful start.
    const std::string& Name() const { return m_name; }
    const std::string& Error() const { return m_error; }
    // DISPLAY=... for programs the test starts against this server.
    std::string Environment() const { return "DISPLAY=" + m_name; }

private:
    // The shared folder of the reservations, made private to this user; empty when it cannot be.
    static std::string LockFolder() {
        const std::string dir = "/tmp/vantro-xvfb-" + std::to_string(::getuid());
        ::mkdir(dir.c_str(), 0700);
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
        return dir;
    }

    // Takes the lock of `number` without waiting; false when another session holds it.
    bool Reserve(int number) {
        const std::string dir = LockFolder();
        if (dir.empty()) return false;
        const std::string path = dir + "/" + std::to_string(number) + ".lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        m_lock = fd;
        return true;
    }

    // Starts the server on the reserved `number`; false with the reason in *why when it exits,
    // stays silent or its socket does not answer.
    bool StartOn(int number, const std::string& screen, std::chrono::steady_clock::time_point end, std::string* why) {
        // A socket that answers belongs to a server outside these tests: leave the number to it.
        if (XSocketAccepts(number)) {
            *why = "another X server answers there";
            return false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            *why = "pipe failed";
            return false;
        }
        // The server inherits the write end, which it writes its number to once it listens (and
        // closes when it exits), and the lock, which then lasts as long as it does.
        const int ready = ::fcntl(fds[1], F_DUPFD, 3);
        const int lock = ::fcntl(m_lock, F_DUPFD, 3);
        const bool started = ready >= 0 && lock >= 0 &&
                             m_server.Start({"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(ready),
                                             "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                            m_dir.File("xvfb.log"), {}, {}, SIGTERM);
        for (int fd : {fds[1], ready, lock})
            if (fd >= 0) ::close(fd);
        if (!started) {
            ::close(fds[0]);
            *why = "Xvfb could not be started (is the xvfb package installed?)";
            return false;
        }
        std::string written;
        while (written.empty() || written.back() != '\n') {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (::read(fds[0], &c, 1) != 1) break;  // the server exited
            written += c;
        }
        ::close(fds[0]);
        if (written != std::to_string(number) + "\n") {
            *why = (written.empty() ? "no answer: " : "answered \"" + written + "\": ") + m_server.Output();
            return false;
        }
        // The number is written once the server listens; still, make sure a client gets in. A
        // server that listens answers at once: seconds without an answer mean the socket is not
        // its own.
        const auto probe = std::min(end - std::chrono::steady_clock::now(),
                                    std::chrono::steady_clock::duration(std::chrono::seconds(10)));
        if (!WaitFor([number] { return XSocketAccepts(number); },
                     std::chrono::duration_cast<std::chrono::milliseconds>(probe))) {
            *why = "accepts no connection: " + m_server.Output();
            return false;
        }
        m_name = ":" + std::to_string(number);
        return true;
    }

    // Ends the server, waits for its exit, and only then lets the number go.
    void StopServer() {
        m_server.Stop();
        if (m_lock >= 0) ::close(m_lock);
        m_lock = -1;
    }

    bool Fail(const std::string& why) {
        m_error = why;
        Stop();
        return false;
    }

    TempDir m_dir;
    PeerProcess m_server;
    int m_lock = -1;
    std::string m_name;
    std::string m_error;
};

}  // namespace vtest
