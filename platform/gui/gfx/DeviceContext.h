#pragma once
// Device contexts: a target bitmap plus the selected brush and font and the text and background
// colours that raster operations and text drawing read. A memory dc starts with a 1 x 1
// monochrome bitmap of its own selected, as on Windows; a window dc (platform/gui/window) draws
// into the window's surface. Only the UI thread uses a dc; nothing here locks.
#include <cstdint>

#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

class DC {
public:
    // A dc drawing into `target` (not owned; may be null for a memory dc's stock bitmap).
    explicit DC(Bitmap* target = nullptr);
    ~DC();
    DC(const DC&) = delete;
    DC& operator=(const DC&) = delete;

    Bitmap* Target() const { return m_bitmap; }
    bool HoldsStockBitmap() const { return m_bitmap == m_stock; }
    // Takes the bitmap in and returns the one it replaces; null when the bitmap is selected elsewhere.
    Bitmap* SelectBitmap(Bitmap* bitmap);

    HBRUSH brush = nullptr;
    GdiObject* font = nullptr;  // a text-layer font (platform/gui/text)
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;

private:
    Bitmap* m_stock;
    Bitmap* m_bitmap;
};
using HDC = DC*;

// A memory dc (the argument only says what it is compatible with). Delete with DeleteDC.
HDC CreateCompatibleDC(HDC like);
// False for null; a bitmap still selected is released (it stays the caller's).
bool DeleteDC(HDC dc);
// Selects a bitmap or brush (fonts: platform/gui/text's SelectObject overload); returns the
// previous one of the same kind, null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HBITMAP GetCurrentBitmap(HDC dc);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
COLORREF GetTextColor(HDC dc);
COLORREF GetBkColor(HDC dc);

// 0xFFFFFFFF (CLR_INVALID) outside the target.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
COLORREF GetPixel(HDC dc, int32_t x, int32_t y);
COLORREF SetPixel(HDC dc, int32_t x, int32_t y, COLORREF color);

}  // namespace vplat
