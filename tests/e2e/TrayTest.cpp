// Closing the phone's window hides it into the tray, where there is one. On a desktop without a
// tray (no owner of _NET_SYSTEM_TRAY_S0) the window is minimised instead, so the phone never
// runs on out of reach; a tray that starts later gets the phone's icon, and from then on closing
// hides the window into it and a click on the icon brings it back. The real program on a private
// X server with a small tray manager of the test's own.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/x11/FakeTrayManager.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCloseElement = 29;

TEST(E2ETray, WithoutATrayClosingMinimisesAndATrayThatComesLaterTakesThePhone) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 && vtest::FindProgram("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh test installs it)";
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);
    vtest::IconifyRequests iconify(xvfb.Name());

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.registrar = "127.0.0.1:9";
    o.shouldRegister = false;
    o.headless = false;
    o.environment = {"DISPLAY=" + xvfb.Name()};
    // The close button's usage tip was answered on an earlier day.
    o.numbers = {{"exit_tip_dialog:user_said_dont_show_again", 1}};
    ASSERT_TRUE(phone.Start(o));
    vtest::BuiltInSkin skin;
    Window window = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (window = vtest::FindTopLevel(dpy, "Dialbeck Vantro")) != 0; }, 60s))
        << phone.Log();
    ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();
    const TQspSettingRect close = skin.Rect(g_QspElementTable[kCloseElement].name);

    // No tray: the close button minimises (asked of the window manager; none runs here, so the
    // window stays on the screen).
    vtest::Click(dpy, window, close);
    ASSERT_TRUE(vtest::WaitFor([&] { return iconify.Asked(window); }, 20s)) << phone.Log();
    EXPECT_TRUE(vtest::IsMapped(dpy, window)) << "hidden with no tray to bring it back from";

    // A tray starts: the phone's icon goes into it.
    x11test::FakeTrayManager tray(xvfb.Name());
    tray.Start();
    ASSERT_TRUE(vtest::WaitFor([&] { return tray.Docked() != 0; }, 20s)) << phone.Log();

    // Now closing hides the window into the tray, and a click on the icon brings it back.
    vtest::Click(dpy, window, close);
    EXPECT_TRUE(vtest::WaitFor([&] { return !vtest::IsMapped(dpy, window); }, 20s)) << phone.Log();
    XTestFakeMotionEvent(dpy, -1, x11test::FakeTrayManager::kX + x11test::FakeTrayManager::kSize / 2,
                         x11test::FakeTrayManager::kY + x11test::FakeTrayManager::kSize / 2, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::IsMapped(dpy, window); }, 20s)) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
