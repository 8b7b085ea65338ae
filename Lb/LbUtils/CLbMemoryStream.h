#pragma once
// A growable in-memory byte buffer: written at its end, read once from its start.
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/ILbStream.h"

class CLbMemoryStream : public ILbStream, public CLbReference {
public:
    // The buffer grows in multiples of `blockSize` (0 is taken as 1).
    explicit CLbMemoryStream(uint32_t blockSize = 1);
    ~CLbMemoryStream() override;

    LB_FORWARD_REFERENCE(CLbReference)

    bool Read(void* buffer, uint32_t size, uint32_t* count) override;
    bool Write(const void* data, uint32_t size, uint32_t* count) override;
    void Flush() override {}

    // The bytes written so far; never null (an empty buffer without data).
    const uint8_t* GetBuffer() const;
    uint32_t GetLength() const { return m_nFill; }
    uint32_t GetAllocated() const { return m_nAllocated; }

    // Makes room for at least `size` bytes; false when the block could not be had.
    bool EnsureCapacity(uint32_t size);

private:
    CLbMemoryStream(const CLbMemoryStream&) = delete;
    CLbMemoryStream& operator=(const CLbMemoryStream&) = delete;

    void* m_pData;          // library heap block, null until the first write
    uint32_t m_nAllocated;  // size of the block
    uint32_t m_nFill;       // bytes written
    uint32_t m_nReadPos;    // next byte Read hands out
    uint32_t m_nBlockSize;  // growth unit, never 0
};
