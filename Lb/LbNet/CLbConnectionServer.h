#pragma once
// The program's one socket service. Modules name a connection by an id, post small
// request records to the server thread and hear back through ILbConnectionSink.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbNet/ILbConnectionSink.h"
#include "Lb/LbUtils/CLbReference.h"
#include "platform/Socket.h"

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
    uint8_t* data = nullptr;   // library heap block
    uint32_t length = 0;
    int32_t closeValue = 0;
    uintptr_t socket = vplat::kInvalidSocket;
    bool handOver = false;
};

class CLbConnectionServer : public CLbReference {
public:
    explicit CLbConnectionServer(int32_t bucketCount);
    ~CLbConnectionServer() override;

    uint32_t NewConnectionId();
    void Connect(uint32_t id, const CLbIpAddress& remote, ILbConnectionSink* sink);
    void Close(uint32_t id, int32_t closeValue);
    // Takes the data block (library heap) over; nothing when data is null or length 0.
    virtual void Write(uint32_t id, uint8_t* data, uint32_t length);
    virtual void CheckSendReady(uint32_t id);
    void ListenPackets(uint32_t id, const CLbIpAddress& local, ILbConnectionSink* sink);
    void WriteTo(uint32_t id, const CLbIpAddress& destination, uint8_t* data, uint32_t length);

    uint32_t GetThreadId() const { return m_nThreadId; }
    int32_t GetBucketCount() const { return m_nBucketCount; }

    // Answers a request that could not be delivered, on the caller's thread.
    static void DiscardRequest(STLbConnectionMessage* request);

protected:
    // Hands the record to the server thread, or discards it when that fails.
    void PostRequest(STLbConnectionMessage* request);

    volatile uint32_t m_nThreadId;
    int32_t m_nPriority;
    int32_t m_nBucketCount;
    volatile int32_t m_nLastConnectionId;
};
