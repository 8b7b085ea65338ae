/*
 * Keeps hit-test bits lazily: a mask answers its uniform value without a buffer until a write
 * differs from it. QspLoadHotSpotMask builds a mask from a bitmap resource pixel by pixel, then
 * Compact drops the buffer again when every pixel came out the same.
 */
#include "SIPClient/ui/controls/CQspHotSpotBitmapMask.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Resources.h"

void CQspHotSpotBitmapMask::Reset() {
    FreeBits();
    m_width = 0;
    m_height = 0;
    m_uniform = 0;
    m_outside = 1;
}

void CQspHotSpotBitmapMask::Create(int32_t width, int32_t height, uint8_t outsideValue) {
    FreeBits();
    if (width > 0 && height > 0) {
        m_width = width;
        m_height = height;
        m_outside = outsideValue;
    }
}

void CQspHotSpotBitmapMask::FreeBits() {
    delete[] m_bits;
    m_bits = nullptr;
    m_uniform = 0;
}

void CQspHotSpotBitmapMask::SetBit(int32_t x, int32_t y, uint8_t value) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    const uint8_t bit = value ? 1 : 0;
    if (!m_bits) {
        if (bit == m_uniform) return;
        const size_t size = static_cast<size_t>(RowBytes()) * static_cast<size_t>(m_height);
        m_bits = new (std::nothrow) uint8_t[size];
        // If the allocation fails, the write is dropped silently.
        if (!m_bits) return;
        std::memset(m_bits, 0, size);
    }
    // Example: width 20 gives 3 bytes a row, so pixel (10, 2) is bit 2 of byte 2 * 3 + 1 = 7.
    uint8_t& byte = m_bits[static_cast<size_t>(y) * static_cast<size_t>(RowBytes()) + static_cast<size_t>(x / 8)];
    if (bit) byte = static_cast<uint8_t>(byte | (1u << (x % 8)));
    else byte = static_cast<uint8_t>(byte & ~(1u << (x % 8)));
}

uint8_t CQspHotSpotBitmapMask::GetBit(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return m_outside;
    if (!m_bits) return m_uniform;
    const uint8_t byte = m_bits[static_cast<size_t>(y) * static_cast<size_t>(RowBytes()) + static_cast<size_t>(x / 8)];
    return static_cast<uint8_t>((byte >> (x % 8)) & 1u);
}

bool CQspHotSpotBitmapMask::AllEqual(uint8_t value) const {
    if (!m_bits) return m_uniform == value;
    // The scan reads each pixel through GetBit, so unused high bits at the end of a row are never
    // compared.
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
            if (GetBit(x, y) != value) return false;
    return true;
}

bool CQspHotSpotBitmapMask::AllOnes() const { return AllEqual(1); }
bool CQspHotSpotBitmapMask::AllZeros() const { return AllEqual(0); }

void CQspHotSpotBitmapMask::Compact() {
    if (!m_bits) return;
    if (AllOnes()) {
        FreeBits();
        m_uniform = 1;
    } else if (AllZeros()) {
        FreeBits();
        m_uniform = 0;
    }
}

CQspHotSpotBitmapMask* QspLoadHotSpotMask(uint32_t bitmapId) {
    vplat::HBITMAP bitmap = vplat::LoadBitmap(bitmapId);
    if (!bitmap) return nullptr;
    const int32_t width = bitmap->Width();
    const int32_t height = bitmap->Height();
    const size_t rowBytes = vplat::DibRowBytes24(width);
    std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(height));
    CQspHotSpotBitmapMask* mask = nullptr;
    // The mask is built only when every row was read. The pixels are 3 bytes each in blue, green,
    // red order, so offset 2 is red.
    if (vplat::GetDIBits24(bitmap, pixels.data(), pixels.size()) == height) {
        mask = new (std::nothrow) CQspHotSpotBitmapMask;
        if (mask) {
            mask->Create(width, height, 1);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    if (pixels[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 3 + 2] == 0)
                        mask->SetBit(x, y, 1);
            mask->Compact();
        }
    }
    // The bitmap is deleted on every path; a failed read or allocation returns null.
    vplat::DeleteObject(bitmap);
    return mask;
}
