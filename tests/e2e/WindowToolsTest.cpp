// The tools a person reaches from the phone's window, on a private X server with the file sound
// devices: the right-mouse menu, and the audio tuning wizard it opens, walked page by page with
// the keyboard. The menu and each page are captured to PNG for a person to look at.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/AudioCompare.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

int IgnoreGoneToolWindows(Display*, XErrorEvent*) { return 0; }

// The mapped top-level windows.
std::set<Window> MappedTopLevels(Display* dpy) {
    std::set<Window> shown;
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return shown;
    for (unsigned int i = 0; i < count; ++i)
        if (vtest::IsMapped(dpy, children[i])) shown.insert(children[i]);
    if (children) XFree(children);
    return shown;
}

// Pixels of that colour (0xRRGGBB) in what the screen shows of the window.
size_t CountColour(Display* dpy, Window w, uint32_t rgb) {
    std::unique_ptr<vplat::Bitmap> shown = vtest::Capture(dpy, w);
    return shown ? vtest::CountPixels(*shown, rgb) : 0;
}

constexpr int32_t kNotStored = -12345;
constexpr uint32_t kButtonFace = 0xE1E1E1;

// A number the phone keeps in its store between starts; kNotStored when it has none.
int32_t StoredDword(const std::string& store, const char* key) {
    setenv("VANTRO_HKCU_FILE", store.c_str(), 1);
    DWORD value = 0;
    const bool found = LbRegReadDword(HKEY_CURRENT_USER, CLbString(kQspDefaultRegistryRoot), CLbString(key), value);
    unsetenv("VANTRO_HKCU_FILE");
    return found ? static_cast<int32_t>(value) : kNotStored;
}

class E2EWindowTools : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0 && vtest::FindProgram("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh test installs it)";
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
        m_previousHandler = XSetErrorHandler(&IgnoreGoneToolWindows);
    }
    void TearDown() override {
        m_phone.Stop();
        if (m_dpy != nullptr) {
            XSetErrorHandler(m_previousHandler);
            XCloseDisplay(m_dpy);
        }
    }
    void Save(const vplat::Bitmap& shown, const std::string& name) {
        std::string error;
        EXPECT_TRUE(vplat::WritePng(shown, vtest::PictureDir() + "/" + name, &error)) << error;
    }
    void Save(Window w, const std::string& name) {
        std::unique_ptr<vplat::Bitmap> shown = vtest::Capture(m_dpy, w);
        ASSERT_NE(shown, nullptr);
        Save(*shown, name);
    }

    // A wizard page's heading: the top of the page, right of the picture beside it. Only another
    // page changes it. A click's own traces change the rest of the sheet while the page stays
    // (the button drawn pressed, the focus leaving a control, the button row turned off by the
    // device check), and so do the live meter and status of the microphone test: taken for the
    // next page they left the walk a page behind, its clicks landing on a button turned off.
    static TQspSettingRect Heading(const vplat::Bitmap& sheet) { return {125, 0, sheet.Width() - 125, 40}; }
    // Next, or Finish in its place, at the sheet's bottom right beside Cancel.
    static TQspSettingRect NextButton(int width, int height) { return {width - 160, height - 28, 48, 16}; }
    // Dark text on the dialog's face: what lay beneath the sheet before it was painted is not
    // taken for a page.
    static bool ShowsPage(const vplat::Bitmap& sheet) {
        const TQspSettingRect r = Heading(sheet);
        return vtest::CountPixelsIn(sheet, r, vtest::kDialogFace) > static_cast<size_t>(r.width * r.height / 2) &&
               vtest::CountDarkPixelsIn(sheet, r) > 100;
    }
    // A page is shown and its Next is on: the caption dark on the button's face (grey while the
    // button is off).
    bool WaitNextOn(Window sheet, std::unique_ptr<vplat::Bitmap>* shown) {
        return vtest::WaitFor(
            [&] {
                *shown = vtest::Capture(m_dpy, sheet);
                if (!*shown || !ShowsPage(**shown)) return false;
                const TQspSettingRect r = NextButton((*shown)->Width(), (*shown)->Height());
                return vtest::CountPixelsIn(**shown, r, kButtonFace) > static_cast<size_t>(r.width * r.height / 2) &&
                       vtest::CountDarkPixelsIn(**shown, r) > 30;
            },
            vtest::kScreenReaction);
    }
    // Another page than the one in `before` is shown.
    bool WaitOtherPage(Window sheet, const vplat::Bitmap& before) {
        return vtest::WaitFor(
            [&] {
                std::unique_ptr<vplat::Bitmap> now = vtest::Capture(m_dpy, sheet);
                return now && now->Width() == before.Width() && now->Height() == before.Height() && ShowsPage(*now) &&
                       vtest::Matching(*now, before, Heading(before)) < 0.99;
            },
            vtest::kScreenReaction);
    }

    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    XErrorHandler m_previousHandler = nullptr;
    vtest::TempDir m_dir;
    vtest::PhoneProcess m_phone;
    vtest::BuiltInSkin m_skin;
};

