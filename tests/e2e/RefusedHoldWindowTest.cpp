// Why the far end refused a hold, read on the phone's window: the real program on a private X
// server calls sipp, which answers and refuses the hold re-INVITE with 488 Not Acceptable Here.
// The person holds with the line key; the display then reads the reason, not the state the call
// went back to, and still does seconds later; the reason is longer than the display, which ends
// it in "...", and the person reads it whole in the tip that shows while the pointer rests on the
// display. After the person's next key on that line the display reads the state again. What the
// display and the tip read is judged against the text drawn as the phone draws it
// (DisplayReading.h). The screenshots go to the test's build folder as window-hold-refused-*.png.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/DisplayReading.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/PrivateDisplay.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/SippPeer.h"
#include "support/XvfbSession.h"

namespace refusedhold {

using namespace std::chrono_literals;

constexpr const char* kReason = "Hold failed: 488 Not Acceptable Here";
constexpr const char* kConnected = "Connected";

class E2ERefusedHoldWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (vtest::FindProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
        ASSERT_TRUE(m_display.Open(800, 700)) << m_display.Error();
        ASSERT_TRUE(m_reading.Ready());
    }
    void TearDown() override { m_phone.Stop(); }

    // What the display reads, for a failure's message.
    std::string Readings(const vplat::Bitmap& screen) {
        return "the message area reads \"" + std::string(kReason) + "\" " +
               std::to_string(m_reading.Reads(screen, kReason)) + ", \"" + kConnected + "\" " +
               std::to_string(m_reading.Reads(screen, kConnected)) + "\n";
    }

    // Waits until the display reads `text`; the last capture in *shown.
    bool WaitReads(const char* text, std::unique_ptr<vplat::Bitmap>* shown) {
        return vtest::WaitFor(
            [&] {
                *shown = vtest::Capture(m_display.Get(), m_window);
                return *shown && m_reading.Reads(**shown, text) >= vtest::kReadsText;
            },
            vtest::kScreenReaction);
    }

    void Keep(const char* state, const vplat::Bitmap& picture) {
        std::string error;
        EXPECT_TRUE(vplat::WritePng(picture, vtest::PictureDir() + "/window-hold-refused-" + state + ".png", &error))
            << error;
    }

    vtest::XErrorsIgnored m_ignoreGoneWindows;
    vtest::PrivateDisplay m_display;
    vtest::BuiltInSkin m_skin;
    vtest::DisplayReading m_reading{m_skin};
    vtest::PhoneProcess m_phone;
    Window m_window = 0;
};

TEST_F(E2ERefusedHoldWindow, TheDisplayReadsWhyUntilThePersonsNextKey) {
    vtest::SippPeer sipp;
    vtest::SippPeer::Options far;
    far.scenario = "e2e_window_hold_refused_uas.xml";
    far.timeout = 280s;
    ASSERT_TRUE(sipp.Start(far)) << sipp.Error();
    vtest::PhoneProcess::Options o = vtest::PhoneProcess::Options::OnScreen(m_display.Name());
    o.registrar = sipp.HostPort();
    ASSERT_TRUE(m_phone.Start(o));
    Display* dpy = m_display.Get();
    ASSERT_TRUE(vtest::WaitFor([&] { return (m_window = vtest::FindTopLevel(dpy, vtest::kPhoneTitle)) != 0; }, 60s))
        << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(dpy, m_window); }, vtest::kScreenReaction))
        << m_phone.Log();

    // The person dials and the far end answers: the display reads the state, as the test draws
    // it (which shows the test's drawing is the phone's).
    const TQspSettingRect digits = m_skin.Rect("digits_text");
    vtest::PointAt(dpy, m_window, digits.x + digits.width / 2, digits.y + digits.height / 2);
    ASSERT_TRUE(vtest::TypeDigits(dpy, "2001"));
    ASSERT_TRUE(vtest::TypeKeys(dpy, {XK_Return}));
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << m_phone.Log() << sipp.Report();
    std::unique_ptr<vplat::Bitmap> connected;
    const bool readsConnected = WaitReads(kConnected, &connected);
    ASSERT_NE(connected, nullptr);
    Keep("connected", *connected);
    ASSERT_TRUE(readsConnected) << "the test's drawing of the state is not what the phone shows: "
                                << Readings(*connected) << m_phone.Log();

    // The person holds the call with its line key; the far end refuses it, and the call is up
    // again as before.
    vtest::Click(dpy, m_window, m_skin.Rect(g_QspElementTable[kQspElementLine1].name));
    ASSERT_TRUE(m_phone.WaitLog(std::string("line: NotifyLineMessage 1 7 \"") + kReason + "\"", 60s))
        << m_phone.Log() << sipp.Report();
    std::unique_ptr<vplat::Bitmap> refused;
    const bool readsReason = WaitReads(kReason, &refused);
    ASSERT_NE(refused, nullptr);
    Keep("reason", *refused);
    ASSERT_TRUE(readsReason) << Readings(*refused) << m_phone.Log();

    // The display ends the reason in "..."; the person rests the pointer on it and reads it whole.
    ASSERT_TRUE(m_reading.Shortened(kReason)) << "the reason fits the display: nothing to read in the tip";
    std::unique_ptr<vplat::Bitmap> tip, screen;
    const bool readsWhole = vtest::ReadTip(m_display.Get(), m_window, m_reading, kReason, &tip, &screen);
    if (screen) Keep("tip", *screen);
    ASSERT_TRUE(readsWhole) << vtest::TipReadings(m_reading, tip.get(), kReason) << m_phone.Log();

    // Seconds later, the person having done nothing, it still does: the call timer has moved on
    // three times.
    const TQspSettingRect timer = m_skin.Rect("timer_text");
    for (int second = 0; second < 3; ++second) {
        std::unique_ptr<vplat::Bitmap> before = vtest::Capture(dpy, m_window), after;
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                after = vtest::Capture(dpy, m_window);
                return after && vtest::Matching(*after, *before, timer) < 1.0;
            },
            vtest::kScreenReaction))
            << m_phone.Log();
    }
    std::unique_ptr<vplat::Bitmap> later = vtest::Capture(dpy, m_window);
    ASSERT_NE(later, nullptr);
    EXPECT_GE(m_reading.Reads(*later, kReason), vtest::kReadsText) << Readings(*later) << m_phone.Log();

    // The person's next key on the call (the clear key): the display reads the state again.
    ASSERT_TRUE(vtest::TypeKeys(dpy, {XK_BackSpace}));
    std::unique_ptr<vplat::Bitmap> after;
    const bool readsStateAgain = WaitReads(kConnected, &after);
    ASSERT_NE(after, nullptr);
    Keep("after-key", *after);
    EXPECT_TRUE(readsStateAgain) << Readings(*after) << m_phone.Log();

    // The person hangs up; the far end's call ends with the BYE.
    vtest::Click(dpy, m_window, m_skin.Rect(g_QspElementTable[kQspElementHangup].name));
    EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 60s)) << m_phone.Log() << sipp.Report();
    EXPECT_EQ(sipp.Wait(60s), 0) << sipp.Report();
}

}  // namespace refusedhold
