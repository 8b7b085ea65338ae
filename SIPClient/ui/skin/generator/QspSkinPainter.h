#pragma once
// Anti-aliased shapes and labels for the skin generator, drawn straight into 32-bit bitmaps:
// rounded rectangles with vertical gradients, outlines, discs and centred text. Coverage comes
// from 4 x 4 supersampling, which is plenty for the sizes of a phone's keys.
#include <cstdint>
#include <string>

#include "platform/gui/gfx/GdiObjects.h"

namespace skingen {

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb Hex(uint32_t v) {
    return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
Rgb Mix(Rgb a, Rgb b, float t);
uint32_t Pixel(Rgb c);

struct Box {
    float x, y, w, h;
};

// Fills the rounded box with a gradient from top to bottom, blending its edges.
void FillRoundRect(vplat::Bitmap& bmp, Box box, float radius, Rgb top, Rgb bottom, float opacity = 1.0f);
// A line of the given width just inside the rounded box's edge.
void StrokeRoundRect(vplat::Bitmap& bmp, Box box, float radius, float width, Rgb color, float opacity = 1.0f);
void FillCircle(vplat::Bitmap& bmp, float cx, float cy, float radius, Rgb color, float opacity = 1.0f);
// A ring segment between two radii, from one angle to another (degrees, clockwise on screen from
// the positive x axis).
void FillArc(vplat::Bitmap& bmp, float cx, float cy, float inner, float outer, float fromDeg, float toDeg, Rgb color);
// A triangle given by three points.
void FillTriangle(vplat::Bitmap& bmp, float x0, float y0, float x1, float y1, float x2, float y2, Rgb color);
// Text centred in the box (single line) with an Arial face of the given cell height.
void DrawLabel(vplat::Bitmap& bmp, Box box, const std::string& text, int height, bool bold, Rgb color,
               uint32_t format = 0x25 /* DT_CENTER | DT_VCENTER | DT_SINGLELINE */);
// True when (px, py) lies inside the rounded box (pixel centres).
bool InRoundRect(Box box, float radius, float px, float py);

}  // namespace skingen
