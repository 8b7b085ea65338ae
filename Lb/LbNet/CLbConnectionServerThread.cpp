/*
 * Runs only on the server thread: HandleRequest turns each posted record into socket work, and
 * OnSocketEvent acts on reactor readiness for the selected sockets. Two maps tie them together:
 * socketMap from handle to connection id, and connectionMap from id to the
 * STConnectionServerConnectionInfo that holds the socket, its buffers and one sink reference.
 * AddMonitor and ChangeMonitor select a socket by kind (0 or 1 for data, 2 for accepts, 3 for a
 * connect), and a socket is deselected before its close is queued on closeThread. Connections end
 * through CloseConnection, which reports OnClose and deletes the record.
 */
#include "Lb/LbNet/CLbConnectionServerThread.h"

#include <new>
#include <string>

#include "Lb/LbNet/CLbNetModule.h"
#include "Lb/LbNet/CLbSocket.h"
#include "Lb/LbNet/LbConnectionServerLog.h"
#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"
#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

constexpr uint32_t kE_FAIL = 0x80004005u;
constexpr uint32_t kBindFailureLevel = 7;

// Kind 2, for example, selects accept and close; an unknown kind gives 0, which AddMonitor takes
// as nothing to do and success while ChangeMonitor takes it as failure.
uint32_t SelectionMask(int32_t kind) {
    switch (kind) {
    case 0:
    case 1:
        return vplat::kFdRead | vplat::kFdWrite | vplat::kFdClose;
    case 2:
        return vplat::kFdAccept | vplat::kFdClose;
    case 3:
    case 4:
        return vplat::kFdConnect | vplat::kFdClose;
    default:
        return 0;
    }
}

}  // namespace

// ---- selection ----

int32_t CLbConnectionServerThread::AddMonitor(uintptr_t socket, int32_t kind) {
    // An invalid handle has nothing to select and counts as success.
    if (socket == vplat::kInvalidSocket) return 0;
    const uint32_t mask = SelectionMask(kind);
    if (mask == 0) return 0;
    return reactor.Select(socket, mask) == 0 ? 0 : -1;
}

int32_t CLbConnectionServerThread::ChangeMonitor(uintptr_t socket, int32_t kind) {
    if (socket == vplat::kInvalidSocket) return 0;
    const uint32_t mask = SelectionMask(kind);
    if (mask == 0) return -1;
    return reactor.Select(socket, mask) == 0 ? 0 : -1;
}

void CLbConnectionServerThread::RemoveMonitor(uintptr_t socket) {
    if (socket == vplat::kInvalidSocket) return;
    // Mask 0 deselects the socket.
    reactor.Select(socket, 0);
}

// ---- connections ----

STConnectionServerConnectionInfo* CLbConnectionServerThread::AddConnection(uintptr_t socket, uint32_t id,
                                                                           ILbConnectionSink* sink, bool handOver,
                                                                           bool datagram) {
    // Allocating first means a failed allocation leaves any connection already under this id
    // untouched.
    auto* info = new (std::nothrow) STConnectionServerConnectionInfo;
    if (info == nullptr) return nullptr;
    if (STConnectionServerConnectionInfo* old = Find(id)) {
        // An id that still names a connection: that connection ends first, or its socket
        // would stay selected with nobody to read it.
        LbConnectionLogId("Socket closed because its ID was given again - ID=", id);
        CloseAfterError(old);
    }
    info->socket = socket;
    info->connectionId = id;
    // The connection takes its own reference; the request's reference goes when the request is
    // deleted.
    if (sink) sink->Reference();
    info->sink = sink;
    info->handOver = handOver;
    info->datagram = datagram;
    // A reused handle now maps to the newest id; CloseConnection checks that owner before it
    // removes the entry.
    socketMap.SetAt(socket, id);
    connectionMap.SetAt(id, info);
    return info;
}

