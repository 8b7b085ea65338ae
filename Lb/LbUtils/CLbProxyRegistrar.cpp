/*
 * Keeps a process-wide registry of worker threads, named proxy registrations and life-time
 * objects, reached through one function-local static instance. Threads are started and held by
 * reference in a list; a named registration binds a proxy to its target's window or thread, holds
 * a reference on it and may attach a life-time object, which gets its own stage proxy holding the
 * registrar's reference on that object. WaitForPendingWork posts one stage call to every life-time
 * object and, when asked to wait, runs this thread's work messages until each object has reported
 * that stage finished or failed. Shutdown releases registrations and life-time references, then
 * repeatedly drains every thread with marker stubs until no new work was posted during a pass, and
 * only then stops the threads.
 */
#include "Lb/LbUtils/CLbProxyRegistrar.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>

#include "Lb/LbUtils/CLbEvent.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/CLbQueueThread.h"
#include "Lb/LbUtils/CLbRegistrarQueueThread.h"
#include "Lb/LbUtils/CLbThread.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/ILbLifeTime.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Interlocked.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

constexpr const char* kRegistrarWindowClass = "CLbProxyRegistrar_Window_Class";
// The most drain passes StopQueueThreads makes, so work that keeps posting more work cannot hold
// shutdown forever.
constexpr int kDrainPasses = 100;
constexpr uint32_t kPollMs = 50;

// Threads that have not yet run the current drain pass's marker; each pass starts it at the thread
// count.
volatile int32_t g_nShutdownCheckCount = 0;

// The thread waiting for a stage or a drain to finish (0: none). The last thread to finish
// wakes it, so it goes on at once rather than at its next poll; the poll stays as the bound.
std::atomic<uint32_t> g_nWaiterThreadId{0};

// An empty stub: its only effect is that a work message arrives, which ends the waiter's
// WaitForMessage early. It is a global, so it has nothing to free.
class CLbWakeWaiter final : public ILbStub {
public:
    void Execute(void*) override {}
    void Discard() override {}
};

CLbWakeWaiter g_wakeWaiterStub;

// Posted past LbPostWorkMessage: the drain counts that function's posts as new work.
void WakeWaiter() {
    const uint32_t waiter = g_nWaiterThreadId.load();
    if (waiter == 0) return;
    vplat::PostThreadMessage(waiter, LbGetWorkMessage(),
                             reinterpret_cast<uintptr_t>(static_cast<ILbStub*>(&g_wakeWaiterStub)), 0);
}

// Waits for this thread's next work message, at most one poll. Another kind of message waits
// for the thread's own loop: it neither ends the wait nor is spun on.
void WaitForWorkOrPoll() {
    const uint32_t id = LbGetWorkMessage();
    vplat::WaitForMessage(kPollMs, id, id);
}

// Marks that an owning thread has worked through its queue up to this item.
class CLbShutdownCheckDoWork final : public ILbStub {
public:
    // Each thread decrements the counter once per pass; the one that brings it to zero wakes the
    // draining thread.
    void Execute(void*) override {
        if (vplat::InterlockedDecrement(&g_nShutdownCheckCount) == 0) WakeWaiter();
    }
    // A queue that is gone has nothing left in it either.
    void Discard() override { Execute(nullptr); }
};

CLbShutdownCheckDoWork g_shutdownCheckStub;

// The counters are written with Interlocked calls, so they are read through an atomic load rather
// than a plain read of the volatile value.
int32_t AtomicRead(const volatile int32_t& value) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(value)).load();
}

// Stage calls carried to a life-time object's own thread.
class CLbStubLifeTimeStage final : public ILbStub {
public:
    enum Kind { kInit, kDone, kCustom };
    CLbStubLifeTimeStage(Kind kind, int32_t stage) : m_kind(kind), m_nStage(stage) {}
    // Runs on the life-time object's thread and deletes itself afterwards. A stage that returns
    // normally is not counted here: its end is reported through LbLifeTimeStageFinished.
    void Execute(void* target) override {
        ILbLifeTime* lifeTime = static_cast<ILbLifeTime*>(target);
        if (lifeTime != nullptr) {
            try {
                switch (m_kind) {
                case kInit:
                    lifeTime->Init(m_nStage);
                    break;
                case kDone:
                    lifeTime->Done(m_nStage);
                    break;
                case kCustom:
                    lifeTime->Custom(m_nStage);
                    break;
                }
            } catch (const std::exception& e) {
                Failed(e.what());
            } catch (...) {
                Failed("an unknown exception");
            }
        }
        delete this;
    }
    void Discard() override { delete this; }

private:
    // A stage that throws never reaches its end, and its wait would never end: it is
    // reported, counted as failed and taken as finished.
    static void Failed(const char* what) {
        // Only the first failure's message is kept; the pending count is lowered here because a
        // throwing stage never reports its own end.
        LbReportUnhandledException(LB_UNIT_PATH_UTILS("CLbProxyRegistrar.cpp"), __LINE__);
        CLbProxyRegistrar::GetInstance()->NoteFailedStage(what);
        CLbProxyRegistrar::GetInstance()->DecrementPendingWork();
    }

