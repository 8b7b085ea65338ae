/*
 * Tests the work-message layer, the proxy base and the proxy registrar on real message queues and
 * threads. Work items are ILbStub objects posted as a registered window message and run by
 * LbDispatchWorkMessage on the thread or window that owns the queue; a failed post discards the
 * item, counts it and writes a fixed line to stderr. CLbProxy forwards a target's reference
 * operations, running releases on the owner and references at once. The registrar names proxies
 * without regard to case, runs staged Init, Done and Custom calls on every component's own thread,
 * and drains queued work when its queue threads stop.
 */
#include "Lb/LbUtils/CLbProxyRegistrar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/ILbLifeTime.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

// The exact text a failed post writes to stderr; the failure tests compare the captured stream
// against these whole, newline included.
const char kDeadThread[] = "work for a thread that is gone was dropped\n";
const char kDeadWindow[] = "work for a window that is gone was dropped\n";

// Polls every millisecond and returns false once `ms` pass, so a waiting expectation fails after
// five seconds rather than hanging the run.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A thread with its own message loop that runs work messages until told to quit.
class WorkOwnerThread {
public:
    // Blocks until the new thread has made its queue and published its id, so posts made right
    // after construction find a live queue. The lambda writes `id` only before this wait ends.
    WorkOwnerThread() {
        std::atomic<uint32_t> id{0};
        m_thread = std::thread([&id] {
            vplat::EnsureMessageQueue();
            id = vplat::GetCurrentThreadId();
            vplat::MSG msg;
            while (vplat::GetMessage(&msg) > 0) LbDispatchWorkMessage(&msg);
            // Once the queue is removed, posts to this thread id fail, which the dropped-post test
            // relies on for its ended thread.
            vplat::RemoveMessageQueue();
        });
        while (id == 0) std::this_thread::yield();
        m_id = id;
    }
    ~WorkOwnerThread() { End(); }
    // Returns early once joined, so the destructor after an explicit End does nothing. The
    // in-order test expects all fifty items posted before End to have run after it, so the quit is
    // read only after earlier work.
    void End() {
        if (!m_thread.joinable()) return;
        vplat::PostThreadMessage(m_id, vplat::WM_QUIT, 0, 0);
        m_thread.join();
    }
    uint32_t Id() const { return m_id; }

private:
    std::thread m_thread;
    uint32_t m_id = 0;
};

// A work item that runs a function once and deletes itself.
class RunStub final : public ILbStub {
public:
    // Both Execute and Discard delete the object, so each RunStub must come from new and reach
    // exactly one of them; `discarded`, when given, counts Discard calls.
    explicit RunStub(std::function<void(void*)> fn, int* discarded = nullptr)
        : m_fn(std::move(fn)), m_pDiscarded(discarded) {}
    void Execute(void* target) override {
        // Owning `this` here frees the stub even when `m_fn` throws, as in the throwing-item test.
        std::unique_ptr<RunStub> self(this);
        m_fn(target);
    }
    void Discard() override {
        if (m_pDiscarded != nullptr) ++*m_pDiscarded;
        delete this;
    }

private:
    std::function<void(void*)> m_fn;
    int* m_pDiscarded;
};

// ---- dispatching and posting ----

TEST(LbWorkMessageTest, WorkMessageIdIsRegisteredOnce) {
    // Registered message ids lie at or above 0xC000, and registering the same name again must
    // yield the same id.
    EXPECT_GE(LbGetWorkMessage(), 0xC000u);
    EXPECT_EQ(LbGetWorkMessage(), vplat::RegisterWindowMessage("LbCWMWorkDispatcher"));
}

