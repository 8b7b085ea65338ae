// The phone registers to kamailio with Digest credentials, refreshes a short binding before it
// lapses, keeps the path to it open with CRLF keep-alives (seen on the wire) and removes the
// binding (Expires 0) when it stops on SIGTERM.
#include <gtest/gtest.h>

#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"
#include "support/RtpCapture.h"

namespace {

using namespace std::chrono_literals;

TEST(E2ERegistration, RegistersWithDigestRefreshesShortBindingsAndUnregistersOnSigterm) {
    if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    vtest::KamailioPeer kamailio;
    vtest::KamailioPeer::Options k;
    // A binding of 4 s: without timely refreshes it is gone before the test looks again.
    k.maxExpires = 4;
    k.defaultExpires = 4;
    ASSERT_TRUE(kamailio.Start(k)) << kamailio.Error();

    vtest::RtpCapture capture;
    if (!capture.Start("udp port " + std::to_string(kamailio.Port())))
        GTEST_SKIP() << "cannot capture on loopback: " << capture.Error();

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    // The refresh floor (2 s by default) let down to 1 s: the 4 s binding is refreshed every second.
    o.numbers = {{"settings:SendUDPKeepAliveMessagesToProxy", 1},
                 {"settings:FrequencySendUDPKeepAliveMessagesToProxy", 1000},
                 {"settings:MinReregisterProxyInSeconds", 1}};
    ASSERT_TRUE(phone.Start(o));
    ASSERT_TRUE(kamailio.WaitRegistered("alice", 20s)) << phone.Log() << kamailio.Log();
    // The registrar only saves a binding whose credentials it checked.
    EXPECT_GE(kamailio.AcceptedRegisters("alice"), 1u);

    // Refreshed well before the granted 4 s end: over 9 s at least three more, and never lapsing.
    const size_t first = kamailio.AcceptedRegisters("alice");
    const auto until = std::chrono::steady_clock::now() + 9s;
    bool lapsed = false;
    while (std::chrono::steady_clock::now() < until) {
        lapsed = lapsed || !kamailio.IsRegistered("alice");
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_FALSE(lapsed) << phone.Log() << kamailio.Log();
    EXPECT_GE(kamailio.AcceptedRegisters("alice"), first + 3) << phone.Log() << kamailio.Log();

    // SIGTERM: the binding is removed before the program ends.
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    EXPECT_FALSE(kamailio.IsRegistered("alice")) << phone.Log() << kamailio.Log();

    // A CR LF to the registrar about every second over the 9 s or more the phone ran registered.
    ASSERT_TRUE(capture.Stop());
    size_t keepAlives = 0;
    for (const auto& d : capture.Datagrams())
        if (d.srcPort == phone.SipPort() && d.dstPort == kamailio.Port() && d.payload == "\r\n") ++keepAlives;
    EXPECT_GE(keepAlives, 6u) << capture.Datagrams().size() << " datagrams captured";
}

}  // namespace
