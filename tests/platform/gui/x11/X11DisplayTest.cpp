// The X11 backend under a private Xvfb: what the screen shows (a shaped window's capture), what the
// window manager is told (hints, state requests) and what it says back (close, iconify, moves,
// focus), the work area, session end and the backend chooser.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <set>
#include <string>

#include "X11Fixture.h"
#include "platform/gui/gfx/Region.h"

namespace x11test {
namespace {

std::vector<unsigned long> Property(Display* client, Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(client, w, XInternAtom(client, name, False), 0, 64, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const long* v = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<unsigned long>(v[i]));
    }
    if (data) XFree(data);
    return out;
}

class X11DisplayTest : public X11Fixture {
protected:
    // Every event the other client has received so far, appended to m_seen.
    void DrainClient() {
        while (XPending(m_client) > 0) {
            XEvent e;
            XNextEvent(m_client, &e);
            m_seen.push_back(e);
        }
    }
    // Waits (running our loop) until the other client saw a _NET_WM_STATE request for `state`.
    bool SawStateRequest(Window w, long action, const char* state) {
        const Atom netState = XInternAtom(m_client, "_NET_WM_STATE", False);
        const Atom wanted = XInternAtom(m_client, state, False);
        return PumpUntil([&] {
            DrainClient();
            for (const XEvent& e : m_seen)
                if (e.type == ClientMessage && e.xclient.window == w && e.xclient.message_type == netState &&
                    e.xclient.data.l[0] == action &&
                    (static_cast<Atom>(e.xclient.data.l[1]) == wanted ||
                     static_cast<Atom>(e.xclient.data.l[2]) == wanted))
                    return true;
            return false;
        });
    }
    // The other client becomes the window manager: map requests and state requests come to it.
    void BecomeWindowManager() {
        XSelectInput(m_client, DefaultRootWindow(m_client), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(m_client, False);
    }
    void SetWmState(Window w, long state) {
        const Atom wmState = XInternAtom(m_client, "WM_STATE", False);
        long value[2] = {state, 0};
        XChangeProperty(m_client, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(value), 2);
        XFlush(m_client);
    }
    std::vector<XEvent> m_seen;
};

class X11PresentTest : public X11DisplayTest, public ::testing::WithParamInterface<bool> {
protected:
    bool UseSharedMemory() const override { return GetParam(); }
};

TEST_P(X11PresentTest, AShapedWindowShowsItsFrameInsideTheShapeAndTheRootOutside) {
    EXPECT_EQ(m_display->UsesSharedMemory(), GetParam());
    constexpr int kX = 20, kY = 30, kW = 64, kH = 48;
    const std::vector<uint32_t> rootBefore = CaptureScreen(m_client, kX, kY, kW, kH);
    ASSERT_EQ(rootBefore.size(), static_cast<size_t>(kW * kH));

    const HWND hwnd = MakeWindow(kX, kY, kW, kH);
    // The window less a hole in the middle and its left strip.
    HRGN shape = CreateRectRgn(0, 0, kW, kH);
    HRGN hole = CreateRectRgn(20, 12, 40, 32);
    HRGN strip = CreateRectRgn(0, 0, 8, kH);
    CombineRgn(shape, shape, hole, RGN_DIFF);
    CombineRgn(shape, shape, strip, RGN_DIFF);
    DeleteObject(hole);
    DeleteObject(strip);
    const std::vector<uint8_t> mask = RegionMask(shape, kW, kH);
    ASSERT_TRUE(SetWindowRgn(hwnd, shape, true));
    ASSERT_TRUE(ShowAndWait(hwnd));
    // The paint the expose asked for has run and its frame went out.
    ASSERT_TRUE(PumpUntil([&] { return !PeekMessage(nullptr, WM_PAINT, WM_PAINT, false); }));
    m_display->Sync();

    const std::vector<uint32_t> shown = CaptureScreen(m_client, kX, kY, kW, kH);
    ASSERT_EQ(shown.size(), rootBefore.size());
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y * kW + x);
            const uint32_t want = mask[i] ? PixelAt(x, y) : rootBefore[i];
            if (shown[i] != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << (mask[i] ? " inside" : " outside") << ": " << std::hex
                              << shown[i] << " != " << want;
        }
    EXPECT_EQ(wrong, 0);

