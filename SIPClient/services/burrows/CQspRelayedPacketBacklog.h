#pragma once
// Relayed packets on their way from the relay client's thread to the module that takes them
// (the SIP module, the RTP manager). The relay reads its TCP connection as fast as the server
// sends; a module that falls behind would otherwise have every packet queued for it, and a
// flooding peer would fill memory and hold up the stop until the queue has run. Past the bound
// (packets and bytes waiting, as for received datagrams) a packet is dropped and counted, as a
// full socket buffer drops it, and the first drop of a burst is logged.
//
// The hand-over goes through the peer's proxy, in a stub that leaves the backlog when it runs
// or is discarded. A peer that is not a proxy (a test's own object) is called at once.
#include <cstdint>
#include <functional>
#include <memory>

#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"

class CQspRelayedPacketBacklog {
public:
    static constexpr uint32_t kMaxPackets = CLbProxyILbConnectionSink::kDefaultMaxPackets;
    static constexpr uint64_t kMaxBytes = CLbProxyILbConnectionSink::kDefaultMaxPacketBytes;

    // `what` names the receiving module in the log line of a drop.
    explicit CQspRelayedPacketBacklog(const char* what);

    // Hands `data` (a library heap block, taken over) to `peer`: `deliver(peer, data)` runs on
    // the peer's thread when the peer is a proxy, else here. False (data freed, counted) when
    // the backlog is full or there is no peer.
    template <class I>
    bool Post(I* peer, uint8_t* data, uint32_t length, std::function<void(I*, uint8_t*)> deliver) {
        return PostTo(
            peer, dynamic_cast<CLbProxy*>(peer), data, length,
            [deliver = std::move(deliver)](void* target, uint8_t* block) { deliver(static_cast<I*>(target), block); });
    }

    void SetLimits(uint32_t maxPackets, uint64_t maxBytes);
    uint32_t GetCount() const { return m_pBacklog->count.load(); }
    uint64_t GetBytes() const { return m_pBacklog->bytes.load(); }
    uint64_t GetDropped() const { return m_pBacklog->dropped.load(); }

private:
    bool PostTo(void* peer, CLbProxy* proxy, uint8_t* data, uint32_t length,
                std::function<void(void*, uint8_t*)> deliver);

    const char* m_pszWhat;
    std::shared_ptr<STLbPacketBacklog> m_pBacklog;
};
