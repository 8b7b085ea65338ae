#pragma once
// Raster operations between device contexts.
//
// Depth conversions follow Windows: copying colour onto monochrome makes a pixel white (1)
// exactly when it equals the source dc's background colour; copying monochrome onto colour turns
// bit 1 into the target dc's background colour and bit 0 into its text colour. That is what the
// transparent-bitmap trick (SRCINVERT, SRCAND with such a mask, SRCINVERT) relies on.
// Every operation clips to both bitmaps; nothing reads or writes outside them.
#include <cstdint>

#include "platform/gui/gfx/DeviceContext.h"

namespace vplat {

// SRCCOPY, SRCINVERT, SRCAND, SRCPAINT, NOTSRCCOPY, BLACKNESS, WHITENESS (the last two need no
// source). False for an unknown operation or a missing dc.
bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t sx, int32_t sy,
            uint32_t rop);
// Scales the source rectangle onto the target (nearest pixel; negative sizes are refused) with
// the same operations.
bool StretchBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t sx, int32_t sy,
                int32_t sw, int32_t sh, uint32_t rop);
// Copies the source rectangle (scaled like StretchBlt) except its pixels equal to `key`.
bool TransparentBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t sx, int32_t sy,
                    int32_t sw, int32_t sh, COLORREF key);
// Draws the icon at (x, y) scaled to width x height (0 = the icon's own size): DI_NORMAL leaves the
// target where the mask is white and copies the colour elsewhere; DI_IMAGE copies the colour image;
// DI_MASK draws the mask (black/white).
bool DrawIconEx(HDC dc, int32_t x, int32_t y, HICON icon, int32_t width, int32_t height, uint32_t flags);

// Fills the rectangle with the brush's colour (clipped); FrameRect draws its one-pixel border.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);

// Blends every channel towards grey: each byte becomes (byte + level) / 2, level capped at 255.
// False for a null or monochrome bitmap.
bool BlendBitmapToGrey(Bitmap* bitmap, uint32_t level);

}  // namespace vplat
