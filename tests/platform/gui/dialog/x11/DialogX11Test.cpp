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
#include "platform/gui/x11/X11Fixture.h"

namespace x11test {
namespace {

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

// The dialog with every control kind (the same layout as the display-free sample).
const char* const kSampleDialog = R"(dialog 900 260 200
font "MS Shell Dlg" 8
caption "Sample dialog"
text 100 7 7 120 10 "&Name:"
edit 101 7 18 120 12 ""
text 102 7 34 120 10 "Password:"
edit 103 7 45 120 12 "" password
check 104 7 62 120 10 "&Remember me"
group 105 135 4 118 44 "Connection"
radio 106 142 16 100 10 "Dial-up" group tabstop
radio 107 142 30 100 10 "Cable / DSL / LAN"
combo 108 135 52 118 60 ""
trackbar 109 135 70 118 20 "" ticks
multiedit 110 7 96 120 46 "" vscroll hscroll
ownerbutton 111 135 96 118 10 ""
picture 112 135 110 40 32 "4242"
ownerstatic 113 180 110 73 32 ""
list 115 7 146 120 28 ""
button 114 7 178 50 14 "&Help"
default 1 148 178 50 14 "OK" group
button 2 203 178 50 14 "Cancel"
)";

// A 40 x 32 24-bit BMP: a sky-to-sea gradient with a sun, the picture control's bitmap.
std::vector<unsigned char> SampleBmp() {
    const int w = 40, h = 32;
    const int row = (w * 3 + 3) & ~3;
    std::vector<unsigned char> b(54 + static_cast<size_t>(row) * h);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int top = h - 1 - y;  // rows are stored bottom-up
            unsigned char r = static_cast<unsigned char>(60 + top * 4), g = static_cast<unsigned char>(120 + top * 3), bl = 230;
            if (top > 20) r = 20, g = static_cast<unsigned char>(90 + x), bl = 160;
            if ((x - 28) * (x - 28) + (top - 9) * (top - 9) < 30) r = 255, g = 210, bl = 40;
            unsigned char* p = &b[54 + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3];
            p[0] = bl;
            p[1] = g;
            p[2] = r;
        }
    }
    return b;
}

intptr_t DrawOwnerItems(HWND, uint32_t msg, uintptr_t, intptr_t lParam) {
    if (msg != WM_DRAWITEM) return 0;
    const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    HDC dc = dis->hDC;
    const RECT r = dis->rcItem;
    if (dis->CtlID == 111) {
        // A status bar: shadow, highlight, then the face with centred text.
        HBRUSH shadow = CreateSolidBrush(RGB(128, 128, 128)), hilite = CreateSolidBrush(RGB(192, 192, 192)),
               face = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, shadow);
        RECT in{r.left + 1, r.top + 1, r.right, r.bottom};
        FillRect(dc, &in, hilite);
        RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        FillRect(dc, &inner, face);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        DrawText(dc, "Recording...", -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        DeleteObject(shadow);
        DeleteObject(hilite);
        DeleteObject(face);
    } else if (dis->CtlID == 113) {
        // A level meter: segments lit green, yellow and red.
        const int n = (r.right - r.left) / 10;
        for (int k = 0; k < n; ++k) {
            const COLORREF c = k < n / 2 ? RGB(0, 255, 0) : k < n * 3 / 4 ? RGB(255, 240, 0) : RGB(255, 0, 0);
            HBRUSH brush = CreateSolidBrush(k < n * 7 / 10 ? c : RGB(208, 208, 208));
            RECT seg{r.left + 1 + 10 * k, r.top + 8, r.left + 10 + 10 * k, r.bottom - 8};
            FillRect(dc, &seg, brush);
            DeleteObject(brush);
        }
    }
    return 1;
}

void FillSample(HWND dlg) {
    SetDlgItemText(dlg, 101, "Alice Example");
    SetDlgItemText(dlg, 103, "secret");
    CheckDlgButton(dlg, 104, BST_CHECKED);
    CheckRadioButton(dlg, 106, 107, 107);
    for (const char* s : {"(default)", "Speakers (USB)", "Headset"})
        SendDlgItemMessage(dlg, 108, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
    SendDlgItemMessage(dlg, 108, CB_SETCURSEL, 1, 0);
    SendDlgItemMessage(dlg, 109, TBM_SETRANGE, 1, MAKELPARAM(0, 100));
    SendDlgItemMessage(dlg, 109, TBM_SETTICFREQ, 10, 0);
    SendDlgItemMessage(dlg, 109, TBM_SETPOS, 1, 70);
    std::string log;
    for (int i = 1; i <= 12; ++i) log += "Line " + std::to_string(i) + ": registered with sip:proxy.example.net\r\n";
    SendDlgItemMessage(dlg, 110, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(log.c_str()));
    SendDlgItemMessage(dlg, 110, EM_LINESCROLL, 0, 2);
    SetDlgItemText(dlg, 111, "Recording...");
    for (const char* s : {"..", "contacts/", "book.csv", "friends.csv"})
        SendDlgItemMessage(dlg, 115, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
    SendDlgItemMessage(dlg, 115, LB_SETCURSEL, 2, 0);
    EnableWindow(GetDlgItem(dlg, 114), false);
}

// The dialog's window area as the server shows it, in our 0x00RRGGBB pixels.
std::unique_ptr<Bitmap> Capture(Display* dpy, Window xid, int width, int height) {
    XImage* image = XGetImage(dpy, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    if (!image) return nullptr;
    auto out = std::make_unique<Bitmap>(width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const uint32_t r = static_cast<uint32_t>((p & image->red_mask) >> 16) & 0xFF;
            const uint32_t g = static_cast<uint32_t>((p & image->green_mask) >> 8) & 0xFF;
            const uint32_t b = static_cast<uint32_t>(p & image->blue_mask) & 0xFF;
            out->Set(x, y, (r << 16) | (g << 8) | b);
        }
    XDestroyImage(image);
    return out;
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
             const Bitmap* frame = GetWindowSurface(s.dlg);
             if (!frame) return false;
             m_display->Sync();
             shot = Capture(m_client, m_display->XWindowOf(s.dlg), frame->Width(), frame->Height());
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
