#pragma once
// The provisioning (sign-up) dialog: it fetches the provisioning data (the country list and
// further settings, INI form) and the security picture through the HTTP calls module, lets the
// user type the picture's text, his name, e-mail address, a password twice and choose his
// country, and posts them to the account-creation address. The answer is handled with the other
// account answers (CQspAccountDialogs). Runs modally on the UI thread (dialog kind 221).
//
// A failed fetch of the provisioning data never blocks the UI thread: the pause after it is a
// hold-off that a timer ends, and the opening of the dialog during it asks again when it ends.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/dialogs/QspAccountAnswer.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/gui/gfx/GdiObjects.h"

class IQspAccountDialogsHost;

class CQspProvisioningDialog : public IQspWindowObject {
public:
    enum EText : uint32_t { kSecurityText, kName, kEmail, kPassword, kPasswordAgain, kTextCount };
    static constexpr uint64_t kReopenGuardMs = 5000;
    // The pause after provisioning data without success.
    static constexpr uint32_t kFailedDataHoldOffMs = 2000;
    // The bitmap the picture shows until the security picture came.
    static constexpr uint32_t kDefaultPictureId = 223;
    // The result of "use_existing".
    static constexpr intptr_t kUseExisting = 1010;

    using PFNClock = uint64_t (*)();

    CQspProvisioningDialog(IQspAccountDialogsHost* host, bool* waitingForServer);
    ~CQspProvisioningDialog();
    CQspProvisioningDialog(const CQspProvisioningDialog&) = delete;
    CQspProvisioningDialog& operator=(const CQspProvisioningDialog&) = delete;

    // IQspSIPUI::NotifyRequestProvisioningDialog: runs the dialog modally unless a guard says no;
    // the dialog's result (-1 when it did not run).
    intptr_t Request();
    // When the dialog last ended (0 = never).
    uint64_t GetLastEnded() const { return m_nLastEnded; }
    // IQspSIPUI::NotifyProvisioningIniData.
    void DataArrived(const char* text);
    // IQspSIPUI::NotifyProvisioningSecurityJPG: `image` is the decoded picture (a CQspPixelBlock),
    // `pixels` its bottom-up copy; both are freed here in every case.
    void PictureArrived(const void* image, uint8_t* pixels);
    // A NAT discovery finished with this mode: the form may become ready, and the one-time
    // account download (provisioning:DownloadAccountInfoURL) is asked for.
    void NATModeFound(uint32_t mode);
    // The skin is unloaded: the pictures go with it.
    void ReleasePictures();

    // For the answer handling: ends the open dialog with OK; refresh. A refresh keeps what a
    // person has typed and not yet left (a notice may arrive while they type).
    void EndWithOk();
    void Refresh();
    vplat::HWND GetWindow() const { return m_hDialog; }

    // State the form shows (tests and the UI's diagnostics).
    bool IsReady() const;
    bool IsDataReceived() const { return m_bDataReceived; }
    bool HasPicture() const { return m_hPicture != nullptr; }
    const TQspCountryList& GetCountries() const { return m_countries; }
    void SetClock(PFNClock clock) { m_pfnClock = clock; }

    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override { ++m_nWindowReferences; }
    void ReleaseWindowReference() override { --m_nWindowReferences; }

private:
    uint64_t Now() const;
    void FetchMissing(bool forcedRetry);
    void OnCommand(uint32_t id, uint32_t code);
    void ReadBack();
    void ReadTexts(bool trimmed);
    CLbString SecurityHint() const;
    void ShowState();
    void ShowText(int id, const CLbString& text);
    void CreateAccount();
    void ShowPicture();

    IQspAccountDialogsHost* m_pHost;
    bool* m_pWaitingForServer;
    PFNClock m_pfnClock = nullptr;
    vplat::HWND m_hDialog = 0;
    int m_nWindowReferences = 0;
    bool m_bNATKnown = false;
    uint32_t m_nNATMode = 0;
    bool m_bDataRequested = false;
    bool m_bPictureRequested = false;
    bool m_bExistingAccountChosen = false;
    bool m_bDataReceived = false;
    bool m_bDefaultPictureLoaded = false;
    vplat::HBITMAP m_hDefaultPicture = nullptr;
    vplat::HBITMAP m_hPicture = nullptr;
    TQspCountryList m_countries;
    CLbString m_strTexts[kTextCount];
    // End of the hold-off after failed provisioning data (0 = none), and whether an opening of
    // the dialog waits for it to ask again.
    uint64_t m_nLastEnded = 0;
    uint64_t m_nHoldOffUntil = 0;
    bool m_bRetryAfterHoldOff = false;
};
