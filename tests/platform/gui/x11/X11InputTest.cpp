// Input under Xvfb, made with XTest as a user would make it: keys become WM_KEYDOWN/WM_KEYUP with
// their Win32 virtual keys and WM_CHAR with their characters, a held key repeats as key-downs
// with one key-up, clicks, double-clicks, the right button and the wheel arrive at the right
// place with the modifiers held, capture grabs the pointer, and the async key state sees a key
// held while another program has the focus (push-to-talk).
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "X11Fixture.h"

namespace x11test {
namespace {

class X11InputTest : public X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(m_client, &event, &error, &major, &minor));
        m_hwnd = MakeWindow(kX, kY, 120, 80);
        ASSERT_TRUE(ShowAndWait(m_hwnd));
        ASSERT_EQ(GetActiveWindow(), m_hwnd);
        // Keys go where the focus is: wait until the server agrees it is ours.
        ASSERT_TRUE(PumpUntil([&] {
            Window focus;
            int revert;
            XGetInputFocus(m_client, &focus, &revert);
            return focus == m_display->XWindowOf(m_hwnd);
        }));
        Got().clear();
    }
    void Key(KeySym sym, bool down) {
        XTestFakeKeyEvent(m_client, XKeysymToKeycode(m_client, sym), down ? True : False, CurrentTime);
        XFlush(m_client);
    }
    void Button(unsigned button, bool down) {
        XTestFakeButtonEvent(m_client, button, down ? True : False, CurrentTime);
        XFlush(m_client);
    }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(m_client, DefaultScreen(m_client), x, y, CurrentTime);
        XFlush(m_client);
    }
    // Keyboard messages in arrival order, as (message, wParam).
    std::vector<std::pair<uint32_t, uintptr_t>> KeyMessages() const {
        std::vector<std::pair<uint32_t, uintptr_t>> out;
        for (const Recorded& r : Got())
            if (r.message == WM_KEYDOWN || r.message == WM_KEYUP || r.message == WM_CHAR)
                out.emplace_back(r.message, r.wParam);
        return out;
    }

    static constexpr int kX = 40;
    static constexpr int kY = 50;
    HWND m_hwnd = 0;
};

struct KeyCase {
    const char* name;
    std::vector<KeySym> held;  // pressed in order, released in reverse
    std::vector<std::pair<uint32_t, uintptr_t>> want;
};

TEST_F(X11InputTest, KeysArriveWithTheirVirtualKeysAndCharacters) {
    const KeyCase cases[] = {
        {"letter", {XK_a}, {{WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYUP, 'A'}}},
        {"shifted letter",
         {XK_Shift_L, XK_a},
         {{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}, {WM_KEYUP, 'A'}, {WM_KEYUP, VK_SHIFT}}},
        {"control letter",
         {XK_Control_L, XK_c},
         {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'C'}, {WM_CHAR, 3}, {WM_KEYUP, 'C'}, {WM_KEYUP, VK_CONTROL}}},
        {"digit", {XK_7}, {{WM_KEYDOWN, '7'}, {WM_CHAR, '7'}, {WM_KEYUP, '7'}}},
        // The stored push-to-talk default: F12 is 123.
        {"function key", {XK_F12}, {{WM_KEYDOWN, 123}, {WM_KEYUP, 123}}},
        {"return", {XK_Return}, {{WM_KEYDOWN, VK_RETURN}, {WM_CHAR, 13}, {WM_KEYUP, VK_RETURN}}},
        {"escape", {XK_Escape}, {{WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, 27}, {WM_KEYUP, VK_ESCAPE}}},
        {"backspace", {XK_BackSpace}, {{WM_KEYDOWN, VK_BACK}, {WM_CHAR, 8}, {WM_KEYUP, VK_BACK}}},
        {"arrow", {XK_Left}, {{WM_KEYDOWN, VK_LEFT}, {WM_KEYUP, VK_LEFT}}},
        {"delete", {XK_Delete}, {{WM_KEYDOWN, VK_DELETE}, {WM_KEYUP, VK_DELETE}}},
        {"comma", {XK_comma}, {{WM_KEYDOWN, VK_OEM_COMMA}, {WM_CHAR, ','}, {WM_KEYUP, VK_OEM_COMMA}}},
        {"keypad operator", {XK_KP_Add}, {{WM_KEYDOWN, VK_ADD}, {WM_CHAR, '+'}, {WM_KEYUP, VK_ADD}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Got().clear();
        for (KeySym s : c.held) Key(s, true);
        for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) Key(*it, false);
        const size_t ups = c.held.size();
        ASSERT_TRUE(PumpUntil([&] { return Of(WM_KEYUP).size() >= ups; }));
        EXPECT_EQ(KeyMessages(), c.want);
    }
}

