#pragma once
// What the connection server's thread owns for one run, and its work there: the sockets (by
// socket and by connection id), the reactor that waits on them, the requests the server posts
// and the socket events. Used on that thread only.
#include <cstdint>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbNet/CLbConnectionSocketCloseThread.h"
#include "Lb/LbNet/CLbDirectSends.h"
#include "Lb/LbUtils/CLbListMap.h"
#include "platform/Reactor.h"

class CLbConnectionServerThread final : public vplat::ReactorHandler {
public:
    static constexpr uint32_t kDatagramBufferSize = 65536;

    CLbConnectionServerThread(CLbConnectionServer& server, CLbDirectSends& directSends, uint32_t buckets)
        : socketMap(buckets, 11), connectionMap(buckets, 11), m_server(server), m_directSends(directSends) {}

    void OnSocketEvent(vplat::SocketHandle socket, uint32_t event, uint32_t error) override;
    void HandleRequest(STLbConnectionMessage* request);

    STConnectionServerConnectionInfo* Find(uint32_t id) const {
        STConnectionServerConnectionInfo* info = nullptr;
        return connectionMap.Lookup(id, info) ? info : nullptr;
    }

    // Selection kinds: 0 and 1 read/write/close, 2 accept/close, 3 and 4 connect/close.
    int32_t AddMonitor(uintptr_t socket, int32_t kind);
    int32_t ChangeMonitor(uintptr_t socket, int32_t kind);
    void RemoveMonitor(uintptr_t socket);
    void CloseConnection(int32_t closeValue, uintptr_t socket, STConnectionServerConnectionInfo* info, bool inMaps);

    CLbListMap<uintptr_t, uint32_t> socketMap;
    CLbListMap<uint32_t, STConnectionServerConnectionInfo*> connectionMap;
    vplat::Reactor reactor;
    uint8_t* datagramBuffer = nullptr;
    CLbConnectionSocketCloseThread* closeThread = nullptr;

private:
    void OnConnectionSocketEvent(STConnectionServerConnectionInfo* info, uint32_t event, uint32_t error);
    void OnListeningSocketEvent(STConnectionServerConnectionInfo* info, uint32_t event);
    // Closing after an error: no selection, plain close, both map entries.
    void CloseAfterError(STConnectionServerConnectionInfo* info);
    void FailRequest(uintptr_t socket, STLbConnectionMessage* request);
    // Creates the record of a new connection and enters it in both maps; null without memory.
    STConnectionServerConnectionInfo* AddConnection(uintptr_t socket, uint32_t id, ILbConnectionSink* sink,
                                                    bool handOver, bool datagram);
    // Gives the unread bytes of a stream to its sink (dropped without one); false without memory.
    bool HandOverReceived(STConnectionServerConnectionInfo* info);
    // After a send on a stream: owed send-ready, and a write event when bytes are left.
    void AfterStreamSend(STConnectionServerConnectionInfo* info, uint32_t sent);

    CLbConnectionServer& m_server;  // for the ids of accepted connections
    CLbDirectSends& m_directSends;
};
