// Starts the real program with its SIP port set, talks to it over loopback and stops it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "support/LoopbackSettings.h"
#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"

namespace {

constexpr int kWaitMs = 10000;

class VantroRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantro-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
    }
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + m_base + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // The user's settings store of the run, written through the registry functions; marked as
    // cleaned already, so the first start keeps what is there.
    void WriteSipPort(uint16_t port) {
        std::string store = m_base + "/hkcu";
        setenv("VANTRO_HKCU_FILE", store.c_str(), 1);
        CLbString root(kQspDefaultRegistryRoot);
        bool written = LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString("hosts:ListenSIPPort"), port) &&
                       LbRegWriteString(HKEY_CURRENT_USER, root,
                                        CLbString("general:CleanedRegistryAtPrivateBuildNumber"), CLbString("999999"));
        // Nothing past loopback: no server named in the built-in settings is looked up.
        const vtest::TLoopbackSettings loopback = vtest::LoopbackOnlySettings(vtest::FreePort(false, true));
        for (const auto& [key, value] : loopback.texts)
            written =
                written && LbRegWriteString(HKEY_CURRENT_USER, root, CLbString(key.c_str()), CLbString(value.c_str()));
        for (const auto& [key, value] : loopback.numbers)
            written = written && LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString(key.c_str()), value);
        unsetenv("VANTRO_HKCU_FILE");
        ASSERT_TRUE(written);
    }

    void Start() {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_base, "VANTRO_HKCU_FILE=" + m_base + "/hkcu",
                                        "VANTRO_HKLM_FILE=" + m_base + "/hklm", "HOME=" + m_base};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = VANTRO_BINARY;
        std::string headless = "-headless";
        char* argv[] = {program.data(), headless.data(), nullptr};
        std::string logPath = m_base + "/log";
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        ASSERT_GT(m_pid, 0);
    }

    std::string Log() {
        std::ifstream in(m_base + "/log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool WaitForLog(const std::string& text) {
        for (int waited = 0; waited < kWaitMs; waited += 10) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The exit status, or -1 when the process did not end within the limit.
    int WaitExit(int limitMs) {
        for (int waited = 0; waited < limitMs; waited += 10) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string m_base;
    pid_t m_pid = -1;
};

TEST_F(VantroRunTest, StartsEveryComponentTakesSipDatagramsAndStopsOnSigterm) {
    uint16_t port = static_cast<uint16_t>(vtest::FreePort());
    ASSERT_NE(port, 0);
    WriteSipPort(port);
    Start();
    ASSERT_TRUE(WaitForLog("started")) << Log();
    // Another test may take the picked port between the pick and the program's bind; the
    // program then moves to a later port, so the test follows the port it reports.
    const std::string listening = "SIP protocol listening on UDP port ";
    ASSERT_TRUE(WaitForLog(listening)) << Log();
    std::string log = Log();
    port = static_cast<uint16_t>(std::stoi(log.substr(log.find(listening) + listening.size())));
    for (const char* line : {"SIP protocol thread starting...", "UI thread starting...", "CQspUSB thread starting...",
                             "CQspBurrows protocol thread starting...", "CQspHollo protocol thread starting...",
                             "CQspRTPManager::Init protocol thread starting...", "HTTP calls thread starting...",
                             "CQspSIPProtocol: found 7 of 7 peers", "CQspSIPUI: found 7 of 7 peers"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // A datagram that does not read is dropped with its sender and the reason, never its text;
    // one that reads reaches the dispatch.
    vtest::LoopbackUdp client;
    ASSERT_NE(client.Port(), 0);
    ASSERT_TRUE(client.SendTo(std::string("OPTIONS sip:vantro\x01 SIP/2.0\r\nVia: x\r\n\r\n"), port));
    EXPECT_TRUE(WaitForLog("SIP protocol: dropped a datagram from 127.0.0.1:")) << Log();
    EXPECT_EQ(Log().find("Via: x"), std::string::npos) << Log();
    // An OPTIONS is answered 200 with what the phone allows, back to the sender's Via.
    ASSERT_TRUE(client.SendTo(
        "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(client.Port()) +
            ";branch=z9hG4bKrun1\r\nMax-Forwards: 70\r\n"
            "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: run\r\n"
            "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
        port));
    std::string answer = client.Receive(std::chrono::milliseconds(kWaitMs));
    EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer << "\n" << Log();
    EXPECT_NE(answer.find("z9hG4bKrun1"), std::string::npos) << answer;
    EXPECT_NE(answer.find("CSeq: 1 OPTIONS"), std::string::npos) << answer;

    auto stopAt = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(5000), 0) << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5));
}

}  // namespace
