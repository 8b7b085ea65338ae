#pragma once
// The menu window's frame: a skin bitmap cut into nine segments (corners copied, edges and middle
// stretched) so that the window can grow beyond the size the bitmap was drawn at.
#include <cstdint>

#include "SIPClient/ui/controls/TQspRect.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"

enum : uint32_t {
    kQspFrameTopLeft,
    kQspFrameTopMid,
    kQspFrameTopRight,
    kQspFrameMidLeft,
    kQspFrameMidMid,
    kQspFrameMidRight,
    kQspFrameBotLeft,
    kQspFrameBotMid,
    kQspFrameBotRight,
    kQspFrameSegmentCount
};

// Areas of the frame bitmap, in the order above.
struct TQspMenuFrameSegments {
    TQspRect segment[kQspFrameSegmentCount];
};

// One segment's copy: from `source` in the frame bitmap to `target` in the window picture (a
// stretch when the sizes differ).
struct TQspFrameBlit {
    TQspRect source;
    TQspRect target;
};

// "menu_display_bitmap_segment_top_left" ... "_bot_right" from the settings.
TQspMenuFrameSegments QspReadMenuFrameSegments();
// Where each segment goes for a window of width x height.
void QspLayoutMenuFrame(const TQspMenuFrameSegments& segments, int32_t width, int32_t height,
                        TQspFrameBlit out[kQspFrameSegmentCount]);
// Draws the frame of `source` into the dc at width x height. False without a source bitmap.
bool QspDrawMenuFrame(vplat::HBITMAP source, vplat::HDC target, const TQspMenuFrameSegments& segments, int32_t width,
                      int32_t height);
