#include "SIPClient/ui/skin/QspSkinBitmaps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace vplat;

uint8_t* QspGetBitmapPixels24(HBITMAP bitmap, int32_t* width, int32_t* height) {
    BITMAP info;
    if (!bitmap || GetObject(bitmap, &info) == 0) return nullptr;
    const size_t size = DibRowBytes24(info.bmWidth) * static_cast<size_t>(info.bmHeight);
    uint8_t* pixels = new (std::nothrow) uint8_t[size];
    if (!pixels) return nullptr;
    if (GetDIBits24(bitmap, pixels, size) != info.bmHeight) {
        delete[] pixels;
        return nullptr;
    }
    if (width) *width = info.bmWidth;
    if (height) *height = info.bmHeight;
    return pixels;
}

HRGN QspCreateRegionFromBitmap(HBITMAP bitmap, COLORREF key) {
    // One mask over the bitmap, not one region per pixel: the shape of a 300 x 600 window is built
    // in one pass over its pixels.
    return bitmap ? CreateRegionFromBitmap(bitmap, key) : nullptr;
}

uint32_t QspGetDIBColourCount(const TQspBitmapInfoHeader* header) {
    if (!header) return 0;
    uint16_t bits = header->biBitCount;
    if (header->biSize == 12) {
        // A core header keeps its bit count at offset 10 as well, after 16-bit sizes.
        std::memcpy(&bits, reinterpret_cast<const uint8_t*>(header) + 10, sizeof bits);
    } else if (header->biClrUsed != 0) {
        return header->biClrUsed;
    }
    switch (bits) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

uint32_t QspGetDIBColourTableSize(const TQspBitmapInfoHeader* header) {
    if (!header) return 0;
    return QspGetDIBColourCount(header) * (header->biSize == 12 ? 3u : 4u);
}

bool QspBlendBitmapToGrey(HBITMAP bitmap, uint32_t level) {
    int32_t width = 0, height = 0;
    uint8_t* pixels = QspGetBitmapPixels24(bitmap, &width, &height);
    if (!pixels) return false;
    const uint32_t grey = std::min<uint32_t>(level, 255);
    const size_t row = DibRowBytes24(width);
    for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) {
            uint8_t& byte = pixels[static_cast<size_t>(y) * row + i];
            byte = static_cast<uint8_t>((byte + grey) / 2);
        }
    const bool ok = SetDIBits24(bitmap, pixels, row * static_cast<size_t>(height)) == height;
    delete[] pixels;
    return ok;
}

bool QspGreyOutSelectedBitmap(HDC dc, uint32_t greyness) {
    if (greyness == 0 || !dc || dc->HoldsStockBitmap()) return false;
    HBITMAP selected = GetCurrentBitmap(dc);
    if (!selected) return false;
    // A bitmap is greyed while no dc holds it: a small stand-in takes its place meanwhile.
    HBITMAP standIn = CreateCompatibleBitmap(dc, 2, 2);
    if (!standIn) return false;
    SelectObject(dc, standIn);
    const bool ok = QspBlendBitmapToGrey(selected, greyness);
    SelectObject(dc, selected);
    DeleteObject(standIn);
    return ok;
}