TEST_F(X11InputTest, ModifierStateIsKeptPerSideAndForBoth) {
    Key(XK_Shift_R, true);
    ASSERT_TRUE(PumpUntil([&] { return Received(WM_KEYDOWN); }));
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
    EXPECT_TRUE(GetKeyState(VK_RSHIFT) & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_LSHIFT) & 0x8000);
    Key(XK_Shift_R, false);
    ASSERT_TRUE(PumpUntil([&] { return Received(WM_KEYUP); }));
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_RSHIFT) & 0x8000);
}

TEST_F(X11InputTest, AHeldKeyRepeatsAsKeyDownsWithOneKeyUp) {
    // Repeat soon and fast, so the test is short.
    ASSERT_TRUE(XkbSetAutoRepeatRate(m_client, XkbUseCoreKbd, 100, 20));
    XSync(m_client, False);
    Key(XK_b, true);
    ASSERT_TRUE(PumpUntil([&] { return Of(WM_KEYDOWN).size() >= 4; }));
    Key(XK_b, false);
    ASSERT_TRUE(PumpUntil([&] { return Received(WM_KEYUP); }));
    m_display->Sync();
    PumpUntil([] { return false; }, std::chrono::milliseconds(0));
    const std::vector<Recorded> downs = Of(WM_KEYDOWN);
    EXPECT_EQ(Of(WM_KEYUP).size(), 1u);
    EXPECT_EQ(Of(WM_CHAR).size(), downs.size());
    for (size_t i = 0; i < downs.size(); ++i) {
        EXPECT_EQ(downs[i].wParam, static_cast<uintptr_t>('B'));
        EXPECT_EQ(downs[i].lParam & 0xFFFF, 1) << "repeat count " << i;
        // Every repeat says the key was already down; the first does not.
        EXPECT_EQ((downs[i].lParam >> 30) & 1, i == 0 ? 0 : 1) << "previous state " << i;
    }
    for (const Recorded& c : Of(WM_CHAR)) EXPECT_EQ(c.lParam & 0xFFFF, 1);
    // Nothing came after the key-up.
    EXPECT_EQ(Got().back().message, static_cast<uint32_t>(WM_KEYUP));
}

TEST_F(X11InputTest, ClicksDoubleClicksRightButtonAndWheelArriveWhereThePointerIs) {
    MoveTo(kX + 5, kY + 7);
    Button(1, true);
    Button(1, false);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return Of(WM_LBUTTONUP).size() >= 2; }));
    ASSERT_EQ(Of(WM_LBUTTONDOWN).size(), 1u);
    EXPECT_EQ(Of(WM_LBUTTONDOWN)[0].lParam, MAKELPARAM(5, 7));
    ASSERT_EQ(Of(WM_LBUTTONDBLCLK).size(), 1u);
    EXPECT_EQ(Of(WM_LBUTTONDBLCLK)[0].lParam, MAKELPARAM(5, 7));

    // Far from the last press, a press is a single click again.
    Got().clear();
    MoveTo(kX + 60, kY + 40);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return Received(WM_LBUTTONUP); }));
    EXPECT_EQ(Of(WM_LBUTTONDOWN).size(), 1u);
    EXPECT_TRUE(Of(WM_LBUTTONDBLCLK).empty());
    ASSERT_FALSE(Of(WM_MOUSEMOVE).empty());
    EXPECT_EQ(Of(WM_MOUSEMOVE).back().lParam, MAKELPARAM(60, 40));

    // Right button with Shift held carries MK_SHIFT; the wheel gives a notch per click.
    Got().clear();
    Key(XK_Shift_L, true);
    Button(3, true);
    Button(3, false);
    Key(XK_Shift_L, false);
    Button(4, true);
    Button(4, false);
    Button(5, true);
    Button(5, false);
    ASSERT_TRUE(PumpUntil([&] { return Of(WM_MOUSEWHEEL).size() >= 2; }));
    ASSERT_EQ(Of(WM_RBUTTONDOWN).size(), 1u);
    EXPECT_EQ(Of(WM_RBUTTONDOWN)[0].wParam & (MK_SHIFT | MK_RBUTTON), MK_SHIFT | MK_RBUTTON);
    EXPECT_EQ(Of(WM_RBUTTONDOWN)[0].lParam, MAKELPARAM(60, 40));
    const std::vector<Recorded> wheel = Of(WM_MOUSEWHEEL);
    EXPECT_EQ(static_cast<int16_t>(HIWORD(wheel[0].wParam)), WHEEL_DELTA);
    EXPECT_EQ(static_cast<int16_t>(HIWORD(wheel[1].wParam)), -WHEEL_DELTA);
    EXPECT_EQ(wheel[0].lParam, MAKELPARAM(kX + 60, kY + 40));  // screen coordinates
}

