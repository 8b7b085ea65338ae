// Why the far end refused a hold, read on the phone's window: the real program on a private X
// server calls sipp, which answers and refuses the hold re-INVITE with 488 Not Acceptable Here.
// The person holds with the line key; the display then reads the reason, not the state the call
// went back to, and still does seconds later; after the person's next key on that line it reads
// the state again. What the display reads is judged against the text drawn as the phone draws it
// (the built-in skin's message font and colour over its background). The screenshots go to the
// test's build folder as window-hold-refused-*.png.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/PrivateDisplay.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "SIPClient/ui/skin/QspSkinFont.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/text/TextDraw.h"
#include "support/SippPeer.h"
#include "support/XvfbSession.h"

namespace refusedhold {

using namespace std::chrono_literals;

constexpr const char* kReason = "Hold failed: 488 Not Acceptable Here";
constexpr const char* kConnected = "Connected";
// The share of the text's pixels that must agree for the display to read a text.
constexpr double kReads = 0.95;

class E2ERefusedHoldWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (vtest::FindProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
        ASSERT_TRUE(m_display.Open(800, 700)) << m_display.Error();
        m_message = m_skin.Rect("message_text");
        m_background = vplat::LoadBitmap(kQspBitmapBackground);
        ASSERT_NE(m_background, nullptr);
    }
    void TearDown() override {
        m_phone.Stop();
        if (m_background != nullptr) vplat::DeleteObject(m_background);
    }

    // The window as the phone draws `text` in the message area over the bare background (as its
    // main frame does: the skin's message font and colour, one line, "..." where it runs out).
    const vplat::Bitmap& Drawn(const char* text) {
        auto found = m_drawn.find(text);
        if (found != m_drawn.end()) return *found->second;
        auto picture = std::make_unique<vplat::Bitmap>(m_background->Width(), m_background->Height(), false);
        for (int32_t y = 0; y < picture->Height(); ++y)
            for (int32_t x = 0; x < picture->Width(); ++x) picture->Set(x, y, m_background->At(x, y));
        m_skin.Rect("message_text");  // the built-in settings are the store the font is read from
        vplat::HFONT font = QspCreateSkinFont(CLbString("message_text"));
        vplat::HDC dc = vplat::CreateCompatibleDC(nullptr);
        vplat::HGDIOBJ old = vplat::SelectObject(dc, picture.get());
        dc->font = font;
        vplat::SetBkMode(dc, vplat::TRANSPARENT);
        const uint32_t rgb = m_skin.Colour("message_text");
        vplat::SetTextColor(
            dc, vplat::RGB(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)));
        vplat::RECT r{m_message.x, m_message.y, m_message.x + m_message.width, m_message.y + m_message.height};
        vplat::DrawText(dc, text, -1, &r, vplat::DT_SINGLELINE | vplat::DT_NOPREFIX | vplat::DT_END_ELLIPSIS);
        dc->font = nullptr;
        vplat::SelectObject(dc, old);
        vplat::DeleteDC(dc);
        vplat::DeleteObject(font);
        return *(m_drawn[text] = std::move(picture));
    }

    // How well the display's message area reads `text`: of the pixels where the screen or the
    // drawn text differ from the bare background, the share where the two agree. 1 for exactly
    // that text; another text, or none, agrees on few of them.
    double Reads(const vplat::Bitmap& screen, const char* text) {
        const vplat::Bitmap& drawn = Drawn(text);
        size_t inked = 0, same = 0;
        for (int32_t y = m_message.y; y < m_message.y + m_message.height; ++y)
            for (int32_t x = m_message.x; x < m_message.x + m_message.width; ++x) {
                const uint32_t bare = m_background->At(x, y) & 0xFFFFFF;
                const uint32_t shown = screen.At(x, y) & 0xFFFFFF, expected = drawn.At(x, y) & 0xFFFFFF;
                if (shown == bare && expected == bare) continue;
                ++inked;
                same += shown == expected;
            }
        return inked != 0 ? static_cast<double>(same) / static_cast<double>(inked) : 0.0;
    }

    // What the display reads, for a failure's message.
    std::string Readings(const vplat::Bitmap& screen) {
        return "the message area reads \"" + std::string(kReason) + "\" " + std::to_string(Reads(screen, kReason)) +
               ", \"" + kConnected + "\" " + std::to_string(Reads(screen, kConnected)) + "\n";
    }

    // Waits until the display reads `text`; the last capture in *shown.
    bool WaitReads(const char* text, std::unique_ptr<vplat::Bitmap>* shown) {
        return vtest::WaitFor(
            [&] {
                *shown = vtest::Capture(m_display.Get(), m_window);
                return *shown && Reads(**shown, text) >= kReads;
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
    vtest::PhoneProcess m_phone;
    Window m_window = 0;
    TQspSettingRect m_message{};
    vplat::HBITMAP m_background = nullptr;
    std::map<std::string, std::unique_ptr<vplat::Bitmap>> m_drawn;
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
    EXPECT_GE(Reads(*later, kReason), kReads) << Readings(*later) << m_phone.Log();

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
