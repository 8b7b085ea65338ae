// Windows and their messages on their own: creation and teardown order, default processing,
// show state, activation and focus, capture, timers and nested modal loops.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

using namespace vplat;

struct Seen {
    HWND hwnd;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

std::mutex g_lock;
std::vector<Seen> g_seen;
// What the recording procedure answers WM_CREATE with (-1 refuses creation).
std::atomic<intptr_t> g_createAnswer{0};

intptr_t Recording(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_seen.push_back({hwnd, msg, wParam, lParam});
    }
    if (msg == WM_CREATE) return g_createAnswer.load();
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

class WindowMessages : public ::testing::Test {
protected:
    void SetUp() override {
        Clear();
        g_createAnswer = 0;
        m_class = std::string("WM_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        WNDCLASS wc;
        wc.proc = Recording;
        wc.className = m_class.c_str();
        wc.style = CS_DBLCLKS;
        ASSERT_TRUE(RegisterClassEx(wc));
    }
    void TearDown() override {
        for (HWND w : m_windows) DestroyWindow(w);
        UnregisterClass(m_class.c_str());
        RemoveMessageQueue();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(g_lock);
        g_seen.clear();
    }
    // The messages seen, leaving out the ones named.
    static std::vector<Seen> Seen_(std::initializer_list<uint32_t> only = {}) {
        std::lock_guard<std::mutex> lock(g_lock);
        std::vector<Seen> out;
        for (const Seen& s : g_seen) {
            bool keep = only.size() == 0;
            for (uint32_t m : only) keep = keep || s.msg == m;
            if (keep) out.push_back(s);
        }
        return out;
    }
    HWND Popup(int x = 10, int y = 20, int w = 100, int h = 50, uint32_t exStyle = 0) {
        HWND hwnd = CreateWindowEx(exStyle, m_class.c_str(), "popup", WS_POPUP, x, y, w, h, 0, nullptr);
        if (hwnd) m_windows.push_back(hwnd);
        return hwnd;
    }
    std::string m_class;
    std::vector<HWND> m_windows;
};

// Drains what the calling thread's queue holds, dispatching it.
void Pump() {
    MSG m;
    while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
}

TEST_F(WindowMessages, CreationAndTeardownInOrderWithChildren) {
    int param = 7;
    HWND parent = CreateWindowEx(0, m_class.c_str(), "p", WS_POPUP, 1, 2, 30, 40, 0, &param);
    ASSERT_NE(parent, 0u);
    std::vector<Seen> seen = Seen_({WM_CREATE});
    ASSERT_EQ(seen.size(), 1u);
    const auto* cs = reinterpret_cast<const CREATESTRUCT*>(seen[0].lParam);
    (void)cs;  // only valid during the call; the record's fields are checked through the window
    RECT r;
    ASSERT_TRUE(GetWindowRect(parent, &r));
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 42);
    EXPECT_EQ(GetWindowText(parent), "p");

