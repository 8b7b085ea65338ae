#include "Lb/LbUtils/CLbParkingTick.h"

#include <gtest/gtest.h>

#include <functional>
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
    EXPECT_EQ(PassesAfter(1), 1) << "the wake runs a pass";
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

}  // namespace
