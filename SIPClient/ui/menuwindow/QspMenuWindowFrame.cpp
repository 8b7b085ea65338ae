/*
 * Reads the nine skin rectangles of the menu display frame, works out where each one lands when
 * the frame is drawn at a given size, and copies them from one source bitmap into a device
 * context. The corners keep their size. The middle row and column take up any difference between
 * the window's size and the bitmap's. QspDrawMenuFrame calls QspLayoutMenuFrame itself, so callers
 * only need the segments from QspReadMenuFrameSegments and a width and height.
 */
#include "SIPClient/ui/menuwindow/QspMenuWindowFrame.h"

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/QspSkinRect.h"
#include "platform/Win32Values.h"
#include "platform/gui/gfx/Blit.h"

using namespace vplat;

namespace {

// Indexed in segment order: the top row, then the middle row, then the bottom row, each from left
// to right.
const char* const kSegmentSections[kQspFrameSegmentCount] = {
    "menu_display_bitmap_segment_top_left",  "menu_display_bitmap_segment_top_mid",
    "menu_display_bitmap_segment_top_right", "menu_display_bitmap_segment_mid_left",
    "menu_display_bitmap_segment_mid_mid",   "menu_display_bitmap_segment_mid_right",
    "menu_display_bitmap_segment_bot_left",  "menu_display_bitmap_segment_bot_mid",
    "menu_display_bitmap_segment_bot_right",
};

TQspRect ReadSegmentRect(const CLbString& section) { return QspReadSkinRect(section); }

}  // namespace

TQspMenuFrameSegments QspReadMenuFrameSegments() {
    TQspMenuFrameSegments segments;
    for (uint32_t i = 0; i < kQspFrameSegmentCount; ++i) {
        segments.segment[i] = ReadSegmentRect(CLbString(kSegmentSections[i]));
    }
    return segments;
}

void QspLayoutMenuFrame(const TQspMenuFrameSegments& segments, int32_t width, int32_t height,
                        TQspFrameBlit out[kQspFrameSegmentCount]) {
    const TQspRect* s = segments.segment;
    // What the window has beyond the bitmap's own size: the middle row and column absorb it.
    const int32_t ex = width - (s[kQspFrameTopLeft].width + s[kQspFrameTopMid].width + s[kQspFrameTopRight].width);
    // The width difference comes from the top row and the height difference from the left column.
    // For example, top widths 10, 20 and 10 make 40, so a window 100 wide gives ex = 60.
    const int32_t ey = height - (s[kQspFrameTopLeft].height + s[kQspFrameMidLeft].height + s[kQspFrameBotLeft].height);
    // Offset and growth of each segment, in segment order.
    struct Move {
        int32_t dx, dy, grow_x, grow_y;
    } const moves[kQspFrameSegmentCount] = {
        {0, 0, 0, 0},   {0, 0, ex, 0}, {ex, 0, 0, 0},  {0, 0, 0, ey},  {0, 0, ex, ey},
        {ex, 0, 0, ey}, {0, ey, 0, 0}, {0, ey, ex, 0}, {ex, ey, 0, 0},
    };
    for (uint32_t i = 0; i < kQspFrameSegmentCount; ++i) {
        out[i].source = s[i];
        // Each target starts at the segment's own place in the bitmap. With ex = 60, the
        // top-middle piece grows from 20 to 80, and the top-right piece moves 60 to the right.
        out[i].target = TQspRect{s[i].x + moves[i].dx, s[i].y + moves[i].dy, s[i].width + moves[i].grow_x,
                                 s[i].height + moves[i].grow_y};
    }
}

bool QspDrawMenuFrame(HBITMAP source, HDC target, const TQspMenuFrameSegments& segments, int32_t width,
                      int32_t height) {
    if (source == nullptr || target == nullptr) {
        return false;
    }
    HDC from = CreateCompatibleDC(target);
    if (from == nullptr) {
        return false;
    }
    HGDIOBJ old = SelectObject(from, source);
    TQspFrameBlit blits[kQspFrameSegmentCount];
    QspLayoutMenuFrame(segments, width, height, blits);
    for (const TQspFrameBlit& b : blits) {
        // Skips pieces that are empty in the skin, and pieces that shrink to nothing or less when
        // the window is smaller than the bitmap.
        if (b.source.width <= 0 || b.source.height <= 0 || b.target.width <= 0 || b.target.height <= 0) {
            continue;
        }
        if (b.source.width == b.target.width && b.source.height == b.target.height) {
            BitBlt(target, b.target.x, b.target.y, b.target.width, b.target.height, from, b.source.x, b.source.y,
                   SRCCOPY);
        } else {
            StretchBlt(target, b.target.x, b.target.y, b.target.width, b.target.height, from, b.source.x, b.source.y,
                       b.source.width, b.source.height, SRCCOPY);
        }
    }
    // The old object is selected back before the DC is deleted, so the source bitmap does not stay
    // selected into it.
    SelectObject(from, old);
    DeleteDC(from);
    return true;
}