void CLbConnectionServerThread::CloseConnection(int32_t closeValue, uintptr_t socket,
                                                STConnectionServerConnectionInfo* info, bool inMaps) {
    if (info == nullptr) return;
    // Removes the connection from m_directSends so no direct send uses a socket being closed.
    if (info->datagram) m_directSends.Remove(info->connectionId, info->socket);
    // RELEASE_SOCKET passes kInvalidSocket here, so a handed-over socket is never queued for
    // closing.
    closeThread->QueueSocket(socket, closeValue);
    if (inMaps) {
        // The socket entry goes only when it is still this connection's.
        uint32_t owner = 0;
        // Example: connection 5's handle was closed and reused by connection 9; the lookup finds
        // owner 9, and the entry is left for connection 9.
        if (socketMap.Lookup(info->socket, owner) && owner == info->connectionId) socketMap.RemoveKey(info->socket);
        connectionMap.RemoveKey(info->connectionId);
    }
    // The guard deletes info when this scope ends, also when OnClose throws.
    CLbEnsureDeleteCalled<STConnectionServerConnectionInfo*> guard(&info);
    if (info->sink) info->sink->OnClose(info->connectionId);
    info->m_cSocketBuffer.Clear();
}

void CLbConnectionServerThread::CloseAfterError(STConnectionServerConnectionInfo* info) {
    // The socket is deselected before its close is queued, so no event arrives for a handle being
    // closed.
    RemoveMonitor(info->socket);
    CloseConnection(0, info->socket, info, true);
}

void CLbConnectionServerThread::FailRequest(uintptr_t socket, STLbConnectionMessage* request) {
    // For a socket that never became a connection: it is deselected, queued for closing, and the
    // sink hears OnClose for the requested id.
    RemoveMonitor(socket);
    closeThread->QueueSocket(socket, 0);
    if (request->sink) request->sink->OnClose(request->connectionId);
}

void CLbConnectionServerThread::AfterStreamSend(STConnectionServerConnectionInfo* info, uint32_t sent) {
    // Progress makes a later CHECK_SEND_READY owe the sink a report again.
    if (sent > 0) info->sendReadyOwed = true;
    // While bytes remain buffered, the reactor is told the socket is blocked on send.
    if (!info->m_cSocketBuffer.IsSendEmpty()) reactor.NoteSendBlocked(info->socket);
}

// ---- requests ----

