#pragma once
// A module's repeating tick that stops ("parks") while the module has nothing to do, so an idle
// program does not wake for it. Parked, the tick is replaced by at most one one-shot wake at
// the module's next due time; any other work item the module's thread runs starts the tick
// again, since new work may need it. Used from one thread: the one that runs the sink's work
// (the work-done hook is that thread's).
#include <cstdint>
#include <limits>

class CLbTimer;
class ILbTimerSink;

class CLbParkingTick {
public:
    // Park's "no wake": only work starts the tick again.
    static constexpr uint64_t kNoWake = std::numeric_limits<uint64_t>::max();

    explicit CLbParkingTick(uint64_t intervalMs);
    // Removes the hook but leaves any timer: the owner stops the tick while its sink still works.
    ~CLbParkingTick();
    CLbParkingTick(const CLbParkingTick&) = delete;
    CLbParkingTick& operator=(const CLbParkingTick&) = delete;

    // Starts the repeating tick for `sink`. Without a timer nothing ticks (and parking does
    // nothing).
    void Start(CLbTimer* timer, ILbTimerSink* sink);
    // Removes the tick, any wake and the hook; nothing starts the tick again until Start.
    void Stop();

    // To be called first by the sink's NotifyTimeEvent for every event: the work item running
    // is a timer's, which is no new work. True when `id` is the wake firing; the tick then runs
    // again.
    bool OnTimeEvent(uint32_t id, uint32_t event);
    // Stops the tick, with a wake `wakeAfterMs` from now (kNoWake: none), until then watching
    // the thread's work items; the one running now does not count. False when it did not park:
    // already parked, stopped, or the wake could not be set.
    bool Park(uint64_t wakeAfterMs);
    // Starts the tick again, its first firing one interval from now; nothing when not parked.
    void Unpark();

    bool IsParked() const { return m_bParked; }
    bool IsStarted() const { return m_pTimer != nullptr; }
    // Ids of the live timers (0 for none), so the sink can tell its other timers apart.
    uint32_t GetTickId() const { return m_nTickId; }
    uint32_t GetWakeId() const { return m_nWakeId; }
    uint64_t GetInterval() const { return m_nInterval; }

private:
    static void OnWorkDone(void* context);
    void RemoveTimer(uint32_t id);
    void Unhook();

    uint64_t m_nInterval;
    CLbTimer* m_pTimer = nullptr;   // one reference held while started
    ILbTimerSink* m_pSink = nullptr;
    uint32_t m_nTickId = 0;
    uint32_t m_nWakeId = 0;
    bool m_bParked = false;
    bool m_bHooked = false;
    bool m_bWorkWasTimer = false;   // the work item just run was a timer event
};
