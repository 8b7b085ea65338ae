/*
 * Rasterises shapes into a Bitmap through one shared path. Each shape gives Raster an inside test
 * and a paint callback; Raster counts 16 sub-samples per pixel and passes the hit fraction on as
 * coverage. The paint callbacks blend the shape's colour into the existing pixel by coverage times
 * opacity, reading and writing pixels as 0xRRGGBB through FromPixel and Pixel. DrawLabel does not
 * use this path: it draws through a temporary device context and font.
 */
#include "SIPClient/ui/skin/generator/QspSkinPainter.h"

#include <algorithm>
#include <cmath>

#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"

namespace skingen {

using namespace vplat;

// Interpolates each channel linearly and rounds the result. A t of 0 yields a and a t of 1 yields
// b; for example, Mix of channel values 0 and 200 at t 0.25 gives 50.
Rgb Mix(Rgb a, Rgb b, float t) {
    auto m = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(static_cast<float>(x) + (static_cast<float>(y) - x) * t));
    };
    return Rgb{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

uint32_t Pixel(Rgb c) { return (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) | c.b; }

namespace {

Rgb FromPixel(uint32_t p) {
    return Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
}

void Blend(Bitmap& bmp, int32_t x, int32_t y, Rgb c, float alpha) {
    // Pixels outside the bitmap and zero coverage are ignored, so shapes may extend past the
    // bitmap edges. Full coverage overwrites the pixel without reading its old value.
    if (x < 0 || y < 0 || x >= bmp.Width() || y >= bmp.Height() || alpha <= 0.0f) return;
    if (alpha >= 1.0f) {
        bmp.Set(x, y, Pixel(c));
        return;
    }
    bmp.Set(x, y, Pixel(Mix(FromPixel(bmp.At(x, y)), c, alpha)));
}

// Calls paint(x, y, coverage) for every pixel of the bounds with some coverage.
template <typename Inside, typename Paint>
void Raster(Bitmap& bmp, Box bounds, Inside inside, Paint paint) {
    // The loop bounds grow the shape's box by one pixel on each side to catch partially covered
    // edge pixels. They are then clipped to the bitmap, and x1 and y1 are exclusive.
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(bounds.x)) - 1);
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(bounds.y)) - 1);
    const int32_t x1 = std::min(bmp.Width(), static_cast<int32_t>(std::ceil(bounds.x + bounds.w)) + 1);
    const int32_t y1 = std::min(bmp.Height(), static_cast<int32_t>(std::ceil(bounds.y + bounds.h)) + 1);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            int hits = 0;
            // Sample points sit at 1/8, 3/8, 5/8 and 7/8 across and down the pixel. For example, 6
            // hits out of 16 gives a coverage of 0.375.
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    if (inside(static_cast<float>(x) + (sx + 0.5f) / 4.0f, static_cast<float>(y) + (sy + 0.5f) / 4.0f))
                        ++hits;
            if (hits) paint(x, y, static_cast<float>(hits) / 16.0f);
        }
}

bool InRoundRectPoint(Box b, float r, float px, float py) {
    if (px < b.x || py < b.y || px > b.x + b.w || py > b.y + b.h) return false;
    // The radius is capped at half the shorter side, so a 6x10 box with radius 5 uses 3. Clamping
    // the point into the inner rectangle finds the nearest corner-circle centre. A point in a
    // straight section clamps to itself and passes with distance 0.
    r = std::min(r, std::min(b.w, b.h) / 2.0f);
    const float cx = std::clamp(px, b.x + r, b.x + b.w - r);
    const float cy = std::clamp(py, b.y + r, b.y + b.h - r);
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
}

}  // namespace

bool InRoundRect(Box box, float radius, float px, float py) { return InRoundRectPoint(box, radius, px, py); }

void FillRoundRect(Bitmap& bmp, Box box, float radius, Rgb top, Rgb bottom, float opacity) {
    Raster(
        bmp, box, [&](float px, float py) { return InRoundRectPoint(box, radius, px, py); },
        [&](int32_t x, int32_t y, float cover) {
            // t is the pixel centre's position down the box. A pixel centred 5 below the top of a
            // 10-high box gets t 0.5, an even mix. Boxes 1 high or less take the top colour.
            const float t = box.h > 1 ? std::clamp((static_cast<float>(y) + 0.5f - box.y) / box.h, 0.0f, 1.0f) : 0;
            Blend(bmp, x, y, Mix(top, bottom, t), cover * opacity);
        });
}

