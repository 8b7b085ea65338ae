/*
 * Turns backend input events into posted window messages and keeps the shared button and key state
 * those messages carry. DeliverMouse redirects pointer messages to the capture window and turns a
 * quick second left press into a double-click. It updates the held-button mask under g_inputMutex,
 * shows the message to the mouse observer and then posts it. Keys go to the owner thread's focus
 * window, with the modifiers of that moment packed into lParam for KeyMessageModifiers to read
 * back when the message is handled.
 */
#include "platform/gui/window/Input.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/gui/window/WindowLayer.h"

namespace vplat {

namespace {

// lParam bits 25-28 of a key message, reserved by the system: the modifiers at delivery.
constexpr intptr_t kKeyShiftDown = intptr_t{1} << 25;
constexpr intptr_t kKeyControlDown = intptr_t{1} << 26;
constexpr intptr_t kKeyAltDown = intptr_t{1} << 27;
constexpr intptr_t kKeyModifiersGiven = intptr_t{1} << 28;

// The last left press that a second press can pair with, in the target's coordinates.
struct ClickState {
    HWND hwnd = 0;
    uint32_t timeMs = 0;
    POINT at;
    bool armed = false;  // the last left press can pair with the next one
};

std::mutex g_inputMutex;
std::atomic<MouseObserver> g_observer{nullptr};
ClickState g_click;
uint32_t g_buttons = 0;  // MK_LBUTTON | MK_RBUTTON while held

// The wParam flags: held buttons, plus Shift and Control when the high bit of their key state is
// set.
uint32_t KeyFlags(uint32_t buttons) {
    uint32_t keys = buttons;
    if (GetKeyState(VK_SHIFT) & 0x8000) keys |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000) keys |= MK_CONTROL;
    return keys;
}

HWND KeyTarget(HWND hwnd) {
    const uint32_t owner = GetWindowThreadId(hwnd);
    // Focus is asked for only on the window's own thread; from any other thread the key goes to
    // hwnd itself.
    if (owner == GetCurrentThreadId()) {
        const HWND focus = GetFocus();
        if (focus) return focus;
    }
    return hwnd;
}

}  // namespace

bool DeliverMouse(HWND hwnd, uint32_t msg, int32_t x, int32_t y, uint32_t timeMs) {
    gui_detail::EnsureHost();
    if (!IsWindow(hwnd)) return false;
    RECT r;
    GetWindowRect(hwnd, &r);
    POINT screen{r.left + x, r.top + y};
    // Set before posting, so a handler calling GetCursorPos sees this event's point.
    SetCursorPosition(screen);
    // The capture window takes every pointer message, in its own coordinates.
    HWND target = hwnd;
    // Capture is consulted only on the window's own thread; from other threads the message goes to
    // hwnd.
    const HWND capture = GetWindowThreadId(hwnd) == GetCurrentThreadId() ? GetCapture() : 0;
    if (capture && capture != hwnd) {
        RECT cr;
        GetWindowRect(capture, &cr);
        target = capture;
        x = screen.x - cr.left;
        y = screen.y - cr.top;
    }
    uint32_t message = msg;
    uint32_t buttons;
    {
        std::lock_guard<std::mutex> lock(g_inputMutex);
        switch (msg) {
        case WM_LBUTTONDOWN: {
            // Unsigned subtraction keeps the time test right when the millisecond counter wraps: a
            // first press at 0xFFFFFF00 and a second at 0x40 are 0x140 = 320 ms apart, within 500.
            const bool pairs = g_click.armed && g_click.hwnd == target && timeMs - g_click.timeMs <= kDoubleClickMs &&
                               std::abs(x - g_click.at.x) <= kDoubleClickDistance &&
                               std::abs(y - g_click.at.y) <= kDoubleClickDistance;
            // Without CS_DBLCLKS a matching press just re-arms, so the class sees two plain
            // presses.
            if (pairs && (GetClassStyle(target) & CS_DBLCLKS)) {
                message = WM_LBUTTONDBLCLK;
                g_click.armed = false;  // a third press starts over
            } else {
                // Any unpaired press becomes the new first press.
                g_click = ClickState{target, timeMs, POINT{x, y}, true};
            }
            g_buttons |= MK_LBUTTON;
            break;
        }
        case WM_LBUTTONUP:
            g_buttons &= ~MK_LBUTTON;
            break;
        case WM_RBUTTONDOWN:
            g_buttons |= MK_RBUTTON;
            break;
        case WM_RBUTTONUP:
            g_buttons &= ~MK_RBUTTON;
            break;
        case WM_MOUSEMOVE:
            break;
        default:
            // Other messages are refused before the button mask, key state or observer are
            // touched.
            return false;
        }
        buttons = g_buttons;
    }
    SetKeyDown(VK_LBUTTON, (buttons & MK_LBUTTON) != 0);
    SetKeyDown(VK_RBUTTON, (buttons & MK_RBUTTON) != 0);
    // Runs outside g_inputMutex and before the message is queued.
    if (MouseObserver observer = g_observer.load()) observer(target, message, screen);
    return PostMessage(target, message, KeyFlags(buttons), MAKELPARAM(x, y));
}