    HWND child = CreateWindowEx(0, m_class.c_str(), "c", WS_CHILD, 0, 0, 5, 5, parent, nullptr);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_FALSE(IsTopLevelWindow(child));
    EXPECT_TRUE(IsTopLevelWindow(parent));
    Clear();
    ASSERT_TRUE(DestroyWindow(parent));
    seen = Seen_({WM_DESTROY, WM_NCDESTROY});
    ASSERT_EQ(seen.size(), 4u);
    // Parent hears WM_DESTROY first, its child is torn down whole, the parent's WM_NCDESTROY is last.
    EXPECT_EQ(seen[0].hwnd, parent);
    EXPECT_EQ(seen[0].msg, WM_DESTROY);
    EXPECT_EQ(seen[1].hwnd, child);
    EXPECT_EQ(seen[1].msg, WM_DESTROY);
    EXPECT_EQ(seen[2].hwnd, child);
    EXPECT_EQ(seen[2].msg, WM_NCDESTROY);
    EXPECT_EQ(seen[3].hwnd, parent);
    EXPECT_EQ(seen[3].msg, WM_NCDESTROY);
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowMessages, CreateRefusedByTheProcedureLeavesNoWindow) {
    g_createAnswer = -1;
    EXPECT_EQ(Popup(), 0u);
    const std::vector<Seen> seen = Seen_({WM_DESTROY});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(IsWindow(seen[0].hwnd));
}

TEST_F(WindowMessages, DefaultProcessingFallsThrough) {
    HWND w = Popup(10, 20, 100, 50);
    ASSERT_NE(w, 0u);
    // WM_WINDOWPOSCHANGED left to the default turns into WM_MOVE and WM_SIZE.
    Clear();
    ASSERT_TRUE(SetWindowPos(w, 0, 30, 40, 120, 60, SWP_NOZORDER | SWP_NOACTIVATE));
    std::vector<Seen> seen = Seen_({WM_MOVE, WM_SIZE});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, WM_MOVE);
    EXPECT_EQ(GET_X_LPARAM(seen[0].lParam), 30);
    EXPECT_EQ(GET_Y_LPARAM(seen[0].lParam), 40);
    EXPECT_EQ(seen[1].wParam, SIZE_RESTORED);
    EXPECT_EQ(GET_X_LPARAM(seen[1].lParam), 120);
    EXPECT_EQ(GET_Y_LPARAM(seen[1].lParam), 60);
    // A move alone sends no WM_SIZE.
    Clear();
    SetWindowPos(w, 0, 31, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(Seen_({WM_SIZE}).size(), 0u);
    EXPECT_EQ(Seen_({WM_MOVE}).size(), 1u);
    // WM_CLOSE left to the default destroys the window.
    ASSERT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
    Pump();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(Seen_({WM_DESTROY}).size(), 1u);
}

TEST_F(WindowMessages, TopmostAndStylesFollowTheCalls) {
    HWND w = Popup(0, 0, 10, 10, WS_EX_APPWINDOW);
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(GetWindowLong(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_FALSE(GetWindowLong(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    const intptr_t old = SetWindowLong(w, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    EXPECT_EQ(old, static_cast<intptr_t>(WS_EX_APPWINDOW));
    EXPECT_EQ(GetWindowLong(w, GWL_EXSTYLE), static_cast<intptr_t>(WS_EX_TOOLWINDOW));
    SetWindowLong(w, GWLP_USERDATA, 99);
    EXPECT_EQ(GetWindowUserData(w), 99u);
}

TEST_F(WindowMessages, ShowMinimiseRestoreAndActivation) {
    HWND a = Popup();
    HWND b = Popup();
    EXPECT_FALSE(ShowWindow(a, SW_SHOW));  // was hidden
    EXPECT_TRUE(IsWindowVisible(a));
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetForegroundWindow(), a);
    EXPECT_EQ(GetFocus(), a);  // the default processing of WM_ACTIVATE focuses it

    Clear();
    ShowWindow(b, SW_SHOWNORMAL);
    std::vector<Seen> act = Seen_({WM_ACTIVATE});
    ASSERT_EQ(act.size(), 2u);
    EXPECT_EQ(act[0].hwnd, a);
    EXPECT_EQ(LOWORD(act[0].wParam), WA_INACTIVE);
    EXPECT_EQ(static_cast<HWND>(act[0].lParam), b);
    EXPECT_EQ(act[1].hwnd, b);
    EXPECT_EQ(LOWORD(act[1].wParam), WA_ACTIVE);
    EXPECT_EQ(static_cast<HWND>(act[1].lParam), a);
    std::vector<Seen> focus = Seen_({WM_KILLFOCUS, WM_SETFOCUS});
    ASSERT_EQ(focus.size(), 2u);
    EXPECT_EQ(focus[0].hwnd, a);
    EXPECT_EQ(focus[0].msg, WM_KILLFOCUS);
    EXPECT_EQ(focus[0].wParam, b);
    EXPECT_EQ(focus[1].hwnd, b);
    EXPECT_EQ(focus[1].wParam, a);

    Clear();
    ShowWindow(b, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(b));
    EXPECT_TRUE(IsWindowVisible(b));
    std::vector<Seen> size = Seen_({WM_SIZE});
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0].wParam, SIZE_MINIMIZED);
    EXPECT_NE(GetActiveWindow(), b);
    EXPECT_TRUE(GetWindowLong(b, GWL_STYLE) & WS_MINIMIZE);

    Clear();
    ShowWindow(b, SW_RESTORE);
    EXPECT_FALSE(IsIconic(b));
    size = Seen_({WM_SIZE});
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0].wParam, SIZE_RESTORED);
    EXPECT_EQ(GetActiveWindow(), b);

    ShowWindow(b, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(b));
    EXPECT_EQ(GetActiveWindow(), 0u);
    EXPECT_EQ(GetFocus(), 0u);
}

TEST_F(WindowMessages, DestroyingTheActiveWindowDeactivatesItFirst) {
    HWND a = Popup();
    ShowWindow(a, SW_SHOW);
    Clear();
    DestroyWindow(a);
    const std::vector<Seen> seen = Seen_({WM_ACTIVATE, WM_KILLFOCUS, WM_DESTROY});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].msg, WM_ACTIVATE);
    EXPECT_EQ(LOWORD(seen[0].wParam), WA_INACTIVE);
    EXPECT_EQ(seen[1].msg, WM_KILLFOCUS);
    EXPECT_EQ(seen[2].msg, WM_DESTROY);
    EXPECT_EQ(GetActiveWindow(), 0u);
    EXPECT_EQ(GetForegroundWindow(), 0u);
}

