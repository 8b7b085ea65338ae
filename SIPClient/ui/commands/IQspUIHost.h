#pragma once
// What only the UI module and its windows can do for the element commands and the input
// dispatch: repaint and time the main window, show and hide the other windows, run dialogs,
// and answer a few questions about the UI's state. The UI module implements it; tests use a
// recording fake. Every call is made on the UI thread.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "platform/PlatformTypes.h"

class CQspProxyInfo;
class IQspSIPUI;

// The tips the minimise and close buttons show first (each asks once, then remembers).
enum class EQspUITip { Minimize, Exit };

class IQspUIHost {
public:
    // The main window; 0 before it is created and after it is gone.
    virtual vplat::HWND GetMainWindow() const = 0;
    // Repaints the whole main window; the main frame decides when (it throttles, unless forced).
    virtual void RepaintMainWindow(bool force) = 0;
    // Repaints a window of the UI other than the main one; 0 repaints the menu and message windows.
    virtual void RepaintOtherWindow(vplat::HWND window, bool force) = 0;

    // State of the UI module.
    virtual bool IsHeadless() const = 0;
    // The modal flag: a modal dialog or a popup menu of the UI is up.
    virtual bool IsModal() const = 0;
    virtual void SetModal(bool modal) = 0;
    // Set once the UI module has begun to close.
    virtual bool IsClosing() const = 0;

    // The UI's own IQspSIPUI, for requests it sends itself (off hook, on hook, settings dialog).
    virtual IQspSIPUI* GetSelf() = 0;

    // Windows.
    virtual void ShowMenuWindow(bool show) = 0;
    // Opens the root menu at its top, or at its phone book item.
    virtual void OpenRootMenu(bool atPhoneBook) = 0;
    // Commits the text of the menu's in-place edit control.
    virtual void CommitMenuEdit() = 0;
    // Reloads the values the menu items show (after a setting changed).
    virtual void ReloadMenuValues() = 0;
    virtual void ShowDiagnostics() = 0;
    virtual bool IsDiagnosticsAvailable() const = 0;
    virtual bool IsDiagnosticsShown() const = 0;
    virtual void ToggleDiagnostics() = 0;
    virtual void RunAudioTuningWizard() = 0;
    virtual void ShowTip(EQspUITip tip) = 0;
    virtual void HideAll() = 0;
    virtual void MinimizeMainWindow() = 0;
    // Opens a configured address through the UI's URL rules.
    virtual void OpenURL(const CLbString& url) = 0;
    // Cancels the modal dialog of the UI that is open, if any.
    virtual void CloseCurrentDialog() = 0;

    // Account records 0-9 as the main window keeps them (exact: no fallback); null when none.
    virtual CQspProxyInfo* GetAccountRecord(int32_t index) = 0;

    // Element presses the message window and then the menu window handle (ids they own).
    virtual void MessageWindowElementPressed(uint32_t id, uint32_t value) = 0;
    virtual void MenuWindowElementPressed(uint32_t id, uint32_t value) = 0;
    // The menu's key handling, for keys the handset or menu send to it.
    virtual void MenuKeyDown(uint32_t key, uint32_t flags) = 0;
    virtual void MenuKeyUp(uint32_t key, uint32_t flags) = 0;

protected:
    ~IQspUIHost() = default;
};
