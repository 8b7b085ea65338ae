#pragma once
// The pictures the skin's keys carry, drawn centred on a point in the key's colour.
#include "SIPClient/ui/skin/generator/QspSkinPainter.h"
#include "platform/gui/gfx/GdiObjects.h"

namespace skingen {

// A telephone handset: a thick arc with an ear piece and a mouth piece at its ends; hung up it
// lies on its back. `size` is its width in pixels.
void Handset(vplat::Bitmap& b, float cx, float cy, float size, Rgb c, bool down);
void Microphone(vplat::Bitmap& b, float cx, float cy, Rgb c);
void Speaker(vplat::Bitmap& b, float cx, float cy, Rgb c);

}  // namespace skingen
