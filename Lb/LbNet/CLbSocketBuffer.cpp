/*
 * Buffers one connection's bytes in two heap blocks, one for receiving and one for sending. In
 * each block the live bytes sit at [position, position+count), with free room after them. Half
 * bundles pointers to one side's fields so that MakeRoom and Consume can grow, compact and shrink
 * either side. Received bytes are appended by AsyncRecv or ExternalAsyncRecv and read through
 * GetReceiveData and ConsumeReceived. Bytes to send are either sent straight to a socket by
 * AsyncSend, or queued by ExternalAsyncSend and handed to the connection server in blocks by
 * WritePending. Each side is capped by its limit, and hitting the cap is logged as a huge buffer.
 */
#include "Lb/LbNet/CLbSocketBuffer.h"

#include <cstring>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#define LB_SOCKETBUFFER_UNIT LB_UNIT_PATH_NET("CLbSocketBuffer.cpp")

namespace {

// Unread bytes past this offset are moved to the front on the next consume; more
// than this much unused room is given back.
constexpr uint32_t kCompactThreshold = 10240;
// The adaptive receive size starts at 500 and grows by 1024 each time a receive leaves at least
// that many unread bytes, up to 20000; for example 500, 1524, 2548 and so on.
constexpr uint32_t kMinReceiveChunk = 500;
constexpr uint32_t kMaxReceiveChunk = 20000;
constexpr uint32_t kReceiveChunkStep = 1024;

// Returned before any receive block exists, so callers always get a NUL-terminated string.
char g_szEmpty[1] = {0};

// Builds the log text only when error-sink logging is on: the allocated size, the requested size,
// the position and the fill.
void ReportHugeBuffer(const char* head, uint32_t allocated, uint32_t size, uint32_t position, uint32_t fill) {
    if (!g_bErrorSinkLogging) return;
    CLbString text(head);
    text += " ALLOC=";
    text += static_cast<unsigned long>(allocated);
    text += " SEND=";
    text += static_cast<unsigned long>(size);
    text += " POS=";
    text += static_cast<unsigned long>(position);
    text += " FILL=";
    text += static_cast<unsigned long>(fill);
    LbErrorSinkNotifyMessage(text, nullptr, 0);
}

CLbString WithNumber(const char* head, unsigned long long value) {
    CLbString text(head);
    text += CLbString(value);
    return text;
}

}  // namespace

CLbSocketBuffer::CLbSocketBuffer(uint32_t receiveLimit, uint32_t sendLimit)
    : m_pReceiveData(nullptr), m_nUnread(0), m_nReceiveAllocated(0), m_nReadPosition(0), m_pSendData(nullptr),
      m_nPending(0), m_nSendAllocated(0), m_nSendPosition(0), m_nReceiveLimit(receiveLimit), m_nSendLimit(sendLimit),
      m_nReceiveChunk(0) {}

CLbSocketBuffer::~CLbSocketBuffer() {
    LbHeapFree(&m_pReceiveData);
    LbHeapFree(&m_pSendData);
}

// The pointers refer to this object's members, so Consume and MakeRoom change this buffer's state
// directly.
CLbSocketBuffer::Half CLbSocketBuffer::ReceiveHalf() {
    return Half{&m_pReceiveData, &m_nUnread, &m_nReceiveAllocated, &m_nReadPosition, m_nReceiveLimit};
}

CLbSocketBuffer::Half CLbSocketBuffer::SendHalf() {
    return Half{&m_pSendData, &m_nPending, &m_nSendAllocated, &m_nSendPosition, m_nSendLimit};
}

const char* CLbSocketBuffer::GetReceiveData() {
    if (!m_pReceiveData) return g_szEmpty;
    // The block always has at least one byte beyond the allocated size for this.
    m_pReceiveData[m_nReadPosition + m_nUnread] = 0;
    return reinterpret_cast<const char*>(m_pReceiveData + m_nReadPosition);
}

void CLbSocketBuffer::Consume(const Half& h, uint32_t n) {
    // No block yet, so there is nothing to consume.
    if (!*h.data) return;
    if (n > *h.count) n = *h.count;
    // Consuming everything resets the position to 0, so the next append uses the whole block
    // without a move; the block keeps its size.
    if (n == *h.count) {
        *h.count = 0;
        *h.position = 0;
        return;
    }
    // A zero count compacts: MakeRoom relies on this before it grows the block. Otherwise bytes
    // are moved only once the position passes 10240. For example, position 12000, count 3000 and n
    // 1000 move 2000 bytes to the front and leave position 0, count 2000.
    if (*h.position > kCompactThreshold || n == 0) {
        std::memmove(*h.data, *h.data + *h.position + n, *h.count - n);
        *h.position = 0;
        *h.count -= n;
    } else {
        *h.position += n;
        *h.count -= n;
    }
    const uint32_t used = *h.position + *h.count;
    // Shrinks when more than 10240 bytes lie unused past the live data. For example, allocated
    // 30000 and used 2000 reallocate to 2002 bytes and record 2000. If the reallocation fails, the
    // larger block is kept.
    if (used + kCompactThreshold < *h.allocated) {
        // The two bytes past the recorded size leave room for GetReceiveData's terminator.
        void* smaller = LbHeapReAlloc(*h.data, static_cast<size_t>(used) + 2);
        if (smaller) {
            *h.data = static_cast<uint8_t*>(smaller);
            *h.allocated = used;
        }
    }
}