    Kind m_kind;
    int32_t m_nStage;
};

}  // namespace

// The registrar's own proxy of a life-time object: it carries the stage calls and holds
// the registrar's reference on the object.
class CLbLifeTimeStageProxy final : public CLbProxy {
public:
    // PerformWork delivers the life-time object's pointer as the stub's target, since Bind made it
    // both target and reference.
    void Post(CLbStubLifeTimeStage::Kind kind, int32_t stage) {
        // A lost stage call would make the stage wait hang; an allocation failure is not
        // survivable here anyway.
        PerformWork(new CLbStubLifeTimeStage(kind, stage));
    }
};

// Constructed on the first call; its destructor runs at program exit and performs the full
// shutdown.
CLbProxyRegistrar* CLbProxyRegistrar::GetInstance() {
    static CLbProxyRegistrar registrar;
    return &registrar;
}

CLbProxyRegistrar::CLbProxyRegistrar()
    : m_threads(11), m_registrations(11), m_lifeTimes(11), m_nPendingWork(0), m_nClassAtom(0) {
    LbGetWorkMessage();
}

// The order matters: registrations and life-time references are released first, which posts their
// releases to the owning threads, then the threads are drained without a time limit so those
// releases run before the threads stop.
CLbProxyRegistrar::~CLbProxyRegistrar() {
    UnregisterAll();
    ReleaseLifeTimes();
    StopQueueThreads(vplat::kInfinite);
    if (m_nClassAtom != 0) {
        vplat::UnregisterClass(kRegistrarWindowClass);
        m_nClassAtom = 0;
    }
}

// The class is registered at most once; m_nClassAtom serves only as a flag, and a failed
// registration leaves it 0 so a later call tries again.
bool CLbProxyRegistrar::RegisterWindowClass() {
    CLbSafeLock guard(m_lock);
    if (m_nClassAtom != 0) return true;
    if (vplat::RegisterClass(kRegistrarWindowClass, LbRegistrarWindowProc)) m_nClassAtom = 1;
    return m_nClassAtom != 0;
}

// Work messages are dispatched as stubs; an unhandled WM_DESTROY posts a quit so the window's
// thread leaves its loop. Every message still goes on to DefWindowProc.
intptr_t LbRegistrarWindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    vplat::MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    if (!LbDispatchWorkMessage(&m) && msg == vplat::WM_DESTROY) vplat::PostQuitMessage(0);
    return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
}

// AddOwningThread takes the list's own reference, so the creator's reference is given back here
// whether the start succeeded or not; the result is the thread id, or 0 on failure.
uint32_t CLbProxyRegistrar::CreateQueueThread(int priority, bool wait) {
    CLbQueueThread* thread = new (std::nothrow) CLbQueueThread();
    if (thread == nullptr) return 0;
    uint32_t id = AddOwningThread(thread, priority, wait);
    thread->Unreference();
    return id;
}

// The event is handed to the thread and waited on before its window is read. A failed start
// returns window 0 and reports thread id 0.
vplat::HWND CLbProxyRegistrar::CreateRegistrarQueueThread(uint32_t* threadIdOut, int priority) {
    RegisterWindowClass();
    CLbEvent* event = new (std::nothrow) CLbEvent();
    if (event == nullptr) return 0;
    event->Create();
    CLbRegistrarQueueThread* thread = new (std::nothrow) CLbRegistrarQueueThread(event);
    if (thread == nullptr) {
        event->Close();
        event->Unreference();
        return 0;
    }
    uint32_t id = AddOwningThread(thread, priority, true);
    vplat::HWND window = 0;
    // Waiting on a thread that never started would never end.
    if (id != 0) {
        event->Wait(vplat::kInfinite);
        window = thread->GetWindow();
    }
    if (threadIdOut != nullptr) *threadIdOut = id;
    thread->Unreference();
    event->Close();
    event->Unreference();
    return window;
}

