/*
 * Answers whether a virtual key or mouse button is held by querying the server on a connection of
 * its own, under a mutex. Buttons come from the pointer's mask. Keys are mapped to keycodes
 * through the key table, cached per virtual key, and then looked up in the server's 256-bit
 * keymap.
 */
#include "platform/gui/x11/X11KeyState.h"

#include <X11/Xlib.h>

#include "platform/gui/window/Input.h"
#include "platform/gui/x11/KeyMap.h"
#include "platform/gui/x11/XlibApi.h"

namespace vplat {

X11KeyState::~X11KeyState() { Xlib().XCloseDisplay(m_keyDpy); }

std::vector<uint8_t> X11KeyState::KeycodesOf(uint32_t vk) {
    auto it = m_keycodes.find(vk);
    if (it != m_keycodes.end()) return it->second;
    std::vector<uint8_t> codes;
    for (unsigned long sym : x11::KeysymsForVirtualKey(vk)) {
        const KeyCode code = Xlib().XKeysymToKeycode(m_keyDpy, sym);
        // Keysyms this keyboard has no keycode for are skipped, and an empty list is cached like
        // any other.
        if (code != 0) codes.push_back(code);
    }
    m_keycodes.emplace(vk, codes);
    return codes;
}

bool X11KeyState::IsKeyDown(uint32_t vk) {
    std::lock_guard<std::mutex> lock(m_keyMutex);
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
        Window root;
        Window child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        Xlib().XQueryPointer(m_keyDpy, DefaultRootWindow(m_keyDpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        const unsigned button = vk == VK_LBUTTON ? Button1Mask : vk == VK_RBUTTON ? Button3Mask : Button2Mask;
        return (mask & button) != 0;
    }
    const std::vector<uint8_t> codes = KeycodesOf(vk);
    if (codes.empty()) return false;
    // The physical keyboard, whichever client has the focus.
    char keys[32];
    Xlib().XQueryKeymap(m_keyDpy, keys);
    for (uint8_t code : codes)
        if (keys[code / 8] & (1 << (code % 8))) return true;
    return false;
}

}  // namespace vplat
