/*
 * Registers and creates the main window and picks the display it runs on. AttachDisplay tries the
 * desktop through the opener that SetDesktopOpener stored, else falls back to a display-free one.
 * The display made here is kept in s_ownDisplay, with s_bDesktop telling which kind it is, and
 * DetachDisplay undoes only that one. SetDesktopOpener has to run before AttachDisplay for a
 * desktop to be tried at all.
 */
#include "SIPClient/ui/CQspMainWindow.h"

#include <cstdlib>
#include <memory>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Clipboard.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/window/Paint.h"

namespace {
// The display the main window brought up itself.
std::unique_ptr<vplat::IDisplay> s_ownDisplay;
// True only while s_ownDisplay is the desktop display; AttachDisplay reports it when a display is
// already attached.
bool s_bDesktop = false;
CQspMainWindow::TDesktopOpener s_openDesktop = nullptr;
}  // namespace

bool QspRegisterMainWindowClass(const char* className) {
    vplat::WNDCLASS wc;
    wc.style = vplat::CS_DBLCLKS;
    wc.proc = &QspMainWindowProc;
    wc.cursor = vplat::IDC_ARROW;
    wc.className = className;
    return vplat::RegisterClassEx(wc);
}

void QspUnregisterMainWindowClass(const char* className) { vplat::UnregisterClass(className); }

intptr_t QspMainWindowProc(vplat::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspWindowDispatch(window, message, wParam, lParam, kQspWindowKindMain);
}

bool QspCreateMainWindow(IQspWindowObject* object, const char* className, int showCommand, vplat::HWND* window) {
    uint32_t exStyle = vplat::WS_EX_APPWINDOW;
    if (QspGetSettingInt(CLbString("settings:AlwaysOnTop"), 0) != 0) exStyle |= vplat::WS_EX_TOPMOST;
    const vplat::HWND created = vplat::CreateWindowEx(
        exStyle, className, "", vplat::WS_POPUP | vplat::WS_SYSMENU | vplat::WS_MINIMIZEBOX, 0, 0, 32, 32, 0, object);
    // The handle is written even when creation fails (0), so the caller's variable never keeps an
    // older window.
    if (window != nullptr) *window = created;
    if (created == 0) return false;
    vplat::ShowWindow(created, showCommand);
    vplat::UpdateWindow(created);
    return true;
}

void CQspMainWindow::SetDesktopOpener(TDesktopOpener open) { s_openDesktop = open; }

bool CQspMainWindow::AttachDisplay(bool headless) {
    // An attached display is kept whoever attached it. The answer is the flag from this file's own
    // attach, false when the display came from elsewhere.
    if (vplat::GetDisplay() != nullptr) return s_bDesktop;
    const char* name = std::getenv("DISPLAY");
    // Headless, without an opener, or with $DISPLAY unset or empty, the desktop is never tried and
    // the display-free one follows.
    if (!headless && s_openDesktop != nullptr && name != nullptr && name[0] != '\0') {
        std::unique_ptr<vplat::IDisplay> x11 = s_openDesktop();
        if (x11 && vplat::AttachDisplay(x11.get())) {
            s_ownDisplay = std::move(x11);
            s_bDesktop = true;
            // Edits cut and paste through the desktop's clipboard.
            vplat::SetEditClipboard(&vplat::GetClipboardText, &vplat::SetClipboardText);
            QspLogLine("main window on the X11 display");
            return true;
        }
        QspLogLine("the X11 display did not open; running without a window");
    }
    // No screen: the frames painted are not kept (each would be a window-sized copy).
    auto own = std::make_unique<vplat::NullDisplay>(vplat::NullDisplay::Frames::Counted);
    // If even the display-free one does not attach, it is freed at scope end and nothing stays
    // owned; the answer is false either way.
    if (vplat::AttachDisplay(own.get())) s_ownDisplay = std::move(own);
    return false;
}

void CQspMainWindow::DetachDisplay() {
    // Only a display attached by this file is detached, so one attached by others stays.
    if (!s_ownDisplay) return;
    // The clipboard hooks installed for the desktop are removed before its display goes.
    if (s_bDesktop) vplat::SetEditClipboard(nullptr, nullptr);
    vplat::DetachDisplay();
    s_ownDisplay.reset();
    s_bDesktop = false;
}
