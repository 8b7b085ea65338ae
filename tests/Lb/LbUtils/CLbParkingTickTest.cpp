#include "Lb/LbUtils/CLbParkingTick.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

uint64_t g_parkingNow = 0;
uint64_t ParkingClock() { return g_parkingNow; }

// A module's sink: hands every event to its tick first, as the modules do, and counts the
// firings it would run a tick pass for.
class ParkingSink : public ILbTimerSink, public CLbReference {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    explicit ParkingSink(CLbParkingTick* tick) : m_pTick(tick) {}
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override {
        if (m_pTick->OnTimeEvent(id, event)) ++wakes;
        if (event == kEventFired) ++passes;
        return 0;
    }
    int passes = 0;
    int wakes = 0;

private:
    CLbParkingTick* m_pTick;
};

class ParkingStub : public ILbStub {
public:
    explicit ParkingStub(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Execute(void*) override { m_fn(); }
    void Discard() override {}

private:
    std::function<void()> m_fn;
};

class CLbParkingTickTest : public ::testing::Test {
protected:
    void SetUp() override {
        vplat::EnsureMessageQueue();
        g_parkingNow = 1000000;
        timer = new CLbTimer(&ParkingClock);
        sink = new ParkingSink(&tick);
        tick.Start(timer, sink);
    }
    void TearDown() override {
        tick.Stop();
        EXPECT_EQ(timer->GetTimerCount(), 0u) << "stopping leaves no timer behind";
        EXPECT_EQ(sink->GetReferenceCount(), 1);
        sink->Unreference();
        timer->Unreference();
    }
    // Work arriving on the module's thread, as a message posted to it.
    void RunWork(std::function<void()> fn = [] {}) {
        ParkingStub work(std::move(fn));
        ASSERT_TRUE(LbPostWorkMessage(0, vplat::GetCurrentThreadId(), &work, nullptr));
        ASSERT_EQ(LbRunPendingWorkMessages(), 1);
    }
    int PassesAfter(uint64_t ms) {
        const int before = sink->passes;
        g_parkingNow += ms;
        timer->FireDueTimers();
        return sink->passes - before;
    }

