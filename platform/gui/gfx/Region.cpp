/*
 * Keeps each region as one bit per pixel over a stored bounding rectangle, with a running count of
 * set bits so its kind is known without a scan. The Win32-style calls work pixel by pixel through
 * Contains and SetBit. CombineRgn picks the result's bounds from the mode, and both it and
 * OffsetRgn copy through a temporary because Reset clears the mask. CreateRegionFromBitmap writes
 * the bit words directly, in the same row-major order that Contains reads.
 */
#include "platform/gui/gfx/Region.h"

#include <algorithm>

namespace vplat {

namespace {

bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool Inside(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// An empty side adds nothing, so the union of (0,0,0,0) and (5,5,8,8) is (5,5,8,8) and does not
// grow to reach the origin.
RECT Union(const RECT& a, const RECT& b) {
    if (EmptyRect(a)) return b;
    if (EmptyRect(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (EmptyRect(r)) return RECT{};
    return r;
}

bool OpBit(int mode, bool a, bool b) {
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    case RGN_DIFF:
        return a && !b;
    default:
        return a;
    }
}

}  // namespace

// Pixel (x, y) is bit i = row * width + column, found in word i / 64 at bit i % 64. For example,
// with bounds (10,10,20,20), the point (13,12) gives i = 23, which is bit 23 of word 0.
bool Region::Contains(int32_t x, int32_t y) const {
    if (x < m_bounds.left || y < m_bounds.top || x >= m_bounds.right || y >= m_bounds.bottom) return false;
    const size_t w = static_cast<size_t>(m_bounds.right - m_bounds.left);
    const size_t i = static_cast<size_t>(y - m_bounds.top) * w + static_cast<size_t>(x - m_bounds.left);
    return (m_bits[i / 64] >> (i % 64) & 1) != 0;
}

void Region::Reset(const RECT& bounds) {
    m_bounds = EmptyRect(bounds) ? RECT{} : bounds;
    m_area = static_cast<size_t>(m_bounds.right - m_bounds.left) * static_cast<size_t>(m_bounds.bottom - m_bounds.top);
    m_bits.assign((m_area + 63) / 64, 0);
    // Empty bounds become RECT{} with area 0. shrink_to_fit frees the old words when the new mask
    // is smaller.
    m_bits.shrink_to_fit();
    m_count = 0;
}

void Region::SetBit(int32_t x, int32_t y, bool on) {
    // Pixels outside the bounds are dropped silently, so a caller must Reset to large enough
    // bounds first.
    if (x < m_bounds.left || y < m_bounds.top || x >= m_bounds.right || y >= m_bounds.bottom) return;
    const size_t w = static_cast<size_t>(m_bounds.right - m_bounds.left);
    const size_t i = static_cast<size_t>(y - m_bounds.top) * w + static_cast<size_t>(x - m_bounds.left);
    uint64_t& word = m_bits[i / 64];
    const uint64_t bit = uint64_t{1} << (i % 64);
    // The count moves only when the bit actually changes, so setting a bit twice counts once.
    // Adding size_t(-1) wraps around to a decrement.
    if (((word & bit) != 0) != on) m_count += on ? 1 : static_cast<size_t>(-1);
    word = on ? (word | bit) : (word & ~bit);
}

int Region::Kind() const {
    if (m_count == 0) return NULLREGION;
    // Simple means every pixel of the stored bounds is set. A rectangle surrounded by clear rows
    // inside larger bounds therefore reports COMPLEXREGION here; GetRgnBox judges by the tight box
    // instead.
    return m_count == m_area ? SIMPLEREGION : COMPLEXREGION;
}

HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    auto* rgn = new Region;
    const RECT r{left, top, right, bottom};
    rgn->Reset(r);
    if (!EmptyRect(r))
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = left; x < right; ++x) rgn->SetBit(x, y, true);
    return rgn;
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
    if (!dst || !a) return RGN_ERROR;
    if (mode == RGN_COPY) {
        // Copying a region onto itself changes nothing; Reset would otherwise clear the source
        // before it is read.
        if (dst != a) {
            const RECT bounds = a->Bounds();
            dst->Reset(bounds);
            for (int32_t y = bounds.top; y < bounds.bottom; ++y)
                for (int32_t x = bounds.left; x < bounds.right; ++x) dst->SetBit(x, y, a->Contains(x, y));
        }
        return dst->Kind();
    }
    // b is needed only from here on, so RGN_COPY accepts a null b.
    if (!b || mode < RGN_AND || mode > RGN_DIFF) return RGN_ERROR;
    // In place when the other region lies within the target's mask: only its area changes.
    if (dst == a && dst != b && Inside(a->Bounds(), b->Bounds()) && mode != RGN_AND) {
        const RECT& bb = b->Bounds();
        for (int32_t y = bb.top; y < bb.bottom; ++y)
            for (int32_t x = bb.left; x < bb.right; ++x)
                dst->SetBit(x, y, OpBit(mode, a->Contains(x, y), b->Contains(x, y)));
        return dst->Kind();
    }
    RECT bounds;
    // AND can be set only where both regions are, DIFF only where a is, and OR and XOR anywhere in
    // either. For a = (0,0,4,4) OR b = (2,2,6,6), the bounds are (0,0,6,6), with area 36 and 16 +
    // 16 - 4 = 28 pixels set, which gives COMPLEXREGION.
    switch (mode) {
    case RGN_AND:
        bounds = Intersect(a->Bounds(), b->Bounds());
        break;
    case RGN_DIFF:
        bounds = a->Bounds();
        break;
    default:
        bounds = Union(a->Bounds(), b->Bounds());
        break;
    }
    // The result is built in a temporary because dst may be a or b, and resetting dst would clear
    // an input before it is read.
    Region result;
    result.Reset(bounds);
    for (int32_t y = bounds.top; y < bounds.bottom; ++y)
        for (int32_t x = bounds.left; x < bounds.right; ++x)
            result.SetBit(x, y, OpBit(mode, a->Contains(x, y), b->Contains(x, y)));
    dst->Reset(bounds);
    for (int32_t y = bounds.top; y < bounds.bottom; ++y)
        for (int32_t x = bounds.left; x < bounds.right; ++x) dst->SetBit(x, y, result.Contains(x, y));
    return dst->Kind();
}

bool PtInRegion(HRGN rgn, int32_t x, int32_t y) { return rgn && rgn->Contains(x, y); }

int GetRgnBox(HRGN rgn, RECT* box) {
    if (!rgn) return RGN_ERROR;
    const RECT& b = rgn->Bounds();
    // The box starts inverted, so the first set pixel's min and max replace it.
    RECT tight{b.right, b.bottom, b.left, b.top};
    size_t count = 0;
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x)
            if (rgn->Contains(x, y)) {
                ++count;
                tight.left = std::min(tight.left, x);
                tight.top = std::min(tight.top, y);
                tight.right = std::max(tight.right, x + 1);
                tight.bottom = std::max(tight.bottom, y + 1);
            }
    if (count == 0) {
        if (box) *box = RECT{};
        return NULLREGION;
    }
    if (box) *box = tight;
    const size_t area = static_cast<size_t>(tight.right - tight.left) * static_cast<size_t>(tight.bottom - tight.top);
    return count == area ? SIMPLEREGION : COMPLEXREGION;
}

