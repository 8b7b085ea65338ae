#include "Lb/LbUtils/CLbParkingTick.h"

#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/ILbTimerSink.h"
#include "Lb/LbUtils/LbWorkMessage.h"

CLbParkingTick::CLbParkingTick(uint64_t intervalMs) : m_nInterval(intervalMs) {}

// The owner stops the tick in its shutdown. One dropped without that only lets go of its hook:
// removing its timers here would send their notices to a sink that is going away.
CLbParkingTick::~CLbParkingTick() {
    Unhook();
    if (m_pTimer != nullptr) m_pTimer->Unreference();
}

void CLbParkingTick::Start(CLbTimer* timer, ILbTimerSink* sink) {
    Stop();
    if (timer == nullptr || sink == nullptr) return;
    timer->Reference();
    TTimerFunctions timers;
    timers.add = [timer, sink](uint64_t ms, bool repeat) { return timer->AddTimer(sink, ms, repeat); };
    timers.remove = [timer](uint32_t id) { timer->RemoveTimer(id); };
    Start(std::move(timers));
    // After Start, whose Stop would let go of the reference just taken.
    m_pTimer = timer;
}

void CLbParkingTick::Start(TTimerFunctions timers, bool watchWork) {
    Stop();
    if (!timers.add || !timers.remove) return;
    m_Timers = std::move(timers);
    m_bWatchWork = watchWork;
    m_bStarted = true;
    m_nTickId = AddTimer(m_nInterval, true);
}

void CLbParkingTick::Stop() {
    Unhook();
    if (m_bStarted) {
        if (m_nTickId != 0) m_Timers.remove(m_nTickId);
        if (m_nWakeId != 0) m_Timers.remove(m_nWakeId);
    }
    m_Timers = {};
    if (m_pTimer != nullptr) m_pTimer->Unreference();
    m_pTimer = nullptr;
    m_bStarted = false;
    m_nTickId = m_nWakeId = 0;
    m_bParked = false;
    m_bRearmPending = false;
}

bool CLbParkingTick::OnTimeEvent(uint32_t id, uint32_t event) {
    m_bWorkWasTimer = true;
    if (id == 0 || id != m_nWakeId || event != ILbTimerSink::kEventFired) return false;
    m_nWakeId = 0;
    // The wake is this round's tick. The repeating tick is set again only when the owner does
    // not park in this work item (watched: when the item ends; unwatched: at the owner's
    // Unpark): set and taken away at once, it would wake the timer's thread twice for nothing
    // (once for the sooner due time, once when that time comes).
    m_bParked = false;
    m_bRearmPending = true;
    return true;
}

uint32_t CLbParkingTick::AddTimer(uint64_t ms, bool repeat) { return m_Timers.add(ms, repeat); }

// A sink called straight from the timer (no proxy between) hears of the removal at once; that
// notice is part of the work item running now, not one of its own.
void CLbParkingTick::RemoveTimer(uint32_t id) {
    const bool wasTimer = m_bWorkWasTimer;
    m_Timers.remove(id);
    m_bWorkWasTimer = wasTimer;
}

bool CLbParkingTick::Park(uint64_t wakeAfterMs) {
    if (m_bParked || (m_nTickId == 0 && !m_bRearmPending) || !m_bStarted) return false;
    uint32_t wake = 0;
    if (wakeAfterMs != kNoWake) {
        wake = AddTimer(wakeAfterMs, false);
        // Without its wake the tick keeps running: parked, the due work would be missed.
        if (wake == 0) return false;
    }
    if (m_bRearmPending) {
        // Woken and resting again in the same work item: no tick was set, the hook stays.
        m_bRearmPending = false;
        m_nWakeId = wake;
        m_bParked = true;
        return true;
    }
    RemoveTimer(m_nTickId);
    m_nTickId = 0;
    m_nWakeId = wake;
    m_bParked = true;
    if (!m_bWatchWork) return true;
    // Hooked only while parked: a running tick costs the thread's work items nothing. The item
    // that parks is known to the owner already, so it is no news.
    m_bWorkWasTimer = true;
    LbAddWorkDoneHook(&CLbParkingTick::OnWorkDone, this);
    m_bHooked = true;
    return true;
}

bool CLbParkingTick::MoveWake(uint64_t wakeAfterMs) {
    if (!m_bParked || !m_bStarted) return false;
    uint32_t wake = 0;
    if (wakeAfterMs != kNoWake) {
        wake = AddTimer(wakeAfterMs, false);
        if (wake == 0) return false;
    }
    if (m_nWakeId != 0) RemoveTimer(m_nWakeId);
    m_nWakeId = wake;
    return true;
}

void CLbParkingTick::Unpark() {
    if (m_bRearmPending) {
        Rearm();
        return;
    }
    if (!m_bParked) return;
    m_bParked = false;
    Unhook();
    if (!m_bStarted) return;
    if (m_nWakeId != 0) RemoveTimer(m_nWakeId);
    m_nWakeId = 0;
    m_nTickId = AddTimer(m_nInterval, true);
}

void CLbParkingTick::SetInterval(uint64_t intervalMs) {
    m_nInterval = intervalMs;
    if (!m_bStarted) return;
    if (m_bRearmPending) {
        Rearm();
        return;
    }
    if (m_bParked) {
        Unpark();
        return;
    }
    if (m_nTickId != 0) RemoveTimer(m_nTickId);
    m_nTickId = AddTimer(m_nInterval, true);
}

void CLbParkingTick::Unhook() {
    if (m_bHooked) LbRemoveWorkDoneHook(this);
    m_bHooked = false;
}

void CLbParkingTick::Rearm() {
    m_bRearmPending = false;
    Unhook();
    if (m_bStarted) m_nTickId = AddTimer(m_nInterval, true);
}

void CLbParkingTick::OnWorkDone(void* context) {
    auto* self = static_cast<CLbParkingTick*>(context);
    if (self->m_bRearmPending) {
        // The wake's work item ended without a new rest: the tick runs again.
        self->m_bWorkWasTimer = false;
        self->Rearm();
        return;
    }
    if (self->m_bWorkWasTimer) {
        self->m_bWorkWasTimer = false;
        return;
    }
    self->Unpark();
}
