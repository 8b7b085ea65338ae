#pragma once
// The display seam: the one interface a display backend implements (the X11 one, and the
// display-free NullDisplay of platform/gui/null). The window layer drives it from the UI thread:
// it hears every change of a top-level window (created, destroyed, shown, moved, restyled,
// retitled, raised, activated, cursor), gets each window's shape and painted frames, and asks for
// the screen size and the physical key state. Input goes the other way, through Input.h.
//
// One display per process, attached on the thread that owns the top-level windows (the UI
// thread). Message-only windows never reach it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

class IDisplay {
public:
    virtual ~IDisplay() = default;
    // A top-level window was made or changed; its state is read through platform/Window.h.
    virtual void WindowChanged(HWND hwnd, WindowChange change) = 0;
    // The window's shape as width x height bytes (1 inside); empty = rectangular.
    virtual void SetShape(HWND hwnd, const std::vector<uint8_t>& mask, int32_t width, int32_t height) = 0;
    // A painted frame of the window's client area (valid only during the call).
    virtual void Present(HWND hwnd, const Bitmap& frame) = 0;
    virtual RECT ScreenRect() = 0;
    virtual bool IsKeyDownAsync(uint32_t vk) = 0;
    // A descriptor readable while display events wait, -1 when the display has none; events are
    // then read and delivered by ProcessEvents on the UI thread.
    virtual int EventFd() = 0;
    virtual void ProcessEvents() = 0;
    // The desktop's work area (the screen less panels and docks); the screen when unknown.
    virtual RECT WorkArea() { return ScreenRect(); }
    // The desktop's clipboard as UTF-8 text. A display without one declines (false) and the
    // window layer keeps the text in the process instead.
    virtual bool SetClipboardText(const std::string& /*utf8*/) { return false; }
    virtual bool GetClipboardText(std::string* /*utf8*/) { return false; }
    virtual bool HasClipboard() { return false; }
    // The notification-area icon of (owner, id): NIM_ADD, NIM_MODIFY or NIM_DELETE; `flags`
    // (NIF_*) says which of the callback message (posted to the owner: wParam id, lParam the mouse
    // message), icon and tip count. False when the desktop has no notification area; the caller
    // keeps going without one.
    virtual bool TrayIcon(uint32_t /*action*/, HWND /*owner*/, uint32_t /*id*/, uint32_t /*flags*/,
                          uint32_t /*callbackMessage*/, const Icon* /*icon*/, const std::string& /*tip*/) {
        return false;
    }
};

// Attaches the display on the calling (UI) thread: installs it as the window host and makes the
// thread's loops wait on the display's events and the message queue together. False when another
// display is attached.
bool AttachDisplay(IDisplay* display);
// Detaches it again (on the same thread); windows keep their state.
void DetachDisplay();
IDisplay* GetDisplay();
// The attached display's work area; the screen rectangle without a display.
void GetWorkArea(RECT* rect);

}  // namespace vplat
