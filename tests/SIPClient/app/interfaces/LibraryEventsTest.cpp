// Timer and socket events reach a module through its generated proxies, on the module's
// own thread and never on the thread that raised them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbQueueThread.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "LibraryRecordings.h"
#include "RecordingSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

using ifacetest::Record;

namespace {

// Polls until the record holds `count` calls or two seconds pass.
bool WaitForCalls(Record& record, size_t count) {
    for (int i = 0; i < 200; ++i) {
        if (record.Calls().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ModuleThread : public ::testing::Test {
protected:
    void SetUp() override {
        m_thread = new CLbQueueThread;
        ASSERT_TRUE(m_thread->Start(vplat::kInfinite, 0));
    }
    void TearDown() override {
        m_thread->Stop(vplat::kInfinite);
        m_thread->Unreference();
    }
    uint32_t Id() const { return m_thread->GetThreadId(); }
    // Runs what is still queued for the module and ends its thread. The proxy's last
    // Unreference is posted there and may still be pending once the expected calls arrived:
    // the module and proxy on the test's stack must outlive it.
    uint32_t FinishModuleThread() {
        uint32_t id = Id();
        m_thread->Stop(vplat::kInfinite);
        return id;
    }

    CLbQueueThread* m_thread = nullptr;
};

TEST_F(ModuleThread, OneShotTimerFiresThenReleasesOnTheModuleThread) {
    Record record;
    CRecording_ILbTimerSink module(&record);
    CLbProxyILbTimerSink proxy;
    proxy.Bind(static_cast<ILbTimerSink*>(&module), static_cast<ILbReference*>(static_cast<ILbTimerSink*>(&module)), 0,
               Id());

    CLbTimer* timer = new CLbTimer;
    CLbTimer::CLbTimerThread* ticker = timer->Start(5, 0);
    ASSERT_NE(nullptr, ticker);
    const uint32_t id = timer->AddTimer(proxy.GetInterface(), 10, false);
    ASSERT_NE(0u, id);
    EXPECT_TRUE(WaitForCalls(record, 2));
    timer->Stop(ticker);
    timer->Unreference();
    const uint32_t owner = FinishModuleThread();

    const std::vector<std::string> expected = {
        "NotifyTimeEvent(" + std::to_string(id) + ", 0)",
        "NotifyTimeEvent(" + std::to_string(id) + ", 2)",
    };
    EXPECT_EQ(expected, record.Calls());
    for (uint32_t thread : record.Threads()) EXPECT_EQ(owner, thread);
}

TEST_F(ModuleThread, RepeatingTimerTicksUntilRemovedThenReportsTheRemoval) {
    Record record;
    CRecording_ILbTimerSink module(&record);
    CLbProxyILbTimerSink proxy;
    proxy.Bind(static_cast<ILbTimerSink*>(&module), static_cast<ILbReference*>(static_cast<ILbTimerSink*>(&module)), 0,
               Id());

    CLbTimer* timer = new CLbTimer;
    CLbTimer::CLbTimerThread* ticker = timer->Start(5, 0);
    ASSERT_NE(nullptr, ticker);
    const uint32_t id = timer->AddTimer(proxy.GetInterface(), 10, true);
    EXPECT_TRUE(WaitForCalls(record, 3));
    EXPECT_TRUE(timer->RemoveTimer(id));
    timer->Stop(ticker);
    timer->Unreference();
    const uint32_t owner = FinishModuleThread();  // the removal notice has run once the thread ended

    std::vector<std::string> calls = record.Calls();
    ASSERT_GE(calls.size(), 4u);
    const std::string fired = "NotifyTimeEvent(" + std::to_string(id) + ", 0)";
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(fired, calls[i]);
    EXPECT_EQ("NotifyTimeEvent(" + std::to_string(id) + ", 1)", calls.back());
    for (uint32_t thread : record.Threads()) EXPECT_EQ(owner, thread);
}

TEST_F(ModuleThread, UndeliverableSocketRequestReportsTheCloseOnTheModuleThread) {
    Record record;
    CRecording_ILbConnectionSink module(&record);
    CLbProxyILbConnectionSink proxy;
    proxy.Bind(static_cast<ILbConnectionSink*>(&module),
               static_cast<ILbReference*>(static_cast<ILbConnectionSink*>(&module)), 0, Id());

    // A server whose thread is not running answers every request with OnClose at once.
    CLbConnectionServer* server = new CLbConnectionServer(16);
    const uint32_t connection = server->NewConnectionId();
    server->ListenPackets(connection, CLbIpAddress(0x7F000001, 0), proxy.GetInterface());
    server->Unreference();

    EXPECT_TRUE(WaitForCalls(record, 1));
    const uint32_t owner = FinishModuleThread();
    EXPECT_EQ((std::vector<std::string>{"OnClose(" + std::to_string(connection) + ")"}), record.Calls());
    for (uint32_t thread : record.Threads()) EXPECT_EQ(owner, thread);
    EXPECT_NE(vplat::GetCurrentThreadId(), owner);
}

}  // namespace
