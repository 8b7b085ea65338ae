#include "Lb/LbUtils/CLbTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <new>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/Thread.h"

#define LB_TIMER_UNIT LB_UNIT_PATH_UTILS("CLbTimer.cpp")

namespace {

// Keeps the walk depth right on every way out, also by an exception.
class CWalkGuard {
public:
    explicit CWalkGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~CWalkGuard() { --m_depth; }
    CWalkGuard(const CWalkGuard&) = delete;
    CWalkGuard& operator=(const CWalkGuard&) = delete;

private:
    int& m_depth;
};

// The service lock held by one operation, given up around the sink calls it makes.
class CHeldLock {
public:
    explicit CHeldLock(CLbLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CHeldLock() { m_lock.Unlock(); }
    CHeldLock(const CHeldLock&) = delete;
    CHeldLock& operator=(const CHeldLock&) = delete;

    // Runs `call` without the lock; the lock is held again on every way out.
    template <class F>
    void CallUnlocked(F&& call) {
        m_lock.Unlock();
        try {
            call();
        } catch (...) {
            m_lock.Lock();
            throw;
        }
        m_lock.Lock();
    }

private:
    CLbLock& m_lock;
};

}  // namespace

CLbTimer* CLbTimer::GetInstance() {
    static CLbTimer service;
    return &service;
}

CLbTimer::CLbTimer(PFNClock clock)
    : m_nNextId(1), m_timers(11), m_pfnClock(clock != nullptr ? clock : &LbGetTimeMs), m_bOwnClock(clock == nullptr),
      m_nWalkDepth(0) {}

CLbTimer::~CLbTimer() {
    CLbSafeLock guard(m_lock);
    try {
        CWalkGuard walk(m_nWalkDepth);
        // Again until none is left: a sink may add a timer while it is being released.
        for (bool again = true; again;) {
            again = false;
            for (auto* pos = m_timers.GetHeadPosition(); pos != nullptr;) {
                STLbTimerEntry* entry = m_timers.GetNext(pos);
                ILbTimerSink* sink = entry->sink;
                if (sink == nullptr) continue;
                again = true;
                entry->sink = nullptr;
                sink->NotifyTimeEvent(entry->id, ILbTimerSink::kEventReleased);
                sink->Unreference();
            }
        }
    }
    LB_CATCH_ALL(LB_TIMER_UNIT)
    while (!m_timers.IsEmpty()) delete m_timers.RemoveHead();
}

uint32_t CLbTimer::AddTimer(ILbTimerSink* sink, uint64_t intervalMs, bool repeat) {
    if (sink == nullptr) return 0;
    try {
        STLbTimerEntry* entry = new (std::nothrow) STLbTimerEntry{};
        if (entry == nullptr) return 0;
        sink->Reference();
        entry->due = m_pfnClock() + intervalMs;
        entry->interval = intervalMs;
        entry->repeat = repeat ? 1 : 0;
        entry->sink = sink;
        CLbSafeLock guard(m_lock);
        // 0 means "no timer" to every caller; skip it when the counter wraps.
        if (m_nNextId == 0) m_nNextId = 1;
        entry->id = m_nNextId++;
        uint32_t id = entry->id;
        if (m_timers.AddTail(entry) == nullptr) {
            delete entry;
            sink->Unreference();
            return 0;
        }
        {
            std::lock_guard<std::mutex> wait(m_waitMutex);
            ++m_nChanges;
            // Only a timer due before the one waited for needs the waiting thread.
            if (entry->due < m_nWaitDue) m_wake.notify_one();
        }
        return id;
    }
    LB_CATCH_ALL(LB_TIMER_UNIT)
    return 0;
}

bool CLbTimer::RemoveTimer(uint32_t id) {
    if (id == 0) return false;
    CHeldLock held(m_lock);
    bool found = false;
    try {
        const uint32_t self = vplat::GetCurrentThreadId();
        for (;;) {
            STLbTimerEntry* entry = FindLive(id);
            if (entry == nullptr) break;
            // Fired on another thread right now: the removal waits for that call, so that
            // nothing reaches the sink after its removal notice. A sink removing its own timer
            // from inside its call goes ahead.
            if (entry->firingThread != 0 && entry->firingThread != self) {
                WaitForFiringToEnd();
                continue;
            }
            found = true;
            // Finished before the sink hears of it, so that the sink may add or remove
            // timers (this one included) from inside the call.
            ILbTimerSink* sink = entry->sink;
            entry->sink = nullptr;
            held.CallUnlocked([&] {
                sink->NotifyTimeEvent(id, ILbTimerSink::kEventRemoved);
                sink->Unreference();
            });
            break;
        }
    }
    LB_CATCH_ALL(LB_TIMER_UNIT)
    if (m_nWalkDepth == 0) SweepFinished();
    return found;
}

void CLbTimer::FireDueTimers() {
    CHeldLock held(m_lock);
    // A walk in progress keeps finished entries in the list while the lock is given up for a
    // sink call, so the walk never loses its place.
    CWalkGuard walk(m_nWalkDepth);
    try {
        const uint32_t self = vplat::GetCurrentThreadId();
        const uint64_t now = m_pfnClock();
        // Timers added during this pass wait for the next one.
        auto* const last = m_timers.GetTailPosition();
        for (auto* pos = m_timers.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
            STLbTimerEntry* entry = pos->value;
            // A timer another pass is firing right now is that pass's.
            if (entry->sink != nullptr && entry->due <= now && entry->firingThread == 0) {
                ILbTimerSink* const sink = entry->sink;
                const uint32_t id = entry->id;
                entry->firingThread = self;
                try {
                    held.CallUnlocked([&] { sink->NotifyTimeEvent(id, ILbTimerSink::kEventFired); });
                } catch (...) {
                    entry->firingThread = 0;
                    FiringEnded();
                    throw;
                }
                entry->firingThread = 0;
                FiringEnded();
                // The sink may have removed its own timer meanwhile.
                if (entry->sink != nullptr) {
                    if (entry->repeat) {
                        entry->due += entry->interval;
                        if (entry->due <= now) entry->due = now + entry->interval;
                    } else {
                        entry->sink = nullptr;
                        held.CallUnlocked([&] {
                            sink->NotifyTimeEvent(id, ILbTimerSink::kEventReleased);
                            sink->Unreference();
                        });
                    }
                }
            }
            if (pos == last) break;
        }
    }
    LB_CATCH_ALL(LB_TIMER_UNIT)
    if (m_nWalkDepth == 1) SweepFinished();
}

STLbTimerEntry* CLbTimer::FindLive(uint32_t id) {
    for (auto* pos = m_timers.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        STLbTimerEntry* entry = pos->value;
        if (entry->id == id && entry->sink != nullptr) return entry;
    }
    return nullptr;
}

void CLbTimer::WaitForFiringToEnd() {
    std::unique_lock<std::mutex> wait(m_firingMutex);
    const uint64_t seen = m_nFiringEnds;
    ++m_nFiringWaiters;
    // The end is counted under m_lock and then m_firingMutex; holding the latter before
    // giving up the former means no end slips by unseen.
    m_lock.Unlock();
    m_firingEnded.wait(wait, [&] { return m_nFiringEnds != seen; });
    wait.unlock();
    m_lock.Lock();
    --m_nFiringWaiters;
}

// With m_lock held.
void CLbTimer::FiringEnded() {
    if (m_nFiringWaiters == 0) return;
    {
        std::lock_guard<std::mutex> wait(m_firingMutex);
        ++m_nFiringEnds;
    }
    m_firingEnded.notify_all();
}

void CLbTimer::SweepFinished() {
    for (auto* pos = m_timers.GetHeadPosition(); pos != nullptr;) {
        auto* node = pos;
        pos = pos->pNext;
        if (node->value->sink == nullptr) {
            delete node->value;
            m_timers.RemoveAt(node);
        }
    }
}

CLbTimer::CLbTimerThread* CLbTimer::Start(uint32_t resolutionMs, int priority) {
    CLbSafeLock guard(m_lock);
    try {
        CLbTimerThread* thread = new (std::nothrow) CLbTimerThread(resolutionMs, this);
        if (thread == nullptr) return nullptr;
        if (!thread->Start(vplat::kInfinite, priority)) {
            thread->Unreference();
            return nullptr;
        }
        return thread;
    }
    LB_CATCH_ALL(LB_TIMER_UNIT)
    return nullptr;
}

void CLbTimer::Stop(CLbTimerThread* thread) {
    if (thread == nullptr || thread->m_pOwner != this) return;
    thread->Stop(vplat::kInfinite);
    thread->m_pOwner = nullptr;
    thread->Unreference();
}

bool CLbTimer::GetNextDue(uint64_t* due) {
    CLbSafeLock guard(m_lock);
    bool any = false;
    uint64_t next = std::numeric_limits<uint64_t>::max();
    for (auto* pos = m_timers.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        const STLbTimerEntry* entry = pos->value;
        if (entry->sink == nullptr) continue;
        any = true;
        if (entry->due < next) next = entry->due;
    }
    if (any && due != nullptr) *due = next;
    return any;
}

bool CLbTimer::WaitForPass(CLbTimerThread* thread) {
    uint64_t seen = 0;
    {
        std::unique_lock<std::mutex> wait(m_waitMutex);
        if (thread->IsStopRequested()) return false;
        if (m_pPassThread == nullptr) m_pPassThread = thread;
        if (m_pPassThread != thread) {
            // A second timer thread stands by until the first one leaves.
            m_idleWake.wait(wait);
            return false;
        }
        seen = m_nChanges;
    }
    // The next due time is read under the list lock, which is never taken inside the wait
    // lock; a timer added meanwhile shows as a change and the thread looks again.
    uint64_t due = std::numeric_limits<uint64_t>::max();
    const bool any = GetNextDue(&due);
    std::unique_lock<std::mutex> wait(m_waitMutex);
    if (thread->IsStopRequested() || m_nChanges != seen) return false;
    if (any) {
        const uint64_t now = m_pfnClock();
        if (due <= now) {
            m_nWaitDue = 0;  // a pass runs; changes meanwhile are seen by the count
            return true;
        }
        m_nWaitDue = due;
        m_wake.wait_for(wait, std::chrono::milliseconds(WaitLimit(thread, due - now)));
    } else if (m_bOwnClock) {
        m_nWaitDue = std::numeric_limits<uint64_t>::max();
        m_wake.wait(wait);
    } else {
        m_nWaitDue = std::numeric_limits<uint64_t>::max();
        m_wake.wait_for(wait, std::chrono::milliseconds(thread->GetResolution()));
    }
    m_nWaitDue = 0;
    return false;
}

// The library clock runs with real time, so the wait ends when the timer is due. A caller's
// clock may jump ahead, so with one the thread looks again at least once per its resolution.
uint64_t CLbTimer::WaitLimit(const CLbTimerThread* thread, uint64_t untilDue) const {
    if (m_bOwnClock) return untilDue;
    return std::min<uint64_t>(untilDue, std::max<uint32_t>(thread->GetResolution(), 1));
}

void CLbTimer::WakeTimerThreads() {
    std::lock_guard<std::mutex> wait(m_waitMutex);
    ++m_nChanges;
    m_wake.notify_all();
    m_idleWake.notify_all();
}

void CLbTimer::LeaveTimerThread(CLbTimerThread* thread) {
    std::lock_guard<std::mutex> wait(m_waitMutex);
    if (m_pPassThread != thread) return;
    m_pPassThread = nullptr;
    ++m_nChanges;
    m_idleWake.notify_all();
}

size_t CLbTimer::GetTimerCount() {
    CLbSafeLock guard(m_lock);
    size_t count = 0;
    for (auto* pos = m_timers.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        if (pos->value->sink != nullptr) ++count;
    }
    return count;
}

int CLbTimer::GetRemoversWaiting() {
    CLbSafeLock guard(m_lock);
    return m_nFiringWaiters;
}

bool CLbTimer::GetTimerDue(uint32_t id, uint64_t* due) {
    CLbSafeLock guard(m_lock);
    for (auto* pos = m_timers.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        const STLbTimerEntry* entry = pos->value;
        if (entry->id == id && entry->sink != nullptr) {
            if (due != nullptr) *due = entry->due;
            return true;
        }
    }
    return false;
}

CLbTimer::CLbTimerThread::CLbTimerThread(uint32_t resolutionMs, CLbTimer* owner)
    : m_nResolution(resolutionMs), m_pOwner(owner) {}

CLbTimer::CLbTimerThread::~CLbTimerThread() { m_pOwner = nullptr; }

int32_t CLbTimer::CLbTimerThread::RequestStop() {
    const int32_t count = CLbThread::RequestStop();
    CLbTimer* owner = m_pOwner;
    if (owner != nullptr) owner->WakeTimerThreads();
    return count;
}

int32_t CLbTimer::CLbTimerThread::Run() {
    CLbTimer* const owner = m_pOwner;
    if (owner == nullptr) return 0;
    vplat::SetThreadName(vplat::GetCurrentThreadId(), "timer");
    for (;;) {
        if (IsStopRequested() || m_pOwner == nullptr) {
            owner->LeaveTimerThread(this);
            return 0;
        }
        try {
            if (!owner->WaitForPass(this)) continue;
            owner->FireDueTimers();
        } catch (...) {
            if (g_bErrorSinkLogging) {
                char text[96];
                std::snprintf(text, sizeof text, "FATAL: Caught unhandled exception on timer thread ID: %u",
                              vplat::GetCurrentThreadId());
                LbErrorSinkNotifyMessage(text, nullptr, 0);
            }
        }
    }
}
