// The real program with its window on a private X server: the window appears, shaped to the
// skin, showing the skin's background with the call timer drawn on it; the screen is captured to
// PNG for a person to look at; a click on a skin button reaches the phone.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/x11/FakeTrayManager.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

using vtest::BuiltInSkin;
using vtest::Capture;
using vtest::Click;
using vtest::FindTopLevel;
using vtest::IsMapped;
using vtest::Matching;
using vtest::PictureDir;

TEST(E2EMainWindow, TheWindowAppearsShapedShowsTheSkinAndTakesClicks) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);

    vtest::PhoneProcess phone;
    auto o = vtest::PhoneProcess::Options::OnScreen(xvfb.Name());
    ASSERT_TRUE(phone.Start(o));

    BuiltInSkin skin;
    const TQspSettingRect background = skin.Rect("background");
    Window window = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (window = FindTopLevel(dpy, "Dialbeck Vantro")) != 0; }, 60s))
        << phone.Log();
    EXPECT_TRUE(phone.LogContains("main window on the X11 display")) << phone.Log();

    // Shaped: the bounding shape is the skin's outline, not the whole rectangle.
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, window, ShapeBounding, &count, &ordering);
    EXPECT_GT(count, 1);
    if (rects) XFree(rects);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, window, &a));
    EXPECT_EQ(a.width, background.width);
    EXPECT_EQ(a.height, background.height);

    // The skin's background shows where nothing else is drawn; the timer area carries the
    // call timer's text on it. The first frame may still be on its way: wait for it.
    vplat::HBITMAP expected = vplat::LoadBitmap(kQspBitmapBackground);
    ASSERT_NE(expected, nullptr);
    const TQspSettingRect whole{0, 0, background.width, background.height};
    std::unique_ptr<vplat::Bitmap> shown;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            shown = Capture(dpy, window);
            return shown && Matching(*shown, *expected, whole) > 0.6;
        },
        vtest::kScreenReaction))
        << (shown ? Matching(*shown, *expected, whole) : -1.0);
    const TQspSettingRect timer = skin.Rect("timer_text");
    ASSERT_GT(timer.width, 0);
    EXPECT_LT(Matching(*shown, *expected, timer), 0.99) << "no timer text drawn";
    std::string error;
    EXPECT_TRUE(vplat::WritePng(*shown, PictureDir() + "/phone-x11-idle.png", &error)) << error;

    // A click on the dial pad's 5 enters the digit: the digits area shows it.
    const TQspSettingRect digits = skin.Rect("digits_text");
    ASSERT_GT(digits.width, 0);
    std::unique_ptr<vplat::Bitmap> idle = Capture(dpy, window);
    ASSERT_NE(idle, nullptr);
    Click(dpy, window, skin.Rect(g_QspElementTable[5].name));
    std::unique_ptr<vplat::Bitmap> dialled;
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            dialled = Capture(dpy, window);
            return dialled && Matching(*dialled, *idle, digits) < 0.95;
        },
        vtest::kScreenReaction))
        << phone.Log();
    if (dialled) {
        EXPECT_TRUE(vplat::WritePng(*dialled, PictureDir() + "/phone-x11-digit.png", &error)) << error;
    }

    // With a tray, a click on the close button first shows its usage tip; once it is answered
    // (Enter: OK) the phone hides into the tray.
    x11test::FakeTrayManager tray(xvfb.Name());
    tray.Start();
    ASSERT_TRUE(vtest::WaitFor([&] { return tray.Docked() != 0; }, vtest::kScreenReaction)) << phone.Log();
    Click(dpy, window, skin.Rect(g_QspElementTable[29].name));
    Window tip = 0;
    EXPECT_TRUE(vtest::WaitFor([&] { return (tip = FindTopLevel(dpy, "Usage Tip")) != 0; }, vtest::kScreenReaction))
        << phone.Log();
    // A person answers the tip once it has the focus (it is mapped a moment before).
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(dpy, tip); }, vtest::kScreenReaction)) << phone.Log();
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Return), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Return), False, CurrentTime);
    XFlush(dpy);
    // If the phone stays, what tells why: the tip still up (the key did not reach its OK), or
    // gone with the phone never hidden (the hide was lost), or hidden and brought back (the log
    // says both).
    EXPECT_TRUE(vtest::WaitFor([&] { return !IsMapped(dpy, window); }, vtest::kScreenReaction))
        << "the tip is " << (FindTopLevel(dpy, "Usage Tip") != 0 ? "still up" : "gone") << ", the keyboard focus is on "
        << vtest::FocusOwner(dpy) << "\n"
        << phone.Log();

    vplat::DeleteObject(expected);
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    // Hidden for good: the phone's own last moves (the tip's owner activated as the tip closed)
    // are no activation from outside, which would show it again at its next tick.
    const std::string log = phone.Log();
    const size_t hidden = log.find("main window hidden into the tray");
    ASSERT_NE(hidden, std::string::npos) << log;
    EXPECT_EQ(log.find("main window activated", hidden), std::string::npos) << log;
}

}  // namespace
