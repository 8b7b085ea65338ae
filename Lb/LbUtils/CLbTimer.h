#pragma once
// The process-wide timer service: one list of one-shot and repeating timers, checked by
// one or more timer threads. One of them at a time waits for the earliest due time (or a
// change to the list) and runs the pass, so a thread wakes only when a timer is due; the others
// stand by until it stops. With a caller's clock (tests), which may jump, the waiting thread also
// looks once per its resolution.
//
// Sinks are called without the service lock, so a thread that adds or removes a timer never
// waits for a pass to finish. Removing a timer that another thread is firing waits for that one
// call only: once RemoveTimer returns, the timer does not fire again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbThread.h"
#include "Lb/LbUtils/ILbTimerSink.h"

struct STLbTimerEntry {
    uint64_t due;
    uint64_t interval;
    uint32_t id;
    uint8_t repeat;
    ILbTimerSink* sink;     // one reference held; null once the timer is finished
    uint32_t firingThread;  // the thread inside this timer's fired call; 0 when none
};

class CLbTimer : public CLbReference {
public:
    using PFNClock = uint64_t (*)();

    class CLbTimerThread : public CLbThread {
    public:
        CLbTimerThread(uint32_t resolutionMs, CLbTimer* owner);
        ~CLbTimerThread() override;
        int32_t Run() override;
        // Also wakes the thread from its wait for the next due time.
        int32_t RequestStop() override;

        uint32_t GetResolution() const { return m_nResolution; }
        CLbTimer* GetOwner() const { return m_pOwner; }

    private:
        friend class CLbTimer;
        uint32_t m_nResolution;
        std::atomic<CLbTimer*> m_pOwner;
    };

    static CLbTimer* GetInstance();

    // `clock` replaces the library clock (milliseconds, monotonic); null = the library clock.
    explicit CLbTimer(PFNClock clock = nullptr);
    ~CLbTimer() override;

    // Id of the new timer (first due one interval from now); 0 for a null sink.
    uint32_t AddTimer(ILbTimerSink* sink, uint64_t intervalMs, bool repeat);
    bool RemoveTimer(uint32_t id);
    // A new timer thread on this service; the caller holds its one reference.
    CLbTimerThread* Start(uint32_t resolutionMs, int priority);
    void Stop(CLbTimerThread* thread);
    // One pass: fires every due timer.
    void FireDueTimers();

    // Inspection (tests, diagnostics).
    size_t GetTimerCount();
    bool GetTimerDue(uint32_t id, uint64_t* due);
    // Removers waiting for a fired call on another thread to end.
    int GetRemoversWaiting();

    // The earliest due time of a live timer; false when there is none.
    bool GetNextDue(uint64_t* due);

private:
    void SweepFinished();
    STLbTimerEntry* FindLive(uint32_t id);
    // Called with m_lock held once: gives it up until some fired call in progress has ended.
    void WaitForFiringToEnd();
    void FiringEnded();
    // Blocks the timer thread until a pass is due; false when it should look again (it was
    // woken, is not the thread that runs the passes, or was asked to stop).
    bool WaitForPass(CLbTimerThread* thread);
    uint64_t WaitLimit(const CLbTimerThread* thread, uint64_t untilDue) const;
    void WakeTimerThreads();
    void LeaveTimerThread(CLbTimerThread* thread);

    CLbLock m_lock;
    uint32_t m_nNextId;
    CLbList<STLbTimerEntry*> m_timers;  // in the order added
    PFNClock m_pfnClock;
    bool m_bOwnClock;  // the library clock, not a caller's
    // Passes and removals in progress on the lock-holding thread; while non-zero, finished
    // entries stay in the list so that a walk in progress never loses its place.
    int m_nWalkDepth;

    // The timer threads' wait. Taken after m_lock, never before it.
    std::mutex m_waitMutex;
    std::condition_variable m_wake;           // the thread that runs the passes
    std::condition_variable m_idleWake;       // the others, standing by
    uint64_t m_nWaitDue = 0;                  // what the waiting thread waits for; 0 while none waits
    uint64_t m_nChanges = 0;                  // bumped by every change a waiting thread must see
    CLbTimerThread* m_pPassThread = nullptr;  // the thread that waits for due times; others idle

    // Removers waiting for a fired call on another thread to end. Taken after m_lock.
    std::mutex m_firingMutex;
    std::condition_variable m_firingEnded;
    uint64_t m_nFiringEnds = 0;  // bumped as each fired call ends
    int m_nFiringWaiters = 0;    // under m_lock
};
