#pragma once
// Input from a display backend (or a test) to the windows, as the messages the window procedures
// expect. Pointer positions are the window's client coordinates; the capture window, when set,
// gets the pointer messages instead (in its own coordinates). Each call posts to the owner's queue
// and updates the key and cursor state GetKeyState and GetCursorPos report.
#include <cstdint>

#include "platform/PlatformTypes.h"

namespace vplat {

// Double-clicks are made here, for classes with CS_DBLCLKS: a second left press on the same window
// within this time and distance of the first becomes WM_LBUTTONDBLCLK.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int32_t kDoubleClickDistance = 4;

// WM_MOUSEMOVE, WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP; `timeMs` is the event's time stamp.
bool DeliverMouse(HWND hwnd, uint32_t msg, int32_t x, int32_t y, uint32_t timeMs);
// WM_MOUSEWHEEL: the delta in the high word of wParam (120 per notch), screen position in lParam.
bool DeliverWheel(HWND hwnd, int32_t delta, int32_t x, int32_t y);
// WM_KEYDOWN / WM_KEYUP to the focus window of the owner (or hwnd when none has the focus);
// lParam carries the repeat count and the previous-state and transition bits, and in bits the
// system leaves reserved the modifier keys as they stood when the key came (see below).
bool DeliverKey(HWND hwnd, uint32_t vk, bool down, uint32_t repeat = 1);
// The modifiers a delivered key message carries (Shift 1, Ctrl 2, Alt 4), read from its lParam;
// false when the message carries none (one sent by hand). A key message is handled after the
// display has moved on: Ctrl+V typed quickly has Ctrl up again by then, so GetKeyState at that
// moment would not see it.
bool KeyMessageModifiers(intptr_t lParam, uint32_t* modifiers);
// WM_CHAR (UTF-32 code point) to the same window, repeat count in lParam's low word.
bool DeliverChar(HWND hwnd, uint32_t ch, uint32_t repeat = 1);
// WM_CLOSE, as the window manager's close button sends it.
bool DeliverClose(HWND hwnd);

// Sees every pointer message DeliverMouse posts (target window, message, screen point), on the
// delivering thread, before it is queued: how a tool-tip control watches its tools without
// subclassing them. Returns the previous observer; an observer that replaces one calls it too.
using MouseObserver = void (*)(HWND hwnd, uint32_t msg, POINT screen);
MouseObserver SetMouseObserver(MouseObserver observer);

}  // namespace vplat
