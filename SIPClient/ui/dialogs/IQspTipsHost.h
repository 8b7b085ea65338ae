#pragma once
// What the tips, the run-minimised question and the settings request need of the user
// interface module that owns them.
#include <cstdint>

#include "platform/PlatformTypes.h"

class IQspTipsHost {
public:
    // False while the UI is shutting down, the program runs headless or another modal dialog
    // of the UI is up.
    virtual bool CanShowModalDialog() = 0;
    // The UI's modal-dialog flag: set while one of these dialogs runs.
    virtual void SetModalDialogUp(bool up) = 0;
    // The main window (owner of the dialogs).
    virtual vplat::HWND GetMainWindow() = 0;
    virtual void MinimiseMainWindow() = 0;
    // settings:minimize_button_hides and settings:hide_button_exits as the UI read them.
    virtual bool MinimizeButtonHides() = 0;
    virtual bool HideButtonExits() = 0;
    // IQspSIPUI::NotifyReloadSettingsByType on the UI itself.
    virtual void ReloadSettingsByType(uint32_t type) = 0;
    // The menu entry "launchonwinstart" shows the launch-at-start state.
    virtual void UpdateLaunchAtStartupMenuEntry(bool launch) = 0;
    // IQspSIPUI::NotifyMenuLoaded has come.
    virtual bool AreMenusLoaded() = 0;
    // The main window's menu element (22) is pressed, i.e. the menu shows.
    virtual bool IsMenuShown() = 0;
    // Presses the menu element with notification, which shows the menu.
    virtual void ShowMenu() = 0;
    // The root menu goes to its entry of that name.
    virtual void GoToMenuEntry(const char* name) = 0;
    // Milliseconds of the UI's clock.
    virtual uint64_t GetTimeMs() = 0;

protected:
    ~IQspTipsHost() = default;
};