TEST(LbWorkMessageTest, DispatchRunsOnlyWorkMessagesWithAStub) {
    int ran = 0;
    void* seen = nullptr;
    int target = 0;
    RunStub* stub = new RunStub([&](void* t) {
        ++ran;
        seen = t;
    });
    // Only the third case is both the work message and carries a stub; the first two must be
    // refused without touching it, so the stub is still alive when the third runs and deletes it.
    // lParam arrives as the Execute target.
    struct Case {
        uint32_t message;
        uintptr_t wParam;
        bool handled;
    } cases[] = {
        {vplat::WM_USER, reinterpret_cast<uintptr_t>(static_cast<ILbStub*>(stub)), false},
        {LbGetWorkMessage(), 0, false},
        {LbGetWorkMessage(), reinterpret_cast<uintptr_t>(static_cast<ILbStub*>(stub)), true},
    };
    for (const Case& c : cases) {
        vplat::MSG msg;
        msg.message = c.message;
        msg.wParam = c.wParam;
        msg.lParam = reinterpret_cast<intptr_t>(&target);
        EXPECT_EQ(LbDispatchWorkMessage(&msg), c.handled) << "message " << c.message;
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(seen, &target);
    // A null message is refused rather than dereferenced.
    EXPECT_FALSE(LbDispatchWorkMessage(nullptr));
}

TEST(LbWorkMessageTest, ThrowingWorkItemIsCaughtAndConsumed) {
    int ran = 0;
    RunStub* stub = new RunStub([&](void*) {
        ++ran;
        throw std::runtime_error("work item failed");
    });
    vplat::MSG msg;
    msg.message = LbGetWorkMessage();
    msg.wParam = reinterpret_cast<uintptr_t>(static_cast<ILbStub*>(stub));
    // Consumed, so a window-owned item is not handed to the window procedure to run again.
    EXPECT_TRUE(LbDispatchWorkMessage(&msg));
    EXPECT_EQ(ran, 1);
}

TEST(LbWorkMessageTest, PostedWorkRunsOnTheOwnerInOrder) {
    WorkOwnerThread owner;
    std::vector<int> order;
    std::atomic<int> wrongThread{0};
    // `order` is written only on the owner thread and read after End joins it, so it needs no
    // lock.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(LbPostWorkMessage(0, owner.Id(), new RunStub([&, i](void*) {
                                          if (vplat::GetCurrentThreadId() != owner.Id()) ++wrongThread;
                                          order.push_back(i);
                                      }),
                                      nullptr));
    }
    owner.End();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(wrongThread, 0);
}

TEST(LbWorkMessageTest, FailedPostDropsTheStubUnrunCountsAndSaysSo) {
    uint32_t endedThread;
    {
        WorkOwnerThread owner;
        endedThread = owner.Id();
    }
    const vplat::HWND neverIssued = static_cast<vplat::HWND>(0x7FFFFFF0);
    struct Case {
        vplat::HWND window;
        uint32_t threadId;
        bool withStub;
        const char* line;
    } cases[] = {
        {0, endedThread, true, kDeadThread},
        {neverIssued, 0, true, kDeadWindow},
        {0, endedThread, false, ""},  // nothing to run, nothing to say
    };
    // A null stub must fail quietly: nothing discarded, nothing counted, nothing written.
    for (const Case& c : cases) {
        bool ran = false;
        int discarded = 0;
        int target = 0;
        RunStub* stub = c.withStub ? new RunStub([&](void*) { ran = true; }, &discarded) : nullptr;
        // The dropped count is global, so the test checks only its change across one post.
        const int32_t droppedBefore = LbGetDroppedWorkCount();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(LbPostWorkMessage(c.window, c.threadId, stub, &target));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        // Never run on the caller's thread, which owns none of the target's state.
        EXPECT_FALSE(ran);
        EXPECT_EQ(discarded, c.withStub ? 1 : 0);
        EXPECT_EQ(LbGetDroppedWorkCount() - droppedBefore, c.withStub ? 1 : 0);
    }
}

