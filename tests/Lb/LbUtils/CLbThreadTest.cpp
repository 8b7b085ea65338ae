#include "Lb/LbUtils/CLbThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbEvent.h"
#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/CLbQueueThread.h"
#include "Lb/LbUtils/CLbRegistrarQueueThread.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/Window.h"

using namespace std::chrono_literals;

namespace {

class MessageSink : public ILbErrorSink {
public:
    void Release() override {}
    void Reserved() override {}
    void NotifyMessage(const char* text, const char*, uint32_t) override {
        std::lock_guard<std::mutex> g(mutex);
        messages.push_back(text);
    }
    void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement*) override {}
    void NotifyErrorStack(const CLbErrorStack*) override {}
    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex);
        for (const auto& m : messages)
            if (m == text) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

// A work item that runs a function on the thread that dispatches it.
class FnStub : public ILbStub {
public:
    explicit FnStub(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Execute(void*) override { m_fn(); }
    void Discard() override {}

private:
    std::function<void()> m_fn;
};

// Waits up to two seconds for a condition set on another thread.
bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 400; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

// Counts its start and end; its run body can be held or made to throw.
class ProbeThread : public CLbThread {
public:
    bool OnStart() override {
        ++starts;
        return startResult;
    }
    void OnEnd() override { ++ends; }
    int32_t Run() override {
        runThread = vplat::GetCurrentThreadId();
        if (throwInRun) throw std::runtime_error("run body");
        while (hold) std::this_thread::sleep_for(2ms);
        return CLbThread::Run();
    }
    std::atomic<int> starts{0}, ends{0};
    std::atomic<bool> hold{false}, throwInRun{false}, startResult{true};
    std::atomic<uint32_t> runThread{0};
};

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        LbErrorSinkResetLoadedForTest();
        LbErrorStackInitialize();
        LbErrorSinkInstallForTest(&sink);
    }
    void TearDown() override { LbErrorSinkResetLoadedForTest(); }
    MessageSink sink;
};

TEST_F(ThreadTest, StartRunStopAndRestart) {
    auto* t = new ProbeThread;
    // Without a thread: Stop succeeds and nothing can be posted.
    EXPECT_TRUE(t->Stop(0));
    EXPECT_EQ(t->RequestStop(), 0);
    EXPECT_FALSE(t->PostThreadMessage(vplat::WM_USER, 0, 0));
    EXPECT_FALSE(t->IsCreated());

    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    uint32_t first = t->GetThreadId();
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(t->IsCreated());
    EXPECT_EQ(t->WaitStarted(1000), vplat::kWaitObject0);
    EXPECT_EQ(t->GetReferenceCount(), 2);  // the running thread holds one

    // Starting again ends the first run before the second begins.
    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    EXPECT_EQ(t->ends.load(), 1);
    EXPECT_TRUE(Eventually([&] { return t->starts.load() == 2; }));  // OnStart follows the start signal
    EXPECT_NE(t->GetThreadId(), first);

    // A run body without a message loop notices the stop within about a second.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(t->Stop(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms);
    EXPECT_EQ(t->ends.load(), 2);
    EXPECT_EQ(t->GetThreadId(), 0u);
    EXPECT_FALSE(t->IsStopRequested());
    EXPECT_EQ(t->GetReferenceCount(), 1);
    t->Unreference();
}

TEST_F(ThreadTest, StartWithoutWaitingAndTheStartSignalAfterTheEnd) {
    auto* t = new ProbeThread;
    ASSERT_TRUE(t->Start(0, 0));
    EXPECT_TRUE(Eventually([&] { return t->runThread.load() != 0; }));
    EXPECT_EQ(t->runThread.load(), t->GetThreadId());
    EXPECT_TRUE(t->IsStarted());  // consumes the signal
    EXPECT_FALSE(t->IsStarted());
    t->RequestStop();
    EXPECT_TRUE(Eventually([&] { return t->ends.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return t->IsStarted(); }));  // set again when the thread left
    EXPECT_TRUE(t->Stop(vplat::kInfinite));
    t->Unreference();
}

TEST_F(ThreadTest, AThreadThatRefusesToStartEndsAtOnce) {
    auto* t = new ProbeThread;
    t->startResult = false;
    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    EXPECT_TRUE(Eventually([&] { return t->ends.load() == 1; }));
    EXPECT_EQ(t->runThread.load(), 0u);
    EXPECT_TRUE(t->Stop(1000));
    t->Unreference();
}

