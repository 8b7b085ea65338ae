// Top-level windows on the display-free backend: what the screen would show follows the window
// calls, painted frames arrive and can be dumped, input injected as messages reaches the
// procedures (double-clicks and capture included), and shapes decide hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Region.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Input.h"
#include "platform/gui/window/Paint.h"

namespace {

using namespace vplat;

std::vector<MSG> g_got;
COLORREF g_paintColor = RGB(10, 20, 30);

intptr_t Proc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    g_got.push_back(MSG{hwnd, msg, wParam, lParam});
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH brush = CreateSolidBrush(g_paintColor);
        RECT all;
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

class NullDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_got.clear();
        ASSERT_TRUE(AttachDisplay(&m_display));
        WNDCLASS wc;
        wc.proc = Proc;
        wc.className = "NullDisplayTestClass";
        wc.style = CS_DBLCLKS;
        wc.cursor = LoadCursor(IDC_HAND);
        ASSERT_TRUE(RegisterClassEx(wc));
        m_hwnd = CreateWindowEx(WS_EX_APPWINDOW, wc.className, "Vantro", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 40, 50,
                                30, 20, 0, nullptr);
        ASSERT_NE(m_hwnd, 0u);
    }
    void TearDown() override {
        if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
        UnregisterClass("NullDisplayTestClass");
        DetachDisplay();
        RemoveMessageQueue();
    }
    std::vector<uint32_t> Pumped() {
        std::vector<uint32_t> ids;
        MSG m;
        g_got.clear();
        while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
        for (const MSG& s : g_got) ids.push_back(s.message);
        return ids;
    }
    NullDisplay m_display;
    HWND m_hwnd = 0;
};

