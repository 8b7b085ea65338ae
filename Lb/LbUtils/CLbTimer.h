#pragma once
// The process-wide timer service: one list of one-shot and repeating timers, checked by
// one or more timer threads that each wake at their own resolution.
#include <atomic>
#include <cstdint>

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
    ILbTimerSink* sink;   // one reference held; null once the timer is finished
};

class CLbTimer : public CLbReference {
public:
    using PFNClock = uint64_t (*)();

    class CLbTimerThread : public CLbThread {
    public:
        CLbTimerThread(uint32_t resolutionMs, CLbTimer* owner);
        ~CLbTimerThread() override;
        int32_t Run() override;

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

private:
    void SweepFinished();

    CLbLock m_lock;
    uint32_t m_nNextId;
    CLbList<STLbTimerEntry*> m_timers;   // in the order added
    PFNClock m_pfnClock;
    // Passes and removals in progress on the lock-holding thread; while non-zero, finished
    // entries stay in the list so that a walk in progress never loses its place.
    int m_nWalkDepth;
};
