/*
 * Asks at most once per run, through the modal tip dialog base, whether the phone should start
 * minimised, and writes the answer to the settings; OnInit and OnCommand keep the remember box and
 * m_remember in step.
 */
#include "SIPClient/ui/dialogs/CQspRunMinimisedQuestion.h"

#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Win32Values.h"
#include "platform/gui/dialog/Dialog.h"

using namespace vplat;

namespace {
constexpr int kIdRemember = 1037;
}

CQspRunMinimisedQuestion::CQspRunMinimisedQuestion(IQspTipsHost* host)
    : CQspModalTipDialog(host, kQspDialogRunMinimisedTip, "run_minimized_dialog") {}

intptr_t CQspRunMinimisedQuestion::Ask() {
    if (QspGetSettingInt("settings:ShowRunMinimizedDialog", 0) == 0 || m_askedAt != 0) return 0;
    const intptr_t answer = RunModal();
    // A cancelled or failed dialog (an answer of 0 or below) does not count as asked, so the
    // question can be asked again later.
    if (answer <= 0) return 0;
    // Only 1 means yes; any other positive answer turns off start-minimised and turns on the USB
    // pop-to-top setting.
    const bool yes = answer == 1;
    if (m_remember) QspSetSettingInt("settings:ShowRunMinimizedDialog", 0, false);
    QspSetSettingInt("settings:StartMinimized", yes ? 1 : 0, false);
    QspSetSettingInt("settings:USBOffHookPopToTop", yes ? 0 : 1, false);
    if (yes) m_host->MinimiseMainWindow();
    // A clock at its very start still counts as asked.
    const uint64_t now = m_host->GetTimeMs();
    m_askedAt = now != 0 ? now : 1;
    return answer;
}

void CQspRunMinimisedQuestion::OnInit(HWND dialog) {
    CheckDlgButton(dialog, kIdRemember, m_remember ? BST_CHECKED : BST_UNCHECKED);
}

bool CQspRunMinimisedQuestion::OnCommand(HWND dialog, int id) {
    if (id == kIdRemember) {
        m_remember = IsDlgButtonChecked(dialog, kIdRemember) == BST_CHECKED;
        return true;
    }
    return CQspModalTipDialog::OnCommand(dialog, id);
}
