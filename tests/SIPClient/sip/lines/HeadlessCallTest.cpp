// The program as a headless user runs it: a dial string on the command line places a call on
// a free line through the account's proxy (sipp answers there); the line states go to the log;
// SIGTERM ends the call with a BYE before the program stops, waiting for its answer (and the
// unregister's) within the stop's bound, whatever the far end does.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/sip/types/TLineState.h"
#include "support/AudioCompare.h"
#include "support/LoopbackSettings.h"
#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"
#include "support/RtpCapture.h"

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
        m_sippMediaPort = vtest::FreeUdpPortRun(4);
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
        for (const auto& [key, value] : m_extraNumbers) written = written && number(key.c_str(), value);
        unsetenv("VANTRO_HKCU_FILE");
        ASSERT_TRUE(written);
    }

    void StartPhone(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VANTRO_BINARY, "-headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(m_phone.Start(argv, m_dir.File("phone.log"), Env(), m_dir.Path()));
    }

    // sipp runs the scenario for `calls` dialogs, logging every message it takes or sends.
    // A scenario under tests/data/sipp or at a full path; `keys` fill its [name] fields; its
    // [media_port] is m_sippMediaPort; `extra` goes last (a target to call, "-s user").
    void StartSipp(const std::string& scenario, int calls = 1,
                   const std::vector<std::pair<std::string, std::string>>& keys = {},
                   const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {m_sipp,
                                         "-sf",
                                         scenario[0] == '/' ? scenario : std::string(VANTRO_SIPP_DIR) + "/" + scenario,
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(m_sippPort),
                                         "-mp",
                                         std::to_string(m_sippMediaPort),
                                         "-m",
                                         std::to_string(calls),
                                         "-timeout",
                                         "40s",
                                         "-nostdin",
                                         "-trace_err",
                                         "-error_file",
                                         m_dir.File("errors.log"),
                                         "-trace_msg",
                                         "-message_file",
                                         m_dir.File("messages.log")};
        for (const auto& [name, value] : keys) argv.insert(argv.end(), {"-key", name, value});
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_sippPeer.Start(argv, m_dir.File("sipp.log"), {}, m_dir.Path()));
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
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_dir.Path(), "VANTRO_HKCU_FILE=" + m_dir.File("hkcu"),
                                        "VANTRO_HKLM_FILE=" + m_dir.File("hklm"), "HOME=" + m_dir.Path()};
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        return env;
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
    uint16_t m_sippMediaPort = 0;
    std::vector<std::string> m_extraEnv;
    std::vector<std::pair<std::string, uint32_t>> m_extraNumbers;  // more settings WriteSettings writes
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

// The far end's re-INVITE without an offer: the phone's 200 carries one, the far end's ACK the
// answer. A hold asked before that ACK waits for it (no new offer while ours is unanswered): sipp
// holds its ACK back 6 s and takes the hold only after it, failing on an earlier one.
TEST_F(HeadlessCall, AHoldWaitsForTheAnswerToOurOfferInTheAck) {
    WriteSettings();
    StartSipp("lines_headless_offer_in_ack_uas.xml");
    StartPhone({"bob"});
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 16 0")) << Output();
    // Our 200 to sipp's re-INVITE (CSeq 100) reached sipp: its ACK is held back from here.
    auto answered = [&] {
        const std::string messages = Messages();
        for (size_t at = messages.find("SIP/2.0 200"); at != std::string::npos;
             at = messages.find("SIP/2.0 200", at + 1)) {
            const std::string message = messages.substr(at, messages.find("\n\n", at) - at);
            if (message.find("CSeq: 100 INVITE") != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(vtest::WaitFor(answered, 20s)) << Output();
    ASSERT_EQ(Command("hold 1"), 0) << Output();
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 18 0", 30s)) << Output();
    ASSERT_EQ(Command("hangup 1"), 0) << Output();
    // sipp took the hold after its ACK, then the BYE.
    EXPECT_EQ(m_sippPeer.WaitExit(30s), 0) << Output();
    EXPECT_FALSE(m_phone.OutputContains("Hold failed")) << Output();
}

// What the far end's final answer (or none) to the phone's hold or resume does to the call,
// through the program: the line's state after it, the line's text, our RTP to the far end, the
// retry after a 491 and its wait, and the BYE on the wire.
enum class EReinviteBye { kOnHangUp, kByItself, kNever };
struct TReinviteAnswerCase {
    const char* name;
    const char* scenario;
    // The refusal the scenario sends (its "SIP/2.0 499 REFUSAL" line), when it has one.
    const char* status;
    const char* reason;
    bool resume;          // the hold is accepted and the resume is answered
    int32_t state;        // the line's state after the answer (16 connected, 18 on hold, 21 failed)
    bool rtpAfter;        // our RTP reaches the far end after the answer
    const char* message;  // what the line says about it
    EReinviteBye bye;
    bool retried;            // a 491: sent again once, 2.1-4 s later when we placed the call, 0-2 s when not
    uint16_t scenarioMedia;  // the media port the scenario names itself (0: sipp's [media_port])
    bool peerCalls = false;  // sipp places the call, the phone answers it by itself
    bool crossing = false;   // sipp's own re-INVITE crosses the phone's: the phone must answer it 491
    // Timer knobs (settings:ShouldResendSIPMessagesAfter, ...TimeOutSIPMessagesAfter); 0: built-in.
    uint32_t t1Ms = 0;
    uint32_t timerBMs = 0;
    bool holdAgain = false;  // after the refusal the user holds again, and the far end accepts it
};
void PrintTo(const TReinviteAnswerCase& c, std::ostream* os) { *os << c.name; }

// A call whose re-INVITEs are read on the wire (the SIP between the phone and sipp, our RTP).
class HeadlessReinviteWire : public HeadlessCall {
protected:
    // The phone speaks a steady tone from a WAV-file device, so its RTP flows whenever the call
    // lets it; false when the tone could not be written.
    bool SpeakATone() {
        std::vector<int16_t> tone(8000 * 60);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 8000.0));
        if (!vtest::WriteWav(m_dir.File("tone.wav"), tone, 8000)) return false;
        m_extraEnv = {"VANTRO_AUDIO_BACKEND=file", "VANTRO_AUDIO_PLAYBACK_FILE=" + m_dir.File("heard.wav"),
                      "VANTRO_AUDIO_CAPTURE_FILE=" + m_dir.File("tone.wav")};
        return true;
    }
    // The line's last reported state (-1 before any).
    int32_t LastState() {
        const std::string out = m_phone.Output(), key = "line: NotifyLineState " + m_line + " 0 ";
        const size_t at = out.rfind(key);
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size());
    }
    // The SIP datagrams between the phone and sipp, in capture order, that start with `start`.
    std::vector<vtest::UdpDatagram> Sip(const vtest::RtpCapture& capture, bool fromPhone, const std::string& start) {
        std::vector<vtest::UdpDatagram> out;
        for (const vtest::UdpDatagram& d : capture.Datagrams()) {
            const bool phone = d.srcPort == m_phonePort && d.dstPort == m_sippPort;
            const bool sipp = d.srcPort == m_sippPort && d.dstPort == m_phonePort;
            if ((fromPhone ? phone : sipp) && d.payload.compare(0, start.size(), start) == 0) out.push_back(d);
        }
        return out;
    }
    std::string m_line = "1";  // the call's line
    // Our RTP to `to`: from a media port the phone's SDP named (it sends from where it
    // receives). Other tests' phones may send to the same port at the same time: the scenarios
    // that name their media port all name 41000.
    std::function<bool(const vtest::RtpPacket&)> Ours(const vtest::RtpCapture& capture, uint16_t to) {
        std::set<uint16_t> ports;
        for (const vtest::UdpDatagram& d : Sip(capture, true, ""))
            for (size_t at = d.payload.find("\nm=audio "); at != std::string::npos;
                 at = d.payload.find("\nm=audio ", at + 1))
                ports.insert(static_cast<uint16_t>(std::atoi(d.payload.c_str() + at + 9)));
        return [ports, to](const vtest::RtpPacket& p) { return p.dstPort == to && ports.count(p.srcPort) != 0; };
    }
    size_t RtpAfter(const vtest::RtpCapture& capture, uint16_t to, double after) {
        const auto ours = Ours(capture, to);
        size_t n = 0;
        for (const vtest::RtpPacket& p : capture.Packets())
            if (ours(p) && p.seconds > after) ++n;
        return n;
    }
    // Our RTP to `to` made after `after` by the stream's own clock: each stream (SSRC) is placed
    // on the capture's clock by its packets captured up to `since` (the least delay any of them
    // had), so packets made before and only sent late by a thread held up on a busy machine do
    // not count. A stream first seen after `since` counts whole.
    size_t RtpMadeAfter(const vtest::RtpCapture& capture, uint16_t to, double since, double after) {
        const auto ours = Ours(capture, to);
        struct TStream {
            uint32_t firstTimestamp;
            bool placed;
            double offset;  // capture time less media time (8 kHz)
        };
        std::map<uint32_t, TStream> streams;
        auto mediaTime = [](const TStream& s, const vtest::RtpPacket& p) {
            return static_cast<double>(static_cast<uint32_t>(p.timestamp - s.firstTimestamp)) / 8000.0;
        };
        for (const vtest::RtpPacket& p : capture.Packets()) {
            if (!ours(p)) continue;
            TStream& s = streams.try_emplace(p.ssrc, TStream{p.timestamp, false, 0}).first->second;
            if (p.seconds > since) continue;
            const double offset = p.seconds - mediaTime(s, p);
            if (!s.placed || offset < s.offset) s.offset = offset;
            s.placed = true;
        }
        size_t n = 0;
        for (const vtest::RtpPacket& p : capture.Packets()) {
            if (!ours(p) || p.seconds <= after) continue;
            const TStream& s = streams.at(p.ssrc);
            if (!s.placed || s.offset + mediaTime(s, p) > after) ++n;
        }
        return n;
    }
};

