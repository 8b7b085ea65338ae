/*
 * Checks the platform layer's events, threads, clocks and random source against the behaviour
 * these cases pin down. Auto-reset events are consumed by one successful wait, manual ones stay
 * set, and a wait-all takes nothing unless every event is set. A thread reports its id before it
 * runs, keeps its exit code once ended, and can be closed while still running. Lowering priority
 * affects only the calling thread, and a thread's message queue is gone once the thread ends. The
 * counter is checked to tick in nanoseconds and move forward, local time for field ranges, and
 * GUIDs for their version 4 and variant bits.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/Random.h"
#include "platform/Thread.h"

namespace {

using vplat::kInfinite;
using vplat::kWaitObject0;
using vplat::kWaitTimeout;

// One parameter set: whether the event is manual-reset, and the time-out every wait in the test
// uses; a 0 time-out makes each wait a poll.
struct EventCase {
    bool manual;
    uint32_t waitMs;
};

class EventModes : public ::testing::TestWithParam<EventCase> {};

// A successful wait consumes an auto-reset event (also with a zero time-out); a manual one stays set.
TEST_P(EventModes, SignalIsConsumedOnlyByAutoReset) {
    const EventCase c = GetParam();
    vplat::Event* ev = vplat::CreateEvent(c.manual, false);
    ASSERT_NE(ev, nullptr);
    // The event is created unset, so the first wait can only time out.
    EXPECT_EQ(vplat::WaitForEvent(ev, c.waitMs), kWaitTimeout);
    ASSERT_TRUE(vplat::SetEvent(ev));
    EXPECT_EQ(vplat::WaitForEvent(ev, c.waitMs), kWaitObject0);
    // This second wait is where the modes differ: the wait before it already cleared an auto-reset
    // event.
    EXPECT_EQ(vplat::WaitForEvent(ev, c.waitMs), c.manual ? kWaitObject0 : kWaitTimeout);
    // Resetting clears a manual event; an auto-reset one is already clear here, and the reset must
    // still report success.
    ASSERT_TRUE(vplat::ResetEvent(ev));
    EXPECT_EQ(vplat::WaitForEvent(ev, c.waitMs), kWaitTimeout);
    vplat::CloseEvent(ev);
}

// Four cases, auto and manual, each with a 0 ms and a 5 ms time-out; the name lambda turns them
// into names such as AutoWait0ms and ManualWait5ms.
INSTANTIATE_TEST_SUITE_P(Modes, EventModes,
                         ::testing::Values(EventCase{false, 0}, EventCase{false, 5}, EventCase{true, 0},
                                           EventCase{true, 5}),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                             return std::string(info.param.manual ? "Manual" : "Auto") + "Wait" +
                                    std::to_string(info.param.waitMs) + "ms";
                         });

TEST(Event, InitialStateAndNullHandle) {
    // Created auto-reset and already set, so the first zero time-out wait takes the signal and the
    // second finds it gone.
    vplat::Event* ev = vplat::CreateEvent(false, true);
    EXPECT_EQ(vplat::WaitForEvent(ev, 0), kWaitObject0);
    EXPECT_EQ(vplat::WaitForEvent(ev, 0), kWaitTimeout);
    vplat::CloseEvent(ev);
    // Closing null must be accepted; waiting on, setting or resetting null must report failure.
    vplat::CloseEvent(nullptr);
    EXPECT_EQ(vplat::WaitForEvent(nullptr, 0), vplat::kWaitFailed);
    EXPECT_FALSE(vplat::SetEvent(nullptr));
    EXPECT_FALSE(vplat::ResetEvent(nullptr));
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
    vplat::Event* ev = vplat::CreateEvent(false, false);
    std::atomic<int> woken{0};
    std::thread a([&] {
        if (vplat::WaitForEvent(ev, kInfinite) == kWaitObject0) ++woken;
    });
    std::thread b([&] {
        if (vplat::WaitForEvent(ev, kInfinite) == kWaitObject0) ++woken;
    });
    // Signals do not add up, so give the second only once the first has been taken.
    vplat::SetEvent(ev);
    // Polls for up to about 5 seconds (5000 sleeps of 1 ms) until one waiter wakes; the count must
    // then be exactly 1.
    for (int i = 0; i < 5000 && woken.load() == 0; ++i) vplat::Sleep(1);
    EXPECT_EQ(woken.load(), 1);
    // A further 5 ms gives a wrongly released second waiter time to show up in the count.
    vplat::Sleep(5);
    EXPECT_EQ(woken.load(), 1);  // the one signal released only one waiter
    vplat::SetEvent(ev);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    // Each of the two signals was taken by a waiter, so none is left over.
    EXPECT_EQ(vplat::WaitForEvent(ev, 0), kWaitTimeout);
    vplat::CloseEvent(ev);
}

TEST(Event, WaitAllWaitsForEveryEvent) {
    // Mixed modes: evs[1] is manual-reset, evs[0] and evs[2] are auto-reset.
    vplat::Event* evs[3] = {vplat::CreateEvent(false, false), vplat::CreateEvent(true, false),
                            vplat::CreateEvent(false, false)};
    // Sets the three events one by one, 2 ms apart, so the wait-all must outlast the first two
    // signals.
    std::thread setter([&] {
        for (vplat::Event* e : evs) {
            vplat::Sleep(2);
            vplat::SetEvent(e);
        }
    });
    EXPECT_EQ(vplat::WaitForAllEvents(evs, 3, kInfinite), kWaitObject0);
    setter.join();
    EXPECT_EQ(vplat::WaitForEvent(evs[0], 0), kWaitTimeout);  // consumed
    EXPECT_EQ(vplat::WaitForEvent(evs[1], 0), kWaitObject0);  // manual stays

    // A timed-out wait-all takes nothing: the auto-reset event set before stays set.
    vplat::SetEvent(evs[0]);
    vplat::ResetEvent(evs[1]);
    // evs[1] was just reset, so not every event is set and the wait gives up after 10 ms.
    EXPECT_EQ(vplat::WaitForAllEvents(evs, 3, 10), kWaitTimeout);
    EXPECT_EQ(vplat::WaitForEvent(evs[0], 0), kWaitObject0);

    // A null array with a count of 0 is reported as a failure, not as an immediate success.
    EXPECT_EQ(vplat::WaitForAllEvents(nullptr, 0, 0), vplat::kWaitFailed);
    for (vplat::Event* e : evs) vplat::CloseEvent(e);
}

// Holds a started thread at the gate until the test opens it, so the test can inspect the thread
// while it is still running; the event is manual-reset, so one SetEvent opens the gate for good.
struct Gate {
    vplat::Event* open = vplat::CreateEvent(true, false);
    // The id the thread reads for itself, compared later with the id CreateThread handed back.
    std::atomic<uint32_t> seenId{0};
    std::atomic<bool> finished{false};
    ~Gate() { vplat::CloseEvent(open); }
};

// Thread body: records its own id, waits for the gate, marks itself finished and ends with exit
// code 7.
uint32_t GatedProc(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    g->seenId = vplat::GetCurrentThreadId();
    vplat::WaitForEvent(g->open, kInfinite);
    g->finished = true;
    return 7;
}

TEST(Thread, IdIsKnownBeforeTheThreadRuns) {
    Gate g;
    uint32_t id = 0;
    // The new thread's id comes back through the third argument at creation time, before the
    // thread body has run.
    vplat::Thread* t = vplat::CreateThread(GatedProc, &g, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(vplat::GetThreadId(t), id);
    EXPECT_NE(id, vplat::GetCurrentThreadId());

    // The thread is parked at the gate, so a 10 ms wait times out and there is no exit code yet.
    EXPECT_EQ(vplat::WaitForThread(t, 10), kWaitTimeout);
    uint32_t code = 0;
    EXPECT_FALSE(vplat::GetThreadExitCode(t, &code));

    vplat::SetEvent(g.open);
    EXPECT_EQ(vplat::WaitForThread(t, kInfinite), kWaitObject0);
    EXPECT_EQ(g.seenId.load(), id);
    ASSERT_TRUE(vplat::GetThreadExitCode(t, &code));
    EXPECT_EQ(code, 7u);
    // An ended thread stays signalled, so later waits on it return at once.
    EXPECT_EQ(vplat::WaitForThread(t, 0), kWaitObject0);
    vplat::CloseThread(t);
}

TEST(Thread, ClosingARunningThreadLetsItFinish) {
    Gate g;
    uint32_t id = 0;
    vplat::Thread* t = vplat::CreateThread(GatedProc, &g, &id);
    ASSERT_NE(t, nullptr);
    // -1 is one step below normal; the result is deliberately not checked.
    vplat::SetThreadPriority(t, -1);  // best effort; must not disturb the thread
    // Closing before the thread ends must not stop it: it still finishes once the gate opens,
    // which is checked by polling finished for up to about 2 seconds.
    vplat::CloseThread(t);
    vplat::SetEvent(g.open);
    for (int i = 0; i < 2000 && !g.finished; ++i) vplat::Sleep(1);
    EXPECT_TRUE(g.finished.load());
}

// Runs on a new thread: lowers its own priority, then reads the nice value back by passing its own
// thread id to getpriority; returns 1 if either step fails.
uint32_t LowerOwnPriority(void* arg) {
    auto* niceSeen = static_cast<int*>(arg);
    if (!vplat::SetCurrentThreadPriority(-1)) return 1;
    // getpriority can legitimately return -1, so errno is cleared before the call and checked
    // after it.
    errno = 0;
    *niceSeen = getpriority(PRIO_PROCESS, static_cast<id_t>(vplat::GetCurrentThreadId()));
    return errno ? 1 : 0;
}

// One step below normal lowers only that thread, not the whole process.
TEST(Thread, LowerPriorityAppliesToThatThreadOnly) {
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);
    int niceSeen = -100;
    vplat::Thread* t = vplat::CreateThread(LowerOwnPriority, &niceSeen, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(vplat::WaitForThread(t, vplat::kInfinite), kWaitObject0);
    uint32_t code = 1;
    ASSERT_TRUE(vplat::GetThreadExitCode(t, &code));
    EXPECT_EQ(code, 0u);
    // Nice values top out at 19, so one step lower is processNice + 1 (0 becomes 1), while a
    // process already at 19 stays at 19.
    EXPECT_EQ(niceSeen, processNice < 19 ? processNice + 1 : 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())), processNice);
    // Once the thread has ended, setting its priority must fail.
    EXPECT_FALSE(vplat::SetThreadPriority(t, -1));  // ended: its id may be someone else's now
    vplat::CloseThread(t);
}

// Creates the calling thread's queue and then ends at once, so the queue should be gone by the
// time the wait on the thread returns.
uint32_t MakeQueueAndEnd(void*) {
    vplat::EnsureMessageQueue();
    return 0;
}

TEST(Thread, PostsToAnEndedThreadFail) {
    uint32_t id = 0;
    vplat::Thread* t = vplat::CreateThread(MakeQueueAndEnd, nullptr, &id);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(vplat::WaitForThread(t, kInfinite), kWaitObject0);
    EXPECT_FALSE(vplat::HasMessageQueue(id));
    EXPECT_FALSE(vplat::PostThreadMessage(id, vplat::WM_USER, 0, 0));
    vplat::CloseThread(t);

    // Threads started another way lose their queue when they end too.
    uint32_t other = 0;
    std::thread([&] {
        vplat::EnsureMessageQueue();
        other = vplat::GetCurrentThreadId();
    }).join();
    EXPECT_NE(other, 0u);
    EXPECT_FALSE(vplat::PostThreadMessage(other, vplat::WM_USER, 0, 0));
}

// Four threads each read their id twice and record it only if both reads agree and are nonzero;
// together with the main thread's id, five distinct entries show the ids are unique and stable.
TEST(Thread, IdsAreDistinctAndStable) {
    std::set<uint32_t> ids;
    std::mutex m;
    std::thread ts[4];
    for (auto& t : ts)
        t = std::thread([&] {
            const uint32_t a = vplat::GetCurrentThreadId();
            const uint32_t b = vplat::GetCurrentThreadId();
            std::lock_guard<std::mutex> lock(m);
            if (a == b && a != 0) ids.insert(a);
        });
    for (auto& t : ts) t.join();
    ids.insert(vplat::GetCurrentThreadId());
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(vplat::GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
}

TEST(Clock, MonotonicCountersAdvance) {
    // The counter ticks in nanoseconds, so a 20 ms sleep must advance it by at least 20,000,000.
    EXPECT_EQ(vplat::QueryPerformanceFrequency(), 1000000000u);
    const uint64_t c0 = vplat::QueryPerformanceCounter();
    const uint64_t m0 = vplat::MonotonicMs();
    vplat::Sleep(20);
    const uint64_t c1 = vplat::QueryPerformanceCounter();
    const uint64_t m1 = vplat::MonotonicMs();
    EXPECT_GE(c1 - c0, 20000000u);
    EXPECT_GE(m1 - m0, 20u);
    // The 5 second upper bound also fails a millisecond clock that counts in the wrong unit.
    EXPECT_LT(m1 - m0, 5000u);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
    const vplat::SystemTime st = vplat::GetLocalTime();
    EXPECT_GE(st.year, 2020);
    EXPECT_GE(st.month, 1);
    EXPECT_LE(st.month, 12);
    EXPECT_GE(st.day, 1);
    EXPECT_LE(st.day, 31);
    EXPECT_LE(st.dayOfWeek, 6);
    EXPECT_LE(st.hour, 23);
    EXPECT_LE(st.minute, 59);
    EXPECT_LE(st.second, 59);
    EXPECT_LE(st.milliseconds, 999);
}

TEST(Random, GuidsCarryVersionAndVariant) {
    uint8_t first[16], g[16];
    ASSERT_TRUE(vplat::NewGuid(first));
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(vplat::NewGuid(g));
        // Bytes 6 and 7 form the third field, least significant byte first; its top four bits hold
        // the version, which must be 4.
        const uint16_t data3 = static_cast<uint16_t>(g[6] | (g[7] << 8));
        EXPECT_EQ(data3 >> 12, 4);
        // The top two bits of byte 8 hold the variant, which must be binary 10.
        EXPECT_EQ(g[8] >> 6, 2);
        // Each of the 32 new GUIDs must differ from the first one.
        EXPECT_NE(std::memcmp(first, g, 16), 0);
    }
    uint8_t buf[64] = {};
    EXPECT_TRUE(vplat::CryptoRandom(buf, sizeof buf));
    // Asking for zero bytes into null succeeds, but a nonzero length into null fails.
    EXPECT_TRUE(vplat::CryptoRandom(nullptr, 0));
    EXPECT_FALSE(vplat::CryptoRandom(nullptr, 4));
}

}  // namespace