    // Covered and uncovered again, it is repainted from the kept frame without a new WM_PAINT.
    Window cover = XCreateSimpleWindow(m_client, DefaultRootWindow(m_client), kX, kY, kW, kH, 0, 0, 0xFF0000);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(m_client, cover, CWOverrideRedirect, &attrs);
    XMapRaised(m_client, cover);
    XSync(m_client, False);
    XDestroyWindow(m_client, cover);
    XSync(m_client, False);
    const int paints = Paints();
    ASSERT_TRUE(PumpUntil([&] {
        m_display->Sync();
        const std::vector<uint32_t> again = CaptureScreen(m_client, kX, kY, kW, kH);
        return again.size() > 40 * kW + 50 && again[static_cast<size_t>(40 * kW + 50)] == PixelAt(50, 40);
    }));
    EXPECT_EQ(Paints(), paints);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, X11PresentTest, ::testing::Values(true, false));

struct StyleCase {
    const char* name;
    uint32_t style;
    uint32_t ex;
    long decorations;
    const char* type;
    std::set<std::string> states;
};

TEST_F(X11DisplayTest, StylesBecomeWindowManagerHints) {
    const StyleCase cases[] = {
        {"skinned popup", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_APPWINDOW, 0, "_NET_WM_WINDOW_TYPE_NORMAL", {}},
        {"topmost tool window",
         WS_POPUP,
         WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
         0,
         "_NET_WM_WINDOW_TYPE_UTILITY",
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}},
        {"diagnostics window", WS_OVERLAPPEDWINDOW, 0, 1, "_NET_WM_WINDOW_TYPE_NORMAL", {}},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HWND hwnd = MakeWindow(10, 10, 50, 40, c.style, c.ex);
        SetWindowText(hwnd, "Vantro \xc3\xa9t\xc3\xa9");
        m_display->Sync();
        const Window w = m_display->XWindowOf(hwnd);
        const std::vector<unsigned long> motif = Property(m_client, w, "_MOTIF_WM_HINTS");
        ASSERT_EQ(motif.size(), 5u);
        EXPECT_EQ(static_cast<long>(motif[2]), c.decorations);
        const std::vector<unsigned long> type = Property(m_client, w, "_NET_WM_WINDOW_TYPE");
        ASSERT_EQ(type.size(), 1u);
        EXPECT_EQ(type[0], XInternAtom(m_client, c.type, False));
        std::set<std::string> states;
        for (unsigned long a : Property(m_client, w, "_NET_WM_STATE")) {
            char* n = XGetAtomName(m_client, a);
            states.insert(n);
            XFree(n);
        }
        EXPECT_EQ(states, c.states);
        XTextProperty name;
        ASSERT_TRUE(XGetTextProperty(m_client, w, &name, XInternAtom(m_client, "_NET_WM_NAME", False)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name.value), name.nitems), "Vantro \xc3\xa9t\xc3\xa9");
        XFree(name.value);
        const std::vector<unsigned long> protocols = Property(m_client, w, "WM_PROTOCOLS");
        EXPECT_NE(std::find(protocols.begin(), protocols.end(), XInternAtom(m_client, "WM_DELETE_WINDOW", False)),
                  protocols.end());
    }
}

TEST_F(X11DisplayTest, TopmostAndToolWindowSwitchWhileShownAreRequestedFromTheWindowManager) {
    BecomeWindowManager();
    const HWND hwnd = MakeWindow(10, 10, 50, 40);
    ShowWindow(hwnd, SW_SHOW);
    const Window w = m_display->XWindowOf(hwnd);
    ASSERT_TRUE(PumpUntil([&] {
        DrainClient();
        for (const XEvent& e : m_seen)
            if (e.type == MapRequest && e.xmaprequest.window == w) return true;
        return false;
    }));
    XMapWindow(m_client, w);
    XSync(m_client, False);

    SetWindowLong(hwnd, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    EXPECT_TRUE(SawStateRequest(w, 1, "_NET_WM_STATE_SKIP_TASKBAR"));
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(SawStateRequest(w, 1, "_NET_WM_STATE_ABOVE"));
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(SawStateRequest(w, 0, "_NET_WM_STATE_ABOVE"));
    SetWindowLong(hwnd, GWL_EXSTYLE, WS_EX_APPWINDOW);
    EXPECT_TRUE(SawStateRequest(w, 0, "_NET_WM_STATE_SKIP_TASKBAR"));
}

TEST_F(X11DisplayTest, TheWindowManagersCloseBecomesWmClose) {
    const HWND hwnd = MakeWindow(10, 10, 50, 40);
    ASSERT_TRUE(ShowAndWait(hwnd));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_display->XWindowOf(hwnd);
    e.xclient.message_type = XInternAtom(m_client, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_client, "WM_DELETE_WINDOW", False));
    XSendEvent(m_client, e.xclient.window, False, NoEventMask, &e);
    XFlush(m_client);
    EXPECT_TRUE(PumpUntil([&] { return Received(WM_CLOSE); }));
}

