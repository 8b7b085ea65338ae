#pragma once
// Painting top-level windows. Each top-level window has a 32-bit surface the size of its client
// area (kept across paints, remade on resize). InvalidateRect queues one WM_PAINT; the procedure
// paints between BeginPaint and EndPaint into the surface, and EndPaint (or ReleaseDC) hands the
// frame to the display. Without a display the surfaces still work, so painting is testable.
#include <cstdint>

#include "platform/PlatformTypes.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/Region.h"

namespace vplat {

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    bool fErase = false;
    RECT rcPaint;
};

// Marks the rectangle (null = all) for repainting and queues WM_PAINT unless one waits already.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
// Sends the waiting WM_PAINT at once.
bool UpdateWindow(HWND hwnd);
// A dc over the window's surface; null for a window that is not top-level.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);
// Deletes the dc and presents the surface.
int ReleaseDC(HWND hwnd, HDC dc);
// The window's surface (null when it has none); for backends and tests.
const Bitmap* GetWindowSurface(HWND hwnd);

// Gives the window a shape; the window owns the region from then on (null = rectangular).
// Returns false for a window that is not top-level (the region is then deleted).
bool SetWindowRgn(HWND hwnd, HRGN region, bool redraw);
// The shape in use, or null; still owned by the window.
HRGN GetWindowRgn(HWND hwnd);

}  // namespace vplat
