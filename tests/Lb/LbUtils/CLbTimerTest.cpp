/*
 * Tests for the timer service run on a hand-moved clock: each CLbTimer is built on FakeClock, and
 * FireDueTimers runs one pass over the timer list while RecordingSink logs every notice with its
 * timer id, event and thread. The expected sequences show fired as 0, removed as 1 and released as
 * 2. In the middle tests, HeldFiring parks one fired call inside the sink, so that other threads
 * can add, remove or run a pass while that call is still open. The last tests use the real clock:
 * Start creates timer threads that run the passes, and a TimerSinkProxy carries each notice to an
 * OwnerThread that dispatches work messages.
 */
#include "Lb/LbUtils/CLbTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

// The clock every service under test reads; the tests move it by hand.
std::atomic<uint64_t> g_fakeNow{0};
// Reads the atomic set by each test, so a service's due times move only when a test assigns
// g_fakeNow.
uint64_t FakeClock() { return g_fakeNow; }

// Waits for a state another thread reaches; false after a generous bound.
bool WaitUntilDone(const std::function<bool()>& done) {
    // Twenty seconds only bounds a hang. The loop yields instead of sleeping, so it sees the state
    // as soon as another thread sets it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// threadId lets the real-clock tests check that every notice arrived on the owner thread.
struct Call {
    uint32_t id;
    uint32_t event;
    uint32_t threadId;
};

// A sink that records its calls and may act from inside them.
class RecordingSink : public ILbTimerSink, public CLbReference {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override {
        {
            // The service may call the sink from a pass thread while the test thread reads
            // Calls(), so both sides take this mutex.
            std::lock_guard<std::mutex> g(m_mutex);
            m_calls.push_back({id, event, vplat::GetCurrentThreadId()});
        }
        // The hook runs after the mutex is released. It can then call back into the timer or block
        // (as HeldFiring does) while other threads still read the log.
        if (onNotify) onNotify(id, event);
        return 0;
    }

    // Returns a copy, so Events and Fired walk the log without holding the lock.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    std::vector<uint32_t> Events(uint32_t id) {
        std::vector<uint32_t> out;
        for (const Call& c : Calls()) {
            if (c.id == id) out.push_back(c.event);
        }
        return out;
    }
    int Fired(uint32_t id) {
        int n = 0;
        // Counts only fired events. For a one-shot timer that fired, Events gives {0, 2} and Fired
        // gives 1.
        for (uint32_t e : Events(id)) n += e == ILbTimerSink::kEventFired;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.clear();
    }

    std::function<void(uint32_t, uint32_t)> onNotify;

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

class CLbTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from a fresh service and the same clock value, so due times are easy
        // to trace: a 250 ms timer added now is due at 1000250.
        g_fakeNow = 1000000;
        timer = new CLbTimer(&FakeClock);
        sink = new RecordingSink();
    }
    void TearDown() override {
        // The pointer is null when the test already destroyed the service through DestroyTimer.
        if (timer != nullptr) timer->Unreference();
        // A count of 1 means only the fixture's own reference is left, since each live timer holds
        // one (see the check of 3 after two adds).
        EXPECT_EQ(sink->GetReferenceCount(), 1) << "the service must give back every sink reference";
        sink->Unreference();
    }
    // Clears the pointer after dropping the fixture's reference, so TearDown does not release it a
    // second time.
    void DestroyTimer() {
        timer->Unreference();
        timer = nullptr;
    }

    CLbTimer* timer = nullptr;
    RecordingSink* sink = nullptr;
};

TEST_F(CLbTimerTest, IdsStartAtOneAndCountUpAndNullSinkGetsZero) {
    // A null sink gets id 0 and uses up no id, which is why the next timer is still number 1.
    EXPECT_EQ(timer->AddTimer(nullptr, 100, true), 0u);
    EXPECT_EQ(timer->AddTimer(sink, 100, true), 1u);
    EXPECT_EQ(timer->AddTimer(sink, 100, false), 2u);
    EXPECT_EQ(sink->GetReferenceCount(), 3) << "one reference per live timer";
    // Id 0 never names a timer, and an id that was never handed out is refused the same way.
    EXPECT_FALSE(timer->RemoveTimer(0));
    EXPECT_FALSE(timer->RemoveTimer(99));
}

