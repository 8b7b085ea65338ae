#pragma once
// A decoded picture as plain memory: 32-bit pixels (bytes B, G, R, 0 in memory, so a pixel read
// as uint32_t on this little-endian machine is 0x00RRGGBB), rows top-down without padding.
// It has no thread affinity: made on one thread, handed over whole and read on another. It owns
// its pixels; whoever holds the object deletes it.
#include <cstddef>
#include <cstdint>

class CQspPixelBlock {
public:
    // A zero-filled block; null when a side is 0 or the memory is refused.
    static CQspPixelBlock* Create(uint32_t width, uint32_t height);
    ~CQspPixelBlock();
    CQspPixelBlock(const CQspPixelBlock&) = delete;
    CQspPixelBlock& operator=(const CQspPixelBlock&) = delete;

    uint32_t GetWidth() const { return m_nWidth; }
    uint32_t GetHeight() const { return m_nHeight; }
    uint32_t* GetPixels() { return m_pPixels; }
    const uint32_t* GetPixels() const { return m_pPixels; }
    uint32_t* GetRow(uint32_t y) { return m_pPixels + static_cast<size_t>(y) * m_nWidth; }
    const uint32_t* GetRow(uint32_t y) const { return m_pPixels + static_cast<size_t>(y) * m_nWidth; }
    size_t GetByteCount() const { return static_cast<size_t>(m_nWidth) * m_nHeight * 4; }

private:
    CQspPixelBlock(uint32_t width, uint32_t height, uint32_t* pixels);

    uint32_t m_nWidth;
    uint32_t m_nHeight;
    uint32_t* m_pPixels;  // library heap
};
