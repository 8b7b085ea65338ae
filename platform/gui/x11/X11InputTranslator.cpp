/*
 * Maps one X event at a time onto the window layer's input calls. Key looks up the unshifted
 * keysym in the key table. For a known key it delivers the virtual key and, on press, the typed
 * character. A key the table lacks only types its character. Button first brings Shift and Control
 * in step with the event's state. It then turns pointer entry, motion, buttons 1 and 3 and the
 * wheel buttons into messages and drops the others.
 */
#include "platform/gui/x11/X11InputTranslator.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/Window.h"
#include "platform/gui/window/Input.h"
#include "platform/gui/x11/KeyMap.h"
#include "platform/gui/x11/XlibApi.h"

namespace vplat {

void X11InputTranslator::Key(HWND hwnd, XEvent& event) {
    XKeyEvent& k = event.xkey;
    m_lastKeyTime = static_cast<uint32_t>(k.time);
    const bool down = event.type == KeyPress;
    const bool numLock = (k.state & Mod2Mask) != 0;
    const KeySym base = Xlib().XLookupKeysym(&k, 0);
    x11::KeyCodes codes = x11::VirtualKeyFromKeysym(base, numLock);
    // Keypad keysyms the table lacks in the current Num Lock state are tried again as if Num Lock
    // were on.
    if (codes.vk == 0 && base >= XK_KP_Space && base <= XK_KP_9) codes = x11::VirtualKeyFromKeysym(base, true);
    if (codes.vk == 0) {
        // Keys our table does not know still type their characters.
        KeySym typed = NoSymbol;
        char buf[8];
        Xlib().XLookupString(&k, buf, sizeof buf, &typed, nullptr);
        if (down) {
            const uint32_t ch = x11::CharFromKeysym(typed, (k.state & ControlMask) != 0);
            if (ch) DeliverChar(hwnd, ch);
        }
        return;
    }
    // The side-specific key, when the table gives one, is marked held or released before the key
    // itself is delivered.
    if (codes.sideVk) SetKeyDown(codes.sideVk, down);
    DeliverKey(hwnd, codes.vk, down);
    if (down) {
        KeySym typed = NoSymbol;
        char buf[8];
        Xlib().XLookupString(&k, buf, sizeof buf, &typed, nullptr);
        const uint32_t ch = x11::CharFromKeysym(typed, (k.state & ControlMask) != 0);
        // Delete never types a character, even when XLookupString returns one for it.
        if (ch && codes.vk != VK_DELETE) DeliverChar(hwnd, ch);
    }
}

void X11InputTranslator::Button(HWND hwnd, XEvent& event) {
    // The modifiers as the server saw them, so a click after Shift was pressed in another program
    // still carries MK_SHIFT.
    const unsigned state = event.type == EnterNotify ? event.xcrossing.state : event.xbutton.state;
    if (((GetKeyState(VK_SHIFT) & 0x8000) != 0) != ((state & ShiftMask) != 0))
        SetKeyDown(VK_SHIFT, (state & ShiftMask) != 0);
    if (((GetKeyState(VK_CONTROL) & 0x8000) != 0) != ((state & ControlMask) != 0))
        SetKeyDown(VK_CONTROL, (state & ControlMask) != 0);
    if (event.type == EnterNotify) {
        SendMessage(hwnd, WM_SETCURSOR, hwnd, MAKELPARAM(1, WM_MOUSEMOVE));
        return;
    }
    if (event.type == MotionNotify) {
        // Only the latest position of a burst matters.
        while (Xlib().XCheckTypedWindowEvent(m_dpy, event.xmotion.window, MotionNotify, &event)) {}
        SendMessage(hwnd, WM_SETCURSOR, hwnd, MAKELPARAM(1, WM_MOUSEMOVE));
        DeliverMouse(hwnd, WM_MOUSEMOVE, event.xmotion.x, event.xmotion.y, static_cast<uint32_t>(event.xmotion.time));
        return;
    }
    const XButtonEvent& b = event.xbutton;
    const bool press = event.type == ButtonPress;
    switch (b.button) {
    case Button1:
        DeliverMouse(hwnd, press ? WM_LBUTTONDOWN : WM_LBUTTONUP, b.x, b.y, static_cast<uint32_t>(b.time));
        break;
    case Button3:
        DeliverMouse(hwnd, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, b.x, b.y, static_cast<uint32_t>(b.time));
        break;
    case Button4:
    case Button5:
        // One notch per press; the release carries nothing.
        if (press) DeliverWheel(hwnd, b.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA, b.x_root, b.y_root);
        break;
    default:
        break;
    }
}

}  // namespace vplat