// With `wait` the start waits without limit, otherwise not at all; only a started thread is
// referenced and listed.
uint32_t CLbProxyRegistrar::AddOwningThread(CLbThread* thread, int priority, bool wait) {
    if (thread == nullptr) return 0;
    if (!thread->Start(wait ? vplat::kInfinite : 0, priority)) return 0;
    thread->Reference();
    CLbSafeLock guard(m_lock);
    m_threads.AddTail(thread);
    return thread->GetThreadId();
}

// The lock is held for the whole wait, so no thread can be added or removed meanwhile.
void CLbProxyRegistrar::WaitForQueueThreads() {
    CLbSafeLock guard(m_lock);
    std::vector<vplat::Event*> events;
    for (auto* pos = m_threads.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        if (pos->value->GetStartEvent() != nullptr) events.push_back(pos->value->GetStartEvent());
    }
    if (events.empty()) return;
    vplat::WaitForAllEvents(events.data(), events.size(), vplat::kInfinite);
    // The start events are auto-reset: put back what the wait consumed.
    for (vplat::Event* event : events) vplat::SetEvent(event);
}

// Nothing happens without a target, its reference, a proxy, its interface, and a window or thread
// id. An unnamed proxy is only bound: no record, no reference, no life-time. Names may repeat, and
// look-ups take the first match, ignoring case.
void CLbProxyRegistrar::RegisterProxy(const char* name, vplat::HWND window, uint32_t threadId, void* target,
                                      ILbReference* targetReference, ILbProxy* proxy, void* proxyInterface,
                                      ILbLifeTime* lifeTime) {
    if (target == nullptr || targetReference == nullptr || proxy == nullptr || proxyInterface == nullptr) return;
    if (window == 0 && threadId == 0) return;
    if (name == nullptr) {
        proxy->Bind(target, targetReference, window, threadId);
        return;
    }
    STRegistration record;
    record.name = name;
    record.window = window;
    record.threadId = threadId;
    record.target = target;
    record.targetReference = targetReference;
    record.proxy = proxy;
    record.proxyInterface = proxyInterface;
    proxy->Bind(target, targetReference, window, threadId);
    proxy->Reference();
    CLbSafeLock guard(m_lock);
    // AddLifeTime locks m_lock again while it is held here, as UnregisterAll does through
    // UnregisterProxy; the lock has to allow that. A life-time object already listed is not
    // recorded on this registration, so unregistering this name leaves it in place.
    if (AddLifeTime(lifeTime, window, threadId)) record.lifeTime = lifeTime;
    m_registrations.AddTail(record);
}

// Fails for a null object, no owner, an object already listed, or a failed allocation. The stage
// proxy is not remote-owned, so its Reference forwards to the object: the registrar holds one
// reference on it.
bool CLbProxyRegistrar::AddLifeTime(ILbLifeTime* lifeTime, vplat::HWND window, uint32_t threadId) {
    if (lifeTime == nullptr || (window == 0 && threadId == 0)) return false;
    CLbSafeLock guard(m_lock);
    for (auto* pos = m_lifeTimes.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        if (pos->value.lifeTime == lifeTime) return false;
    }
    CLbLifeTimeStageProxy* proxy = new (std::nothrow) CLbLifeTimeStageProxy();
    if (proxy == nullptr) return false;
    proxy->Bind(lifeTime, lifeTime, window, threadId);
    proxy->Reference();
    STLifeTimeEntry entry;
    entry.lifeTime = lifeTime;
    entry.proxy = proxy;
    // An entry that could not be listed gives its reference back at once.
    if (m_lifeTimes.AddTail(entry) == nullptr) {
        ReleaseLifeTimeEntry(entry);
        return false;
    }
    return true;
}

// The posted release carries the object's pointer, not the proxy, so the proxy can be deleted
// right after; being not remote-owned, Unreference never deletes it itself.
void CLbProxyRegistrar::ReleaseLifeTimeEntry(STLifeTimeEntry& entry) {
    if (entry.proxy == nullptr) return;
    // Gives the object's reference back on its own thread.
    entry.proxy->Unreference();
    delete entry.proxy;
    entry.proxy = nullptr;
}

