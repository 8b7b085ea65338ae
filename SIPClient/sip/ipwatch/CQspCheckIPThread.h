#pragma once
// Watches this machine's IPv4 addresses: a thread blocked in poll on a netlink route socket
// (address added or removed) and on a wake-up descriptor, so a stop ends it at once and never
// by force. A burst of changes (an interface coming up brings several) becomes one call of the
// callback, made on the watcher thread once no change has arrived for the quiet period. The
// callback must only hand the news on (the SIP module posts NotifyIPAddressChanged to its own
// proxy); it must not stop the watcher.
#include <atomic>
#include <cstdint>
#include <functional>

#include "Lb/LbUtils/CLbThread.h"

class CQspCheckIPThread : public CLbThread {
public:
    using TCallback = std::function<void()>;
    static constexpr uint32_t kDefaultQuietMs = 200;
    // A change flood is still reported after this many quiet periods.
    static constexpr uint32_t kMaxBurstPeriods = 10;

    explicit CQspCheckIPThread(TCallback onChange, uint32_t quietMs = kDefaultQuietMs);
    ~CQspCheckIPThread() override;

    // Subscribes to the address changes of the calling thread's network namespace; changes
    // from here on are seen. Call it before Start (Run opens only when it was not called, and a
    // stop then may come before the wake-up descriptor exists). False (with errno) when the
    // socket or the wake-up descriptor cannot be made; the thread then ends at once.
    bool Open();
    int32_t RequestStop() override;
    int32_t Run() override;
    bool HasMessageQueue() override { return false; }

private:
    // True when the datagrams waiting on the socket held an address change.
    bool DrainChanges();
    void CloseDescriptors();

    TCallback m_onChange;
    uint32_t m_nQuietMs;
    int m_nNetlink = -1;
    // Atomic: created on the thread and read by RequestStop on another, which relies on one of
    // the two seeing the other (the idle wait has no time bound).
    std::atomic<int> m_nWake{-1};
};
