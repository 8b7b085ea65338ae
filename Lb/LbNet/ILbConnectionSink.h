#pragma once
// Socket events of the connection server, called on the server thread (normally on a
// cross-thread proxy that forwards them to the owner's thread). Results are ignored.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/ILbReference.h"

// {E6CC0B66-B0DC-4e1e-85B6-DA0EB7A45912}
constexpr IID IID_ILbConnectionSink = {0xE6CC0B66, 0xB0DC, 0x4e1e, {0x85, 0xB6, 0xDA, 0x0E, 0xB7, 0xA4, 0x59, 0x12}};
constexpr const char* kIIDText_ILbConnectionSink = "{E6CC0B66-B0DC-4e1e-85B6-DA0EB7A45912}";

class ILbConnectionSink : public ILbReference {
public:
    virtual int32_t OnListening(uint32_t connectionId) = 0;
    virtual int32_t OnConnection(uint32_t connectionId) = 0;
    // Served mode: a fresh id and the invalid socket; handed-over mode: id 0 and the socket.
    virtual int32_t OnAccept(uint32_t newConnectionId, uint32_t listeningConnectionId, CLbIpAddress peer,
                             uintptr_t socket) = 0;
    // data is a library heap block of length bytes that now belongs to the sink.
    virtual int32_t OnDataArrived(uint32_t connectionId, uint8_t* data, uint32_t length) = 0;
    // data holds length bytes and two zero bytes; it now belongs to the sink.
    virtual int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) = 0;
    virtual int32_t OnDataSendReady(uint32_t connectionId) = 0;
    virtual int32_t OnClose(uint32_t connectionId) = 0;
    virtual int32_t OnAdoptSocket(uint32_t connectionId, uintptr_t socket) = 0;

protected:
    ~ILbConnectionSink() = default;
};
