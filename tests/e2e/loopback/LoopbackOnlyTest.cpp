// A whole call between two of our phones through kamailio sends nothing past loopback. The
// test moves itself into a network namespace of its own, with loopback and one interface that
// has the default route (one end of a veth pair: whatever is routed there goes nowhere), so that every packet
// on that interface came from this test's programs and nothing else on the machine. kamailio
// and both phones are started inside it; the interface is captured from before the phones
// start until after they end, and must have seen nothing: with the built-in settings the
// phone looked up its provider's DNS server and address-discovery server by name through the
// machine's resolver at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"
#include "support/OffLoopbackCapture.h"
#include "support/OwnNetwork.h"

namespace {

using namespace std::chrono_literals;

TEST(LoopbackOnly, ACallBetweenTwoPhonesSendsNothingPastLoopback) {
    if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    vtest::TempDir dir;
    std::string error;
    if (!vtest::EnterOwnNetwork(dir, &error)) GTEST_SKIP() << error;
    vtest::OffLoopbackCapture capture;
    if (!capture.Start({vtest::kOwnNetworkOutside})) GTEST_SKIP() << capture.Error();

    vtest::KamailioPeer kamailio;
    ASSERT_TRUE(kamailio.Start()) << kamailio.Error();
    auto account = [&](const std::string& user) {
        vtest::PhoneProcess::Options o;
        o.user = user;
        o.password = kamailio.Password(user);
        o.registrar = kamailio.HostPort();
        return o;
    };
    vtest::PhoneProcess bob, alice;
    auto b = account("bob");
    b.autoAnswer = true;
    ASSERT_TRUE(bob.Start(b));
    ASSERT_TRUE(kamailio.WaitRegistered("bob", std::chrono::seconds(30))) << bob.Log();
    ASSERT_TRUE(alice.Start(account("alice"), {"bob"}));
    EXPECT_TRUE(alice.WaitLog(" 16 0\n", std::chrono::seconds(30))) << alice.Log();
    EXPECT_TRUE(bob.WaitLog(" 16 0\n", std::chrono::seconds(10))) << bob.Log();
    alice.Stop();
    bob.Stop();
    kamailio.Stop();

    std::vector<vtest::TSeenPacket> seen;
    ASSERT_TRUE(capture.Stop(&seen)) << capture.Error();
    for (const vtest::TSeenPacket& p : seen)
        ADD_FAILURE() << "left loopback: " << p.line << (p.dnsName.empty() ? "" : " (a lookup of " + p.dnsName + ")");
}

}  // namespace
