// Subscriptions and notifications the phone never asked for, against the real program: sipp
// subscribes and notifies outside a call and inside one. The phone serves no event package, so
// every SUBSCRIBE gets 489; a NOTIFY of no subscription of its own gets 481 and moves nothing
// (a transfer report it never asked for hangs no call up), while a voice-mail server's message
// summary, which comes unasked, is still taken. The call goes on through all of it and ends on
// the far end's BYE.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/PhoneProcess.h"
#include "support/SippPeer.h"

namespace {

using namespace std::chrono_literals;

TEST(E2EUnaskedEvents, AreRefusedAndTheCallGoesOn) {
    if (vtest::FindProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.registrar = "127.0.0.1:9";
    o.shouldRegister = false;
    o.autoAnswer = true;
    ASSERT_TRUE(phone.Start(o)) << phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::UdpPortBound(phone.SipPort()); }, 20s)) << phone.Log();
    auto run = [&](const char* scenario) {
        vtest::SippPeer sipp;
        vtest::SippPeer::Options far;
        far.scenario = scenario;
        far.target = "127.0.0.1:" + std::to_string(phone.SipPort());
        far.service = "alice";
        far.timeout = 60s;
        ASSERT_TRUE(sipp.Start(far)) << sipp.Error();
        // sipp's scenario checks every answer.
        EXPECT_EQ(sipp.Wait(60s), 0) << sipp.Report() << "\n--- phone\n" << phone.Log();
    };
    run("e2e_events_outside_call_uac.xml");
    // In the call the BYE's 200 comes last: the call was still up for it.
    run("e2e_events_in_call_uac.xml");

    // The window's thread tells the line's states; on a loaded machine it may still be starting
    // when sipp is done, so its lines are waited for, not looked up at once.
    ASSERT_TRUE(phone.WaitLog(" 16 0\n", 20s)) << phone.Log();
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineHungUp", 20s)) << phone.Log();
    const std::string log = phone.Log();
    const size_t bye = log.find("SIP protocol: received BYE");
    ASSERT_NE(bye, std::string::npos) << log;
    const size_t hungUp = log.find("line: NotifyLineHungUp");
    EXPECT_GT(hungUp, bye) << "the call ended before the far end's BYE\n" << log;
    // The refused transfer report told the window nothing.
    EXPECT_EQ(log.find("Call transfer status"), std::string::npos) << log;
    EXPECT_EQ(phone.Stop(), 0) << log;
}

}  // namespace
