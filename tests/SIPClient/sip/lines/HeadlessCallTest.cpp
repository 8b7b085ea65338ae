// The program as a headless user runs it: a dial string on the command line places a call on
// a free line through the account's proxy (sipp answers there); the line states go to the log;
// SIGTERM ends the call with a BYE before the program stops, waiting for its answer (and the
// unregister's) within the stop's bound, whatever the far end does.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "support/PeerProcess.h"
#include "support/LoopbackSettings.h"
#include "support/LoopbackUdp.h"

namespace {

using namespace std::chrono_literals;

class HeadlessCall : public ::testing::Test {
protected:
    void SetUp() override {
        m_sipp = vtest::FindProgram("sipp");
        if (m_sipp.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
        m_sippPort = vtest::FreePort(true);
        m_phonePort = vtest::FreePort(true);
        for (int i = 0; i < 20 && m_phonePort == m_sippPort; ++i) m_phonePort = vtest::FreePort(true);
        m_rtpBase = vtest::FreeUdpPortRun(4);
        ASSERT_GT(m_sippPort, 0);
        ASSERT_NE(m_phonePort, m_sippPort);
        ASSERT_NE(m_rtpBase, 0);
    }

    // The user's store: the SIP and RTP ports, one account whose proxy is sipp, no STUN.
    void WriteSettings(bool registers = false) {
        const std::string store = m_dir.File("hkcu");
        setenv("VANTRO_HKCU_FILE", store.c_str(), 1);
        const CLbString root(kQspDefaultRegistryRoot);
        auto text = [&](const char* key, const std::string& value) {
            return LbRegWriteString(HKEY_CURRENT_USER, root, CLbString(key), CLbString(value.c_str()));
        };
        auto number = [&](const char* key, uint32_t value) {
            return LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString(key), value);
        };
        bool written = text("general:CleanedRegistryAtPrivateBuildNumber", "999999") &&
                       number("hosts:AutoDetectNetworkSettings", 0) && text("hosts:ListenSIPAddress", "127.0.0.1") &&
                       number("hosts:ListenSIPPort", m_phonePort) && text("hosts:ListenRTTPAddress", "127.0.0.1") &&
                       number("hosts:ListenRTTPBasePort", m_rtpBase) && number("STUN:ForceFirewallType", 0) &&
                       number("hosts:UseKestrelNAT", 0) && text("general:Username", "alice") &&
                       text("general:DisplayName", "Alice") && text("general:Domain", "127.0.0.1") &&
                       text("general:ProxyServer", "127.0.0.1:" + std::to_string(m_sippPort)) &&
                       number("general:ShouldRegister", registers ? 1 : 0) &&
                       number("audio_tuning_wizard:ShownAudioTuningWizardOnce", 1);
        // Nothing past loopback: no server named in the built-in settings is looked up.
        const vtest::TLoopbackSettings loopback = vtest::LoopbackOnlySettings(vtest::FreePort(false, true));
        for (const auto& [key, value] : loopback.texts) written = written && text(key.c_str(), value);
        for (const auto& [key, value] : loopback.numbers) written = written && number(key.c_str(), value);
        unsetenv("VANTRO_HKCU_FILE");
        ASSERT_TRUE(written);
    }

    void StartPhone(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VANTRO_BINARY, "-headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(m_phone.Start(argv, m_dir.File("phone.log"), Env(), m_dir.Path()));
    }

    // sipp runs the scenario for `calls` dialogs, logging every message it takes or sends.
    void StartSipp(const std::string& scenario, int calls = 1) {
        ASSERT_TRUE(m_sippPeer.Start(
            {m_sipp, "-sf", std::string(VANTRO_SIPP_DIR) + "/" + scenario, "-i", "127.0.0.1", "-p",
             std::to_string(m_sippPort), "-m", std::to_string(calls), "-timeout", "40s", "-nostdin", "-trace_err",
             "-error_file", m_dir.File("errors.log"), "-trace_msg", "-message_file", m_dir.File("messages.log")},
            m_dir.File("sipp.log"), {}, m_dir.Path()));
        ASSERT_TRUE(vtest::WaitFor([&] { return vtest::UdpPortBound(m_sippPort); }, 10s)) << Output();
    }

