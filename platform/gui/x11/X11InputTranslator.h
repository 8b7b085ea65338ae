#pragma once
// Turns X key, button, motion and crossing events into the window layer's input calls (virtual
// keys, characters, mouse and wheel messages), keeping the modifier state in step with the server.
#include <cstdint>

#include "platform/gui/window/Display.h"

struct _XDisplay;
union _XEvent;

namespace vplat {

class X11InputTranslator {
public:
    explicit X11InputTranslator(_XDisplay* dpy) : m_dpy(dpy) {}

    void Key(HWND hwnd, _XEvent& event);
    // Buttons, motion and the pointer entering the window.
    void Button(HWND hwnd, _XEvent& event);
    // The server time of the last key event: what a focus request made on its behalf carries.
    uint32_t LastKeyTime() const { return m_lastKeyTime; }

private:
    _XDisplay* m_dpy;
    uint32_t m_lastKeyTime = 0;
};

}  // namespace vplat