class HeadlessReinviteAnswer : public HeadlessReinviteWire,
                               public ::testing::WithParamInterface<TReinviteAnswerCase> {};

TEST_P(HeadlessReinviteAnswer, LeavesTheCallAsTheDialogDecided) {
    const TReinviteAnswerCase& c = GetParam();
    const uint16_t media = c.scenarioMedia != 0 ? c.scenarioMedia : m_sippMediaPort;
    ASSERT_TRUE(SpeakATone());
    if (c.t1Ms != 0) m_extraNumbers.emplace_back("settings:ShouldResendSIPMessagesAfter", c.t1Ms);
    if (c.timerBMs != 0) m_extraNumbers.emplace_back("settings:ShouldTimeOutSIPMessagesAfter", c.timerBMs);
    if (c.peerCalls) {
        m_extraNumbers.emplace_back("settings:AutoAnswerEnabled", 1);
        m_extraNumbers.emplace_back("settings:SecondsUntilAutoAnswer", 1);
    }
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort) + " or udp dst port " + std::to_string(media)))
        GTEST_SKIP() << capture.Error();
    std::string scenario = c.scenario;
    if (c.status != nullptr) {
        // sipp reads a status line before it fills any field: the row's refusal goes into a copy.
        std::string text = vtest::ReadFile(std::string(VANTRO_SIPP_DIR) + "/" + c.scenario);
        const std::string marker = "SIP/2.0 499 REFUSAL";
        const size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << c.scenario;
        text.replace(at, marker.size(), std::string("SIP/2.0 ") + c.status + " " + c.reason);
        // Where no BYE may come, sipp waits 8 s for one in vain, not the 30 s it gives a hang-up
        // that a busy machine may be slow to ask for.
        const std::string byeWait = "<recv request=\"BYE\" timeout=\"30000\"";
        const size_t wait = text.find(byeWait);
        ASSERT_NE(wait, std::string::npos) << c.scenario;
        if (c.bye == EReinviteBye::kNever) text.replace(wait, byeWait.size(), "<recv request=\"BYE\" timeout=\"8000\"");
        scenario = m_dir.File("scenario.xml");
        std::ofstream(scenario, std::ios::binary) << text;
    }
    if (c.peerCalls) {
        StartPhone({});
        ASSERT_TRUE(PhoneLogHas("running; press Ctrl-C to stop")) << Output();
        StartSipp(scenario, 1, {}, {"127.0.0.1:" + std::to_string(m_phonePort), "-s", "alice"});
        // Incoming calls take lines from the top: the line is the one that connects.
        const std::string connected = " 0 16 0";
        ASSERT_TRUE(PhoneLogHas(connected)) << Output();
        const std::string out = m_phone.Output(), key = "line: NotifyLineState ";
        const size_t end = out.find(connected), at = out.rfind(key, end);
        ASSERT_NE(at, std::string::npos) << Output();
        m_line = out.substr(at + key.size(), end - at - key.size());
    } else {
        StartSipp(scenario);
        StartPhone({"bob"});
    }
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState " + m_line + " 0 16 0")) << Output();
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return RtpAfter(k, media, 0) >= 25; }, 10s))
        << "no RTP to the far end before the hold\n"
        << Output();

    ASSERT_EQ(Command("hold " + m_line), 0) << Output();
    if (c.resume) {
        ASSERT_TRUE(PhoneLogHas("line: NotifyLineState " + m_line + " 0 18 0")) << Output();
        ASSERT_EQ(Command("resume " + m_line), 0) << Output();
    }
    // The outcome: the line's text and state.
    ASSERT_TRUE(PhoneLogHas(c.message, 40s)) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == c.state; }, 10s)) << "state " << LastState() << "\n"
                                                                             << Output();
    if (c.reason != nullptr && std::strlen(c.reason) > 128) {
        // Cut once where it came in: no more of it reaches the line's text, our output or the log.
        const size_t shown = m_phone.Output().find(std::string(c.reason, 126));
        EXPECT_EQ(shown, std::string::npos) << m_phone.Output().substr(shown == std::string::npos ? 0 : shown, 300);
    }
    const int invitesThen = Received("INVITE");
    if (c.bye == EReinviteBye::kOnHangUp) {
        // A refused hold or resume goes on as the call was: our RTP too, when it was flowing.
        if (c.rtpAfter) {
            EXPECT_TRUE(capture.WaitForPackets(
                [&](const vtest::RtpCapture& k) {
                    // After the far end's refusal (its last answer of 300 or more).
                    double refusedAt = 0;
                    for (const vtest::UdpDatagram& d : Sip(k, false, "SIP/2.0 "))
                        if (std::atoi(d.payload.c_str() + 8) >= 300) refusedAt = d.seconds;
                    return refusedAt != 0 && RtpAfter(k, media, refusedAt + 0.3) >= 25;
                },
                10s))
                << "our RTP did not flow again\n"
                << Output();
        }
        if (c.holdAgain) {
            ASSERT_EQ(Command("hold " + m_line), 0) << Output();
            ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateCallOnHold; }, 10s)) << Output();
        }
        ASSERT_EQ(Command("hangup " + m_line), 0) << Output();
    }
    // sipp ends once it took the BYE, or (where none may come) once it waited 8 s for one in vain.
    const int sippExit = m_sippPeer.WaitExit(40s);
    if (c.bye == EReinviteBye::kNever) EXPECT_NE(sippExit, -1) << Output();
    else EXPECT_EQ(sippExit, 0) << Output();
    // The capture is written out a little behind the wire: what the scenario ended on is awaited.
    EXPECT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            return c.bye == EReinviteBye::kNever ? Sip(k, true, "ACK ").size() >= 2 : !Sip(k, true, "BYE ").empty();
        },
        10s));
    ASSERT_TRUE(capture.Stop()) << capture.Log();

    // The BYE on the wire, only where the call must end at the far end.
    const size_t byes = Sip(capture, true, "BYE ").size();
    if (c.bye == EReinviteBye::kNever) EXPECT_EQ(byes, 0u) << Output();
    else EXPECT_GE(byes, 1u) << Output();
    // No hold or resume asked again by itself after a refusal (the retry after a 491 aside).
    EXPECT_EQ(Received("INVITE"), invitesThen + (c.holdAgain ? 1 : 0)) << Output();
    const std::vector<vtest::UdpDatagram> invites = Sip(capture, true, "INVITE ");
    ASSERT_GE(invites.size(), 2u);
    if (c.retried) {
        const std::vector<vtest::UdpDatagram> pending = Sip(capture, false, "SIP/2.0 491");
        ASSERT_EQ(pending.size(), 1u) << Output();
        double retryAt = 0;
        for (const vtest::UdpDatagram& d : invites)
            if (d.seconds > pending[0].seconds) {
                retryAt = d.seconds;
                break;
            }
        ASSERT_NE(retryAt, 0) << "no retry after the 491\n" << Output();
        // 2.1-4 s for the Call-ID's owner, 0-2 s for the other end, on the phone's 250 ms tick,
        // with room for a thread held up on a busy machine.
        const double waited = retryAt - pending[0].seconds;
        EXPECT_GE(waited, c.peerCalls ? 0.0 : 2.1) << Output();
        EXPECT_LE(waited, c.peerCalls ? 2.6 : 4.6) << Output();
    }
    if (c.crossing) {
        // sipp's re-INVITE (CSeq 100) heard 491 and nothing else.
        size_t pending = 0, other = 0;
        for (const vtest::UdpDatagram& d : Sip(capture, true, "SIP/2.0 "))
            if (d.payload.find("CSeq: 100 INVITE") != std::string::npos)
                ++(d.payload.compare(0, 11, "SIP/2.0 491") == 0 ? pending : other);
        EXPECT_GE(pending, 1u) << Output();
        EXPECT_EQ(other, 0u) << Output();
    }
    if (!c.rtpAfter) {
        // Held, failed or still on hold: nothing of ours reaches the far end after the last
        // re-INVITE (a moment for what was under way).
        double last = 0;
        for (const vtest::UdpDatagram& d : invites) last = std::max(last, d.seconds);
        EXPECT_EQ(RtpMadeAfter(capture, media, last, last + 0.5), 0u)
            << RtpAfter(capture, media, last + 0.5) << " packets sent after the re-INVITE's half second\n"
            << Output();
    }
}