bool DeliverWheel(HWND hwnd, int32_t delta, int32_t x, int32_t y) {
    if (!IsWindow(hwnd)) return false;
    uint32_t buttons;
    {
        std::lock_guard<std::mutex> lock(g_inputMutex);
        buttons = g_buttons;
    }
    // The delta is stored as a 16-bit two's-complement value: -120 becomes 0xFF88, so wParam is
    // 0xFF880000 plus the flags.
    const uintptr_t wParam = (static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16) | KeyFlags(buttons);
    return PostMessage(hwnd, WM_MOUSEWHEEL, wParam, MAKELPARAM(x, y));
}

bool DeliverKey(HWND hwnd, uint32_t vk, bool down, uint32_t repeat) {
    if (!IsWindow(hwnd) || vk > 255) return false;
    // Read before the update, for the previous-state bit 30.
    const bool wasDown = (GetKeyState(vk) & 0x8000) != 0;
    SetKeyDown(vk, down);
    // The generic modifiers follow their left and right keys.
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) SetKeyDown(VK_SHIFT, down);
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) SetKeyDown(VK_CONTROL, down);
    if (vk == VK_LMENU || vk == VK_RMENU) SetKeyDown(VK_MENU, down);
    // For example, Shift held and A pressed the first time gives 1 | 1<<25 | 1<<28, with bits 30
    // and 31 clear.
    intptr_t lParam = static_cast<intptr_t>(repeat & 0xFFFF);
    lParam |= kKeyModifiersGiven;
    if (GetKeyState(VK_SHIFT) & 0x8000) lParam |= kKeyShiftDown;
    if (GetKeyState(VK_CONTROL) & 0x8000) lParam |= kKeyControlDown;
    if (GetKeyState(VK_MENU) & 0x8000) lParam |= kKeyAltDown;
    if (wasDown) lParam |= intptr_t{1} << 30;
    if (!down) lParam |= intptr_t{1} << 31;
    return PostMessage(KeyTarget(hwnd), down ? WM_KEYDOWN : WM_KEYUP, vk, lParam);
}

bool KeyMessageModifiers(intptr_t lParam, uint32_t* modifiers) {
    // On false, *modifiers is left untouched.
    if ((lParam & kKeyModifiersGiven) == 0) return false;
    *modifiers = ((lParam & kKeyShiftDown) ? 1u : 0u) | ((lParam & kKeyControlDown) ? 2u : 0u) |
                 ((lParam & kKeyAltDown) ? 4u : 0u);
    return true;
}

bool DeliverChar(HWND hwnd, uint32_t ch, uint32_t repeat) {
    if (!IsWindow(hwnd)) return false;
    return PostMessage(KeyTarget(hwnd), WM_CHAR, ch, static_cast<intptr_t>(repeat & 0xFFFF));
}

bool DeliverClose(HWND hwnd) { return PostMessage(hwnd, WM_CLOSE, 0, 0); }

// Atomic, so DeliverMouse reads the observer without taking the input mutex.
MouseObserver SetMouseObserver(MouseObserver observer) { return g_observer.exchange(observer); }

}  // namespace vplat
