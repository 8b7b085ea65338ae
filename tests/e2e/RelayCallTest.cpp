// Our phone forced onto the relay ("burrows:UseBurrows" 1): a relay server written for the
// tests, on loopback, logs it in (SHA-1 challenge, AES-128 frames) and forwards what it
// relays to kamailio and baresip. The
// phone registers through the relay's SIP port, baresip calls it, and the call's RTP crosses
// the relay both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "SIPClient/services/relay/FakeRelayServer.h"
#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/SpeechCheck.h"

namespace {

using namespace std::chrono_literals;

TEST(E2ERelay, ACallThroughTheRelayCarriesRTPBothWays) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
        GTEST_SKIP() << "kamailio or baresip is not installed";
    vtest::KamailioPeer kamailio;
    ASSERT_TRUE(kamailio.Start()) << kamailio.Error();
    relaytest::ForwardingRelayThread relay([](relaytest::FakeRelay& r) {
        r.algorithm = 6;
        r.cipherMode = 3;
    });
    const std::string speech = vtest::SpeechFixtureWav();

    vtest::BaresipPeer bob;
    vtest::BaresipPeer::Options b;
    b.user = "bob";
    b.password = kamailio.Password("bob");
    b.registrar = kamailio.HostPort();
    b.codecs = {"PCMU"};
    if (!speech.empty()) b.sourceWav = speech;
    ASSERT_TRUE(bob.Start(b)) << bob.Error();

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    o.autoAnswer = true;
    o.captureWav = speech;
    o.numbers = {{"burrows:UseBurrows", 1}, {"burrows:ChallengeAlgorithm", 6}, {"burrows:EncryptBurrowsMessages", 3}};
    o.texts = {{"burrows:BurrowsHost", "127.0.0.1:" + std::to_string(relay.relay.Address().GetPort())},
               {"burrows:BurrowsUsername", "alice"}};
    o.passwords = {{"burrows:BurrowsPassword", "relay secret"}};
    ASSERT_TRUE(phone.Start(o));

    // The binding is the relay's SIP port: the registrar reaches the phone only through it.
    ASSERT_TRUE(kamailio.WaitRegistered("alice", 30s)) << phone.Log() << kamailio.Log();
    const uint16_t sipPort = relay.relay.SIPPort();
    ASSERT_NE(sipPort, 0) << "the phone registered without asking the relay for a SIP port\n" << phone.Log();
    const auto contacts = kamailio.Contacts("alice");
    ASSERT_EQ(contacts.size(), 1u);
    // A binding elsewhere means the phone registered without the relay: its log shows the NAT
    // mode it was told and when.
    EXPECT_NE(contacts[0].find("127.0.0.1:" + std::to_string(sipPort)), std::string::npos) << contacts[0] << "\n"
                                                                                           << phone.Log();
    EXPECT_GT(relay.relay.sipOut.load(), 0);
    EXPECT_GT(relay.relay.sipIn.load(), 0);

    ASSERT_TRUE(bob.Dial(kamailio.Aor("alice")));
    ASSERT_TRUE(bob.WaitEvent("CALL_ESTABLISHED", 20s)) << bob.EventTrace() << phone.Log() << kamailio.Log();
    // A second and more of 20 ms packets each way, all through the relay.
    const bool flowing = vtest::WaitFor([&] { return relay.relay.rtpOut >= 75 && relay.relay.rtpIn >= 75; }, 20s, 50ms);
    EXPECT_TRUE(flowing) << "relayed RTP: " << relay.relay.rtpOut << " out, " << relay.relay.rtpIn << " in\n"
                         << phone.Log();
    // Baresip decoded what the phone sent through the relay.
    EXPECT_TRUE(vtest::WaitFor([&] { return bob.RecordedSamples("dec") >= 8000; }, 10s, 100ms)) << bob.Log();

    ASSERT_TRUE(bob.Hangup());
    ASSERT_TRUE(bob.WaitEvent("CALL_CLOSED", 10s)) << bob.EventTrace();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    EXPECT_EQ(phone.Log().find("relay secret"), std::string::npos);
    // And the phone played what baresip said through the relay.
    if (!speech.empty()) {
        vtest::WavAudio heard;
        ASSERT_TRUE(vtest::ReadWav(phone.PlaybackWav(), &heard)) << phone.Log();
        int peak = 0;
        for (int16_t s : heard.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 2000);
    }
}

}  // namespace
