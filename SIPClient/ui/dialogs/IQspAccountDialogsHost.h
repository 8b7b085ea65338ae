#pragma once
// What the custom login and provisioning dialogs need of the user-interface module. The UI
// module implements it; every call comes on the UI thread.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "platform/PlatformTypes.h"

class IQspHTTPCalls;
class IQspMenuUnlockSink;
class IQspURLOpenerHost;

class IQspAccountDialogsHost {
public:
    // The main window: owner of the dialogs, and of a message shown while no dialog is open.
    virtual vplat::HWND GetMainWindow() = 0;
    // False while the UI is shutting down, headless, or another modal dialog of the UI is up.
    virtual bool CanOpenModalDialog() = 0;
    // Sets or clears the UI's one modal-dialog flag.
    virtual void SetModalDialogUp(bool up) = 0;
    // The HTTP calls module's proxy; null when there is none.
    virtual IQspHTTPCalls* GetHTTPCalls() = 0;
    // IQspSIPProtocol::NotifyDoneCustomLoginDialog.
    virtual void NotifyDoneCustomLoginDialog() = 0;
    // The UI's own IQspSIPUI::NotifyReloadSettingsByType (type 1 ends with NotifySettingsChanged).
    virtual void ReloadSettingsByType(uint32_t type) = 0;
    // The UI's own IQspSIPUI::NotifyMessagesAvailable with the flag set.
    virtual void MessagesAvailable(const char* text) = 0;
    // The UI's own IQspSIPUI::NotifyRequestSettingsDialog.
    virtual void RequestSettingsDialog() = 0;
    // Presses and releases the exit element (57) with notification, which ends the program.
    virtual void PressExitElement() = 0;
    // The run-minimised question, asked after a successful custom login.
    virtual void AskRunMinimised() = 0;
    // Account 0 as loaded now is complete and its ProxyServerEnabled flag is set.
    virtual bool IsFirstAccountUsable() = 0;
    // The program's folder, with its trailing separator (where the local help file lies).
    virtual CLbString GetProgramFolder() = 0;
    // Opens configured addresses (QspOpenConfiguredURL's host).
    virtual IQspURLOpenerHost* GetURLOpenerHost() = 0;
    // The menu's sink for the "menu" commands of a downloaded answer.
    virtual IQspMenuUnlockSink* GetMenuUnlockSink() = 0;
    // The time shared by the provisioning dialog and the settings request (0 = none): when
    // either last ended.
    virtual uint64_t GetSettingsLastOpened() = 0;
    virtual void SetSettingsLastOpened(uint64_t timeMs) = 0;

protected:
    ~IQspAccountDialogsHost() = default;
};