TEST_F(CLbTimerTest, RepeatingTimerKeepsPhaseWhilePassesKeepUp) {
    uint32_t id = timer->AddTimer(sink, 250, true);
    // The due time is the add time plus the interval: 1000000 + 250 = 1000250.
    const uint64_t firstDue = g_fakeNow + 250;
    g_fakeNow = firstDue - 1;
    timer->FireDueTimers();
    EXPECT_EQ(sink->Fired(id), 0) << "not due yet";

    g_fakeNow = firstDue + 10;
    timer->FireDueTimers();
    EXPECT_EQ(sink->Fired(id), 1);
    uint64_t due = 0;
    ASSERT_TRUE(timer->GetTimerDue(id, &due));
    // The pass ran at 1000260, yet the next due is 1000500 rather than 1000510, so a late pass
    // does not shift the phase.
    EXPECT_EQ(due, firstDue + 250) << "next due follows the old due time, not the pass time";

    g_fakeNow = firstDue + 250;
    timer->FireDueTimers();
    EXPECT_EQ(sink->Fired(id), 2) << "a due time equal to now fires";
}

TEST_F(CLbTimerTest, RepeatingTimerThatFellBehindFiresOnceAndRebases) {
    uint32_t id = timer->AddTimer(sink, 20, true);
    // Each pass comes 250 ms after the last, far past the 20 ms interval. The timer fires once per
    // pass, and its due becomes the pass time plus 20, for example 1000250 + 20 = 1000270.
    for (int pass = 1; pass <= 3; ++pass) {
        g_fakeNow += 250;
        timer->FireDueTimers();
        EXPECT_EQ(sink->Fired(id), pass) << "missed firings are not made up";
        uint64_t due = 0;
        ASSERT_TRUE(timer->GetTimerDue(id, &due));
        EXPECT_EQ(due, g_fakeNow + 20) << "phase restarts from the pass";
    }
}

