// Closing the phone's window hides it into the tray, where there is one. On a desktop without a
// tray (no owner of _NET_SYSTEM_TRAY_S0) the window is minimised instead, so the phone never
// runs on out of reach; a tray that starts later gets the phone's icon, and from then on closing
// hides the window into it; a tray that goes away gives the window back minimised, and a click on
// the icon of a tray brings it back. The real program on a private X server with a small tray manager of
// the test's own.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

// Whether the window was last mapped asking to show minimised (its WM hints' initial state).
bool AskedToShowMinimised(Display* dpy, Window w) {
    XWMHints* hints = XGetWMHints(dpy, w);
    const bool iconic = hints != nullptr && (hints->flags & StateHint) && hints->initial_state == IconicState;
    if (hints != nullptr) XFree(hints);
    return iconic;
}

TEST(E2ETray, WithoutATrayClosingMinimisesAndATrayThatComesLaterTakesThePhone) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);
    vtest::IconifyRequests iconify(xvfb.Name());

    vtest::PhoneProcess phone;
    auto o = vtest::PhoneProcess::Options::OnScreen(xvfb.Name());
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
    ASSERT_TRUE(vtest::WaitFor([&] { return iconify.Asked(window); }, vtest::kScreenReaction)) << phone.Log();
    EXPECT_TRUE(vtest::IsMapped(dpy, window)) << "hidden with no tray to bring it back from";

    // A tray starts: the phone's icon goes into it.
    auto tray = std::make_unique<x11test::FakeTrayManager>(xvfb.Name());
    tray->Start();
    ASSERT_TRUE(vtest::WaitFor([&] { return tray->Docked() != 0; }, vtest::kScreenReaction)) << phone.Log();

    // Now closing hides the window into the tray. The tray goes away: the phone comes back
    // minimised.
    vtest::Click(dpy, window, close);
    ASSERT_TRUE(vtest::WaitFor([&] { return !vtest::IsMapped(dpy, window); }, vtest::kScreenReaction)) << phone.Log();
    tray.reset();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::IsMapped(dpy, window); }, vtest::kScreenReaction)) << phone.Log();
    EXPECT_TRUE(AskedToShowMinimised(dpy, window)) << "came back in full, not minimised";

    // A tray again: the icon goes into it, closing hides the phone there, and a click on the icon
    // brings it back.
    tray = std::make_unique<x11test::FakeTrayManager>(xvfb.Name());
    tray->Start();
    ASSERT_TRUE(vtest::WaitFor([&] { return tray->Docked() != 0; }, vtest::kScreenReaction)) << phone.Log();
    vtest::Click(dpy, window, close);
    ASSERT_TRUE(vtest::WaitFor([&] { return !vtest::IsMapped(dpy, window); }, vtest::kScreenReaction)) << phone.Log();
    XTestFakeMotionEvent(dpy, -1, x11test::FakeTrayManager::kX + x11test::FakeTrayManager::kSize / 2,
                         x11test::FakeTrayManager::kY + x11test::FakeTrayManager::kSize / 2, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::IsMapped(dpy, window); }, vtest::kScreenReaction)) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

// A phone set to start hidden (in the tray) starts minimised where there is no tray.
TEST(E2ETray, StartingHiddenWithoutATrayStartsMinimised) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);

    vtest::PhoneProcess phone;
    auto o = vtest::PhoneProcess::Options::OnScreen(xvfb.Name());
    o.numbers = {{"settings:StartMinimized", 1}};
    ASSERT_TRUE(phone.Start(o));
    // Mapped asking to show minimised (no window manager runs here to iconify it); a phone that
    // ignored the setting maps it in full.
    Window window = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (window = vtest::FindTopLevel(dpy, "Dialbeck Vantro")) != 0; }, 60s))
        << phone.Log();
    EXPECT_TRUE(AskedToShowMinimised(dpy, window)) << "started in full, not minimised";
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
