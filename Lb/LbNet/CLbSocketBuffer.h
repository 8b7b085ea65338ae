#pragma once
// The byte buffer of one stream connection: received bytes wait here until the owner
// consumes them, bytes to send until the socket (or the connection server) takes them.
#include <cstdint>

#include "Lb/LbNet/CLbSocket.h"
#include "Lb/LbUtils/CLbReference.h"

class CLbConnectionServer;

class CLbSocketBuffer : public CLbReference {
public:
    CLbSocketBuffer(uint32_t receiveLimit, uint32_t sendLimit);
    ~CLbSocketBuffer() override;

    // The unread bytes, followed by a NUL so they read as text.
    const char* GetReceiveData();
    uint32_t GetReceiveLength() const { return m_nUnread; }
    void ConsumeReceived(uint32_t n);
    void ConsumeSent(uint32_t n);
    void Clear();

    // One receive from the socket; size 0 uses the adaptive chunk.
    bool AsyncRecv(CLbSocket* socket, uint32_t size);
    bool ExternalAsyncRecv(const void* data, uint32_t length);
    // Queues data (may be null) and sends what the socket takes now.
    bool AsyncSend(CLbSocket* socket, const void* data, uint32_t length, uint32_t* sent);
    // With data: queue it and ask the server for a send-ready answer. Without: hand at
    // most chunkMaximum pending bytes to the server as one write.
    bool ExternalAsyncSend(CLbConnectionServer* server, uint32_t connectionId, const void* data, uint32_t length,
                           uint32_t chunkMaximum);
    bool FlushSend(CLbConnectionServer* server, uint32_t connectionId);
    bool HasSendRoom(uint32_t n) const;
    bool IsSendEmpty() const { return m_nPending == 0; }

    // Inspection for the owner's diagnostics and for tests.
    uint32_t GetPendingLength() const { return m_nPending; }
    const uint8_t* GetPendingData() const { return m_pSendData ? m_pSendData + m_nSendPosition : nullptr; }
    uint32_t GetReceiveAllocated() const { return m_nReceiveAllocated; }
    uint32_t GetReadPosition() const { return m_nReadPosition; }
    uint32_t GetSendAllocated() const { return m_nSendAllocated; }
    uint32_t GetSendPosition() const { return m_nSendPosition; }
    uint32_t GetReceiveChunk() const { return m_nReceiveChunk; }

private:
    struct Half {
        uint8_t** data;
        uint32_t* count;
        uint32_t* allocated;
        uint32_t* position;
        uint32_t limit;
    };
    Half ReceiveHalf();
    Half SendHalf();
    static void Consume(const Half& h, uint32_t n);
    // Hands the first `take` pending bytes to the server as one block; false without memory.
    bool WritePending(CLbConnectionServer* server, uint32_t connectionId, uint32_t take);
    // 1 room made, 0 over the limit, -1 no memory.
    static int MakeRoom(const Half& h, uint32_t size, uint32_t firstExtra);

    uint8_t* m_pReceiveData;
    uint32_t m_nUnread;
    uint32_t m_nReceiveAllocated;
    uint32_t m_nReadPosition;
    uint8_t* m_pSendData;
    uint32_t m_nPending;
    uint32_t m_nSendAllocated;
    uint32_t m_nSendPosition;
    uint32_t m_nReceiveLimit;
    uint32_t m_nSendLimit;
    uint32_t m_nReceiveChunk;
};