    CLbParkingTick tick{250};
    CLbTimer* timer = nullptr;
    ParkingSink* sink = nullptr;
};

TEST_F(CLbParkingTickTest, TicksUntilParkedThenOnlyItsWakeFires) {
    EXPECT_EQ(PassesAfter(250), 1);
    ASSERT_TRUE(tick.Park(1000));
    EXPECT_TRUE(tick.IsParked());
    EXPECT_FALSE(tick.Park(10)) << "parking twice keeps the first wake";
    EXPECT_EQ(timer->GetTimerCount(), 1u) << "the wake only";
    EXPECT_EQ(PassesAfter(999), 0);
    // The wake reaches the module as one of its thread's work items (through its proxy).
    int passes = 0;
    RunWork([&] { passes = PassesAfter(1); });
    EXPECT_EQ(passes, 1) << "the wake runs a pass";
    EXPECT_EQ(sink->wakes, 1);
    EXPECT_FALSE(tick.IsParked());
    EXPECT_EQ(tick.GetWakeId(), 0u);
    uint64_t due = 0;
    ASSERT_TRUE(timer->GetTimerDue(tick.GetTickId(), &due));
    EXPECT_EQ(due, g_parkingNow + 250) << "the tick starts over one interval after the wake";
}

TEST_F(CLbParkingTickTest, WorkUnparksButTimerEventsDoNot) {
    // Parked from inside a work item, as a module parks from its tick: that item is no news.
    RunWork([&] { ASSERT_TRUE(tick.Park(CLbParkingTick::kNoWake)); });
    EXPECT_TRUE(tick.IsParked());
    EXPECT_EQ(timer->GetTimerCount(), 0u) << "no wake asked for, none set";
    EXPECT_EQ(PassesAfter(60000), 0);

    // A timer event reaching the module is no work (a removal notice or another timer's firing).
    RunWork([&] { sink->NotifyTimeEvent(77, ILbTimerSink::kEventRemoved); });
    EXPECT_TRUE(tick.IsParked());
    // Nor is a proxy's release of a reference, which every timer removal posts.
    ASSERT_TRUE(
        LbPostWorkMessage(0, vplat::GetCurrentThreadId(), CLbStubCLbReference_Unreference::Instance(), nullptr));
    LbRunPendingWorkMessages();
    EXPECT_TRUE(tick.IsParked());

    RunWork();
    EXPECT_FALSE(tick.IsParked());
    EXPECT_EQ(PassesAfter(250), 1);
    // Ticking, the work items pass unwatched; parked again from a tick, the next one is seen.
    RunWork();
    RunWork([&] {
        sink->NotifyTimeEvent(77, ILbTimerSink::kEventFired);
        ASSERT_TRUE(tick.Park(CLbParkingTick::kNoWake));
    });
    EXPECT_TRUE(tick.IsParked());
    RunWork();
    EXPECT_FALSE(tick.IsParked());
}

TEST_F(CLbParkingTickTest, WorkBeforeTheWakeRemovesIt) {
    RunWork([&] { ASSERT_TRUE(tick.Park(5000)); });
    ASSERT_TRUE(tick.IsParked());
    const uint32_t wake = tick.GetWakeId();
    RunWork();
    EXPECT_FALSE(timer->GetTimerDue(wake, nullptr)) << "the wake is removed";
    EXPECT_EQ(tick.GetWakeId(), 0u);
    EXPECT_EQ(timer->GetTimerCount(), 1u) << "the tick only";
    // The wake's removal notice reaching the sink later starts nothing twice.
    EXPECT_FALSE(tick.OnTimeEvent(wake, ILbTimerSink::kEventRemoved));
    EXPECT_EQ(timer->GetTimerCount(), 1u);
}

TEST_F(CLbParkingTickTest, StoppedTickNeitherParksNorStartsAgain) {
    ASSERT_TRUE(tick.Park(5000));
    tick.Stop();
    EXPECT_EQ(timer->GetTimerCount(), 0u);
    RunWork();
    tick.Unpark();
    EXPECT_FALSE(tick.Park(10));
    EXPECT_EQ(timer->GetTimerCount(), 0u) << "no tick once stopped, whatever comes";
    EXPECT_EQ(PassesAfter(10000), 0);
}

TEST(CLbParkingTickNoTimer, WithoutATimerNothingTicksOrParks) {
    vplat::EnsureMessageQueue();
    CLbParkingTick tick(100);
    tick.Start(nullptr, nullptr);
    EXPECT_FALSE(tick.IsStarted());
    EXPECT_FALSE(tick.Park(10));
    tick.Unpark();
    EXPECT_EQ(tick.GetTickId(), 0u);
}

// ---- on the owner's own timer functions, the owner deciding when the tick rests ----

// The owner's timers as a module's test environment keeps them: id -> (period, repeat).
struct OwnerTimers {
    struct Timer {
        uint64_t period;
        bool repeat;
    };
    CLbParkingTick::TTimerFunctions Functions() {
        CLbParkingTick::TTimerFunctions f;
        f.add = [this](uint64_t ms, bool repeat) -> uint32_t {
            if (refuse) return 0;
            timers[++last] = {ms, repeat};
            return last;
        };
        f.remove = [this](uint32_t id) { timers.erase(id); };
        return f;
    }
    std::map<uint32_t, Timer> timers;
    uint32_t last = 0;
    bool refuse = false;
};

TEST(CLbParkingTickOwnerTimers, WorkLeavesItParkedAndTheWakeMovesWithTheDueTime) {
    vplat::EnsureMessageQueue();
    OwnerTimers owner;
    CLbParkingTick tick(5000);
    tick.Start(owner.Functions(), false);
    ASSERT_TRUE(tick.IsStarted());
    ASSERT_EQ(owner.timers.size(), 1u);
    EXPECT_EQ(owner.timers.at(tick.GetTickId()).period, 5000u);

    ASSERT_TRUE(tick.Park(200));
    const uint32_t first = tick.GetWakeId();
    ASSERT_EQ(owner.timers.size(), 1u) << "the tick gives way to its wake";
    EXPECT_FALSE(owner.timers.at(first).repeat);
    ParkingStub work([] {});
    ASSERT_TRUE(LbPostWorkMessage(0, vplat::GetCurrentThreadId(), &work, nullptr));
    LbRunPendingWorkMessages();
    EXPECT_TRUE(tick.IsParked()) << "unwatched, work does not start the tick";

    // The due time moves: one wake, the new one; a refused timer keeps the old.
    ASSERT_TRUE(tick.MoveWake(800));
    EXPECT_EQ(owner.timers.count(first), 0u);
    ASSERT_EQ(owner.timers.size(), 1u);
    EXPECT_EQ(owner.timers.at(tick.GetWakeId()).period, 800u);
    owner.refuse = true;
    const uint32_t kept = tick.GetWakeId();
    EXPECT_FALSE(tick.MoveWake(100));
    EXPECT_EQ(tick.GetWakeId(), kept);
    owner.refuse = false;
    ASSERT_TRUE(tick.MoveWake(CLbParkingTick::kNoWake));
    EXPECT_TRUE(owner.timers.empty()) << "nothing due: no wake at all";
    EXPECT_TRUE(tick.IsParked());

    tick.Unpark();
    EXPECT_FALSE(tick.MoveWake(10)) << "only a parked tick has a wake to move";
    ASSERT_EQ(owner.timers.size(), 1u);
    EXPECT_TRUE(owner.timers.at(tick.GetTickId()).repeat);
    tick.Stop();
    EXPECT_TRUE(owner.timers.empty());
}

TEST(CLbParkingTickOwnerTimers, ANewIntervalRestartsTheTickParkedOrNot) {
    OwnerTimers owner;
    CLbParkingTick tick(5000);
    tick.SetInterval(200);
    EXPECT_TRUE(owner.timers.empty()) << "not started: nothing set";
    tick.Start(owner.Functions(), false);
    ASSERT_EQ(owner.timers.size(), 1u);
    EXPECT_EQ(owner.timers.begin()->second.period, 200u);

    tick.SetInterval(1000);
    ASSERT_EQ(owner.timers.size(), 1u) << "the old period's tick is gone";
    EXPECT_EQ(owner.timers.at(tick.GetTickId()).period, 1000u);

    ASSERT_TRUE(tick.Park(300));
    tick.SetInterval(400);
    EXPECT_FALSE(tick.IsParked());
    EXPECT_EQ(tick.GetWakeId(), 0u);
    ASSERT_EQ(owner.timers.size(), 1u);
    EXPECT_EQ(owner.timers.at(tick.GetTickId()).period, 400u);

    // The wake firing leaves the choice to the owner: a new interval (or Unpark) starts the
    // tick again.
    ASSERT_TRUE(tick.Park(50));
    const uint32_t wake = tick.GetWakeId();
    owner.timers.erase(wake);  // spent, as a one-shot is
    EXPECT_TRUE(tick.OnTimeEvent(wake, ILbTimerSink::kEventFired));
    EXPECT_FALSE(tick.IsParked());
    EXPECT_TRUE(tick.IsTicking());
    tick.SetInterval(600);
    ASSERT_EQ(owner.timers.size(), 1u);
    EXPECT_EQ(owner.timers.at(tick.GetTickId()).period, 600u);
    tick.Stop();
}

// Unwatched, the owner decides in the wake's work item: resting again sets only the next wake,
// going on sets the tick once.
TEST(CLbParkingTickOwnerTimers, UnwatchedWakeParksAgainOrUnparks) {
    OwnerTimers owner;
    CLbParkingTick tick(250);
    tick.Start(owner.Functions(), false);
    ASSERT_TRUE(tick.Park(30000));
    for (int round = 0; round < 3; ++round) {
        const uint32_t wake = tick.GetWakeId();
        const uint32_t added = owner.last;
        owner.timers.erase(wake);
        EXPECT_TRUE(tick.OnTimeEvent(wake, ILbTimerSink::kEventFired));
        EXPECT_EQ(owner.last, added) << "no tick set before the owner decides";
        ASSERT_TRUE(tick.Park(30000));
        EXPECT_EQ(owner.last, added + 1) << "the next wake alone was set";
        ASSERT_EQ(owner.timers.size(), 1u);
        EXPECT_FALSE(owner.timers.begin()->second.repeat);
    }
    const uint32_t wake = tick.GetWakeId();
    owner.timers.erase(wake);
    EXPECT_TRUE(tick.OnTimeEvent(wake, ILbTimerSink::kEventFired));
    tick.Unpark();
    ASSERT_NE(tick.GetTickId(), 0u);
    ASSERT_EQ(owner.timers.size(), 1u);
    EXPECT_TRUE(owner.timers.at(tick.GetTickId()).repeat);
    tick.Unpark();
    EXPECT_EQ(owner.timers.size(), 1u) << "ticking already: nothing more";
    tick.Stop();
    EXPECT_TRUE(owner.timers.empty());
}

// An idle module wakes for its next due time and rests again at once: the timer sees only the
// wakes, never a tick set and taken back in between (each would wake its thread for nothing).
TEST(CLbParkingTickOwnerTimers, AWakeThatParksAgainSetsNoTick) {
    vplat::EnsureMessageQueue();
    OwnerTimers owner;
    CLbParkingTick tick(250);
    tick.Start(owner.Functions());
    ASSERT_TRUE(tick.Park(30000));
    for (int round = 0; round < 3; ++round) {
        const uint32_t wake = tick.GetWakeId();
        const uint32_t added = owner.last;
        ParkingStub woken([&] {
            owner.timers.erase(wake);  // spent, as a one-shot is
            EXPECT_TRUE(tick.OnTimeEvent(wake, ILbTimerSink::kEventFired));
            EXPECT_TRUE(tick.IsTicking());
            ASSERT_TRUE(tick.Park(30000));
        });
        ASSERT_TRUE(LbPostWorkMessage(0, vplat::GetCurrentThreadId(), &woken, nullptr));
        LbRunPendingWorkMessages();
        EXPECT_TRUE(tick.IsParked());
        EXPECT_EQ(owner.last, added + 1) << "the next wake alone was set";
        ASSERT_EQ(owner.timers.size(), 1u);
        EXPECT_FALSE(owner.timers.begin()->second.repeat);
    }
    // Work still starts it again; a wake whose item does not park again leaves it ticking.
    ParkingStub work([] {});
    ASSERT_TRUE(LbPostWorkMessage(0, vplat::GetCurrentThreadId(), &work, nullptr));
    LbRunPendingWorkMessages();
    EXPECT_FALSE(tick.IsParked());
    ASSERT_TRUE(tick.Park(500));
    const uint32_t wake = tick.GetWakeId();
    ParkingStub busy([&] {
        owner.timers.erase(wake);
        EXPECT_TRUE(tick.OnTimeEvent(wake, ILbTimerSink::kEventFired));
    });
    ASSERT_TRUE(LbPostWorkMessage(0, vplat::GetCurrentThreadId(), &busy, nullptr));
    LbRunPendingWorkMessages();
    ASSERT_NE(tick.GetTickId(), 0u);
    EXPECT_TRUE(owner.timers.at(tick.GetTickId()).repeat);
    EXPECT_EQ(owner.timers.size(), 1u);
    tick.Stop();
    EXPECT_TRUE(owner.timers.empty());
}

TEST(CLbParkingTickOwnerTimers, WithoutBothFunctionsNothingStarts) {
    OwnerTimers owner;
    CLbParkingTick tick(100);
    CLbParkingTick::TTimerFunctions half = owner.Functions();
    half.remove = nullptr;
    tick.Start(std::move(half));
    EXPECT_FALSE(tick.IsStarted());
    EXPECT_TRUE(owner.timers.empty());
}

}  // namespace