TEST_F(ThreadTest, AThreadThatOutlivesStopIsReportedAndLeftRunning) {
    auto* t = new ProbeThread;
    t->hold = true;
    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    uint32_t id = t->GetThreadId();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->Stop(50));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Thread ID: " + std::to_string(id) + " did not end within 50 ms"), std::string::npos) << err;
    EXPECT_TRUE(sink.Has("Thread ID: " + std::to_string(id) + " did not end within 50 ms; left running"));
    EXPECT_FALSE(t->IsCreated());
    EXPECT_EQ(t->ends.load(), 0);

    // The thread still owns its reference, so it ends cleanly once let go.
    t->Reference();
    t->Unreference();
    t->hold = false;
    EXPECT_TRUE(Eventually([&] { return t->ends.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return t->GetReferenceCount() == 1; }));
    t->Unreference();
}

TEST_F(ThreadTest, ARunBodyExceptionIsReportedAndTheThreadLeaves) {
    auto* t = new ProbeThread;
    t->throwInRun = true;
    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    uint32_t id = t->GetThreadId();
    EXPECT_TRUE(Eventually([&] { return t->ends.load() == 1; }));
    EXPECT_TRUE(sink.Has("FATAL: Caught unhandled OnRun exception on thread ID: " + std::to_string(id)));
    EXPECT_TRUE(t->Stop(1000));
    t->Unreference();
}

// A queue thread whose own message handling can be made to throw.
class ProbeQueueThread : public CLbQueueThread {
public:
    bool PreTranslateMessage(vplat::MSG* msg) override {
        if (msg->message == vplat::WM_USER + 1) throw std::runtime_error("window message");
        if (msg->message == vplat::WM_USER + 2) {
            ++consumed;
            return true;
        }
        return false;
    }
    std::atomic<int> consumed{0};
};

TEST_F(ThreadTest, QueueThreadRunsWorkAndSurvivesThrowingItems) {
    auto* t = new ProbeQueueThread;
    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    uint32_t id = t->GetThreadId();

    std::atomic<uint32_t> ranOn{0};
    std::atomic<int> order{0}, secondAt{0};
    FnStub throwing([&] {
        order = 1;
        throw std::runtime_error("work item");
    });
    FnStub second([&] {
        ranOn = vplat::GetCurrentThreadId();
        secondAt = ++order;
    });
    ASSERT_TRUE(LbPostWorkMessage(0, id, &throwing, nullptr));
    ASSERT_TRUE(t->PostThreadMessage(vplat::WM_USER + 1, 0, 0));
    ASSERT_TRUE(t->PostThreadMessage(vplat::WM_USER + 2, 0, 0));
    ASSERT_TRUE(LbPostWorkMessage(0, id, &second, nullptr));
    EXPECT_TRUE(Eventually([&] { return ranOn.load() != 0; }));
    EXPECT_EQ(ranOn.load(), id);
    EXPECT_EQ(secondAt.load(), 2);
    EXPECT_EQ(t->consumed.load(), 1);
    EXPECT_TRUE(sink.Has("FATAL: Caught unhandled windows message exception on thread ID: " + std::to_string(id)));
    {
        std::lock_guard<std::mutex> g(sink.mutex);
        ASSERT_FALSE(sink.messages.empty());
        EXPECT_EQ(sink.messages.front().rfind("FATAL: ", 0), 0u);  // the work item's fault
    }

    EXPECT_TRUE(t->Stop(2000));
    // The queue is gone with the thread: posts fail from now on.
    EXPECT_FALSE(vplat::PostThreadMessage(id, vplat::WM_USER, 0, 0));
    t->Unreference();
}

// A queue thread whose end can be held open.
class HeldEndQueueThread : public CLbQueueThread {
public:
    void OnEnd() override {
        inEnd = true;
        while (!releaseEnd) std::this_thread::sleep_for(1ms);
    }
    std::atomic<bool> inEnd{false}, releaseEnd{false};
};