TEST_F(WindowMessages, CaptureChangesAreAnnounced) {
    HWND a = Popup();
    HWND b = Popup();
    EXPECT_EQ(SetCapture(a), 0u);
    EXPECT_EQ(GetCapture(), a);
    Clear();
    EXPECT_EQ(SetCapture(b), a);
    std::vector<Seen> seen = Seen_({WM_CAPTURECHANGED});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].hwnd, a);
    EXPECT_EQ(static_cast<HWND>(seen[0].lParam), b);
    Clear();
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), 0u);
    seen = Seen_({WM_CAPTURECHANGED});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].hwnd, b);
    // Destroying the capture window ends the capture.
    SetCapture(a);
    DestroyWindow(a);
    EXPECT_EQ(GetCapture(), 0u);
}

TEST_F(WindowMessages, CursorsAreIdsAndKeyStateToggles) {
    const HCURSOR wait = LoadCursor(IDC_WAIT);
    EXPECT_EQ(wait, 32514u);
    SetCursor(LoadCursor(IDC_ARROW));
    EXPECT_EQ(SetCursor(wait), static_cast<HCURSOR>(IDC_ARROW));
    EXPECT_EQ(GetCursor(), wait);

    const int16_t before = GetKeyState(VK_CAPITAL);
    SetKeyDown(VK_CAPITAL, true);
    EXPECT_TRUE(GetKeyState(VK_CAPITAL) & 0x8000);
    EXPECT_NE(GetKeyState(VK_CAPITAL) & 1, before & 1);
    SetKeyDown(VK_CAPITAL, true);  // auto-repeat does not toggle again
    SetKeyDown(VK_CAPITAL, false);
    EXPECT_FALSE(GetKeyState(VK_CAPITAL) & 0x8000);
    EXPECT_NE(GetKeyState(VK_CAPITAL) & 1, before & 1);
    EXPECT_FALSE(GetAsyncKeyState(VK_CAPITAL) & 0x8000);
}

