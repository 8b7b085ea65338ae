#include "SIPClient/ui/CQspMainWindow.h"

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"

namespace {
// The display the main window brought up itself: with "-headless", and for as long as no display
// backend is attached, the windows live on the display-free one.
vplat::NullDisplay* s_pOwnDisplay = nullptr;
}  // namespace

vplat::HWND CQspMainWindow::Create(CQspSIPUI* ui) {
    if (!vplat::RegisterClass(kQspMainWindowClassName, &WindowProc)) return 0;
    if (vplat::GetDisplay() == nullptr) {
        s_pOwnDisplay = new vplat::NullDisplay;
        if (!vplat::AttachDisplay(s_pOwnDisplay)) {
            delete s_pOwnDisplay;
            s_pOwnDisplay = nullptr;
        }
    }
    vplat::HWND window = vplat::CreateWindowEx(vplat::WS_EX_APPWINDOW, kQspMainWindowClassName, "",
                                               vplat::WS_POPUP | vplat::WS_SYSMENU | vplat::WS_MINIMIZEBOX, 0, 0, 0, 0,
                                               0, nullptr);
    if (!window) {
        Destroy(0);
        return 0;
    }
    vplat::SetWindowUserData(window, reinterpret_cast<uintptr_t>(ui));
    return window;
}

void CQspMainWindow::Destroy(vplat::HWND window) {
    if (window) vplat::DestroyWindow(window);
    vplat::UnregisterClass(kQspMainWindowClassName);
    if (s_pOwnDisplay != nullptr) {
        vplat::DetachDisplay();
        delete s_pOwnDisplay;
        s_pOwnDisplay = nullptr;
    }
}

intptr_t CQspMainWindow::WindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto* ui = reinterpret_cast<CQspSIPUI*>(vplat::GetWindowUserData(hwnd));
    if (msg == vplat::WM_COPYDATA) {
        CLbString command = QspGetInstanceCommandText(reinterpret_cast<const vplat::COPYDATASTRUCT*>(lParam));
        if (!command.IsEmpty()) {
            CLbString line("command from another start: ");
            line += command;
            QspLogLine(line);
            if (ui) ui->RunCommand(command);
            return 1;
        }
        CLbString dialString = QspGetInstanceMessageText(reinterpret_cast<const vplat::COPYDATASTRUCT*>(lParam));
        if (dialString.IsEmpty()) return 0;
        CLbString line("dial string from another start: ");
        line += dialString;
        QspLogLine(line);
        if (ui) ui->DialNumber(dialString);
        return 1;
    }
    if (msg == vplat::WM_CLOSE) {
        // The program is asked to stop: the phone closes as on its exit command.
        if (ui) ui->Exit();
        return 0;
    }
    if (msg == QSP_WM_SHOWWINDOW) {
        // Headless, there is nothing to show; the request is recorded.
        QspLogLine("main window brought to the front for another start");
        return 0;
    }
    return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
}