void CLbSocketBuffer::ConsumeReceived(uint32_t n) {
    try {
        Consume(ReceiveHalf(), n);
    }
    LB_CATCH_ALL(LB_SOCKETBUFFER_UNIT)
}

void CLbSocketBuffer::ConsumeSent(uint32_t n) {
    try {
        Consume(SendHalf(), n);
    }
    LB_CATCH_ALL(LB_SOCKETBUFFER_UNIT)
}

// Empties both sides; the blocks are kept.
void CLbSocketBuffer::Clear() {
    ConsumeReceived(m_nUnread);
    ConsumeSent(m_nPending);
}

// The first block gets firstExtra bytes beyond the size it records, which is the room for the
// terminator.
int CLbSocketBuffer::MakeRoom(const Half& h, uint32_t size, uint32_t firstExtra) {
    if (!*h.data) {
        void* block = LbHeapAlloc(static_cast<size_t>(size) + firstExtra);
        if (!block) return -1;
        *h.data = static_cast<uint8_t*>(block);
        *h.count = 0;
        *h.position = 0;
        *h.allocated = size;
        return 1;
    }
    if (*h.allocated - *h.count - *h.position >= size) return 1;
    // The live bytes are compacted first, and the block is then resized to exactly count plus
    // size. For example, allocated 1000, position 800, count 100 and size 300 give position 0 and
    // a new size of 400 (402 bytes).
    Consume(h, 0);
    // Computed in 64 bits so that the sum of three 32-bit values cannot wrap before it is compared
    // with the limit.
    const uint64_t needed = static_cast<uint64_t>(size) + *h.count + *h.position;
    if (needed > h.limit) return 0;
    void* bigger = LbHeapReAlloc(*h.data, static_cast<size_t>(needed) + 2);
    if (!bigger) return -1;
    *h.data = static_cast<uint8_t*>(bigger);
    *h.allocated = static_cast<uint32_t>(needed);
    return 1;
}

bool CLbSocketBuffer::AsyncRecv(CLbSocket* socket, uint32_t size) {
    if (!socket) return false;
    try {
        // A zero size uses the adaptive chunk, raised to at least 500, so the first call asks for
        // 500.
        if (size == 0) {
            if (m_nReceiveChunk <= kMinReceiveChunk) m_nReceiveChunk = kMinReceiveChunk;
            size = m_nReceiveChunk;
        }
        int room = MakeRoom(ReceiveHalf(), size, 1);
        // Only the over-limit case is logged here; running out of memory just returns false.
        if (room == 0) {
            ReportHugeBuffer(
                WithNumber("CLbSocketBuffer::AsyncRecv(...) failed - HUGE BUFFER -  SOCKET=", socket->GetHandle()),
                m_nReceiveAllocated, size, m_nReadPosition, m_nUnread);
            return false;
        }
        if (room < 0) return false;
        // The whole free tail is offered, not only `size`.
        int count = 0;
        // The socket is offered the whole free tail, which after growth can be more than size.
        const uint32_t freeTail = m_nReceiveAllocated - m_nUnread - m_nReadPosition;
        // A failed receive is already on the error stack. A closed peer reads as success with 0
        // bytes added.
        if (!socket->Receive(m_pReceiveData + m_nReadPosition + m_nUnread, static_cast<int>(freeTail), &count, 0)) {
            return false;
        }
        m_nUnread += static_cast<uint32_t>(count);
        if (m_nUnread >= m_nReceiveChunk) {
            m_nReceiveChunk += kReceiveChunkStep;
            if (m_nReceiveChunk >= kMaxReceiveChunk) m_nReceiveChunk = kMaxReceiveChunk;
        }
        return true;
    }
    LB_CATCH_ALL(LB_SOCKETBUFFER_UNIT)
    return false;
}

bool CLbSocketBuffer::ExternalAsyncRecv(const void* data, uint32_t length) {
    // Null or empty data is treated as success with nothing appended.
    if (!data || length == 0) return true;
    try {
        int room = MakeRoom(ReceiveHalf(), length, 1);
        if (room == 0) {
            ReportHugeBuffer("CLbSocketBuffer::ExternalAsyncRecv(...) failed - HUGE BUFFER - ", m_nReceiveAllocated,
                             length, m_nReadPosition, m_nUnread);
            return false;
        }
        if (room < 0) return false;
        std::memcpy(m_pReceiveData + m_nReadPosition + m_nUnread, data, length);
        m_nUnread += length;
        return true;
    }
    LB_CATCH_ALL(LB_SOCKETBUFFER_UNIT)
    return false;
}