// Called directly with window 0. The destroy case runs on its own thread with its own queue so the
// quit message lands there and not in the test thread's queue.
TEST(LbWorkMessageTest, RegistrarWindowProcRunsWorkAndQuitsOnDestroy) {
    int ran = 0;
    RunStub* stub = new RunStub([&](void*) { ++ran; });
    LbRegistrarWindowProc(0, LbGetWorkMessage(), reinterpret_cast<uintptr_t>(static_cast<ILbStub*>(stub)), 0);
    EXPECT_EQ(ran, 1);

    std::atomic<bool> quitSeen{false};
    std::thread t([&] {
        vplat::EnsureMessageQueue();
        LbRegistrarWindowProc(0, vplat::WM_DESTROY, 0, 0);
        vplat::MSG msg;
        // Filters to WM_QUIT alone, so any other message in that queue cannot satisfy the check.
        quitSeen = vplat::PeekMessage(&msg, vplat::WM_QUIT, vplat::WM_QUIT, true);
        vplat::RemoveMessageQueue();
    });
    t.join();
    EXPECT_TRUE(quitSeen);
}

// ---- the proxy base ----

// A target that records on which thread its reference operations ran.
class RecordingTarget : public CLbReference {
public:
    // Records the call but not its thread, since the proxy runs Reference on the caller; `threads`
    // therefore holds only operations the proxy posted.
    int32_t Reference() override {
        calls.push_back("Reference");
        return CLbReference::Reference();
    }
    int32_t Unreference() override {
        Note("Unreference");
        return CLbReference::Unreference();
    }
    // Both these and the debug calls answer 0 without changing the count, so only Reference and
    // Unreference move it.
    int32_t SelfDelete() override {
        Note("SelfDelete");
        return 0;
    }
    int32_t DebugReference(const char* text, int32_t number) override {
        Note(std::string("DebugReference ") + text + " " + std::to_string(number));
        return 0;
    }
    int32_t DebugUnreference(const char* text, int32_t number) override {
        Note(std::string("DebugUnreference ") + text + " " + std::to_string(number));
        return 0;
    }
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(what);
        threads.push_back(vplat::GetCurrentThreadId());
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<uint32_t> threads;
};

class CLbProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = new RecordingTarget();
        // With this hold, the expectations show the target at 2 before each test, and TearDown
        // deletes it directly.
        target->CLbReference::Reference();  // the test's own hold, so posted releases never free it
    }
    void TearDown() override { delete target; }

    RecordingTarget* target = nullptr;
};

TEST_F(CLbProxyTest, ReleasesRunOnTheOwnerAndReferencesRunAtOnce) {
    WorkOwnerThread owner;
    CLbProxy proxy;
    proxy.Bind(target, target, 0, owner.Id());
    char text[] = "who";
    // Worked count: the target goes 2 to 3 here on the calling thread, and the posted Unreference
    // later brings it back to 2, the final expectation.
    EXPECT_EQ(proxy.Reference(), 3) << "the target's own answer, taken on the calling thread";
    EXPECT_EQ(proxy.GetProxyCount(), 2);
    EXPECT_EQ(proxy.Unreference(), 1);
    EXPECT_EQ(proxy.SelfDelete(), 0);
    EXPECT_EQ(proxy.DebugReference(text, 7), 0);
    // The call was posted with "who"; the log still shows "who 7", so the proxy copied the text
    // before returning.
    std::strcpy(text, "xyz");  // the proxy carries its own copy
    EXPECT_EQ(proxy.DebugUnreference("bye", 8), 0);
    owner.End();

    EXPECT_EQ(target->calls, (std::vector<std::string>{"Reference", "Unreference", "SelfDelete", "DebugReference who 7",
                                                       "DebugUnreference bye 8"}));
    // Every posted operation, releases and debug calls alike, ran on the owner thread.
    for (uint32_t t : target->threads) EXPECT_EQ(t, owner.Id());
    EXPECT_EQ(target->GetReferenceCount(), 2);
}