// Acts on the first record whose name matches, ignoring case, releasing its life-time entry (if
// any) and its proxy reference; an unknown name changes nothing.
void CLbProxyRegistrar::UnregisterProxy(const char* name) {
    if (name == nullptr) return;
    CLbSafeLock guard(m_lock);
    for (auto* pos = m_registrations.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        STRegistration& record = pos->value;
        if (strcasecmp(record.name.c_str(), name) != 0) continue;
        if (record.lifeTime != nullptr) {
            for (auto* lt = m_lifeTimes.GetHeadPosition(); lt != nullptr; lt = lt->pNext) {
                if (lt->value.lifeTime == record.lifeTime) {
                    ReleaseLifeTimeEntry(lt->value);
                    m_lifeTimes.RemoveAt(lt);
                    break;
                }
            }
        }
        record.proxy->Unreference();
        m_registrations.RemoveAt(pos);
        return;
    }
}

// Returns the stored interface pointer without taking a reference; null for an unknown name.
void* CLbProxyRegistrar::FindProxy(const char* name) {
    if (name == nullptr) return nullptr;
    CLbSafeLock guard(m_lock);
    for (auto* pos = m_registrations.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        if (strcasecmp(pos->value.name.c_str(), name) == 0) return pos->value.proxyInterface;
    }
    return nullptr;
}

// The waiter id is stored before any post, so even an early finisher can wake this thread. The
// counter restarts at 0 and gains one per listed object; without `wait` the method returns at
// once, leaving progress to GetPendingWork.
void CLbProxyRegistrar::WaitForPendingWork(int32_t stage, bool wait) {
    m_lock.Lock();
    if (wait) g_nWaiterThreadId.store(vplat::GetCurrentThreadId());
    vplat::InterlockedExchange(&m_nPendingWork, 0);
    for (auto* pos = m_lifeTimes.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        STLifeTimeEntry& entry = pos->value;
        vplat::InterlockedIncrement(&m_nPendingWork);
        CLbStubLifeTimeStage::Kind kind = CLbStubLifeTimeStage::kCustom;
        // Stages 0 to 3 map to Init, 4 to 7 to Done and anything else to Custom. Example: stage 5
        // with three objects posts three Done(5) calls and sets the counter to 3; the third finish
        // brings it to 0 and wakes this thread.
        if (stage >= 0 && stage <= 3) {
            kind = CLbStubLifeTimeStage::kInit;
        } else if (stage >= 4 && stage <= 7) {
            kind = CLbStubLifeTimeStage::kDone;
        }
        entry.proxy->Post(kind, stage);
    }
    // Messages already queued are run before the counter is checked, and the loop repeats while
    // any ran, because stages may post work back to this thread.
    if (wait) {
        // Components may register, look up or call back into this thread meanwhile.
        m_lock.Unlock();
        for (;;) {
            if (LbRunPendingWorkMessages() > 0) continue;
            if (AtomicRead(m_nPendingWork) <= 0) break;
            WaitForWorkOrPoll();
        }
        g_nWaiterThreadId.store(0);
        m_lock.Lock();
    }
    m_lock.Unlock();
}

void CLbProxyRegistrar::DecrementPendingWork() {
    if (vplat::InterlockedDecrement(&m_nPendingWork) == 0) WakeWaiter();
}

// Every failure is counted, but only the first message is kept; a null message is stored as empty.
void CLbProxyRegistrar::NoteFailedStage(const char* what) {
    CLbSafeLock guard(m_lock);
    if (m_nFailedStages++ == 0) m_firstFailure = what != nullptr ? what : "";
}

// Returns the failure count and clears both the count and the kept message.
int32_t CLbProxyRegistrar::TakeFailedStages(std::string* firstFailure) {
    CLbSafeLock guard(m_lock);
    if (firstFailure != nullptr) *firstFailure = m_firstFailure;
    m_firstFailure.clear();
    const int32_t failed = m_nFailedStages;
    m_nFailedStages = 0;
    return failed;
}

int32_t CLbProxyRegistrar::GetPendingWork() const { return AtomicRead(m_nPendingWork); }