void CLbConnectionServerThread::HandleRequest(STLbConnectionMessage* request) {
    if (request == nullptr) return;
    // The guard deletes the record at every return below, closing a socket it still holds and
    // dropping its sink reference.
    CLbEnsureDeleteCalled<STLbConnectionMessage*> guard(&request);
    const uint32_t id = request->connectionId;
    // Requests for id 0 are dropped without an event.
    if (id == 0) return;

    switch (request->kind) {
    case LB_CONFIG_CONNECTION_MESSAGE_LISTEN:
    case LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS:
    case LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS_CONNECTED: {
        if (request->sink == nullptr) return;
        const bool stream = request->kind == LB_CONFIG_CONNECTION_MESSAGE_LISTEN;
        // Connected datagram requests are logged under the LISTEN_PACKETS name.
        const char* name =
            stream ? "LB_CONFIG_CONNECTION_MESSAGE_LISTEN" : "LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS";
        CLbSocket socket;
        const bool opened = stream ? socket.OpenTCPListener(request->address) : socket.OpenUDP(request->address);
        if (!opened) {
            if (stream) socket.Close();  // a listener that bound but could not listen
            // A port already taken is routine (callers probe for a free one): not fatal.
            const bool taken = vplat::SocketGetLastError() == vplat::kWsaEAddrInUse;
            CLbString text = taken ? "Port in use, not bound: " : "FATAL: Failed to bind to ";
            text += request->address.GetHostString(true);
            // The record carries a different text for a port in use, so callers probing for a free
            // port can tell it from a fatal bind error.
            LbErrorStackPush(true, kE_FAIL, text, kBindFailureLevel, CLbNetModule::GetInstance());
            FailRequest(vplat::kInvalidSocket, request);
            return;
        }
        // Kind 2 selects accepts for a listener; kind 0 selects data events for a datagram socket.
        if (AddMonitor(socket.GetHandle(), stream ? 2 : 0) == -1) {
            LbConnectionLogId(stream ? "LB_CONFIG_CONNECTION_MESSAGE_LISTEN - AddMonitor failed - ID="
                                     : "LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS - AddMonitor(...) failed - ID=",
                              id);
            FailRequest(socket.GetHandle(), request);
            return;
        }
        // For a connected datagram socket, a would-block connect counts as success.
        if (request->kind == LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS_CONNECTED &&
            vplat::SocketConnect(socket.GetHandle(), request->secondAddress.GetSockAddr()) != 0 &&
            vplat::SocketGetLastError() != vplat::kWsaEWouldBlock) {
            LbConnectionLogId("LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS - AddMonitor(...) failed - ID=", id);
            FailRequest(socket.GetHandle(), request);
            return;
        }
        STConnectionServerConnectionInfo* info =
            AddConnection(socket.GetHandle(), id, request->sink, request->handOver, !stream);
        if (info == nullptr) {
            LbConnectionLogId((std::string(name) + " - new STConnectionServerConnectionInfo failed - ID=").c_str(), id);
            FailRequest(socket.GetHandle(), request);
            return;
        }
        // A listening connection's events go to OnListeningSocketEvent.
        info->listening = stream;
        // Only unbound-peer packet sockets join m_directSends, where WriteTo can send on them
        // directly.
        if (request->kind == LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS) m_directSends.Add(id, info->socket);
        // The sink hears OnListening only once the connection is in both maps.
        request->sink->OnListening(id);
        return;
    }
    case LB_CONFIG_CONNECTION_MESSAGE_CONNECT: {
        if (request->sink == nullptr) return;
        CLbSocket socket;
        if (!socket.Create(CLbSocket::kStream)) {
            LbConnectionLogId("LB_CONFIG_CONNECTION_MESSAGE_CONNECT - Create(...) failed - ID=", id);
            FailRequest(vplat::kInvalidSocket, request);
            return;
        }
        // Kind 3 selects connect completion and close for the new socket before connect starts.
        if (AddMonitor(socket.GetHandle(), 3) == -1) {
            LbConnectionLogId("LB_CONFIG_CONNECTION_MESSAGE_CONNECT - AddMonitor(...) failed - ID=", id);
            FailRequest(socket.GetHandle(), request);
            return;
        }
        // The socket does not block: a would-block result means the connect is pending and ends in
        // a kFdConnect event.
        if (vplat::SocketConnect(socket.GetHandle(), request->address.GetSockAddr()) != 0 &&
            vplat::SocketGetLastError() != vplat::kWsaEWouldBlock) {
            LbConnectionLogId("LB_CONFIG_CONNECTION_MESSAGE_CONNECT - connect(...) failed - ID=", id);
            FailRequest(socket.GetHandle(), request);
            return;
        }
        if (AddConnection(socket.GetHandle(), id, request->sink, false, false) == nullptr) {
            LbConnectionLogId(
                "LB_CONFIG_CONNECTION_MESSAGE_CONNECT - new STConnectionServerConnectionInfo failed - ID=", id);
            FailRequest(socket.GetHandle(), request);
        }
        return;  // the connect completion finishes it
    }
    case LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA: {
        const uintptr_t socket = request->socket;
        if (socket == vplat::kInvalidSocket) return;
        request->socket = vplat::kInvalidSocket;  // taken over, whatever happens now
        // Kind 1 selects read, write and close, the same as kind 0.
        if (AddMonitor(socket, 1) == -1) {
            LbConnectionLogId("LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA - AddMonitor failed - ID=", id);
            FailRequest(socket, request);
            return;
        }
        if (AddConnection(socket, id, request->sink, false, false) == nullptr) {
            LbConnectionLogId(
                "LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA - new STConnectionServerConnectionInfo failed - ID=", id);
            FailRequest(socket, request);
        }
        return;
    }
    default:
        break;
    }

    // Every remaining kind needs a live connection; for an unknown id the record is just deleted
    // by the guard.
    STConnectionServerConnectionInfo* info = Find(id);
    if (info == nullptr) return;
    CLbSocket socket(info->socket);
    switch (request->kind) {
    case LB_CONFIG_CONNECTION_MESSAGE_CLOSE: {
        // A nonzero close value on a stream first tries to send what is still buffered; the result
        // is not checked because the socket closes next.
        if (request->closeValue != 0 && !info->datagram) {
            uint32_t sent = 0;
            info->m_cSocketBuffer.AsyncSend(&socket, nullptr, 0, &sent);
        }
        LbConnectionLogId("LB_CONFIG_CONNECTION_MESSAGE_CLOSE - ID=", id);
        RemoveMonitor(info->socket);
        // Datagram sockets are always closed with value 0.
        CloseConnection(info->datagram ? 0 : request->closeValue, info->socket, info, true);
        return;
    }
    case LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO: {
        // WRITE_TO applies only to datagram connections; on a stream the record is dropped.
        if (request->data == nullptr || request->length == 0 || !info->datagram) return;
        // A datagram the kernel will not take (too large, no route, a port it refuses) is lost
        // alone: the socket still serves everyone else, and a peer must not be able to close it
        // by drawing an answer that cannot be sent.
        if (!socket.SendTo(request->data, static_cast<int>(request->length), request->secondAddress, 0))
            LbConnectionLogId("LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO - SendTo(...) failed, datagram dropped - ID=", id);
        return;
    }
    case LB_CONFIG_CONNECTION_MESSAGE_WRITE: {
        if (request->data == nullptr || request->length == 0) return;
        // A connected datagram socket sends each block as one datagram.
        if (info->datagram) {
            int count = 0;
            // As for WRITE_TO: a datagram that cannot be sent fails alone.
            if (!socket.Send(request->data, static_cast<int>(request->length), &count, 0))
                LbConnectionLogId(
                    "LB_CONFIG_CONNECTION_MESSAGE_WRITE - UDP - AsyncSend(...) failed, datagram dropped - ID=", id);
            return;
        }
        uint32_t sent = 0;
        // A failing buffered send ends the connection; OnClose is the sink's only answer.
        if (!info->m_cSocketBuffer.AsyncSend(&socket, request->data, request->length, &sent)) {
            LbConnectionLogIdSocket("LB_CONFIG_CONNECTION_MESSAGE_WRITE - AsyncSend(...) failed - ID=", id,
                                    info->socket);
            CloseAfterError(info);
            return;
        }
        AfterStreamSend(info, sent);
        return;
    }
    case LB_CONFIG_CONNECTION_MESSAGE_RELEASE_SOCKET: {
        ILbConnectionSink* sink = info->sink;
        if (sink == nullptr) return;  // nobody to hand the socket to
        // The extra reference keeps the sink alive through CloseConnection, which deletes info and
        // drops the connection's reference.
        sink->Reference();
        const uintptr_t handle = info->socket;
        RemoveMonitor(handle);
        // The maps are emptied here and inMaps is false, so CloseConnection neither queues nor
        // unmaps the handle.
        socketMap.RemoveKey(handle);
        connectionMap.RemoveKey(id);
        CloseConnection(0, vplat::kInvalidSocket, info, false);
        // The sink hears OnClose first, then receives the still open handle to own.
        sink->OnAdoptSocket(id, handle);
        sink->Unreference();
        return;
    }
    case LB_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY: {
        if (info->sink == nullptr) return;
        // A datagram socket has no send buffer, so it reports at once.
        if (info->datagram) {
            info->sink->OnDataSendReady(id);
            return;
        }
        uint32_t sent = 0;
        if (!info->m_cSocketBuffer.AsyncSend(&socket, nullptr, 0, &sent)) {
            LbConnectionLogIdSocket("LB_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY - AsyncSend(...) failed - ID=", id,
                                    info->socket);
            CloseAfterError(info);
            return;
        }
        AfterStreamSend(info, sent);
        // Example: the first check with an empty buffer reports, since sendReadyOwed starts true,
        // and clears the flag; a second check with nothing sent in between stays silent.
        if (info->m_cSocketBuffer.IsSendEmpty() && info->sendReadyOwed) {
            info->sendReadyOwed = false;
            info->sink->OnDataSendReady(id);
        }
        return;
    }
    default:
        return;  // unknown kinds are dropped without an event
    }
}

