/*
 * Keeps each top-level window's pending-paint state and hands painted frames to the attached
 * display. InvalidateRect grows a dirty rectangle in the window's record and posts a single
 * WM_PAINT, or marks the paint deferred while the window is hidden. BeginPaint hands out that
 * rectangle and clears the flags, and EndPaint or ReleaseDC deletes the dc and presents the whole
 * surface. The record, its surface and its shape come from gui_detail; without a display, presents
 * are skipped but the surface still keeps its pixels.
 */
#include "platform/gui/window/Paint.h"

#include <algorithm>

#include "platform/Window.h"
#include "platform/gui/window/WindowLayer.h"

namespace vplat {

using gui_detail::SurfaceOf;
using gui_detail::WindowSurface;

namespace {

void Present(HWND hwnd, WindowSurface& rec) {
    // Pixels makes the surface at client size if the window has none yet, so presenting never sees
    // a missing bitmap.
    if (IDisplay* display = gui_detail::CurrentDisplay()) display->Present(hwnd, gui_detail::Pixels(hwnd, rec));
}

}  // namespace

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
    WindowSurface* rec = SurfaceOf(hwnd);
    if (!rec) return false;
    RECT all{0, 0, 0, 0};
    // A null rect means the whole surface, or the client area when no surface has been made yet.
    if (rec->surface) all = RECT{0, 0, rec->surface->Width(), rec->surface->Height()};
    else GetClientRect(hwnd, &all);
    const RECT r = rect ? *rect : all;
    if (!rec->paintPending) {
        rec->dirty = r;
    } else {
        // Union of the old and new rectangles, e.g. {0,0,10,10} and {5,5,20,30} give {0,0,20,30}.
        rec->dirty = RECT{std::min(rec->dirty.left, r.left), std::min(rec->dirty.top, r.top),
                          std::max(rec->dirty.right, r.right), std::max(rec->dirty.bottom, r.bottom)};
    }
    // Erase stays requested until BeginPaint clears it.
    rec->erase = rec->erase || erase;
    // A WM_PAINT is already queued or deferred, so only the rectangle grows.
    if (rec->paintPending) return true;
    rec->paintPending = true;
    // As on the desktop, a hidden window is painted when it is shown, not before: a phone that
    // never shows its window never draws it nor keeps its pixels.
    if (!IsWindowVisible(hwnd)) {
        rec->paintDeferred = true;
        return true;
    }
    return PostMessage(hwnd, WM_PAINT, 0, 0);
}

bool UpdateWindow(HWND hwnd) {
    WindowSurface* rec = SurfaceOf(hwnd);
    if (!rec) return false;
    // A deferred paint is not forced: a hidden window stays unpainted even here. SendMessage runs
    // the paint before returning.
    if (rec->paintPending && !rec->paintDeferred) SendMessage(hwnd, WM_PAINT, 0, 0);
    return true;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    WindowSurface* rec = SurfaceOf(hwnd);
    if (!rec || !ps) return nullptr;
    Bitmap& surface = gui_detail::Pixels(hwnd, *rec);
    // The caller owns this dc until EndPaint deletes it.
    ps->hdc = new DC(&surface);
    ps->fErase = rec->erase;
    // Without a pending paint (WM_PAINT sent directly), the whole surface is reported.
    ps->rcPaint = rec->paintPending ? rec->dirty : RECT{0, 0, surface.Width(), surface.Height()};
    // The queued WM_PAINT (if this is not it) finds nothing left to do.
    rec->paintPending = false;
    rec->paintDeferred = false;
    rec->erase = false;
    // WM_ERASEBKGND gets the dc as wParam, before the procedure draws.
    if (ps->fErase) SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<uintptr_t>(ps->hdc), 0);
    return ps->hdc;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps || !ps->hdc) return false;
    // The dc is deleted even for a window with no record, which then returns false.
    delete ps->hdc;
    WindowSurface* rec = SurfaceOf(hwnd);
    // The whole surface is presented, not only rcPaint.
    if (rec) Present(hwnd, *rec);
    return rec != nullptr;
}

HDC GetDC(HWND hwnd) {
    WindowSurface* rec = SurfaceOf(hwnd);
    return rec ? new DC(&gui_detail::Pixels(hwnd, *rec)) : nullptr;
}

int ReleaseDC(HWND hwnd, HDC dc) {
    if (!dc) return 0;
    delete dc;
    WindowSurface* rec = SurfaceOf(hwnd);
    if (rec) Present(hwnd, *rec);
    return 1;
}

const Bitmap* GetWindowSurface(HWND hwnd) {
    WindowSurface* rec = SurfaceOf(hwnd);
    return rec ? &gui_detail::Pixels(hwnd, *rec) : nullptr;
}

bool SetWindowRgn(HWND hwnd, HRGN region, bool redraw) {
    WindowSurface* rec = SurfaceOf(hwnd);
    if (!rec) {
        // Ownership passed with the call, so a refused region is deleted here.
        DeleteObject(region);
        return false;
    }
    // reset deletes the previous shape.
    rec->shape.reset(region);
    if (IDisplay* display = gui_detail::CurrentDisplay()) {
        RECT r;
        GetWindowRect(hwnd, &r);
        const int32_t w = r.right - r.left;
        const int32_t h = r.bottom - r.top;
        // The mask is sized to the window rectangle, not the client area; an empty mask asks the
        // display for a rectangular window.
        display->SetShape(hwnd, region ? RegionMask(region, w, h) : std::vector<uint8_t>{}, w, h);
    }
    if (redraw) InvalidateRect(hwnd, nullptr, true);
    return true;
}

HRGN GetWindowRgn(HWND hwnd) {
    WindowSurface* rec = SurfaceOf(hwnd);
    return rec ? rec->shape.get() : nullptr;
}

}  // namespace vplat
