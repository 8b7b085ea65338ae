// What a failed call test reports starts from the phone's own account of its sound: the phone
// says on its log which line has the audio focus and when its call device opens and closes.
#include <gtest/gtest.h>

#include <string>

#include "e2e/PhoneProcess.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"

namespace {

using namespace std::chrono_literals;

TEST(E2ECallEvidence, ThePhoneLogsItsAudioFocusAndCallDevice) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
        GTEST_SKIP() << "kamailio or baresip is not installed";
    vtest::KamailioPeer kamailio;
    ASSERT_TRUE(kamailio.Start()) << kamailio.Error();
    vtest::BaresipPeer bob;
    vtest::BaresipPeer::Options b;
    b.user = "bob";
    b.password = kamailio.Password("bob");
    b.registrar = kamailio.HostPort();
    b.autoAnswer = true;
    ASSERT_TRUE(bob.Start(b)) << bob.Error();
    ASSERT_TRUE(kamailio.WaitRegistered("bob", 20s)) << kamailio.Log();

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    ASSERT_TRUE(phone.Start(o, {"bob"}));
    ASSERT_TRUE(phone.WaitLog(" 16 0\n", 20s)) << phone.Log() << bob.EventTrace();
    EXPECT_TRUE(phone.WaitLog("audio: call device open", 10s)) << phone.Log();
    EXPECT_TRUE(phone.WaitLog("audio: focus line 1", 10s)) << phone.Log();

    ASSERT_TRUE(phone.Command("hangup")) << phone.Log();
    EXPECT_TRUE(phone.WaitLog("audio: focus none", 10s)) << phone.Log();
    EXPECT_TRUE(phone.WaitLog("audio: call device closed", 20s)) << phone.Log();
    const std::string log = phone.Log();
    EXPECT_LT(log.find("audio: call device open"), log.find("audio: call device closed")) << log;
}

}  // namespace
