// The call controls the real-peer tests use on baresip, each shown on a call between two (or
// three) baresips through kamailio: RFC 2833 DTMF reaches the far end as its key events,
// hold stops the audio and resume brings it back, and a blind transfer (REFER)
// makes the transferee call the target.
#include <gtest/gtest.h>

#include <string>

#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"

namespace {

using namespace std::chrono_literals;

class BaresipControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
        // A steady tone for half a minute: audio that lasts through the whole test.
        ASSERT_TRUE(vtest::WriteWav(m_files.File("tone.wav"), vtest::Tone(440, 6000, 30 * 8000), 8000));
    }

    vtest::BaresipPeer::Options PeerOptions(const std::string& user, bool autoAnswer) const {
        vtest::BaresipPeer::Options o;
        o.user = user;
        o.password = m_kamailio.Password(user);
        o.registrar = m_kamailio.HostPort();
        o.sourceWav = m_files.File("tone.wav");
        o.autoAnswer = autoAnswer;
        return o;
    }

    // caller calls callee (which answers by itself) and both see the call up.
    void Connect(vtest::BaresipPeer& caller, vtest::BaresipPeer& callee, const std::string& calleeUser) {
        ASSERT_TRUE(caller.Dial(m_kamailio.Aor(calleeUser)));
        ASSERT_TRUE(callee.WaitEvent("CALL_ESTABLISHED", 10s)) << callee.EventTrace() << m_kamailio.Log();
        ASSERT_TRUE(caller.WaitEvent("CALL_ESTABLISHED", 10s)) << caller.EventTrace();
    }

    // Waits until the peer's last call recording of the kind has grown by the samples.
    static bool WaitGrowth(const vtest::BaresipPeer& peer, const std::string& kind, size_t samples) {
        const size_t from = peer.RecordedSamples(kind);
        return vtest::WaitFor([&] { return peer.RecordedSamples(kind) >= from + samples; }, 20s, 20ms);
    }

    // Waits until the peer's current call has received ("rx") or sent ("tx") this many
    // seconds more audio.
    static bool WaitSeconds(vtest::BaresipPeer& peer, const std::string& direction, double seconds) {
        const double from = peer.AudioSeconds(direction);
        return vtest::WaitFor([&] { return peer.AudioSeconds(direction) >= from + seconds; }, 20s, 50ms);
    }

    vtest::KamailioPeer m_kamailio;
    vtest::TempDir m_files;
};

TEST_F(BaresipControlTest, Rfc2833DigitsArriveAsKeyEvents) {
    vtest::BaresipPeer alice, bob;
    ASSERT_TRUE(alice.Start(PeerOptions("alice", false))) << alice.Error();
    ASSERT_TRUE(bob.Start(PeerOptions("bob", true))) << bob.Error();
    Connect(alice, bob, "bob");

    std::string seen;
    for (char key : std::string("19*#")) {
        ASSERT_TRUE(alice.SendDtmf(std::string(1, key)));
        vtest::BaresipPeer::Event e;
        ASSERT_TRUE(bob.WaitEvent("CALL_DTMF_START", 5s, &e)) << bob.EventTrace();
        seen += e.param;
    }
    EXPECT_EQ(seen, "19*#");
    ASSERT_TRUE(alice.Hangup());
    EXPECT_TRUE(bob.WaitEvent("CALL_CLOSED", 10s)) << bob.EventTrace();
}

TEST_F(BaresipControlTest, HoldStopsTheAudioAndResumeRestartsIt) {
    vtest::BaresipPeer alice, bob;
    ASSERT_TRUE(alice.Start(PeerOptions("alice", false))) << alice.Error();
    ASSERT_TRUE(bob.Start(PeerOptions("bob", true))) << bob.Error();
    Connect(alice, bob, "bob");
    ASSERT_TRUE(WaitSeconds(alice, "rx", 1.0));

    // alice offers sendonly and bob answers recvonly; baresip then sends nothing either way.
    ASSERT_TRUE(alice.Hold());
    double previous[2] = {-2, -2};
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const double now[2] = {alice.AudioSeconds("rx"), bob.AudioSeconds("rx")};
            const bool still = now[0] == previous[0] && now[1] == previous[1];
            previous[0] = now[0];
            previous[1] = now[1];
            return still;
        },
        10s, 300ms))
        << "the audio did not stop on hold";
    // alice's source runs on while held and serves as the clock.
    ASSERT_TRUE(WaitSeconds(alice, "tx", 1.0));
    EXPECT_EQ(alice.AudioSeconds("rx"), previous[0]);
    EXPECT_EQ(bob.AudioSeconds("rx"), previous[1]);

    ASSERT_TRUE(alice.Resume());
    EXPECT_TRUE(WaitSeconds(alice, "rx", 1.0)) << "alice's received audio did not come back";
    EXPECT_TRUE(WaitSeconds(bob, "rx", 1.0)) << "bob's received audio did not come back";
    ASSERT_TRUE(bob.Hangup());
    EXPECT_TRUE(alice.WaitEvent("CALL_CLOSED", 10s)) << alice.EventTrace();
}

TEST_F(BaresipControlTest, BlindTransferMakesTheTransfereeCallTheTarget) {
    vtest::BaresipPeer alice, bob, carol;
    ASSERT_TRUE(alice.Start(PeerOptions("alice", false))) << alice.Error();
    ASSERT_TRUE(bob.Start(PeerOptions("bob", true))) << bob.Error();
    ASSERT_TRUE(carol.Start(PeerOptions("carol", true))) << carol.Error();
    Connect(alice, bob, "bob");

    ASSERT_TRUE(bob.Transfer(m_kamailio.Aor("carol")));
    vtest::BaresipPeer::Event transfer;
    ASSERT_TRUE(alice.WaitEvent("TRANSFER", 10s, &transfer)) << alice.EventTrace() << m_kamailio.Log();
    EXPECT_EQ(transfer.param, m_kamailio.Aor("carol"));
    // carol answers by itself, so its first call event is the call being up.
    vtest::BaresipPeer::Event established;
    ASSERT_TRUE(carol.WaitEvent("CALL_ESTABLISHED", 10s, &established)) << carol.EventTrace() << m_kamailio.Log();
    EXPECT_EQ(established.peerUri, m_kamailio.Aor("alice"));
    EXPECT_TRUE(bob.WaitEvent("CALL_CLOSED", 10s)) << bob.EventTrace();
    EXPECT_NE(m_kamailio.Log().find("vtest: request REFER"), std::string::npos);
    ASSERT_TRUE(WaitGrowth(carol, "dec", 4000)) << carol.Log();
    ASSERT_TRUE(carol.Hangup());
    EXPECT_TRUE(vtest::WaitFor([&] { return alice.EventTrace().find("CALL_CLOSED") != std::string::npos; }, 10s));
}

}  // namespace