TEST_F(X11DisplayTest, IconifyIsAskedForAndWmStateDrivesIsIconic) {
    BecomeWindowManager();
    const HWND hwnd = MakeWindow(10, 10, 50, 40);
    ShowWindow(hwnd, SW_SHOW);
    const Window w = m_display->XWindowOf(hwnd);
    ASSERT_TRUE(PumpUntil([&] {
        DrainClient();
        return std::any_of(m_seen.begin(), m_seen.end(),
                           [&](const XEvent& e) { return e.type == MapRequest && e.xmaprequest.window == w; });
    }));
    XMapWindow(m_client, w);
    SetWmState(w, NormalState);

    // The window manager minimises and restores on its own: the window follows.
    Got().clear();
    SetWmState(w, IconicState);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(hwnd); }));
    ASSERT_FALSE(Of(WM_SIZE).empty());
    EXPECT_EQ(Of(WM_SIZE).back().wParam, SIZE_MINIMIZED);
    Got().clear();
    SetWmState(w, NormalState);
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(hwnd); }));
    ASSERT_FALSE(Of(WM_SIZE).empty());
    EXPECT_EQ(Of(WM_SIZE).back().wParam, SIZE_RESTORED);

    // The program minimises: the window manager is asked.
    ShowWindow(hwnd, SW_MINIMIZE);
    const Atom changeState = XInternAtom(m_client, "WM_CHANGE_STATE", False);
    EXPECT_TRUE(PumpUntil([&] {
        DrainClient();
        return std::any_of(m_seen.begin(), m_seen.end(), [&](const XEvent& e) {
            return e.type == ClientMessage && e.xclient.window == w && e.xclient.message_type == changeState &&
                   e.xclient.data.l[0] == IconicState;
        });
    }));
}

TEST_F(X11DisplayTest, MovesGoBothWays) {
    const HWND hwnd = MakeWindow(10, 10, 50, 40);
    ASSERT_TRUE(ShowAndWait(hwnd));
    SetWindowPos(hwnd, 0, 100, 120, 70, 60, SWP_NOZORDER | SWP_NOACTIVATE);
    m_display->Sync();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(m_client, m_display->XWindowOf(hwnd), &a));
    EXPECT_EQ(a.x, 100);
    EXPECT_EQ(a.y, 120);
    EXPECT_EQ(a.width, 70);
    EXPECT_EQ(a.height, 60);

    // Moved and sized from outside (as a window manager would): the window hears of it.
    Got().clear();
    XMoveResizeWindow(m_client, m_display->XWindowOf(hwnd), 200, 150, 80, 90);
    XFlush(m_client);
    RECT r;
    EXPECT_TRUE(PumpUntil([&] {
        GetWindowRect(hwnd, &r);
        return r.left == 200 && r.top == 150 && r.right == 280 && r.bottom == 240;
    }));
    ASSERT_FALSE(Of(WM_SIZE).empty());
    EXPECT_EQ(Of(WM_SIZE).back().lParam, MAKELPARAM(80, 90));
}

TEST_F(X11DisplayTest, FocusActivatesAndNamesTheWindowThatLostIt) {
    const HWND a = MakeWindow(10, 10, 50, 40);
    const HWND b = MakeWindow(100, 10, 50, 40);
    ASSERT_TRUE(ShowAndWait(a));
    ASSERT_TRUE(ShowAndWait(b));
    ASSERT_EQ(GetActiveWindow(), b);
    m_display->Sync();

    Got().clear();
    XSetInputFocus(m_client, m_display->XWindowOf(a), RevertToParent, CurrentTime);
    XFlush(m_client);
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == a; }));
    std::vector<Recorded> act = Of(WM_ACTIVATE);
    ASSERT_EQ(act.size(), 2u);
    EXPECT_EQ(act[0].hwnd, b);
    EXPECT_EQ(LOWORD(act[0].wParam), WA_INACTIVE);
    EXPECT_EQ(static_cast<HWND>(act[0].lParam), a);
    EXPECT_EQ(act[1].hwnd, a);
    EXPECT_EQ(LOWORD(act[1].wParam), WA_ACTIVE);
    EXPECT_EQ(static_cast<HWND>(act[1].lParam), b);

    // Another program takes the focus: nothing of ours is active or in front.
    Window other = XCreateSimpleWindow(m_client, DefaultRootWindow(m_client), 300, 300, 20, 20, 0, 0, 0);
    XMapWindow(m_client, other);
    XSync(m_client, False);
    Got().clear();
    XSetInputFocus(m_client, other, RevertToParent, CurrentTime);
    XFlush(m_client);
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == 0; }));
    act = Of(WM_ACTIVATE);
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act[0].hwnd, a);
    EXPECT_EQ(LOWORD(act[0].wParam), WA_INACTIVE);
    EXPECT_EQ(act[0].lParam, 0);
    EXPECT_EQ(GetForegroundWindow(), 0u);
}

