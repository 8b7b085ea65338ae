// Dialogs on the X11 backend under a private Xvfb: one dialog typed into with XTest as a user
// would (click, type, Tab, Space, Enter) and read back by control id, and the dialog with every
// control kind captured from the screen and compared with tests/data/dialog/sample-x11.png.
// After a deliberate change of the look, run with VANTRO_REGENERATE_GOLDEN=1 to write the picture
// again, and look at it before committing it.
//
// The steps run inside the dialog's own modal loop: a helper window's timer looks at the next
// step's condition (an event that arrived, a state the dialog reached) and runs its action when it
// holds; a step that does not come true by its deadline ends the dialog with kTimedOut.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>

#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/dialog/SampleDialog.h"
#include "platform/gui/x11/X11Fixture.h"

namespace x11test {
namespace {

using dialogsample::DrawOwnerItems;
using dialogsample::FillSample;
using dialogsample::kSampleDialog;
using dialogsample::SampleBmp;

constexpr intptr_t kTimedOut = -99;

struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> action;
};

// What a test's dialog procedure knows: the steps to run and what it read at the end.
struct Script {
    std::vector<Step> steps;
    size_t next = 0;
    std::chrono::steady_clock::time_point deadline;
    HWND dlg = 0;
    std::string failedAt;
    std::function<void(HWND)> onInit;
    std::function<void(HWND)> onOk;  // reads the controls before the dialog ends
    std::function<intptr_t(HWND, uint32_t, uintptr_t, intptr_t)> extra;
};

Script*& Current() {
    static Script* s = nullptr;
    return s;
}

intptr_t DriverProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == WM_TIMER) {
        Script* s = Current();
        if (!s || !s->dlg) return 0;
        while (s->next < s->steps.size() && s->steps[s->next].ready()) {
            Step& step = s->steps[s->next++];
            if (step.action) step.action();
            s->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        }
        if (s->next < s->steps.size() && std::chrono::steady_clock::now() > s->deadline) {
            s->failedAt = s->steps[s->next].name;
            s->steps.clear();
            EndDialog(s->dlg, kTimedOut);
        }
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

intptr_t ScriptDialogProc(HWND dlg, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    Script* s = Current();
    if (msg == WM_INITDIALOG) {
        s->dlg = dlg;
        s->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (s->onInit) s->onInit(dlg);
        return 1;
    }
    if (s && s->extra) {
        if (intptr_t r = s->extra(dlg, msg, wParam, lParam)) return r;
    }
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        if (LOWORD(wParam) == IDOK && s->onOk) s->onOk(dlg);
        EndDialog(dlg, LOWORD(wParam));
        return 1;
    }
    return 0;
}

class DialogX11Test : public X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(m_client, &event, &error, &major, &minor));
        WNDCLASS wc;
        wc.proc = DriverProc;
        wc.className = "DialogX11Driver";
        ASSERT_TRUE(RegisterClassEx(wc));
        m_driver = CreateWindowEx(0, "DialogX11Driver", "", 0, 0, 0, 1, 1, 0, nullptr);
        ASSERT_NE(m_driver, 0u);
        ASSERT_NE(SetTimer(m_driver, 1, 5), 0u);
    }
    void TearDown() override {
        if (m_driver) {
            KillTimer(m_driver, 1);
            DestroyWindow(m_driver);
        }
        UnregisterClass("DialogX11Driver");
        Current() = nullptr;
        X11Fixture::TearDown();
    }

    intptr_t Run(const char* text, Script* script) {
        DialogTemplate t;
        std::string error;
        EXPECT_TRUE(ParseDialogTemplate(text, &t, &error)) << error;
        Current() = script;
        return DialogBoxIndirectParam(t, 0, ScriptDialogProc, 0);
    }

    // The dialog is on screen and the server gives its window the keyboard.
    bool OnScreenWithFocus(HWND dlg) {
        if (!m_display->IsExposed(dlg)) return false;
        Window focus;
        int revert;
        XGetInputFocus(m_client, &focus, &revert);
        return focus == m_display->XWindowOf(dlg);
    }
    // A control's centre in screen coordinates, as the server places the dialog's window.
    POINT ScreenCentre(HWND control) {
        const HWND dlg = RootWindowOf(control);
        const RECT r = ControlRectInRoot(control);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(m_client, m_display->XWindowOf(dlg), DefaultRootWindow(m_client), (r.left + r.right) / 2,
                              (r.top + r.bottom) / 2, &x, &y, &child);
        return POINT{x, y};
    }
    void Click(POINT at) {
        XTestFakeMotionEvent(m_client, DefaultScreen(m_client), at.x, at.y, CurrentTime);
        XTestFakeButtonEvent(m_client, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_client, 1, False, CurrentTime);
        XFlush(m_client);
    }
    void Type(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(m_client, sym);
        XTestFakeKeyEvent(m_client, code, True, CurrentTime);
        XTestFakeKeyEvent(m_client, code, False, CurrentTime);
        XFlush(m_client);
    }

    HWND m_driver = 0;
};

const char* const kLogin = R"(dialog 950 200 100
font "MS Shell Dlg" 8
caption "Account"
text 9 7 7 50 10 "Server:"
edit 10 60 7 130 12 "sip.example.net"
text 12 7 24 50 10 "User:"
edit 11 60 24 130 12 ""
check 14 60 42 130 10 "Remember me"
default 1 80 78 50 14 "OK"
button 2 140 78 50 14 "Cancel"
)";