bool OffsetRgn(HRGN rgn, int32_t dx, int32_t dy) {
    if (!rgn) return false;
    const RECT old = rgn->Bounds();
    Region copy;
    // Copied out first because the Reset below clears the mask being moved.
    CombineRgn(&copy, rgn, nullptr, RGN_COPY);
    rgn->Reset(RECT{old.left + dx, old.top + dy, old.right + dx, old.bottom + dy});
    for (int32_t y = old.top; y < old.bottom; ++y)
        for (int32_t x = old.left; x < old.right; ++x) rgn->SetBit(x + dx, y + dy, copy.Contains(x, y));
    return true;
}

bool EqualRgn(HRGN a, HRGN b) {
    if (!a || !b) return false;
    // Contains is false outside each region's bounds, so two regions with the same pixels but
    // different stored bounds compare equal.
    const RECT bounds = Union(a->Bounds(), b->Bounds());
    for (int32_t y = bounds.top; y < bounds.bottom; ++y)
        for (int32_t x = bounds.left; x < bounds.right; ++x)
            if (a->Contains(x, y) != b->Contains(x, y)) return false;
    return true;
}

HRGN CreateRegionFromBitmap(const Bitmap* bitmap, COLORREF key) {
    if (!bitmap) return nullptr;
    const uint32_t k = PixelFromColor(key);
    auto* rgn = new Region;
    rgn->Reset(RECT{0, 0, bitmap->Width(), bitmap->Height()});
    // Word by word: a window-sized shape is made at every resize of the menu window.
    size_t i = 0;
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
        const uint32_t* row = bitmap->Row(y);
        for (int32_t x = 0; x < bitmap->Width(); ++x, ++i) {
            const uint64_t inside = row[x] != k ? 1 : 0;
            // i counts row by row over the whole bitmap, which is the index Contains computes,
            // since the bounds start at (0,0) and are the bitmap's width. Reset has zeroed every
            // word, so OR-ing the bit in is enough, and m_count is kept here instead of through
            // SetBit.
            rgn->m_bits[i / 64] |= inside << (i % 64);
            rgn->m_count += inside;
        }
    }
    return rgn;
}

std::vector<uint8_t> RegionMask(HRGN rgn, int32_t width, int32_t height) {
    // Negative sizes give an empty mask and the loops do not run; pixels beyond the region's
    // bounds stay 0.
    std::vector<uint8_t> mask(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0);
    if (!rgn) return mask;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            mask[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                rgn->Contains(x, y) ? 1 : 0;
    return mask;
}

}  // namespace vplat