    bool PhoneLogHas(const std::string& text, std::chrono::milliseconds deadline = 20s) {
        return vtest::WaitFor([&] { return m_phone.OutputContains(text); }, deadline);
    }
    std::string Output() {
        return "phone:\n" + m_phone.Output() + "\nsipp:\n" + m_sippPeer.Output() +
               vtest::ReadFile(m_dir.File("errors.log")) + "\nsipp's messages:\n" + Messages();
    }
    std::string Messages() { return vtest::ReadFile(m_dir.File("messages.log")); }
    // A later start that hands the running phone a call-control command ("-do=hold 1"), as a
    // headless user does; its exit code (0 when carried out, -1 when it did not end in time).
    int Command(const std::string& command) {
        vtest::PeerProcess start;
        const std::string log = m_dir.File("command-" + std::to_string(++m_commands) + ".log");
        if (!start.Start({VANTRO_BINARY, "-headless", "-do=" + command}, log, Env(), m_dir.Path())) return -1;
        return start.WaitExit(10s);
    }
    std::vector<std::string> Env() {
        return {"XDG_RUNTIME_DIR=" + m_dir.Path(), "VANTRO_HKCU_FILE=" + m_dir.File("hkcu"),
                "VANTRO_HKLM_FILE=" + m_dir.File("hklm"), "HOME=" + m_dir.Path()};
    }
    // The requests of a method that reached sipp, resends included.
    int Received(const std::string& method) {
        const std::string messages = Messages(), line = "\n" + method + " sip:";
        int n = 0;
        for (size_t at = messages.find(line); at != std::string::npos; at = messages.find(line, at + 1)) ++n;
        return n;
    }

    // When sipp took each request of a method (resends included), in ms of its clock's day, from
    // the stamp of each message in its log.
    std::vector<double> ReceivedAt(const std::string& method) {
        const std::string messages = Messages(), line = "\n" + method + " sip:";
        std::vector<double> at;
        for (size_t found = messages.find(line); found != std::string::npos; found = messages.find(line, found + 1)) {
            const size_t stamp = messages.rfind("--- ", found);
            int hours = 0, minutes = 0;
            double seconds = 0;
            if (stamp == std::string::npos ||
                std::sscanf(messages.c_str() + stamp + 4, "%*d-%*d-%*d %d:%d:%lf", &hours, &minutes, &seconds) != 3)
                continue;
            at.push_back(((hours * 60 + minutes) * 60 + seconds) * 1000);
        }
        return at;
    }

    std::string m_sipp;
    int m_sippPort = 0;
    int m_commands = 0;
    int m_phonePort = 0;
    uint16_t m_rtpBase = 0;
    vtest::TempDir m_dir;
    vtest::PeerProcess m_sippPeer;
    vtest::PeerProcess m_phone;
};

TEST_F(HeadlessCall, DialsFromTheCommandLineAndHangsUpOnSigterm) {
    WriteSettings();
    StartSipp("lines_headless_uas.xml");
    StartPhone({"bob"});
    // Line 1: dialling (6), then connected once sipp answers.
    ASSERT_TRUE(PhoneLogHas("line: NotifyCallRequested 1 0 \"sip:bob@127.0.0.1\"")) << Output();
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 16 0")) << Output();
    EXPECT_TRUE(m_phone.OutputContains("line: NotifyLineState 1 0 6 0")) << Output();
    EXPECT_TRUE(m_phone.OutputContains("line: NotifyLineState 1 0 8 0")) << Output();

    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(m_phone.Stop(SIGTERM, 8000ms), 0) << Output();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 8s);
    // sipp took the BYE and answered it: its scenario ended well.
    EXPECT_EQ(m_sippPeer.WaitExit(10s), 0) << Output();
    EXPECT_TRUE(m_phone.OutputContains("line: NotifyLineHungUp 1")) << Output();
    EXPECT_TRUE(m_phone.OutputContains("SIP protocol shut down; quitting")) << Output();
}

// The stop with a far end that answers the BYE late or never (and, for an account that
// registers, a registrar that never answers the unregister): each is resent inside the stop's
// bound, the phone reports its shutdown itself (not its close deadline) and ends well inside a
// generous bound. How long it takes is measured by the stop benchmarks, not here.
struct THeadlessStopCase {
    const char* name;
    const char* scenario;
    bool registers;
    bool answered;  // the far end answers the BYE (after the phone's resend)
};
void PrintTo(const THeadlessStopCase& c, std::ostream* os) { *os << c.name; }

class HeadlessStop : public HeadlessCall, public ::testing::WithParamInterface<THeadlessStopCase> {};

