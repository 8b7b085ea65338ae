// The tool tip under Xvfb: the pointer resting on the main window (moved there through XTest)
// brings up the tip as an unmanaged window that the screen shows and that leaves the focus alone.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include "X11Fixture.h"
#include "platform/gui/tooltip/ToolTip.h"

namespace x11test {
namespace {

TEST_F(X11Fixture, AToolTipAppearsUnmanagedWhenThePointerRests) {
    ASSERT_TRUE(RegisterToolTipClass());
    const HWND owner = MakeWindow(60, 60, 120, 80);
    ASSERT_TRUE(ShowAndWait(owner));
    const HWND tip =
        CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, owner, nullptr);
    m_windows.push_back(tip);
    TOOLINFO info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
    info.hwnd = owner;
    info.uId = owner;
    info.lpszText = "Dial";
    SendMessage(tip, TTM_ADDTOOLW, 0, reinterpret_cast<intptr_t>(&info));
    SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 20);

    XTestFakeMotionEvent(m_client, DefaultScreen(m_client), 90, 100, CurrentTime);
    XFlush(m_client);
    XWindowAttributes a{};
    ASSERT_TRUE(PumpUntil([&] {
        m_display->Sync();
        return XGetWindowAttributes(m_client, m_display->XWindowOf(tip), &a) && a.map_state == IsViewable;
    }));
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.x, 90);
    EXPECT_GT(a.y, 100);
    EXPECT_EQ(GetActiveWindow(), owner);
    Window focus;
    int revert;
    XGetInputFocus(m_client, &focus, &revert);
    EXPECT_EQ(focus, m_display->XWindowOf(owner));
}

// The tip lies below the pointer: moving down onto it is moving over the owner, which hears it
// (and can change the tip to the element now under the pointer).
TEST_F(X11Fixture, ThePointerOnTheTipStillMovesOverItsOwner) {
    ASSERT_TRUE(RegisterToolTipClass());
    const HWND owner = MakeWindow(60, 60, 120, 120);
    ASSERT_TRUE(ShowAndWait(owner));
    const HWND tip =
        CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, owner, nullptr);
    m_windows.push_back(tip);
    TOOLINFO info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
    info.hwnd = owner;
    info.uId = owner;
    info.lpszText = "Microphone volume";
    SendMessage(tip, TTM_ADDTOOLW, 0, reinterpret_cast<intptr_t>(&info));
    SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 20);
    XTestFakeMotionEvent(m_client, DefaultScreen(m_client), 80, 80, CurrentTime);
    XFlush(m_client);
    XWindowAttributes a{};
    ASSERT_TRUE(PumpUntil([&] {
        m_display->Sync();
        return XGetWindowAttributes(m_client, m_display->XWindowOf(tip), &a) && a.map_state == IsViewable;
    }));
    ASSERT_LT(a.y + 4, 180) << "the tip lies over the owner";
    Got().clear();
    XTestFakeMotionEvent(m_client, DefaultScreen(m_client), a.x + 4, a.y + 4, CurrentTime);
    XFlush(m_client);
    const int32_t wantX = a.x + 4 - 60, wantY = a.y + 4 - 60;
    EXPECT_TRUE(PumpUntil([&] {
        for (const Recorded& r : Got())
            if (r.hwnd == owner && r.message == WM_MOUSEMOVE && GET_X_LPARAM(r.lParam) == wantX &&
                GET_Y_LPARAM(r.lParam) == wantY)
                return true;
        return false;
    }));
}

}  // namespace
}  // namespace x11test
