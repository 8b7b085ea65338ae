#include "SIPClient/media/audio/io/CQspFrameTick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

constexpr uint32_t kMessage = vplat::WM_USER + 1;

bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A thread that starts a tick on itself and then runs its message loop until WM_QUIT, keeping
// the messages it got and whether its loop's own source was given back at the end.
class LoopThread {
public:
    LoopThread(CQspFrameTick* tick, uint64_t intervalMs, std::function<void(int)> onTick) {
        m_thread = std::thread([=, this] {
            vplat::EnsureMessageQueue();
            started = tick->Start(intervalMs, &LbGetTimeMs, [this, onTick] { onTick(++ticks); });
            m_id = vplat::GetCurrentThreadId();
            vplat::MSG msg;
            while (vplat::GetNextMessage(&msg) > 0) {
                std::lock_guard<std::mutex> g(m_mutex);
                m_received.push_back(msg.wParam);
            }
            sourceGivenBack = vplat::SetThreadMessageSource(nullptr) == nullptr;
            vplat::RemoveMessageQueue();
        });
        WaitFor([this] { return m_id != 0; });
    }
    ~LoopThread() { Quit(); }

    void Post(uintptr_t value) { vplat::PostThreadMessage(m_id, kMessage, value, 0); }
    void Quit() {
        if (!m_thread.joinable()) return;
        vplat::PostThreadMessage(m_id, vplat::WM_QUIT, 0, 0);
        m_thread.join();
    }
    std::vector<uintptr_t> Received() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_received;
    }

    std::atomic<bool> started{false};
    std::atomic<int> ticks{0};
    std::atomic<bool> sourceGivenBack{false};

private:
    std::thread m_thread;
    std::atomic<uint32_t> m_id{0};
    std::mutex m_mutex;
    std::vector<uintptr_t> m_received;
};

}  // namespace

TEST(FrameTick, NextDueKeepsPhaseAndRestartsItAfterAStall) {
    const struct {
        uint64_t due, now, next;
    } cases[] = {
        {1000, 1000, 1020},                      // on time
        {1000, 1007, 1020},                      // late within the interval: phase kept
        {1000, 1019, 1020}, {1000, 1020, 1040},  // a whole interval late: one tick, phase from now
        {1000, 1075, 1095},                      // several missed: not made up
    };
    for (const auto& c : cases) EXPECT_EQ(c.next, CQspFrameTick::NextDue(c.due, 20, c.now)) << c.due << " at " << c.now;
}

// The loop keeps delivering its messages in order while it ticks; a stop from inside a tick
// is the last tick, and the loop waits as before.
TEST(FrameTick, LoopTicksBetweenItsMessagesUntilStoppedFromInsideATick) {
    CQspFrameTick tick;
    LoopThread loop(&tick, 2, [&](int count) {
        if (count == 5) tick.Stop();
    });
    ASSERT_TRUE(loop.started);
    for (uintptr_t value : {1, 2, 3}) loop.Post(value);
    ASSERT_TRUE(WaitFor([&] { return loop.ticks == 5; }));
    loop.Post(4);
    ASSERT_TRUE(WaitFor([&] { return loop.Received().size() == 4; }));
    loop.Quit();
    EXPECT_EQ(loop.ticks, 5);
    EXPECT_EQ(loop.Received(), (std::vector<uintptr_t>{1, 2, 3, 4}));
    EXPECT_TRUE(loop.sourceGivenBack);
    EXPECT_FALSE(tick.IsRunning());
}

// A stop from another thread waits for a tick in progress; none runs after it returns.
TEST(FrameTick, StopFromAnotherThreadEndsTheTicks) {
    CQspFrameTick tick;
    std::atomic<bool> stopped{false};
    std::atomic<bool> tickedAfterStop{false};
    LoopThread loop(&tick, 1, [&](int) {
        if (stopped) tickedAfterStop = true;
    });
    ASSERT_TRUE(loop.started);
    ASSERT_TRUE(WaitFor([&] { return loop.ticks >= 3; }));
    tick.Stop();
    stopped = true;
    loop.Post(7);
    ASSERT_TRUE(WaitFor([&] { return loop.Received().size() == 1; }));
    loop.Quit();
    EXPECT_FALSE(tickedAfterStop);
    EXPECT_TRUE(loop.sourceGivenBack);
}

namespace {
int OtherSource(vplat::MSG* msg) { return vplat::GetMessage(msg); }
}  // namespace

// Where the loop cannot carry the tick, Start says so and leaves the loop as it was.
TEST(FrameTick, StartIsRefusedWhereTheLoopHasAnotherSourceOrTick) {
    std::thread([] {
        CQspFrameTick tick;
        vplat::SetThreadMessageSource(&OtherSource);
        EXPECT_FALSE(tick.Start(20, &LbGetTimeMs, [] {}));
        EXPECT_FALSE(tick.IsRunning());
        EXPECT_EQ(vplat::SetThreadMessageSource(nullptr), &OtherSource);

        CQspFrameTick first, second;
        EXPECT_TRUE(first.Start(20, &LbGetTimeMs, [] {}));
        EXPECT_FALSE(second.Start(20, &LbGetTimeMs, [] {})) << "one tick per loop";
        first.Stop();
        EXPECT_TRUE(second.Start(20, &LbGetTimeMs, [] {}));
        second.Stop();
        EXPECT_EQ(vplat::SetThreadMessageSource(nullptr), nullptr);
        vplat::RemoveMessageQueue();
    }).join();
}

// Messages already waiting when a tick falls due (the thread was busy) go before the tick, as
// they did when the tick was a timer's post behind them: received audio then reaches the
// playback pump before the tick pumps it.
TEST(FrameTick, MessagesWaitingWhenTheTickFallsDueGoFirst) {
    std::atomic<uint64_t> now{1000};
    std::atomic<uint32_t> threadId{0};
    std::mutex logMutex;
    std::vector<int> log;  // message values, and 0 for a tick
    auto note = [&](int value) {
        std::lock_guard<std::mutex> g(logMutex);
        log.push_back(value);
    };
    std::mutex busy;
    std::unique_lock<std::mutex> holdBusy(busy);
    std::thread loop([&] {
        CQspFrameTick tick;
        vplat::EnsureMessageQueue();
        EXPECT_TRUE(tick.Start(
            20, [&] { return now.load(); }, [&] { note(0); }));
        threadId = vplat::GetCurrentThreadId();
        vplat::MSG msg;
        while (vplat::GetNextMessage(&msg) > 0) {
            note(static_cast<int>(msg.wParam));
            if (msg.wParam == 1) std::lock_guard<std::mutex> wait(busy);  // busy until let go
        }
        tick.Stop();
        vplat::RemoveMessageQueue();
    });
    ASSERT_TRUE(WaitFor([&] { return threadId != 0; }));
    vplat::PostThreadMessage(threadId, kMessage, 1, 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(logMutex);
        return log.size() == 1;
    }));
    // The thread is busy with message 1 while the tick falls due and two more arrive.
    now = 1020;
    vplat::PostThreadMessage(threadId, kMessage, 2, 0);
    vplat::PostThreadMessage(threadId, kMessage, 3, 0);
    holdBusy.unlock();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(logMutex);
        return log.size() == 4;
    }));
    vplat::PostThreadMessage(threadId, vplat::WM_QUIT, 0, 0);
    loop.join();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 0}));
}
