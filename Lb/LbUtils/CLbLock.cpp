/*
 * Counted lock and its scoped guard: the count changes only while the critical section is held,
 * and the guard unlocks only if it locked.
 */
#include "Lb/LbUtils/CLbLock.h"

#include "platform/Interlocked.h"

CLbLock::CLbLock() : m_nLockCount(0) {}

CLbLock::~CLbLock() = default;

int32_t CLbLock::Lock() {
    m_cs.Enter();
    return vplat::InterlockedIncrement(&m_nLockCount);
}

void CLbLock::Unlock() {
    vplat::InterlockedDecrement(&m_nLockCount);
    m_cs.Leave();
}

CLbSafeLock::CLbSafeLock(CLbLock* lock) : m_bHeld(0), m_pLock(lock) {
    if (m_pLock) {
        m_pLock->Lock();
        m_bHeld = 1;
    }
}

CLbSafeLock::~CLbSafeLock() {
    if (m_bHeld && m_pLock) m_pLock->Unlock();
}
