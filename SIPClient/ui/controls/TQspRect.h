#pragma once
// The rectangle record of the skin and its elements: origin and size, all signed 32-bit. A point
// is inside when x <= px < x + width and y <= py < y + height.
#include <cstdint>

#include "platform/PlatformTypes.h"

struct TQspRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

void QspClearRect(TQspRect* rect);
void QspCopyRect(TQspRect* to, const TQspRect& from);
void QspOffsetRect(TQspRect* rect, int32_t dx, int32_t dy);
bool QspRectContainsPoint(const TQspRect& rect, int32_t px, int32_t py);
// left = x, top = y, right = x + width, bottom = y + height.
vplat::RECT QspRectToRECT(const TQspRect& rect);
// Keeps a window rectangle on the desktop: a window almost off the left or top edge goes to 0, one
// beyond the right or bottom edge is pulled back inside.
void QspClampRectToDesktop(TQspRect* rect, const vplat::RECT& desktop);
// The same against the screen the window layer reports.
void QspClampRectToDesktop(TQspRect* rect);
// A window that would cover the phone moves beside it: to its right when it fits on the desktop,
// else to its left, top edges level; then it is kept on the desktop. One that covers nothing of
// the phone stays where it is (where the person put it).
void QspPlaceBesidePhone(TQspRect* rect, const TQspRect& phone, const vplat::RECT& desktop);
// The same for a window and the phone's window, against the screen; false when nothing moved.
bool QspPlaceWindowBesidePhone(vplat::HWND window, vplat::HWND phone);
