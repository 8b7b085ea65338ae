#pragma once
// What the address book commands need of the user interface module.
#include "platform/PlatformTypes.h"

class IQspAddressBookHost {
public:
    // The window that owns the dialogs and message boxes (0: none).
    virtual vplat::HWND GetOwnerWindow() = 0;
    // False while the UI closes, runs headless or already shows a modal dialog.
    virtual bool CanShowModalDialog() = 0;
    // Marks the UI's one modal dialog as open or closed.
    virtual void SetModalDialogOpen(bool open) = 0;

protected:
    ~IQspAddressBookHost() = default;
};
