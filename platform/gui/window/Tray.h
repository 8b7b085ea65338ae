#pragma once
// The notification-area (tray) icon, Shell_NotifyIcon-shaped. The attached display shows it; a
// desktop without a notification area (or no display) makes NIM_ADD fail, and the caller's tray
// state follows that result. Mouse input on the icon reaches the owner as the callback message:
// wParam the icon's id, lParam the mouse message (WM_LBUTTONDOWN, WM_RBUTTONUP, ...).
#include <cstdint>
#include <string>

#include "platform/PlatformTypes.h"
#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

struct NOTIFYICONDATA {
    HWND hWnd = 0;
    uint32_t uID = 0;
    uint32_t uFlags = 0;  // NIF_MESSAGE | NIF_ICON | NIF_TIP: which of the fields below count
    uint32_t uCallbackMessage = 0;
    HICON hIcon = nullptr;  // copied: the caller may destroy it after the call
    std::string szTip;      // UTF-8; cut to its first 63 characters
};

bool Shell_NotifyIcon(uint32_t message, const NOTIFYICONDATA* data);

}  // namespace vplat
