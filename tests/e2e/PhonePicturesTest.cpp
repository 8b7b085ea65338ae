// The pictures of the phone that the README shows, taken of the real program on a private X
// server, each state reached as a person reaches it: registered and idle, a number typed,
// the call connected, held by deselecting its line, a second call ringing while the first is
// held, and both lines once it is answered. kamailio is the registrar, two baresips the other
// phones. The states go to the test's build folder as window-<state>.png with a sheet of all
// of them, vantro-window.png; with VANTRO_DOCS_PICTURE_DIR set the sheet goes there too (the
// README's picture is made that way).
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/TwoPeerWindowTest.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace phonepictures {

using namespace std::chrono_literals;

constexpr const char* kAnswerer = "2001";  // the number the person dials
constexpr const char* kCaller = "2002";    // who calls in while that call is held

class E2EPhonePictures : public vtest::TwoPeerWindowTest {
protected:
    E2EPhonePictures() : TwoPeerWindowTest({{kAnswerer, "pw-2001-pic"}, {kCaller, "pw-2002-pic"}}) {}

    // Waits until the rectangle shows something else than `before` does there; the capture is
    // then in *after.
    bool WaitChange(const vplat::Bitmap& before, const TQspSettingRect& r, std::unique_ptr<vplat::Bitmap>* after) {
        return vtest::WaitFor(
            [&] {
                *after = vtest::Capture(m_dpy, m_window);
                return *after && vtest::Matching(**after, before, r) < 0.98;
            },
            30s);
    }

    // The window once two captures a moment apart agree: what the last event changed is drawn.
    std::unique_ptr<vplat::Bitmap> Settled() {
        std::unique_ptr<vplat::Bitmap> shown;
        const bool settled = vtest::WaitFor(
            [&] {
                shown = vtest::Capture(m_dpy, m_window);
                std::this_thread::sleep_for(300ms);
                std::unique_ptr<vplat::Bitmap> again = vtest::Capture(m_dpy, m_window);
                return shown && again && vtest::SamePicture(*shown, *again);
            },
            20s);
        return settled ? std::move(shown) : nullptr;
    }

    void Keep(const char* state, std::unique_ptr<vplat::Bitmap> picture) {
        ASSERT_NE(picture, nullptr) << state;
        std::string error;
        EXPECT_TRUE(vplat::WritePng(*picture, vtest::PictureDir() + "/window-" + state + ".png", &error)) << error;
        m_pictures.push_back(std::move(picture));
    }

    // The states side by side on a light page, each cut to the window's shape (the skin's pure
    // white is outside it).
    void WriteSheet() {
        vplat::HBITMAP background = vplat::LoadBitmap(kQspBitmapBackground);
        ASSERT_NE(background, nullptr);
        const int32_t w = background->Width(), h = background->Height(), gap = 16;
        const int32_t count = static_cast<int32_t>(m_pictures.size());
        vplat::Bitmap sheet(count * (w + gap) + gap, h + 2 * gap, false);
        for (int32_t y = 0; y < sheet.Height(); ++y)
            for (int32_t x = 0; x < sheet.Width(); ++x) sheet.Set(x, y, 0xE9EDF2);
        for (int32_t i = 0; i < count; ++i)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if ((background->At(x, y) & 0xFFFFFF) != 0xFFFFFF)
                        sheet.Set(gap + i * (w + gap) + x, gap + y, m_pictures[static_cast<size_t>(i)]->At(x, y));
        vplat::DeleteObject(background);
        std::string error;
        EXPECT_TRUE(vplat::WritePng(sheet, vtest::PictureDir() + "/vantro-window.png", &error)) << error;
        if (const char* docs = std::getenv("VANTRO_DOCS_PICTURE_DIR"); docs != nullptr && *docs != '\0') {
            EXPECT_TRUE(vplat::WritePng(sheet, std::string(docs) + "/vantro-window.png", &error)) << error;
        }
    }

    std::vector<std::unique_ptr<vplat::Bitmap>> m_pictures;
};

TEST_F(E2EPhonePictures, TheRunningPhoneInItsStatesAsAPersonReachesThem) {
    ASSERT_NO_FATAL_FAILURE(StartPeersAndPhone(kAnswerer, kCaller));

    // Idle and registered: the display says so.
    vplat::HBITMAP background = vplat::LoadBitmap(kQspBitmapBackground);
    ASSERT_NE(background, nullptr);
    std::unique_ptr<vplat::Bitmap> idle;
    ASSERT_TRUE(WaitChange(*background, m_skin.Rect("message_text"), &idle)) << m_phone.Log();
    vplat::DeleteObject(background);
    idle = Settled();
    ASSERT_NE(idle, nullptr);

    // Dialling: the number typed on the keyboard, the pointer resting on the display.
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, m_window); }, vtest::kScreenReaction));
    const TQspSettingRect digits = m_skin.Rect("digits_text");
    vtest::PointAt(m_dpy, m_window, digits.x + digits.width / 2, digits.y + digits.height / 2);
    ASSERT_TRUE(vtest::TypeDigits(m_dpy, kAnswerer));
    std::unique_ptr<vplat::Bitmap> dialling;
    ASSERT_TRUE(WaitChange(*idle, digits, &dialling)) << m_phone.Log();
    std::unique_ptr<vplat::Bitmap> typed = Settled();  // all four digits on the display
    ASSERT_NE(typed, nullptr);

    // Connected: Enter calls, the far phone answers, the call timer runs.
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    ASSERT_TRUE(m_answerer.WaitEvent("CALL_INCOMING", 30s)) << m_answerer.EventTrace() << m_phone.Log();
    ASSERT_TRUE(m_answerer.Answer());
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 20s)) << m_phone.Log();
    const TQspSettingRect timer = m_skin.Rect("timer_text");
    std::unique_ptr<vplat::Bitmap> answered = vtest::Capture(m_dpy, m_window), connected;
    ASSERT_NE(answered, nullptr);
    ASSERT_TRUE(WaitChange(*answered, timer, &connected)) << m_phone.Log();  // a second has passed

    // Held: the person deselects the line.
    const TQspSettingRect line1 = m_skin.Rect(g_QspElementTable[12].name);
    vtest::Click(m_dpy, m_window, line1);
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 18 0", 20s)) << m_phone.Log();
    std::unique_ptr<vplat::Bitmap> held;
    ASSERT_TRUE(WaitChange(*connected, line1, &held)) << m_phone.Log();

    // Ringing: a call comes in while the first is held; the ignore key appears on the display.
    ASSERT_TRUE(m_caller.Dial(m_kamailio.Aor("alice"))) << m_caller.EventTrace();
    const TQspSettingRect ignore = m_skin.Rect(g_QspElementTable[kQspElementIgnore].name);
    std::unique_ptr<vplat::Bitmap> ringing;
    ASSERT_TRUE(WaitChange(*held, ignore, &ringing)) << m_phone.Log();

    // Two lines: the person answers with the call key; the held call waits on line 1.
    vtest::Click(m_dpy, m_window, m_skin.Rect(g_QspElementTable[kQspElementDial].name));
    ASSERT_TRUE(m_caller.WaitEvent("CALL_ESTABLISHED", 20s)) << m_caller.EventTrace() << m_phone.Log();
    std::unique_ptr<vplat::Bitmap> twoLines;
    ASSERT_TRUE(WaitChange(*ringing, ignore, &twoLines)) << m_phone.Log();
    std::unique_ptr<vplat::Bitmap> talking;
    ASSERT_TRUE(WaitChange(*twoLines, timer, &talking)) << m_phone.Log();

    Keep("idle", std::move(idle));
    Keep("dialling", std::move(typed));
    Keep("connected", std::move(connected));
    Keep("held", std::move(held));
    Keep("ringing", std::move(ringing));
    Keep("two-lines", std::move(talking));
    WriteSheet();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

}  // namespace phonepictures