// ---- socket events ----

void CLbConnectionServerThread::OnSocketEvent(uintptr_t socket, uint32_t event, uint32_t error) {
    try {
        uint32_t id = 0;
        // Events for handles no longer in socketMap, such as ones already closed, are ignored.
        if (!socketMap.Lookup(socket, id)) return;
        STConnectionServerConnectionInfo* info = Find(id);
        // A connection without sink is still read and closed (its socket must not stay
        // readable for ever); only its events are left out.
        if (info == nullptr || info->socket != socket) return;
        if (info->listening) OnListeningSocketEvent(info, event);
        else OnConnectionSocketEvent(info, event, error);
    } catch (...) {
        LbConnectionReportCaught(__LINE__);
    }
    // Error records from this event are reported before the next one.
    LbConnectionFlushErrorStack();
}

void CLbConnectionServerThread::OnConnectionSocketEvent(STConnectionServerConnectionInfo* info, uint32_t event,
                                                        uint32_t error) {
    const uint32_t id = info->connectionId;
    CLbSocket socket(info->socket);
    switch (event) {
    case vplat::kFdRead: {
        if (info->datagram) {
            int count = 0;
            CLbIpAddress sender;
            // One datagram is read per event into the thread's shared buffer.
            if (!socket.ReceiveFrom(datagramBuffer, static_cast<int>(CLbConnectionServerThread::kDatagramBufferSize),
                                    &count, &sender, 0)) {
                LbConnectionLogId("FD_READ - cSocket.RecvFrom(...) failed for ID=", id);
                CloseAfterError(info);
                return;
            }
            // An empty datagram is dropped.
            if (count <= 0) return;
            // Two zero bytes follow the datagram so text protocols can read it in place.
            auto* block = static_cast<uint8_t*>(LbHeapAlloc(static_cast<size_t>(count) + 2));
            if (block == nullptr) return;  // dropped
            std::memcpy(block, datagramBuffer, static_cast<size_t>(count));
            // The block passes to the sink, which becomes its owner.
            if (info->sink) info->sink->OnPacketArrivedFrom(id, sender, block, static_cast<uint32_t>(count));
            else LbHeapFree(&block);
            return;
        }
        // The stream bytes go into the connection's socket buffer, which HandOverReceived then
        // empties to the sink.
        if (!info->m_cSocketBuffer.AsyncRecv(&socket, 0)) {
            LbConnectionLogId("FD_READ - m_cSocketBuffer.AsyncRecv(...) failed for ID=", id);
            CloseAfterError(info);
            return;
        }
        HandOverReceived(info);  // without memory the bytes wait for the next read event
        return;
    }
    case vplat::kFdWrite: {
        // Writable with nothing buffered: the sink may send more.
        if (info->m_cSocketBuffer.IsSendEmpty()) {
            if (info->sink) info->sink->OnDataSendReady(id);
            return;
        }
        uint32_t sent = 0;
        if (!info->m_cSocketBuffer.AsyncSend(&socket, nullptr, 0, &sent)) {
            LbConnectionLogId("FD_WRITE - m_cSocketBuffer.AsyncSend(...) failed for ID=", id);
            CloseAfterError(info);
            return;
        }
        AfterStreamSend(info, sent);
        // The sink hears of a drained buffer only when this flush emptied it.
        if (info->m_cSocketBuffer.IsSendEmpty() && info->sink) info->sink->OnDataSendReady(id);
        return;
    }
    case vplat::kFdConnect: {
        // A failed connect closes the connection; the sink hears only OnClose.
        if (error != 0) {
            LbConnectionLogId("FD_CONNECT - ID=", id);
            CloseAfterError(info);
            return;
        }
        if (info->sink) info->sink->OnConnection(id);
        // Kind 0 switches the socket from connect events to data events.
        if (ChangeMonitor(info->socket, 0) == -1) {
            LbConnectionLogId("FD_CONNECT - ChangeMonitor ID=", id);
            CloseAfterError(info);
        }
        return;
    }
    case vplat::kFdClose: {
        // Bytes the peer sent before it closed are still delivered ahead of the close.
        if (!info->datagram) {
            // At most 64 rounds, so a peer that keeps sending cannot hold the thread; the loop
            // stops on a failed read, an empty buffer or a failed allocation.
            for (int round = 0; round < 64; ++round) {
                if (!info->m_cSocketBuffer.AsyncRecv(&socket, 0)) break;
                if (info->m_cSocketBuffer.GetReceiveLength() == 0 || !HandOverReceived(info)) break;
            }
            // The end of the stream is no failure to report.
            if (CLbErrorStack* stack = LbErrorStackGet()) stack->Clear();
        }
        LbConnectionLogId("FD_CLOSE - ID=", id);
        CloseAfterError(info);
        return;
    }
    default:
        return;
    }
}

