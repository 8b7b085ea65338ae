#pragma once
// The custom login dialog: asks for two to four account fields (display name, user name,
// authorization user name, password) and either stores them as the account ("MEMORY" or
// "REGISTRY" login server) or asks the login servers for the account settings through the HTTP
// calls module, custom_login:Server first, then Server2, Server3... on failure. The answer
// itself (success or a failure text) is handled with the provisioning answers; this dialog
// only ends or becomes editable again. Runs modally on the UI thread (dialog kind 400).
//
// Remembered values are kept in the user's store, the password through the enciphering password
// accessor. A login whose request would carry the password in the clear (a plain-http server that
// is not on this machine) is refused before anything is sent; the user is told why when no
// server is left.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"

class IQspAccountDialogsHost;

class CQspCustomLoginDialog : public IQspWindowObject {
public:
    enum EField : uint32_t { kDisplayName, kUserName, kAuthorizationUser, kPassword, kFieldCount };
    // A request closer than this to the last close is ignored.
    static constexpr uint64_t kReopenGuardMs = 5000;
    // Templates with two, three and four field rows, and the one with the do-not-ask-again box.
    static constexpr uint32_t kTemplateTwoFields = 401;
    static constexpr uint32_t kTemplateDoNotAskAgain = 404;

    using PFNClock = uint64_t (*)();

    // `waitingForServer` is the flag shared with the provisioning dialog: an answer is awaited.
    CQspCustomLoginDialog(IQspAccountDialogsHost* host, bool* waitingForServer);

    // Reads which fields are asked and which are remembered (the UI's initialisation).
    void LoadSettings();
    // IQspSIPUI::NotifyRequestCustomLoginDialog: runs the dialog modally unless a guard says no.
    void Request();
    // The "custom_login" link: the dialog may open at once, and Cancel then leaves the program
    // running.
    void RequestFromLink();
    // The last-closed time, also set when the provisioning dialog closes and cleared (0) by the
    // audio tuning wizard so that the dialog may open at once.
    void SetLastClosed(uint64_t timeMs) { m_nLastClosed = timeMs; }
    // IQspSIPUI::NotifyCustomLoginFailed: the next server, or the failure message and the end.
    void ServerFailed(uint32_t server);

    // For the answer handling: an answer came (the request is over); the open dialog ends with
    // Login; the open dialog is made editable again.
    void AnswerArrived() { m_bInProgress = false; }
    void EndWithLogin();
    void Refresh();
    vplat::HWND GetWindow() const { return m_hDialog; }
    // The user name and password the custom login settled on, which the balance request and the
    // session-key addresses carry: those of this run's last login, else the remembered ones.
    void GetSessionCredentials(CLbString* user, CLbString* password) const;

    // What the dialog asks: the number of fields and whether a field is asked.
    uint32_t GetFieldCount() const { return m_nFieldCount; }
    bool IsAsked(EField field) const { return m_bAsk[field]; }
    bool IsInProgress() const { return m_bInProgress; }
    // The clock of the reopen guard (tests); null = LbGetTimeMs.
    void SetClock(PFNClock clock) { m_pfnClock = clock; }

    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override { ++m_nWindowReferences; }
    void ReleaseWindowReference() override { --m_nWindowReferences; }

private:
    uint64_t Now() const;
    bool IsLocalServer() const;
    void OnInitDialog();
    void OnCommand(uint32_t id, uint32_t code);
    void PlaceFields();
    void ApplyForceRule();
    void ReadBack();
    void Login();
    // Asks server n, or refuses it (then it counts as failed) when the request would be unsafe.
    void AskServer(uint32_t server);
    void OpenHelp();
    void AfterLogin();
    void StoreField(EField field, bool forceRegistry);

    IQspAccountDialogsHost* m_pHost;
    bool* m_pWaitingForServer;
    PFNClock m_pfnClock = nullptr;
    vplat::HWND m_hDialog = 0;
    int m_nWindowReferences = 0;
    bool m_bInProgress = false;
    bool m_bHideRemember = false;
    bool m_bRemember[kFieldCount] = {};
    bool m_bAsk[kFieldCount] = {};
    bool m_bDoNotAskAgain = false;
    bool m_bOpenedByLink = false;
    uint32_t m_nFieldCount = 0;
    CLbString m_strValues[kFieldCount];
    bool m_bLoggedIn = false;
    CLbString m_strSessionUser;
    CLbString m_strSessionPassword;
    uint64_t m_nLastClosed = 0;
    // Why a server was not asked, told with the failure message.
    CLbString m_strRefusal;
};
