#pragma once
// Bitmap helpers of the skin: pixels as 24-bit rows, the window region from a region mask, DIB
// header sizes, the inactive-window greying and the header the provisioning picture needs.
#include <cstdint>

#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Region.h"

// A bitmap info header laid out as the Windows one (40 bytes; a core header is 12).
struct TQspBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(TQspBitmapInfoHeader) == 40, "the header keeps its Windows size");

// The bitmap as 24-bit top-down rows (B, G, R; each padded to 4 bytes): an owned buffer
// (delete[]), or null without a bitmap.
uint8_t* QspGetBitmapPixels24(vplat::HBITMAP bitmap, int32_t* width, int32_t* height);
// The bitmap's rectangle minus every pixel whose colour equals the key (0x00BBGGRR), built as one
// mask; null without a bitmap.
vplat::HRGN QspCreateRegionFromBitmap(vplat::HBITMAP bitmap, vplat::COLORREF key);
// Colour-table bytes (x 3 for a 12-byte core header, else x 4) and colour count of a header.
uint32_t QspGetDIBColourTableSize(const TQspBitmapInfoHeader* header);
uint32_t QspGetDIBColourCount(const TQspBitmapInfoHeader* header);
// Greys the bitmap selected into the dc by `greyness` (0 does nothing). False when nothing is
// selected or the level is 0.
bool QspGreyOutSelectedBitmap(vplat::HDC dc, uint32_t greyness);
// Each byte of each pixel becomes (byte + level) / 2, level capped at 255. False when the pixels
// cannot be read or written.
bool QspBlendBitmapToGrey(vplat::HBITMAP bitmap, uint32_t level);
