/*
 * Callers on any thread describe each socket operation as a heap STLbConnectionMessage.
 * PostRequest hands the record's pointer to the server thread's message queue, and a record that
 * cannot be posted is answered on the caller's thread by DiscardRequest. Start registers the
 * request message, creates the thread and waits on m_pEvent until ServerThreadMain reports whether
 * it set itself up. The thread handles up to 256 messages a round through
 * CLbConnectionServerThread::HandleRequest, then waits in the reactor. Stop clears the thread id
 * under the exclusive post lock before it posts WM_QUIT, and Shutdown closes every connection and
 * discards leftover requests.
 */
#include <atomic>
#include "Lb/LbNet/CLbConnectionServer.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Lb/LbNet/CLbConnectionServerThread.h"
#include "Lb/LbNet/CLbConnectionSocketCloseThread.h"
#include "Lb/LbNet/LbConnectionServerLog.h"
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

namespace {

// Registered when the server first starts; 0 until then (posts then fail and are answered).
std::atomic<uint32_t> g_nRequestMessage{0};
// Read and cleared only inside Start under m_lock; it stays true when registration fails, so the
// next Start tries again.
bool g_bFirstStart = true;

// Requests handled before the thread looks at its sockets again.
constexpr int kRequestsPerRound = 256;

// A request record of the given kind for a connection; null when memory is short.
STLbConnectionMessage* NewRequest(int32_t kind, uint32_t id) {
    // A failed allocation returns null; each caller then gives up without an event, after freeing
    // any data block or socket it was given.
    auto* r = new (std::nothrow) STLbConnectionMessage;
    if (r) {
        r->kind = kind;
        r->connectionId = id;
    }
    return r;
}

}  // namespace

// Drops the one sink reference the connection took in AddConnection.
STConnectionServerConnectionInfo::~STConnectionServerConnectionInfo() {
    if (sink) sink->Unreference();
    sink = nullptr;
}

// Runs on both the handled and the discarded path, so releasing the socket, the sink reference and
// the data lives here.
STLbConnectionMessage::~STLbConnectionMessage() {
    // A socket the request still holds was handed over with it and is not served.
    if (socket != vplat::kInvalidSocket) CLbSocket(socket).Close();
    socket = vplat::kInvalidSocket;
    if (sink) sink->Unreference();
    sink = nullptr;
    // The data block belongs to the request, so it is freed with it whether or not it was passed
    // to a send first.
    LbHeapFree(&data);
}

// The new sink is referenced before the old one is released, so passing the sink already held
// cannot drop its count to zero in between.
void STLbConnectionMessage::SetSink(ILbConnectionSink* newSink) {
    if (newSink) newSink->Reference();
    if (sink) sink->Unreference();
    sink = newSink;
}

// m_pEvent may be null when the event cannot be made; Start then refuses to start.
CLbConnectionServer::CLbConnectionServer(int32_t bucketCount)
    : m_nThreadId(0), m_nPriority(0), m_pEvent(vplat::CreateEvent(true, false)), m_nBucketCount(bucketCount),
      m_nLastConnectionId(0), m_hThread(nullptr), m_bThreadReady(false) {}

// Stop runs first so the thread is gone before the event it signals is closed; without a running
// thread Stop returns at once.
CLbConnectionServer::~CLbConnectionServer() {
    Stop();
    vplat::CloseEvent(m_pEvent);
}

// The first id is 1; HandleRequest ignores id 0, so 0 never names a connection.
uint32_t CLbConnectionServer::NewConnectionId() {
    return static_cast<uint32_t>(vplat::InterlockedIncrement(&m_nLastConnectionId));
}