// WM_TIMER on a message-only window owned by a thread that is not the UI thread: it arrives, at
// most one waits at a time, and none comes after KillTimer, not even one already queued.
TEST_F(WindowMessages, TimerFiresOnMessageOnlyWindowOfAnotherThread) {
    std::atomic<int> ticks{0};
    std::atomic<bool> dropped{false};
    std::thread worker([&] {
        HWND hidden = CreateWindowEx(0, m_class.c_str(), "", 0, 0, 0, 0, 0, static_cast<HWND>(HWND_MESSAGE), nullptr);
        ASSERT_NE(hidden, 0u);
        EXPECT_FALSE(IsTopLevelWindow(hidden));
        EXPECT_FALSE(ShowWindow(hidden, SW_SHOW));  // no display side
        ASSERT_EQ(SetTimer(hidden, 5, 1), 5u);
        MSG m;
        // Three ticks, each waited for; the queue never holds two of the same timer.
        while (ticks < 3 && GetMessage(&m) > 0) {
            if (m.message != WM_TIMER) continue;
            EXPECT_EQ(m.hwnd, hidden);
            EXPECT_EQ(m.wParam, 5u);
            MSG extra;
            EXPECT_FALSE(PeekMessage(&extra, WM_TIMER, WM_TIMER, false));
            DispatchMessage(&m);
            ++ticks;
        }
        // A tick queued before KillTimer is not delivered.
        ASSERT_TRUE(WaitForMessage(kInfinite));
        ASSERT_TRUE(PeekMessage(&m, WM_TIMER, WM_TIMER, true));
        Clear();
        EXPECT_TRUE(KillTimer(hidden, 5));
        EXPECT_FALSE(KillTimer(hidden, 5));
        EXPECT_EQ(DispatchMessage(&m), 0);
        dropped = Seen_({WM_TIMER}).empty();
        DestroyWindow(hidden);
        RemoveMessageQueue();
    });
    worker.join();
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_TRUE(dropped.load());
    EXPECT_EQ(SetTimer(0x7FFFFFF0, 1, 10), 0u);  // no such window
}

// A cross-thread call (a thread message, as proxied calls arrive) posted while a nested modal loop
// runs is still run, by the thread's hook, inside that loop.
std::atomic<int> g_workRuns{0};
constexpr uint32_t kWorkMessage = WM_APP + 7;
bool WorkHook(const MSG* m) {
    if (m->hwnd != 0 || m->message != kWorkMessage) return false;
    ++g_workRuns;
    return true;
}

TEST_F(WindowMessages, CrossThreadCallRunsInsideNestedModalLoop) {
    g_workRuns = 0;
    EnsureMessageQueue();
    const uint32_t self = GetCurrentThreadId();
    HWND w = Popup();
    const ThreadMessageHook old = SetThreadMessageHook(WorkHook);
    bool innerDone = false;
    bool outerDone = false;
    int depthSeen = 0;
    // The outer "dialog" loop opens an inner one (a message box over a dialog); the work item is
    // posted from another thread while the inner loop waits.
    std::thread poster;
    ASSERT_TRUE(PostMessage(w, WM_USER + 1, 0, 0));
    const bool outer = RunModalLoop([&] {
        if (depthSeen == 0 && !Seen_({WM_USER + 1}).empty()) {
            depthSeen = 1;
            poster = std::thread([self] { PostThreadMessage(self, kWorkMessage, 0, 0); });
            const bool inner = RunModalLoop([&] {
                if (g_workRuns > 0) innerDone = true;
                return innerDone;
            });
            EXPECT_TRUE(inner);
            outerDone = true;
        }
        return outerDone;
    });
    poster.join();
    EXPECT_TRUE(outer);
    EXPECT_EQ(g_workRuns.load(), 1);
    SetThreadMessageHook(old);
}

TEST_F(WindowMessages, QuitEndsModalLoopAndReachesTheOuterLoop) {
    EnsureMessageQueue();
    PostQuitMessage(3);
    EXPECT_FALSE(RunModalLoop([] { return false; }));
    MSG m;
    EXPECT_EQ(GetMessage(&m), 0);
    EXPECT_EQ(m.wParam, 3u);
}

}  // namespace
