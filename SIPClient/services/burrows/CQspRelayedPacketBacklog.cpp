/*
 * Hands relayed packets to a receiving module through its proxy as work stubs, within a
 * count-and-bytes bound held in a shared backlog. PostTo checks the bound, drops and counts
 * packets past it, and otherwise enters the packet and posts a stub whose Deliver runs the
 * caller's function on the peer's thread. The stubs share ownership of the backlog with this
 * object.
 */
#include "SIPClient/services/burrows/CQspRelayedPacketBacklog.h"

#include <new>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/logging/QspLog.h"

namespace {

// One relayed packet queued for its module.
class CRelayedPacketStub final : public CLbPacketBacklogStub {
public:
    CRelayedPacketStub(std::shared_ptr<STLbPacketBacklog> backlog, uint8_t* data, uint32_t length,
                       std::function<void(void*, uint8_t*)> deliver)
        : CLbPacketBacklogStub(std::move(backlog), data, length), m_Deliver(std::move(deliver)) {}

private:
    // The length is not passed on because the deliver function takes only the target and the
    // block.
    void Deliver(void* target, uint8_t* data, uint32_t /*length*/) override { m_Deliver(target, data); }

    std::function<void(void*, uint8_t*)> m_Deliver;
};

}  // namespace

CQspRelayedPacketBacklog::CQspRelayedPacketBacklog(const char* what)
    : m_pszWhat(what), m_pBacklog(std::make_shared<STLbPacketBacklog>()) {
    // The limits start at the connection-sink proxy's defaults; SetLimits can change them later.
    SetLimits(kMaxPackets, kMaxBytes);
}

void CQspRelayedPacketBacklog::SetLimits(uint32_t maxPackets, uint64_t maxBytes) {
    m_pBacklog->maxCount.store(maxPackets);
    m_pBacklog->maxBytes.store(maxBytes);
}

bool CQspRelayedPacketBacklog::PostTo(void* peer, CLbProxy* proxy, uint8_t* data, uint32_t length,
                                      std::function<void(void*, uint8_t*)> deliver) {
    // The block was taken over, so every refusing path frees it.
    if (peer == nullptr || data == nullptr) {
        LbHeapFree(&data);
        return false;
    }
    if (proxy == nullptr) {
        // A peer that is not a proxy is called at once on this thread, so the bound does not apply
        // to it.
        deliver(peer, data);
        return true;
    }
    STLbPacketBacklog& backlog = *m_pBacklog;
    // Only the relay's thread adds; the module's thread only takes away.
    if (backlog.IsFull(length)) {
        LbHeapFree(&data);
        backlog.dropped.fetch_add(1);
        // The first drop of a burst is told; the rest are counted.
        if (!backlog.dropping.exchange(true)) {
            const std::string line = std::string("relay: relayed packets dropped: the ") + m_pszWhat + " is behind (" +
                                     std::to_string(backlog.dropped.load()) + " so far)";
            QspLogPeerLine(line.c_str());
        }
        return false;
    }
    auto* stub = new (std::nothrow) CRelayedPacketStub(m_pBacklog, data, length, std::move(deliver));
    // A failed allocation frees the block but is not counted in dropped.
    if (stub == nullptr) {
        LbHeapFree(&data);
        return false;
    }
    // The packet is entered before the stub is posted, so the other thread never takes out a
    // packet that was not yet counted.
    backlog.Enter(length);
    proxy->PerformWork(stub);
    return true;
}
