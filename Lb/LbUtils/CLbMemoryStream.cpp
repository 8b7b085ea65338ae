/*
 * Keeps the written bytes in one library-heap block that grows in whole multiples of the block
 * size. Write appends at m_nFill after EnsureCapacity has made room. Read copies forward from
 * m_nReadPos and never removes bytes, so writes and reads can alternate, and a read sees only
 * bytes already written.
 */
#include "Lb/LbUtils/CLbMemoryStream.h"

#include <cstring>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {
// One zero byte handed out by GetBuffer while no block exists, so callers get a readable pointer
// even before the first write.
const uint8_t g_abEmpty[1] = {0};
}

// A block size of 0 becomes 1 so the rounding in EnsureCapacity never divides by zero.
CLbMemoryStream::CLbMemoryStream(uint32_t blockSize)
    : m_pData(nullptr), m_nAllocated(0), m_nFill(0), m_nReadPos(0), m_nBlockSize(blockSize ? blockSize : 1) {}

CLbMemoryStream::~CLbMemoryStream() {
    LbHeapFree(&m_pData);
    m_nAllocated = 0;
    m_nFill = 0;
    m_nReadPos = 0;
}

const uint8_t* CLbMemoryStream::GetBuffer() const { return m_pData ? static_cast<const uint8_t*>(m_pData) : g_abEmpty; }

// Rounds the request up to the block size: with a block size of 64, a request for 100 gives (100 +
// 63) / 64 * 64 = 128 bytes.
bool CLbMemoryStream::EnsureCapacity(uint32_t size) {
    // Rounded in 64 bits so a size near the top of the range cannot wrap to a small block.
    uint64_t rounded = (static_cast<uint64_t>(size) + m_nBlockSize - 1) / m_nBlockSize * m_nBlockSize;
    // m_nAllocated is 32 bits, so a rounded size past that range is refused before anything is
    // allocated.
    if (rounded > UINT32_MAX) return false;
    if (m_pData == nullptr) {
        // A request for 0 bytes with no block yet allocates nothing and still succeeds.
        if (rounded == 0) return true;
        m_pData = LbHeapAlloc(static_cast<size_t>(rounded));
        if (m_pData == nullptr) {
            m_nAllocated = 0;
            return false;
        }
    } else {
        // The block never shrinks; a request the current block already covers changes nothing.
        if (rounded <= m_nAllocated) return true;
        void* grown = LbHeapReAlloc(m_pData, static_cast<size_t>(rounded));
        if (grown == nullptr) {
            // The stored bytes go with the block: a failed write leaves an empty stream.
            LbHeapFree(&m_pData);
            m_nAllocated = 0;
            m_nFill = 0;
            m_nReadPos = 0;
            return false;
        }
        m_pData = grown;
    }
    m_nAllocated = static_cast<uint32_t>(rounded);
    return true;
}

bool CLbMemoryStream::Write(const void* data, uint32_t size, uint32_t* count) {
    if (count) *count = 0;
    try {
        if (data == nullptr) return false;
        if (size == 0) return true;
        // The sum is taken in 64 bits so that fill plus size cannot wrap around to a small value.
        uint64_t needed = static_cast<uint64_t>(m_nFill) + size;
        if (needed > UINT32_MAX) return false;
        if (!EnsureCapacity(static_cast<uint32_t>(needed)) || m_pData == nullptr) return false;
        std::memcpy(static_cast<uint8_t*>(m_pData) + m_nFill, data, size);
        m_nFill += size;
        if (count) *count = size;
        return true;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbMemoryStream.cpp"))
    return false;
}

bool CLbMemoryStream::Read(void* buffer, uint32_t size, uint32_t* count) {
    if (count) *count = 0;
    try {
        if (buffer == nullptr) return false;
        // m_nReadPos only advances by at most the unread count, so it never passes m_nFill and
        // this subtraction does not wrap.
        uint32_t left = m_nFill - m_nReadPos;
        uint32_t n = left < size ? left : size;
        if (n > 0) {
            std::memcpy(buffer, static_cast<const uint8_t*>(m_pData) + m_nReadPos, n);
            m_nReadPos += n;
        }
        // At the end of the data the call still succeeds, with a count of 0.
        if (count) *count = n;
        return true;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbMemoryStream.cpp"))
    return false;
}
