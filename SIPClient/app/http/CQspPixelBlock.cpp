/*
 * Allocates a zero-filled pixel block on the library heap and wraps it; Create is the only way to
 * build one, and the destructor returns the pixels.
 */
#include "SIPClient/app/http/CQspPixelBlock.h"

#include <new>

#include "Lb/LbUtils/LbUtilsHelpers.h"

CQspPixelBlock* CQspPixelBlock::Create(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return nullptr;
    // The count is widened to size_t before multiplying, so 65536 x 65536 does not wrap to 0 in 32
    // bits.
    auto* pixels = static_cast<uint32_t*>(LbHeapCalloc(static_cast<size_t>(width) * height, 4));
    if (pixels == nullptr) return nullptr;
    auto* block = new (std::nothrow) CQspPixelBlock(width, height, pixels);
    // No destructor runs on this path, so the pixels are freed here.
    if (block == nullptr) LbHeapFree(&pixels);
    return block;
}

CQspPixelBlock::CQspPixelBlock(uint32_t width, uint32_t height, uint32_t* pixels)
    : m_nWidth(width), m_nHeight(height), m_pPixels(pixels) {}

CQspPixelBlock::~CQspPixelBlock() { LbHeapFree(&m_pPixels); }