// Each pass posts a marker behind whatever each thread has queued and waits until every marker has
// run; a pass in which nothing new was posted through LbPostWorkMessage ends the drain. Running
// out of time returns at once, without further passes.
void CLbProxyRegistrar::DrainQueueThreads(const std::vector<CLbThread*>& threads, uint32_t timeoutMs) {
    // Clears the posted-work count so that only posts made during the drain are counted.
    LbTakePostedWorkCount();
    g_nWaiterThreadId.store(vplat::GetCurrentThreadId());
    // Clears the waiter id on every return path, including the time-out.
    struct TClearWaiter {
        ~TClearWaiter() { g_nWaiterThreadId.store(0); }
    } clearWaiter;
    for (int passes = kDrainPasses; passes > 0; --passes) {
        vplat::InterlockedExchange(&g_nShutdownCheckCount, static_cast<int32_t>(threads.size()));
        for (CLbThread* thread : threads) {
            const vplat::HWND window = thread->GetWindow();
            const uintptr_t wParam = reinterpret_cast<uintptr_t>(static_cast<ILbStub*>(&g_shutdownCheckStub));
            // Threads with a window get the marker through the window, the rest through their
            // thread queue.
            bool posted = window != 0 ? vplat::PostMessage(window, LbGetWorkMessage(), wParam, 0)
                                      : vplat::PostThreadMessage(thread->GetThreadId(), LbGetWorkMessage(), wParam, 0);
            if (!posted) {
                std::fputs(window != 0 ? ">>> TRYING TO SHUTDOWN ON A DEAD WINDOW <<<\n"
                                       : ">>> TRYING TO SHUTDOWN ON A DEAD THREAD <<<\n",
                           stderr);
                // A marker that could not be posted is counted as run, so the pass can still
                // finish.
                g_shutdownCheckStub.Execute(nullptr);
            }
        }
        const uint64_t start = vplat::MonotonicMs();
        for (;;) {
            if (LbRunPendingWorkMessages() > 0) continue;
            if (AtomicRead(g_nShutdownCheckCount) <= 0) break;
            if (timeoutMs != vplat::kInfinite && vplat::MonotonicMs() - start > timeoutMs) return;
            WaitForWorkOrPoll();
        }
        // Example: in pass one thread A runs a stub that posts work to thread B; the count is
        // non-zero, so pass two puts a marker behind that work as well.
        if (LbTakePostedWorkCount() == 0) return;
    }
}

void CLbProxyRegistrar::StopQueueThreads(uint32_t timeoutMs) {
    // The threads leave the list under the lock, but are drained and stopped outside it:
    // work still queued on them may need the registrar (a look-up, an unregistration),
    // and a thread blocked on this lock would never reach its end.
    std::vector<CLbThread*> threads;
    {
        CLbSafeLock guard(m_lock);
        while (!m_threads.IsEmpty()) threads.push_back(m_threads.RemoveHead());
    }
    DrainQueueThreads(threads, timeoutMs);
    // Each thread is stopped with the same time limit, and then the list's reference is dropped.
    for (CLbThread* thread : threads) {
        thread->Stop(timeoutMs);
        thread->Unreference();
    }
}

void CLbProxyRegistrar::UnregisterAll() {
    CLbSafeLock guard(m_lock);
    while (!m_registrations.IsEmpty()) {
        std::string name = m_registrations.GetHeadPosition()->value.name;
        uint32_t before = m_registrations.GetCount();
        UnregisterProxy(name.c_str());
        // Removing the head when no record went away guarantees the loop shrinks the list on every
        // turn.
        if (m_registrations.GetCount() == before) m_registrations.RemoveHead();
    }
}

void CLbProxyRegistrar::ReleaseLifeTimes() {
    CLbSafeLock guard(m_lock);
    while (!m_lifeTimes.IsEmpty()) {
        STLifeTimeEntry entry = m_lifeTimes.RemoveHead();
        ReleaseLifeTimeEntry(entry);
    }
    // The entries are gone, so the records forget their life-time pointers and a later
    // UnregisterProxy does not search for them.
    for (auto* pos = m_registrations.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        pos->value.lifeTime = nullptr;
    }
}

size_t CLbProxyRegistrar::GetOwningThreadCount() {
    CLbSafeLock guard(m_lock);
    return m_threads.GetCount();
}

size_t CLbProxyRegistrar::GetLifeTimeCount() {
    CLbSafeLock guard(m_lock);
    return m_lifeTimes.GetCount();
}

// The life-time base reports each finished stage here.
void LbLifeTimeStageFinished() { CLbProxyRegistrar::GetInstance()->DecrementPendingWork(); }