TEST_F(NullDisplayTest, WindowStateFollowsTheCalls) {
    const NullDisplay::WindowState* s = m_display.State(m_hwnd);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->visible);
    EXPECT_EQ(s->title, "Vantro");
    EXPECT_TRUE(s->taskbarButton);
    EXPECT_EQ(s->rect.left, 40);

    ShowWindow(m_hwnd, SW_SHOW);
    EXPECT_TRUE(s->visible);
    ShowWindow(m_hwnd, SW_MINIMIZE);
    EXPECT_TRUE(s->minimized);
    ShowWindow(m_hwnd, SW_RESTORE);
    EXPECT_FALSE(s->minimized);

    SetWindowPos(m_hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(s->topmost);
    // The taskbar button goes and comes back as the window switches to a tool window and back.
    SetWindowLong(m_hwnd, GWL_EXSTYLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    EXPECT_FALSE(s->taskbarButton);
    SetWindowLong(m_hwnd, GWL_EXSTYLE, WS_EX_APPWINDOW);
    EXPECT_TRUE(s->taskbarButton);
    EXPECT_FALSE(s->topmost);

    MoveWindow(m_hwnd, 5, 6, 70, 80, true);
    EXPECT_EQ(s->rect.right, 75);
    SetWindowText(m_hwnd, "Vantro - Calling");
    EXPECT_EQ(s->title, "Vantro - Calling");
    const uint32_t raises = s->raises;
    BringWindowToTop(m_hwnd);
    EXPECT_EQ(s->raises, raises + 1);

    RECT screen;
    GetScreenRect(&screen);
    EXPECT_EQ(screen.right, 1280);

    DestroyWindow(m_hwnd);
    EXPECT_EQ(m_display.State(m_hwnd), nullptr);
}

// The stack as the screen shows it: a window shown or raised later lies above; moving or sizing
// without a change of order leaves it where it is.
TEST_F(NullDisplayTest, TheStackFollowsShowingAndRaising) {
    const HWND other = CreateWindowEx(0, "NullDisplayTestClass", "other", WS_POPUP, 0, 0, 10, 10, 0, nullptr);
    ASSERT_NE(other, 0u);
    ShowWindow(m_hwnd, SW_SHOWNA);
    ShowWindow(other, SW_SHOWNA);
    EXPECT_TRUE(m_display.IsAbove(other, m_hwnd));
    BringWindowToTop(m_hwnd);
    EXPECT_TRUE(m_display.IsAbove(m_hwnd, other));
    SetWindowPos(other, 0, 3, 4, 20, 20, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(m_display.IsAbove(m_hwnd, other));
    EXPECT_FALSE(m_display.IsAbove(m_hwnd, m_hwnd));
    DestroyWindow(other);
    EXPECT_FALSE(m_display.IsAbove(m_hwnd, other));
}

// A window's owned windows (a dialog, the message box over it) stay above it however it is
// raised, as on the system the programs were written for: the phone coming forward must not
// cover the dialog it waits on. A window that owns nothing raised later covers them all.
TEST_F(NullDisplayTest, RaisingAWindowKeepsTheWindowsItOwnsAboveIt) {
    const struct {
        const char* how;
        void (*raise)(HWND);
    } raisings[] = {
        {"BringWindowToTop", [](HWND w) { BringWindowToTop(w); }},
        {"SetWindowPos to the top",
         [](HWND w) { SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }},
        {"SetWindowPos topmost and back",
         [](HWND w) {
             SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
             SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
         }},
    };
    const uint32_t popup = WS_POPUP | WS_CAPTION;
    const HWND dialog = CreateWindowEx(0, "NullDisplayTestClass", "dialog", popup, 0, 0, 10, 10, m_hwnd, nullptr);
    const HWND box = CreateWindowEx(0, "NullDisplayTestClass", "box", popup, 0, 0, 10, 10, dialog, nullptr);
    const HWND hidden = CreateWindowEx(0, "NullDisplayTestClass", "hidden", popup, 0, 0, 10, 10, m_hwnd, nullptr);
    const HWND other = CreateWindowEx(0, "NullDisplayTestClass", "other", popup, 0, 0, 10, 10, 0, nullptr);
    ASSERT_TRUE(dialog != 0 && box != 0 && hidden != 0 && other != 0);
    for (HWND w : {m_hwnd, dialog, box, other}) ShowWindow(w, SW_SHOWNA);
    for (const auto& r : raisings) {
        SCOPED_TRACE(r.how);
        r.raise(m_hwnd);
        EXPECT_TRUE(m_display.IsAbove(m_hwnd, other));
        EXPECT_TRUE(m_display.IsAbove(dialog, m_hwnd));
        EXPECT_TRUE(m_display.IsAbove(box, dialog));
        r.raise(other);
        EXPECT_TRUE(m_display.IsAbove(other, box));
    }
    // Raising the dialog leaves its owner where it was.
    BringWindowToTop(dialog);
    EXPECT_TRUE(m_display.IsAbove(other, m_hwnd));
    EXPECT_TRUE(m_display.IsAbove(box, dialog));
    // A hidden owned window is not raised with its owner: it has no place on the screen.
    EXPECT_EQ(m_display.State(hidden)->raises, 0u);
    for (HWND w : {box, dialog, hidden, other}) DestroyWindow(w);
}

// A hidden window is not painted: what it is asked to paint waits, once, for it to be shown
// (the headless phone never shows its window and so never draws it).
TEST_F(NullDisplayTest, HiddenWindowPaintsWhenShown) {
    ASSERT_FALSE(IsWindowVisible(m_hwnd));
    ASSERT_TRUE(InvalidateRect(m_hwnd, nullptr, true));
    ASSERT_TRUE(UpdateWindow(m_hwnd));
    InvalidateRect(m_hwnd, nullptr, false);
    EXPECT_EQ(std::count_if(g_got.begin(), g_got.end(), [](const MSG& m) { return m.message == WM_PAINT; }), 0);
    std::vector<uint32_t> ids = Pumped();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_PAINT), 0);
    const NullDisplay::WindowState* s = m_display.State(m_hwnd);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->presents, 0u);

    ShowWindow(m_hwnd, SW_SHOWNA);
    ids = Pumped();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_PAINT), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_ERASEBKGND), 1);  // the erase asked for while hidden
    EXPECT_EQ(s->presents, 1u);
    EXPECT_EQ(s->frame->Row(19)[29], PixelFromColor(g_paintColor));

    // Hidden again, then shown with nothing asked meanwhile: no paint owed.
    ShowWindow(m_hwnd, SW_HIDE);
    ShowWindow(m_hwnd, SW_SHOWNA);
    ids = Pumped();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_PAINT), 0);
}

