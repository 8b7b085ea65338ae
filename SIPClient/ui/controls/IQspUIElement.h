#pragma once
// The windowless element of the skinned windows and its owner's callback. An element draws into
// the window's memory bitmap and is fed the window's mouse and keyboard messages by its owner;
// everything runs on the UI thread. Points are window client coordinates; the modifier of the key
// slots is Shift 1 + Ctrl 2 + Alt 4.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/TQspRect.h"
#include "platform/PlatformTypes.h"
#include "platform/Window.h"
#include "platform/gui/gfx/DeviceContext.h"

struct TQspPoint {
    int32_t x;
    int32_t y;
};

class IQspUIElement {
public:
    virtual void OnMouseMove(TQspPoint) {}
    // True when the element handled the event.
    virtual bool OnLButtonDown(TQspPoint) { return false; }
    virtual bool OnLButtonUp(TQspPoint) { return false; }
    virtual bool OnKeyDown(uint32_t /*key*/, uint32_t /*modifier*/) { return false; }
    virtual bool OnKeyUp(uint32_t /*key*/, uint32_t /*modifier*/) { return false; }
    virtual bool OnChar(uint32_t /*character*/) { return false; }
    // target: the window's dc; memory: a scratch dc the element may select its bitmaps into.
    virtual void Paint(vplat::HDC /*target*/, vplat::HDC /*memory*/) {}
    // The UI tick (every 450 ms).
    virtual void OnTimer() {}
    // Empty when the point shows no tip.
    virtual CLbString GetToolTip(TQspPoint) { return CLbString(); }
    virtual ~IQspUIElement() = default;
};

class IQspUIElementSink {
public:
    // Invalidates the window (a rate-limited repaint unless forced).
    virtual void RequestRepaint(vplat::HWND window, bool force) = 0;
    // An element's area changed.
    virtual void RequestRepaintElement(const TQspRect& area, vplat::HWND window) = 0;
    // A button's new pressed state (1 / 0), or a slider's or meter's new value.
    virtual void NotifyElementPressed(uint32_t elementId, uint32_t value) = 0;
    // The link cursor for an element with a link target; 0 for none.
    virtual vplat::HCURSOR GetLinkCursor(uint32_t elementId) = 0;

protected:
    ~IQspUIElementSink() = default;
};
