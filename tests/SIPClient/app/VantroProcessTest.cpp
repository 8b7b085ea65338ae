// Starts the real program: single instance, hand-over of the dial string, exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "LocalHttpServer.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "platform/SingleInstance.h"
#include "support/LoopbackSettings.h"
#include "support/PeerProcess.h"

namespace {

constexpr int kWaitMs = 10000;

// The loopback-only settings as the user's INI text: with the built-in ones a started program
// looks up its provider's DNS server and address-discovery server through the machine's resolver.
std::string LoopbackIniText() {
    const vtest::TLoopbackSettings loopback = vtest::LoopbackOnlySettings(vtest::FreePort(false, true));
    std::map<std::string, std::string> sections;
    auto add = [&](const std::string& key, const std::string& value) {
        const size_t colon = key.find(':');
        sections[key.substr(0, colon)] += key.substr(colon + 1) + "=" + value + "\n";
    };
    for (const auto& [key, value] : loopback.texts) add(key, value);
    for (const auto& [key, value] : loopback.numbers) add(key, std::to_string(value));
    std::string text;
    for (const auto& [section, lines] : sections) text += "[" + section + "]\n" + lines;
    return text;
}

class VantroProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantro-proc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        // The user's own settings keep every start of the program on loopback.
        m_userIni = m_base + "/.config/vantro/DialbeckVantro.ini";
        ASSERT_EQ(0, std::system(("mkdir -p '" + m_base + "/.config/vantro'").c_str()));
        std::ofstream(m_userIni) << LoopbackIniText();
        ASSERT_EQ(0, chmod(m_userIni.c_str(), 0600));
    }
    void TearDown() override {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + m_base + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Starts the program with its own runtime directory and settings file; stderr and stdout go to `log`.
    pid_t Start(const std::vector<std::string>& args, const std::string& log,
                const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_base, "VANTRO_HKCU_FILE=" + m_base + "/hkcu",
                                        "VANTRO_HKLM_FILE=" + m_base + "/hklm", "HOME=" + m_base};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        std::vector<char*> envp, argv;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = VANTRO_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string logPath = m_base + "/" + log;
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (pid > 0) m_pids.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when the process did not end in time.
    int WaitExit(pid_t pid, int waitMs = kWaitMs) {
        for (int waited = 0; waited < waitMs; waited += 10) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(m_pids, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string Log(const std::string& log) {
        std::ifstream in(m_base + "/" + log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool WaitForLog(const std::string& log, const std::string& text) {
        for (int waited = 0; waited < kWaitMs; waited += 10) {
            if (Log(log).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string m_base;
    std::string m_userIni;
    std::vector<pid_t> m_pids;
};

// The threads of a running program that take `sig` (it is not in their blocked set), by name.
std::vector<std::string> ThreadsTaking(pid_t pid, int sig) {
    std::vector<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            if ((blocked & (1ULL << (sig - 1))) == 0) names.push_back(name);
        }
    }
    return names;
}

TEST_F(VantroProcessTest, RunsUntilTerminatedAndExitsCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        std::string log = "first" + std::to_string(sig) + ".log";
        pid_t first = Start({"-headless"}, log);
        ASSERT_TRUE(WaitForLog(log, "started")) << Log(log);
        // Only the watcher takes the signal: a handler run on a thread asleep in a call the
        // runtime does not know could wait there for good (so under ThreadSanitizer).
        EXPECT_EQ(ThreadsTaking(first, sig), std::vector<std::string>{"signals"});
        ASSERT_EQ(kill(first, sig), 0);
        EXPECT_EQ(WaitExit(first), 0) << Log(log);
    }
}

// A close that cannot finish (here: another process holds the user's store while the phone
// book is saved) ends in a quit, and a quit that cannot finish either ends the process: the
// program never outlives its exit bound.
TEST_F(VantroProcessTest, AStuckCloseStillEndsWithinTheExitBound) {
    std::ofstream(m_userIni, std::ios::app) << "[address_book]\nProxyID1=0\nCallerIDName1=Ann\nCallerIDSIPURL1=201\n";
    // The forced end leaves every thread as it stands, by design: under ThreadSanitizer a thread
    // that had ended unjoined would be reported as a leak (races are still reported).
    pid_t first = Start({"-headless"}, "first.log", {"TSAN_OPTIONS=report_thread_leaks=0"});
    ASSERT_TRUE(WaitForLog("first.log", "started")) << Log("first.log");
    const int lock = open((m_base + "/hkcu.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ASSERT_EQ(kill(first, SIGTERM), 0);
    // 10 s for the close, 5 s for the quit, and room for a slow machine.
    const int code = WaitExit(first, 60000);
    close(lock);
    EXPECT_EQ(code, 0) << Log("first.log");
    EXPECT_NE(Log("first.log").find("the quit took too long; ending now"), std::string::npos) << Log("first.log");
}

// The phone book an earlier run left in the user's store is the one a start and stop leave
// there: each entry keeps its type.
TEST_F(VantroProcessTest, AStartAndStopKeepThePhoneBookTypes) {
    const uint32_t types[] = {1, 2, 4};
    const CLbString root(kQspDefaultRegistryRoot);
    auto key = [](const char* word, uint32_t n) {
        return CLbString(("address_book:" + std::string(word) + std::to_string(n)).c_str());
    };
    setenv("VANTRO_HKCU_FILE", (m_base + "/hkcu").c_str(), 1);
    // A store that a start has already cleaned (a first start empties it).
    bool written = LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("general:CleanedRegistryAtPrivateBuildNumber"),
                                    CLbString("999999"));
    for (uint32_t n = 1; n <= std::size(types); ++n)
        written = written && LbRegWriteDword(HKEY_CURRENT_USER, root, key("ProxyID", n), 0) &&
                  LbRegWriteString(HKEY_CURRENT_USER, root, key("CallerIDName", n),
                                   CLbString("P") + static_cast<unsigned long>(n)) &&
                  LbRegWriteString(HKEY_CURRENT_USER, root, key("CallerIDSIPURL", n),
                                   CLbString("20") + static_cast<unsigned long>(n)) &&
                  LbRegWriteDword(HKEY_CURRENT_USER, root, key("Type", n), types[n - 1]);
    unsetenv("VANTRO_HKCU_FILE");
    ASSERT_TRUE(written);

    pid_t first = Start({"-headless"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "menu loaded")) << Log("first.log");
    ASSERT_EQ(kill(first, SIGTERM), 0);
    ASSERT_EQ(WaitExit(first), 0) << Log("first.log");
    setenv("VANTRO_HKCU_FILE", (m_base + "/hkcu").c_str(), 1);
    for (uint32_t n = 1; n <= std::size(types); ++n) {
        DWORD stored = 99;
        EXPECT_TRUE(LbRegReadDword(HKEY_CURRENT_USER, root, key("Type", n), stored)) << n;
        EXPECT_EQ(types[n - 1], stored) << n;
    }
    unsetenv("VANTRO_HKCU_FILE");
}

TEST_F(VantroProcessTest, SecondStartHandsOverItsDialStringAndEnds) {
    pid_t first = Start({"-headless"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "started")) << Log("first.log");

    pid_t second = Start({"-headless", "5551234", "5559999"}, "second.log");
    EXPECT_EQ(WaitExit(second), 255) << Log("second.log");
    // The person who started it again is told where the number went.
    EXPECT_NE(Log("second.log").find("the phone is already running: the number was handed to it"), std::string::npos)
        << Log("second.log");
    EXPECT_TRUE(WaitForLog("first.log", "dial string from another start: 5551234")) << Log("first.log");
    EXPECT_EQ(Log("first.log").find("5559999"), std::string::npos);
    // Headless, there is no window to bring to the front.
    EXPECT_EQ(Log("first.log").find("brought to the front"), std::string::npos) << Log("first.log");

    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0) << Log("first.log");
}

TEST_F(VantroProcessTest, SecondStartWithoutDialStringOnlyRaisesTheFirst) {
    pid_t first = Start({"-HEADLESS"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "started")) << Log("first.log");

    pid_t second = Start({"-headless"}, "second.log");
    EXPECT_EQ(WaitExit(second), 255) << Log("second.log");
    EXPECT_NE(Log("second.log").find("the phone is already running: it was asked to come to the front"),
              std::string::npos)
        << Log("second.log");

    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_EQ(Log("first.log").find("dial string"), std::string::npos) << Log("first.log");
    EXPECT_EQ(Log("first.log").find("brought to the front"), std::string::npos) << Log("first.log");
}

TEST_F(VantroProcessTest, CommandsGoToTheRunningInstanceOnly) {
    // Without a phone running, a command start does not become one.
    pid_t lone = Start({"-headless", "-do=hold"}, "lone.log");
    EXPECT_EQ(WaitExit(lone), kQspExitNoInstanceForCommand) << Log("lone.log");
    EXPECT_NE(Log("lone.log").find("no running instance to take the command"), std::string::npos) << Log("lone.log");
    EXPECT_EQ(Log("lone.log").find("started"), std::string::npos) << Log("lone.log");

    pid_t first = Start({"-headless"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "started")) << Log("first.log");
    // No call is up, so there is no line to send the keys on (or to hold): the start that sent
    // the command says why and exits with 1. A command does not raise the window.
    const struct {
        const char* command;
        int exitCode;
        const char* told;
    } cases[] = {
        {"-do=dtmf 12#", kQspExitCommandRefused, "command refused: no line is selected"},
        {"-do=hold", kQspExitCommandRefused, "command refused: no line is selected"},
        {"-do=dance", kQspExitCommandRefused, "command refused: unknown command \"dance\""},
        {"-do=mute", kQspExitCommandDone, "microphone muted"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string log = "command" + std::to_string(n++) + ".log";
        pid_t start = Start({"-headless", c.command}, log);
        EXPECT_EQ(WaitExit(start), c.exitCode) << c.command << Log(log);
        EXPECT_NE(Log(log).find(c.told), std::string::npos) << Log(log);
        EXPECT_TRUE(WaitForLog("first.log", std::string("command from another start: ") + (c.command + 4)))
            << Log("first.log");
    }
    EXPECT_EQ(Log("first.log").find("brought to the front"), std::string::npos) << Log("first.log");

    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0) << Log("first.log");
}

TEST_F(VantroProcessTest, InstanceKilledOutrightLeavesNothingThatBlocksTheNext) {
    pid_t crashed = Start({"-headless"}, "crashed.log");
    ASSERT_TRUE(WaitForLog("crashed.log", "started")) << Log("crashed.log");
    ASSERT_EQ(kill(crashed, SIGKILL), 0);
    EXPECT_EQ(WaitExit(crashed), 1000 + SIGKILL);
    struct stat st;
    ASSERT_EQ(stat((m_base + "/vantro/QspSIPClientWndProcClass.sock").c_str(), &st), 0);  // left behind

    pid_t next = Start({"-headless"}, "next.log");
    ASSERT_TRUE(WaitForLog("next.log", "started")) << Log("next.log");
    pid_t second = Start({"-headless", "5551234"}, "second.log");
    EXPECT_EQ(WaitExit(second), 255) << Log("second.log");
    EXPECT_TRUE(WaitForLog("next.log", "dial string from another start: 5551234")) << Log("next.log");
    kill(next, SIGTERM);
    EXPECT_EQ(WaitExit(next), 0) << Log("next.log");
}

TEST_F(VantroProcessTest, StartWhileTheLastInstanceIsEndingTakesOver) {
    // The lock is still held but nobody listens any more (an instance on its way out): the new
    // start waits for it to go and then runs itself.
    setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
    bool exists = false;
    vplat::NamedMutex* lock = vplat::CreateNamedMutex("QspSIPClientF0446FF90C2C4f479BADDD7B959E0E55", &exists);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(vplat::NamedMutexIsOwned(lock));

    pid_t next = Start({"-headless", "5551234"}, "next.log");
    EXPECT_TRUE(WaitForLog("next.log", "does not answer yet; waiting")) << Log("next.log");
    vplat::CloseNamedMutex(lock);
    ASSERT_TRUE(WaitForLog("next.log", "started")) << Log("next.log");
    kill(next, SIGTERM);
    EXPECT_EQ(WaitExit(next), 0) << Log("next.log");
}

TEST_F(VantroProcessTest, EarlyEndingSwitchesStartNothingElse) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        int exitCode;
    } cases[] = {
        {{"-m=extra", "-headless", "-LANGUAGE", "123"}, "There are no alternative languages available.", 255},
        {{"-r=..\\other", "-headless"}, "settings root given with -r= is refused", 255},
        // Help and version print and end; a switch the program does not know prints the help
        // and ends with 2. None of them starts a phone.
        {{"--help"}, "-do=COMMAND", 0},
        {{"-headless", "-h", "555"}, "Exit codes of -do=", 0},
        {{"/?"}, "--version", 0},
        {{"--version"}, "vantro build 1105c", 0},
        {{"-headless", "--bogus", "555"}, "unknown switch \"--bogus\"", 2},
        {{"-headles"}, "Usage: vantro", 2},
        // The words after -do= are the command's: the help says so, and a start whose words make
        // no command ends with 2 before it looks for a running phone, dialling nothing.
        {{"--help"}, "quoted or not (-do=hold 1 is -do=\"hold 1\")", 0},
        {{"-headless", "5551234", "-do=hold"}, "vantro: \"5551234\" stands before -do=", 2},
        {{"-headless", "-do=hold", "1", "-do=hangup"}, "vantro: only one -do= command may be given", 2},
        {{"-headless", "-do="}, "vantro: -do= needs a command", 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string log = "case" + std::to_string(n++) + ".log";
        pid_t pid = Start(c.args, log);
        EXPECT_EQ(WaitExit(pid), c.exitCode) << Log(log);
        EXPECT_EQ(Log(log).find("started"), std::string::npos) << Log(log);
        EXPECT_NE(Log(log).find(c.message), std::string::npos) << Log(log);
        struct stat st;
        EXPECT_NE(stat((m_base + "/vantro").c_str(), &st), 0) << "the single-instance lock was taken";
    }
}

// A provisioning server that trickles its reply holds start-up in the request; a stop then
// still ends the program at once, cleanly.
TEST_F(VantroProcessTest, StopDuringAStalledStartUpEndsPromptly) {
    LocalHttpServer server;
    server.Set("/prov", {200, std::string(1000, 'x'), 0, 500});
    setenv("VANTRO_HKCU_FILE", (m_base + "/hkcu").c_str(), 1);
    bool written = LbRegWriteString(HKEY_CURRENT_USER, CLbString(kQspDefaultRegistryRoot),
                                    CLbString("message_window_settings:BackupCheckForMessagesURL"),
                                    CLbString(server.Url("/prov").c_str()));
    // A long deadline, so that only the stop can end the request within the test's bound.
    written = written && LbRegWriteDword(HKEY_CURRENT_USER, CLbString(kQspDefaultRegistryRoot),
                                         CLbString("settings:StartupHttpTimeoutMs"), 120000);
    unsetenv("VANTRO_HKCU_FILE");
    ASSERT_TRUE(written);

    pid_t first = Start({"-headless"}, "first.log");
    auto start = std::chrono::steady_clock::now();
    while (server.Requests().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(server.Requests().empty()) << Log("first.log");
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(first, SIGTERM), 0);
    EXPECT_EQ(WaitExit(first), 0) << Log("first.log");
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    EXPECT_NE(Log("first.log").find("stopped during start-up"), std::string::npos) << Log("first.log");
    EXPECT_EQ(Log("first.log").find("started"), std::string::npos) << Log("first.log");
}

// Silent connections to the instance socket must not cost a later start its dial string.
TEST_F(VantroProcessTest, SilentConnectionsDoNotLoseADialString) {
    pid_t first = Start({"-headless"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "started")) << Log("first.log");
    std::string path = m_base + "/vantro/QspSIPClientWndProcClass.sock";
    std::vector<int> silent;
    for (int i = 0; i < 500; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) silent.push_back(fd);
        else close(fd);
    }
    pid_t second = Start({"-headless", "5551234"}, "second.log");
    EXPECT_EQ(WaitExit(second), 255) << Log("second.log");
    EXPECT_TRUE(WaitForLog("first.log", "dial string from another start: 5551234")) << Log("first.log");
    for (int fd : silent) close(fd);
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0) << Log("first.log");
}

// A second start that cannot hand over says so and ends with its own exit code.
TEST_F(VantroProcessTest, FailedHandOverIsToldAndHasItsOwnExitCode) {
    pid_t first = Start({"-headless"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "started")) << Log("first.log");
    pid_t longer = Start({"-headless", std::string(70000, '5')}, "long.log");
    EXPECT_EQ(WaitExit(longer), 2) << Log("long.log");
    EXPECT_NE(Log("long.log").find("dial string is longer than the running instance takes"), std::string::npos)
        << Log("long.log");
    EXPECT_NE(Log("long.log").find("did not take"), std::string::npos) << Log("long.log");
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0) << Log("first.log");
    EXPECT_EQ(Log("first.log").find("55555"), std::string::npos);

    // The lock is held, but nobody listens and it is never let go.
    setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
    bool exists = false;
    vplat::NamedMutex* lock = vplat::CreateNamedMutex("QspSIPClientF0446FF90C2C4f479BADDD7B959E0E55", &exists);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(vplat::NamedMutexIsOwned(lock));
    pid_t second = Start({"-headless", "5551234"}, "second.log");
    EXPECT_EQ(WaitExit(second), 2) << Log("second.log");
    EXPECT_NE(Log("second.log").find("did not take"), std::string::npos) << Log("second.log");
    vplat::CloseNamedMutex(lock);
}

