/*
 * Implements the raster operations declared in the header over the 32-bit pixel rows of each dc's
 * target bitmap. OpOf first maps a rop code to an Op. Apply then evaluates that Op per pixel,
 * after a Converter has brought the source pixel to the target's depth. BitBlt clips both
 * rectangles up front with Clip1 and walks whole rows. StretchBlt and TransparentBlt go through
 * Stretch, which samples the nearest source pixel and skips any pixel that falls outside either
 * bitmap. DrawIconEx, FillRect and FrameRect write target rows directly, and BlendBitmapToGrey
 * works on a bitmap with no dc.
 */
#include "platform/gui/gfx/Blit.h"

#include <algorithm>
#include <cstring>

namespace vplat {

namespace {

enum class Op { Copy, Invert, And, Paint, NotCopy, Black, White };

// Any other code returns false and leaves *op unset, so callers must test the result before
// reading op.
bool OpOf(uint32_t rop, Op* op) {
    switch (rop) {
    case SRCCOPY:
        *op = Op::Copy;
        return true;
    case SRCINVERT:
        *op = Op::Invert;
        return true;
    case SRCAND:
        *op = Op::And;
        return true;
    case SRCPAINT:
        *op = Op::Paint;
        return true;
    case NOTSRCCOPY:
        *op = Op::NotCopy;
        return true;
    case BLACKNESS:
        *op = Op::Black;
        return true;
    case WHITENESS:
        *op = Op::White;
        return true;
    default:
        return false;
    }
}

// Black and White read neither source nor target pixel, so callers may pass a null source for
// them.
bool NeedsSource(Op op) { return op != Op::Black && op != Op::White; }

// d is the current target pixel and s the source pixel already converted to the target's depth.
// NotCopy masks the inverted value with kWhitePixel so no bits outside the pixel get set.
inline uint32_t Apply(Op op, uint32_t d, uint32_t s) {
    switch (op) {
    case Op::Copy:
        return s;
    case Op::Invert:
        return d ^ s;
    case Op::And:
        return d & s;
    case Op::Paint:
        return d | s;
    case Op::NotCopy:
        return ~s & kWhitePixel;
    case Op::Black:
        return 0;
    case Op::White:
        return kWhitePixel;
    }
    return d;
}

// Turns source pixels into the target's depth, as Windows does between colour and monochrome.
struct Converter {
    // Same, which passes pixels through, is kept when there is no source or both bitmaps have the
    // same depth.
    enum Kind { Same, MonoToColor, ColorToMono } kind = Same;
    uint32_t one = 0;   // mono -> colour: bit 1
    uint32_t zero = 0;  // mono -> colour: bit 0
    uint32_t key = 0;   // colour -> mono: the colour that becomes 1

