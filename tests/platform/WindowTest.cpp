/*
 * Tests a window-message layer in which classes are registered by name with a procedure and
 * windows belong to the thread that creates them. Posted messages go to the owning thread's queue
 * and reach the procedure through GetMessage and DispatchMessage, while SendMessage and
 * DestroyWindow call it directly. Every procedure call lands in RecordingProc, which appends to a
 * mutex-guarded global log that SetUp clears and Log() filters. Each test registers a class named
 * after itself, so tests in one process never share a class.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

using vplat::HWND;
using vplat::MSG;
using vplat::WM_USER;

// One recorded procedure call, together with the calling thread and the window's user data at that
// moment.
struct Call {
    HWND hwnd;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t thread;
    uintptr_t userData;
};

// Window procedures are plain functions, so they report through this shared log.
std::mutex g_logLock;
std::vector<Call> g_log;

// Returns msg + 1000 so a SendMessage result shows the procedure really ran. Posting quit on
// WM_DESTROY ends the owner's loop with GetMessage returning 0.
intptr_t RecordingProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.push_back({hwnd, msg, wParam, lParam, vplat::GetCurrentThreadId(), vplat::GetWindowUserData(hwnd)});
    if (msg == vplat::WM_DESTROY) vplat::PostQuitMessage(0);
    return static_cast<intptr_t>(msg) + 1000;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_logLock);
            g_log.clear();
        }
        // Classes are process-wide: each test takes its own.
        m_class = std::string("TestClass_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Must succeed: a name already taken would fail the test here.
        ASSERT_TRUE(vplat::RegisterClass(m_class.c_str(), RecordingProc));
    }
    // The result is ignored. Each test leaves the class registered and its windows destroyed, so
    // removal goes through.
    void TearDown() override { vplat::UnregisterClass(m_class.c_str()); }

    // The messages these cases are about; creation and final teardown are tested with the GUI windows.
    std::vector<Call> Log() {
        std::lock_guard<std::mutex> lock(g_logLock);
        std::vector<Call> log;
        for (const Call& c : g_log)
            if (c.msg != vplat::WM_CREATE && c.msg != vplat::WM_NCDESTROY) log.push_back(c);
        return log;
    }

    std::string m_class;
};

TEST_F(WindowTest, ClassRegistrationIsUnique) {
    EXPECT_FALSE(vplat::RegisterClass(m_class.c_str(), RecordingProc));
    std::string upper = m_class;
    // An upper-case copy is also refused, so class names are compared without regard to case.
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_FALSE(vplat::RegisterClass(upper.c_str(), RecordingProc));
    // An unknown class yields handle 0.
    EXPECT_EQ(vplat::CreateWindow("NoSuchClass", "x"), 0u);

    // A class with a live window stays registered.
    const HWND w = vplat::CreateWindow(m_class.c_str(), "w");
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(vplat::UnregisterClass(m_class.c_str()));
    EXPECT_TRUE(vplat::DestroyWindow(w));
    EXPECT_TRUE(vplat::UnregisterClass(m_class.c_str()));
    EXPECT_FALSE(vplat::UnregisterClass(m_class.c_str()));
    // Registered again so TearDown still has a class to remove.
    EXPECT_TRUE(vplat::RegisterClass(m_class.c_str(), RecordingProc));
    // Creating w gave this thread a queue, which is removed here.
    vplat::RemoveMessageQueue();
}

TEST_F(WindowTest, PostedMessagesReachTheOwnerThreadsProcedure) {
    vplat::Event* ready = vplat::CreateEvent(true, false);
    HWND hwnd = 0;
    uint32_t owner = 0;
    // -2 tells a loop that never finished apart from any GetMessage result.
    int loopResult = -2;
    // hwnd and owner are written before SetEvent, and the main thread reads them only after
    // WaitForEvent.
    std::thread t([&] {
        hwnd = vplat::CreateWindow(m_class.c_str(), "owner");
        owner = vplat::GetCurrentThreadId();
        vplat::SetWindowUserData(hwnd, 0x5150);
        vplat::SetEvent(ready);
        MSG m;
        int r;
        // WM_USER + 9 is handled by destroying the window, not dispatched, so it never reaches the
        // log. The destroy sends WM_DESTROY, whose quit ends the loop.
        while ((r = vplat::GetMessage(&m)) == 1) {
            if (m.message == WM_USER + 9) vplat::DestroyWindow(m.hwnd);
            else vplat::DispatchMessage(&m);
        }
        loopResult = r;
    });
    vplat::WaitForEvent(ready, vplat::kInfinite);
    ASSERT_NE(hwnd, 0u);
    EXPECT_TRUE(vplat::IsWindow(hwnd));
    EXPECT_EQ(vplat::GetWindowThreadId(hwnd), owner);
    EXPECT_EQ(vplat::FindWindow(m_class.c_str()), hwnd);
    EXPECT_TRUE(vplat::HasMessageQueue(owner));  // creating a window made the queue

    EXPECT_TRUE(vplat::PostMessage(hwnd, WM_USER + 1, 11, -12));
    EXPECT_TRUE(vplat::PostMessage(hwnd, WM_USER + 9, 0, 0));  // owner destroys; WM_DESTROY posts quit
    t.join();
    EXPECT_EQ(loopResult, 0);

    const std::vector<Call> log = Log();
    // Only WM_USER + 1 and WM_DESTROY reach the procedure, in that order.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].hwnd, hwnd);
    EXPECT_EQ(log[0].msg, WM_USER + 1);
    EXPECT_EQ(log[0].wParam, 11u);
    EXPECT_EQ(log[0].lParam, -12);
    // Posted from the main thread but handled on the owner.
    EXPECT_EQ(log[0].thread, owner);
    EXPECT_EQ(log[1].msg, vplat::WM_DESTROY);
    EXPECT_EQ(log[1].userData, 0x5150u);  // still a window while it handles WM_DESTROY

    // Once destroyed, the handle is refused everywhere and its class no longer finds it.
    EXPECT_FALSE(vplat::IsWindow(hwnd));
    EXPECT_EQ(vplat::GetWindowThreadId(hwnd), 0u);
    EXPECT_EQ(vplat::FindWindow(m_class.c_str()), 0u);
    EXPECT_FALSE(vplat::PostMessage(hwnd, WM_USER + 1, 0, 0));
    EXPECT_FALSE(vplat::DestroyWindow(hwnd));
    vplat::CloseEvent(ready);
}

TEST_F(WindowTest, DestroyIsSynchronousAndHandlesAreNotReused) {
    std::thread([&] {
        const HWND a = vplat::CreateWindow(m_class.c_str(), "a");
        const HWND b = vplat::CreateWindow(m_class.c_str(), "b");
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        EXPECT_NE(a, b);
        // With two live windows, FindWindow returns the one created first.
        EXPECT_EQ(vplat::FindWindow(m_class.c_str()), a);

        ASSERT_TRUE(vplat::PostMessage(a, WM_USER, 1, 0));  // left behind by the destroy below
        // Destruction is synchronous: WM_DESTROY is already logged when the call returns, without
        // running a message loop.
        ASSERT_TRUE(vplat::DestroyWindow(a));
        std::vector<Call> log = Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].hwnd, a);
        EXPECT_EQ(log[0].msg, vplat::WM_DESTROY);
        EXPECT_EQ(vplat::FindWindow(m_class.c_str()), b);

        // A message that outlived its window is not delivered.
        MSG m;
        // Removes the pending message posted to a; it still carries a's handle.
        ASSERT_TRUE(vplat::PeekMessage(&m, WM_USER, WM_USER, true));
        EXPECT_EQ(m.hwnd, a);
        EXPECT_EQ(vplat::DispatchMessage(&m), 0);
        EXPECT_EQ(Log().size(), 1u);

        // A window made after a destroy gets a new handle, never a's.
        const HWND c = vplat::CreateWindow(m_class.c_str(), "c");
        EXPECT_NE(c, a);
        EXPECT_NE(c, b);
        // SendMessage calls the procedure on this owning thread and returns its value: WM_USER + 3
        // + 1000.
        EXPECT_EQ(vplat::SendMessage(c, WM_USER + 3, 4, 5), static_cast<intptr_t>(WM_USER + 3 + 1000));
        // A dead handle or 0 returns 0 without calling any procedure.
        EXPECT_EQ(vplat::SendMessage(a, WM_USER + 3, 4, 5), 0);
        EXPECT_EQ(vplat::SendMessage(0, WM_USER + 3, 4, 5), 0);

        // The default procedure closes a window on WM_CLOSE.
        EXPECT_EQ(vplat::DefWindowProc(b, vplat::WM_CLOSE, 0, 0), 0);
        EXPECT_FALSE(vplat::IsWindow(b));
        vplat::DestroyWindow(c);
        vplat::RemoveMessageQueue();
    }).join();
}

TEST_F(WindowTest, UnknownHandlesAreRefused) {
    EXPECT_FALSE(vplat::IsWindow(0));
    EXPECT_FALSE(vplat::PostMessage(0, WM_USER, 0, 0));
    EXPECT_FALSE(vplat::PostMessage(0xDEAD, WM_USER, 0, 0));
    EXPECT_FALSE(vplat::DestroyWindow(0xDEAD));
    EXPECT_EQ(vplat::GetWindowUserData(0xDEAD), 0u);
    // Setting user data on an unknown handle has no result to check; the empty log shows nothing
    // was called.
    vplat::SetWindowUserData(0xDEAD, 1);
    MSG none;
    EXPECT_EQ(vplat::DispatchMessage(&none), 0);
    EXPECT_EQ(vplat::DispatchMessage(nullptr), 0);
    EXPECT_TRUE(Log().empty());
}

}  // namespace
