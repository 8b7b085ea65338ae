/*
 * Reads key and modifier state through the platform window layer, and whether a window is
 * minimised.
 */
#include "SIPClient/ui/helpers/QspKeyboardState.h"

#include "platform/Window.h"

bool QspIsKeyDown(uint32_t virtualKey) {
    // The key state is a signed short whose high bit means down. The cast to uint16_t keeps the
    // mask unsigned.
    return (static_cast<uint16_t>(vplat::GetKeyState(virtualKey)) & 0x8000u) != 0;
}

// The bits add up: Ctrl and Shift together give 3.
uint32_t QspGetModifierState() {
    uint32_t state = 0;
    if (QspIsKeyDown(vplat::VK_SHIFT)) state |= kQspModifierShift;
    if (QspIsKeyDown(vplat::VK_CONTROL)) state |= kQspModifierCtrl;
    if (QspIsKeyDown(vplat::VK_MENU)) state |= kQspModifierAlt;
    return state;
}

bool QspIsWindowMinimised(vplat::HWND window) { return vplat::IsIconic(window); }
