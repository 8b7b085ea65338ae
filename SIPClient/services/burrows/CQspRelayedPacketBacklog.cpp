#include "SIPClient/services/burrows/CQspRelayedPacketBacklog.h"

#include <new>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/logging/QspLog.h"

namespace {

// One relayed packet queued for its module; it leaves the backlog when it runs or is discarded.
class CRelayedPacketStub final : public CLbHeapStub {
public:
    CRelayedPacketStub(std::shared_ptr<STLbPacketBacklog> backlog, uint8_t* data, uint32_t length,
                       std::function<void(void*, uint8_t*)> deliver)
        : m_pBacklog(std::move(backlog)), m_pData(data), m_nLength(length), m_Deliver(std::move(deliver)) {}

    void Execute(void* target) override {
        if (target == nullptr) {
            Discard();
            return;
        }
        Leave();
        struct Guard {
            CRelayedPacketStub* stub;
            ~Guard() { delete stub; }
        } guard{this};
        uint8_t* data = m_pData;
        m_pData = nullptr;
        m_Deliver(target, data);
    }

    void Discard() override {
        Leave();
        LbHeapFree(&m_pData);
        delete this;
    }

private:
    ~CRelayedPacketStub() = default;

    void Leave() {
        if (!m_pBacklog) return;
        m_pBacklog->count.fetch_sub(1);
        m_pBacklog->bytes.fetch_sub(m_nLength);
        m_pBacklog.reset();
    }

    std::shared_ptr<STLbPacketBacklog> m_pBacklog;
    uint8_t* m_pData;
    uint32_t m_nLength;
    std::function<void(void*, uint8_t*)> m_Deliver;
};

}  // namespace

CQspRelayedPacketBacklog::CQspRelayedPacketBacklog(const char* what)
    : m_pszWhat(what), m_pBacklog(std::make_shared<STLbPacketBacklog>()) {
    SetLimits(kMaxPackets, kMaxBytes);
}

void CQspRelayedPacketBacklog::SetLimits(uint32_t maxPackets, uint64_t maxBytes) {
    m_pBacklog->maxCount.store(maxPackets);
    m_pBacklog->maxBytes.store(maxBytes);
}

bool CQspRelayedPacketBacklog::PostTo(void* peer, CLbProxy* proxy, uint8_t* data, uint32_t length,
                                      std::function<void(void*, uint8_t*)> deliver) {
    if (peer == nullptr || data == nullptr) {
        LbHeapFree(&data);
        return false;
    }
    if (proxy == nullptr) {
        deliver(peer, data);
        return true;
    }
    STLbPacketBacklog& backlog = *m_pBacklog;
    // Only the relay's thread adds; the module's thread only takes away.
    if (backlog.count.load() + 1 > backlog.maxCount.load() || backlog.bytes.load() + length > backlog.maxBytes.load()) {
        LbHeapFree(&data);
        backlog.dropped.fetch_add(1);
        // The first drop of a burst is told; the rest are counted.
        if (!backlog.dropping.exchange(true)) {
            const std::string line = std::string("relay: relayed packets dropped: the ") + m_pszWhat +
                                     " is behind (" + std::to_string(backlog.dropped.load()) + " so far)";
            QspLogPeerLine(line.c_str());
        }
        return false;
    }
    auto* stub = new (std::nothrow) CRelayedPacketStub(m_pBacklog, data, length, std::move(deliver));
    if (stub == nullptr) {
        LbHeapFree(&data);
        return false;
    }
    backlog.dropping.store(false);
    backlog.count.fetch_add(1);
    backlog.bytes.fetch_add(length);
    proxy->PerformWork(stub);
    return true;
}
