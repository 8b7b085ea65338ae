/*
 * Helpers on the skin's rectangle record and on placing windows on screen. Sums that can pass the
 * 32-bit range are done in 64 bits and saturated. QspPlaceBesidePhone moves a rectangle clear of
 * the phone's and then keeps it on the desktop through QspClampRectToDesktop;
 * QspPlaceWindowBesidePhone reads real window rectangles, runs it and applies the result.
 */
#include "SIPClient/ui/controls/TQspRect.h"

#include <algorithm>

#include "platform/Window.h"

namespace {

// Sums of coordinates in 64 bits, held to the 32-bit range: a rectangle near the edge of the
// range saturates instead of wrapping round.
int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

void QspClearRect(TQspRect* rect) {
    if (rect) *rect = TQspRect{0, 0, 0, 0};
}

void QspCopyRect(TQspRect* to, const TQspRect& from) {
    if (to) *to = from;
}

// A null rect is ignored; a move past the 32-bit edge stops there.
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

// The right and bottom edges saturate rather than wrap.
vplat::RECT QspRectToRECT(const TQspRect& rect) {
    return vplat::RECT{rect.x, rect.y, Saturate(int64_t{rect.x} + rect.width), Saturate(int64_t{rect.y} + rect.height)};
}

void QspClampRectToDesktop(TQspRect* rect, const vplat::RECT& desktop) {
    if (!rect) return;
    // Example: x -98 with width 100 ends at 2, under 3, so x becomes 0.
    if (int64_t{rect->x} + rect->width < 3) rect->x = 0;
    if (int64_t{rect->y} + rect->height < 3) rect->y = 0;
    // Example: desktop right 1920, x 1900, width 100 gives x 1820; a window ending exactly at the
    // edge keeps its place.
    if (int64_t{rect->x} + rect->width >= desktop.right) rect->x = Saturate(int64_t{desktop.right} - rect->width);
    if (int64_t{rect->y} + rect->height >= desktop.bottom) rect->y = Saturate(int64_t{desktop.bottom} - rect->height);
}

void QspClampRectToDesktop(TQspRect* rect) {
    vplat::RECT screen;
    vplat::GetScreenRect(&screen);
    QspClampRectToDesktop(rect, screen);
}

void QspPlaceBesidePhone(TQspRect* rect, const TQspRect& phone, const vplat::RECT& desktop) {
    if (!rect) return;
    // Overlap is strict, so rectangles that only touch do not count as covering.
    const bool covers = rect->x < phone.x + phone.width && phone.x < rect->x + rect->width &&
                        rect->y < phone.y + phone.height && phone.y < rect->y + rect->height;
    if (!covers) return;
    constexpr int32_t kGap = 8;
    const int32_t right = phone.x + phone.width + kGap;
    const int32_t left = phone.x - kGap - rect->width;
    // Example: phone x 100 width 200, window width 300, desktop 0..1024: right is 308 and 308 +
    // 300 fits, so x becomes 308. The right side is also taken when the left would start before
    // the desktop.
    if (right + rect->width <= desktop.right || left < desktop.left) rect->x = right;
    else rect->x = left;
    rect->y = phone.y;
    QspClampRectToDesktop(rect, desktop);
}

bool QspPlaceWindowBesidePhone(vplat::HWND window, vplat::HWND phone) {
    // A hidden phone window moves nothing.
    if (window == 0 || phone == 0 || !vplat::IsWindowVisible(phone)) return false;
    vplat::RECT w, p, screen;
    if (!vplat::GetWindowRect(window, &w) || !vplat::GetWindowRect(phone, &p)) return false;
    vplat::GetScreenRect(&screen);
    TQspRect placed{w.left, w.top, w.right - w.left, w.bottom - w.top};
    QspPlaceBesidePhone(&placed, TQspRect{p.left, p.top, p.right - p.left, p.bottom - p.top}, screen);
    // An unchanged position is reported as false and no move is made.
    if (placed.x == w.left && placed.y == w.top) return false;
    vplat::SetWindowPos(window, 0, placed.x, placed.y, 0, 0,
                        vplat::SWP_NOSIZE | vplat::SWP_NOZORDER | vplat::SWP_NOACTIVATE);
    return true;
}
