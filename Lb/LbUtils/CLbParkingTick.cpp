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
    m_pTimer = timer;
    m_pTimer->Reference();
    m_pSink = sink;
    m_nTickId = m_pTimer->AddTimer(m_pSink, m_nInterval, true);
}

void CLbParkingTick::Stop() {
    Unhook();
    if (m_pTimer != nullptr) {
        if (m_nTickId != 0) m_pTimer->RemoveTimer(m_nTickId);
        if (m_nWakeId != 0) m_pTimer->RemoveTimer(m_nWakeId);
        m_pTimer->Unreference();
    }
    m_pTimer = nullptr;
    m_pSink = nullptr;
    m_nTickId = m_nWakeId = 0;
    m_bParked = false;
}

bool CLbParkingTick::OnTimeEvent(uint32_t id, uint32_t event) {
    m_bWorkWasTimer = true;
    if (id == 0 || id != m_nWakeId || event != ILbTimerSink::kEventFired) return false;
    m_nWakeId = 0;
    Unpark();
    return true;
}

// A sink called straight from the timer (no proxy between) hears of the removal at once; that
// notice is part of the work item running now, not one of its own.
void CLbParkingTick::RemoveTimer(uint32_t id) {
    const bool wasTimer = m_bWorkWasTimer;
    m_pTimer->RemoveTimer(id);
    m_bWorkWasTimer = wasTimer;
}

bool CLbParkingTick::Park(uint64_t wakeAfterMs) {
    if (m_bParked || m_nTickId == 0 || m_pTimer == nullptr) return false;
    uint32_t wake = 0;
    if (wakeAfterMs != kNoWake) {
        wake = m_pTimer->AddTimer(m_pSink, wakeAfterMs, false);
        // Without its wake the tick keeps running: parked, the due work would be missed.
        if (wake == 0) return false;
    }
    RemoveTimer(m_nTickId);
    m_nTickId = 0;
    m_nWakeId = wake;
    m_bParked = true;
    // Hooked only while parked: a running tick costs the thread's work items nothing. The item
    // that parks is known to the owner already, so it is no news.
    m_bWorkWasTimer = true;
    LbAddWorkDoneHook(&CLbParkingTick::OnWorkDone, this);
    m_bHooked = true;
    return true;
}

void CLbParkingTick::Unpark() {
    if (!m_bParked) return;
    m_bParked = false;
    Unhook();
    if (m_pTimer == nullptr) return;
    if (m_nWakeId != 0) RemoveTimer(m_nWakeId);
    m_nWakeId = 0;
    m_nTickId = m_pTimer->AddTimer(m_pSink, m_nInterval, true);
}

void CLbParkingTick::Unhook() {
    if (m_bHooked) LbRemoveWorkDoneHook(this);
    m_bHooked = false;
}

void CLbParkingTick::OnWorkDone(void* context) {
    auto* self = static_cast<CLbParkingTick*>(context);
    if (self->m_bWorkWasTimer) {
        self->m_bWorkWasTimer = false;
        return;
    }
    self->Unpark();
}