// A reason phrase of 63 KB (near what one datagram carries; sipp reads no scenario past 64 KB) and
// the lines that must show it cut to 128 characters, the last three "...".
const std::string kLongReason = [] {
    std::string reason = "Not Acceptable Here";
    while (reason.size() < 63000) reason += " and then some";
    return reason.substr(0, 63000);
}();
const std::string kLongReasonShown = kLongReason.substr(0, 125) + "...";
const std::string kLongHoldFailed = "Hold failed: 488 " + kLongReasonShown;
const std::string kLongResumeFailed = "Resume failed: 488 " + kLongReasonShown;
const std::string kLongCallFailed = "Call failed: 408 " + kLongReasonShown;

INSTANTIATE_TEST_SUITE_P(
    Lines, HeadlessReinviteAnswer,
    ::testing::Values(
        TReinviteAnswerCase{"HoldRefused488", "lines_headless_hold_refused_uas.xml", "488", "Not Acceptable Here",
                            false, 16, true, "Hold failed: 488 Not Acceptable Here", EReinviteBye::kOnHangUp, false, 0},
        TReinviteAnswerCase{"HoldRefused500", "lines_headless_hold_refused_uas.xml", "500", "Server Internal Error",
                            false, 16, true, "Hold failed: 500 Server Internal Error", EReinviteBye::kOnHangUp, false,
                            0},
        TReinviteAnswerCase{"HoldRefusedThenAskedAgain", "lines_headless_hold_refused_then_accepted_uas.xml", nullptr,
                            nullptr, false, 16, true, "Hold failed: 488 Not Acceptable Here", EReinviteBye::kOnHangUp,
                            false, 0, false, false, 0, 0, true},
        TReinviteAnswerCase{"ResumeRefused488", "lines_headless_resume_refused_uas.xml", "488", "Not Acceptable Here",
                            true, 18, false, "Resume failed: 488 Not Acceptable Here", EReinviteBye::kOnHangUp, false,
                            0},
        TReinviteAnswerCase{"HoldRefusedWithA63KBReason", "lines_headless_hold_refused_uas.xml", "488",
                            kLongReason.c_str(), false, 16, true, kLongHoldFailed.c_str(), EReinviteBye::kOnHangUp,
                            false, 0},
        TReinviteAnswerCase{"ResumeRefusedWithA63KBReason", "lines_headless_resume_refused_uas.xml", "488",
                            kLongReason.c_str(), true, 18, false, kLongResumeFailed.c_str(), EReinviteBye::kOnHangUp,
                            false, 0},
        TReinviteAnswerCase{"HoldAnswered408WithA63KBReason", "lines_headless_hold_refused_uas.xml", "408",
                            kLongReason.c_str(), false, 21, false, kLongCallFailed.c_str(), EReinviteBye::kByItself,
                            false, 0},
        // An answer to the hold or resume that cannot carry the call ends it, as the call's first
        // answer would; one that rejects the stream leaves nothing to send to: it stays on hold.
        TReinviteAnswerCase{"HoldAnsweredWithNoCommonCodec", "lines_headless_hold_no_common_codec_uas.xml", nullptr,
                            nullptr, false, 21, false, "Call failed: no codec in common", EReinviteBye::kByItself,
                            false, 0},
        TReinviteAnswerCase{"ResumeAnsweredWithNoCommonCodec", "lines_headless_resume_no_common_codec_uas.xml", nullptr,
                            nullptr, true, 21, false, "Call failed: no codec in common", EReinviteBye::kByItself, false,
                            0},
        TReinviteAnswerCase{"ResumeAnsweredWithTheStreamRejected", "lines_headless_resume_stream_rejected_uas.xml",
                            nullptr, nullptr, true, 18, false, "Resume failed: no RTP/AVP audio stream with a port",
                            EReinviteBye::kOnHangUp, false, 0},
        TReinviteAnswerCase{"HoldPending491ThenAccepted", "lines_headless_hold_pending_uas.xml", nullptr, nullptr,
                            false, 18, false, "line: NotifyLineState 1 0 18 0", EReinviteBye::kOnHangUp, true, 0},
        TReinviteAnswerCase{"HoldAnswered408", "lines_headless_hold_refused_uas.xml", "408", "Request Timeout", false,
                            21, false, "Call failed: 408 Request Timeout", EReinviteBye::kByItself, false, 0},
        TReinviteAnswerCase{"HoldAnswered481", "lines_headless_hold_refused_uas.xml", "481",
                            "Call/Transaction Does Not Exist", false, 21, false,
                            "Call failed: 481 Call/Transaction Does Not Exist", EReinviteBye::kNever, false, 0},
        // With T1 0.5 s and Timer B 2 s, the re-INVITE gives up 3.5 s after it went.
        TReinviteAnswerCase{"HoldNeverAnswered", "lines_headless_reinvite_unanswered_uas.xml", nullptr, nullptr, false,
                            21, false, "Call failed: 408", EReinviteBye::kByItself, false, 41000, false, false, 500,
                            2000},
        TReinviteAnswerCase{"HoldAnswered100Only", "lines_headless_reinvite_trying_uas.xml", nullptr, nullptr, false,
                            21, false, "Call failed: 408", EReinviteBye::kByItself, false, 41000, false, false, 500,
                            2000},
        // A T1 of 3 s keeps the phone's re-INVITE from being resent while sipp crosses it.
        TReinviteAnswerCase{"GlareWePlacedTheCall", "lines_headless_glare_uas.xml", nullptr, nullptr, false, 18, false,
                            "line: NotifyLineState 1 0 18 0", EReinviteBye::kOnHangUp, true, 0, false, true, 3000, 0},
        TReinviteAnswerCase{"GlareTheFarEndPlacedTheCall", "lines_headless_glare_uac.xml", nullptr, nullptr, false, 18,
                            false, " 0 18 0", EReinviteBye::kOnHangUp, true, 0, true, true, 3000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The far end's re-INVITE while the phone holds the call (RFC 3264 8.4): our answer says the call
// is held, and our RTP stays stopped.
struct THeldAnswerCase {
    const char* name;
    const char* offered;   // the direction of the far end's offer
    const char* answered;  // the one our answer must carry
};
void PrintTo(const THeldAnswerCase& c, std::ostream* os) { *os << c.name; }

class HeadlessAnswerWhileHeld : public HeadlessReinviteWire, public ::testing::WithParamInterface<THeldAnswerCase> {};

TEST_P(HeadlessAnswerWhileHeld, SaysTheCallIsHeld) {
    const THeldAnswerCase& c = GetParam();
    ASSERT_TRUE(SpeakATone());
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort) + " or udp dst port " +
                       std::to_string(m_sippMediaPort)))
        GTEST_SKIP() << capture.Error();
    std::string text =
        vtest::ReadFile(std::string(VANTRO_SIPP_DIR) + "/lines_headless_peer_reinvite_while_held_uas.xml");
    const std::string marker = "a=PEER-DIRECTION";
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, marker.size(), std::string("a=") + c.offered);
    const std::string scenario = m_dir.File("scenario.xml");
    std::ofstream(scenario, std::ios::binary) << text;
    StartSipp(scenario);
    StartPhone({"bob"});
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 16 0")) << Output();
    ASSERT_TRUE(
        capture.WaitForPackets([&](const vtest::RtpCapture& k) { return RtpAfter(k, m_sippMediaPort, 0) >= 25; }, 10s))
        << "no RTP to the far end before the hold\n"
        << Output();
    ASSERT_EQ(Command("hold 1"), 0) << Output();
    ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 18 0")) << Output();

    // Our answer to the far end's re-INVITE (its CSeq 100).
    auto answer = [&](const vtest::RtpCapture& k) {
        for (const vtest::UdpDatagram& d : Sip(k, true, "SIP/2.0 200"))
            if (d.payload.find("CSeq: 100 INVITE") != std::string::npos) return d;
        return vtest::UdpDatagram{};
    };
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !answer(k).payload.empty(); }, 20s))
        << "the far end's re-INVITE was not answered 200\n"
        << Output();
    const vtest::UdpDatagram ours = answer(capture);
    EXPECT_NE(ours.payload.find(std::string("\r\na=") + c.answered + "\r\n"), std::string::npos)
        << "our answer while we hold:\n"
        << ours.payload << "\nto the far end's offer:\n"
        << (Sip(capture, false, "INVITE ").empty() ? std::string() : Sip(capture, false, "INVITE ").back().payload);
    // Nothing of ours reaches the far end from half a second after the hold (a moment for what
    // was under way) to two seconds after our answer.
    const std::vector<vtest::UdpDatagram> invites = Sip(capture, true, "INVITE ");
    ASSERT_GE(invites.size(), 2u) << Output();
    const double heldAt = invites.back().seconds;
    EXPECT_FALSE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) { return RtpMadeAfter(k, m_sippMediaPort, heldAt, heldAt + 0.5) > 0; }, 2s))
        << RtpMadeAfter(capture, m_sippMediaPort, heldAt, heldAt + 0.5) << " packets sent while held\n"
        << Output();
    EXPECT_EQ(LastState(), eLineStateCallOnHold) << Output();

    ASSERT_EQ(Command("hangup 1"), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    capture.Stop();
}

