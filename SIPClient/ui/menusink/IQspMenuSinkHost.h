#pragma once
// What the menu sink needs of the UI module. All calls come on the UI thread.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "platform/PlatformTypes.h"

class CQspCallLines;
class CQspCallLists;
class IQspURLOpenerHost;

class IQspMenuSinkHost {
public:
    // The account record the UI holds for the proxy: its domain and whether it dials IP addresses
    // directly. False when the UI's proxy list has no such proxy.
    virtual bool FindProxy(uint32_t proxyIndex, CLbString* domain, bool* directDial) = 0;
    // The UI module's own settings reload of one kind (0 UI, 1 proxies, 2 relay, 4 audio messages).
    virtual void ReloadSettingsByType(uint32_t type) = 0;
    // The main window's address or menu element is latched (the menu is in use).
    virtual bool IsMenuElementLatched() = 0;
    // Refreshes the call buttons, which follow whether the menu has a callable entry.
    virtual void UpdateCallButtons() = 0;
    // The menu's dynamic lists are filled.
    virtual bool AreMenuListsFilled() = 0;
    // The call lines (null before they exist).
    virtual CQspCallLines* GetCallLines() = 0;
    // The call lists and phone book (null before they exist).
    virtual CQspCallLists* GetCallLists() = 0;
    // An account update from the provisioning server is running.
    virtual bool IsAccountUpdateRunning() = 0;
    // Asks the HTTP module for the account at the URL, marks the update running and refreshes the
    // provisioning dialog when it is open.
    virtual void StartAccountUpdate(const CLbString& url) = 0;
    // The "launch on start" menu item follows the autostart entry.
    virtual void UpdateLaunchOnStartItem() = 0;
    // Shows the diagnostics window.
    virtual void ShowDiagnosticsWindow() = 0;
    // The phone book's "import" and "export" commands (options dialog, file dialogs, the file
    // itself), which the UI's address book commands carry out; the import gives numbers without
    // an account the proxy id.
    virtual void ImportAddressBook(uint32_t proxyId) = 0;
    virtual void ExportAddressBook() = 0;
    // Asks the audio module for a test (6 plays the chosen ring tone); nothing without the module.
    virtual void RequestAudioTest(uint32_t test) = 0;
    // What opening a configured web address needs of the UI module.
    virtual IQspURLOpenerHost* GetURLOpenerHost() = 0;
    // The owner of the file dialogs and message boxes.
    virtual vplat::HWND GetMainWindow() = 0;

protected:
    ~IQspMenuSinkHost() = default;
};
