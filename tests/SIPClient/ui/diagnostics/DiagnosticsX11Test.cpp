// The diagnostics window on a private Xvfb, driven with XTest: the log of a registration shows in
// the window, and the Log menu, clicked like a person would, pauses and restarts the updates and
// clears the window. The screen is captured from the server (kept as PNGs in the test's temporary
// folder) and looked at for the log's ink.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <string>

#include "DiagnosticsFixture.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/diagnostics/CQspDiagnosticsWindow.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/menu/MenuBar.h"
#include "platform/gui/x11/X11Fixture.h"

namespace x11test {
namespace {

// A registration as the SIP module logs it: challenged, answered, accepted.
constexpr const char* kRegistrationLog =
    "Sending to 127.0.0.1:5060\r\n"
    "REGISTER sip:example.test SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1a2b3c;rport\r\n"
    "From: <sip:alice@example.test>;tag=8f3e2\r\n"
    "To: <sip:alice@example.test>\r\n"
    "Call-ID: 5a7c91d2@127.0.0.1\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Contact: <sip:alice@127.0.0.1:5070>\r\n"
    "Expires: 3600\r\n\r\n"
    "Received from 127.0.0.1:5060\r\n"
    "SIP/2.0 401 Unauthorized\r\n"
    "WWW-Authenticate: Digest realm=\"example.test\", nonce=\"4f1a\"\r\n\r\n"
    "Sending to 127.0.0.1:5060\r\n"
    "REGISTER sip:example.test SIP/2.0\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Authorization: Digest username=\"alice\", realm=\"example.test\"\r\n\r\n"
    "Received from 127.0.0.1:5060\r\n"
    "SIP/2.0 200 OK\r\n"
    "Contact: <sip:alice@127.0.0.1:5070>;expires=3600\r\n\r\n";

constexpr uintptr_t kTimer = 91;
Display* g_client = nullptr;
int g_row = 0;  // the popup row to click, from 0
bool g_clicked = false;

void ClickAt(Display* dpy, int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

// Runs inside the popup's own loop: once the popup is up, click its row.
bool ClickPopupRow(const MSG* msg) {
    if (msg->message != WM_TIMER || msg->wParam != kTimer) return false;
    const HWND menu = FindWindow(kPopupMenuClass);
    if (!menu || g_clicked) return true;
    g_clicked = true;
    RECT r;
    GetWindowRect(menu, &r);
    const int rowHeight = (r.bottom - r.top - 4) / 3;
    ClickAt(g_client, r.left + 20, r.top + 2 + rowHeight * g_row + rowHeight / 2);
    return true;
}

class DiagnosticsX11Test : public X11Fixture {
protected:
    void TearDown() override {
        m_window.Destroy();
        X11Fixture::TearDown();
    }

    // The screen holds the window's latest frame; the capture is what a person sees.
    std::unique_ptr<Bitmap> Screen() {
        std::unique_ptr<Bitmap> shot;
        const HWND hwnd = m_window.GetWindow();
        const bool same = PumpUntil([&] {
            const Bitmap* frame = GetWindowSurface(hwnd);
            if (!frame || !m_display->IsExposed(hwnd)) return false;
            // A paint still waiting: the surface is not the window's latest frame yet.
            if (PeekMessage(nullptr, WM_PAINT, WM_PAINT, false)) return false;
            m_display->Sync();
            shot = CaptureWindow(m_client, m_display->XWindowOf(hwnd), frame->Width(), frame->Height());
            if (!shot) return false;
            for (int y = 0; y < frame->Height(); ++y)
                for (int x = 0; x < frame->Width(); ++x)
                    if ((shot->At(x, y) & 0xFFFFFF) != (frame->At(x, y) & 0xFFFFFF)) return false;
            return true;
        });
        EXPECT_TRUE(same) << "the screen never showed the window's frame";
        return shot;
    }

    // Dark pixels inside the edit's text area: the log's letters.
    int Ink(const Bitmap& shot) {
        const RECT r = ControlRectInRoot(m_window.GetEdit());
        int ink = 0;
        // Inside the frame and clear of the scroll bars.
        for (int y = r.top + 4; y < r.bottom - 20 && y < shot.Height(); ++y)
            for (int x = r.left + 4; x < r.right - 20 && x < shot.Width(); ++x) {
                const uint32_t p = shot.At(x, y);
                if (((p >> 16) & 0xFF) < 96 && ((p >> 8) & 0xFF) < 96 && (p & 0xFF) < 96) ++ink;
            }
        return ink;
    }

    void Keep(const Bitmap& shot, const std::string& name) { EXPECT_TRUE(WritePng(shot, ::testing::TempDir() + name)); }

    // Opens the Log menu from its bar item and clicks a row of it, as a person does.
    void ChooseLogRow(int row) {
        const HWND hwnd = m_window.GetWindow();
        g_client = m_client;
        g_row = row;
        g_clicked = false;
        const ThreadMessageHook oldHook = SetThreadMessageHook(&ClickPopupRow);
        SetTimer(hwnd, kTimer, 20);
        RECT item, wr;
        ASSERT_TRUE(GetMenuBarItemRect(hwnd, 0, &item));
        GetWindowRect(hwnd, &wr);
        m_display->Sync();
        ClickAt(m_client, wr.left + item.left + 5, wr.top + item.top + 5);
        EXPECT_TRUE(PumpUntil([&] { return g_clicked && FindWindow(kPopupMenuClass) == 0; }));
        KillTimer(hwnd, kTimer);
        SetThreadMessageHook(oldHook);
        // Let the command and its paints through.
        MSG m;
        while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
    }

    DiagnosticsSettings m_settings;
    FakeDiagnosticsHost m_host;
    CQspDiagnosticsWindow m_window{&m_host};
};

TEST_F(DiagnosticsX11Test, ShowsARegistrationLogAndTheLogMenuPausesRestartsAndClears) {
    QspSetSettingRect("diagnostics_window", TQspSettingRect{40, 40, 520, 360}, false);
    m_window.LoadSettings();
    ASSERT_TRUE(m_window.Create());
    m_window.Toggle();
    ASSERT_TRUE(PumpUntil([&] { return m_display->IsExposed(m_window.GetWindow()); }));
    std::unique_ptr<Bitmap> first = Screen();
    ASSERT_NE(first, nullptr);
    Keep(*first, "diagnostics-header.png");
    const int emptyInk = Ink(*first);  // the header lines only

    m_window.AddText(kRegistrationLog);
    EXPECT_NE(std::string::npos, GetWindowText(m_window.GetEdit()).find("SIP/2.0 200 OK"));
    std::unique_ptr<Bitmap> shown = Screen();
    ASSERT_NE(shown, nullptr);
    Keep(*shown, "diagnostics-registration.png");
    EXPECT_GT(Ink(*shown), emptyInk + 200) << "the log's lines are not on the screen";

    ChooseLogRow(0);  // pause
    EXPECT_FALSE(m_window.AreUpdatesEnabled());
    EXPECT_TRUE(std::string(m_window.GetText().GetUTF8()).ends_with("*** Log updates disabled ***\r\n"));
    m_window.AddText("dropped while paused\r\n");
    EXPECT_EQ(std::string::npos, GetWindowText(m_window.GetEdit()).find("dropped"));

    ChooseLogRow(0);  // restart
    EXPECT_TRUE(m_window.AreUpdatesEnabled());
    EXPECT_TRUE(GetWindowText(m_window.GetEdit()).ends_with("*** Log updates enabled ***\r\n"));

    ChooseLogRow(1);  // clear
    EXPECT_EQ("", std::string(m_window.GetText().GetUTF8()));
    EXPECT_EQ("", GetWindowText(m_window.GetEdit()));
    std::unique_ptr<Bitmap> cleared = Screen();
    ASSERT_NE(cleared, nullptr);
    Keep(*cleared, "diagnostics-cleared.png");
    EXPECT_EQ(0, Ink(*cleared)) << "text is left on the screen after clearing";

    ChooseLogRow(2);  // close: hidden, not destroyed
    EXPECT_FALSE(m_window.IsVisible());
    EXPECT_TRUE(IsWindow(m_window.GetWindow()));
}

}  // namespace
}  // namespace x11test