class CountedProxy : public CLbProxy {
public:
    explicit CountedProxy(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~CountedProxy() override { ++*m_deleted; }

private:
    std::atomic<int>* m_deleted;
};

// A remote-owned proxy frees itself when its own count reaches zero. The target goes 2 to 3 on the
// direct Reference, and the two releases run on the owner bring it to 1.
TEST_F(CLbProxyTest, RemoteOwnedProxyCountsItselfAndDeletesAtZero) {
    WorkOwnerThread owner;
    std::atomic<int> deleted{0};
    CountedProxy* proxy = new CountedProxy(&deleted);
    proxy->SetRemoteOwned(true);
    proxy->Bind(target, target, 0, owner.Id());
    EXPECT_EQ(proxy->Reference(), 2);
    EXPECT_EQ(proxy->Unreference(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(proxy->Unreference(), 0);
    EXPECT_EQ(deleted, 1);
    owner.End();
    EXPECT_EQ(target->GetReferenceCount(), 1) << "one taken directly, two given back on the owner";
}

// A QueryInterface helper that answers one IID.
class Helper : public CLbReference {
public:
    // Answers only its own IID and hands back itself without taking a reference.
    explicit Helper(const IID& iid) : m_iid(iid) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (out == nullptr || iid != m_iid) return E_NOINTERFACE;
        *out = this;
        return S_OK;
    }

private:
    IID m_iid;
};

TEST_F(CLbProxyTest, QueryInterfaceAsksTheHelperChain) {
    const IID first = {1, 0, 0, {0}};
    const IID second = {2, 0, 0, {0}};
    const IID unknown = {3, 0, 0, {0}};
    Helper h1(first), h2(second);
    CLbProxy::STLbHelperLink l1{}, l2{};
    CLbProxy proxy;
    proxy.LinkHelper(&h1, &l1);
    // Each link lives in caller storage and the newest link is asked first, so both links must
    // outlive the proxy's use of them.
    proxy.LinkHelper(&h2, &l2);  // now in front

    void* out = nullptr;
    // A null out pointer is refused before any helper is asked.
    EXPECT_EQ(proxy.QueryInterface(first, nullptr), E_NOINTERFACE);
    // IUnknown is answered by the proxy itself, as its ILbProxy pointer.
    EXPECT_EQ(proxy.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<ILbProxy*>(&proxy));
    EXPECT_EQ(proxy.QueryInterface(first, &out), S_OK);
    EXPECT_EQ(out, &h1);
    EXPECT_EQ(proxy.QueryInterface(second, &out), S_OK);
    EXPECT_EQ(out, &h2);
    EXPECT_EQ(proxy.QueryInterface(unknown, &out), E_NOINTERFACE);
    EXPECT_EQ(proxy.GetProxyCount(), 1) << "no reference is taken";
}

TEST_F(CLbProxyTest, BindKeepsOldValuesForNullsButAlwaysReplacesTheWindow) {
    CLbProxy proxy;
    int other = 0;
    proxy.Bind(target, target, 5, 42);
    // Null target and reference keep the old ones, and a zero thread id keeps 42, but the window
    // goes from 5 to 0.
    proxy.Bind(nullptr, nullptr, 0, 0);
    EXPECT_EQ(proxy.GetTarget(), target);
    EXPECT_EQ(proxy.GetTargetReference(), target);
    EXPECT_EQ(proxy.GetOwnerWindow(), 0u);
    EXPECT_EQ(proxy.GetOwnerThreadId(), 42u);
    // A new target replaces the old while the null reference keeps `target`.
    proxy.Bind(&other, nullptr, 0, 7);
    EXPECT_EQ(proxy.GetTarget(), &other);
    EXPECT_EQ(proxy.GetOwnerThreadId(), 7u);
}

// ---- the registrar ----

constexpr const char kGuidUpper[] = "{56968BDB-237C-401C-B42B-52DF8CDB3259}";
constexpr const char kGuidLower[] = "{56968bdb-237c-401c-b42b-52df8cdb3259}";

// The registrar is a process-wide singleton, so each test must leave nothing registered for the
// next.
TEST(CLbProxyRegistrarTest, NamedRegistrationsAreFoundWithoutRegardToCase) {
    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    RecordingTarget* target = new RecordingTarget();
    target->CLbReference::Reference();
    WorkOwnerThread owner;
    CLbProxy named, unnamed, nowhere;

    registrar->RegisterProxy(kGuidUpper, 0, owner.Id(), target, target, &named, &named, nullptr);
    registrar->RegisterProxy(nullptr, 0, owner.Id(), target, target, &unnamed, &unnamed, nullptr);
    // No window and no thread: the proxy is neither bound nor findable. A null target is not
    // registered either.
    registrar->RegisterProxy("{nowhere}", 0, 0, target, target, &nowhere, &nowhere, nullptr);
    registrar->RegisterProxy("{no-target}", 0, owner.Id(), nullptr, target, &nowhere, &nowhere, nullptr);

    EXPECT_EQ(registrar->FindProxy(kGuidLower), &named);
    EXPECT_EQ(registrar->FindProxy(kGuidUpper), &named);
    EXPECT_EQ(registrar->FindProxy(nullptr), nullptr);
    EXPECT_EQ(registrar->FindProxy("{nowhere}"), nullptr) << "no window and no thread: nothing happens";
    EXPECT_EQ(registrar->FindProxy("{no-target}"), nullptr);
    EXPECT_EQ(nowhere.GetTarget(), nullptr);
    EXPECT_EQ(named.GetOwnerThreadId(), owner.Id());
    EXPECT_EQ(unnamed.GetTarget(), target) << "an unnamed registration only binds";
    // A named record holds one proxy reference; an unnamed registration only binds and holds none.
    EXPECT_EQ(named.GetProxyCount(), 2) << "the record holds one proxy reference";
    EXPECT_EQ(unnamed.GetProxyCount(), 1);

    // A null name is a no-op; the lowercase name removes the uppercase registration, dropping the
    // record's proxy reference and posting its target release to the owner.
    registrar->UnregisterProxy(nullptr);
    registrar->UnregisterProxy(kGuidLower);
    EXPECT_EQ(registrar->FindProxy(kGuidUpper), nullptr);
    EXPECT_EQ(named.GetProxyCount(), 1);
    owner.End();
    EXPECT_EQ(target->GetReferenceCount(), 2) << "the record's reference was given back on the owner";
    delete target;
}

// A component with the staged life cycle; each stage ends with the life-time base,
// which reports it to the registrar.
struct StageLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<uint32_t> threads;
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(call);
        threads.push_back(vplat::GetCurrentThreadId());
    }
};

