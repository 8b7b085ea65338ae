// Our stream as the far end receives it when the far end holds the call with another codec, against
// the real program: the phone calls linphone (its command-line client) and speaks a steady tone;
// they agree on PCMU, our first codec. linphone pauses the call: its hold offer (sendonly) leads
// with Speex, which our answer takes; after a three-second hold it resumes. With and without a
// telephone event sent before the hold. On the wire (a loopback capture of the phone's ports),
// our one SSRC's timestamps never step back, its sequence numbers have no gap across the hold
// (nothing was sent meanwhile, so nothing may be counted lost), and our audio goes out again
// within a few tens of milliseconds of our answer to the resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CallEvidence.h"
#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/LinphonePeer.h"
#include "support/RtpCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kPCMU = 0;
// The phone's own numbers (its SDP names them): telephone-event and Speex.
constexpr uint8_t kTelephoneEvent = 101;
constexpr uint8_t kSpeex = 97;
constexpr auto kHold = 3s;
// From our answer to the resume to our first audio packet: the next captured block or two.
constexpr double kResumeWithinSeconds = 0.1;
constexpr double kClockStraySeconds = 0.25;

struct HoldCase {
    const char* name;
    bool keyBefore;  // a telephone event is sent before the hold
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
const HoldCase kHoldCases[] = {{"WithoutAKey", false}, {"WithAKeyBefore", true}};

// What the phone's answers were, as captured: each 200 to an INVITE with its SDP's direction.
struct Answer {
    double seconds = 0;
    std::string direction;
};
std::vector<Answer> InviteAnswers(const vtest::RtpCapture& capture, uint16_t sipPort) {
    std::vector<Answer> out;
    for (const auto& d : capture.Datagrams()) {
        if (d.srcPort != sipPort || d.payload.rfind("SIP/2.0 200", 0) != 0) continue;
        if (d.payload.find(" INVITE\r\n") == std::string::npos || d.payload.find("\r\nm=audio") == std::string::npos)
            continue;
        std::string direction = "sendrecv";
        for (const char* a : {"sendonly", "recvonly", "inactive"})
            if (d.payload.find(std::string("a=") + a) != std::string::npos) direction = a;
        out.push_back({d.seconds, direction});
    }
    return out;
}

class E2EFarEndHold : public ::testing::TestWithParam<HoldCase> {
protected:
    void SetUp() override {
        if (vtest::FindProgram("linphonec").empty() || vtest::FindProgram("dumpcap").empty())
            GTEST_SKIP() << "linphonec (Debian package linphone-cli) or dumpcap is not installed";
        // A steady tone: every packet the phone holds back is the phone's doing, not a pause in speech.
        m_toneWav = m_dir.File("tone.wav");
        ASSERT_TRUE(vtest::WriteWav(m_toneWav, vtest::SineTone(440.0, 6000, 8000 * 60), 8000));
    }

    // The phone's packets to the far end, of our one SSRC, in capture order.
    std::vector<vtest::RtpPacket> OurStream(const vtest::RtpCapture& capture) const {
        std::map<uint32_t, size_t> counts;
        for (const auto& p : capture.Packets())
            if (Ours(p.srcPort) && !Ours(p.dstPort) && p.ssrc != 0) ++counts[p.ssrc];
        uint32_t ssrc = 0;
        size_t most = 0;
        for (const auto& [s, n] : counts)
            if (n > most) most = n, ssrc = s;
        std::vector<vtest::RtpPacket> out;
        for (const auto& p : capture.Packets())
            if (Ours(p.srcPort) && !Ours(p.dstPort) && p.ssrc == ssrc) out.push_back(p);
        return out;
    }
    bool Ours(uint16_t port) const {
        return port >= m_phone.RtpBasePort() && port < m_phone.RtpBasePort() + vtest::PhoneProcess::kRtpPortCount;
    }
    std::string Trace() const { return m_phone.Log() + "\nlinphone:\n" + m_linphone.Output(); }

