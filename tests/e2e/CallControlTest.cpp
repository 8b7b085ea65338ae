// What a person does with a call in progress, between our phone (headless, driven by later
// starts that hand it "-do=" commands) and baresip, both registered to kamailio: hold and
// resume from either side, mute, DTMF as RFC 2833 events and in band, and blind transfer from
// either side. Audio flow is judged by baresip's own counters and recordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"

namespace {

using namespace std::chrono_literals;

// Root mean square of a stretch of a recording; 0 for an empty one.
double Rms(const std::vector<int16_t>& x, size_t from, size_t to) {
    to = std::min(to, x.size());
    if (from >= to) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

class E2ECallControl : public ::testing::Test {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
        // The phone speaks a steady tone for the whole call, so that every gap in what baresip
        // receives is the phone's doing, not a pause in speech.
        m_toneWav = m_dir.File("tone.wav");
        ASSERT_TRUE(vtest::WriteWav(m_toneWav, vtest::SineTone(440.0, 6000, 8000 * 60), 8000));
    }

    vtest::BaresipPeer::Options Peer(const std::string& user) {
        vtest::BaresipPeer::Options b;
        b.user = user;
        b.password = m_kamailio.Password(user);
        b.registrar = m_kamailio.HostPort();
        b.autoAnswer = true;
        return b;
    }

    vtest::PhoneProcess::Options Phone(bool tone = true) {
        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.password = m_kamailio.Password("alice");
        o.registrar = m_kamailio.HostPort();
        o.autoAnswer = true;
        if (tone) o.captureWav = m_toneWav;
        return o;
    }

    // Starts bob (baresip, answering by itself); the phone dials him, and both ends report
    // the call up.
    void CallBob(const vtest::PhoneProcess::Options& o) {
        ASSERT_TRUE(m_bob.Start(Peer("bob"))) << m_bob.Error();
        ASSERT_TRUE(m_phone.Start(o, {m_bob.Aor()}));
        ASSERT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 20s))
            << m_bob.EventTrace() << m_phone.Log() << m_kamailio.Log();
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 10s)) << m_phone.Log();
    }

    // Waits (bounded) until what baresip has decoded in this call grows by a second in a
    // second and a half. (baresip starts counting again when a stream's source changes, as
    // after a resume.)
    bool Receiving(vtest::BaresipPeer& peer) {
        return vtest::WaitFor(
            [&] {
                const double before = peer.AudioSeconds("rx");
                std::this_thread::sleep_for(1500ms);
                return before >= 0 && peer.AudioSeconds("rx") > before + 1.0;
            },
            10s, 10ms);
    }
    // Waits (bounded) until baresip's decoded time stands still: nothing arrives any more.
    bool StopsReceiving(vtest::BaresipPeer& peer) {
        return vtest::WaitFor(
            [&] {
                const double before = peer.AudioSeconds("rx");
                std::this_thread::sleep_for(1000ms);
                return before >= 0 && peer.AudioSeconds("rx") < before + 0.05;
            },
            10s, 10ms);
    }

    vtest::TempDir m_dir;
    vtest::KamailioPeer m_kamailio;
    std::string m_toneWav;
    vtest::BaresipPeer m_bob;
    vtest::PhoneProcess m_phone;
};

TEST_F(E2ECallControl, PhoneHoldsAndResumes) {
    ASSERT_NO_FATAL_FAILURE(CallBob(Phone()));
    EXPECT_TRUE(Receiving(m_bob)) << m_bob.EventTrace();

    ASSERT_TRUE(m_phone.Command("hold")) << m_phone.Log();
    // Placing on hold (17), then on hold (18) once baresip accepts the sendonly offer.
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 18 0", 10s)) << m_phone.Log() << m_kamailio.Log();
    EXPECT_TRUE(m_phone.LogContains("line: NotifyLineState 1 0 17 0")) << m_phone.Log();
    EXPECT_TRUE(StopsReceiving(m_bob)) << m_phone.Log();

    ASSERT_TRUE(m_phone.Command("resume")) << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            return m_phone.Log().rfind("line: NotifyLineState 1 0 16 0") >
                   m_phone.Log().find("line: NotifyLineState 1 0 18 0");
        },
        10s))
        << m_phone.Log();
    EXPECT_TRUE(m_phone.LogContains("line: NotifyLineState 1 0 15 0")) << m_phone.Log();
    EXPECT_TRUE(Receiving(m_bob)) << m_phone.Log();

    // baresip's answers as kamailio relayed them: the hold offer (sendonly) answered
    // recvonly, then the resume answered sendrecv.
    const std::string k = m_kamailio.Log();
    const size_t hold = k.find("a=recvonly");
    ASSERT_NE(hold, std::string::npos) << k;
    EXPECT_NE(k.find("a=sendrecv", hold), std::string::npos) << k;

    ASSERT_TRUE(m_bob.Hangup());
    EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 10s)) << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

TEST_F(E2ECallControl, PeerHoldsAndResumes) {
    ASSERT_NO_FATAL_FAILURE(CallBob(Phone()));
    EXPECT_TRUE(Receiving(m_bob)) << m_bob.EventTrace();

    // A held phone sends nothing; a resumed one sends again.
    ASSERT_TRUE(m_bob.Hold());
    EXPECT_TRUE(StopsReceiving(m_bob)) << m_phone.Log() << m_kamailio.Log();
    ASSERT_TRUE(m_bob.Resume());
    EXPECT_TRUE(Receiving(m_bob)) << m_phone.Log() << m_kamailio.Log();
    // The line itself stayed connected throughout.
    EXPECT_FALSE(m_phone.LogContains("line: NotifyLineState 1 0 17")) << m_phone.Log();
    EXPECT_FALSE(m_phone.LogContains("line: NotifyLineHungUp 1")) << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    EXPECT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 10s)) << m_bob.EventTrace();
}