TEST_F(NullDisplayTest, PaintReachesTheDisplayAndDumpsAsPng) {
    ShowWindow(m_hwnd, SW_SHOW);
    ASSERT_TRUE(InvalidateRect(m_hwnd, nullptr, false));
    ASSERT_TRUE(InvalidateRect(m_hwnd, nullptr, false));  // one WM_PAINT waits, not two
    const std::vector<uint32_t> ids = Pumped();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_PAINT), 1);
    const NullDisplay::WindowState* s = m_display.State(m_hwnd);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->frame, nullptr);
    EXPECT_EQ(s->presents, 1u);
    EXPECT_EQ(s->frame->Width(), 30);
    EXPECT_EQ(s->frame->Row(19)[29], PixelFromColor(g_paintColor));

    // A resize gives the next paint a surface of the new size.
    MoveWindow(m_hwnd, 40, 50, 12, 8, true);
    InvalidateRect(m_hwnd, nullptr, false);
    Pumped();
    EXPECT_EQ(s->frame->Width(), 12);
    EXPECT_EQ(s->frame->Height(), 8);

    // A display that only counts frames keeps none (nothing to dump), and the window still paints.
    DetachDisplay();
    {
        NullDisplay counting(NullDisplay::Frames::Counted);
        ASSERT_TRUE(AttachDisplay(&counting));
        InvalidateRect(m_hwnd, nullptr, false);
        Pumped();
        const NullDisplay::WindowState* c = counting.State(m_hwnd);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->presents, 1u);
        EXPECT_EQ(c->frame, nullptr);
        EXPECT_FALSE(counting.DumpFrame(m_hwnd, "/tmp/never-written.png"));
        EXPECT_EQ(GetWindowSurface(m_hwnd)->At(3, 3), PixelFromColor(g_paintColor));
    }
    ASSERT_TRUE(AttachDisplay(&m_display));

    char path[] = "/tmp/nulldisplayXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(m_display.DumpFrame(m_hwnd, path));
    HBITMAP back = ReadPng(path);
    std::remove(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Width(), 12);
    EXPECT_EQ(back->At(3, 3), PixelFromColor(g_paintColor));
    DeleteObject(back);
}

TEST_F(NullDisplayTest, ShapeFromColourKeyDecidesHits) {
    ShowWindow(m_hwnd, SW_SHOW);
    // A 30 x 20 picture whose left column is the colour key: that column is cut away.
    HBITMAP picture = CreateBitmap(30, 20, 1, 32, nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) picture->Set(x, y, x == 0 ? 0xFFFFFF : 0x123456);
    SetWindowRgn(m_hwnd, CreateRegionFromBitmap(picture, RGB(255, 255, 255)), true);
    DeleteObject(picture);
    EXPECT_FALSE(m_display.HitTest(m_hwnd, 0, 5));
    EXPECT_TRUE(m_display.HitTest(m_hwnd, 1, 5));
    EXPECT_FALSE(m_display.HitTest(m_hwnd, 30, 5));
    EXPECT_TRUE(PtInRegion(GetWindowRgn(m_hwnd), 29, 19));
    SetWindowRgn(m_hwnd, nullptr, false);
    EXPECT_TRUE(m_display.HitTest(m_hwnd, 0, 5));
}