TEST_F(DialogX11Test, TypedIntoWithTheKeyboardAndMouseItEndsWithOkAndKeepsWhatWasTyped) {
    Script s;
    std::string server, user;
    uint32_t remember = 99;
    const KeySym alice[] = {XK_a, XK_l, XK_i, XK_c, XK_e};
    s.steps = {
        {"shown with the focus", [&] { return OnScreenWithFocus(s.dlg) && GetFocus() == GetDlgItem(s.dlg, 10); },
         [&] { Click(ScreenCentre(GetDlgItem(s.dlg, 11))); }},
        {"the click focuses the user edit", [&] { return GetFocus() == GetDlgItem(s.dlg, 11); },
         [&] {
             for (KeySym k : alice) Type(k);
         }},
        {"the name is typed", [&] { return GetDlgItemText(s.dlg, 11) == "alice"; }, [&] { Type(XK_Tab); }},
        {"Tab moves to the check box", [&] { return GetFocus() == GetDlgItem(s.dlg, 14); }, [&] { Type(XK_space); }},
        {"Space checks it", [&] { return IsDlgButtonChecked(s.dlg, 14) == BST_CHECKED; }, [&] { Type(XK_Return); }},
    };
    s.onOk = [&](HWND dlg) {
        server = GetDlgItemText(dlg, 10);
        user = GetDlgItemText(dlg, 11);
        remember = IsDlgButtonChecked(dlg, 14);
    };
    EXPECT_EQ(Run(kLogin, &s), IDOK) << "stuck at: " << s.failedAt;
    EXPECT_EQ(s.next, s.steps.size());
    EXPECT_EQ(server, "sip.example.net");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(remember, static_cast<uint32_t>(BST_CHECKED));
}

// A person who clicks a field and types on before the dialog has caught up (a fast typist, a busy
// machine): the click, the name, Tab and Space all wait in the connection together, and each lands
// where the keys before it put the focus.
TEST_F(DialogX11Test, KeysTypedAheadOfAClickOrATabGoWhereTheFocusWent) {
    Script s;
    std::string server, user;
    uint32_t remember = 99;
    s.steps = {
        {"shown with the focus", [&] { return OnScreenWithFocus(s.dlg) && GetFocus() == GetDlgItem(s.dlg, 10); },
         [&] {
             Click(ScreenCentre(GetDlgItem(s.dlg, 11)));
             for (KeySym k : {XK_b, XK_o, XK_b, XK_Tab, XK_space}) Type(k);
             // Everything is on its way to the dialog's connection before the dialog reads any of it.
             XSync(m_client, False);
         }},
        {"the keys arrived",
         [&] { return IsDlgButtonChecked(s.dlg, 14) == BST_CHECKED || GetDlgItemText(s.dlg, 10) != "sip.example.net"; },
         [&] { Type(XK_Return); }},
    };
    s.onOk = [&](HWND dlg) {
        server = GetDlgItemText(dlg, 10);
        user = GetDlgItemText(dlg, 11);
        remember = IsDlgButtonChecked(dlg, 14);
    };
    EXPECT_EQ(Run(kLogin, &s), IDOK) << "stuck at: " << s.failedAt;
    EXPECT_EQ(server, "sip.example.net");
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(remember, static_cast<uint32_t>(BST_CHECKED));
}

int Differing(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    int n = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x) n += (a.At(x, y) & 0xFFFFFF) != (b.At(x, y) & 0xFFFFFF);
    return n;
}

TEST_F(DialogX11Test, TheScreenShowsEveryControlKindAsKept) {
    static const std::vector<unsigned char> bmp = SampleBmp();
    RegisterResource("BITMAP", 4242, bmp.data(), bmp.size());
    Script s;
    s.extra = DrawOwnerItems;
    s.onInit = FillSample;
    std::unique_ptr<Bitmap> shot;
    // Shown, focused, and the screen holds the dialog's latest frame: nothing is left to draw.
    s.steps = {
        {"the screen shows the drawn dialog",
         [&] {
             if (!OnScreenWithFocus(s.dlg)) return false;
             // A paint still waiting means the surface is not the dialog's latest frame yet: the
             // display's events are read ahead of the messages already queued, so the window
             // can be exposed and focused before its first paint has run.
             if (PeekMessage(nullptr, WM_PAINT, WM_PAINT, false)) return false;
             const Bitmap* frame = GetWindowSurface(s.dlg);
             if (!frame) return false;
             m_display->Sync();
             shot = CaptureWindow(m_client, m_display->XWindowOf(s.dlg), frame->Width(), frame->Height());
             return shot && Differing(*shot, *frame) == 0;
         },
         [&] { EndDialog(s.dlg, IDOK); }},
    };
    ASSERT_EQ(Run(kSampleDialog, &s), IDOK) << "stuck at: " << s.failedAt;
    ASSERT_NE(shot, nullptr);
    const std::string path = VANTRO_SOURCE_DIR "/tests/data/dialog/sample-x11.png";
    const char* regenerate = std::getenv("VANTRO_REGENERATE_GOLDEN");
    if (regenerate && *regenerate == '1') {
        ASSERT_TRUE(WritePng(*shot, path));
        return;
    }
    HBITMAP kept = ReadPng(path);
    ASSERT_NE(kept, nullptr) << "no kept picture " << path << " (VANTRO_REGENERATE_GOLDEN=1 writes it)";
    const int differing = Differing(*kept, *shot);
    EXPECT_EQ(differing, 0) << "the screen no longer shows the dialog as kept; the capture is in "
                            << ::testing::TempDir() << "sample-x11-actual.png";
    if (differing) WritePng(*shot, ::testing::TempDir() + "sample-x11-actual.png");
    DeleteObject(kept);
}

}  // namespace
}  // namespace x11test