TEST_F(X11InputTest, CaptureGrabsThePointerUntilReleased) {
    const HWND other = MakeWindow(300, 50, 60, 60);
    ASSERT_TRUE(ShowAndWait(other));
    SetActiveWindow(m_hwnd);
    SetCapture(m_hwnd);
    m_display->Sync();
    // Another program cannot take the pointer while we hold it.
    EXPECT_EQ(XGrabPointer(m_client, DefaultRootWindow(m_client), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              AlreadyGrabbed);
    Got().clear();
    MoveTo(310, 60);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return Received(WM_LBUTTONUP); }));
    // Over the other window, the press still went to the capture, in its coordinates.
    ASSERT_EQ(Of(WM_LBUTTONDOWN).size(), 1u);
    EXPECT_EQ(Of(WM_LBUTTONDOWN)[0].hwnd, m_hwnd);
    EXPECT_EQ(Of(WM_LBUTTONDOWN)[0].lParam, MAKELPARAM(310 - kX, 60 - kY));

    ReleaseCapture();
    m_display->Sync();
    EXPECT_EQ(XGrabPointer(m_client, DefaultRootWindow(m_client), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(m_client, CurrentTime);
    XSync(m_client, False);
}

TEST_F(X11InputTest, PushToTalkHeldWhileAnotherProgramHasTheFocusIsSeen) {
    Window other = XCreateSimpleWindow(m_client, DefaultRootWindow(m_client), 300, 300, 40, 40, 0, 0, 0);
    XMapWindow(m_client, other);
    XSync(m_client, False);
    XSetInputFocus(m_client, other, RevertToParent, CurrentTime);
    XFlush(m_client);
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == 0; }));
    Got().clear();

    EXPECT_FALSE(GetAsyncKeyState(123) & 0x8000);
    Key(XK_F12, true);
    EXPECT_TRUE(PumpUntil([&] { return (GetAsyncKeyState(123) & 0x8000) != 0; }));
    Key(XK_F12, false);
    EXPECT_TRUE(PumpUntil([&] { return (GetAsyncKeyState(123) & 0x8000) == 0; }));
    // The key went to the other program, not to us.
    EXPECT_FALSE(Received(WM_KEYDOWN));

    // Modifiers and mouse buttons are seen the same way.
    Key(XK_Control_R, true);
    EXPECT_TRUE(PumpUntil([&] { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }));
    EXPECT_TRUE(GetAsyncKeyState(VK_RCONTROL) & 0x8000);
    EXPECT_FALSE(GetAsyncKeyState(VK_LCONTROL) & 0x8000);
    Key(XK_Control_R, false);
    Button(1, true);
    EXPECT_TRUE(PumpUntil([&] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }));
    Button(1, false);
    EXPECT_TRUE(PumpUntil([&] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; }));
}

}  // namespace
}  // namespace x11test
