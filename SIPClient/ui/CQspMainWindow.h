#pragma once
// The main window's class, its creation, and the display it lives on. The program picks the
// display when the window is first made: the desktop the composition handed over (the X11
// display) when it is not headless and $DISPLAY connects, else the display-free one (headless,
// in tests, or on a machine without a desktop).
#include <cstdint>
#include <memory>

#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/PlatformTypes.h"

namespace vplat {
class IDisplay;
}

// The class the running instance is found by, and the one a headless start would take.
constexpr const char* kQspHeadlessMainWindowClassName = "QspSIPClientHeadlessWndProcClass";

// Registers the main window's class (double clicks, the arrow cursor, QspMainWindowProc).
bool QspRegisterMainWindowClass(const char* className);
void QspUnregisterMainWindowClass(const char* className);
// The main window's procedure: kind 1 of the common dispatcher.
intptr_t QspMainWindowProc(vplat::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Creates the borderless popup (topmost with "settings:AlwaysOnTop"), 32 x 32 until the skin
// sizes it, with the object as its creation parameter; then shows it with the command.
bool QspCreateMainWindow(IQspWindowObject* object, const char* className, int showCommand, vplat::HWND* window);

class CQspMainWindow {
public:
    // Opens the desktop's display, or gives null when it does not connect.
    using TDesktopOpener = std::unique_ptr<vplat::IDisplay> (*)();
    // The composition hands over the desktop the window may open; without one it never opens a
    // desktop.
    static void SetDesktopOpener(TDesktopOpener open);
    // Attaches the display the program runs on unless one is attached already. True when a
    // real desktop is used.
    static bool AttachDisplay(bool headless);
    // Detaches and frees the display AttachDisplay brought up; nothing for one attached by others.
    static void DetachDisplay();
};