// The exit tip's path: as the tip closes its owner is activated (the server is asked for the
// focus), and the same handler hides the owner into the tray. The server's FocusIn for the owner
// is read after that: taken for an activation, it told the phone that another program had brought
// it forward, and the phone came straight back out of the tray.
TEST_F(X11DisplayTest, AFocusThatArrivesAfterTheWindowWasHiddenDoesNotActivateIt) {
    const HWND owner = MakeWindow(10, 10, 50, 40);
    const HWND tip = MakeWindow(100, 10, 50, 40);
    ASSERT_TRUE(ShowAndWait(owner));
    ASSERT_TRUE(ShowAndWait(tip));
    m_display->Sync();
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == tip; }));

    ShowWindow(tip, SW_HIDE);
    SetActiveWindow(owner);
    DestroyWindow(tip);
    ShowWindow(owner, SW_HIDE);
    ASSERT_EQ(GetActiveWindow(), 0u);
    Got().clear();
    // Every event those requests caused is in hand before the loop reads any of them.
    m_display->Sync();
    ASSERT_TRUE(PumpUntil([] { return true; }));

    for (const Recorded& r : Of(WM_ACTIVATE))
        EXPECT_EQ(LOWORD(r.wParam), WA_INACTIVE) << "window " << r.hwnd << " activated after it was hidden";
    EXPECT_EQ(GetActiveWindow(), 0u);
    EXPECT_FALSE(IsWindowVisible(owner));
}

// A message box focuses its button before it shows, as the dialog before it closes and hands the
// activation to their owner (the server is asked for the owner's focus). Shown, the box must get
// the keyboard: left with the owner, the server's late focus for the owner took the activation
// back from the box, and an Enter meant for the box's OK went to the owner the box disables.
TEST_F(X11DisplayTest, AWindowActivatedWhileHiddenTakesTheKeyboardWhenShown) {
    const HWND owner = MakeWindow(10, 10, 50, 40);
    const HWND dialog = MakeWindow(100, 10, 50, 40);
    ASSERT_TRUE(ShowAndWait(owner));
    ASSERT_TRUE(ShowAndWait(dialog));
    m_display->Sync();
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == dialog; }));

    ShowWindow(dialog, SW_HIDE);
    SetActiveWindow(owner);
    const HWND box = MakeWindow(60, 60, 40, 30);
    SetActiveWindow(box);
    ShowWindow(box, SW_SHOW);
    m_display->Sync();
    ASSERT_TRUE(PumpUntil([] { return true; }));

    EXPECT_EQ(GetActiveWindow(), box);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_client, &focus, &revert);
    EXPECT_EQ(focus, m_display->XWindowOf(box)) << "the keyboard stayed with window " << focus;
}

TEST_F(X11DisplayTest, WorkAreaFollowsTheDesktopOrIsTheScreen) {
    RECT r;
    GetWorkArea(&r);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 480);
    long area[4] = {0, 24, 640, 430};
    XChangeProperty(m_client, DefaultRootWindow(m_client), XInternAtom(m_client, "_NET_WORKAREA", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
    XSync(m_client, False);
    GetWorkArea(&r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 24);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 454);
}

TEST_F(X11DisplayTest, SigtermReachesTheWindowsAsEndSession) {
    const HWND hwnd = MakeWindow(10, 10, 50, 40);
    X11Display::InstallSessionEndSignal();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(PumpUntil([&] { return Received(WM_ENDSESSION); }));
    const std::vector<Recorded> end = Of(WM_ENDSESSION);
    EXPECT_EQ(end[0].hwnd, hwnd);
    EXPECT_EQ(end[0].wParam, 1u);
}

TEST(X11ChooserTest, AnswersTheDisplayOnlyWhenItConnects) {
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start()) << xvfb.Error();
    const std::string name = xvfb.Name();
    EXPECT_NE(OpenX11Display(name.c_str()), nullptr);
    xvfb.Stop();
    // Not the stopped server's number again: a test running beside this one may start its own
    // server there. A number this test holds the X lock of is one no server takes.
    int held = -1;
    std::string lock;
    for (int n = 4000; n < 4100 && held < 0; ++n) {
        lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0) continue;
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        const bool written = ::write(fd, pid, static_cast<size_t>(length)) == length;
        ::close(fd);
        if (written && ::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) held = n;
        else ::unlink(lock.c_str());
    }
    ASSERT_GE(held, 0) << "no free display number to hold";
    EXPECT_EQ(OpenX11Display((":" + std::to_string(held)).c_str()), nullptr);
    ::unlink(lock.c_str());
}

}  // namespace
}  // namespace x11test
