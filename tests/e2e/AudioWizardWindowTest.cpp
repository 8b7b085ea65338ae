// The audio tuning wizard of the real program on a private X server, opened as a person opens it
// (the right mouse button on the phone, then its first entry) and walked with the keyboard to the
// microphone test, while the sound device reads a tone, soft and loud by turns, as the microphone:
// the test's level meter follows it while the test records.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/AudioCompare.h"
#include "support/XvfbSession.h"

namespace audiowizardwindow {

using namespace std::chrono_literals;

constexpr const char* kMainTitle = "Dialbeck Vantro";
constexpr const char* kWizardTitle = "Audio Tuning Wizard";
constexpr uint32_t kLitGreen = 0x00FF00;    // a lit segment of the wizard's level meter
constexpr uint32_t kUnlitGreen = 0xD0FFD0;  // and an unlit one

class E2EAudioWizard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        ASSERT_TRUE(m_xvfb.Start(1024, 768)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override {
        m_phone.Stop();
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }
    // How many windows the screen shows: a menu popping up adds one.
    size_t ViewableTopLevels() {
        Window root = DefaultRootWindow(m_dpy), parent = 0, *children = nullptr;
        unsigned int count = 0;
        size_t viewable = 0;
        if (!XQueryTree(m_dpy, root, &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count; ++i) viewable += vtest::IsMapped(m_dpy, children[i]) ? 1 : 0;
        if (children) XFree(children);
        return viewable;
    }
    // A key typed into whatever window has the keyboard.
    bool Key(KeySym key) { return vtest::TypeKeys(m_dpy, {key}); }

    vtest::XErrorsIgnored m_ignoreGoneWindows;
    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    vtest::BuiltInSkin m_skin;
    vtest::TempDir m_dir;
    vtest::PhoneProcess m_phone;
};

TEST_F(E2EAudioWizard, TheMicrophoneMeterFollowsTheCaptureWhileTheTestRecords) {
    // Two minutes of a 500 Hz tone as the microphone, soft and loud by turns every 700 ms.
    std::vector<int16_t> tone(8000 * 120);
    for (size_t i = 0; i < tone.size(); ++i) {
        const double amplitude = (i / 5600) % 2 == 0 ? 1500.0 : 4000.0;
        tone[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 500.0 * static_cast<double>(i) / 8000.0));
    }
    const std::string speech = m_dir.File("speech.wav");
    ASSERT_TRUE(vtest::WriteWav(speech, tone, 8000));

    vtest::PhoneProcess::Options o;
    o.account = false;  // the wizard needs no account
    o.headless = false;
    o.captureWav = speech;
    o.environment = {m_xvfb.Environment()};
    ASSERT_TRUE(m_phone.Start(o));
    Window main = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (main = vtest::FindTopLevel(m_dpy, kMainTitle)) != 0; }, 60s))
        << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, main); }, vtest::kScreenReaction)) << m_phone.Log();

    // The right mouse button on the display; the menu's first entry (no account is listed) opens
    // the wizard.
    const TQspSettingRect display = m_skin.Rect("digits_text");
    vtest::PointAt(m_dpy, main, display.x + display.width / 2, display.y + display.height / 2);
    const size_t windows = ViewableTopLevels();
    XTestFakeButtonEvent(m_dpy, 3, True, CurrentTime);
    XTestFakeButtonEvent(m_dpy, 3, False, CurrentTime);
    XFlush(m_dpy);
    ASSERT_TRUE(vtest::WaitFor([&] { return ViewableTopLevels() > windows; }, vtest::kScreenReaction)) << "no menu\n"
                                                                                                       << m_phone.Log();
    Key(XK_Down);
    Key(XK_Return);
    Window wizard = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (wizard = vtest::FindTopLevel(m_dpy, kWizardTitle)) != 0; },
                               vtest::kScreenReaction))
        << m_phone.Log();

    // Next (the default button) until the microphone test shows its meter: the devices, their
    // check and the speaker test come first.
    auto capture = [&] { return vtest::Capture(m_dpy, wizard); };
    auto meterShown = [&](const vplat::Bitmap& b) {
        return vtest::CountPixels(b, kUnlitGreen) + vtest::CountPixels(b, kLitGreen) > 40;
    };
    std::unique_ptr<vplat::Bitmap> shown = capture();
    ASSERT_NE(shown, nullptr);
    for (int next = 0; next < 6 && !meterShown(*shown); ++next) {
        const std::unique_ptr<vplat::Bitmap> before = std::move(shown);
        // (A window manager gives the new window the keyboard; there is none here.)
        XSetInputFocus(m_dpy, wizard, RevertToParent, CurrentTime);
        Key(XK_Return);
        // The next page is up once the picture changed and then holds still (or shows the meter).
        const TQspSettingRect whole{0, 0, before->Width(), before->Height()};
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                shown = capture();
                if (!shown || vtest::Matching(*shown, *before, whole) >= 0.95) return false;
                if (meterShown(*shown)) return true;
                std::this_thread::sleep_for(300ms);
                std::unique_ptr<vplat::Bitmap> again = capture();
                return again && (vtest::SamePicture(*shown, *again) || meterShown(*again)) &&
                       (shown = std::move(again));
            },
            30s))
            << "page " << next << "\n"
            << m_phone.Log();
    }
    ASSERT_TRUE(meterShown(*shown)) << m_phone.Log();
    // The test alternates recording and playing back; while it records, the meter follows the
    // tone: it lights, and not always as far.
    std::set<size_t> heights;
    size_t lit = 0;
    const bool follows = vtest::WaitFor(
        [&] {
            shown = capture();
            lit = shown ? vtest::CountPixels(*shown, kLitGreen) : 0;
            if (lit > 0) heights.insert(lit);
            return heights.size() >= 2;
        },
        30s, 50ms);
    if (shown) {
        std::string error;
        vplat::WritePng(*shown, vtest::PictureDir() + "/wizard-microphone-test.png", &error);
    }
    EXPECT_TRUE(follows) << heights.size() << " meter heights seen, the last " << lit << " lit pixels\n"
                         << m_phone.Log();
}

}  // namespace audiowizardwindow
