#include <atomic>
#include "Lb/LbNet/CLbConnectionServer.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Lb/LbNet/CLbConnectionSocketCloseThread.h"
#include "Lb/LbNet/CLbNetModule.h"
#include "Lb/LbNet/CLbSocket.h"
#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"
#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/Interlocked.h"
#include "platform/MessageQueue.h"
#include "platform/Reactor.h"
#include "platform/Window.h"

#define LB_SERVER_UNIT LB_UNIT_PATH_NET("CLbConnectionServer.cpp")

namespace {

// Registered when the server first starts; 0 until then (posts then fail and are answered).
std::atomic<uint32_t> g_nRequestMessage{0};
bool g_bFirstStart = true;

constexpr uint32_t kDatagramBufferSize = 65536;
constexpr uint32_t kE_FAIL = 0x80004005u;
constexpr uint32_t kBindFailureLevel = 7;
// Requests handled before the thread looks at its sockets again.
constexpr int kRequestsPerRound = 256;

// Log texts carry the connection id (and sometimes the socket) in decimal.
void LogId(const char* text, uint32_t id) {
    if (!g_bErrorSinkLogging) return;
    try {
        std::string message = text + std::to_string(id);
        LbErrorSinkNotifyMessage(message.c_str(), nullptr, 0);
    } catch (...) {
    }
}

void LogIdSocket(const char* text, uint32_t id, uintptr_t socket) {
    if (!g_bErrorSinkLogging) return;
    try {
        std::string message = text + std::to_string(id) + " SOCKET=" + std::to_string(socket);
        LbErrorSinkNotifyMessage(message.c_str(), nullptr, 0);
    } catch (...) {
    }
}

void LogText(const char* text) {
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, nullptr, 0);
}

void ReportCaught(int line) {
    if (!g_bErrorSinkLogging) return;
    try {
        std::string text = "FATAL: FATAL EXCEPTION CAUGHT ON ";
        text += LB_SERVER_UNIT;
        text += " LINE ";
        text += std::to_string(line);
        LbErrorSinkNotifyMessage(text.c_str(), nullptr, 0);
    } catch (...) {
    }
}

// Socket failures leave records on the thread's error stack; hand them on so it stays small.
void FlushErrorStack() {
    CLbErrorStack* stack = LbErrorStackGet();
    if (stack != nullptr && stack->GetCount() != 0) LbErrorStackReportAndClear();
}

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

// A request record of the given kind for a connection; null when memory is short.
STLbConnectionMessage* NewRequest(int32_t kind, uint32_t id) {
    auto* r = new (std::nothrow) STLbConnectionMessage;
    if (r) {
        r->kind = kind;
        r->connectionId = id;
    }
    return r;
}

}  // namespace

// What the server thread owns for one run.
struct CLbConnectionServer::STLbServerThread final : vplat::ReactorHandler {
    STLbServerThread(CLbConnectionServer* owner, uint32_t buckets)
        : server(owner), socketMap(buckets, 11), connectionMap(buckets, 11) {}

    void OnSocketEvent(vplat::SocketHandle socket, uint32_t event, uint32_t error) override {
        server->OnSocketEvent(*this, socket, event, error);
    }

    STConnectionServerConnectionInfo* Find(uint32_t id) const {
        STConnectionServerConnectionInfo* info = nullptr;
        return connectionMap.Lookup(id, info) ? info : nullptr;
    }

    CLbConnectionServer* server;
    CLbListMap<uintptr_t, uint32_t> socketMap;
    CLbListMap<uint32_t, STConnectionServerConnectionInfo*> connectionMap;
    vplat::Reactor reactor;
    uint8_t* datagramBuffer = nullptr;
    CLbConnectionSocketCloseThread* closeThread = nullptr;
};

STConnectionServerConnectionInfo::~STConnectionServerConnectionInfo() {
    if (sink) sink->Unreference();
    sink = nullptr;
}

STLbConnectionMessage::~STLbConnectionMessage() {
    // A socket the request still holds was handed over with it and is not served.
    if (socket != vplat::kInvalidSocket) CLbSocket(socket).Close();
    socket = vplat::kInvalidSocket;
    if (sink) sink->Unreference();
    sink = nullptr;
    LbHeapFree(&data);
}

