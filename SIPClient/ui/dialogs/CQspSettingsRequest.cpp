/*
 * Opens the menu at the account entry when asked, subject to a setting, the host's state and a
 * five-second reopen guard kept in m_lastOpened.
 */
#include "SIPClient/ui/dialogs/CQspSettingsRequest.h"

#include "SIPClient/app/settings/QspSettings.h"

namespace {
constexpr uint64_t kReopenAfterMs = 5000;
constexpr const char* kAccountEntry = "proxy";
}  // namespace

void CQspSettingsRequest::OnRequestSettingsDialog() {
    if (QspGetSettingInt("settings:AllowSettingsDialog", 1) == 0) return;
    if (!m_host->CanShowModalDialog() || !m_host->AreMenusLoaded()) return;
    const uint64_t now = m_host->GetTimeMs();
    if (m_lastOpened != 0 && now - m_lastOpened < kReopenAfterMs) return;
    if (!m_host->IsMenuShown()) {
        m_host->ShowMenu();
        m_host->GoToMenuEntry(kAccountEntry);
    } else if (m_lastOpened == 0) {
        m_host->GoToMenuEntry(kAccountEntry);
    }
    m_lastOpened = now;
}
