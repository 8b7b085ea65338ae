// Sizes and positions in the settings that no screen shows (from a file or a provisioning
// server): the real program with its window on a private X server still starts, shows its
// window, says what it did not use, and stops cleanly. The message window of such a size once
// had the start throw, and the phone then hung until killed.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

TEST(E2ESkinLimits, AWindowSizeBeyondAnyScreenIsRefusedAndThePhoneRuns) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);

    vtest::PhoneProcess phone;
    auto o = vtest::PhoneProcess::Options::OnScreen(xvfb.Name());
    o.numbers = {{"message_window:width", 2147483647u},
                 {"message_window:height", 2147483647u},
                 {"button5:x", 2147483600u},
                 {"diagnostics_window:height", 0x80000000u}};
    ASSERT_TRUE(phone.Start(o));
    ASSERT_TRUE(phone.WaitLog("vantro: started\n", 60s)) << phone.Log();
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(dpy, "Dialbeck Vantro") != 0; }, 60s));
    EXPECT_TRUE(phone.LogContains("skin: the size of [message_window] lies beyond")) << phone.Log();
    EXPECT_TRUE(phone.LogContains("skin: the position of [button5] lies beyond")) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