// The right mouse button opens the menu of accounts and tools; its audio tuning wizard entry runs
// the wizard, walked to its end: the microphone test hears the capture file (the level meter
// lights), the calibration completes, and Finish keeps the devices chosen.
TEST_F(E2EWindowTools, TheRightMouseMenuRunsTheWizardWalkedToItsEnd) {
    // A loud tone as the microphone, long enough for every page.
    std::vector<int16_t> tone(8000 * 120);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 500.0 * static_cast<double>(i) / 8000.0));
    const std::string capture = m_dir.File("speech.wav");
    ASSERT_TRUE(vtest::WriteWav(capture, tone, 8000));
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = "secret";
    o.registrar = "127.0.0.1:9";
    o.shouldRegister = false;
    o.headless = false;
    o.captureWav = capture;
    o.environment = {m_xvfb.Environment()};
    ASSERT_TRUE(m_phone.Start(o));
    Window main = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (main = vtest::FindTopLevel(m_dpy, "Dialbeck Vantro")) != 0; }, 60s))
        << m_phone.Log();
    ASSERT_TRUE(m_phone.WaitLog("menu loaded", 60s)) << m_phone.Log();

    // The right button on the display area opens the menu.
    const std::set<Window> before = MappedTopLevels(m_dpy);
    const TQspSettingRect digits = m_skin.Rect("digits_text");
    vtest::PointAt(m_dpy, main, digits.x + digits.width / 2, digits.y + digits.height / 2);
    XTestFakeButtonEvent(m_dpy, 3, True, CurrentTime);
    XTestFakeButtonEvent(m_dpy, 3, False, CurrentTime);
    XFlush(m_dpy);
    Window menu = 0;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            for (Window w : MappedTopLevels(m_dpy))
                if (!before.count(w)) menu = w;
            return menu != 0;
        },
        20s))
        << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return CountColour(m_dpy, menu, 0x000000) > 20; }, vtest::kScreenReaction));
    Save(menu, "right-mouse-menu-x11.png");
    // Its mnemonic chooses the wizard.
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_a}));
    Window sheet = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (sheet = vtest::FindTopLevel(m_dpy, "Audio Tuning Wizard")) != 0; },
                               vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_EQ(MappedTopLevels(m_dpy).count(menu), 0u);

    // Page by page with the Next button, each page saved as a picture once it can be left.
    auto clickNext = [&] {
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(m_dpy, sheet, &a));
        vtest::Click(m_dpy, sheet, NextButton(a.width, a.height));
    };
    // A step that did not come is left as a picture of what the sheet showed instead.
    auto next = [&](const std::string& picture) {
        std::unique_ptr<vplat::Bitmap> shown;
        const bool on = WaitNextOn(sheet, &shown);
        if (!on) Save(sheet, "stuck-" + picture);
        ASSERT_TRUE(on) << "Next stayed off on " << picture << "\n" << m_phone.Log();
        Save(*shown, picture);
        clickNext();
        const bool moved = WaitOtherPage(sheet, *shown);
        if (!moved) Save(sheet, "stuck-" + picture);
        ASSERT_TRUE(moved) << "no other page after Next on " << picture << "\n" << m_phone.Log();
    };
    ASSERT_NO_FATAL_FAILURE(next("wizard-1-welcome-x11.png"));
    // The device check passes with the file devices: the speaker test follows.
    ASSERT_NO_FATAL_FAILURE(next("wizard-2-devices-x11.png"));
    ASSERT_NO_FATAL_FAILURE(next("wizard-3-speaker-x11.png"));
    // The microphone test records the capture file and plays it back: the meter lights green.
    EXPECT_TRUE(vtest::WaitFor([&] { return CountColour(m_dpy, sheet, 0x00FF00) > 20; }, vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(next("wizard-4-microphone-x11.png"));
    Save(sheet, "wizard-5-calibration-x11.png");
    // The calibration's start button has the keyboard (the keys go to the window under the
    // pointer): Space starts it, and Next comes back once it completed.
    vtest::PointAt(m_dpy, sheet, 20, 20);
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_space}));
    // Listening shows in red; once it completed the status is in the usual colours again.
    ASSERT_TRUE(vtest::WaitFor([&] { return CountColour(m_dpy, sheet, 0xFF0000) > 500; }, vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return CountColour(m_dpy, sheet, 0xFF0000) < 50; }, 60s)) << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(next("wizard-6-calibrated-x11.png"));
    ASSERT_NO_FATAL_FAILURE(next("wizard-7-connection-x11.png"));
    std::unique_ptr<vplat::Bitmap> finish;
    ASSERT_TRUE(WaitNextOn(sheet, &finish)) << m_phone.Log();
    Save(*finish, "wizard-8-finish-x11.png");
    clickNext();
    EXPECT_TRUE(
        vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, "Audio Tuning Wizard") == 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    // What the wizard settled stays: the devices chosen and the silence level it measured.
    for (const char* key :
         {"settings:SpeakerAudioDeviceID", "settings:MicrophoneAudioDeviceID", "settings:SilenceDetectionLevel"})
        EXPECT_NE(StoredDword(m_phone.StoreFile(), key), kNotStored) << key;
}

}  // namespace
