#pragma once
// Proxy of ILbConnectionSink: the connection server's thread calls it and the socket event
// runs on the module's own thread. Data blocks are handed over to the sink; the sender's
// address travels as the stub's own record.
//
// Received datagrams wait in the module thread's queue until that thread gets to them. When it
// falls behind (a flood, or the thread blocked), the backlog is bounded in datagrams and bytes:
// past the bound a datagram is dropped and counted, as the kernel drops what a full socket
// buffer cannot hold, so memory stays bounded and comes back as the backlog clears.
#include <cstdint>
#include <memory>

#include "Lb/LbNet/ILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbPacketBacklogStub.h"
#include "SIPClient/app/interfaces/CLbStubArgIpAddress.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// Every method but OnPacketArrivedFrom, which the proxy writes itself.
#define LB_METHODS_ILbConnectionSink_Plain(M, M0)                                                                \
    M(OnListening, (uint32_t connectionId), (connectionId))                                                      \
    M(OnConnection, (uint32_t connectionId), (connectionId))                                                     \
    M(OnAccept, (uint32_t newConnectionId, uint32_t listeningConnectionId, CLbIpAddress peer, uintptr_t socket), \
      (newConnectionId, listeningConnectionId, peer, socket))                                                    \
    M(OnDataArrived, (uint32_t connectionId, uint8_t * data, uint32_t length), (connectionId, data, length))     \
    M(OnDataSendReady, (uint32_t connectionId), (connectionId))                                                  \
    M(OnClose, (uint32_t connectionId), (connectionId))                                                          \
    M(OnAdoptSocket, (uint32_t connectionId, uintptr_t socket), (connectionId, socket))

#define LB_METHODS_ILbConnectionSink(M, M0)                                                                 \
    LB_METHODS_ILbConnectionSink_Plain(M, M0)                                                               \
        M(OnPacketArrivedFrom, (uint32_t connectionId, CLbIpAddress from, uint8_t * data, uint32_t length), \
          (connectionId, from, data, length))

class CLbProxyILbConnectionSink : public CLbInterfaceProxy<ILbConnectionSink> {
public:
    using _ILbConnectionSink_ProxyReferenceHelper = CLbInterfaceProxy<ILbConnectionSink>::CLbProxyReferenceHelper;
    static constexpr uint32_t kDefaultMaxPackets = 2048;
    static constexpr uint64_t kDefaultMaxPacketBytes = 4u << 20;

    CLbProxyILbConnectionSink();
    ~CLbProxyILbConnectionSink() override;
    LB_METHODS_ILbConnectionSink_Plain(LB_PROXY_METHOD, LB_PROXY_METHOD0) int32_t
        OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;

    // The bound of the backlog (datagrams and bytes of datagram data).
    void SetPacketBacklogLimits(uint32_t maxPackets, uint64_t maxBytes);
    uint32_t GetPacketBacklog() const { return m_pBacklog->count.load(); }
    uint64_t GetPacketBacklogBytes() const { return m_pBacklog->bytes.load(); }
    // Datagrams dropped because the backlog was full, since the proxy was made.
    uint64_t GetDroppedPackets() const { return m_pBacklog->dropped.load(); }

private:
    std::shared_ptr<STLbPacketBacklog> m_pBacklog;
};
