#pragma once
// The main window of the user interface, of the class another start looks for. It takes the
// dial string that a later start hands over and dials it through the user interface.
#include <cstdint>

#include "platform/PlatformTypes.h"

class CQspSIPUI;

class CQspMainWindow {
public:
    // Registers the class and makes the window on the calling thread; 0 on failure.
    static vplat::HWND Create(CQspSIPUI* ui);
    static void Destroy(vplat::HWND window);
    static intptr_t WindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
};
