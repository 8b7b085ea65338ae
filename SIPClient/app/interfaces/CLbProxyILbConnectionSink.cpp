#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"

#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"

namespace {

// One received datagram on its way to the module thread; it leaves the backlog when it runs
// or when it is discarded unrun.
class CLbPacketStub final : public CLbHeapStub {
public:
    CLbPacketStub(std::shared_ptr<STLbPacketBacklog> backlog, uint32_t connectionId, const CLbIpAddress& from,
                  uint8_t* data, uint32_t length)
        : m_pBacklog(std::move(backlog)), m_nConnectionId(connectionId),
          m_From(CLbStubArg<CLbIpAddress>::Store(from)), m_pData(data), m_nLength(length) {}

    void Execute(void* target) override {
        if (target == nullptr) {
            Discard();
            return;
        }
        Leave();
        struct Guard {
            CLbPacketStub* stub;
            ~Guard() { delete stub; }
        } guard{this};
        uint8_t* data = m_pData;
        m_pData = nullptr;
        static_cast<ILbConnectionSink*>(target)->OnPacketArrivedFrom(m_nConnectionId, m_From, data, m_nLength);
    }

    void Discard() override {
        Leave();
        LbHeapFree(&m_pData);
        delete this;
    }

private:
    ~CLbPacketStub() = default;

    void Leave() {
        if (!m_pBacklog) return;
        m_pBacklog->count.fetch_sub(1);
        m_pBacklog->bytes.fetch_sub(m_nLength);
        m_pBacklog.reset();
    }

    std::shared_ptr<STLbPacketBacklog> m_pBacklog;
    uint32_t m_nConnectionId;
    CLbIpAddress m_From;
    uint8_t* m_pData;
    uint32_t m_nLength;
};

}  // namespace

CLbProxyILbConnectionSink::CLbProxyILbConnectionSink()
    : CLbInterfaceProxy<ILbConnectionSink>(kIIDText_ILbConnectionSink),
      m_pBacklog(std::make_shared<STLbPacketBacklog>()) {
    SetPacketBacklogLimits(kDefaultMaxPackets, kDefaultMaxPacketBytes);
}

CLbProxyILbConnectionSink::~CLbProxyILbConnectionSink() = default;

void CLbProxyILbConnectionSink::SetPacketBacklogLimits(uint32_t maxPackets, uint64_t maxBytes) {
    m_pBacklog->maxCount.store(maxPackets);
    m_pBacklog->maxBytes.store(maxBytes);
}

int32_t CLbProxyILbConnectionSink::OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data,
                                                       uint32_t length) {
    STLbPacketBacklog& backlog = *m_pBacklog;
    // Only the connection server's thread adds, so the check and the additions below do not race
    // with another adder; the module thread only takes away.
    if (backlog.count.load() + 1 > backlog.maxCount.load() || backlog.bytes.load() + length > backlog.maxBytes.load()) {
        LbHeapFree(&data);
        backlog.dropped.fetch_add(1);
        // The first drop of a burst is told; the count tells the rest.
        if (!backlog.dropping.exchange(true) && g_bErrorSinkLogging) {
            // A flood makes bursts come and go: the one limit of peer-caused lines applies.
            static const std::string kLine = "received datagrams dropped: the module thread is behind";
            std::vector<std::string> summaries;
            const bool allowed = LbTakePeerLogLine(kLine, &summaries);
            for (const std::string& summary : summaries) LbErrorSinkNotifyMessage(summary.c_str(), nullptr, 0);
            if (allowed)
                LbErrorSinkNotifyMessage(kLine.c_str(), nullptr, static_cast<uint32_t>(backlog.dropped.load()));
        }
        return 0;
    }
    backlog.dropping.store(false);
    backlog.count.fetch_add(1);
    backlog.bytes.fetch_add(length);
    auto* stub = new (std::nothrow) CLbPacketStub(m_pBacklog, connectionId, from, data, length);
    if (stub == nullptr) {
        backlog.count.fetch_sub(1);
        backlog.bytes.fetch_sub(length);
        backlog.dropped.fetch_add(1);
        LbHeapFree(&data);
        return 0;
    }
    PerformWork(stub);
    return 0;
}
