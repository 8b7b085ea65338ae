#pragma once
// What the main window needs of the UI module that owns it.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "platform/PlatformTypes.h"

class CQspCallLines;

class IQspMainWindowHost {
public:
    // The sink the elements report to; the window's own presses (close, exit, tray) go there too.
    virtual IQspUIElementSink* ElementSink() = 0;
    // The call lines whose current line the window shows.
    virtual CQspCallLines& Lines() = 0;
    // The balance of the last balance answer; empty for none.
    virtual CLbString BalanceText() const = 0;
    // The phone book's name for a caller's address on the account `proxyId`; empty when the
    // book has none.
    virtual CLbString PhoneBookName(uint32_t proxyId, const CLbString& address) const = 0;
    // The user name of the first complete, enabled account; empty for none.
    virtual CLbString FirstAccountUserName() = 0;
    // "settings:InactiveGreyness": how far the picture greys while the window lacks the focus.
    virtual uint32_t InactiveGreyness() const = 0;
    // The program runs without a window of its own (no tray icon then).
    virtual bool IsHeadless() const = 0;
    // True for any window of the UI (main, menu, message, diagnostics, tool tip, dialogs).
    virtual bool IsOwnWindow(vplat::HWND window) const = 0;
    // The program's hidden window, brought forward before a tray menu so that the menu closes.
    virtual vplat::HWND HiddenWindow() const = 0;
    // The close message: true when the program is asked to stop (not a person closing it).
    virtual bool IsStopRequested() const = 0;
    // A record another start sent (WM_COPYDATA's lParam); true when taken.
    virtual bool OnCopyData(intptr_t record) = 0;
    // The skin was loaded (or released) for the window.
    virtual void OnSkinLoaded() = 0;
    // A one-shot timer of `ms` whose expiry runs the host's tick (and so the deferred repaint).
    virtual void AddOneShotTimer(uint32_t ms) = 0;

protected:
    ~IQspMainWindowHost() = default;
};
