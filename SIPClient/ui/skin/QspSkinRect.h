#pragma once
// Rectangles of the skinned windows and their elements as the settings give them, bounded to
// what a screen can show. The values come from files and, through provisioning, from servers:
// a side of two thousand million pixels would have a window's bitmap and shape claim gigabytes,
// and sums of such values overflow. Each value must lie within the extent either way of zero
// (a few sizes are negative on purpose: a window's extra size); a position beyond it is
// refused (read as 0, 0, where the window's placement takes over) and so is a size beyond it
// (read as 0 x 0, nothing shown), each with a log line, never cut to something that only looks
// right.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/TQspRect.h"

// The extent any skin rectangle stays within: the screen's longer side, but never less than
// this, so a skin made for a larger screen still loads on a small one.
constexpr int32_t kQspMinSkinExtent = 4096;

// The extent for the screen the window layer reports.
int32_t QspSkinExtent();
// Whether the position, and the size, of `rect` lie within `extent` either way of zero.
bool QspIsSkinPositionWithin(const TQspRect& rect, int32_t extent);
bool QspIsSkinSizeWithin(const TQspRect& rect, int32_t extent);
// The rectangle of a settings section (":x", ":y", ":width", ":height"), a refused position or
// size read as zeros.
TQspRect QspReadSkinRect(const CLbString& section);
// A single length or offset of the skin (a gap, a width, a font size) under the same bound; a
// value beyond it is refused (the default is used, with a log line).
int32_t QspReadSkinLength(const CLbString& key, int32_t defaultValue);