    Converter(const DC* dst, const DC* src) {
        const Bitmap* d = dst->Target();
        const Bitmap* s = src ? src->Target() : nullptr;
        if (!s || d->Monochrome() == s->Monochrome()) return;
        if (s->Monochrome()) {
            kind = MonoToColor;
            one = PixelFromColor(dst->bkColor);
            zero = PixelFromColor(dst->textColor);
        } else {
            kind = ColorToMono;
            key = PixelFromColor(src->bkColor);
        }
    }
    inline uint32_t operator()(uint32_t p) const {
        switch (kind) {
        case MonoToColor:
            return p ? one : zero;
        case ColorToMono:
            return p == key ? kWhitePixel : 0;
        default:
            return p;
        }
    }
};

// Clips [x, x + w) of the target against [0, limit) and moves the source start along.
void Clip1(int32_t& x, int32_t& w, int32_t& sx, int32_t limit) {
    // Worked example: x = -3, w = 10, sx = 5, limit = 6 gives x = 0, w = 7, sx = 8 here, then the
    // right edge cuts w to 6. A w that ends up zero or negative is left for the caller to treat as
    // empty.
    if (x < 0) {
        w += x;
        sx -= x;
        x = 0;
    }
    if (x + w > limit) w = limit - x;
}

// Nearest-pixel scaling: target column col reads source column sx + col * sw / width, computed in
// 64 bits so large sizes cannot overflow; with width 6 and sw 4, column 3 reads sx + 2. Pixels
// outside the target or source are skipped one by one, so the sampling stays tied to the unclipped
// rectangle.
bool Stretch(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t sx, int32_t sy, int32_t sw,
             int32_t sh, Op op, bool keyed, uint32_t keyPixel) {
    Bitmap* d = dst->Target();
    const Bitmap* s = src ? src->Target() : nullptr;
    if (width <= 0 || height <= 0) return true;
    if (NeedsSource(op) && (s == nullptr || sw <= 0 || sh <= 0)) return false;
    const Converter convert(dst, src);
    for (int32_t row = 0; row < height; ++row) {
        const int32_t ty = y + row;
        if (ty < 0 || ty >= d->Height()) continue;
        const int32_t syy = s ? sy + static_cast<int32_t>(static_cast<int64_t>(row) * sh / height) : 0;
        if (s && NeedsSource(op) && (syy < 0 || syy >= s->Height())) continue;
        uint32_t* out = d->Row(ty);
        for (int32_t col = 0; col < width; ++col) {
            const int32_t tx = x + col;
            if (tx < 0 || tx >= d->Width()) continue;
            uint32_t sp = 0;
            if (NeedsSource(op)) {
                const int32_t sxx = sx + static_cast<int32_t>(static_cast<int64_t>(col) * sw / width);
                if (sxx < 0 || sxx >= s->Width()) continue;
                const uint32_t raw = s->Row(syy)[sxx];
                // The key is compared with the raw source pixel, before depth conversion, and a
                // match leaves the target pixel untouched.
                if (keyed && raw == keyPixel) continue;
                sp = convert(raw);
            }
            out[tx] = Apply(op, out[tx], sp);
        }
    }
    return true;
}

}  // namespace

bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t sx, int32_t sy,
            uint32_t rop) {
    Op op;
    if (!dst || !dst->Target() || !OpOf(rop, &op)) return false;
    if (NeedsSource(op) && (!src || !src->Target())) return false;
    Bitmap* d = dst->Target();
    // Black and White need no source clipping, so they reuse Stretch with no source.
    if (!NeedsSource(op)) return Stretch(dst, x, y, width, height, nullptr, 0, 0, 0, 0, op, false, 0);
    const Bitmap* s = src->Target();
    // Clip against the target, then the source, moving the other side along.
    Clip1(x, width, sx, d->Width());
    Clip1(y, height, sy, d->Height());
    // Clipping against the source moves x and y by the same amount it trims width and height, so
    // the target rectangle's far edge does not move and stays inside the target.
    Clip1(sx, width, x, s->Width());
    Clip1(sy, height, y, s->Height());
    if (width <= 0 || height <= 0) return true;
    const Converter convert(dst, src);
    // A plain copy between different bitmaps of the same depth is a row memcpy; the same bitmap on
    // both sides takes the buffered loop below instead.
    if (op == Op::Copy && convert.kind == Converter::Same && s != d) {
        for (int32_t row = 0; row < height; ++row)
            std::memcpy(d->Row(y + row) + x, s->Row(sy + row) + sx, sizeof(uint32_t) * static_cast<size_t>(width));
        return true;
    }
    // The same bitmap on both sides may overlap: go through a copy of the rows.
    std::vector<uint32_t> line(static_cast<size_t>(width));
    // When the source lies above the target in the same bitmap, rows are walked bottom-up so each
    // source row is read before it is overwritten; the line buffer handles overlap within a row.
    const bool up = s == d && sy < y;
    for (int32_t i = 0; i < height; ++i) {
        const int32_t row = up ? height - 1 - i : i;
        std::memcpy(line.data(), s->Row(sy + row) + sx, sizeof(uint32_t) * static_cast<size_t>(width));
        uint32_t* out = d->Row(y + row) + x;
        for (int32_t col = 0; col < width; ++col)
            out[col] = Apply(op, out[col], convert(line[static_cast<size_t>(col)]));
    }
    return true;
}

// Equal sizes go to BitBlt for its exact clipping and memcpy path; any other size is sampled by
// Stretch.
bool StretchBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t sx, int32_t sy,
                int32_t sw, int32_t sh, uint32_t rop) {
    Op op;
    if (!dst || !dst->Target() || !OpOf(rop, &op)) return false;
    if (width < 0 || height < 0 || sw < 0 || sh < 0) return false;
    if (NeedsSource(op) && (!src || !src->Target())) return false;
    if (width == sw && height == sh) return BitBlt(dst, x, y, width, height, src, sx, sy, rop);
    return Stretch(dst, x, y, width, height, src, sx, sy, sw, sh, op, false, 0);
}

bool TransparentBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t sx, int32_t sy,
                    int32_t sw, int32_t sh, COLORREF key) {
    if (!dst || !dst->Target() || !src || !src->Target()) return false;
    if (width < 0 || height < 0 || sw < 0 || sh < 0) return false;
    return Stretch(dst, x, y, width, height, src, sx, sy, sw, sh, Op::Copy, true, PixelFromColor(key));
}