void STLbConnectionMessage::SetSink(ILbConnectionSink* newSink) {
    if (newSink) newSink->Reference();
    if (sink) sink->Unreference();
    sink = newSink;
}

CLbConnectionServer::CLbConnectionServer(int32_t bucketCount)
    : m_nThreadId(0),
      m_nPriority(0),
      m_pEvent(vplat::CreateEvent(true, false)),
      m_nBucketCount(bucketCount),
      m_nLastConnectionId(0),
      m_hThread(nullptr),
      m_pThread(nullptr),
      m_bThreadReady(false) {}

CLbConnectionServer::~CLbConnectionServer() {
    Stop();
    vplat::CloseEvent(m_pEvent);
}

uint32_t CLbConnectionServer::NewConnectionId() {
    return static_cast<uint32_t>(vplat::InterlockedIncrement(&m_nLastConnectionId));
}

void CLbConnectionServer::DiscardRequest(STLbConnectionMessage* request) {
    if (!request) return;
    try {
        if (request->socket != vplat::kInvalidSocket) {
            CLbSocket s(request->socket);
            s.Close();
            request->socket = vplat::kInvalidSocket;
        }
        if (request->sink) request->sink->OnClose(request->connectionId);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
    delete request;
}

void CLbConnectionServer::PostRequest(STLbConnectionMessage* request) {
    bool posted = false;
    {
        // Stop clears the thread id under this lock before it posts the quit message, so a
        // request either goes ahead of the quit message or is answered here.
        std::shared_lock<std::shared_mutex> guard(m_postLock);
        const uint32_t thread = m_nThreadId;
        posted = thread != 0 && g_nRequestMessage != 0 &&
                 vplat::PostThreadMessage(thread, g_nRequestMessage, 0, reinterpret_cast<intptr_t>(request));
    }
    if (!posted) {
        WriteToDone(request);
        DiscardRequest(request);
    }
}

void CLbConnectionServer::Connect(uint32_t id, const CLbIpAddress& remote, ILbConnectionSink* sink) {
    if (!sink) return;
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_CONNECT, id);
        if (!r) return;
        r->address.Assign(remote);
        r->SetSink(sink);
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::Close(uint32_t id, int32_t closeValue) {
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_CLOSE, id);
        if (!r) return;
        r->closeValue = closeValue;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::Write(uint32_t id, uint8_t* data, uint32_t length) {
    if (!data || length == 0) return;
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_WRITE, id);
        if (!r) {
            LbHeapFree(&data);
            return;
        }
        r->data = data;
        r->length = length;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::CheckSendReady(uint32_t id) {
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY, id);
        if (!r) return;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::ListenPackets(uint32_t id, const CLbIpAddress& local, ILbConnectionSink* sink) {
    if (!sink) return;
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS, id);
        if (!r) return;
        r->address.Assign(local);
        r->SetSink(sink);
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::WriteToDone(const STLbConnectionMessage* request) {
    if (request != nullptr && request->kind == LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO) m_directSends.Done();
}

void CLbConnectionServer::WriteTo(uint32_t id, const CLbIpAddress& destination, uint8_t* data, uint32_t length) {
    if (!data || length == 0) return;
    if (m_directSends.TrySend(id, destination, data, length)) {
        LbHeapFree(&data);
        return;
    }
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO, id);
        if (!r) {
            LbHeapFree(&data);
            return;
        }
        r->secondAddress.Assign(destination);
        r->data = data;
        r->length = length;
        m_directSends.Posted();
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::Listen(uint32_t id, const CLbIpAddress& local, ILbConnectionSink* sink, bool handOver) {
    if (!sink) return;
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_LISTEN, id);
        if (!r) return;
        r->address.Assign(local);
        r->SetSink(sink);
        r->handOver = handOver;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::WaitData(uint32_t id, uintptr_t socket, ILbConnectionSink* sink) {
    if (socket == vplat::kInvalidSocket) return;
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA, id);
        if (!r) {
            CLbSocket(socket).Close();
            return;
        }
        r->socket = socket;
        r->SetSink(sink);
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::ReleaseSocket(uint32_t id) {
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_RELEASE_SOCKET, id);
        if (!r) return;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::ListenPacketsConnected(uint32_t id, const CLbIpAddress& local, const CLbIpAddress& peer,
                                                 ILbConnectionSink* sink) {
    if (!sink) return;
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS_CONNECTED, id);
        if (!r) return;
        r->address.Assign(local);
        r->secondAddress.Assign(peer);
        r->SetSink(sink);
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

// ---- start and stop ----

bool CLbConnectionServer::Start(int32_t priority) {
    try {
        LogText("Socket server is starting");
        {
            CLbSafeLock guard(m_lock);
            if (g_bFirstStart) {
                const uint32_t message = vplat::RegisterWindowMessage("CLbConnectionServer Class");
                if (message == 0) return false;
                g_nRequestMessage = message;
                g_bFirstStart = false;
            }
            if (m_hThread != nullptr) return true;   // already running
        }
        if (m_pEvent == nullptr) return false;
        vplat::ResetEvent(m_pEvent);
        m_nPriority = priority;
        m_bThreadReady = false;
        uint32_t id = 0;
        vplat::Thread* thread = vplat::CreateThread(&CLbConnectionServer::ThreadEntry, this, &id);
        if (thread == nullptr || id == 0) {
            if (thread != nullptr) vplat::CloseThread(thread);
            return false;
        }
        if (priority != 0) vplat::SetThreadPriority(thread, priority);
        vplat::SetThreadName(id, "sockets");
        vplat::WaitForEvent(m_pEvent, vplat::kInfinite);
        if (!m_bThreadReady) {
            // The thread could not set itself up and has ended (or is ending): nothing
            // would ever answer a request, so the start failed.
            vplat::WaitForThread(thread, vplat::kInfinite);
            vplat::CloseThread(thread);
            return false;
        }
        std::unique_lock<std::shared_mutex> guard(m_postLock);
        m_hThread = thread;
        m_nThreadId = id;
        return true;
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
    return false;
}

void CLbConnectionServer::Stop() {
    try {
        uint32_t id = 0;
        vplat::Thread* thread = nullptr;
        {
            std::unique_lock<std::shared_mutex> guard(m_postLock);
            id = m_nThreadId;
            thread = m_hThread;
            m_nThreadId = 0;
            m_hThread = nullptr;
        }
        if (id == 0 || thread == nullptr) return;
        vplat::ResetEvent(m_pEvent);
        vplat::PostThreadMessage(id, vplat::WM_QUIT, 0, 0);
        if (vplat::GetCurrentThreadId() == id) {
            // Asked from one of the server's own events: the thread ends after this event.
            vplat::CloseThread(thread);
            return;
        }
        vplat::WaitForThread(thread, vplat::kInfinite);
        vplat::CloseThread(thread);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

uint32_t CLbConnectionServer::ThreadEntry(void* server) {
    if (server != nullptr) static_cast<CLbConnectionServer*>(server)->ServerThreadMain();
    return 0;
}

void CLbConnectionServer::ServerThreadMain() {
    LogText("CONNECTION SERVER THREAD RUNNING");
    STLbServerThread* t = nullptr;
    try {
        vplat::EnsureMessageQueue();
        t = new (std::nothrow)
            STLbServerThread(this, m_nBucketCount > 0 ? static_cast<uint32_t>(m_nBucketCount) : 1u);
        bool ready = t != nullptr && t->reactor.Open() && t->reactor.SetWakeFd(vplat::GetMessageQueueWakeFd());
        if (ready) {
            t->datagramBuffer = static_cast<uint8_t*>(LbHeapAlloc(kDatagramBufferSize));
            t->closeThread = new (std::nothrow) CLbConnectionSocketCloseThread;
            ready = t->datagramBuffer != nullptr && t->closeThread != nullptr;
        }
        // Without a close thread sockets are closed here (QueueSocket falls back on that).
        if (ready) t->closeThread->Start(vplat::kInfinite, m_nPriority);
        if (ready) m_pThread = t;
        m_bThreadReady = ready;
    } catch (...) {
        ReportCaught(__LINE__);
        m_bThreadReady = false;
    }
    const bool ready = m_bThreadReady;
    vplat::SetEvent(m_pEvent);
    if (!ready) {
        if (t != nullptr) {
            LbHeapFree(&t->datagramBuffer);
            if (t->closeThread) t->closeThread->Unreference();
            delete t;
        }
        vplat::RemoveMessageQueue();
        LbErrorStackThreadDetach();
        return;
    }

    for (bool quit = false; !quit;) {
        vplat::MSG msg;
        for (int handled = 0; handled < kRequestsPerRound && vplat::PeekMessage(&msg, 0, 0, true); ++handled) {
            if (msg.message == vplat::WM_QUIT) {
                quit = true;
                break;
            }
            try {
                HandleMessage(*t, msg);
            } catch (...) {
                ReportCaught(__LINE__);
            }
            FlushErrorStack();
        }
        if (quit) break;
        // Returns at once while requests wait (the queue's wake descriptor stays readable).
        if (t->reactor.Wait(vplat::kInfinite, t) < 0) vplat::WaitForMessage(10);
    }
    Shutdown(*t);
}

void CLbConnectionServer::Shutdown(STLbServerThread& t) {
    try {
        // Every live connection hears its close before Stop returns.
        while (auto* node = t.connectionMap.GetHeadPosition()) {
            STConnectionServerConnectionInfo* info = node->value;
            LogId("Socket closed because thread close - ID=", info->connectionId);
            RemoveMonitor(info->socket);
            CloseConnection(t, 0, info->socket, info, true);
        }
        // Nothing can be posted any more (Stop cleared the thread id first); anything left
        // is answered like a request that could not be delivered.
        vplat::MSG msg;
        while (vplat::PeekMessage(&msg, 0, 0, true)) {
            if (msg.message == g_nRequestMessage && g_nRequestMessage != 0) {
                auto* request = reinterpret_cast<STLbConnectionMessage*>(msg.lParam);
                WriteToDone(request);
                DiscardRequest(request);
            }
        }
    } catch (...) {
        ReportCaught(__LINE__);
    }
    try {
        t.closeThread->Stop(vplat::kInfinite);   // closes what was queued before it ends
        t.closeThread->CloseAll();
        t.closeThread->Unreference();
        t.closeThread = nullptr;
    } catch (...) {
        ReportCaught(__LINE__);
    }
    m_pThread = nullptr;
    t.reactor.Close();
    LbHeapFree(&t.datagramBuffer);
    delete &t;
    FlushErrorStack();
    vplat::RemoveMessageQueue();
    LbErrorStackThreadDetach();
    vplat::SetEvent(m_pEvent);
}

void CLbConnectionServer::HandleMessage(STLbServerThread& t, const vplat::MSG& msg) {
    if (msg.message == g_nRequestMessage && g_nRequestMessage != 0) {
        auto* request = reinterpret_cast<STLbConnectionMessage*>(msg.lParam);
        // Counted off however the request ends (it is freed inside), also by an exception.
        struct TDone {
            CLbDirectSends* sends;
            ~TDone() {
                if (sends != nullptr) sends->Done();
            }
        } done{request != nullptr && request->kind == LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO ? &m_directSends : nullptr};
        HandleRequest(t, request);
        return;
    }
    vplat::DispatchMessage(&msg);
}

// ---- selection ----

int32_t CLbConnectionServer::AddMonitor(uintptr_t socket, int32_t kind) {
    if (socket == vplat::kInvalidSocket) return 0;
    STLbServerThread* t = m_pThread;
    if (t == nullptr) return -1;
    const uint32_t mask = SelectionMask(kind);
    if (mask == 0) return 0;
    return t->reactor.Select(socket, mask) == 0 ? 0 : -1;
}

int32_t CLbConnectionServer::ChangeMonitor(uintptr_t socket, int32_t kind) {
    if (socket == vplat::kInvalidSocket) return 0;
    STLbServerThread* t = m_pThread;
    const uint32_t mask = SelectionMask(kind);
    if (t == nullptr || mask == 0) return -1;
    return t->reactor.Select(socket, mask) == 0 ? 0 : -1;
}

void CLbConnectionServer::RemoveMonitor(uintptr_t socket) {
    STLbServerThread* t = m_pThread;
    if (socket == vplat::kInvalidSocket || t == nullptr) return;
    t->reactor.Select(socket, 0);
}

// ---- connections ----

STConnectionServerConnectionInfo* CLbConnectionServer::AddConnection(STLbServerThread& t, uintptr_t socket,
                                                                     uint32_t id, ILbConnectionSink* sink,
                                                                     bool handOver, bool datagram) {
    auto* info = new (std::nothrow) STConnectionServerConnectionInfo;
    if (info == nullptr) return nullptr;
    if (STConnectionServerConnectionInfo* old = t.Find(id)) {
        // An id that still names a connection: that connection ends first, or its socket
        // would stay selected with nobody to read it.
        LogId("Socket closed because its ID was given again - ID=", id);
        CloseAfterError(t, old);
    }
    info->socket = socket;
    info->connectionId = id;
    if (sink) sink->Reference();
    info->sink = sink;
    info->handOver = handOver;
    info->datagram = datagram;
    t.socketMap.SetAt(socket, id);
    t.connectionMap.SetAt(id, info);
    return info;
}

void CLbConnectionServer::CloseConnection(STLbServerThread& t, int32_t closeValue, uintptr_t socket,
                                          STConnectionServerConnectionInfo* info, bool inMaps) {
    if (info == nullptr) return;
    if (info->datagram) m_directSends.Remove(info->connectionId, info->socket);
    t.closeThread->QueueSocket(socket, closeValue);
    if (inMaps) {
        // The socket entry goes only when it is still this connection's.
        uint32_t owner = 0;
        if (t.socketMap.Lookup(info->socket, owner) && owner == info->connectionId) t.socketMap.RemoveKey(info->socket);
        t.connectionMap.RemoveKey(info->connectionId);
    }
    CLbEnsureDeleteCalled<STConnectionServerConnectionInfo*> guard(&info);
    if (info->sink) info->sink->OnClose(info->connectionId);
    info->m_cSocketBuffer.Clear();
}

void CLbConnectionServer::CloseAfterError(STLbServerThread& t, STConnectionServerConnectionInfo* info) {
    RemoveMonitor(info->socket);
    CloseConnection(t, 0, info->socket, info, true);
}

void CLbConnectionServer::FailRequest(STLbServerThread& t, uintptr_t socket, STLbConnectionMessage* request) {
    RemoveMonitor(socket);
    t.closeThread->QueueSocket(socket, 0);
    if (request->sink) request->sink->OnClose(request->connectionId);
}

void CLbConnectionServer::AfterStreamSend(STConnectionServerConnectionInfo* info, uint32_t sent) {
    if (sent > 0) info->sendReadyOwed = true;
    STLbServerThread* t = m_pThread;
    if (t != nullptr && !info->m_cSocketBuffer.IsSendEmpty()) t->reactor.NoteSendBlocked(info->socket);
}

// ---- requests ----

void CLbConnectionServer::HandleRequest(STLbServerThread& t, STLbConnectionMessage* request) {
    if (request == nullptr) return;
    CLbEnsureDeleteCalled<STLbConnectionMessage*> guard(&request);
    const uint32_t id = request->connectionId;
    if (id == 0) return;

    switch (request->kind) {
        case LB_CONFIG_CONNECTION_MESSAGE_LISTEN:
        case LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS:
        case LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS_CONNECTED: {
            if (request->sink == nullptr) return;
            const bool stream = request->kind == LB_CONFIG_CONNECTION_MESSAGE_LISTEN;
            const char* name = stream ? "LB_CONFIG_CONNECTION_MESSAGE_LISTEN" : "LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS";
            CLbSocket socket;
            const bool opened = stream ? socket.OpenTCPListener(request->address) : socket.OpenUDP(request->address);
            if (!opened) {
                if (stream) socket.Close();   // a listener that bound but could not listen
                // A port already taken is routine (callers probe for a free one): not fatal.
                const bool taken = vplat::SocketGetLastError() == vplat::kWsaEAddrInUse;
                CLbString text = taken ? "Port in use, not bound: " : "FATAL: Failed to bind to ";
                text += request->address.GetHostString(true);
                LbErrorStackPush(true, kE_FAIL, text, kBindFailureLevel, CLbNetModule::GetInstance());
                FailRequest(t, vplat::kInvalidSocket, request);
                return;
            }
            if (AddMonitor(socket.GetHandle(), stream ? 2 : 0) == -1) {
                LogId(stream ? "LB_CONFIG_CONNECTION_MESSAGE_LISTEN - AddMonitor failed - ID="
                             : "LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS - AddMonitor(...) failed - ID=",
                      id);
                FailRequest(t, socket.GetHandle(), request);
                return;
            }
            if (request->kind == LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS_CONNECTED &&
                vplat::SocketConnect(socket.GetHandle(), request->secondAddress.GetSockAddr()) != 0 &&
                vplat::SocketGetLastError() != vplat::kWsaEWouldBlock) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS - AddMonitor(...) failed - ID=", id);
                FailRequest(t, socket.GetHandle(), request);
                return;
            }
            STConnectionServerConnectionInfo* info =
                AddConnection(t, socket.GetHandle(), id, request->sink, request->handOver, !stream);
            if (info == nullptr) {
                LogId((std::string(name) + " - new STConnectionServerConnectionInfo failed - ID=").c_str(), id);
                FailRequest(t, socket.GetHandle(), request);
                return;
            }
            info->listening = stream;
            if (request->kind == LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS) m_directSends.Add(id, info->socket);
            request->sink->OnListening(id);
            return;
        }
        case LB_CONFIG_CONNECTION_MESSAGE_CONNECT: {
            if (request->sink == nullptr) return;
            CLbSocket socket;
            if (!socket.Create(CLbSocket::kStream)) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_CONNECT - Create(...) failed - ID=", id);
                FailRequest(t, vplat::kInvalidSocket, request);
                return;
            }
            if (AddMonitor(socket.GetHandle(), 3) == -1) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_CONNECT - AddMonitor(...) failed - ID=", id);
                FailRequest(t, socket.GetHandle(), request);
                return;
            }
            if (vplat::SocketConnect(socket.GetHandle(), request->address.GetSockAddr()) != 0 &&
                vplat::SocketGetLastError() != vplat::kWsaEWouldBlock) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_CONNECT - connect(...) failed - ID=", id);
                FailRequest(t, socket.GetHandle(), request);
                return;
            }
            if (AddConnection(t, socket.GetHandle(), id, request->sink, false, false) == nullptr) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_CONNECT - new STConnectionServerConnectionInfo failed - ID=", id);
                FailRequest(t, socket.GetHandle(), request);
            }
            return;   // the connect completion finishes it
        }
        case LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA: {
            const uintptr_t socket = request->socket;
            if (socket == vplat::kInvalidSocket) return;
            request->socket = vplat::kInvalidSocket;   // taken over, whatever happens now
            if (AddMonitor(socket, 1) == -1) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA - AddMonitor failed - ID=", id);
                FailRequest(t, socket, request);
                return;
            }
            if (AddConnection(t, socket, id, request->sink, false, false) == nullptr) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA - new STConnectionServerConnectionInfo failed - ID=", id);
                FailRequest(t, socket, request);
            }
            return;
        }
        default:
            break;
    }

    STConnectionServerConnectionInfo* info = t.Find(id);
    if (info == nullptr) return;
    CLbSocket socket(info->socket);
    switch (request->kind) {
        case LB_CONFIG_CONNECTION_MESSAGE_CLOSE: {
            if (request->closeValue != 0 && !info->datagram) {
                uint32_t sent = 0;
                info->m_cSocketBuffer.AsyncSend(&socket, nullptr, 0, &sent);
            }
            LogId("LB_CONFIG_CONNECTION_MESSAGE_CLOSE - ID=", id);
            RemoveMonitor(info->socket);
            CloseConnection(t, info->datagram ? 0 : request->closeValue, info->socket, info, true);
            return;
        }
        case LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO: {
            if (request->data == nullptr || request->length == 0 || !info->datagram) return;
            if (!socket.SendTo(request->data, static_cast<int>(request->length), request->secondAddress, 0)) {
                LogId("LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO - SendTo(...) failed - ID=", id);
                CloseAfterError(t, info);
            }
            return;
        }
        case LB_CONFIG_CONNECTION_MESSAGE_WRITE: {
            if (request->data == nullptr || request->length == 0) return;
            if (info->datagram) {
                int count = 0;
                if (!socket.Send(request->data, static_cast<int>(request->length), &count, 0)) {
                    LogId("LB_CONFIG_CONNECTION_MESSAGE_WRITE - UDP - AsyncSend(...) failed - ID=", id);
                    CloseAfterError(t, info);
                }
                return;
            }
            uint32_t sent = 0;
            if (!info->m_cSocketBuffer.AsyncSend(&socket, request->data, request->length, &sent)) {
                LogIdSocket("LB_CONFIG_CONNECTION_MESSAGE_WRITE - AsyncSend(...) failed - ID=", id, info->socket);
                CloseAfterError(t, info);
                return;
            }
            AfterStreamSend(info, sent);
            return;
        }
        case LB_CONFIG_CONNECTION_MESSAGE_RELEASE_SOCKET: {
            ILbConnectionSink* sink = info->sink;
            if (sink == nullptr) return;   // nobody to hand the socket to
            sink->Reference();
            const uintptr_t handle = info->socket;
            RemoveMonitor(handle);
            t.socketMap.RemoveKey(handle);
            t.connectionMap.RemoveKey(id);
            CloseConnection(t, 0, vplat::kInvalidSocket, info, false);
            sink->OnAdoptSocket(id, handle);
            sink->Unreference();
            return;
        }
        case LB_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY: {
            if (info->sink == nullptr) return;
            if (info->datagram) {
                info->sink->OnDataSendReady(id);
                return;
            }
            uint32_t sent = 0;
            if (!info->m_cSocketBuffer.AsyncSend(&socket, nullptr, 0, &sent)) {
                LogIdSocket("LB_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY - AsyncSend(...) failed - ID=", id,
                            info->socket);
                CloseAfterError(t, info);
                return;
            }
            AfterStreamSend(info, sent);
            if (info->m_cSocketBuffer.IsSendEmpty() && info->sendReadyOwed) {
                info->sendReadyOwed = false;
                info->sink->OnDataSendReady(id);
            }
            return;
        }
        default:
            return;   // unknown kinds are dropped without an event
    }
}