INSTANTIATE_TEST_SUITE_P(Lines, HeadlessAnswerWhileHeld,
                         ::testing::Values(THeldAnswerCase{"FarEndResumes", "sendrecv", "sendonly"},
                                           THeldAnswerCase{"FarEndHolds", "sendonly", "inactive"},
                                           THeldAnswerCase{"FarEndInactive", "inactive", "inactive"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offers and answers through the program, each row with a far end that does what some PBXs, B2BUAs
// and click-to-dial services do. A scenario's marked text is the row's; the far end calls the phone
// (auto-answered) or the phone calls it.
class HeadlessOfferAnswer : public HeadlessReinviteWire {
protected:
    // A copy of the scenario with each marker written as the row says.
    std::string Scenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& marks) {
        std::string text = vtest::ReadFile(std::string(VANTRO_SIPP_DIR) + "/" + name);
        for (const auto& [marker, value] : marks) {
            EXPECT_NE(text.find(marker), std::string::npos) << marker << " in " << name;
            for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
                text.replace(at, marker.size(), value);
        }
        const std::string copy = m_dir.File("scenario.xml");
        std::ofstream(copy, std::ios::binary) << text;
        return copy;
    }
    void AnswerByItself() {
        m_extraNumbers.emplace_back("settings:AutoAnswerEnabled", 1);
        m_extraNumbers.emplace_back("settings:SecondsUntilAutoAnswer", 1);
    }
    // The far end calls the phone, which answers by itself; the line it connects on.
    void FarEndCalls(const std::string& scenario) {
        StartPhone({});
        ASSERT_TRUE(PhoneLogHas("running; press Ctrl-C to stop")) << Output();
        StartSipp(scenario, 1, {}, {"127.0.0.1:" + std::to_string(m_phonePort), "-s", "alice"});
        const std::string connected = " 0 16 0";
        ASSERT_TRUE(PhoneLogHas(connected)) << Output();
        const std::string out = m_phone.Output(), key = "line: NotifyLineState ";
        const size_t end = out.find(connected), at = out.rfind(key, end);
        ASSERT_NE(at, std::string::npos) << Output();
        m_line = out.substr(at + key.size(), end - at - key.size());
    }
    void PhoneCalls(const std::string& scenario) {
        StartSipp(scenario);
        StartPhone({"bob"});
        ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 16 0")) << Output();
    }
    // When the far end's message that starts with `start` and carries `cseq` was captured (0: never).
    double FarEndSent(const vtest::RtpCapture& capture, const std::string& start, const std::string& cseq) {
        for (const vtest::UdpDatagram& d : Sip(capture, false, start))
            if (d.payload.find("CSeq: " + cseq + "\r\n") != std::string::npos) return d.seconds;
        return 0;
    }
};

// The far end's INVITE without SDP, a new call's or a re-INVITE: our 200 carries the offer and the
// far end's ACK the answer, which is judged as any answer to our offer is (RFC 3264 4, 6). With no
// codec of our offer the call ends with a BYE and the line says why; an answer that rejects the
// stream ends a new call the same way and puts a call mid-way on hold with its reason; a new
// call's ACK without the answer agreed nothing and ends it too. Either way nothing of ours reaches
// the far end after that ACK.
struct TAnswerInAckCase {
    const char* name;
    bool midCall;                    // the phone placed the call, the far end's re-INVITE has no SDP
    const char* media;               // the media lines of the ACK's answer
    const char* message;             // what the line says
    int32_t state;                   // the line's state then
    const char* scenario = nullptr;  // one of its own, without the marked answer
};
void PrintTo(const TAnswerInAckCase& c, std::ostream* os) { *os << c.name; }

class HeadlessAnswerInAck : public HeadlessOfferAnswer, public ::testing::WithParamInterface<TAnswerInAckCase> {};

TEST_P(HeadlessAnswerInAck, IsJudgedAsAnyAnswerToOurOffer) {
    const TAnswerInAckCase& c = GetParam();
    ASSERT_TRUE(SpeakATone());
    if (!c.midCall) AnswerByItself();
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort) + " or udp dst port " +
                       std::to_string(m_sippMediaPort)))
        GTEST_SKIP() << capture.Error();
    const std::string scenario =
        c.scenario != nullptr
            ? Scenario(c.scenario, {})
            : Scenario(c.midCall ? "lines_headless_offerless_reinvite_uas.xml" : "lines_headless_offerless_uac.xml",
                       {{"ACK-MEDIA", c.media}});
    if (c.midCall) PhoneCalls(scenario);
    else FarEndCalls(scenario);
    ASSERT_TRUE(PhoneLogHas(c.message, 40s)) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == c.state; }, 10s)) << "state " << LastState() << "\n"
                                                                             << Output();
    if (c.state == eLineStateCallOnHold) {
        ASSERT_EQ(Command("hangup " + m_line), 0) << Output();
    }
    // The far end's scenario ends only once it took the BYE.
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    EXPECT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !Sip(k, true, "BYE ").empty(); }, 10s))
        << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    const double ackAt = FarEndSent(capture, "ACK ", c.midCall ? "100 ACK" : "1 ACK");
    ASSERT_NE(ackAt, 0) << Output();
    // A moment for what was under way.
    EXPECT_EQ(RtpMadeAfter(capture, m_sippMediaPort, ackAt, ackAt + 0.5), 0u)
        << RtpAfter(capture, m_sippMediaPort, ackAt + 0.5) << " packets of ours after the ACK's answer\n"
        << Output();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeadlessAnswerInAck,
    ::testing::Values(TAnswerInAckCase{"NewCallNoCodecOfOurs", false,
                                       "m=audio [media_port] RTP/AVP 9\na=rtpmap:9 G722/8000",
                                       "Call failed: no codec in common", eLineStateReorder},
                      TAnswerInAckCase{"NewCallStreamRejected", false, "m=audio 0 RTP/AVP 0",
                                       "Call failed: no RTP/AVP audio stream with a port", eLineStateReorder},
                      TAnswerInAckCase{"NewCallNoAnswer", false, "", "Call failed: no answer in the ACK",
                                       eLineStateReorder, "lines_headless_offerless_empty_ack_uac.xml"},
                      TAnswerInAckCase{"MidCallNoCodecOfOurs", true,
                                       "m=audio [media_port] RTP/AVP 9\na=rtpmap:9 G722/8000",
                                       "Call failed: no codec in common", eLineStateReorder},
                      TAnswerInAckCase{"MidCallStreamRejected", true, "m=audio 0 RTP/AVP 0",
                                       "Resume failed: no RTP/AVP audio stream with a port", eLineStateCallOnHold}),
    [](const auto& info) { return std::string(info.param.name); });

