// The real program with its window on a private X server: the window appears, shaped to the
// skin, showing the skin's background with the call timer drawn on it; the screen is captured to
// PNG for a person to look at; a click on a skin button reaches the phone.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "e2e/PhoneProcess.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

// The built-in skin as the program reads it: rectangles from the built-in settings, bitmaps from
// the compiled-in resources.
class BuiltInSkin {
public:
    BuiltInSkin() {
        CQspSettingsStore::SetInstance(&m_store);
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        if (text != nullptr) QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        LbHeapFree(&text);
        QspRegisterSkinResources();
    }
    ~BuiltInSkin() { CQspSettingsStore::SetInstance(nullptr); }
    TQspSettingRect Rect(const char* name) { return QspGetSettingRect(CLbString(name)); }

private:
    CQspSettingsStore m_store;
};

// The viewable top-level window of that name; 0 when none.
Window FindTopLevel(Display* dpy, const char* name) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        XWindowAttributes a;
        if (XFetchName(dpy, children[i], &title) && title != nullptr) {
            if (std::string(title) == name && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

bool IsMapped(Display* dpy, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// What the screen shows of the window, as 0xRRGGBB pixels.
std::unique_ptr<vplat::Bitmap> Capture(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return nullptr;
    XImage* image = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return nullptr;
    auto bitmap = std::make_unique<vplat::Bitmap>(a.width, a.height, false);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) bitmap->Set(x, y, static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return bitmap;
}

// Share of the rectangle's pixels where the capture shows the background bitmap.
double Matching(const vplat::Bitmap& shown, const vplat::Bitmap& background, const TQspSettingRect& r) {
    int same = 0, all = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x, ++all)
            if (shown.At(x, y) == background.At(x, y)) ++same;
    return all == 0 ? 0.0 : static_cast<double>(same) / all;
}

void Click(Display* dpy, Window w, const TQspSettingRect& r) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), r.x + r.width / 2, r.y + r.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

std::string PictureDir() {
    const char* env = std::getenv("VANTRO_SKIN_PICTURE_DIR");
    return env ? env : ::testing::TempDir();
}

TEST(E2EMainWindow, TheWindowAppearsShapedShowsTheSkinAndTakesClicks) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 && vtest::FindProgram("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh test installs it)";
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.registrar = "127.0.0.1:9";
    o.shouldRegister = false;
    o.headless = false;
    o.environment = {"DISPLAY=" + xvfb.Name()};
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
        30s))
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
        20s))
        << phone.Log();
    if (dialled) {
        EXPECT_TRUE(vplat::WritePng(*dialled, PictureDir() + "/phone-x11-digit.png", &error)) << error;
    }

    // A click on the close button first shows its usage tip; once it is answered (Enter: OK) the
    // phone hides every window (the tray icon keeps the phone reachable).
    Click(dpy, window, skin.Rect(g_QspElementTable[29].name));
    EXPECT_TRUE(vtest::WaitFor([&] { return FindTopLevel(dpy, "Usage Tip") != 0; }, 20s)) << phone.Log();
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Return), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Return), False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(vtest::WaitFor([&] { return !IsMapped(dpy, window); }, 20s)) << phone.Log();

    vplat::DeleteObject(expected);
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