TEST_F(E2ECallControl, MuteSilencesWhatThePhoneSends) {
    ASSERT_NO_FATAL_FAILURE(CallBob(Phone()));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(m_phone.Command("mute")) << m_phone.Log();
    std::this_thread::sleep_for(3500ms);
    ASSERT_TRUE(m_phone.Command("unmute")) << m_phone.Log();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(m_bob.Hangup());
    ASSERT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 10s)) << m_bob.EventTrace();

    // The phone's tone never pauses, so a quiet stretch in what baresip heard is the mute:
    // tone, then silence, then tone again.
    const auto heard = m_bob.LastRecording();
    const size_t block = 160;
    std::vector<bool> loud;
    for (size_t at = 0; at + block <= heard.size(); at += block) loud.push_back(Rms(heard, at, at + block) > 1000.0);
    // (baresip may record a moment of silence before the first packets are decoded.)
    const auto firstLoud = std::find(loud.begin(), loud.end(), true);
    const auto firstQuiet = std::find(firstLoud, loud.end(), false);
    ASSERT_NE(firstQuiet, loud.end()) << "no quiet stretch in " << heard.size() << " samples";
    const auto loudAgain = std::find(firstQuiet, loud.end(), true);
    ASSERT_NE(loudAgain, loud.end()) << "no tone after the unmute";
    EXPECT_GT(firstQuiet - firstLoud, 50) << "tone before the mute, in 20 ms blocks";
    EXPECT_GT(loud.end() - loudAgain, 50) << "tone after the unmute, in 20 ms blocks";
    // Whatever reached baresip while muted was silence, not a softened tone.
    EXPECT_LT(Rms(heard, static_cast<size_t>(firstQuiet - loud.begin() + 5) * block,
                  static_cast<size_t>(loudAgain - loud.begin() - 5) * block),
              50.0);
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

TEST_F(E2ECallControl, DtmfAsTelephoneEvents) {
    ASSERT_NO_FATAL_FAILURE(CallBob(Phone(false)));

    ASSERT_TRUE(m_phone.Command("dtmf 19*#0")) << m_phone.Log();
    std::string keys;
    vtest::BaresipPeer::Event e;
    while (keys.size() < 5 && m_bob.WaitEvent("CALL_DTMF_START", 10s, &e)) keys += e.param;
    EXPECT_EQ(keys, "19*#0") << m_bob.EventTrace() << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

TEST_F(E2ECallControl, DtmfInBandWhenForced) {
    auto o = Phone(false);
    o.numbers.emplace_back("settings:DTMFForceSendInBand", 1);
    ASSERT_NO_FATAL_FAILURE(CallBob(o));

    ASSERT_TRUE(m_phone.Command("dtmf 2580")) << m_phone.Log();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(m_bob.Hangup());
    ASSERT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 10s)) << m_bob.EventTrace();
    // No event went out of band; the keys are in the audio baresip recorded.
    EXPECT_FALSE(m_bob.WaitEvent("CALL_DTMF_START", 0ms)) << m_bob.EventTrace();
    EXPECT_EQ(vtest::DtmfKeys(vtest::DetectDtmf(m_bob.LastRecording())), "2580") << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

TEST_F(E2ECallControl, PhoneTransfersThePeer) {
    vtest::BaresipPeer carol;
    ASSERT_TRUE(carol.Start(Peer("carol"))) << carol.Error();
    ASSERT_NO_FATAL_FAILURE(CallBob(Phone()));

    ASSERT_TRUE(m_phone.Command("transfer " + carol.Aor())) << m_phone.Log();
    vtest::BaresipPeer::Event refer;
    ASSERT_TRUE(m_bob.WaitEvent("TRANSFER", 10s, &refer)) << m_bob.EventTrace() << m_phone.Log() << m_kamailio.Log();
    EXPECT_NE(refer.param.find("sip:carol@"), std::string::npos) << refer.raw;
    // bob calls carol, and the phone's call with bob ends once the transfer has worked.
    EXPECT_TRUE(carol.WaitEvent("CALL_ESTABLISHED", 20s)) << carol.EventTrace() << m_bob.Log() << m_kamailio.Log();
    EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 15s)) << m_phone.Log() << m_kamailio.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

TEST_F(E2ECallControl, PeerTransfersThePhone) {
    vtest::BaresipPeer carol;
    ASSERT_TRUE(carol.Start(Peer("carol"))) << carol.Error();
    ASSERT_NO_FATAL_FAILURE(CallBob(Phone()));

    ASSERT_TRUE(m_bob.Transfer(carol.Aor()));
    // The phone calls carol on a new line (incoming work takes lines from the top); once
    // that call is up, the call with bob ends.
    ASSERT_TRUE(carol.WaitEvent("CALL_ESTABLISHED", 20s)) << carol.EventTrace() << m_phone.Log() << m_kamailio.Log();
    EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineState 6 0 16 0", 10s)) << m_phone.Log();
    EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 10s)) << m_phone.Log();
    EXPECT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 10s)) << m_bob.EventTrace();
    // bob took the progress reports (NOTIFY with the refer event) of the new call.
    EXPECT_FALSE(m_phone.LogContains("received 489")) << m_phone.Log();
    EXPECT_TRUE(Receiving(carol)) << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    EXPECT_TRUE(carol.WaitEvent("CALL_CLOSED", 10s)) << carol.EventTrace();
}

}  // namespace