// Our 200 to the far end's INVITE (a new call's or a re-INVITE) that is never acknowledged: once
// the phone gives up repeating it (Timer H), the call ends with a BYE (RFC 3261 13.3.1.4), and the
// line says why.
struct TNoAckCase {
    const char* name;
    bool midCall;
    const char* scenario;
    const char* cseq;  // of the far end's INVITE
};
void PrintTo(const TNoAckCase& c, std::ostream* os) { *os << c.name; }

class HeadlessNoAck : public HeadlessOfferAnswer, public ::testing::WithParamInterface<TNoAckCase> {};

TEST_P(HeadlessNoAck, TheCallEndsWithABye) {
    const TNoAckCase& c = GetParam();
    // With T1 0.5 s and Timer B 2 s, our 200 is given up 3.5 s after its first send.
    m_extraNumbers.emplace_back("settings:ShouldResendSIPMessagesAfter", 500);
    m_extraNumbers.emplace_back("settings:ShouldTimeOutSIPMessagesAfter", 2000);
    if (!c.midCall) AnswerByItself();
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    if (c.midCall) PhoneCalls(c.scenario);
    else FarEndCalls(c.scenario);
    ASSERT_TRUE(PhoneLogHas("Call failed: no ACK", 30s)) << Output();
    EXPECT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateReorder; }, 10s)) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << "BYEs received: " << Received("BYE") << "\n" << Output();
    EXPECT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !Sip(k, true, "BYE ").empty(); }, 10s))
        << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    // The BYE came once our 200 was repeated to its bound, not before.
    double firstOk = 0, lastOk = 0;
    for (const vtest::UdpDatagram& d : Sip(capture, true, "SIP/2.0 200"))
        if (d.payload.find(std::string("CSeq: ") + c.cseq + " INVITE") != std::string::npos) {
            if (firstOk == 0) firstOk = d.seconds;
            lastOk = d.seconds;
        }
    const std::vector<vtest::UdpDatagram> byes = Sip(capture, true, "BYE ");
    ASSERT_FALSE(byes.empty());
    ASSERT_NE(firstOk, 0) << Output();
    EXPECT_GE(byes.front().seconds, lastOk);
    EXPECT_GE(byes.front().seconds - firstOk, 3.0) << Output();
}