// The sink hears OnClose for the requested id as if the request had failed on the server thread;
// exceptions from the sink are caught so the record is still deleted.
void CLbConnectionServer::DiscardRequest(STLbConnectionMessage* request) {
    if (!request) return;
    try {
        if (request->socket != vplat::kInvalidSocket) {
            CLbSocket s(request->socket);
            s.Close();
            // Cleared so the record's destructor does not close the handle a second time.
            request->socket = vplat::kInvalidSocket;
        }
        if (request->sink) request->sink->OnClose(request->connectionId);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
    delete request;
}

// On success the record belongs to the server thread; its pointer travels in lParam.
void CLbConnectionServer::PostRequest(STLbConnectionMessage* request) {
    bool posted = false;
    {
        // Stop clears the thread id under this lock before it posts the quit message, so a
        // request either goes ahead of the quit message or is answered here.
        std::shared_lock<std::shared_mutex> guard(m_postLock);
        const uint32_t thread = m_nThreadId;
        // Posting needs both a running thread and a registered message; before the first Start the
        // message is 0 and the record is answered here.
        posted = thread != 0 && g_nRequestMessage != 0 &&
                 vplat::PostThreadMessage(thread, g_nRequestMessage, 0, reinterpret_cast<intptr_t>(request));
    }
    // An undelivered WRITE_TO is counted off first, balancing the Posted call WriteTo made.
    if (!posted) {
        WriteToDone(request);
        DiscardRequest(request);
    }
}

void CLbConnectionServer::Connect(uint32_t id, const CLbIpAddress& remote, ILbConnectionSink* sink) {
    // Requests that need a sink are dropped without any answer when it is null.
    if (!sink) return;
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_CONNECT, id);
        if (!r) return;
        r->address.Assign(remote);
        // SetSink takes the record's own reference; the caller keeps its own.
        r->SetSink(sink);
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::Close(uint32_t id, int32_t closeValue) {
    try {
        auto* r = NewRequest(LB_CONFIG_CONNECTION_MESSAGE_CLOSE, id);
        if (!r) return;
        // A nonzero value makes the thread try once more to send buffered stream bytes before the
        // socket is closed.
        r->closeValue = closeValue;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::Write(uint32_t id, uint8_t* data, uint32_t length) {
    // The caller's block is taken over on every path past this check.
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
        // The thread reports OnDataSendReady once the send buffer has drained.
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
    // Only WRITE_TO records were counted by Posted, so only they are counted off.
    if (request != nullptr && request->kind == LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO) m_directSends.Done();
}

void CLbConnectionServer::WriteTo(uint32_t id, const CLbIpAddress& destination, uint8_t* data, uint32_t length) {
    if (!data || length == 0) return;
    // When m_directSends sends at once from this thread, the datagram never reaches the queue and
    // its block is freed here.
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
        // Counted before posting, because PostRequest or the server thread may call Done for this
        // record before PostRequest returns.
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
            // The socket was handed over, so it is closed even when no record can be made.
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
        LbConnectionLogText("Socket server is starting");
        {
            CLbSafeLock guard(m_lock);
            // Registration and the running check happen under m_lock.
            if (g_bFirstStart) {
                const uint32_t message = vplat::RegisterWindowMessage("CLbConnectionServer Class");
                if (message == 0) return false;
                g_nRequestMessage = message;
                g_bFirstStart = false;
            }
            if (m_hThread != nullptr) return true;  // already running
        }
        if (m_pEvent == nullptr) return false;
        // Reset so the wait below ends only on this thread's own signal.
        vplat::ResetEvent(m_pEvent);
        m_nPriority = priority;
        m_bThreadReady = false;
        uint32_t id = 0;
        vplat::Thread* thread = vplat::CreateThread(&CLbConnectionServer::ThreadEntry, this, &id);
        // An id of 0 means "no thread" to PostRequest and Stop, so it counts as a failed start.
        if (thread == nullptr || id == 0) {
            if (thread != nullptr) vplat::CloseThread(thread);
            return false;
        }
        if (priority != 0) vplat::SetThreadPriority(thread, priority);
        vplat::SetThreadName(id, "sockets");
        // ServerThreadMain stores m_bThreadReady before it sets the event, so the flag read below
        // is this thread's answer.
        vplat::WaitForEvent(m_pEvent, vplat::kInfinite);
        if (!m_bThreadReady) {
            // The thread could not set itself up and has ended (or is ending): nothing
            // would ever answer a request, so the start failed.
            vplat::WaitForThread(thread, vplat::kInfinite);
            vplat::CloseThread(thread);
            return false;
        }
        // The id is published only now; posts made before this point see 0 and are discarded
        // rather than queued for a thread that may never read them.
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
            // Taking the lock alone waits out any PostRequest in progress; later posts see id 0
            // and are discarded, so no request lands behind WM_QUIT.
            std::unique_lock<std::shared_mutex> guard(m_postLock);
            id = m_nThreadId;
            thread = m_hThread;
            m_nThreadId = 0;
            m_hThread = nullptr;
        }
        // Never started, or already stopped.
        if (id == 0 || thread == nullptr) return;
        // Shutdown sets the event again as its last step.
        vplat::ResetEvent(m_pEvent);
        vplat::PostThreadMessage(id, vplat::WM_QUIT, 0, 0);
        // Waiting here from the server thread would never end, because that thread cannot finish
        // while it runs this call; its loop sees WM_QUIT after the current event and runs
        // Shutdown.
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
    LbConnectionLogText("CONNECTION SERVER THREAD RUNNING");
    CLbConnectionServerThread* t = nullptr;
    try {
        vplat::EnsureMessageQueue();
        // A bucket count below 1 becomes 1.
        const uint32_t buckets = m_nBucketCount > 0 ? static_cast<uint32_t>(m_nBucketCount) : 1u;
        t = new (std::nothrow) CLbConnectionServerThread(*this, m_directSends, buckets);
        // The reactor watches the message queue's wake descriptor, so a posted request ends a
        // reactor Wait.
        bool ready = t != nullptr && t->reactor.Open() && t->reactor.SetWakeFd(vplat::GetMessageQueueWakeFd());
        if (ready) {
            t->datagramBuffer = static_cast<uint8_t*>(LbHeapAlloc(CLbConnectionServerThread::kDatagramBufferSize));
            t->closeThread = new (std::nothrow) CLbConnectionSocketCloseThread;
            ready = t->datagramBuffer != nullptr && t->closeThread != nullptr;
        }
        // Without a close thread sockets are closed here (QueueSocket falls back on that).
        if (ready) t->closeThread->Start(vplat::kInfinite, m_nPriority);
        // Stored before the event is set below, so Start reads it only after it is final.
        m_bThreadReady = ready;
    } catch (...) {
        LbConnectionReportCaught(__LINE__);
        m_bThreadReady = false;
    }
    // Read before the signal: once Start wakes it may return, and a later Start may reset the
    // flag.
    const bool ready = m_bThreadReady;
    vplat::SetEvent(m_pEvent);
    if (!ready) {
        if (t != nullptr) {
            LbHeapFree(&t->datagramBuffer);
            // The close thread was never started on this path, so only the reference is dropped.
            if (t->closeThread) t->closeThread->Unreference();
            delete t;
        }
        vplat::RemoveMessageQueue();
        LbErrorStackThreadDetach();
        return;
    }

    for (bool quit = false; !quit;) {
        vplat::MSG msg;
        // Handling at most kRequestsPerRound messages keeps a flood of requests from starving
        // socket events.
        for (int handled = 0; handled < kRequestsPerRound && vplat::PeekMessage(&msg, 0, 0, true); ++handled) {
            if (msg.message == vplat::WM_QUIT) {
                quit = true;
                break;
            }
            try {
                HandleMessage(*t, msg);
            } catch (...) {
                LbConnectionReportCaught(__LINE__);
            }
            // Error records raised while handling one message are reported before the next.
            LbConnectionFlushErrorStack();
        }
        if (quit) break;
        // Returns at once while requests wait (the queue's wake descriptor stays readable).
        if (t->reactor.Wait(vplat::kInfinite, t) < 0) vplat::WaitForMessage(10);
    }
    Shutdown(*t);
}

void CLbConnectionServer::Shutdown(CLbConnectionServerThread& t) {
    try {
        // Every live connection hears its close before Stop returns.
        while (auto* node = t.connectionMap.GetHeadPosition()) {
            STConnectionServerConnectionInfo* info = node->value;
            LbConnectionLogId("Socket closed because thread close - ID=", info->connectionId);
            t.RemoveMonitor(info->socket);
            t.CloseConnection(0, info->socket, info, true);
        }
        // Nothing can be posted any more (Stop cleared the thread id first); anything left
        // is answered like a request that could not be delivered.
        vplat::MSG msg;
        while (vplat::PeekMessage(&msg, 0, 0, true)) {
            // Messages other than requests are dropped unhandled.
            if (msg.message == g_nRequestMessage && g_nRequestMessage != 0) {
                auto* request = reinterpret_cast<STLbConnectionMessage*>(msg.lParam);
                WriteToDone(request);
                DiscardRequest(request);
            }
        }
    } catch (...) {
        LbConnectionReportCaught(__LINE__);
    }
    try {
        t.closeThread->Stop(vplat::kInfinite);  // closes what was queued before it ends
        // CloseAll runs after the close thread has stopped.
        t.closeThread->CloseAll();
        t.closeThread->Unreference();
        t.closeThread = nullptr;
    } catch (...) {
        LbConnectionReportCaught(__LINE__);
    }
    t.reactor.Close();
    LbHeapFree(&t.datagramBuffer);
    // t was created with new in ServerThreadMain; it must not be touched after this.
    delete &t;
    LbConnectionFlushErrorStack();
    vplat::RemoveMessageQueue();
    LbErrorStackThreadDetach();
    // Set last so the signal comes after every cleanup step above.
    vplat::SetEvent(m_pEvent);
}

void CLbConnectionServer::HandleMessage(CLbConnectionServerThread& t, const vplat::MSG& msg) {
    if (msg.message == g_nRequestMessage && g_nRequestMessage != 0) {
        auto* request = reinterpret_cast<STLbConnectionMessage*>(msg.lParam);
        // Counted off however the request ends (it is freed inside), also by an exception.
        struct TDone {
            CLbDirectSends* sends;
            ~TDone() {
                if (sends != nullptr) sends->Done();
            }
        } done{request != nullptr && request->kind == LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO ? &m_directSends : nullptr};
        t.HandleRequest(request);
        return;
    }
    // Messages other than requests go to vplat::DispatchMessage.
    vplat::DispatchMessage(&msg);
}
