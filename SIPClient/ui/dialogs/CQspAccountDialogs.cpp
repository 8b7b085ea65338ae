/*
 * Routes account answers to the two dialogs and, on success, applies them to the program. Both
 * dialogs hold a pointer to one waiting flag. An awaited answer clears that flag before it is
 * read, and success then runs the fixed sequence in AccountSucceeded.
 */
#include "SIPClient/ui/dialogs/CQspAccountDialogs.h"

#include "SIPClient/app/interfaces/QspReloadKind.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/dialogs/IQspAccountDialogsHost.h"
#include "SIPClient/ui/dialogs/QspAccountAnswer.h"
#include "SIPClient/ui/dialogs/QspAccountDialogWindow.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "platform/Win32Values.h"

namespace {

constexpr int32_t kAccountCreateFailedTitle = 43;
// The settings reloads after an account arrived, in this order.
constexpr EQspReloadKind kReloadTypes[] = {kQspReloadUI, kQspReloadProxies, kQspReloadRelay, kQspReloadAudioMessages,
                                           kQspReloadMenuValues};

CLbString Setting(const char* key) { return QspGetSettingString(CLbString(key), CLbString()); }

}  // namespace

CQspAccountDialogs::CQspAccountDialogs(IQspAccountDialogsHost* host)
    : m_pHost(host), m_login(host, &m_bWaitingForServer), m_provisioning(host, &m_bWaitingForServer) {}

void CQspAccountDialogs::RequestProvisioningDialog() {
    // On a non-negative result, the login's last-closed time becomes the provisioning dialog's
    // last end.
    if (m_provisioning.Request() < 0) return;
    m_login.SetLastClosed(m_provisioning.GetLastEnded());
}

void CQspAccountDialogs::NotifyProvisioningAccountCreated(const char* text, bool awaited) {
    if (awaited) {
        // An awaited answer with no request outstanding is dropped. An answer that is not awaited
        // leaves the flag alone.
        if (!m_bWaitingForServer) return;
        m_bWaitingForServer = false;
        m_login.AnswerArrived();
    }
    TQspSettingsMap answer(true, 101, 11);
    const TQspAccountAnswer read = QspReadAccountAnswer(text, &answer);
    if (read.success) {
        m_provisioning.EndWithOk();
        AccountSucceeded(text, &answer, read.welcomeURL);
        return;
    }
    m_provisioning.Refresh();
    m_login.Refresh();
    const vplat::HWND provisioning = m_provisioning.GetWindow();
    const vplat::HWND login = m_login.GetWindow();
    if (!read.failure.IsEmpty()) {
        // A failure text gets a single box, owned by the provisioning dialog, else by the login,
        // else by the main window.
        const vplat::HWND owner = provisioning != 0 ? provisioning : login != 0 ? login : m_pHost->GetMainWindow();
        QspShowAccountMessage(owner, read.failure, QspGetUIMessage(kAccountCreateFailedTitle), vplat::MB_ICONWARNING);
        return;
    }
    // Without a failure text, each open dialog shows its own configured message, so two boxes may
    // appear.
    if (login != 0)
        QspShowAccountMessage(login, Setting("custom_login:FailedLoginText"),
                              Setting("custom_login:FailedLoginCaption"), vplat::MB_ICONERROR);
    if (provisioning != 0)
        QspShowAccountMessage(provisioning, Setting("provisioning:FailedLoginText"),
                              Setting("provisioning:FailedLoginCaption"), vplat::MB_ICONERROR);
}

void CQspAccountDialogs::AccountSucceeded(const char* text, TQspSettingsMap* answer, const CLbString& welcomeURL) {
    // The login ends and success is recorded before the welcome URL, the answer's commands, the
    // host's messages and the reloads in kReloadTypes order.
    m_login.EndWithLogin();
    QspSetSettingInt(CLbString("provisioning:ProvisioningSuccess"), 1, false);
    QspDeleteSetting(CLbString("provisioning:DownloadAccountInfoURL"));
    if (!welcomeURL.IsEmpty()) QspOpenConfiguredURL(welcomeURL, m_pHost->GetURLOpenerHost());
    QspApplyAnswerCommands(answer, m_pHost->GetMenuUnlockSink());
    m_pHost->MessagesAvailable(text);
    for (EQspReloadKind type : kReloadTypes) m_pHost->ReloadSettingsByType(type);
}
