#pragma once
// What only the UI module and its windows can do for the element commands and the input
// dispatch: repaint and time the main window, show and hide the other windows, run dialogs,
// and answer a few questions about the UI's state. The UI module implements it; tests use a
// recording fake. Every call is made on the UI thread.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/commands/IQspDialogWindows.h"
#include "platform/PlatformTypes.h"

class CQspProxyInfo;
class IQspSIPUI;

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

    // Windows (the menu and the dialogs are driven through IQspMenuWindows and IQspDialogWindows).
    virtual void HideAll() = 0;
    // Whether a tray holds the phone's icon (a tray that has come since takes it now): without
    // one, hiding the window would leave the phone out of reach.
    virtual bool HasTray() = 0;
    virtual void MinimizeMainWindow() = 0;
    // Opens a configured address through the UI's URL rules.
    virtual void OpenURL(const CLbString& url) = 0;
    // Cancels the modal dialog of the UI that is open, if any.
    virtual void CloseCurrentDialog() = 0;

    // Account records 0-9 as the main window keeps them (exact: no fallback); null when none.
    virtual CQspProxyInfo* GetAccountRecord(int32_t index) = 0;

protected:
    ~IQspUIHost() = default;
};