// Each override logs and then defers to CLbLifeTime, which reports the stage's end to the
// registrar. The hook runs before logging, so a slow or blocking hook holds the stage open.
class Component : public CLbLifeTime {
public:
    explicit Component(StageLog* log) : m_log(log) {}

    int32_t Init(uint32_t stage) override {
        // The cast makes stage -1 print as "-1" rather than as a large unsigned number.
        Note("Init " + std::to_string(static_cast<int32_t>(stage)));
        return CLbLifeTime::Init(stage);
    }
    int32_t Done(uint32_t stage) override {
        Note("Done " + std::to_string(static_cast<int32_t>(stage)));
        return CLbLifeTime::Done(stage);
    }
    int32_t Custom(uint32_t value) override {
        Note("Custom " + std::to_string(static_cast<int32_t>(value)));
        return CLbLifeTime::Custom(value);
    }

    std::function<void()> duringStage;
    std::string name;
    CLbProxy proxy;

private:
    void Note(const std::string& call) {
        if (duringStage) duringStage();
        m_log->Add(call);
    }
    StageLog* m_log;
};

// Nine components on eight queue threads and the registrar queue thread's window, as the
// program has them.
class RegistrarThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registrar = CLbProxyRegistrar::GetInstance();
        for (int i = 0; i < 8; ++i) {
            // Only queue thread 1 gets a different first argument; all eight must start.
            uint32_t id = registrar->CreateQueueThread(i == 1 ? -1 : 0, true);
            ASSERT_NE(id, 0u);
            threadIds.push_back(id);
        }
        window = registrar->CreateRegistrarQueueThread(&windowThreadId, 0);
        ASSERT_NE(window, 0u);
        ASSERT_NE(windowThreadId, 0u);
        // Waits for all queue threads before any registration, so the first posts find queues.
        registrar->WaitForQueueThreads();
    }
    // Unregistering comes first so no component is left counted; stopping the threads then runs
    // the records' posted releases, after which each component holds only its own reference.
    void TearDown() override {
        for (Component* c : components) registrar->UnregisterProxy(c->name.c_str());
        EXPECT_EQ(registrar->GetLifeTimeCount(), 0u);
        registrar->StopQueueThreads(vplat::kInfinite);
        EXPECT_EQ(registrar->GetOwningThreadCount(), 0u);
        for (Component* c : components) {
            EXPECT_EQ(c->GetReferenceCount(), 1) << "the registrar gave its references back";
            c->Unreference();
        }
    }
    // Owner thread of component i: the eight queue threads, then the window's thread.
    uint32_t OwnerOf(size_t i) const { return i < threadIds.size() ? threadIds[i] : windowThreadId; }

    void AddComponents(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            Component* c = new Component(&log);
            char name[64];
            // The index makes each name unique, so nine registrations never collide.
            std::snprintf(name, sizeof name, "{%08X-0000-4000-8000-00000000C0DE}", static_cast<unsigned>(i));
            c->name = name;
            // The first eight register by thread id with no window, the rest by window with thread
            // 0; passing `c` last makes it a life-time component.
            if (i < threadIds.size()) {
                registrar->RegisterProxy(name, 0, threadIds[i], static_cast<ILbLifeTime*>(c),
                                         static_cast<CLbReference*>(c), &c->proxy, &c->proxy, c);
            } else {
                registrar->RegisterProxy(name, window, 0, static_cast<ILbLifeTime*>(c), static_cast<CLbReference*>(c),
                                         &c->proxy, &c->proxy, c);
            }
            components.push_back(c);
        }
    }

    CLbProxyRegistrar* registrar = nullptr;
    std::vector<uint32_t> threadIds;
    vplat::HWND window = 0;
    uint32_t windowThreadId = 0;
    StageLog log;
    std::vector<Component*> components;
};