// A dial string from another start cannot forge log lines.
TEST_F(VantroProcessTest, ControlCharactersInADialStringAreEscapedInTheLog) {
    pid_t first = Start({"-headless"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "started")) << Log("first.log");
    pid_t second = Start({"-headless", "555\nvantro: forged\x1b[2J"}, "second.log");
    EXPECT_EQ(WaitExit(second), 255) << Log("second.log");
    EXPECT_TRUE(WaitForLog("first.log", "dial string from another start: 555\\x0avantro: forged\\x1b[2J"))
        << Log("first.log");
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
    std::string log = Log("first.log");
    EXPECT_EQ(log.find("\nvantro: forged"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

// The user's own INI file ($XDG_CONFIG_HOME/vantro, here under $HOME/.config) is read, and the
// start-up says so on standard output with what the account lacks and the keys it ignored.
TEST_F(VantroProcessTest, TheUsersOwnIniFileIsReadAndSummarised) {
    const std::string folder = m_base + "/.config/vantro";
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder + "'").c_str()));
    const std::string ini = folder + "/DialbeckVantro.ini";
    std::ofstream(ini) << "[general]\nUsername=alice\nUsrename=alice\nPassword=secret\nDomain=example.com\n"
                          "ProxyServer=127.0.0.1:9\n[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\n"
                          "ListenSIPPort=0\nListenRTTPAddress=127.0.0.1\n[STUN]\nForceFirewallType=0\n"
                       << LoopbackIniText();
    ASSERT_EQ(0, chmod(ini.c_str(), 0644));
    pid_t first = Start({"-headless"}, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "press Ctrl-C to stop")) << Log("first.log");
    const std::string log = Log("first.log");
    for (const std::string& line :
         {"settings: built-in defaults, " + ini + ", then the user's store " + m_base + "/hkcu\n",
          "settings: " + ini + " holds a password and other users can read it; make it private with chmod 600\n",
          "settings: unknown key Usrename (in " + ini + ") under [general] is ignored\n",
          std::string(
              "account 0 (alice@example.com via 127.0.0.1:9): not used, it lacks DisplayName under [general]\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0) << Log("first.log");
}

}  // namespace
