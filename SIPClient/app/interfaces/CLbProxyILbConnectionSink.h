#pragma once
// Proxy of ILbConnectionSink: the connection server's thread calls it and the socket event
// runs on the module's own thread. Data blocks are handed over to the sink; the sender's
// address travels as the stub's own record.
#include <cstdint>

#include "Lb/LbNet/ILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbStubArgIpAddress.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

#define LB_METHODS_ILbConnectionSink(M, M0)                                                              \
    M(OnListening, (uint32_t connectionId), (connectionId))                                               \
    M(OnConnection, (uint32_t connectionId), (connectionId))                                              \
    M(OnAccept, (uint32_t newConnectionId, uint32_t listeningConnectionId, CLbIpAddress peer, uintptr_t socket), \
      (newConnectionId, listeningConnectionId, peer, socket))                                             \
    M(OnDataArrived, (uint32_t connectionId, uint8_t* data, uint32_t length), (connectionId, data, length)) \
    M(OnPacketArrivedFrom, (uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length),    \
      (connectionId, from, data, length))                                                                 \
    M(OnDataSendReady, (uint32_t connectionId), (connectionId))                                           \
    M(OnClose, (uint32_t connectionId), (connectionId))                                                   \
    M(OnAdoptSocket, (uint32_t connectionId, uintptr_t socket), (connectionId, socket))

LB_DECLARE_PROXY(ILbConnectionSink, LB_METHODS_ILbConnectionSink, kIIDText_ILbConnectionSink)
