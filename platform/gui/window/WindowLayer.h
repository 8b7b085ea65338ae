#pragma once
// Internal to this library: the window host that keeps each top-level window's surface and shape
// and forwards every change to the attached display.
#include <memory>

#include "platform/Window.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Region.h"
#include "platform/gui/window/Display.h"

namespace vplat::gui_detail {

struct WindowSurface {
    // Made at the first paint (a window never shown never needs one); see Pixels().
    std::unique_ptr<Bitmap> surface;
    bool paintPending = false;
    // The pending paint waits for the window to be shown: a hidden window is not painted.
    bool paintDeferred = false;
    bool erase = false;
    RECT dirty;
    std::unique_ptr<Region> shape;
};

// Installs the host once; every entry point of the library calls it first.
void EnsureHost();
// The record of a live top-level window (made on first use), or null. UI thread only.
WindowSurface* SurfaceOf(HWND hwnd);
// The record's surface, made at the window's client size when it has none yet.
Bitmap& Pixels(HWND hwnd, WindowSurface& rec);
IDisplay* CurrentDisplay();

}  // namespace vplat::gui_detail
