#pragma once
// IQspSIPUI::NotifyRequestSettingsDialog: opens the menu at the account settings ("proxy"),
// at most once in five seconds.
#include <cstdint>

#include "SIPClient/ui/dialogs/IQspTipsHost.h"

class CQspSettingsRequest {
public:
    explicit CQspSettingsRequest(IQspTipsHost* host) : m_host(host) {}

    // Nothing when settings:AllowSettingsDialog is 0, the UI allows no modal dialog, the menus
    // are not loaded yet, or the settings were opened less than five seconds ago.
    void OnRequestSettingsDialog();
    // When the settings were last opened (0: not yet, or open again at once). The provisioning
    // dialog sets it when it closes; the wizard, the diagnostics window's settings command and
    // the provisioning dialog's "use existing" answer clear it.
    uint64_t GetLastOpened() const { return m_lastOpened; }
    void SetLastOpened(uint64_t ms) { m_lastOpened = ms; }

private:
    IQspTipsHost* m_host;
    uint64_t m_lastOpened = 0;
};
