// Closing the phone's window hides it into the tray, where there is one. On a desktop without a
// tray (no owner of _NET_SYSTEM_TRAY_S0) closing ends the phone instead, so it never runs on out
// of reach; a tray that starts later gets the phone's icon, and from then on closing hides the
// window into it; a tray that goes away gives the window back minimised, and a click on the icon
// of a tray brings it back. Trays that size the icon from its hints (trayer) and those that give
// it their own size (tint2) both show it whole. The real program on a private X server with a
// small tray manager of the test's own.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/PrivateDisplay.h"
#include "platform/gui/gfx/PngWriter.h"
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

TEST(E2ETray, WithoutATrayClosingTheWindowEndsThePhone) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::PrivateDisplay xvfb;
    ASSERT_TRUE(xvfb.Open(800, 600)) << xvfb.Error();
    Display* dpy = xvfb.Get();
    vtest::BuiltInSkin skin;
    const TQspSettingRect close = skin.Rect(g_QspElementTable[kCloseElement].name);

    struct Way {
        const char* what;
        std::function<void(Window)> close;
    } const ways[] = {
        {"the close button", [&](Window w) { vtest::Click(dpy, w, close); }},
        // What a window manager sends for its own close button or Alt+F4.
        {"the window manager's close",
         [&](Window w) {
             XEvent e{};
             e.xclient.type = ClientMessage;
             e.xclient.window = w;
             e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
             e.xclient.format = 32;
             e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
             e.xclient.data.l[1] = CurrentTime;
             XSendEvent(dpy, w, False, NoEventMask, &e);
             XFlush(dpy);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // The close button's usage tip was never answered: it must not come up, pointing at a
        // tray that is not there.
        vtest::PhoneProcess phone;
        ASSERT_TRUE(phone.Start(vtest::PhoneProcess::Options::OnScreen(xvfb.Name())));
        Window window = 0;
        ASSERT_TRUE(vtest::WaitFor([&] { return (window = vtest::FindTopLevel(dpy, vtest::kPhoneTitle)) != 0; }, 60s))
            << phone.Log();
        ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();
        way.close(window);
        EXPECT_EQ(phone.WaitExit(vtest::kScreenReaction), 0) << "still running (minimised, or waiting on the tip)\n"
                                                             << phone.Log();
        phone.Stop();
    }
}

TEST(E2ETray, ATrayThatComesLaterTakesThePhoneAndGivesItBackWhenItGoes) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::PrivateDisplay xvfb;
    ASSERT_TRUE(xvfb.Open(800, 600)) << xvfb.Error();
    Display* dpy = xvfb.Get();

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

// The tray's square as the screen shows it.
std::unique_ptr<vplat::Bitmap> CaptureTray(Display* dpy) {
    constexpr int kSide = x11test::FakeTrayManager::kSize;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x11test::FakeTrayManager::kX, x11test::FakeTrayManager::kY,
                              kSide, kSide, AllPlanes, ZPixmap);
    if (image == nullptr) return nullptr;
    auto out = std::make_unique<vplat::Bitmap>(kSide, kSide, false);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) out->Set(x, y, static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

// Eight times as large, to be looked at.
std::unique_ptr<vplat::Bitmap> Enlarged(const vplat::Bitmap& small) {
    constexpr int kScale = 8;
    auto out = std::make_unique<vplat::Bitmap>(small.Width() * kScale, small.Height() * kScale, false);
    for (int32_t y = 0; y < out->Height(); ++y)
        for (int32_t x = 0; x < out->Width(); ++x) out->Set(x, y, small.At(x / kScale, y / kScale));
    return out;
}

// How many pixels of the tray's square the icon covers (those not in the tray's own colour).
size_t IconPixels(const vplat::Bitmap& tray) {
    return static_cast<size_t>(tray.Width() * tray.Height()) -
           vtest::CountPixels(tray, x11test::FakeTrayManager::kBackground);
}

// The icon window tells a tray its size (WM_NORMAL_HINTS), that it wants to be mapped
// (_XEMBED_INFO) and its picture (_NET_WM_ICON): a tray that sizes icons from their hints, as
// trayer does, shows it whole as one that gives every icon its own size, as tint2 does.
TEST(E2ETray, TheIconShowsWholeInTraysThatSizeItEitherWay) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    using Sizing = x11test::FakeTrayManager::Sizing;
    struct Case {
        const char* name;
        Sizing sizing;
    } const cases[] = {{"hints", Sizing::FromHints}, {"fixed", Sizing::Fixed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::PrivateDisplay xvfb;
        ASSERT_TRUE(xvfb.Open(800, 600)) << xvfb.Error();
        Display* dpy = xvfb.Get();
        x11test::FakeTrayManager tray(xvfb.Name(), c.sizing);
        tray.Start();
        vtest::PhoneProcess phone;
        ASSERT_TRUE(phone.Start(vtest::PhoneProcess::Options::OnScreen(xvfb.Name())));
        ASSERT_TRUE(vtest::WaitFor([&] { return tray.Docked() != 0; }, 60s)) << phone.Log();
        EXPECT_TRUE(tray.DockedMapped()) << "its _XEMBED_INFO does not ask to be mapped";
        EXPECT_TRUE(tray.DockedWithPicture()) << "it asked to be docked before its _NET_WM_ICON was set";
        EXPECT_GE(tray.DockedWidth(), 16);
        EXPECT_GE(tray.DockedHeight(), 16);

        // _NET_WM_ICON: width, height and that many pixels.
        const Window icon = tray.Docked();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ASSERT_EQ(XGetWindowProperty(dpy, icon, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 16, False, XA_CARDINAL,
                                     &type, &format, &count, &after, &data),
                  Success);
        const long* cardinals = reinterpret_cast<const long*>(data);
        EXPECT_EQ(format, 32);
        ASSERT_GE(count, 2u);
        EXPECT_GT(cardinals[0], 0);
        EXPECT_EQ(count, static_cast<unsigned long>(2 + cardinals[0] * cardinals[1]));
        XFree(data);

        // The icon drawn over most of the tray's square, as a person sees it.
        std::unique_ptr<vplat::Bitmap> shown;
        const bool whole = vtest::WaitFor(
            [&] {
                shown = CaptureTray(dpy);
                return shown != nullptr && IconPixels(*shown) >= 16 * 16 / 2;
            },
            vtest::kScreenReaction);
        ASSERT_NE(shown, nullptr);
        std::string error;
        EXPECT_TRUE(vplat::WritePng(*Enlarged(*shown), vtest::PictureDir() + "/window-tray-" + c.name + ".png", &error))
            << error;
        EXPECT_TRUE(whole) << IconPixels(*shown) << " pixels of the icon show";
        EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    }
}

// A phone set to start hidden (in the tray) starts minimised where there is no tray.
TEST(E2ETray, StartingHiddenWithoutATrayStartsMinimised) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::PrivateDisplay xvfb;
    ASSERT_TRUE(xvfb.Open(800, 600)) << xvfb.Error();
    Display* dpy = xvfb.Get();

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
