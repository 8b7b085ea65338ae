// Popup menus under Xvfb, driven through XTest while the menu is up: a click on an item returns
// its id, Escape returns 0, a press outside dismisses, and with another program holding the
// focus (a menu opened from the tray) the menu still has the keyboard and the pointer.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>

#include "X11Fixture.h"
#include "platform/Thread.h"
#include "platform/gui/menu/PopupMenu.h"

namespace x11test {
namespace {

// A thread message (null hwnd) that is posted just before TrackPopupMenu. It waits in the queue
// until the menu's own loop reads it, so the probe runs while the menu is being tracked.
constexpr uint32_t kProbe = WM_APP + 41;
std::function<void(HWND)> g_probe;

// Takes only kProbe messages sent to the thread itself and passes the probe the popup found by its
// class. Every other message returns false.
bool RunProbe(const MSG* msg) {
    if (msg->hwnd != 0 || msg->message != kProbe) return false;
    if (g_probe) g_probe(FindWindow(kPopupMenuClass));
    return true;
}

class X11PopupMenuTest : public X11Fixture {
protected:
    // The hook goes in only after the owner is shown. If the base SetUp failed fatally, SetUp
    // returns before anything is built on a broken display.
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        m_owner = MakeWindow(50, 50, 100, 100);
        ASSERT_TRUE(ShowAndWait(m_owner));
        m_oldHook = SetThreadMessageHook(&RunProbe);
        m_menu = CreatePopupMenu();
        AppendMenu(m_menu, MF_STRING, 1, "&One");
        AppendMenu(m_menu, MF_STRING, 2, "&Two");
        // The mnemonic here is h rather than T, so it does not clash with Two's T. Pressing h
        // therefore picks id 3.
        AppendMenu(m_menu, MF_STRING, 3, "T&hree");
    }
    // The probe is cleared here because its lambdas hold references to the finished test's locals.
    void TearDown() override {
        DestroyMenu(m_menu);
        SetThreadMessageHook(m_oldHook);
        g_probe = nullptr;
        X11Fixture::TearDown();
    }
    // Runs `probe` from inside the menu's loop, once the menu is up.
    int32_t TrackWith(std::function<void(HWND)> probe) {
        // The probe is posted before tracking starts, because TrackPopupMenu does not return until
        // the menu closes.
        g_probe = std::move(probe);
        PostThreadMessage(GetCurrentThreadId(), kProbe, 0, 0);
        // With TPM_RETURNCMD the chosen id is the return value, and 0 means the menu was
        // dismissed.
        return TrackPopupMenu(m_menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 200, 150, 0, m_owner, nullptr);
    }
    void Key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(m_client, sym);
        XTestFakeKeyEvent(m_client, code, True, CurrentTime);
        XTestFakeKeyEvent(m_client, code, False, CurrentTime);
        XFlush(m_client);
    }
    void ClickAt(int x, int y) {
        XTestFakeMotionEvent(m_client, DefaultScreen(m_client), x, y, CurrentTime);
        XTestFakeButtonEvent(m_client, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_client, 1, False, CurrentTime);
        XFlush(m_client);
    }
    void FocusAnotherProgram() {
        // This is a bare X window that the windowing layer does not know about. Once it has the
        // focus, GetActiveWindow reports 0.
        Window other = XCreateSimpleWindow(m_client, DefaultRootWindow(m_client), 400, 300, 30, 30, 0, 0, 0);
        XMapWindow(m_client, other);
        // XSetInputFocus needs a viewable window, so the map has to reach the server first.
        XSync(m_client, False);
        XSetInputFocus(m_client, other, RevertToParent, CurrentTime);
        XFlush(m_client);
        ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == 0; }));
    }

    HWND m_owner = 0;
    HMENU m_menu = nullptr;
    ThreadMessageHook m_oldHook = nullptr;
};

TEST_F(X11PopupMenuTest, AClickOnAnItemReturnsItsIdAndTheMenuHoldsThePointer) {
    bool grabbed = false;
    bool unmanaged = false;
    const int32_t chosen = TrackWith([&](HWND menu) {
        m_display->Sync();
        XWindowAttributes a;
        unmanaged = XGetWindowAttributes(m_client, m_display->XWindowOf(menu), &a) && a.override_redirect;
        // A grab from the test's own connection fails with AlreadyGrabbed only while another
        // client, here the menu, holds the pointer.
        grabbed = XGrabPointer(m_client, DefaultRootWindow(m_client), False, ButtonPressMask, GrabModeAsync,
                               GrabModeAsync, None, None, CurrentTime) == AlreadyGrabbed;
        RECT r;
        GetWindowRect(menu, &r);
        // The height minus 2 pixels of border at the top and bottom, split over the 3 rows. For
        // example, a height of 64 gives rowHeight 20 and a click at r.top + 32, the middle of Two.
        const int rowHeight = (r.bottom - r.top - 4) / 3;
        ClickAt(r.left + 20, r.top + 2 + rowHeight + rowHeight / 2);
    });
    EXPECT_EQ(chosen, 2);
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(unmanaged) << "the window manager leaves a menu alone";
    // Once the menu is gone, the pointer is free again.
    m_display->Sync();
    EXPECT_EQ(XGrabPointer(m_client, DefaultRootWindow(m_client), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    // The pointer is released and the server synced, so this test's grab does not reach the next
    // test.
    XUngrabPointer(m_client, CurrentTime);
    XSync(m_client, False);
}

TEST_F(X11PopupMenuTest, EscapeAndAPressOutsideReturnZero) {
    EXPECT_EQ(TrackWith([&](HWND) { Key(XK_Escape); }), 0);
    // (20, 400) lies outside a menu opened at (200, 150).
    EXPECT_EQ(TrackWith([&](HWND) { ClickAt(20, 400); }), 0);
}

TEST_F(X11PopupMenuTest, OpenedWhileAnotherProgramHasTheFocusTheMenuStillHasTheKeyboard) {
    FocusAnotherProgram();
    EXPECT_EQ(TrackWith([&](HWND) { Key(XK_h); }), 3);
    EXPECT_EQ(TrackWith([&](HWND) {
                  // With no item selected, the first Down lands on One, and Return then returns 1.
                  Key(XK_Down);
                  Key(XK_Return);
              }),
              1);
    EXPECT_EQ(TrackWith([&](HWND) { Key(XK_Escape); }), 0);
}

}  // namespace
}  // namespace x11test
