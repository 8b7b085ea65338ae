// The voice-mail lamp of the real program on a private X server follows the message summaries a
// voice-mail server sends (sipp, on loopback): a summary with new messages lights it, a later
// one without any puts it out again, and new messages light it once more. Screenshots of the
// lamp's states go to the test's build folder as window-voice-mail-*.png.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/PrivateDisplay.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "support/SippPeer.h"

namespace voicemaillamp {

using namespace std::chrono_literals;

class E2EVoiceMailLamp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (vtest::FindProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
        ASSERT_TRUE(m_display.Open(800, 700)) << m_display.Error();
        m_dpy = m_display.Get();
        ASSERT_TRUE(m_phone.Start(vtest::PhoneProcess::Options::OnScreen(m_display.Name())));
        ASSERT_TRUE(
            vtest::WaitFor([&] { return (m_window = vtest::FindTopLevel(m_dpy, vtest::kPhoneTitle)) != 0; }, 60s))
            << m_phone.Log();
        // The display drawn and settled: its message is on the background, and two captures a
        // moment apart agree where the lamp is.
        vplat::HBITMAP background = vplat::LoadBitmap(kQspBitmapBackground);
        ASSERT_NE(background, nullptr);
        const bool drawn = vtest::WaitFor(
            [&] {
                m_idle = vtest::Capture(m_dpy, m_window);
                if (!m_idle || vtest::Matching(*m_idle, *background, m_skin.Rect("message_text")) > 0.98) return false;
                std::this_thread::sleep_for(300ms);
                std::unique_ptr<vplat::Bitmap> again = vtest::Capture(m_dpy, m_window);
                return again && vtest::Matching(*m_idle, *again, Lamp()) == 1.0;
            },
            vtest::kScreenReaction);
        vplat::DeleteObject(background);
        ASSERT_TRUE(drawn) << m_phone.Log();
    }

    TQspSettingRect Lamp() { return m_skin.Rect(g_QspElementTable[kQspElementMwi].name); }

    // A voice-mail server's summary for alice: whether messages wait and the voice messages
    // (new/old); the phone's 200 awaited.
    void Notify(const char* waiting, const char* voice) {
        vtest::SippPeer server;
        vtest::SippPeer::Options o;
        o.scenario = "window_message_summary_uac.xml";
        o.target = "127.0.0.1:" + std::to_string(m_phone.SipPort());
        o.keys = {{"waiting", waiting}, {"voice", voice}};
        ASSERT_TRUE(server.Start(o)) << server.Error();
        ASSERT_EQ(server.Wait(), 0) << server.Report() << m_phone.Log();
    }

    // Waits until the lamp's place shows something other than the idle display (lit) or the
    // same (out); the capture is kept as window-<name>.png.
    bool WaitLamp(bool lit, const char* name) {
        std::unique_ptr<vplat::Bitmap> shown;
        const bool seen = vtest::WaitFor(
            [&] {
                shown = vtest::Capture(m_dpy, m_window);
                if (!shown) return false;
                const double same = vtest::Matching(*shown, *m_idle, Lamp());
                return lit ? same < 0.9 : same == 1.0;
            },
            vtest::kScreenReaction);
        if (shown) {
            std::string error;
            EXPECT_TRUE(vplat::WritePng(*shown, vtest::PictureDir() + "/window-" + name + ".png", &error)) << error;
        }
        return seen;
    }

    vtest::PrivateDisplay m_display;
    Display* m_dpy = nullptr;
    vtest::BuiltInSkin m_skin;
    vtest::PhoneProcess m_phone;
    Window m_window = 0;
    std::unique_ptr<vplat::Bitmap> m_idle;
};

TEST_F(E2EVoiceMailLamp, TheLampFollowsEachMessageSummary) {
    ASSERT_NO_FATAL_FAILURE(Notify("yes", "3/5"));
    EXPECT_TRUE(WaitLamp(true, "voice-mail-lit")) << "three new messages do not light the lamp\n" << m_phone.Log();

    ASSERT_NO_FATAL_FAILURE(Notify("no", "0/0"));
    EXPECT_TRUE(WaitLamp(false, "voice-mail-out")) << "no messages leave the lamp lit\n" << m_phone.Log();

    ASSERT_NO_FATAL_FAILURE(Notify("yes", "1/8"));
    EXPECT_TRUE(WaitLamp(true, "voice-mail-lit-again")) << "a new message does not light the lamp again\n"
                                                        << m_phone.Log();
}

}  // namespace voicemaillamp
