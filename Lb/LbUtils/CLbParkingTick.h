#pragma once
// A module's repeating tick that stops ("parks") while the module has nothing to do, so an idle
// program does not wake for it. Parked, the tick is replaced by at most one one-shot wake at
// the module's next due time; any other work item the module's thread runs starts the tick
// again, since new work may need it. Used from one thread: the one that runs the sink's work
// (the work-done hook is that thread's).
//
// The timers come from a CLbTimer with the sink, or from the owner's own timer functions (a
// module that runs its timers through an environment a test replaces). An owner that decides
// after every work item itself whether its tick may rest starts it without watching work.
#include <cstdint>
#include <functional>
#include <limits>

class CLbTimer;
class ILbTimerSink;

class CLbParkingTick {
public:
    // Park's "no wake": only work starts the tick again.
    static constexpr uint64_t kNoWake = std::numeric_limits<uint64_t>::max();

    // The owner's timers: `add` (period, repeat) -> id (0: none could be set), whose events
    // the owner hands to OnTimeEvent; `remove` takes that id away.
    struct TTimerFunctions {
        std::function<uint32_t(uint64_t ms, bool repeat)> add;
        std::function<void(uint32_t id)> remove;
    };

    explicit CLbParkingTick(uint64_t intervalMs);
    // Removes the hook but leaves any timer: the owner stops the tick while its sink still works.
    ~CLbParkingTick();
    CLbParkingTick(const CLbParkingTick&) = delete;
    CLbParkingTick& operator=(const CLbParkingTick&) = delete;

    // Starts the repeating tick for `sink`. Without a timer nothing ticks (and parking does
    // nothing).
    void Start(CLbTimer* timer, ILbTimerSink* sink);
    // The same on the owner's timer functions (both needed, or nothing ticks). Without
    // `watchWork` a parked tick ignores the thread's work items: only Unpark or SetInterval
    // start it again, and after its wake fired the owner either parks it again or unparks it.
    void Start(TTimerFunctions timers, bool watchWork = true);
    // Removes the tick, any wake and the hook; nothing starts the tick again until Start.
    void Stop();

    // To be called first by the sink's NotifyTimeEvent for every event: the work item running
    // is a timer's, which is no new work. True when `id` is the wake firing: that work item is
    // the tick's, and the tick runs again after it unless the owner parks it again in it.
    bool OnTimeEvent(uint32_t id, uint32_t event);
    // Stops the tick, with a wake `wakeAfterMs` from now (kNoWake: none), until then watching
    // the thread's work items; the one running now does not count. False when it did not park:
    // already parked, stopped, or the wake could not be set.
    bool Park(uint64_t wakeAfterMs);
    // While parked, replaces the wake with one `wakeAfterMs` from now (kNoWake: none), for an
    // owner whose next due time moved. False when not parked or the new wake could not be set
    // (the old one then stays).
    bool MoveWake(uint64_t wakeAfterMs);
    // Starts the tick again, its first firing one interval from now (also in the wake's work
    // item); nothing when neither parked nor woken.
    void Unpark();
    // A new period for the tick; a started tick runs again at once with it (parked or not).
    void SetInterval(uint64_t intervalMs);

    bool IsParked() const { return m_bParked; }
    // Started and not parked: the tick runs, or (woken, in the wake's work item) runs again
    // when that item ends unless the owner parks it first. Only a ticking tick can park.
    bool IsTicking() const { return m_bStarted && !m_bParked && (m_nTickId != 0 || m_bRearmPending); }
    bool IsStarted() const { return m_bStarted; }
    // Ids of the live timers (0 for none), so the sink can tell its other timers apart.
    uint32_t GetTickId() const { return m_nTickId; }
    uint32_t GetWakeId() const { return m_nWakeId; }
    uint64_t GetInterval() const { return m_nInterval; }

private:
    static void OnWorkDone(void* context);
    uint32_t AddTimer(uint64_t ms, bool repeat);
    void RemoveTimer(uint32_t id);
    void Unhook();
    void Rearm();

    uint64_t m_nInterval;
    TTimerFunctions m_Timers;
    CLbTimer* m_pTimer = nullptr;  // one reference held while started on a CLbTimer
    bool m_bStarted = false;
    bool m_bWatchWork = true;
    uint32_t m_nTickId = 0;
    uint32_t m_nWakeId = 0;
    bool m_bParked = false;
    bool m_bHooked = false;
    bool m_bWorkWasTimer = false;  // the work item just run was a timer event
    bool m_bRearmPending = false;  // woken: the tick is set when the wake's work item ends
};
