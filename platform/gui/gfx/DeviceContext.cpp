/*
 * Implements the device context and the calls that select objects into it and read or set its
 * colours and pixels. Each DC owns a 1 x 1 monochrome stock bitmap. It keeps its current bitmap's
 * selectedInto pointing back at itself; SelectBitmap checks that link, so one bitmap is never held
 * by two dcs at once.
 */
#include "platform/gui/gfx/DeviceContext.h"

namespace vplat {

// m_stock is declared before m_bitmap, so it already exists when m_bitmap's initialiser reads it.
// The stock bitmap is made even when a target is given.
DC::DC(Bitmap* target) : m_stock(new Bitmap(1, 1, true)), m_bitmap(target ? target : m_stock) {
    m_bitmap->selectedInto = this;
}

DC::~DC() {
    // The link is cleared only if the bitmap still names this dc; the stock bitmap is deleted, but
    // a selected target stays with its owner.
    if (m_bitmap != nullptr && m_bitmap->selectedInto == this) m_bitmap->selectedInto = nullptr;
    delete m_stock;
}

Bitmap* DC::SelectBitmap(Bitmap* bitmap) {
    if (bitmap == nullptr) return nullptr;
    // Reselecting the bitmap this dc already holds is allowed and returns that same bitmap.
    if (bitmap->selectedInto != nullptr && bitmap->selectedInto != this) return nullptr;
    Bitmap* old = m_bitmap;
    if (old != nullptr) old->selectedInto = nullptr;
    m_bitmap = bitmap;
    m_bitmap->selectedInto = this;
    return old;
}

HDC CreateCompatibleDC(HDC /*like*/) { return new DC(nullptr); }

bool DeleteDC(HDC dc) {
    if (dc == nullptr) return false;
    delete dc;
    return true;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (dc == nullptr || object == nullptr) return nullptr;
    switch (object->Kind()) {
    case GdiKind::Bitmap:
        return dc->SelectBitmap(static_cast<Bitmap*>(object));
    case GdiKind::Brush: {
        HBRUSH old = dc->brush;
        dc->brush = static_cast<Brush*>(object);
        return old;
    }
    case GdiKind::Font: {
        GdiObject* old = dc->font;
        dc->font = object;
        return old;
    }
    default:
        return nullptr;
    }
}

HBITMAP GetCurrentBitmap(HDC dc) { return dc ? dc->Target() : nullptr; }

COLORREF SetTextColor(HDC dc, COLORREF color) {
    if (!dc) return CLR_INVALID;
    const COLORREF old = dc->textColor;
    // Only the low 24 bits of the colour are kept.
    dc->textColor = color & 0x00FFFFFF;
    return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    if (!dc) return CLR_INVALID;
    const COLORREF old = dc->bkColor;
    dc->bkColor = color & 0x00FFFFFF;
    return old;
}

int SetBkMode(HDC dc, int mode) {
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

COLORREF GetTextColor(HDC dc) { return dc ? dc->textColor : CLR_INVALID; }
COLORREF GetBkColor(HDC dc) { return dc ? dc->bkColor : CLR_INVALID; }

COLORREF GetPixel(HDC dc, int32_t x, int32_t y) {
    if (!dc || !dc->Target()) return CLR_INVALID;
    const Bitmap* b = dc->Target();
    if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return CLR_INVALID;
    return ColorFromPixel(b->At(x, y));
}

COLORREF SetPixel(HDC dc, int32_t x, int32_t y, COLORREF color) {
    if (!dc || !dc->Target()) return CLR_INVALID;
    Bitmap* b = dc->Target();
    if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return CLR_INVALID;
    b->Set(x, y, PixelFromColor(color));
    // Reads back the stored pixel, so on a monochrome target the result is black or white rather
    // than the requested colour.
    return ColorFromPixel(b->At(x, y));
}

}  // namespace vplat