bool CLbConnectionServerThread::HandOverReceived(STConnectionServerConnectionInfo* info) {
    // Returns false only when no block can be allocated; the bytes then stay in the buffer.
    const uint32_t n = info->m_cSocketBuffer.GetReceiveLength();
    if (n == 0) return true;
    // Without a sink the bytes are thrown away so the receive buffer does not fill.
    if (info->sink == nullptr) {
        info->m_cSocketBuffer.ConsumeReceived(n);
        return true;
    }
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(n));
    if (block == nullptr) return false;
    std::memcpy(block, info->m_cSocketBuffer.GetReceiveData(), n);
    info->m_cSocketBuffer.ConsumeReceived(n);
    // The block passes to the sink, which becomes its owner.
    info->sink->OnDataArrived(info->connectionId, block, n);
    return true;
}

void CLbConnectionServerThread::OnListeningSocketEvent(STConnectionServerConnectionInfo* info, uint32_t event) {
    const uint32_t listeningId = info->connectionId;
    // Accepts are taken only while the listener has a sink.
    if (event == vplat::kFdAccept && info->sink) {
        CLbSocket listener(info->socket);
        CLbSocket accepted;
        CLbIpAddress peer;
        // A failed accept is ignored; the listener keeps serving.
        if (!listener.Accept(&accepted, &peer)) return;
        if (info->handOver) {
            // The sink owns it from here; it was never selected.
            info->sink->OnAccept(0, listeningId, peer, accepted.GetHandle());
            return;
        }
        // Kind 0 selects data events for the accepted socket.
        if (AddMonitor(accepted.GetHandle(), 0) == -1) {
            closeThread->QueueSocket(accepted.GetHandle(), 0);
            return;
        }
        // The new connection draws its id from the server's shared counter.
        const uint32_t newId = m_server.NewConnectionId();
        if (AddConnection(accepted.GetHandle(), newId, info->sink, false, false) == nullptr) {
            RemoveMonitor(accepted.GetHandle());
            closeThread->QueueSocket(accepted.GetHandle(), 0);
            return;
        }
        // Served by the server, so the sink gets the new id and no handle.
        info->sink->OnAccept(newId, listeningId, peer, vplat::kInvalidSocket);
        return;
    }
    // A listener that closes ends its connection, and the sink hears OnClose.
    if (event == vplat::kFdClose) {
        LbConnectionLogId("ACCEPT - FD_CLOSE - ID=", listeningId);
        CloseAfterError(info);
    }
}
