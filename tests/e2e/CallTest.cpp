// Calls both ways between our phone and baresip, both registered to kamailio: the phone
// speaks the speech fixture from its capture file and baresip from its source; each side's
// received audio must be that speech (cross-correlation peak and segmental SNR), and either
// side's hang-up ends the call on both.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include "e2e/CallEvidence.h"
#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/CpuLoad.h"
#include "support/KamailioPeer.h"
#include "support/SpeechCheck.h"
#include "support/StallCheck.h"

namespace {

using namespace std::chrono_literals;

using vtest::CodecCase;

// The phone's jitter buffer and clocked file devices drop or insert a frame now and then, so
// one alignment over the whole recording peaks low (0.19-0.8 seen, lower under the sanitizer
// build's load) while the per-chunk tracking, whose segmental SNR is the real measure, stays
// at about 30-35 dB with G.711 and 8-9 dB with GSM (4.9 dB seen for GSM on a loaded machine,
// where frames are dropped and inserted). A wrong signal gives a peak near 0.04 and a negative
// SNR (seen while the phone's send path was faulty).
const CodecCase kCodecs[] = {
    {"PCMU", 0.12, 20.0},
    {"PCMA", 0.12, 20.0},
    {"GSM", 0.12, 3.0},
};

enum class Caller { Phone, Baresip };

class E2ECall : public ::testing::TestWithParam<std::tuple<CodecCase, Caller>> {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        m_speechWav = vtest::SpeechFixtureWav();
        if (m_speechWav.empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
    }

    // What `received` holds must be the speech fixture, somewhere in it.
    // minCoverage: the phone's capture file runs from when its device opens, which can be a
    // second or two before the answer, so the far end may miss the start of the speech.
    void ExpectSpeech(const std::vector<int16_t>& received, const CodecCase& c, const char* who, const std::string& log,
                      double minCoverage) {
        // The phone's capture file starts with its device, while the call is still ringing,
        // so the far end's recording may start a few seconds into the speech.
        vtest::ExpectSpeechFixture(received, -24000, static_cast<long>(received.size()),
                                   {c.minPeak, c.minSegmentalSnr, minCoverage}, std::string(c.codec) + " " + who, log);
    }

    // A call of the case's codec, placed by the case's caller: the fixture both ways, then the
    // hang-up.
    void Talk();

