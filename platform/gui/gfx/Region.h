#pragma once
// Regions as 1-bit masks over a bounding rectangle: what shapes the skinned windows. A window's
// shape is its bitmap minus every pixel equal to the colour key; CombineRgn builds shapes up and
// hit tests read the mask. Combining a small region into a larger one in place (the pixel-by-pixel
// exclusive-or the shape code does) costs only the small region's area.
#include <cstdint>
#include <vector>

#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

class Region : public GdiObject {
public:
    Region() : GdiObject(GdiKind::Region) {}
    // Bounds of the stored mask (may hold empty rows and columns; see GetRgnBox for the tight box).
    const RECT& Bounds() const { return m_bounds; }
    bool Contains(int32_t x, int32_t y) const;
    void Reset(const RECT& bounds);  // all clear
    void SetBit(int32_t x, int32_t y, bool on);
    bool Empty() const { return m_count == 0; }
    // NULLREGION, SIMPLEREGION (every pixel of the bounds set) or COMPLEXREGION, without a scan.
    int Kind() const;

private:
    friend Region* CreateRegionFromBitmap(const Bitmap* bitmap, COLORREF key);
    RECT m_bounds;
    size_t m_count = 0;  // pixels set
    size_t m_area = 0;   // pixels of m_bounds
    // One bit per pixel of m_bounds, row by row: a skinned window's shape lives as long as the
    // window, and a byte per pixel kept 170 kB for the main window alone.
    std::vector<uint64_t> m_bits;
};
using HRGN = Region*;

// A rectangular region; an empty one when right <= left or bottom <= top. Delete with DeleteObject.
HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
// dst = a (op) b with RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY (b unused). dst may be a or b.
// Returns the result's kind (Region::Kind), or RGN_ERROR.
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
bool PtInRegion(HRGN rgn, int32_t x, int32_t y);
// The tightest rectangle around the region's pixels; returns the region kind as CombineRgn does.
int GetRgnBox(HRGN rgn, RECT* box);
bool OffsetRgn(HRGN rgn, int32_t dx, int32_t dy);
bool EqualRgn(HRGN a, HRGN b);

// The bitmap's rectangle (0, 0, width, height) minus every pixel equal to the colour key. Null
// without a bitmap.
HRGN CreateRegionFromBitmap(const Bitmap* bitmap, COLORREF key);
// The region as a mask of width x height bytes (1 inside), origin at (0, 0): what a display
// backend turns into a window shape.
std::vector<uint8_t> RegionMask(HRGN rgn, int32_t width, int32_t height);

}  // namespace vplat