// ---- socket events ----

void CLbConnectionServer::OnSocketEvent(STLbServerThread& t, uintptr_t socket, uint32_t event, uint32_t error) {
    try {
        uint32_t id = 0;
        if (!t.socketMap.Lookup(socket, id)) return;
        STConnectionServerConnectionInfo* info = t.Find(id);
        // A connection without sink is still read and closed (its socket must not stay
        // readable for ever); only its events are left out.
        if (info == nullptr || info->socket != socket) return;
        if (info->listening)
            OnListeningSocketEvent(t, info, event);
        else
            OnConnectionSocketEvent(t, info, event, error);
    } catch (...) {
        ReportCaught(__LINE__);
    }
    FlushErrorStack();
}

void CLbConnectionServer::OnConnectionSocketEvent(STLbServerThread& t, STConnectionServerConnectionInfo* info,
                                                  uint32_t event, uint32_t error) {
    const uint32_t id = info->connectionId;
    CLbSocket socket(info->socket);
    switch (event) {
        case vplat::kFdRead: {
            if (info->datagram) {
                int count = 0;
                CLbIpAddress sender;
                if (!socket.ReceiveFrom(t.datagramBuffer, static_cast<int>(kDatagramBufferSize), &count, &sender, 0)) {
                    LogId("FD_READ - cSocket.RecvFrom(...) failed for ID=", id);
                    CloseAfterError(t, info);
                    return;
                }
                if (count <= 0) return;
                // Two zero bytes follow the datagram so text protocols can read it in place.
                auto* block = static_cast<uint8_t*>(LbHeapAlloc(static_cast<size_t>(count) + 2));
                if (block == nullptr) return;   // dropped
                std::memcpy(block, t.datagramBuffer, static_cast<size_t>(count));
                if (info->sink)
                    info->sink->OnPacketArrivedFrom(id, sender, block, static_cast<uint32_t>(count));
                else
                    LbHeapFree(&block);
                return;
            }
            if (!info->m_cSocketBuffer.AsyncRecv(&socket, 0)) {
                LogId("FD_READ - m_cSocketBuffer.AsyncRecv(...) failed for ID=", id);
                CloseAfterError(t, info);
                return;
            }
            HandOverReceived(info);   // without memory the bytes wait for the next read event
            return;
        }
        case vplat::kFdWrite: {
            if (info->m_cSocketBuffer.IsSendEmpty()) {
                if (info->sink) info->sink->OnDataSendReady(id);
                return;
            }
            uint32_t sent = 0;
            if (!info->m_cSocketBuffer.AsyncSend(&socket, nullptr, 0, &sent)) {
                LogId("FD_WRITE - m_cSocketBuffer.AsyncSend(...) failed for ID=", id);
                CloseAfterError(t, info);
                return;
            }
            AfterStreamSend(info, sent);
            if (info->m_cSocketBuffer.IsSendEmpty() && info->sink) info->sink->OnDataSendReady(id);
            return;
        }
        case vplat::kFdConnect: {
            if (error != 0) {
                LogId("FD_CONNECT - ID=", id);
                CloseAfterError(t, info);
                return;
            }
            if (info->sink) info->sink->OnConnection(id);
            if (ChangeMonitor(info->socket, 0) == -1) {
                LogId("FD_CONNECT - ChangeMonitor ID=", id);
                CloseAfterError(t, info);
            }
            return;
        }
        case vplat::kFdClose: {
            // Bytes the peer sent before it closed are still delivered ahead of the close.
            if (!info->datagram) {
                for (int round = 0; round < 64; ++round) {
                    if (!info->m_cSocketBuffer.AsyncRecv(&socket, 0)) break;
                    if (info->m_cSocketBuffer.GetReceiveLength() == 0 || !HandOverReceived(info)) break;
                }
                // The end of the stream is no failure to report.
                if (CLbErrorStack* stack = LbErrorStackGet()) stack->Clear();
            }
            LogId("FD_CLOSE - ID=", id);
            CloseAfterError(t, info);
            return;
        }
        default:
            return;
    }
}

