#pragma once
// What the menu window needs of the UI module. All calls come on the UI thread.
#include <cstdint>

#include "platform/PlatformTypes.h"

class IQspMenuWindowHost {
public:
    // The UI module is shutting down: the window handles nothing but its destruction.
    virtual bool IsClosing() = 0;
    // The program runs without a display: the window is never shown.
    virtual bool IsHeadless() = 0;
    // A modal popup menu or dialog of the UI module is up: menu input is dropped.
    virtual bool IsModalRunning() = 0;
    // The menu's dynamic lists are filled: before that the menu takes no input.
    virtual bool AreMenuListsFilled() = 0;
    // The user's alternative colours are on.
    virtual bool UseAlternativeColours() = 0;
    // How much an inactive window is greyed; 0 = not at all.
    virtual uint32_t GetInactiveGreyness() = 0;
    // The user's "settings:minimize_button_hides": minimising hides the window instead.
    virtual bool MinimiseButtonHides() = 0;
    // The menu window was hidden: the main window's address and menu elements are released.
    virtual void ReleaseMenuElements() = 0;
    // The phone's main window (0: none): the menu opens beside it rather than over its display.
    virtual vplat::HWND GetPhoneWindow() = 0;
    // The window's hold on the UI module for as long as the window exists.
    virtual void AddWindowReference() = 0;
    virtual void ReleaseWindowReference() = 0;

protected:
    ~IQspMenuWindowHost() = default;
};
