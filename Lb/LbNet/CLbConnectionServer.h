#pragma once
// The program's one socket service. Modules name a connection by an id, post small
// request records to the server thread and hear back through ILbConnectionSink.
#include <atomic>
#include <cstdint>

#include <shared_mutex>
#include <unordered_map>

#include "Lb/LbNet/CLbDirectSends.h"
#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbNet/CLbSocketBuffer.h"
#include "Lb/LbNet/ILbConnectionSink.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbReference.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

enum : int32_t {
    LB_CONFIG_CONNECTION_MESSAGE_LISTEN = 1,
    LB_CONFIG_CONNECTION_MESSAGE_CONNECT = 2,
    LB_CONFIG_CONNECTION_MESSAGE_WAIT_DATA = 3,
    LB_CONFIG_CONNECTION_MESSAGE_CLOSE = 4,
    LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO = 5,
    LB_CONFIG_CONNECTION_MESSAGE_WRITE = 6,
    LB_CONFIG_CONNECTION_MESSAGE_RELEASE_SOCKET = 7,
    LB_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY = 8,
    LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS_CONNECTED = 9,
    LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS = 10,
};

// A request to the server thread. Owns one reference on the sink and the data block.
struct STLbConnectionMessage {
    STLbConnectionMessage() = default;
    ~STLbConnectionMessage();
    STLbConnectionMessage(const STLbConnectionMessage&) = delete;
    STLbConnectionMessage& operator=(const STLbConnectionMessage&) = delete;

    void SetSink(ILbConnectionSink* sink);

    int32_t kind = 0;
    uint32_t connectionId = 0;
    CLbIpAddress address;
    CLbIpAddress secondAddress;
    ILbConnectionSink* sink = nullptr;
    uint8_t* data = nullptr;  // library heap block
    uint32_t length = 0;
    int32_t closeValue = 0;
    uintptr_t socket = vplat::kInvalidSocket;
    bool handOver = false;
};

// One live connection; made, used and destroyed only by the server thread.
struct STConnectionServerConnectionInfo {
    static constexpr uint32_t kReceiveLimit = 92160;
    static constexpr uint32_t kSendLimit = 500000;

    STConnectionServerConnectionInfo() : m_cSocketBuffer(kReceiveLimit, kSendLimit) {}
    ~STConnectionServerConnectionInfo();
    STConnectionServerConnectionInfo(const STConnectionServerConnectionInfo&) = delete;
    STConnectionServerConnectionInfo& operator=(const STConnectionServerConnectionInfo&) = delete;

    uintptr_t socket = vplat::kInvalidSocket;
    uint32_t connectionId = 0;
    CLbSocketBuffer m_cSocketBuffer;
    ILbConnectionSink* sink = nullptr;  // one reference held
    bool handOver = false;
    bool datagram = false;
    bool sendReadyOwed = true;
    bool listening = false;  // its events are accepts
};

class CLbConnectionServerThread;

class CLbConnectionServer : public CLbReference {
public:
    explicit CLbConnectionServer(int32_t bucketCount);
    ~CLbConnectionServer() override;

    // Starts the server thread; true once it runs and can take requests.
    bool Start(int32_t priority);
    // Ends the server thread; every live connection hears OnClose before this returns.
    void Stop();

    uint32_t NewConnectionId();
    void Connect(uint32_t id, const CLbIpAddress& remote, ILbConnectionSink* sink);
    void Close(uint32_t id, int32_t closeValue);
    // Takes the data block (library heap) over; nothing when data is null or length 0.
    virtual void Write(uint32_t id, uint8_t* data, uint32_t length);
    virtual void CheckSendReady(uint32_t id);
    void ListenPackets(uint32_t id, const CLbIpAddress& local, ILbConnectionSink* sink);
    void WriteTo(uint32_t id, const CLbIpAddress& destination, uint8_t* data, uint32_t length);
    // A TCP listener; with handOver the sink receives each accepted socket to own,
    // otherwise the server serves it under a fresh id.
    void Listen(uint32_t id, const CLbIpAddress& local, ILbConnectionSink* sink, bool handOver);
    // Serves an open, connected stream socket (taken over, also when the request fails).
    void WaitData(uint32_t id, uintptr_t socket, ILbConnectionSink* sink);
    // Stops serving the connection and hands its open socket to the sink (OnClose, then OnAdoptSocket).
    void ReleaseSocket(uint32_t id);
    // A datagram socket bound to local and connected to peer.
    void ListenPacketsConnected(uint32_t id, const CLbIpAddress& local, const CLbIpAddress& peer,
                                ILbConnectionSink* sink);

    uint32_t GetThreadId() const { return m_nThreadId; }
    int32_t GetBucketCount() const { return m_nBucketCount; }

    // Answers a request that could not be delivered, on the caller's thread.
    static void DiscardRequest(STLbConnectionMessage* request);

protected:
    // Hands the record to the server thread, or discards it when that fails.
    void PostRequest(STLbConnectionMessage* request);

    std::atomic<uint32_t> m_nThreadId;
    CLbLock m_lock;
    int32_t m_nPriority;
    vplat::Event* m_pEvent;
    int32_t m_nBucketCount;
    volatile int32_t m_nLastConnectionId;

private:
    static uint32_t ThreadEntry(void* server);
    void ServerThreadMain();
    void HandleMessage(CLbConnectionServerThread& t, const vplat::MSG& msg);
    void Shutdown(CLbConnectionServerThread& t);

    // Counts a posted send off once the server thread has sent or dropped it.
    void WriteToDone(const STLbConnectionMessage* request);

    CLbDirectSends m_directSends;

    // Posting takes this shared; Stop takes it alone to end posting before the quit message.
    std::shared_mutex m_postLock;
    vplat::Thread* m_hThread;
    std::atomic<bool> m_bThreadReady;
};