// Work accepted by a thread that is about to end must run; work offered once it has left
// its loop must fail the post and run on the sender. Neither may vanish.
TEST_F(ThreadTest, WorkAcceptedAroundTheQuitRunsOnItsOwnerAndRefusedWorkIsDropped) {
    auto* t = new HeldEndQueueThread;
    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    const uint32_t id = t->GetThreadId();

    std::atomic<bool> busy{false}, release{false};
    FnStub gate([&] {
        busy = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    std::atomic<uint32_t> behindQuitRanOn{0}, afterLoopRanOn{0};
    FnStub behindQuit([&] { behindQuitRanOn = vplat::GetCurrentThreadId(); });
    FnStub afterLoop([&] { afterLoopRanOn = vplat::GetCurrentThreadId(); });

    ASSERT_TRUE(LbPostWorkMessage(0, id, &gate, nullptr));
    ASSERT_TRUE(Eventually([&] { return busy.load(); }));
    t->RequestStop();  // the quit message is queued first
    ASSERT_TRUE(LbPostWorkMessage(0, id, &behindQuit, nullptr)) << "the thread still takes work";
    release = true;

    ASSERT_TRUE(Eventually([&] { return t->inEnd.load(); }));
    EXPECT_EQ(behindQuitRanOn.load(), id) << "accepted work runs on its owner before the end";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LbPostWorkMessage(0, id, &afterLoop, nullptr)) << "a leaving thread takes no more work";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(afterLoopRanOn.load(), 0u) << "refused work never runs on the thread that posted it";

    t->releaseEnd = true;
    EXPECT_TRUE(t->Stop(5000));
    t->Unreference();
}

intptr_t TestRegistrarWindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    vplat::MSG m{hwnd, msg, wParam, lParam};
    if (!LbDispatchWorkMessage(&m) && msg == vplat::WM_DESTROY) vplat::PostQuitMessage(0);
    return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(ThreadTest, RegistrarQueueThreadOwnsItsWindow) {
    // The registrar may own the class already in this process; then it stays its own.
    const bool registeredHere = vplat::RegisterClass("CLbProxyRegistrar_Window_Class", &TestRegistrarWindowProc);
    auto* created = new CLbEvent;
    ASSERT_TRUE(created->Create());
    auto* t = new CLbRegistrarQueueThread(created);
    ASSERT_TRUE(t->Start(vplat::kInfinite, 0));
    EXPECT_EQ(created->Wait(2000), 0);
    vplat::HWND window = t->GetWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(vplat::GetWindowThreadId(window), t->GetThreadId());
    created->Close();
    created->Unreference();  // the thread keeps its own reference

    std::atomic<uint32_t> ranOn{0};
    FnStub work([&] { ranOn = vplat::GetCurrentThreadId(); });
    ASSERT_TRUE(LbPostWorkMessage(window, 0, &work, nullptr));
    EXPECT_TRUE(Eventually([&] { return ranOn.load() != 0; }));
    EXPECT_EQ(ranOn.load(), t->GetThreadId());

    EXPECT_TRUE(t->Stop(2000));
    EXPECT_FALSE(vplat::IsWindow(window));
    EXPECT_EQ(t->GetWindow(), 0u);
    t->Unreference();
    if (registeredHere) vplat::UnregisterClass("CLbProxyRegistrar_Window_Class");
}

}  // namespace

namespace {

// A module that stops its tick while quiet is told of every work item its thread runs, but not
// of a proxy releasing a reference (a timer's removal posts one: that must not wake the tick).
struct WorkCounter {
    int calls = 0;
    bool removeSelf = false;
    static void Hook(void* context) {
        auto* self = static_cast<WorkCounter*>(context);
        ++self->calls;
        if (self->removeSelf) LbRemoveWorkDoneHook(self);
    }
};

}  // namespace

TEST(WorkDoneHooks, SeeEveryWorkItemButAReleaseAndMayLeaveWhileCalled) {
    vplat::EnsureMessageQueue();
    const uint32_t self = vplat::GetCurrentThreadId();
    WorkCounter staying, leaving;
    leaving.removeSelf = true;
    LbAddWorkDoneHook(&WorkCounter::Hook, &leaving);
    LbAddWorkDoneHook(&WorkCounter::Hook, &staying);
    LbAddWorkDoneHook(&WorkCounter::Hook, &staying);  // once per context
    int ran = 0;
    FnStub work([&] { ++ran; });
    ASSERT_TRUE(LbPostWorkMessage(0, self, &work, nullptr));
    ASSERT_TRUE(LbPostWorkMessage(0, self, CLbStubCLbReference_Unreference::Instance(), nullptr));
    ASSERT_TRUE(LbPostWorkMessage(0, self, &work, nullptr));
    EXPECT_EQ(LbRunPendingWorkMessages(), 3);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(staying.calls, 2) << "the release is no work";
    EXPECT_EQ(leaving.calls, 1) << "a hook that removed itself is not called again";
    LbRemoveWorkDoneHook(&staying);
    ASSERT_TRUE(LbPostWorkMessage(0, self, &work, nullptr));
    EXPECT_EQ(LbRunPendingWorkMessages(), 1);
    EXPECT_EQ(staying.calls, 2);
}
