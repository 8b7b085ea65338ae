// Two baresip peers registered to one kamailio call each other through it, each sending the
// speech fixture and recording what it receives: both recordings must be the speech (found by
// cross-correlation, with a segmental SNR that the codec reaches), the call must use the codec
// asked for, and either side's hang-up must end it on both. This is the harness that later
// tests use with the phone in place of one of the peers.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/SpeechCheck.h"

namespace {

using namespace std::chrono_literals;

using vtest::CodecCase;

// Thresholds well under what the codec gives on loopback (G.711 about 35 dB after the clamp,
// GSM full rate about 10 dB with a peak of 0.95) and well over what a wrong or shifted signal
// gives.
const CodecCase kCodecs[] = {
    {"PCMU", 0.98, 25.0},
    {"PCMA", 0.98, 25.0},
    {"GSM", 0.90, 6.0},
};

enum class Side { Caller, Callee };

void PrintTo(Side s, std::ostream* os) { *os << (s == Side::Caller ? "caller" : "callee"); }

class BaresipCallTest : public ::testing::TestWithParam<std::tuple<CodecCase, Side>> {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        m_speechWav = vtest::SpeechFixtureWav();
        if (m_speechWav.empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
    }

    vtest::BaresipPeer::Options PeerOptions(const std::string& user, const std::string& codec) const {
        vtest::BaresipPeer::Options o;
        o.user = user;
        o.password = m_kamailio.Password(user);
        o.registrar = m_kamailio.HostPort();
        o.codecs = {codec};
        o.sourceWav = m_speechWav;
        return o;
    }

    // Checks that what peer received in its last call is the speech fixture.
    void ExpectReceivedSpeech(const vtest::BaresipPeer& peer, const CodecCase& c, const char* who) {
        // The recording starts with the first packet; what was sent starts with the call.
        vtest::ExpectSpeechFixture(peer.LastRecording("dec"), -800, 16000, {c.minPeak, c.minSegmentalSnr, 0.95},
                                   std::string(c.codec) + " " + who, peer.Log());
    }

    vtest::KamailioPeer m_kamailio;
    std::string m_speechWav;
};

TEST_P(BaresipCallTest, SpeechBothWaysAndHangUp) {
    const auto& [c, hangsUp] = GetParam();
    // Declared after the registrar so they quit (and unregister) before it stops.
    vtest::BaresipPeer alice, bob;
    ASSERT_TRUE(alice.Start(PeerOptions("alice", c.codec))) << alice.Error();
    ASSERT_TRUE(bob.Start(PeerOptions("bob", c.codec))) << bob.Error();
    ASSERT_TRUE(m_kamailio.IsRegistered("alice"));
    ASSERT_TRUE(m_kamailio.IsRegistered("bob"));

    ASSERT_TRUE(alice.Dial(m_kamailio.Aor("bob")));
    vtest::BaresipPeer::Event incoming;
    ASSERT_TRUE(bob.WaitEvent("CALL_INCOMING", 10s, &incoming)) << bob.EventTrace() << m_kamailio.Log();
    EXPECT_EQ(incoming.peerUri, m_kamailio.Aor("alice"));
    ASSERT_TRUE(alice.WaitEvent("CALL_RINGING", 10s)) << alice.EventTrace();
    ASSERT_TRUE(bob.Answer());
    ASSERT_TRUE(bob.WaitEvent("CALL_ESTABLISHED", 10s)) << bob.EventTrace();
    ASSERT_TRUE(alice.WaitEvent("CALL_ESTABLISHED", 10s)) << alice.EventTrace();
    EXPECT_NE(alice.Log().find(std::string("Set audio encoder: ") + c.codec + " 8000Hz"), std::string::npos)
        << alice.Log();
    EXPECT_NE(bob.Log().find(std::string("Set audio decoder: ") + c.codec + " 8000Hz"), std::string::npos) << bob.Log();

    // Talk until each side has sent the whole fixture and received nearly all of it (the last
    // few frames can stay in the jitter buffer when the far source stops).
    const size_t length = vtest::SpeechFixture8k().size();
    const auto done = [&](const vtest::BaresipPeer& p) {
        return p.RecordedSamples("enc") >= length && p.RecordedSamples("dec") + 4000 >= length;
    };
    ASSERT_TRUE(vtest::WaitFor([&] { return done(alice) && done(bob); }, 60s, 100ms))
        << "alice sent " << alice.RecordedSamples("enc") << ", received " << alice.RecordedSamples("dec")
        << "; bob sent " << bob.RecordedSamples("enc") << ", received " << bob.RecordedSamples("dec") << " of "
        << length;

    vtest::BaresipPeer& ender = hangsUp == Side::Caller ? alice : bob;
    vtest::BaresipPeer& other = hangsUp == Side::Caller ? bob : alice;
    ASSERT_TRUE(ender.Hangup());
    ASSERT_TRUE(ender.WaitEvent("CALL_CLOSED", 10s)) << ender.EventTrace();
    vtest::BaresipPeer::Event closed;
    ASSERT_TRUE(other.WaitEvent("CALL_CLOSED", 10s, &closed)) << other.EventTrace();
    // The far end's BYE, not a time-out or an error.
    EXPECT_NE(closed.param.find("Connection reset by peer"), std::string::npos) << closed.raw;

    ExpectReceivedSpeech(bob, c, "alice to bob");
    ExpectReceivedSpeech(alice, c, "bob to alice");
    // The BYE went through the proxy (record-routed), so it is in its log.
    EXPECT_NE(m_kamailio.Log().find("vtest: request BYE"), std::string::npos);
}

std::string Name(const ::testing::TestParamInfo<std::tuple<CodecCase, Side>>& info) {
    return std::string(std::get<0>(info.param).codec) +
           (std::get<1>(info.param) == Side::Caller ? "_CallerHangsUp" : "_CalleeHangsUp");
}

INSTANTIATE_TEST_SUITE_P(Codecs, BaresipCallTest,
                         ::testing::Combine(::testing::ValuesIn(kCodecs),
                                            ::testing::Values(Side::Caller, Side::Callee)),
                         Name);

}  // namespace