// Each hook sleeps 20 ms, so a wait that returned early would see fewer than 9 finished after
// stage 1 and fewer than 18 after stage 2.
TEST_F(RegistrarThreadsTest, StagesRunOnEveryComponentsThreadAndTheWaitCoversThemAll) {
    AddComponents(9);
    EXPECT_EQ(registrar->GetLifeTimeCount(), 9u);
    std::atomic<int> finished{0};
    for (Component* c : components) {
        c->duringStage = [&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        };
    }
    registrar->WaitForPendingWork(1, true);
    EXPECT_EQ(finished, 9) << "the wait returned before every component finished stage 1";
    registrar->WaitForPendingWork(2, true);
    EXPECT_EQ(finished, 18);
    EXPECT_EQ(registrar->GetPendingWork(), 0);

    std::lock_guard<std::mutex> g(log.mutex);
    ASSERT_EQ(log.calls.size(), 18u);
    // Each owner thread has one component, so filtering the log by thread yields exactly that
    // component's calls, which must be Init 1 then Init 2.
    for (size_t i = 0; i < components.size(); ++i) {
        std::vector<std::string> mine;
        for (size_t k = 0; k < log.calls.size(); ++k) {
            if (log.threads[k] == OwnerOf(i)) mine.push_back(log.calls[k]);
        }
        EXPECT_EQ(mine, (std::vector<std::string>{"Init 1", "Init 2"})) << "component " << i;
    }
}

