/*
 * Checks a Shell_NotifyIcon request and hands it to the attached display, with the tip cut to 63
 * characters.
 */
#include "platform/gui/window/Tray.h"

#include "platform/Window.h"
#include "platform/gui/window/Display.h"

namespace vplat {

namespace {

// The first 63 characters (code points) of a UTF-8 text.
std::string CutTip(const std::string& tip) {
    size_t chars = 0;
    for (size_t i = 0; i < tip.size(); ++i) {
        // Counts lead bytes only; at the 64th, e.g. at byte 63 of a plain ASCII tip, the text is
        // cut before it.
        if ((static_cast<unsigned char>(tip[i]) & 0xC0) != 0x80 && chars++ == 63) return tip.substr(0, i);
    }
    return tip;
}

}  // namespace

bool Shell_NotifyIcon(uint32_t message, const NOTIFYICONDATA* data) {
    if (!data || (message != NIM_ADD && message != NIM_MODIFY && message != NIM_DELETE)) return false;
    // NIM_DELETE skips the window check, so an icon can still be removed after its owner is gone.
    if (message != NIM_DELETE && !IsWindow(data->hWnd)) return false;
    IDisplay* display = GetDisplay();
    if (!display) return false;
    return display->TrayIcon(message, data->hWnd, data->uID, data->uFlags, data->uCallbackMessage, data->hIcon,
                             CutTip(data->szTip));
}

}  // namespace vplat