void StrokeRoundRect(Bitmap& bmp, Box box, float radius, float width, Rgb color, float opacity) {
    // The stroke is the outer rounded box minus an inset one whose radius shrinks by the width,
    // keeping the corners as thick as the sides. A width over half the box makes the inner size
    // negative; the inside test then never matches, and the shape comes out filled.
    const Box inner{box.x + width, box.y + width, box.w - 2 * width, box.h - 2 * width};
    Raster(
        bmp, box,
        [&](float px, float py) {
            return InRoundRectPoint(box, radius, px, py) && !InRoundRectPoint(inner, radius - width, px, py);
        },
        [&](int32_t x, int32_t y, float cover) { Blend(bmp, x, y, color, cover * opacity); });
}

void FillCircle(Bitmap& bmp, float cx, float cy, float radius, Rgb color, float opacity) {
    Raster(
        bmp, Box{cx - radius, cy - radius, 2 * radius, 2 * radius},
        [&](float px, float py) { return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius; },
        [&](int32_t x, int32_t y, float cover) { Blend(bmp, x, y, color, cover * opacity); });
}

void FillArc(Bitmap& bmp, float cx, float cy, float inner, float outer, float fromDeg, float toDeg, Rgb color) {
    constexpr float kPi = 3.14159265f;
    Raster(
        bmp, Box{cx - outer, cy - outer, 2 * outer, 2 * outer},
        [&](float px, float py) {
            const float d2 = (px - cx) * (px - cx) + (py - cy) * (py - cy);
            if (d2 < inner * inner || d2 > outer * outer) return false;
            // atan2 in screen coordinates gives angles that grow clockwise, and negative angles
            // are wrapped into 0..360. When fromDeg exceeds toDeg the range wraps through 0, so
            // 300 to 60 accepts both 350 and 10.
            float a = std::atan2(py - cy, px - cx) * 180.0f / kPi;
            if (a < 0) a += 360.0f;
            return fromDeg <= toDeg ? (a >= fromDeg && a <= toDeg) : (a >= fromDeg || a <= toDeg);
        },
        [&](int32_t x, int32_t y, float cover) { Blend(bmp, x, y, color, cover); });
}

void FillTriangle(Bitmap& bmp, float x0, float y0, float x1, float y1, float x2, float y2, Rgb color) {
    auto edge = [](float ax, float ay, float bx, float by, float px, float py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    const float minX = std::min({x0, x1, x2}), maxX = std::max({x0, x1, x2});
    const float minY = std::min({y0, y1, y2}), maxY = std::max({y0, y1, y2});
    Raster(
        bmp, Box{minX, minY, maxX - minX, maxY - minY},
        [&](float px, float py) {
            const float a = edge(x0, y0, x1, y1, px, py), b = edge(x1, y1, x2, y2, px, py),
                        c = edge(x2, y2, x0, y0, px, py);
            // Accepting all-non-negative or all-non-positive edge values makes the test work for
            // either vertex winding order. Points lying exactly on an edge count as inside.
            return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
        },
        [&](int32_t x, int32_t y, float cover) { Blend(bmp, x, y, color, cover); });
}

void DrawLabel(Bitmap& bmp, Box box, const std::string& text, int height, bool bold, Rgb color, uint32_t format) {
    HDC dc = CreateCompatibleDC(nullptr);
    // The bitmap and font are swapped into a fresh device context. The previous ones are put back
    // before the font is deleted and the context freed.
    Bitmap* old = dc->SelectBitmap(&bmp);
    HFONT font = CreateFont(height, bold ? FW_BOLD : FW_NORMAL, false, false, "Arial");
    GdiObject* oldFont = dc->font;
    dc->font = font;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(color.r, color.g, color.b));
    // The float box is rounded to whole-pixel edges. Right and bottom come from rounding x+w and
    // y+h, not from rounding w and h separately.
    RECT r{static_cast<int32_t>(std::lround(box.x)), static_cast<int32_t>(std::lround(box.y)),
           static_cast<int32_t>(std::lround(box.x + box.w)), static_cast<int32_t>(std::lround(box.y + box.h))};
    // DT_NOPREFIX is always added, so an ampersand in a label is drawn as text rather than treated
    // as a prefix marker.
    DrawText(dc, text.c_str(), -1, &r, format | DT_NOPREFIX);
    dc->font = oldFont;
    if (font) DeleteObject(font);
    dc->SelectBitmap(old);
    DeleteDC(dc);
}

}  // namespace skingen