// Each hook blocks until the waiting thread runs a posted item, so the wait completes only if
// WaitForPendingWork dispatches work on its own thread while it waits; otherwise WaitFor times out
// and the test fails. The queue is needed for those posts to land.
TEST_F(RegistrarThreadsTest, ComponentMayCallBackIntoTheWaitingThreadDuringAStage) {
    vplat::EnsureMessageQueue();
    AddComponents(2);
    const uint32_t waiter = vplat::GetCurrentThreadId();
    std::atomic<int> callbacksRun{0};
    std::atomic<int> callbacksOnWaiter{0};
    for (Component* c : components) {
        c->duringStage = [&] {
            // Local to one hook call and captured by reference; the hook does not return until the
            // stub has set it.
            std::atomic<bool> answered{false};
            LbPostWorkMessage(0, waiter, new RunStub([&](void*) {
                                  if (vplat::GetCurrentThreadId() == waiter) ++callbacksOnWaiter;
                                  ++callbacksRun;
                                  answered = true;
                              }),
                              nullptr);
            // The stage only finishes once the waiting thread has answered.
            EXPECT_TRUE(WaitFor([&] { return answered.load(); }));
        };
    }
    registrar->WaitForPendingWork(1, true);
    EXPECT_EQ(callbacksRun, 2);
    EXPECT_EQ(callbacksOnWaiter, 2);
}

TEST_F(RegistrarThreadsTest, StageNumbersSelectInitDoneOrCustom) {
    AddComponents(1);
    struct Case {
        int32_t stage;
        const char* call;
    } cases[] = {{0, "Init 0"}, {3, "Init 3"}, {4, "Done 4"}, {7, "Done 7"}, {8, "Custom 8"}, {-1, "Custom -1"}};
    for (const Case& c : cases) {
        registrar->WaitForPendingWork(c.stage, true);
        std::lock_guard<std::mutex> g(log.mutex);
        ASSERT_FALSE(log.calls.empty());
        EXPECT_EQ(log.calls.back(), c.call);
        EXPECT_EQ(log.threads.back(), threadIds[0]);
    }
}

// Relies on the fixture tests having unregistered every component from the shared registrar.
TEST(CLbProxyRegistrarStageTest, StageWithoutComponentsReturnsAtOnce) {
    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    ASSERT_EQ(registrar->GetLifeTimeCount(), 0u);
    registrar->WaitForPendingWork(1, true);
    EXPECT_EQ(registrar->GetPendingWork(), 0);
}

TEST(CLbProxyRegistrarStageTest, StopWithoutThreadsReturns) {
    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    ASSERT_EQ(registrar->GetOwningThreadCount(), 0u);
    registrar->StopQueueThreads(vplat::kInfinite);
    EXPECT_EQ(registrar->GetOwningThreadCount(), 0u);
}

