/*
 * Implements the minimise and exit tips on the modal tip dialog base. Each Show checks the host's
 * button settings and the don't-show setting before calling RunModal. Each OnCommand writes the
 * ticked options only on OK and then passes the command on to the base.
 */
#include "SIPClient/ui/dialogs/CQspUsageTips.h"

#include "SIPClient/app/interfaces/QspReloadKind.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/helpers/QspLaunchAtStartup.h"
#include "platform/Win32Values.h"
#include "platform/gui/dialog/Dialog.h"

using namespace vplat;

namespace {

constexpr int kIdDontShow = 1054;       // minimise tip
constexpr int kIdLaunchOnStart = 1054;  // exit tip
constexpr int kIdLaunchHidden = 1055;
constexpr int kIdExitDontShow = 1056;

bool Ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

}  // namespace

CQspMinimiseTip::CQspMinimiseTip(IQspTipsHost* host)
    : CQspModalTipDialog(host, kQspDialogMinimiseTip, "minimize_tip_dialog") {}

intptr_t CQspMinimiseTip::Show() {
    // The minimise tip is also skipped when the close button exits, not only when the minimise
    // button hides.
    if (m_host->MinimizeButtonHides() || m_host->HideButtonExits()) return 0;
    if (QspGetSettingInt("minimize_tip_dialog:user_said_dont_show_again", 0) == 1) return 0;
    return RunModal();
}

bool CQspMinimiseTip::OnCommand(HWND dialog, int id) {
    if (id == IDOK && Ticked(dialog, kIdDontShow))
        QspSetSettingInt("minimize_tip_dialog:user_said_dont_show_again", 1, false);
    return CQspModalTipDialog::OnCommand(dialog, id);
}

CQspExitTip::CQspExitTip(IQspTipsHost* host) : CQspModalTipDialog(host, kQspDialogExitTip, "exit_tip_dialog") {}

intptr_t CQspExitTip::Show() {
    if (m_host->HideButtonExits()) return 0;
    if (QspGetSettingInt("exit_tip_dialog:user_said_dont_show_again", 0) == 1) return 0;
    return RunModal();
}

void CQspExitTip::OnInit(HWND dialog) {
    // The boxes start from the current state, so pressing OK without changing anything writes the
    // same values again.
    CheckDlgButton(dialog, kIdLaunchOnStart, QspIsLaunchAtStartup() ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, kIdLaunchHidden,
                   QspGetSettingInt("settings:StartMinimized", 0) == 1 ? BST_CHECKED : BST_UNCHECKED);
}

bool CQspExitTip::OnCommand(HWND dialog, int id) {
    if (id == IDOK) {
        QspSetLaunchAtStartup(Ticked(dialog, kIdLaunchOnStart));
        QspSetSettingInt("settings:StartMinimized", Ticked(dialog, kIdLaunchHidden) ? 1 : 0, false);
        if (Ticked(dialog, kIdExitDontShow)) QspSetSettingInt("exit_tip_dialog:user_said_dont_show_again", 1, false);
        // After the writes, the menu values are reloaded and the menu entry is set from the launch
        // state read back, not from the tick.
        m_host->ReloadSettingsByType(kQspReloadMenuValues);
        m_host->UpdateLaunchAtStartupMenuEntry(QspIsLaunchAtStartup());
    }
    return CQspModalTipDialog::OnCommand(dialog, id);
}