    vtest::TempDir m_dir;
    std::string m_toneWav;
    vtest::LinphonePeer m_linphone;
    vtest::PhoneProcess m_phone;
};

TEST_P(E2EFarEndHold, OurStreamKeepsOneClockAndCountsOnlyWhatItSends) {
    ASSERT_TRUE(m_linphone.Start({"linphone", true, {}})) << m_linphone.Error();
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.registrar = "127.0.0.1:" + std::to_string(m_linphone.SipPort());
    o.shouldRegister = false;
    o.captureWav = m_toneWav;
    vtest::CallEvidence evidence;
    ASSERT_TRUE(m_phone.Start(o, {m_linphone.Uri()}));
    evidence.Watch(m_phone, "phone");
    vtest::RtpCapture capture;
    const int base = m_phone.RtpBasePort();
    ASSERT_TRUE(capture.Start("udp port " + std::to_string(m_phone.SipPort()) + " or udp portrange " +
                              std::to_string(base) + "-" +
                              std::to_string(base + vtest::PhoneProcess::kRtpPortCount - 1)))
        << capture.Error();
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << Trace();

    const auto audio = [&](const vtest::RtpCapture& c, uint8_t type) {
        size_t n = 0;
        for (const auto& p : OurStream(c)) n += p.payloadType == type;
        return n;
    };
    // PCMU first, for longer than the hold: a clock that starts again with the new encoder
    // would then step back at the resume.
    ASSERT_TRUE(capture.WaitForPackets([&](const vtest::RtpCapture& c) { return audio(c, kPCMU) >= 250; }, 30s))
        << Trace();
    if (GetParam().keyBefore) {
        ASSERT_TRUE(m_phone.Command("dtmf 5")) << Trace();
        // The event, its end sent three times.
        ASSERT_TRUE(capture.WaitForPackets(
            [&](const vtest::RtpCapture& c) {
                size_t ends = 0;
                for (const auto& p : OurStream(c))
                    ends += p.payloadType == kTelephoneEvent && p.payload.size() >= 2 &&
                            (static_cast<uint8_t>(p.payload[1]) & 0x80) != 0;
                return ends >= 3;
            },
            10s))
            << Trace();
    }
    ASSERT_TRUE(m_linphone.Send("pause")) << Trace();
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& c) {
            return InviteAnswers(c, static_cast<uint16_t>(m_phone.SipPort())).size() >= 1;
        },
        20s))
        << Trace();
    // The hold itself: what is judged is what the phone sends (and counts) over it.
    std::this_thread::sleep_for(kHold);
    ASSERT_TRUE(m_linphone.Send("resume")) << Trace();
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& c) {
            return InviteAnswers(c, static_cast<uint16_t>(m_phone.SipPort())).size() >= 2 && audio(c, kSpeex) >= 50;
        },
        20s))
        << Trace();
    ASSERT_TRUE(m_phone.Command("hangup")) << Trace();
    ASSERT_TRUE(capture.Stop()) << capture.Log();

    const std::vector<Answer> answers = InviteAnswers(capture, static_cast<uint16_t>(m_phone.SipPort()));
    ASSERT_GE(answers.size(), 2u);
    // Our answers to linphone's re-INVITEs: the hold (we only receive), the resume.
    EXPECT_TRUE(answers[0].direction == "recvonly" || answers[0].direction == "inactive") << answers[0].direction;
    EXPECT_EQ(answers[1].direction, "sendrecv");
    const double resumed = answers[1].seconds;

    const std::vector<vtest::RtpPacket> stream = OurStream(capture);
    ASSERT_FALSE(stream.empty());
    // The hold is the longest silence of our stream. Its first packet after may leave a moment
    // before our answer to the resume is captured: the media learns of the offer beside the
    // SIP module's answer, not after it. The switch is judged on the audio packets: the key's
    // event may be the last thing sent before a hold that comes at once.
    bool switched = false;
    int lastAudio = -1;
    std::string aroundSwitch;  // our packets' types up to the first Speex one, for a failure
    for (const vtest::RtpPacket& p : stream) {
        aroundSwitch += " " + std::to_string(p.payloadType);
        if (p.payloadType == kSpeex) break;
    }
    aroundSwitch = aroundSwitch.substr(aroundSwitch.size() > 40 ? aroundSwitch.size() - 40 : 0);
    size_t afterResume = 0;
    long biggestGap = 0;
    double biggestStepBack = 0, held = 0;
    for (size_t i = 1; i < stream.size(); ++i) {
        const vtest::RtpPacket& a = stream[i - 1];
        const vtest::RtpPacket& b = stream[i];
        if (a.payloadType != kTelephoneEvent) lastAudio = a.payloadType;
        switched = switched || (lastAudio == kPCMU && b.payloadType == kSpeex);
        const long gap = static_cast<uint16_t>(b.sequence - a.sequence) - 1L;
        biggestGap = std::max(biggestGap, gap);
        biggestStepBack = std::min(biggestStepBack, static_cast<int32_t>(b.timestamp - a.timestamp) / 8000.0);
        if (b.seconds - a.seconds > held) held = b.seconds - a.seconds, afterResume = i;
    }
    ASSERT_GT(afterResume, 0u) << "no audio of ours after the resume";
    ASSERT_GT(stream[afterResume].seconds, answers[0].seconds) << "the longest silence was not the hold";
    // Where our clock stood at the last packet before the hold: an event's packets carry the
    // event's start and its duration so far.
    const vtest::RtpPacket& beforeHold = stream[afterResume - 1];
    uint32_t clockBeforeHold = beforeHold.timestamp;
    if (beforeHold.payloadType == kTelephoneEvent && beforeHold.payload.size() >= 4)
        clockBeforeHold += static_cast<uint32_t>(static_cast<uint8_t>(beforeHold.payload[2]) << 8 |
                                                 static_cast<uint8_t>(beforeHold.payload[3]));
    const double stepAtResume = static_cast<int32_t>(stream[afterResume].timestamp - clockBeforeHold) / 8000.0;
    const double late = stream[afterResume].seconds - resumed;
    std::printf(
        "our stream: %zu packets; over the hold: sequence gap %ld, timestamp step %+.3f s at our first packet after "
        "the resume (held %.3f s on the wire), which left %+.0f ms from our answer to the resume; biggest step back "
        "%.3f s\n",
        stream.size(), biggestGap, stepAtResume, held, late * 1000, biggestStepBack);
    ASSERT_TRUE(switched) << "the hold offer did not take the call from PCMU to Speex: nothing here is judged\n"
                          << "our payload types up to the first Speex packet: ..." << aroundSwitch << "\n"
                          << m_linphone.Log();
    EXPECT_EQ(biggestStepBack, 0.0) << "our timestamps stepped back";
    // The clock went on through the hold (the capture's times stray by the audio thread's wake-ups).
    EXPECT_NEAR(stepAtResume, held, kClockStraySeconds) << "our timestamps left real time over the hold";
    EXPECT_EQ(biggestGap, 0) << "our sequence numbers jumped: the far end counts packets lost that were never sent\n"
                             << "(the capture's own account of what it dropped: " << capture.Log() << ")";
    EXPECT_LE(late, kResumeWithinSeconds) << "our audio came late after the resume";
    EXPECT_TRUE(stream[afterResume].marker) << "the first packet after the hold begins a talk spurt";
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

INSTANTIATE_TEST_SUITE_P(Keys, E2EFarEndHold, ::testing::ValuesIn(kHoldCases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

}  // namespace
