#pragma once
// The drawing functions every element shares. One transparency rule holds for all of them: white
// (the memory dc's default background colour) is the colour key. A bitmap drawn with a mask shows
// the target wherever the bitmap is white; an icon shows it wherever its mask is white.
#include <cstdint>

#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"

// The colour key of transparent element bitmaps.
constexpr vplat::COLORREF kQspTransparentKey = vplat::RGB(255, 255, 255);

// Draws an element image at (x, y): the icon when there is one (scaled to width x height), else a
// bitmap without mask copied (width x height from its top-left), else a bitmap with its mask
// drawn transparent. Nothing without an icon or bitmap.
void QspDrawElementImage(vplat::HDC target, vplat::HDC memory, vplat::HICON icon, vplat::HBITMAP bitmap,
                         vplat::HBITMAP mask, int32_t x, int32_t y, int32_t width, int32_t height);

// One icon from a bitmap and its mask; both handles are deleted and zeroed on success. Null (the
// handles untouched) unless both are set and the icon can be made.
vplat::HICON QspMakeIconFromBitmapAndMask(vplat::HBITMAP* bitmap, vplat::HBITMAP* mask);

// Draws the bitmap at (x, y) leaving the target wherever the bitmap is white. `scratch` receives
// the mask (1 / white where the bitmap is white); it may be monochrome or colour and must be at
// least the bitmap's size. The dcs' colours are restored afterwards. False when a size cannot be
// read or a copy fails. The colour argument is kept for callers that pass one; it has no effect.
bool QspDrawTransparentBitmap(vplat::HDC target, vplat::HDC memory, vplat::HBITMAP bitmap, vplat::HBITMAP scratch,
                              int32_t x, int32_t y, vplat::COLORREF color = kQspTransparentKey);
