/*
 * Draws the key glyphs by combining the painter's anti-aliased primitives. The handset is an arc
 * with a double-disc pad at each end. The microphone and speaker are fixed-size pixel shapes
 * around the centre point.
 */
#include "SIPClient/ui/skin/generator/QspSkinGlyphs.h"

#include <cmath>

using vplat::Bitmap;

namespace skingen {

void Handset(Bitmap& b, float cx, float cy, float size, Rgb c, bool down) {
    constexpr float kRad = 3.14159265f / 180.0f;
    // Every handset measure scales with size/16. A 32-pixel handset has an arc radius of 15 and a
    // half-thickness of 3.2, so the arc band runs from radius 11.8 to 18.2.
    const float s = size / 16.0f;
    const float r = 7.5f * s, t = 1.6f * s;
    // The ear and mouth pieces: wide pads set across the arc's ends.
    auto pad = [&](float deg, float ox, float oy) {
        // Each pad sits just inside the arc's mid-radius at the given angle. A second, smaller
        // disc is pushed 1.2*s further along the same direction, which lengthens the pad outward.
        const float px = cx + ox + std::cos(deg * kRad) * (r - 0.6f * s);
        const float py = cy + oy + std::sin(deg * kRad) * (r - 0.6f * s);
        FillCircle(b, px, py, 3.0f * s, c);
        FillCircle(b, px + std::cos(deg * kRad) * 1.2f * s, py + std::sin(deg * kRad) * 1.2f * s, 2.6f * s, c);
    };
    if (down) {
        // When hung up, the arc spans 205 to 335 degrees about 270, which is straight up on
        // screen. It is shifted 5*s down, so it arches over the centre like a receiver lying on
        // its back.
        FillArc(b, cx, cy + 5 * s, r - t, r + t, 205, 335, c);
        pad(205, 0, 5 * s);
        pad(335, 0, 5 * s);
        return;
    }
    // When lifted, the quarter arc from 90 (down) to 180 (left) is centred up and to the right.
    // Both pads use the same offset so they land on the arc's ends.
    FillArc(b, cx + 2.5f * s, cy - 2.5f * s, r - t, r + t, 90, 180, c);
    pad(90, 2.5f * s, -2.5f * s);
    pad(180, 2.5f * s, -2.5f * s);
}

void Microphone(Bitmap& b, float cx, float cy, Rgb c) {
    FillRoundRect(b, Box{cx - 3, cy - 8, 6, 10}, 3, c, c);
    StrokeRoundRect(b, Box{cx - 6, cy - 4, 12, 9}, 5, 1.3f, c);
    FillRoundRect(b, Box{cx - 0.7f, cy + 5, 1.4f, 3}, 0, c, c);
    FillRoundRect(b, Box{cx - 3.5f, cy + 7.5f, 7, 1.4f}, 0.5f, c, c);
}

void Speaker(Bitmap& b, float cx, float cy, Rgb c) {
    FillRoundRect(b, Box{cx - 7, cy - 3, 4, 6}, 0.5f, c, c);
    FillTriangle(b, cx - 4, cy - 3, cx + 1, cy - 7, cx + 1, cy + 7, c);
    FillTriangle(b, cx - 4, cy - 3, cx - 4, cy + 3, cx + 1, cy + 7, c);
    StrokeRoundRect(b, Box{cx - 2, cy - 5, 8, 10}, 5, 1.3f, c, 0.9f);
}

}  // namespace skingen
