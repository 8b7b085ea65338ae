#pragma once
// A one-bit hit-test mask that gives a button its shape: bit 1 is inside. Rows are ceil(width / 8)
// bytes back to back, pixel x in bit (x mod 8) of byte x / 8, least significant bit first. A mask
// that is all ones or all zeros keeps no buffer (the uniform value answers), and points beyond
// the mask answer the outside value, so a 1 x 1 mask leaves a whole button area active.
#include <cstdint>

#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"

class CQspHotSpotBitmapMask {
public:
    CQspHotSpotBitmapMask() = default;
    ~CQspHotSpotBitmapMask() { FreeBits(); }
    CQspHotSpotBitmapMask(const CQspHotSpotBitmapMask&) = delete;
    CQspHotSpotBitmapMask& operator=(const CQspHotSpotBitmapMask&) = delete;

    // No buffer, size 0, uniform 0, outside 1.
    void Reset();
    // Frees the buffer (uniform 0); the size and outside value are taken only when both sizes are
    // positive.
    void Create(int32_t width, int32_t height, uint8_t outsideValue);
    void FreeBits();
    // Ignored outside the size. Without a buffer a write of the uniform value changes nothing.
    void SetBit(int32_t x, int32_t y, uint8_t value);
    uint8_t GetBit(int32_t x, int32_t y) const;
    // Drops the buffer when every pixel is 1 (uniform 1) or every pixel is 0 (uniform 0).
    void Compact();
    bool AllOnes() const;
    bool AllZeros() const;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    bool HasBits() const { return m_bits != nullptr; }

private:
    int32_t RowBytes() const { return (m_width + 7) / 8; }
    bool AllEqual(uint8_t value) const;

    uint8_t* m_bits = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint8_t m_uniform = 0;
    uint8_t m_outside = 1;
};

// A mask from a bitmap resource: bit 1 exactly where the pixel's red byte is 0 (black is inside),
// outside value 1, compacted. Null when the resource is missing or unreadable.
CQspHotSpotBitmapMask* QspLoadHotSpotMask(uint32_t bitmapId);