INSTANTIATE_TEST_SUITE_P(Lines, HeadlessNoAck,
                         ::testing::Values(TNoAckCase{"NewCall", false, "lines_headless_unacknowledged_uac.xml", "1"},
                                           TNoAckCase{"MidCall", true, "lines_headless_unacknowledged_reinvite_uas.xml",
                                                      "100"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end's re-INVITE carried its own offer, which our 200 answered: an SDP it then puts in
// the ACK answers nothing and moves no media (RFC 3264 4). Our RTP stays on the agreed port.
TEST_F(HeadlessOfferAnswer, AnSdpInAnAckThatAnswersNothingMovesNoMedia) {
    ASSERT_TRUE(SpeakATone());
    WriteSettings();
    const uint16_t named = static_cast<uint16_t>(m_sippMediaPort + 3);  // of the run that is free
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort) + " or udp dst port " +
                       std::to_string(m_sippMediaPort) + " or udp dst port " + std::to_string(named)))
        GTEST_SKIP() << capture.Error();
    PhoneCalls(Scenario("lines_headless_ack_sdp_uas.xml", {{"ACK-PORT", std::to_string(named)}}));
    double ackAt = 0;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            ackAt = FarEndSent(k, "ACK ", "100 ACK");
            return ackAt != 0 && RtpAfter(k, m_sippMediaPort, ackAt + 0.5) >= 50;
        },
        20s))
        << "our RTP did not go on to the agreed port after the ACK\n"
        << Output();
    ASSERT_EQ(Command("hangup 1"), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(RtpAfter(capture, named, 0), 0u) << "our RTP went to the port the ACK named\n" << Output();
}

// A hold or resume the person asks while the phone waits out the far end's 491 goes at the end of
// that wait (RFC 3261 14.1: 2.1-4 s for the Call-ID's owner), never at once, whatever was asked in
// between: hold, 491, resume, hold; and resume, 491, hold, resume.
struct TWishDuringWaitCase {
    const char* name;
    const char* scenario;
    bool held;                        // the call is held first (the hold accepted), then resumed
    std::vector<std::string> during;  // the commands after the 491
    int32_t state;                    // the line's state once the retry is answered
};
void PrintTo(const TWishDuringWaitCase& c, std::ostream* os) { *os << c.name; }

class HeadlessWishDuringWait : public HeadlessOfferAnswer, public ::testing::WithParamInterface<TWishDuringWaitCase> {};

TEST_P(HeadlessWishDuringWait, GoesWhenTheWaitIsOver) {
    const TWishDuringWaitCase& c = GetParam();
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    PhoneCalls(c.scenario);
    ASSERT_EQ(Command("hold 1"), 0) << Output();
    if (c.held) {
        ASSERT_TRUE(PhoneLogHas("line: NotifyLineState 1 0 18 0")) << Output();
        ASSERT_EQ(Command("resume 1"), 0) << Output();
    }
    double pendingAt = 0;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            const std::vector<vtest::UdpDatagram> pending = Sip(k, false, "SIP/2.0 491");
            pendingAt = pending.empty() ? 0 : pending.front().seconds;
            return pendingAt != 0;
        },
        20s))
        << Output();
    for (const std::string& command : c.during) ASSERT_EQ(Command(command), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == c.state && Received("INVITE") >= (c.held ? 4 : 3); }, 20s))
        << "state " << LastState() << "\n"
        << Output();
    ASSERT_EQ(Command("hangup 1"), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !Sip(k, true, "BYE ").empty(); }, 10s));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    double next = 0;
    for (const vtest::UdpDatagram& d : Sip(capture, true, "INVITE "))
        if (d.seconds > pendingAt) {
            next = d.seconds;
            break;
        }
    ASSERT_NE(next, 0) << Output();
    // With room for a thread held up on a busy machine.
    EXPECT_GE(next - pendingAt, 2.1) << Output();
    EXPECT_LE(next - pendingAt, 4.6) << Output();
}

INSTANTIATE_TEST_SUITE_P(Lines, HeadlessWishDuringWait,
                         ::testing::Values(TWishDuringWaitCase{"HoldResumeHold",
                                                               "lines_headless_hold_pending_then_any_uas.xml",
                                                               false,
                                                               {"resume 1", "hold 1"},
                                                               eLineStateCallOnHold},
                                           TWishDuringWaitCase{"ResumeHoldResume",
                                                               "lines_headless_resume_pending_uas.xml",
                                                               true,
                                                               {"hold 1", "resume 1"},
                                                               eLineStateConnected}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real glare: the far end's re-INVITE crossed our hold, each answered the other 491, and the far
// end retries its own within our wait while the person resumes and holds again. Nothing of ours is
// out when its retry comes (nothing goes before our wait is over), so it is answered 200, not 491,
// and the call ends up held as the person last asked.
TEST_F(HeadlessOfferAnswer, TheFarEndsRetryDuringOurWaitMeetsNothingOfOurs) {
    m_extraNumbers.emplace_back("settings:ShouldResendSIPMessagesAfter", 3000);  // no resend across the glare
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    PhoneCalls("lines_headless_glare_far_end_retries_uas.xml");
    ASSERT_EQ(Command("hold 1"), 0) << Output();
    double pendingAt = 0;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            for (const vtest::UdpDatagram& d : Sip(k, false, "SIP/2.0 491")) pendingAt = d.seconds;
            return pendingAt != 0;
        },
        20s))
        << Output();
    ASSERT_EQ(Command("resume 1"), 0) << Output();
    ASSERT_EQ(Command("hold 1"), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateCallOnHold; }, 20s)) << Output();
    ASSERT_EQ(Command("hangup 1"), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !Sip(k, true, "BYE ").empty(); }, 10s));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    // Our answers to the far end's retry (CSeq 101): a 200; never a 491 while our wait ran (on a
    // machine so busy that its retry came later, our own re-INVITE may rightly cross it).
    const double retryAt = FarEndSent(capture, "INVITE ", "101 INVITE");
    ASSERT_NE(retryAt, 0) << Output();
    size_t accepted = 0, pending = 0;
    for (const vtest::UdpDatagram& d : Sip(capture, true, "SIP/2.0 ")) {
        if (d.payload.find("CSeq: 101 INVITE") == std::string::npos) continue;
        if (d.payload.compare(0, 11, "SIP/2.0 491") == 0) ++pending;
        else if (d.payload.compare(0, 11, "SIP/2.0 200") == 0) ++accepted;
    }
    if (retryAt < pendingAt + 2.1) {
        EXPECT_EQ(pending, 0u) << Output();
        EXPECT_GE(accepted, 1u) << Output();
    }
    // No INVITE of ours from our 491 until our wait was over or the far end's retry settled it.
    double settled = pendingAt + 2.1;
    for (const vtest::UdpDatagram& d : Sip(capture, true, "SIP/2.0 200"))
        if (d.payload.find("CSeq: 101 INVITE") != std::string::npos) settled = std::min(settled, d.seconds);
    for (const vtest::UdpDatagram& d : Sip(capture, true, "INVITE "))
        EXPECT_FALSE(d.seconds > pendingAt && d.seconds < settled)
            << "our INVITE " << d.seconds - pendingAt << " s after the 491\n"
            << Output();
}