// Refuses flags sharing no bit with DI_NORMAL. A width or height of 0 or less falls back to the
// icon's own size.
bool DrawIconEx(HDC dc, int32_t x, int32_t y, HICON icon, int32_t width, int32_t height, uint32_t flags) {
    if (!dc || !dc->Target() || !icon || (flags & DI_NORMAL) == 0) return false;
    if (width <= 0) width = icon->Width();
    if (height <= 0) height = icon->Height();
    Bitmap* d = dc->Target();
    const bool image = (flags & DI_IMAGE) != 0;
    const bool mask = (flags & DI_MASK) != 0;
    const int32_t iw = icon->Width();
    const int32_t ih = icon->Height();
    for (int32_t row = 0; row < height; ++row) {
        const int32_t ty = y + row;
        if (ty < 0 || ty >= d->Height()) continue;
        // Same nearest-row sampling as Stretch: with ih 32 and height 16, row 5 reads icon row 10.
        const int32_t iy = static_cast<int32_t>(static_cast<int64_t>(row) * ih / height);
        const uint32_t* colour = icon->Color().Row(iy);
        uint32_t* out = d->Row(ty);
        for (int32_t col = 0; col < width; ++col) {
            const int32_t tx = x + col;
            if (tx < 0 || tx >= d->Width()) continue;
            const int32_t ix = width == iw ? col : static_cast<int32_t>(static_cast<int64_t>(col) * iw / width);
            const bool clear = icon->Transparent(ix, iy);
            uint32_t p;
            // With both bits set, transparent pixels leave the target alone; with image only,
            // every colour pixel is copied; otherwise the mask itself is drawn, white where
            // transparent.
            if (image && mask) {
                if (clear) continue;
                p = colour[ix];
            } else if (image) {
                p = colour[ix];
            } else {
                p = clear ? kWhitePixel : 0;
            }
            out[tx] = d->Monochrome() ? (p ? kWhitePixel : 0) : p;
        }
    }
    return true;
}

// The rectangle is clamped to the target. std::max(l, r) turns a rectangle whose right edge is
// left of its left edge into an empty fill. Returns 0 only for a missing dc, target, rectangle or
// brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!dc || !dc->Target() || !rect || !brush) return 0;
    Bitmap* d = dc->Target();
    const int32_t l = std::max(rect->left, 0);
    const int32_t t = std::max(rect->top, 0);
    const int32_t r = std::min(rect->right, d->Width());
    const int32_t b = std::min(rect->bottom, d->Height());
    uint32_t p = PixelFromColor(brush->color);
    // A monochrome target keeps only pure white; every other brush colour becomes black.
    if (d->Monochrome()) p = p == kWhitePixel ? kWhitePixel : 0;
    for (int32_t y = t; y < b; ++y) std::fill(d->Row(y) + l, d->Row(y) + std::max(l, r), p);
    return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!dc || !rect || !brush) return 0;
    // An empty rectangle draws nothing but still succeeds. The four edges are one-pixel FillRect
    // strips that overlap at the corners, so a rectangle one pixel wide comes out solid.
    if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
    const RECT top{rect->left, rect->top, rect->right, rect->top + 1};
    const RECT bottom{rect->left, rect->bottom - 1, rect->right, rect->bottom};
    const RECT left{rect->left, rect->top, rect->left + 1, rect->bottom};
    const RECT right{rect->right - 1, rect->top, rect->right, rect->bottom};
    FillRect(dc, &top, brush);
    FillRect(dc, &bottom, brush);
    FillRect(dc, &left, brush);
    FillRect(dc, &right, brush);
    return 1;
}

bool BlendBitmapToGrey(Bitmap* bitmap, uint32_t level) {
    if (!bitmap || bitmap->Monochrome()) return false;
    // Worked example: a channel of 200 with level 100 becomes 150. Capping the level at 255 keeps
    // each channel below 256, so it does not spill into its neighbour; bits above the low 24 are
    // dropped.
    const uint32_t l = std::min<uint32_t>(level, 255);
    uint32_t* p = bitmap->Pixels();
    const size_t n = static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(bitmap->Height());
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = p[i];
        const uint32_t r = (((v >> 16) & 0xFF) + l) / 2;
        const uint32_t g = (((v >> 8) & 0xFF) + l) / 2;
        const uint32_t b = ((v & 0xFF) + l) / 2;
        p[i] = (r << 16) | (g << 8) | b;
    }
    return true;
}

}  // namespace vplat
