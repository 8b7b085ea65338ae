/*
 * Stands in for the main window with a hidden window of the same class name, so that another start
 * can find it and send it messages. Create registers the class before making the window, and
 * Destroy removes the window before unregistering the class. WindowProc logs dial strings handed
 * over through WM_COPYDATA and raise requests, and passes everything else to the default
 * procedure.
 */
#include "SIPClient/app/CQspMainWindowStandIn.h"

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "platform/SingleInstance.h"
#include "platform/Window.h"

vplat::HWND CQspMainWindowStandIn::Create() {
    if (!vplat::RegisterClass(kQspMainWindowClassName, &WindowProc)) return 0;
    vplat::HWND window = vplat::CreateWindow(kQspMainWindowClassName, "");
    // Unregisters the class when the window fails, so a later Create can register it again.
    if (!window) vplat::UnregisterClass(kQspMainWindowClassName);
    return window;
}

void CQspMainWindowStandIn::Destroy(vplat::HWND window) {
    if (!window) return;
    vplat::DestroyWindow(window);
    vplat::UnregisterClass(kQspMainWindowClassName);
}

intptr_t CQspMainWindowStandIn::WindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == vplat::WM_COPYDATA) {
        CLbString dialString = QspGetInstanceMessageText(reinterpret_cast<const vplat::COPYDATASTRUCT*>(lParam));
        // Returns 0 when no dial string could be read and 1 when one was taken, so the sender can
        // tell the difference.
        if (dialString.IsEmpty()) return 0;
        // The user interface dials it; until it exists the hand-over is only logged.
        CLbString line("dial string from another start: ");
        line += dialString;
        QspLogLine(line);
        return 1;
    }
    if (msg == QSP_WM_SHOWWINDOW) {
        QspLogLine("main window brought to the front for another start");
        return 0;
    }
    return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
}