// Our SDP in a call, offers and answers alike: its o= version moves by one each time the body
// changes and stays with it otherwise (RFC 3264 8), and a hold of a stream the far end holds
// already is offered inactive, not sendonly (RFC 3264 8.4).
TEST_F(HeadlessOfferAnswer, OurSdpStepsItsVersionByOneAndHoldsAHeldStreamInactive) {
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    PhoneCalls("lines_headless_far_end_holds_uas.xml");
    // The far end holds first (its CSeq 100); our answer says so.
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            for (const vtest::UdpDatagram& d : Sip(k, true, "SIP/2.0 200"))
                if (d.payload.find("CSeq: 100 INVITE") != std::string::npos) return true;
            return false;
        },
        20s))
        << Output();
    ASSERT_EQ(Command("hold 1"), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateCallOnHold; }, 20s)) << Output();
    ASSERT_EQ(Command("resume 1"), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateConnected; }, 20s)) << Output();
    ASSERT_EQ(Command("hangup 1"), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !Sip(k, true, "BYE ").empty(); }, 10s));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    // Our bodies in the order they went, each once; a body's o= version, and the body without it.
    std::vector<std::pair<uint64_t, std::string>> bodies;
    for (const vtest::UdpDatagram& d : Sip(capture, true, "")) {
        const size_t body = d.payload.find("\r\n\r\nv=0");
        const size_t origin = d.payload.find("\r\no=", body == std::string::npos ? 0 : body);
        if (body == std::string::npos || origin == std::string::npos) continue;
        std::istringstream line(d.payload.substr(origin + 4, d.payload.find("\r\n", origin + 4) - origin - 4));
        std::string user, id;
        uint64_t version = 0;
        line >> user >> id >> version;
        std::string rest = d.payload.substr(body);
        rest.erase(origin - body, d.payload.find("\r\n", origin + 4) - origin);
        if (bodies.empty() || bodies.back().second != rest) bodies.emplace_back(version, rest);
    }
    ASSERT_GE(bodies.size(), 4u) << "our INVITE, our answer, the hold and the resume\n" << Output();
    for (size_t i = 1; i < bodies.size(); ++i)
        EXPECT_EQ(bodies[i].first, bodies[i - 1].first + 1) << "body " << i << ":\n" << bodies[i].second;
    // Our hold offer: the second INVITE of ours.
    const std::vector<vtest::UdpDatagram> invites = Sip(capture, true, "INVITE ");
    ASSERT_GE(invites.size(), 3u) << Output();
    EXPECT_NE(invites[1].payload.find("\r\na=inactive\r\n"), std::string::npos) << invites[1].payload;
    EXPECT_NE(invites[2].payload.find("\r\na=sendrecv\r\n"), std::string::npos) << invites[2].payload;
}

// The m= lines of a message's body in order: each one's media and port.
std::vector<std::pair<std::string, int>> MediaLines(const std::string& message) {
    std::vector<std::pair<std::string, int>> lines;
    const size_t body = message.find("\r\n\r\n");
    if (body == std::string::npos) return lines;
    for (size_t at = message.find("\nm=", body); at != std::string::npos; at = message.find("\nm=", at + 1)) {
        std::istringstream line(message.substr(at + 3, message.find('\r', at + 3) - at - 3));
        std::string media;
        int port = -1;
        line >> media >> port;
        lines.emplace_back(media, port);
    }
    return lines;
}

// The far end's offer of audio and video, in either order, as a new call (a video phone calling)
// or as a re-INVITE: our answer has one m= line per offered one, in the offer's order, the video
// not taken with port 0 (RFC 3264 6), and our hold offered later in that session keeps those lines
// (RFC 3264 8). A strict reader (as pjsip-based phones are) matches the lines by place and refuses
// a body whose count differs.
struct TTwoStreamCase {
    const char* name;
    bool midCall;     // the phone placed the call; the far end's re-INVITE offers both
    bool videoFirst;  // the offer's first m= line is the video
};
void PrintTo(const TTwoStreamCase& c, std::ostream* os) { *os << c.name; }

class HeadlessTwoStreamOffer : public HeadlessOfferAnswer, public ::testing::WithParamInterface<TTwoStreamCase> {};

TEST_P(HeadlessTwoStreamOffer, IsAnsweredLineForLineInItsOrder) {
    const TTwoStreamCase& c = GetParam();
    if (!c.midCall) AnswerByItself();
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    auto both = [&](const std::string& audio, const std::string& video) {
        return c.videoFirst ? video + "\n" + audio : audio + "\n" + video;
    };
    const std::string scenario =
        Scenario(c.midCall ? "lines_headless_reinvite_offer_uas.xml" : "lines_headless_offer_uac.xml",
                 {{"OFFER-MEDIA", both("m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000",
                                       "m=video 41002 RTP/AVP 96\na=rtpmap:96 H264/90000")},
                  {"HOLD-ANSWER-MEDIA",
                   both("m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=recvonly", "m=video 0 RTP/AVP 96")}});
    if (c.midCall) PhoneCalls(scenario);
    else FarEndCalls(scenario);
    const std::string cseq = c.midCall ? "CSeq: 100 INVITE" : "CSeq: 1 INVITE";
    std::string answer;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            for (const vtest::UdpDatagram& d : Sip(k, true, "SIP/2.0 200"))
                if (d.payload.find(cseq) != std::string::npos) answer = d.payload;
            return !answer.empty();
        },
        20s))
        << Output();
    // The strict reader's view of each body of ours: as many lines as offered, in the offer's order.
    const size_t v = c.videoFirst ? 0 : 1, a = 1 - v;
    auto readStrictly = [&](const std::string& body) {
        const std::vector<std::pair<std::string, int>> lines = MediaLines(body);
        ASSERT_EQ(lines.size(), 2u) << body;
        EXPECT_EQ(lines[v].first, "video") << body;
        EXPECT_EQ(lines[v].second, 0) << body;
        EXPECT_EQ(lines[a].first, "audio") << body;
        EXPECT_GT(lines[a].second, 0) << body;
    };
    {
        SCOPED_TRACE("our answer");
        readStrictly(answer);
    }
    ASSERT_EQ(Command("hold " + m_line), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateCallOnHold; }, 20s)) << Output();
    ASSERT_EQ(Command("hangup " + m_line), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    std::string hold;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            // Our hold: the INVITE of ours that offers to send only.
            hold.clear();
            for (const vtest::UdpDatagram& d : Sip(k, true, "INVITE "))
                if (hold.empty() && d.payload.find("\r\na=sendonly\r\n") != std::string::npos) hold = d.payload;
            return !hold.empty() && !Sip(k, true, "BYE ").empty();
        },
        10s))
        << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    SCOPED_TRACE("our hold");
    readStrictly(hold);
}