TEST_F(NullDisplayTest, InjectedInputArrivesAsMessages) {
    ShowWindow(m_hwnd, SW_SHOW);
    Pumped();
    // Two presses close in time and place on a CS_DBLCLKS window: the second is a double-click;
    // a third starts over.
    NullDisplay::Click(m_hwnd, 5, 5, 1000);
    NullDisplay::Click(m_hwnd, 6, 5, 1200);
    NullDisplay::Click(m_hwnd, 6, 5, 1300);
    NullDisplay::Click(m_hwnd, 6, 5, 2900);  // too late to pair with the one before
    const std::vector<uint32_t> clicks = Pumped();
    const std::vector<uint32_t> want{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                     WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN,   WM_LBUTTONUP};
    EXPECT_EQ(clicks, want);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 46);
    EXPECT_EQ(p.y, 55);

    // Keys go to the focus window with repeat count and transition bits; the key state follows.
    DeliverKey(m_hwnd, VK_LSHIFT, true);
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
    NullDisplay::Type(m_hwnd, 'A', 'A');
    DeliverKey(m_hwnd, VK_LSHIFT, false);
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
    g_got.clear();
    MSG m;
    std::vector<MSG> keys;
    while (PeekMessage(&m, 0, 0, true)) keys.push_back(m);
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[1].message, WM_KEYDOWN);
    EXPECT_EQ(keys[1].wParam, uintptr_t{'A'});
    EXPECT_EQ(keys[1].lParam & 0xFFFF, 1);
    EXPECT_EQ(keys[2].message, WM_CHAR);
    EXPECT_EQ(keys[3].message, WM_KEYUP);
    EXPECT_NE(keys[3].lParam & (intptr_t{1} << 31), 0);
    EXPECT_NE(keys[3].lParam & (intptr_t{1} << 30), 0);

    // Push-to-talk reads the physical key even when another program has the focus.
    EXPECT_FALSE(GetAsyncKeyState(VK_F12) & 0x8000);
    m_display.SetAsyncKey(VK_F12, true);
    EXPECT_TRUE(GetAsyncKeyState(VK_F12) & 0x8000);

    // The wheel delta rides in the high word.
    DeliverWheel(m_hwnd, -WHEEL_DELTA, 1, 1);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, true));
    EXPECT_EQ(static_cast<int16_t>(HIWORD(m.wParam)), -WHEEL_DELTA);

    // The window manager's close button ends the window through default processing.
    DeliverClose(m_hwnd);
    Pumped();
    EXPECT_FALSE(IsWindow(m_hwnd));
}

TEST_F(NullDisplayTest, CaptureTakesThePointerInItsOwnCoordinates) {
    HWND other = CreateWindowEx(0, "NullDisplayTestClass", "other", WS_POPUP, 100, 100, 10, 10, 0, nullptr);
    ASSERT_NE(other, 0u);
    SetCapture(m_hwnd);
    Pumped();
    DeliverMouse(other, WM_MOUSEMOVE, 2, 3, 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, true));
    EXPECT_EQ(m.hwnd, m_hwnd);
    EXPECT_EQ(GET_X_LPARAM(m.lParam), 62);  // 100 + 2 - 40
    EXPECT_EQ(GET_Y_LPARAM(m.lParam), 53);  // 100 + 3 - 50
    ReleaseCapture();
    DestroyWindow(other);
}

TEST_F(NullDisplayTest, ClassCursorIsSetByDefaultProcessing) {
    ShowWindow(m_hwnd, SW_SHOW);
    SetCursor(LoadCursor(IDC_ARROW));
    SendMessage(m_hwnd, WM_SETCURSOR, m_hwnd, 0);
    EXPECT_EQ(GetCursor(), static_cast<HCURSOR>(IDC_HAND));
    EXPECT_EQ(m_display.State(m_hwnd)->cursor, static_cast<HCURSOR>(IDC_HAND));
}

TEST(NullDisplayAttach, OneDisplayAtATime) {
    NullDisplay a;
    NullDisplay b;
    ASSERT_TRUE(AttachDisplay(&a));
    EXPECT_FALSE(AttachDisplay(&b));
    EXPECT_EQ(GetDisplay(), &a);
    DetachDisplay();
    EXPECT_EQ(GetDisplay(), nullptr);
    RemoveMessageQueue();
}

}  // namespace