    vtest::KamailioPeer m_kamailio;
    std::string m_speechWav;
    // When set, the phone's process is stopped this long once two seconds of the call were heard.
    std::chrono::milliseconds m_stall{0};
};

std::string CallCaseName(const ::testing::TestParamInfo<std::tuple<CodecCase, Caller>>& info);

TEST_P(E2ECall, SpeechBothWaysAndHangUp) { Talk(); }

// The same call while a load generator keeps every core busy at the test's priority. A late
// audio thread may leave the speaker dry for a moment and as much of the backlog as was missed
// is skipped, so the rest of the call plays at its own time again: a slip or two, which the
// check counts on its own; between the slips G.711 still reaches its mark both ways.
class E2ELoadedCall : public E2ECall {};

TEST_P(E2ELoadedCall, SpeechBothWaysUnderLoad) {
    vtest::CpuLoad load;
    if (!load.Start()) GTEST_SKIP() << "stress-ng is not installed (scripts/deps.sh test installs it)";
    Talk();
}

INSTANTIATE_TEST_SUITE_P(Codecs, E2ELoadedCall, ::testing::Values(std::make_tuple(kCodecs[0], Caller::Baresip)),
                         CallCaseName);

// The same call with the phone's process stopped for a moment: its speaker runs dry and the
// audio of that time comes late, in a burst. What was missed is skipped, so the rest of the call
// is heard no later after it was sent than before the stall (sooner, when a backlog went too).
class E2EStalledCall : public E2ECall {};

TEST_P(E2EStalledCall, SpeechBothWaysAndTheLagComesBack) {
    m_stall = 500ms;
    Talk();
}

INSTANTIATE_TEST_SUITE_P(Codecs, E2EStalledCall, ::testing::Values(std::make_tuple(kCodecs[0], Caller::Baresip)),
                         CallCaseName);

// What baresip received and sent in its calls.
std::vector<std::string> BaresipRecordings(const vtest::BaresipPeer& peer) {
    std::vector<std::string> files = peer.Recordings("dec");
    for (const auto& sent : peer.Recordings("enc")) files.push_back(sent);
    return files;
}

void E2ECall::Talk() {
    const auto& [c, caller] = GetParam();
    vtest::BaresipPeer bob;
    vtest::BaresipPeer::Options b;
    b.user = "bob";
    b.password = m_kamailio.Password("bob");
    b.registrar = m_kamailio.HostPort();
    b.codecs = {c.codec};
    b.sourceWav = m_speechWav;
    ASSERT_TRUE(bob.Start(b)) << bob.Error();

    vtest::PhoneProcess phone;
    // Made after the peers, so it reports while they still run.
    vtest::CallEvidence evidence;
    evidence.Keep("baresip", [&] { return BaresipRecordings(bob); });
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = m_kamailio.Password("alice");
    o.registrar = m_kamailio.HostPort();
    o.autoAnswer = caller == Caller::Baresip;
    o.captureWav = m_speechWav;
    if (caller == Caller::Phone) {
        ASSERT_TRUE(phone.Start(o, {"bob"}));
        evidence.Watch(phone, "phone");
        vtest::BaresipPeer::Event incoming;
        ASSERT_TRUE(bob.WaitEvent("CALL_INCOMING", 20s, &incoming))
            << bob.EventTrace() << phone.Log() << m_kamailio.Log();
        ASSERT_TRUE(bob.Answer());
    } else {
        ASSERT_TRUE(phone.Start(o));
        evidence.Watch(phone, "phone");
        ASSERT_TRUE(m_kamailio.WaitRegistered("alice", 20s)) << phone.Log();
        ASSERT_TRUE(bob.Dial(m_kamailio.Aor("alice")));
    }
    ASSERT_TRUE(bob.WaitEvent("CALL_ESTABLISHED", 20s)) << bob.EventTrace() << phone.Log() << m_kamailio.Log();
    ASSERT_TRUE(phone.WaitLog(" 16 0\n", 10s)) << phone.Log();
    EXPECT_NE(bob.Log().find(std::string("Set audio encoder: ") + c.codec + " 8000Hz"), std::string::npos) << bob.Log();
    auto heardSamples = [&] {
        vtest::WavAudio wav;
        return vtest::ReadWav(phone.PlaybackWav(), &wav) ? wav.samples.size() : size_t{0};
    };
    size_t stalledAt = 0;                     // how much the phone's speaker had played when it was stopped
    std::chrono::milliseconds stalledFor{0};  // and how long it was stopped
    if (m_stall.count() > 0) {
        const size_t inCall = heardSamples();
        ASSERT_TRUE(vtest::WaitFor([&] { return heardSamples() >= inCall + 16000; }, 30s, 50ms)) << phone.Log();
        stalledAt = heardSamples();
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(0, kill(phone.Pid(), SIGSTOP));
        std::this_thread::sleep_for(m_stall);  // how long the stall is, not a wait for anything
        ASSERT_EQ(0, kill(phone.Pid(), SIGCONT));
        // A busy machine may keep it stopped longer than asked.
        stalledFor = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    }

    // Talk until baresip has sent the whole fixture and received nearly all of it, or for the
    // fixture's length and some; what arrived is judged below (coverage shows a short one).
    // An answering phone's capture file starts while the call still rings, so baresip never
    // receives that part: once what it receives has stood still for a while, nothing more comes.
    const size_t length = vtest::SpeechFixture8k().size();
    const auto talk = std::chrono::milliseconds(length / 8) + 8s;
    size_t received = 0;
    auto receivedAt = std::chrono::steady_clock::now();
    vtest::WaitFor(
        [&] {
            const size_t dec = bob.RecordedSamples("dec");
            if (dec != received) {
                received = dec;
                receivedAt = std::chrono::steady_clock::now();
            }
            return bob.RecordedSamples("enc") >= length &&
                   (dec + 4000 >= length || std::chrono::steady_clock::now() - receivedAt >= 1500ms);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(talk), 100ms);
    EXPECT_GE(bob.RecordedSamples("enc"), length);
    // And a second more of the phone's speaker, to play the last of it: its recording grows as
    // it plays, however slowly a loaded machine lets it.
    const size_t heardBefore = heardSamples();
    EXPECT_TRUE(vtest::WaitFor([&] { return heardSamples() >= heardBefore + 8000; }, 60s, 100ms)) << phone.Log();

    if (caller == Caller::Phone) {
        // The far end hangs up: the phone sees the BYE.
        ASSERT_TRUE(bob.Hangup());
        ASSERT_TRUE(bob.WaitEvent("CALL_CLOSED", 10s)) << bob.EventTrace();
        EXPECT_TRUE(phone.WaitLog("line: NotifyLineHungUp 1", 10s)) << phone.Log();
    } else {
        // The phone hangs up on SIGTERM: baresip sees its BYE.
        EXPECT_EQ(phone.Stop(), 0) << phone.Log();
        vtest::BaresipPeer::Event closed;
        ASSERT_TRUE(bob.WaitEvent("CALL_CLOSED", 10s, &closed)) << bob.EventTrace();
        EXPECT_NE(closed.param.find("Connection reset by peer"), std::string::npos) << closed.raw;
    }
    ExpectSpeech(bob.LastRecording("dec"), c, "phone to baresip", phone.Log(), 0.75);
    phone.Stop();
    vtest::WavAudio heard;
    ASSERT_TRUE(vtest::ReadWav(phone.PlaybackWav(), &heard)) << phone.Log();
    ExpectSpeech(heard.samples, c, "baresip to phone", phone.Log(), 0.9);
    if (m_stall.count() > 0) {
        // The stall leaves the rest of the call no later than before it (StallCheck.h).
        const auto m = vtest::CompareAudioTracking(vtest::SpeechFixture8k(), heard.samples, -24000,
                                                   static_cast<long>(heard.samples.size()));
        const vtest::StallJudgement j = vtest::JudgeStall(m, stalledAt, static_cast<long>(stalledFor.count()) * 8);
        EXPECT_TRUE(j.Passed()) << j.fault << "\n" << phone.Log();
    }
}

std::string CallCaseName(const ::testing::TestParamInfo<std::tuple<CodecCase, Caller>>& info) {
    return std::string(std::get<0>(info.param).codec) +
           (std::get<1>(info.param) == Caller::Phone ? "_PhoneCalls" : "_BaresipCalls");
}

INSTANTIATE_TEST_SUITE_P(Codecs, E2ECall,
                         ::testing::Combine(::testing::ValuesIn(kCodecs),
                                            ::testing::Values(Caller::Phone, Caller::Baresip)),
                         CallCaseName);

}  // namespace