INSTANTIATE_TEST_SUITE_P(Lines, HeadlessTwoStreamOffer,
                         ::testing::Values(TTwoStreamCase{"NewCallVideoFirst", false, true},
                                           TTwoStreamCase{"NewCallAudioFirst", false, false},
                                           TTwoStreamCase{"ReinviteVideoFirst", true, true},
                                           TTwoStreamCase{"ReinviteAudioFirst", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end's offer binds 101 to AMR-WB (which the phone does not take) and 96 to
// telephone-event; our answer echoes 96. Those numbers keep their codecs for the session's life
// (RFC 3264 8.3.2): our hold and resume offer telephone-event at 96, and 101 for nothing else.
TEST_F(HeadlessOfferAnswer, ANumberTheFarEndBoundKeepsItsCodecInOurLaterOffers) {
    AnswerByItself();
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    FarEndCalls("lines_headless_bound_numbers_uac.xml");
    ASSERT_EQ(Command("hold " + m_line), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateCallOnHold; }, 20s)) << Output();
    ASSERT_EQ(Command("resume " + m_line), 0) << Output();
    ASSERT_TRUE(vtest::WaitFor([&] { return LastState() == eLineStateConnected; }, 20s)) << Output();
    ASSERT_EQ(Command("hangup " + m_line), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    // Our answer, our hold and resume, and the BYE, once the capture has them all.
    std::vector<std::string> bodies;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            bodies.clear();
            for (const vtest::UdpDatagram& d : Sip(k, true, "SIP/2.0 200"))
                if (d.payload.find("CSeq: 1 INVITE") != std::string::npos) bodies.push_back(d.payload);
            if (bodies.empty()) return false;
            bodies.resize(1);
            for (const vtest::UdpDatagram& d : Sip(k, true, "INVITE ")) bodies.push_back(d.payload);
            return bodies.size() >= 3 && !Sip(k, true, "BYE ").empty();
        },
        10s))
        << bodies.size() << " bodies of ours\n"
        << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    for (const std::string& body : bodies) {
        EXPECT_NE(body.find("\r\na=rtpmap:96 telephone-event/8000\r\n"), std::string::npos) << body;
        EXPECT_EQ(body.find("\r\na=rtpmap:101 "), std::string::npos) << body;
    }
}

// Our INVITE answered 183 with SDP, then 200 without, as gateways do: the 183's SDP is the answer
// (RFC 3261 13.2.1), so the call connects, its media flows to the 183's address, and it stays up
// until the person hangs up.
TEST_F(HeadlessOfferAnswer, AnAnswerInA183CarriesTheCallWhoseTwoHundredHasNone) {
    ASSERT_TRUE(SpeakATone());
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort) + " or udp dst port " +
                       std::to_string(m_sippMediaPort)))
        GTEST_SKIP() << capture.Error();
    PhoneCalls("lines_headless_early_answer_uas.xml");
    double ackAt = 0;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& k) {
            const std::vector<vtest::UdpDatagram> acks = Sip(k, true, "ACK ");
            ackAt = acks.empty() ? 0 : acks.front().seconds;
            return ackAt != 0 && RtpAfter(k, m_sippMediaPort, ackAt) >= 50;
        },
        20s))
        << "our RTP to the 183's address after the ACK: " << RtpAfter(capture, m_sippMediaPort, ackAt) << "\n"
        << Output();
    EXPECT_EQ(LastState(), eLineStateConnected) << Output();
    EXPECT_EQ(Received("BYE"), 0) << "the call ended by itself\n" << Output();
    ASSERT_EQ(Command("hangup 1"), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
}

// The far end's re-INVITE while our offer in our 200 (to its offerless INVITE) waits for the ACK's
// answer crosses that offer: it gets 491 (RFC 3261 14.2, RFC 3264 4), never a 200 that would
// replace our offer; the ACK's answer then settles the call, which stays up.
TEST_F(HeadlessOfferAnswer, AReinviteCrossingOurOfferInOurTwoHundredGets491) {
    AnswerByItself();
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    FarEndCalls("lines_headless_crossing_offer_in_answer_uac.xml");
    auto answersTo = [&](const vtest::RtpCapture& k, const std::string& status) {
        size_t n = 0;
        for (const vtest::UdpDatagram& d : Sip(k, true, "SIP/2.0 " + status))
            if (d.payload.find("CSeq: 2 INVITE") != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return answersTo(k, "491") > 0; }, 20s))
        << "our answers to the crossing re-INVITE: 200 x" << answersTo(capture, "200") << "\n"
        << Output();
    ASSERT_EQ(Command("hangup " + m_line), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !Sip(k, true, "BYE ").empty(); }, 10s))
        << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(answersTo(capture, "200"), 0u) << Output();
}

// CANCELs after our final answer: of the first INVITE and of a re-INVITE, each answered 200, gets
// 200 and changes nothing; one that matches no transaction gets 481 (RFC 3261 9.2). The call stays
// up through all three.
TEST_F(HeadlessOfferAnswer, ACancelAfterOurFinalAnswerGets200AndOneMatchingNothing481) {
    AnswerByItself();
    WriteSettings();
    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) GTEST_SKIP() << capture.Error();
    FarEndCalls("lines_headless_late_cancel_uac.xml");
    auto answered = [&](const vtest::RtpCapture& k, const std::string& status, const std::string& cseq) {
        for (const vtest::UdpDatagram& d : Sip(k, true, "SIP/2.0 " + status))
            if (d.payload.find("CSeq: " + cseq + " CANCEL") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return answered(k, "481", "3"); }, 20s))
        << "answered 200: CANCEL 1 " << answered(capture, "200", "1") << ", CANCEL 2 " << answered(capture, "200", "2")
        << "\n"
        << Output();
    EXPECT_EQ(LastState(), eLineStateConnected) << Output();
    ASSERT_EQ(Command("hangup " + m_line), 0) << Output();
    EXPECT_EQ(m_sippPeer.WaitExit(40s), 0) << Output();
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& k) { return !Sip(k, true, "BYE ").empty(); }, 10s))
        << Output();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_TRUE(answered(capture, "200", "1")) << Output();
    EXPECT_TRUE(answered(capture, "200", "2")) << Output();
    EXPECT_TRUE(Sip(capture, true, "SIP/2.0 487").empty()) << Output();
}

}  // namespace