bool CLbSocketBuffer::AsyncSend(CLbSocket* socket, const void* data, uint32_t length, uint32_t* sent) {
    if (sent) *sent = 0;
    // With nothing queued and nothing new, this succeeds without touching the socket.
    if (!m_pSendData && (!data || length == 0)) return true;
    if (!socket) return false;
    try {
        // Null data queues nothing but still sends what is already pending.
        const uint32_t adding = data ? length : 0;
        int room = MakeRoom(SendHalf(), adding, 2);
        if (room == 0) {
            ReportHugeBuffer(
                WithNumber("CLbSocketBuffer::AsyncSend(...) failed - HUGE BUFFER -  SOCKET=", socket->GetHandle()),
                m_nSendAllocated, length, m_nSendPosition, m_nPending);
            return false;
        }
        if (room < 0) return false;
        if (data && length != 0) {
            std::memcpy(m_pSendData + m_nSendPosition + m_nPending, data, length);
            m_nPending += length;
        }
        if (m_nPending > 0) {
            int count = 0;
            // Send reports a would-block as success with count 0, so the bytes stay queued for the
            // next call; only the bytes actually taken are consumed.
            if (!socket->Send(m_pSendData + m_nSendPosition, static_cast<int>(m_nPending), &count, 0)) return false;
            if (count > 0) {
                if (sent) *sent = static_cast<uint32_t>(count);
                Consume(SendHalf(), static_cast<uint32_t>(count));
            }
        }
        return true;
    }
    LB_CATCH_ALL(LB_SOCKETBUFFER_UNIT)
    return false;
}

bool CLbSocketBuffer::ExternalAsyncSend(CLbConnectionServer* server, uint32_t connectionId, const void* data,
                                        uint32_t length, uint32_t chunkMaximum) {
    if (!m_pSendData && (!data || length == 0)) return true;
    if (!server) return false;
    try {
        const bool withData = data && length != 0;
        int room = MakeRoom(SendHalf(), withData ? length : 0, 1);
        if (room == 0) {
            ReportHugeBuffer(WithNumber("CLbSocketBuffer::ExternalAsyncSend(...) failed - HUGE BUFFER -  ConnectionID=",
                                        connectionId),
                             m_nSendAllocated, length, m_nSendPosition, m_nPending);
            return false;
        }
        if (room < 0) return false;
        if (withData) {
            std::memcpy(m_pSendData + m_nSendPosition + m_nPending, data, length);
            m_nPending += length;
            // With data, the bytes are only queued and the server is asked to signal readiness;
            // the write itself happens on a later call without data.
            server->CheckSendReady(connectionId);
            return true;
        }
        if (m_nPending == 0) return true;
        // Takes the smaller of the pending bytes and chunkMaximum, and a zero maximum still moves
        // 1 byte. For example, pending 5000 and maximum 4096 write 4096 now and 904 on the next
        // call.
        uint32_t take = m_nPending < chunkMaximum ? m_nPending : chunkMaximum;
        if (take == 0) take = 1;
        return WritePending(server, connectionId, take);
    }
    LB_CATCH_ALL(LB_SOCKETBUFFER_UNIT)
    return false;
}

bool CLbSocketBuffer::WritePending(CLbConnectionServer* server, uint32_t connectionId, uint32_t take) {
    // The bytes are copied into a block of their own, so the send side can be consumed right after
    // the write call.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(take));
    if (!block) return false;
    std::memcpy(block, m_pSendData + m_nSendPosition, take);
    server->Write(connectionId, block, take);
    Consume(SendHalf(), take);
    // If bytes remain, the server is asked for another send-ready signal to continue.
    if (m_nPending > 0) server->CheckSendReady(connectionId);
    return true;
}

bool CLbSocketBuffer::FlushSend(CLbConnectionServer* server, uint32_t connectionId) {
    if (m_nPending == 0) return true;
    if (!server) return false;
    try {
        // Writes all pending bytes as one block, whatever the chunk maximum.
        return WritePending(server, connectionId, m_nPending);
    }
    LB_CATCH_ALL(LB_SOCKETBUFFER_UNIT)
    return false;
}

// True when the free tail already fits n bytes. Otherwise it checks whether the position plus the
// allocated size plus n stays within both the receive and the send limit.
bool CLbSocketBuffer::HasSendRoom(uint32_t n) const {
    if (m_nSendAllocated - m_nPending - m_nSendPosition >= n) return true;
    const uint64_t grown = static_cast<uint64_t>(m_nSendPosition) + m_nSendAllocated + n;
    return grown <= m_nReceiveLimit && grown <= m_nSendLimit;
}
