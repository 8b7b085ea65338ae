#pragma once
#include <atomic>
#include <cstdint>

#include "platform/CriticalSection.h"

// A re-entrant lock (critical-section semantics) with a count of unmatched Lock calls.
class CLbLock {
public:
    CLbLock();
    virtual ~CLbLock();
    int32_t Lock();  // returns the new count
    void Unlock();
    int32_t GetLockCount() const { return std::atomic_ref<int32_t>(const_cast<int32_t&>(m_nLockCount)).load(); }

private:
    volatile int32_t m_nLockCount;
    vplat::CriticalSection m_cs;
};

// Scoped guard: locks on construction, unlocks on destruction.
class CLbSafeLock {
public:
    explicit CLbSafeLock(CLbLock* lock);
    explicit CLbSafeLock(CLbLock& lock) : CLbSafeLock(&lock) {}
    virtual ~CLbSafeLock();
    CLbSafeLock(const CLbSafeLock&) = delete;
    CLbSafeLock& operator=(const CLbSafeLock&) = delete;

private:
    uint32_t m_bHeld;
    CLbLock* m_pLock;
};
