#include "SIPClient/ui/controls/TQspRect.h"

#include <algorithm>

#include "platform/Window.h"

namespace {

// Sums of coordinates in 64 bits, held to the 32-bit range: a rectangle near the edge of the
// range saturates instead of wrapping round.
int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void QspClearRect(TQspRect* rect) {
    if (rect) *rect = TQspRect{0, 0, 0, 0};
}

void QspCopyRect(TQspRect* to, const TQspRect& from) {
    if (to) *to = from;
}

void QspOffsetRect(TQspRect* rect, int32_t dx, int32_t dy) {
    if (!rect) return;
    rect->x = Saturate(int64_t{rect->x} + dx);
    rect->y = Saturate(int64_t{rect->y} + dy);
}

bool QspRectContainsPoint(const TQspRect& rect, int32_t px, int32_t py) {
    // 64-bit sums: a rectangle near the 32-bit edge must not wrap round.
    return px >= rect.x && py >= rect.y && static_cast<int64_t>(px) < static_cast<int64_t>(rect.x) + rect.width &&
           static_cast<int64_t>(py) < static_cast<int64_t>(rect.y) + rect.height;
}

vplat::RECT QspRectToRECT(const TQspRect& rect) {
    return vplat::RECT{rect.x, rect.y, Saturate(int64_t{rect.x} + rect.width), Saturate(int64_t{rect.y} + rect.height)};
}

void QspClampRectToDesktop(TQspRect* rect, const vplat::RECT& desktop) {
    if (!rect) return;
    if (int64_t{rect->x} + rect->width < 3) rect->x = 0;
    if (int64_t{rect->y} + rect->height < 3) rect->y = 0;
    if (int64_t{rect->x} + rect->width >= desktop.right) rect->x = Saturate(int64_t{desktop.right} - rect->width);
    if (int64_t{rect->y} + rect->height >= desktop.bottom) rect->y = Saturate(int64_t{desktop.bottom} - rect->height);
}

void QspClampRectToDesktop(TQspRect* rect) {
    vplat::RECT screen;
    vplat::GetScreenRect(&screen);
    QspClampRectToDesktop(rect, screen);
}
