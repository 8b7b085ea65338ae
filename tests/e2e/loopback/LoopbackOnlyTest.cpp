// A whole call between two of our phones through kamailio sends nothing past loopback. The
// test moves itself into a network namespace of its own, with loopback and one interface that
// has the default route (one end of a veth pair: whatever is routed there goes nowhere), so that every packet
// on that interface came from this test's programs and nothing else on the machine. kamailio
// and both phones are started inside it; the interface is captured from before the phones
// start until after they end, and must have seen nothing: with the built-in settings the
// phone looked up its provider's DNS server and address-discovery server by name through the
// machine's resolver at start.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"
#include "support/OffLoopbackCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kOutside = "vantro0";

// Runs `ip` with the arguments; true when it succeeded.
bool Ip(const std::vector<std::string>& args, const vtest::TempDir& dir, std::string* error) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    vtest::PeerProcess ip;
    if (ip.Start(argv, dir.File("ip.log")) && ip.WaitExit(std::chrono::seconds(20)) == 0) return true;
    *error = "ip";
    for (const auto& a : args) *error += " " + a;
    *error += ": " + ip.Output();
    return false;
}

// This process (and what it starts) in a network namespace of its own: loopback up, and the
// dummy interface holding the default route. False with the reason when that is not allowed.
bool EnterOwnNetwork(const vtest::TempDir& dir, std::string* error) {
    if (::unshare(CLONE_NEWNET) != 0) {
        *error = "no network namespace of our own (needs CAP_SYS_ADMIN)";
        return false;
    }
    // A veth pair whose far end nobody reads; the gateway's hardware address is fixed, so a
    // packet leaves at once instead of waiting for an ARP answer that never comes.
    return Ip({"link", "set", "lo", "up"}, dir, error) &&
           Ip({"link", "add", kOutside, "type", "veth", "peer", "name", "vantro1"}, dir, error) &&
           Ip({"addr", "add", "192.0.2.1/24", "dev", kOutside}, dir, error) &&
           Ip({"link", "set", kOutside, "up"}, dir, error) && Ip({"link", "set", "vantro1", "up"}, dir, error) &&
           Ip({"neigh", "add", "192.0.2.254", "lladdr", "02:00:00:00:00:fe", "dev", kOutside, "nud", "permanent"}, dir,
              error) &&
           Ip({"route", "add", "default", "via", "192.0.2.254", "dev", kOutside}, dir, error);
}

TEST(LoopbackOnly, ACallBetweenTwoPhonesSendsNothingPastLoopback) {
    if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    if (vtest::FindProgram("ip").empty()) GTEST_SKIP() << "ip (iproute2) is not installed";
    vtest::TempDir dir;
    std::string error;
    if (!EnterOwnNetwork(dir, &error)) GTEST_SKIP() << error;
    vtest::OffLoopbackCapture capture;
    if (!capture.Start({kOutside})) GTEST_SKIP() << capture.Error();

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
