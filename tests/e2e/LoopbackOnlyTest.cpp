// A whole call between two of our phones through kamailio sends nothing past loopback: every
// interface but loopback is captured from before the phones start until after they end, and
// no packet there may carry the phones' or kamailio's ports, a STUN request, or a DNS query
// for a name the built-in settings hold (the provider's DNS and address-discovery servers,
// which the phone looked up at start through the machine's resolver).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"
#include "support/OffLoopbackCapture.h"

namespace {

using namespace std::chrono_literals;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The host names the built-in settings hold for servers ("...Server=name[:port]").
std::set<std::string> BuiltInServerNames() {
    std::set<std::string> names;
    std::ifstream in(std::string(VANTRO_TEST_DATA_DIR) + "/../../resources/DialbeckVantro_default.ini");
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == ';' || line.substr(0, eq).find("Server") == std::string::npos) continue;
        std::string host = line.substr(eq + 1, line.find(':', eq) == std::string::npos ? std::string::npos
                                                                                      : line.find(':', eq) - eq - 1);
        if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return std::isalpha(c); }))
            names.insert(Lower(host));
    }
    return names;
}

TEST(LoopbackOnly, ACallBetweenTwoPhonesSendsNothingPastLoopback) {
    if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    const std::set<std::string> names = BuiltInServerNames();
    ASSERT_FALSE(names.empty()) << "the built-in settings name no server";
    vtest::OffLoopbackCapture capture;
    if (!capture.Start()) GTEST_SKIP() << capture.Error();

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
    ASSERT_TRUE(kamailio.WaitRegistered("bob", 20s)) << bob.Log();
    ASSERT_TRUE(alice.Start(account("alice"), {"bob"}));
    EXPECT_TRUE(alice.WaitLog(" 16 0\n", 20s)) << alice.Log();
    EXPECT_TRUE(bob.WaitLog(" 16 0\n", 10s)) << bob.Log();
    alice.Stop();
    bob.Stop();
    kamailio.Stop();

    std::vector<vtest::TSeenPacket> seen;
    ASSERT_TRUE(capture.Stop(&seen)) << capture.Error();
    std::set<int> ports = {alice.SipPort(), bob.SipPort(), kamailio.Port()};
    for (const vtest::PhoneProcess* p : {&alice, &bob})
        for (int i = 0; i < vtest::PhoneProcess::kRtpPortCount; ++i) ports.insert(p->RtpBasePort() + i);
    for (const vtest::TSeenPacket& p : seen) {
        EXPECT_EQ(ports.count(p.sourcePort) + ports.count(p.destinationPort), 0u) << "a call packet left loopback: " << p.line;
        EXPECT_TRUE(p.destinationPort != 3478 && p.destinationPort != 3479) << "a STUN request left loopback: " << p.line;
        EXPECT_EQ(names.count(Lower(p.dnsName)), 0u) << "the phone looked up " << p.dnsName << " past loopback: " << p.line;
    }
}

}  // namespace
