#pragma once
// The account dialogs of the user interface: the custom login and the provisioning (sign-up)
// dialog, and the handling of the answers they share (an account created or loaded, or a failure
// text), which also serves the one-time account download. The UI module makes one of these with
// its host and routes the IQspSIPUI notifications named below to it; everything runs on the UI
// thread, the notifications arriving while a dialog's modal loop runs.
//
// Answers are hostile network input: they are read bounds-checked, and the settings commands they
// carry are applied as downloaded data, except any aimed at the read-only system store.
#include <cstdint>

#include "SIPClient/ui/dialogs/CQspCustomLoginDialog.h"
#include "SIPClient/ui/dialogs/CQspProvisioningDialog.h"

class IQspAccountDialogsHost;

class CQspAccountDialogs {
public:
    explicit CQspAccountDialogs(IQspAccountDialogsHost* host);
    CQspAccountDialogs(const CQspAccountDialogs&) = delete;
    CQspAccountDialogs& operator=(const CQspAccountDialogs&) = delete;

    // The UI's initialisation: which login fields are asked and remembered.
    void LoadSettings() { m_login.LoadSettings(); }

    // IQspSIPUI::NotifyRequestCustomLoginDialog.
    void RequestCustomLoginDialog() { m_login.Request(); }
    // The "custom_login" link of the main window (IQspURLOpenerHost::RequestCustomLoginDialog).
    void RequestCustomLoginDialogFromLink() { m_login.RequestFromLink(); }
    // The audio tuning wizard closed: the custom login may open at once.
    void AllowCustomLoginAtOnce() { m_login.SetLastClosed(0); }
    // IQspSIPUI::NotifyCustomLoginFailed.
    void NotifyCustomLoginFailed(uint32_t server) { m_login.ServerFailed(server); }

    // IQspSIPUI::NotifyRequestProvisioningDialog. The custom login may not open within 5 s of
    // the provisioning dialog's close.
    void RequestProvisioningDialog();
    // IQspSIPUI::NotifyProvisioningIniData.
    void NotifyProvisioningIniData(const char* text) { m_provisioning.DataArrived(text); }
    // IQspSIPUI::NotifyProvisioningSecurityJPG (frees both blocks).
    void NotifyProvisioningSecurityJPG(const void* image, uint8_t* pixels) {
        m_provisioning.PictureArrived(image, pixels);
    }
    // IQspSIPUI::NotifyNATMode once a discovery finished (not while it runs).
    void NotifyNATModeFound(uint32_t mode) { m_provisioning.NATModeFound(mode); }
    // An account request made outside the dialogs (the menu's account update): its answer is
    // awaited, and an open provisioning dialog shows that one is.
    void ExpectAccountAnswer() {
        m_bWaitingForServer = true;
        m_provisioning.Refresh();
    }
    // IQspSIPUI::NotifyProvisioningAccountCreated: `text` null for a failed request; `awaited`
    // (always set by the HTTP calls module) ignores an answer nobody waits for.
    void NotifyProvisioningAccountCreated(const char* text, bool awaited);
    // The skin is unloaded: the provisioning pictures go with it.
    void ReleasePictures() { m_provisioning.ReleasePictures(); }

    // The open dialogs (0 when closed), for closing them with the program.
    vplat::HWND GetCustomLoginWindow() const { return m_login.GetWindow(); }
    vplat::HWND GetProvisioningWindow() const { return m_provisioning.GetWindow(); }
    bool IsWaitingForServer() const { return m_bWaitingForServer; }

    CQspCustomLoginDialog& CustomLogin() { return m_login; }
    CQspProvisioningDialog& Provisioning() { return m_provisioning; }

private:
    void AccountSucceeded(const char* text, TQspSettingsMap* answer, const CLbString& welcomeURL);

    IQspAccountDialogsHost* m_pHost;
    bool m_bWaitingForServer = false;  // shared by both dialogs: an answer is awaited
    CQspCustomLoginDialog m_login;
    CQspProvisioningDialog m_provisioning;
};
