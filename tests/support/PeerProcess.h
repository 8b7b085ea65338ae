#pragma once
// Test support for real peers (sipp, kamailio, baresip, stun servers, tools): pick free
// loopback ports, start a program in a process group of its own with its output in a
// file, wait on conditions with a deadline, and stop exactly the processes we started.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vtest {

// Claims a port for this test program until it ends, against every other test program of
// this user. kamailio and baresip bind with SO_REUSEADDR, and two such UDP sockets share a
// port without an error, so a port two tests picked at the same moment would carry both
// tests' messages to one peer. The claim is a name in the abstract socket namespace, held
// for the program's life and gone with it (no files are left behind).
inline bool ClaimPort(int port) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "vantro-test-port-" + std::to_string(::getuid()) + "-" + std::to_string(port);
    std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open on purpose: the claim goes with the program.
    return true;
}

// A port the system had free on 127.0.0.1 for the given socket type, found by binding port
// 0, and claimed for this program (above). With both set, the port was free for UDP and TCP
// at once (SIP peers often open both).
inline int FreePort(bool udp = true, bool tcp = false) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        int type = udp ? SOCK_DGRAM : SOCK_STREAM;
        int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd);
            continue;
        }
        int port = ntohs(a.sin_port);
        bool ok = true;
        if (udp && tcp) {
            int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ok = t >= 0 && ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            if (t >= 0) ::close(t);
        }
        ::close(fd);
        if (ok && ClaimPort(port)) return port;
    }
    return -1;
}

// The first of `count` consecutive UDP ports free on every address, searched in 20000-31999
// from a place this process's id and the number of earlier calls point to, so test programs
// running side by side look in different places. 0 when none is found.
inline uint16_t FreeUdpPortRun(int count = 4) {
    static uint32_t calls = 0;
    const uint32_t start = (static_cast<uint32_t>(::getpid()) * 8 + 4 * calls) % 12000;
    // The next call starts past this run, so runs handed out here never overlap.
    calls += static_cast<uint32_t>(count + 3) / 4;
    for (uint32_t step = 0; step < 3000; ++step) {
        const uint16_t base = static_cast<uint16_t>(20000 + (start + 4 * step) % 12000);
        bool free = true;
        std::vector<int> held;
        for (int p = base; p < base + count && free; ++p) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p));
            free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0) held.push_back(fd);
        }
        for (int fd : held) ::close(fd);
        for (int p = base; p < base + count && free; ++p) free = ClaimPort(p);
        if (free) return base;
    }
    return 0;
}

// Polls cond until it holds or the deadline passes; true when it held.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
                    std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Full path of a program on PATH (or the usual sbin folders), empty when not installed.
inline std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string full = dir + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

// A temporary folder removed (with its contents) when the object goes.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vantro-test-XXXXXX";
        char* p = ::mkdtemp(tmpl);
        m_path = p ? p : "";
    }
    // Beside the test program rather than under the world-writable /tmp: a folder whose every
    // parent only its owner may write, where the phone trusts a plug-in or a system store.
    struct BesideProgram {};
    explicit TempDir(BesideProgram) {
        char exe[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string base = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
        base = base.substr(0, base.rfind('/'));
        std::string tmpl = base + "/vantro-test-XXXXXX";
        char* p = ::mkdtemp(tmpl.data());
        m_path = p ? p : "";
    }
    ~TempDir() {
        if (!m_path.empty() && std::getenv("VANTRO_KEEP_TEST_FILES") == nullptr)
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The environment a started program gets: the inherited one with every variable the test
// names replaced by the test's value. A C library takes the first copy of a name, so a value
// merely appended after an inherited one would be ignored.
inline std::vector<std::string> MergeEnvironment(char** inherited, const std::vector<std::string>& wanted) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    for (char** e = inherited; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& w : wanted) replaced = replaced || nameOf(w) == nameOf(entry);
        if (!replaced) merged.push_back(entry);
    }
    for (const auto& w : wanted) {
        bool repeated = false;
        for (const auto& m : merged) repeated = repeated || nameOf(m) == nameOf(w);
        if (repeated) {
            // A later copy in the test's own list wins, as a later setenv would.
            for (auto& m : merged)
                if (nameOf(m) == nameOf(w)) m = w;
        } else {
            merged.push_back(w);
        }
    }
    return merged;
}

// One started program. Its stdout and stderr go to the given file; it runs in a process
// group of its own so Stop ends it and any children it made, and nothing else.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    // argv[0] is the program (a full path or a name found on PATH). False when it could not
    // be started. parentDeathSignal is what the program gets when the test process dies
    // without stopping it.
    bool Start(std::vector<std::string> argv, const std::string& outputFile,
               const std::vector<std::string>& extraEnv = {}, const std::string& workDir = {},
               int parentDeathSignal = SIGTERM) {
        if (argv.empty()) return false;
        if (argv[0].find('/') == std::string::npos) {
            std::string full = FindProgram(argv[0]);
            if (full.empty()) return false;
            argv[0] = full;
        }
        m_output = outputFile;
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const std::vector<std::string> envStore = MergeEnvironment(environ, extraEnv);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::setpgid(0, 0);
            // A test that dies without its destructors (killed at a time-out, aborted by a
            // sanitizer) must not leave its peers running: by default the program hears
            // SIGTERM then and ends its own children as it does on a normal stop.
            ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
            if (::getppid() != parent) ::_exit(126);
            int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int nul = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (nul >= 0) ::dup2(nul, 0);
            if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        m_pid = pid;
        m_exited = false;
        return true;
    }

    pid_t Pid() const { return m_pid; }
    std::string Output() const { return ReadFile(m_output); }
    bool OutputContains(const std::string& text) const { return Output().find(text) != std::string::npos; }

    // True while the program runs (reaps it when it has ended).
    bool Running() {
        if (m_pid <= 0 || m_exited) return false;
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            m_status = status;
            return false;
        }
        return true;
    }

    // Waits for the program to end by itself; its exit code, or -1 on time-out or signal.
    int WaitExit(std::chrono::milliseconds deadline) {
        if (!WaitFor([this] { return !Running(); }, deadline)) return -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

    // Sends sig to the program's group; after grace, kills the group. Returns the exit code
    // when it ended by itself within grace, else -1.
    int Stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
        if (m_pid <= 0) return -1;
        int code = -1;
        if (Running()) {
            ::kill(-m_pid, sig);
            code = WaitExit(grace);
            if (Running()) {
                ::kill(-m_pid, SIGKILL);
                int status = 0;
                ::waitpid(m_pid, &status, 0);
                m_exited = true;
            }
        } else if (WIFEXITED(m_status)) {
            code = WEXITSTATUS(m_status);
        }
        // Children that left the group's leader behind still belong to the group.
        ::kill(-m_pid, SIGKILL);
        m_pid = -1;
        return code;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
    std::string m_output;
};

}  // namespace vtest