// Many senders post to eight queue threads and the registrar window; the threads are
// stopped while the queues are still full. Every item must run once, on its owner's
// thread, in each sender's order.
TEST_F(RegistrarThreadsTest, SoakEveryPostRunsOnItsOwnerInSenderOrder) {
    // Twelve senders times 3000 posts gives 36000 items across nine owners.
    constexpr int kSenders = 12;
    constexpr int kPostsPerSender = 3000;
    const size_t owners = threadIds.size() + 1;

    struct Owner {
        uint32_t threadId = 0;
        // Starts at -1 so each sender's first item, with sequence 0, counts as in order.
        std::vector<int> lastSeq = std::vector<int>(kSenders, -1);  // touched only on the owner thread
    };
    std::vector<Owner> ownerState(owners);
    std::vector<CLbProxy> proxies(owners);
    for (size_t i = 0; i < owners; ++i) {
        ownerState[i].threadId = OwnerOf(i);
        if (i < threadIds.size()) {
            // Queue-thread proxies are bound by thread id, the last by the registrar window; no
            // reference target is given.
            proxies[i].Bind(&ownerState[i], nullptr, 0, threadIds[i]);
        } else {
            proxies[i].Bind(&ownerState[i], nullptr, window, 0);
        }
    }

    std::atomic<int> ran{0}, wrongThread{0}, outOfOrder{0};
    class Item final : public ILbStub {
    public:
        Item(int sender, int seq, std::atomic<int>* ran, std::atomic<int>* wrong, std::atomic<int>* order)
            : m_sender(sender), m_seq(seq), m_ran(ran), m_wrong(wrong), m_order(order) {}
        void Execute(void* target) override {
            Owner* owner = static_cast<Owner*>(target);
            if (vplat::GetCurrentThreadId() != owner->threadId) {
                ++*m_wrong;
            } else {
                // An item is in order only if its sequence is exactly one past the last seen from
                // the same sender at this owner, since each sender numbers posts per owner.
                if (owner->lastSeq[m_sender] + 1 != m_seq) ++*m_order;
                owner->lastSeq[m_sender] = m_seq;
            }
            ++*m_ran;
            delete this;
        }
        void Discard() override { delete this; }

    private:
        int m_sender, m_seq;
        std::atomic<int>*m_ran, *m_wrong, *m_order;
    };

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            std::vector<int> nextSeq(owners, 0);
            // Xorshift steps from a seed that differs per sender spread posts over owners in a
            // repeatable way.
            uint32_t x = 2463534242u + s;
            for (int k = 0; k < kPostsPerSender; ++k) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                size_t o = x % owners;
                proxies[o].PerformWork(new Item(s, nextSeq[o]++, &ran, &wrongThread, &outOfOrder));
            }
        });
    }
    for (std::thread& t : senders) t.join();
    // Stopped while queues may still be full; the expectations below require all 36000 items to
    // have run, so stopping drains queued work before the threads end.
    registrar->StopQueueThreads(vplat::kInfinite);

    EXPECT_EQ(ran, kSenders * kPostsPerSender);
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(outOfOrder, 0);

    // The owners are gone now: a post is dropped unrun and says so.
    testing::internal::CaptureStderr();
    bool ranLate = false;
    int discarded = 0;
    // After the stop the owner's queue is gone, so the post fails, discards the stub once and
    // writes the dead-thread line.
    EXPECT_FALSE(proxies[0].PerformWork(new RunStub([&](void*) { ranLate = true; }, &discarded)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kDeadThread);
    EXPECT_FALSE(ranLate);
    EXPECT_EQ(discarded, 1);
}

// Work that keeps posting more work while the threads are being stopped: the drain
// goes on until a whole pass sees no new post.
TEST_F(RegistrarThreadsTest, DrainRunsWorkThatIsStillBeingPosted) {
    // Each of eight chains makes 301 hops, calls with `left` from 300 down to 0, so 8 × 301 = 2408
    // in all.
    constexpr int kHops = 300;
    std::atomic<int> hops{0};
    std::atomic<int> finishedChains{0};
    std::vector<uint32_t> ids = threadIds;
    std::function<void(int, size_t)> hop = [&](int left, size_t at) {
        ++hops;
        if (left == 0) {
            ++finishedChains;
            return;
        }
        size_t next = (at + 1) % ids.size();
        // Every hop posts the next link to the following thread, so work keeps arriving while the
        // stop drains.
        LbPostWorkMessage(0, ids[next], new RunStub([&hop, left, next](void*) { hop(left - 1, next); }), nullptr);
    };
    for (size_t i = 0; i < ids.size(); ++i) {
        LbPostWorkMessage(0, ids[i], new RunStub([&hop, i](void*) { hop(kHops, i); }), nullptr);
    }
    // Called right after the first links are posted, with almost every hop still to come; both
    // counts must still reach their totals.
    registrar->StopQueueThreads(vplat::kInfinite);
    EXPECT_EQ(finishedChains, static_cast<int>(ids.size()));
    EXPECT_EQ(hops, static_cast<int>(ids.size()) * (kHops + 1));
}

}  // namespace