bool CLbConnectionServer::HandOverReceived(STConnectionServerConnectionInfo* info) {
    const uint32_t n = info->m_cSocketBuffer.GetReceiveLength();
    if (n == 0) return true;
    if (info->sink == nullptr) {
        info->m_cSocketBuffer.ConsumeReceived(n);
        return true;
    }
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(n));
    if (block == nullptr) return false;
    std::memcpy(block, info->m_cSocketBuffer.GetReceiveData(), n);
    info->m_cSocketBuffer.ConsumeReceived(n);
    info->sink->OnDataArrived(info->connectionId, block, n);
    return true;
}

void CLbConnectionServer::OnListeningSocketEvent(STLbServerThread& t, STConnectionServerConnectionInfo* info,
                                                 uint32_t event) {
    const uint32_t listeningId = info->connectionId;
    if (event == vplat::kFdAccept && info->sink) {
        CLbSocket listener(info->socket);
        CLbSocket accepted;
        CLbIpAddress peer;
        if (!listener.Accept(&accepted, &peer)) return;
        if (info->handOver) {
            // The sink owns it from here; it was never selected.
            info->sink->OnAccept(0, listeningId, peer, accepted.GetHandle());
            return;
        }
        if (AddMonitor(accepted.GetHandle(), 0) == -1) {
            t.closeThread->QueueSocket(accepted.GetHandle(), 0);
            return;
        }
        const uint32_t newId = NewConnectionId();
        if (AddConnection(t, accepted.GetHandle(), newId, info->sink, false, false) == nullptr) {
            RemoveMonitor(accepted.GetHandle());
            t.closeThread->QueueSocket(accepted.GetHandle(), 0);
            return;
        }
        info->sink->OnAccept(newId, listeningId, peer, vplat::kInvalidSocket);
        return;
    }
    if (event == vplat::kFdClose) {
        LogId("ACCEPT - FD_CLOSE - ID=", listeningId);
        CloseAfterError(t, info);
    }
}