TEST_F(CLbTimerTest, OneShotTimerFiresThenIsReleased) {
    uint32_t id = timer->AddTimer(sink, 100, false);
    g_fakeNow += 100;
    timer->FireDueTimers();
    // A one-shot timer gets fired and then released, with no removed notice in between.
    EXPECT_EQ(sink->Events(id), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(timer->GetTimerCount(), 0u);
    EXPECT_FALSE(timer->RemoveTimer(id));
    g_fakeNow += 1000;
    timer->FireDueTimers();
    EXPECT_EQ(sink->Events(id), (std::vector<uint32_t>{0, 2}));
}

TEST_F(CLbTimerTest, RemoveTimerNotifiesRemovalOnlyOnce) {
    uint32_t id = timer->AddTimer(sink, 100, false);
    EXPECT_TRUE(timer->RemoveTimer(id));
    EXPECT_FALSE(timer->RemoveTimer(id));
    g_fakeNow += 1000;
    timer->FireDueTimers();
    // A removed timer gets only the removed notice: no release follows, and it never fires later.
    EXPECT_EQ(sink->Events(id), (std::vector<uint32_t>{1}));
}

TEST_F(CLbTimerTest, ZeroIntervalFiresAtEveryPass) {
    // With interval 0 a timer is due at once, so it fires at every pass even though the clock
    // never moves.
    uint32_t repeating = timer->AddTimer(sink, 0, true);
    uint32_t once = timer->AddTimer(sink, 0, false);
    for (int i = 0; i < 3; ++i) timer->FireDueTimers();
    EXPECT_EQ(sink->Fired(repeating), 3);
    EXPECT_EQ(sink->Events(once), (std::vector<uint32_t>{0, 2}));
}

TEST_F(CLbTimerTest, TimersDueInOnePassFireInOrderAdded) {
    std::vector<uint32_t> ids;
    // All three timers (30, 10 and 20 ms) are due at +50. The calls come in the order the timers
    // were added, not in order of due time.
    for (uint64_t interval : {30, 10, 20}) ids.push_back(timer->AddTimer(sink, interval, true));
    g_fakeNow += 50;
    timer->FireDueTimers();
    std::vector<uint32_t> order;
    for (const Call& c : sink->Calls()) order.push_back(c.id);
    EXPECT_EQ(order, ids);
}

TEST_F(CLbTimerTest, DestroyingTheServiceReleasesRemainingTimers) {
    uint32_t a = timer->AddTimer(sink, 100, true);
    uint32_t b = timer->AddTimer(sink, 100, false);
    DestroyTimer();
    // Destroying the service gives each remaining timer a single released notice, never fired or
    // removed.
    EXPECT_EQ(sink->Events(a), (std::vector<uint32_t>{2}));
    EXPECT_EQ(sink->Events(b), (std::vector<uint32_t>{2}));
}

// Sinks that change the list from inside their own call must not upset the pass
// walking it (the sink runs with the service lock held, on the same thread).
TEST_F(CLbTimerTest, SinkChangingTheListDuringAPassIsSafe) {
    uint32_t self = timer->AddTimer(sink, 10, true);
    uint32_t next = timer->AddTimer(sink, 10, true);
    uint32_t third = timer->AddTimer(sink, 10, false);
    uint32_t added = 0;
    sink->onNotify = [&](uint32_t id, uint32_t event) {
        if (id == self && event == ILbTimerSink::kEventFired) {
            EXPECT_TRUE(timer->RemoveTimer(self));   // itself, mid-call
            EXPECT_TRUE(timer->RemoveTimer(next));   // the node the walk goes to next
            added = timer->AddTimer(sink, 0, true);  // due at once, but only from the next pass
        }
        if (id == third && event == ILbTimerSink::kEventReleased) {
            EXPECT_FALSE(timer->RemoveTimer(third)) << "already finished";
        }
    };
    g_fakeNow += 10;
    timer->FireDueTimers();
    sink->onNotify = nullptr;

    EXPECT_EQ(sink->Events(self), (std::vector<uint32_t>{0, 1})) << "no update or release after removal";
    EXPECT_EQ(sink->Events(next), (std::vector<uint32_t>{1})) << "removed before its turn: never fired";
    EXPECT_EQ(sink->Events(third), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(sink->Fired(added), 0) << "added during the pass";
    // Only the timer added during the pass is left: self and next were removed, and third was a
    // one-shot that was released.
    EXPECT_EQ(timer->GetTimerCount(), 1u);

    timer->FireDueTimers();
    EXPECT_EQ(sink->Fired(added), 1);
}

TEST_F(CLbTimerTest, SinkRemovingTimersFromItsRemovalCallIsSafe) {
    uint32_t a = timer->AddTimer(sink, 10, true);
    uint32_t b = timer->AddTimer(sink, 10, true);
    sink->onNotify = [&](uint32_t id, uint32_t event) {
        if (id == a && event == ILbTimerSink::kEventRemoved) {
            // By the time a's removed notice arrives, a is already gone, so removing it again
            // fails while removing b still works.
            EXPECT_FALSE(timer->RemoveTimer(a));
            EXPECT_TRUE(timer->RemoveTimer(b));
        }
    };
    EXPECT_TRUE(timer->RemoveTimer(a));
    sink->onNotify = nullptr;
    EXPECT_EQ(sink->Events(a), (std::vector<uint32_t>{1}));
    EXPECT_EQ(sink->Events(b), (std::vector<uint32_t>{1}));
    EXPECT_EQ(timer->GetTimerCount(), 0u);
}

TEST_F(CLbTimerTest, StopIgnoresNullAndForeignThreads) {
    CLbTimer* other = new CLbTimer(&FakeClock);
    // Start gives the new thread a resolution of 5 ms. Stop called on a different service must
    // leave that thread with its owner.
    CLbTimer::CLbTimerThread* thread = other->Start(5, 0);
    ASSERT_NE(thread, nullptr);
    timer->Stop(nullptr);
    timer->Stop(thread);
    EXPECT_EQ(thread->GetOwner(), other) << "another service's thread is left alone";
    other->Stop(thread);
    other->Unreference();
}

// ---- sink calls made without the service lock ----

// Opens once; waiters pass from then on.
class Gate {
public:
    // The flag is set under the lock before notifying, so a waiter that arrives after Open still
    // passes.
    void Open() {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> g(m_mutex);
        m_cv.wait(g, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Holds one timer's fired call inside the sink until released. A watchdog releases it after
// a long while, so that a caller wrongly stalled behind the call fails the test, not hangs it.
class HeldFiring {
public:
    // Only the first fired call of this id blocks in the hook. The calls for all other timers and
    // events go straight through.
    HeldFiring(RecordingSink* sink, uint32_t id) {
        sink->onNotify = [this, id](uint32_t firedId, uint32_t event) {
            // Notes a removed notice for the same timer that arrives while its fired call is still
            // held.
            if (firedId == id && event == ILbTimerSink::kEventRemoved && m_inside) removedWhileInside = true;
            if (firedId != id || event != ILbTimerSink::kEventFired) return;
            m_inside = true;
            entered.Open();
            m_release.Wait();
            m_inside = false;
        };
        // If nothing releases the call within 20 s, the watchdog records it and opens the gate. A
        // caller stuck behind the call then shows up as a failed check instead of a hung test.
        m_watchdog = std::thread([this] {
            std::unique_lock<std::mutex> g(m_mutex);
            if (!m_cv.wait_for(g, std::chrono::seconds(20), [this] { return m_done; })) {
                watchdogFired = true;
                m_release.Open();
            }
        });
    }
    // Releasing before the join lets the watchdog end even when the test left its block early.
    ~HeldFiring() {
        Release();
        m_watchdog.join();
    }
    // Setting m_done under the lock stops the watchdog's wait, and opening the gate lets the held
    // call return.
    void Release() {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_release.Open();
    }

    Gate entered;
    std::atomic<bool> watchdogFired{false};
    std::atomic<bool> removedWhileInside{false};

private:
    Gate m_release;
    std::atomic<bool> m_inside{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_watchdog;
};

// While one pass is inside a sink's call, other threads add, remove and fire timers without
// waiting for it, and a second pass leaves the timer in flight to the first.
TEST_F(CLbTimerTest, ASinkInsideItsCallStallsNoOtherCaller) {
    // The 1000 ms interval keeps removed out of the first pass, so only held and other are due at
    // +10.
    const uint32_t held = timer->AddTimer(sink, 10, true);
    const uint32_t other = timer->AddTimer(sink, 10, true);
    const uint32_t removed = timer->AddTimer(sink, 1000, true);
    {
        HeldFiring firing(sink, held);
        g_fakeNow += 10;
        // The pass runs on its own thread and stays inside held's fired call until the call is
        // released.
        std::thread pass([&] { timer->FireDueTimers(); });
        firing.entered.Wait();

        const uint32_t added = timer->AddTimer(sink, 5, false);
        EXPECT_NE(added, 0u);
        EXPECT_TRUE(timer->RemoveTimer(removed));
        timer->FireDueTimers();  // the second pass
        EXPECT_FALSE(firing.watchdogFired) << "a caller waited for the sink's call";
        // The count stays at 1, so the second pass skipped the timer whose call was still in
        // flight.
        EXPECT_EQ(sink->Fired(held), 1) << "the second pass fired the timer in flight again";

        firing.Release();
        pass.join();
        sink->onNotify = nullptr;
        EXPECT_TRUE(timer->RemoveTimer(added));
    }
    // After the scope, held has only its one fired event: no removal or release reached it.
    EXPECT_EQ(sink->Events(held), (std::vector<uint32_t>{0}));
    EXPECT_EQ(sink->Events(removed), (std::vector<uint32_t>{1}));
    // Fired once, by whichever pass reached it first.
    EXPECT_EQ(sink->Fired(other), 1);
    uint64_t due = 0;
    ASSERT_TRUE(timer->GetTimerDue(held, &due));
    // The old due equalled the pass time, so moving on by the interval gives the current clock
    // plus 10.
    EXPECT_EQ(due, g_fakeNow + 10) << "the first pass still moved its timer on";
}

// Removing a timer while another thread is inside its fired call waits for that call, so the
// removal notice comes last and nothing fires after RemoveTimer returns.
TEST_F(CLbTimerTest, RemovingATimerInFlightWaitsForItsCall) {
    const uint32_t id = timer->AddTimer(sink, 10, true);
    std::atomic<bool> returned{false};
    bool result = false;
    {
        HeldFiring firing(sink, id);
        g_fakeNow += 10;
        std::thread pass([&] { timer->FireDueTimers(); });
        firing.entered.Wait();
        std::thread remover([&] {
            result = timer->RemoveTimer(id);
            returned = true;
        });
        // The remover counts as waiting once it blocks on the in-flight call, and it must not
        // return before that.
        EXPECT_TRUE(WaitUntilDone([&] { return timer->GetRemoversWaiting() == 1; }));
        EXPECT_FALSE(returned);
        firing.Release();
        remover.join();
        pass.join();
        // The removed notice comes only after the held fired call has left the sink.
        EXPECT_FALSE(firing.removedWhileInside);
        EXPECT_FALSE(firing.watchdogFired);
        sink->onNotify = nullptr;
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(sink->Events(id), (std::vector<uint32_t>{0, 1}));
    g_fakeNow += 100;
    timer->FireDueTimers();
    EXPECT_EQ(sink->Events(id), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(timer->GetRemoversWaiting(), 0);
}

// ---- timer threads with the real clock ----

// A thread that owns work: it runs posted work messages until told to quit.
class OwnerThread {
public:
    // The constructor spins until the thread has written its id. The local it captures therefore
    // stays alive for the only write to it.
    OwnerThread() {
        std::atomic<uint32_t> id{0};
        m_thread = std::thread([&id] {
            vplat::EnsureMessageQueue();
            id = vplat::GetCurrentThreadId();
            vplat::MSG msg;
            while (vplat::GetMessage(&msg) > 0) LbDispatchWorkMessage(&msg);
            vplat::RemoveMessageQueue();
        });
        while (id == 0) std::this_thread::yield();
        m_id = id;
    }
    ~OwnerThread() {
        // The quit is posted before the join, because otherwise the loop would never end and join
        // would block.
        vplat::PostThreadMessage(m_id, vplat::WM_QUIT, 0, 0);
        m_thread.join();
    }
    uint32_t Id() const { return m_id; }

private:
    std::thread m_thread;
    uint32_t m_id = 0;
};

// Carries timer events to the sink's owner thread, as the modules' proxies do.
class TimerSinkProxy : public CLbProxy, public ILbTimerSink {
public:
    // Each interface method is forwarded to CLbProxy, so the proxy's own reference counting serves
    // both bases.
    HRESULT QueryInterface(const IID& iid, void** out) override { return CLbProxy::QueryInterface(iid, out); }
    int32_t AddRef() override { return CLbProxy::AddRef(); }
    int32_t Release() override { return CLbProxy::Release(); }
    int32_t Reference() override { return CLbProxy::Reference(); }
    int32_t Unreference() override { return CLbProxy::Unreference(); }
    int32_t SelfDelete() override { return CLbProxy::SelfDelete(); }
    int32_t DebugReference(const char*, int32_t) override { return 0; }
    int32_t DebugUnreference(const char*, int32_t) override { return 0; }

    // Each notice becomes a heap Stub handed to PerformWork. The Stub deletes itself whether it is
    // executed or discarded.
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override {
        PerformWork(new Stub(id, event));
        return 0;
    }

private:
    class Stub final : public ILbStub {
    public:
        Stub(uint32_t id, uint32_t event) : m_id(id), m_event(event) {}
        // The target is the sink given to Bind, so the notice reaches it on the thread that
        // dispatches the work.
        void Execute(void* target) override {
            static_cast<ILbTimerSink*>(target)->NotifyTimeEvent(m_id, m_event);
            delete this;
        }
        void Discard() override { delete this; }

    private:
        uint32_t m_id, m_event;
    };
};

// Sleeps 2 ms between checks, unlike WaitUntilDone, because these waits follow real time.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(CLbTimerThreadTest, TimersFireOnTheOwnerThreadWithTwoResolutionsSideBySide) {
    CLbTimer* timer = new CLbTimer();
    RecordingSink* sink = new RecordingSink();
    {
        OwnerThread owner;
        TimerSinkProxy proxy;
        // Binding to owner.Id() sends every notice through the owner thread's queue instead of the
        // timer thread.
        proxy.Bind(static_cast<ILbTimerSink*>(sink), static_cast<ILbTimerSink*>(sink), 0, owner.Id());

        // Two threads with different resolutions serve the same service at once.
        CLbTimer::CLbTimerThread* slow = timer->Start(250, 0);
        CLbTimer::CLbTimerThread* fast = timer->Start(20, 0);
        ASSERT_NE(slow, nullptr);
        ASSERT_NE(fast, nullptr);
        EXPECT_EQ(slow->GetResolution(), 250u);
        EXPECT_EQ(fast->GetResolution(), 20u);

        uint32_t repeating = timer->AddTimer(&proxy, 20, true);
        uint32_t once = timer->AddTimer(&proxy, 30, false);
        // Only the 20 ms thread can give a 20 ms timer ten firings in well under a second.
        EXPECT_TRUE(WaitUntil([&] { return sink->Fired(repeating) >= 10; }, 2000));
        EXPECT_TRUE(WaitUntil([&] { return sink->Events(once).size() == 2; }, 2000));
        EXPECT_EQ(sink->Events(once), (std::vector<uint32_t>{0, 2}));

        timer->Stop(fast);
        timer->Stop(slow);
        EXPECT_TRUE(timer->RemoveTimer(repeating));
        // The count drops back to 1 only after the proxy's releases have reached the sink on its
        // owner thread.
        EXPECT_TRUE(WaitUntil([&] { return sink->GetReferenceCount() == 1; }, 2000))
            << "the proxy's releases reach the sink on its owner thread";
        for (const Call& c : sink->Calls()) EXPECT_EQ(c.threadId, owner.Id());
        EXPECT_EQ(sink->Events(repeating).back(), ILbTimerSink::kEventRemoved);
    }
    timer->Unreference();
    sink->Unreference();
}

TEST(CLbTimerThreadTest, StoppedThreadNoLongerFires) {
    CLbTimer* timer = new CLbTimer();
    RecordingSink* sink = new RecordingSink();
    CLbTimer::CLbTimerThread* thread = timer->Start(5, 0);
    ASSERT_NE(thread, nullptr);
    // Interval 0 fires at every pass of the 5 ms thread.
    uint32_t id = timer->AddTimer(sink, 0, true);
    EXPECT_TRUE(WaitUntil([&] { return sink->Fired(id) >= 2; }, 2000));
    timer->Stop(thread);
    int fired = sink->Fired(id);
    // After 30 ms with the thread stopped, the count of firings has not grown.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sink->Fired(id), fired);
    timer->Unreference();
    sink->Unreference();
}

// The threads wait for the earliest due time, not for their resolution: with a resolution of
// a minute, timers added to an idle service (and one due earlier than the one waited for)
// still fire in time, and a standing-by thread takes over when the running one stops.
TEST(CLbTimerThreadTest, ThreadsWaitForTheNextDueTimeNotTheirResolution) {
    CLbTimer* timer = new CLbTimer();
    RecordingSink* sink = new RecordingSink();
    // A resolution of one minute would miss every deadline below if the threads waited out their
    // full resolution.
    CLbTimer::CLbTimerThread* first = timer->Start(60000, 0);
    CLbTimer::CLbTimerThread* second = timer->Start(60000, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // late is due in ten minutes and must not fire during the test. Its wait is cut short when
    // soon is added.
    uint32_t late = timer->AddTimer(sink, 600000, false);
    uint32_t soon = timer->AddTimer(sink, 5, false);
    EXPECT_TRUE(WaitUntil([&] { return sink->Events(soon).size() == 2; }, 5000)) << "an earlier timer wakes the wait";
    EXPECT_EQ(sink->Fired(late), 0);

    timer->Stop(first);
    // Added after the first thread stops, so only the second thread can run its passes.
    uint32_t repeating = timer->AddTimer(sink, 5, true);
    EXPECT_TRUE(WaitUntil([&] { return sink->Fired(repeating) >= 3; }, 5000)) << "the other thread runs the passes";
    timer->Stop(second);
    EXPECT_TRUE(timer->RemoveTimer(repeating));
    EXPECT_TRUE(timer->RemoveTimer(late));
    timer->Unreference();
    sink->Unreference();
}

// GetInstance hands back the same non-null service each time it is called.
TEST(CLbTimerThreadTest, GetInstanceIsOneService) {
    EXPECT_NE(CLbTimer::GetInstance(), nullptr);
    EXPECT_EQ(CLbTimer::GetInstance(), CLbTimer::GetInstance());
}

}  // namespace
