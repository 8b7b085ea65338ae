#pragma once
// What the menu, the lists and the diagnostics window need of the UI module that owns them,
// beyond what each piece asks of its own host and what the UI host answers of the UI's state.
// The UI module implements it; tests of the wiring go through the UI module itself. UI thread
// only, except NotifyMenuLoaded.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

class IQspMenuOwner {
public:
    // The UI module's settings and skin.
    virtual uint32_t InactiveGreyness() const = 0;
    virtual bool MinimiseButtonHides() const = 0;
    virtual bool AlternativeColours() const = 0;

    // The main window's address (21) and menu (22) elements.
    virtual bool IsMenuElementLatched() const = 0;
    // Both released, not redrawn at once (the menu window was hidden).
    virtual void ReleaseMenuElements() = 0;

    // The UI module's own reload by kind, run at once.
    virtual void ReloadSettingsByType(uint32_t type) = 0;
    // An account update from the menu: false when it could not be asked (no HTTP module).
    virtual bool CreateProvisioningAccount(const CLbString& url) = 0;
    virtual void RequestSettingsDialog() = 0;

    // Called on the loader thread: posts the finished tree to the UI thread.
    virtual void PostMenuLoaded() = 0;

    // The windows' hold on the UI module while they exist.
    virtual void AddWindowReference() = 0;
    virtual void ReleaseWindowReference() = 0;

protected:
    ~IQspMenuOwner() = default;
};
