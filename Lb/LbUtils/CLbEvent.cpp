/*
 * Wraps a platform manual-reset event: Create makes it, Wait maps the wait result to 0, 1 or -1,
 * and Close or the destructor releases it.
 */
#include "Lb/LbUtils/CLbEvent.h"

CLbEvent::CLbEvent() : m_hEvent(nullptr) {}

CLbEvent::~CLbEvent() { Close(); }

bool CLbEvent::Create() {
    m_hEvent = vplat::CreateEvent(true, false);
    return m_hEvent != nullptr;
}

int CLbEvent::Wait(uint32_t timeoutMs) {
    if (!m_hEvent) return -1;
    switch (vplat::WaitForEvent(m_hEvent, timeoutMs)) {
    case vplat::kWaitObject0:
        return 0;
    case vplat::kWaitTimeout:
        return 1;
    default:
        return -1;
    }
}

// The member is cleared first, so a repeated Close does nothing.
void CLbEvent::Close() {
    if (m_hEvent) {
        vplat::Event* handle = m_hEvent;
        m_hEvent = nullptr;
        vplat::CloseEvent(handle);
    }
}