TEST_P(HeadlessStop, EndsEachCallAndRegistrationWithinTheBound) {
    const THeadlessStopCase& c = GetParam();
    WriteSettings(c.registers);
    StartSipp(c.scenario, c.registers ? 2 : 1);
    StartPhone({"bob"});
    if (c.registers) {
        ASSERT_TRUE(PhoneLogHas("account 0: Registered")) << Output();
    }
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 16 0")) << Output();

    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(m_phone.Stop(SIGTERM, 8000ms), 0) << Output();
    const auto took = std::chrono::steady_clock::now() - stopAt;
    EXPECT_LT(took, 8s);
    // sipp took every request its scenario waits for.
    EXPECT_EQ(m_sippPeer.WaitExit(20s), 0) << Output();
    EXPECT_GE(Received("BYE"), 2) << "the BYE was not resent\n" << Output();
    if (c.registers) {
        EXPECT_GE(Received("REGISTER"), 3) << "the unregister was not resent\n" << Output();
    }
    // From the stop's first BYE on, each request still unanswered is sent again at least every
    // half second (a little more for a loaded machine), never a tick later.
    const std::vector<double> byes = ReceivedAt("BYE");
    ASSERT_FALSE(byes.empty()) << Output();
    for (const char* method : {"BYE", "REGISTER"}) {
        std::string gaps;
        double last = -1, longest = 0;
        for (const double at : ReceivedAt(method)) {
            if (at < byes.front()) continue;  // before the stop
            if (last >= 0) {
                longest = std::max(longest, at - last);
                gaps += std::to_string(static_cast<int>(at - last)) + " ms ";
            }
            last = at;
        }
        EXPECT_LE(longest, 600) << method << " resent after " << gaps << "\n" << Output();
    }
    if (c.answered) {
        EXPECT_TRUE(m_phone.OutputContains("line: NotifyLineHungUp 1")) << Output();
    }
    EXPECT_TRUE(m_phone.OutputContains("SIP protocol shut down; quitting"))
        << "stopped after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
        << Output();
}

INSTANTIATE_TEST_SUITE_P(Lines, HeadlessStop,
                         ::testing::Values(THeadlessStopCase{"NotRegisteringByeAnsweredLate",
                                                             "lines_headless_bye_late_uas.xml", false, true},
                                           THeadlessStopCase{"NotRegisteringByeNeverAnswered",
                                                             "lines_headless_bye_unanswered_uas.xml", false, false},
                                           THeadlessStopCase{"RegisteredByeAndUnregisterNeverAnswered",
                                                             "lines_headless_registered_silent_uas.xml", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hang-up, or a stop, while the phone's hold re-INVITE waits (the far end answered it 100
// only, or never): the BYE goes at once, so the far end's call ends (sipp's scenario ends only
// once it took the BYE), and a stop still quits inside its bound.
struct TWaitingReInviteCase {
    const char* name;
    const char* scenario;
    bool stop;  // SIGTERM in place of "-do=hangup 1"
};
void PrintTo(const TWaitingReInviteCase& c, std::ostream* os) { *os << c.name; }

class HeadlessWaitingReInvite : public HeadlessCall, public ::testing::WithParamInterface<TWaitingReInviteCase> {};

TEST_P(HeadlessWaitingReInvite, EndsTheCallWithItsBye) {
    const TWaitingReInviteCase& c = GetParam();
    WriteSettings();
    StartSipp(c.scenario);
    StartPhone({"bob"});
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 16 0")) << Output();
    ASSERT_EQ(Command("hold 1"), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return Received("INVITE") >= 2; }, 10s)) << "no re-INVITE\n" << Output();

    if (c.stop) {
        const auto stopAt = std::chrono::steady_clock::now();
        EXPECT_EQ(m_phone.Stop(SIGTERM, 8000ms), 0) << Output();
        const auto took = std::chrono::steady_clock::now() - stopAt;
        EXPECT_LT(took, 8s);
        EXPECT_TRUE(m_phone.OutputContains("SIP protocol shut down; quitting"))
            << "stopped after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
            << Output();
    } else {
        ASSERT_EQ(Command("hangup 1"), 0) << Output();
    }
    // sipp took the BYE and answered it.
    EXPECT_EQ(m_sippPeer.WaitExit(20s), 0) << "BYEs received: " << Received("BYE") << "\n" << Output();
    EXPECT_GE(Received("BYE"), 1) << Output();
    EXPECT_TRUE(PhoneLogHas("line: NotifyLineHungUp 1")) << Output();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeadlessWaitingReInvite,
    ::testing::Values(
        TWaitingReInviteCase{"HangUpReInviteAnswered100", "lines_headless_reinvite_trying_uas.xml", false},
        TWaitingReInviteCase{"HangUpReInviteNeverAnswered", "lines_headless_reinvite_unanswered_uas.xml", false},
        TWaitingReInviteCase{"StopReInviteAnswered100", "lines_headless_reinvite_trying_uas.xml", true},
        TWaitingReInviteCase{"StopReInviteNeverAnswered", "lines_headless_reinvite_unanswered_uas.xml", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
