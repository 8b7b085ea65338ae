#pragma once
// What the message window needs of the UI module that owns it.
#include <cstdint>

#include "SIPClient/ui/controls/IQspUIElement.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"

class IQspMessageWindowHost {
public:
    // True while the program runs without windows: handed-in messages are dropped.
    virtual bool IsHeadless() = 0;
    // True once the UI module has begun to close: presses and window input are ignored.
    virtual bool IsClosing() = 0;
    // Asks the HTTP calls module to fetch the message list (IQspHTTPCalls::CheckForMessages).
    virtual void RequestMessageCheck() = 0;
    // The UI module's element sink, to which the window's buttons report.
    virtual IQspUIElementSink* GetElementSink() = 0;
    // The UI module's modal-dialog flag: the category question opens only while it is clear and
    // holds it while up.
    virtual bool IsModalDialogOpen() = 0;
    virtual void SetModalDialogOpen(bool open) = 0;
    // What opening a message's link needs (the URL macros' NAT mode, the session-key route).
    virtual IQspURLOpenerHost* GetURLOpenerHost() = 0;
    // WM_ACTIVATE of the message window (its wParam and lParam), for the UI's activation handling.
    virtual void MessageWindowActivated(uintptr_t wParam, intptr_t lParam) = 0;

protected:
    ~IQspMessageWindowHost() = default;
};
