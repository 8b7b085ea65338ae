#pragma once
// Stands in for the user interface's main window until the user interface exists: a hidden
// window of the main window's class that another start can find, raise and hand a dial string.
#include <cstdint>

#include "platform/PlatformTypes.h"

class CQspMainWindowStandIn {
public:
    // Registers the class and makes the window on the calling thread; 0 on failure.
    static vplat::HWND Create();
    static void Destroy(vplat::HWND window);
    static intptr_t WindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
};
