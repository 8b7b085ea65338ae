/*
 * Forwards received datagrams from the connection server's thread to the module thread as queued
 * stubs, admitting each only while the shared backlog has room in both count and bytes. A datagram
 * over the bound, or whose stub cannot be allocated, is freed and counted as dropped. The first
 * drop after an admitted datagram is logged through the peer log limit.
 */
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"

#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"

namespace {

// One received datagram on its way to the module thread, with the sender's address.
class CLbPacketStub final : public CLbPacketBacklogStub {
public:
    CLbPacketStub(std::shared_ptr<STLbPacketBacklog> backlog, uint32_t connectionId, const CLbIpAddress& from,
                  uint8_t* data, uint32_t length)
        : CLbPacketBacklogStub(std::move(backlog), data, length), m_nConnectionId(connectionId),
          m_From(CLbStubArg<CLbIpAddress>::Store(from)) {}

private:
    void Deliver(void* target, uint8_t* data, uint32_t length) override {
        static_cast<ILbConnectionSink*>(target)->OnPacketArrivedFrom(m_nConnectionId, m_From, data, length);
    }

    uint32_t m_nConnectionId;
    CLbIpAddress m_From;
};

}  // namespace

CLbProxyILbConnectionSink::CLbProxyILbConnectionSink()
    : CLbInterfaceProxy<ILbConnectionSink>(kIIDText_ILbConnectionSink),
      m_pBacklog(std::make_shared<STLbPacketBacklog>()) {
    // Defaults of 2048 datagrams and 4 MiB.
    SetPacketBacklogLimits(kDefaultMaxPackets, kDefaultMaxPacketBytes);
}

CLbProxyILbConnectionSink::~CLbProxyILbConnectionSink() = default;

void CLbProxyILbConnectionSink::SetPacketBacklogLimits(uint32_t maxPackets, uint64_t maxBytes) {
    // Atomics, so the limits can change while packets arrive; each arrival reads them afresh.
    m_pBacklog->maxCount.store(maxPackets);
    m_pBacklog->maxBytes.store(maxBytes);
}

int32_t CLbProxyILbConnectionSink::OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data,
                                                       uint32_t length) {
    STLbPacketBacklog& backlog = *m_pBacklog;
    // Only the connection server's thread adds.
    if (backlog.IsFull(length)) {
        LbHeapFree(&data);
        backlog.dropped.fetch_add(1);
        // The first drop of a burst is told; the count tells the rest.
        if (!backlog.dropping.exchange(true) && g_bErrorSinkLogging) {
            // A flood makes bursts come and go: the one limit of peer-caused lines applies.
            static const std::string kLine = "received datagrams dropped: the module thread is behind";
            std::vector<std::string> summaries;
            const bool allowed = LbTakePeerLogLine(kLine, &summaries);
            // Pending summaries are sent even when this line itself is held back.
            for (const std::string& summary : summaries) LbErrorSinkNotifyMessage(summary.c_str(), nullptr, 0);
            if (allowed)
                LbErrorSinkNotifyMessage(kLine.c_str(), nullptr, static_cast<uint32_t>(backlog.dropped.load()));
        }
        return 0;
    }
    // Entered before the stub exists so its later Leave balances this; an allocation failure
    // undoes it below.
    backlog.Enter(length);
    auto* stub = new (std::nothrow) CLbPacketStub(m_pBacklog, connectionId, from, data, length);
    if (stub == nullptr) {
        backlog.Leave(length);
        backlog.dropped.fetch_add(1);
        LbHeapFree(&data);
        return 0;
    }
    // The queued stub now owns the data.
    PerformWork(stub);
    return 0;
}
