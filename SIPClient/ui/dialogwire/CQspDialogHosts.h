#pragma once
// The UI module's dialogs and its message window, and what each of them needs of the UI module:
// the audio tuning wizard, the run-minimised question, the minimise and exit tips, the settings
// request, the custom login and provisioning dialogs, and the message window. The UI module owns
// one of these, hands it the notifications that concern these windows and forwards the element
// presses and host calls that belong to them; everything runs on the UI thread, the
// notifications arriving while a dialog's modal loop runs.
//
// At most one modal dialog of the UI is up at a time: every piece asks the UI's one modal flag
// before it opens and holds it while it runs.
#include <cstdint>
#include <memory>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/commands/IQspDialogWindows.h"
#include "SIPClient/ui/commands/IQspMenuWindows.h"
#include "SIPClient/ui/commands/IQspUIHost.h"
#include "SIPClient/ui/dialogs/CQspAccountDialogs.h"
#include "SIPClient/ui/dialogs/IQspAccountDialogsHost.h"
#include "SIPClient/ui/dialogs/IQspTipsHost.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "SIPClient/ui/menu/IQspMenuEntryNavigator.h"
#include "SIPClient/ui/messages/CQspMessageWindow.h"
#include "SIPClient/ui/messages/IQspMessageWindowHost.h"
#include "SIPClient/ui/wizard/IQspAudioTuningWizardHost.h"
#include "platform/audio/AudioDeviceNames.h"

class CQspAudioTuningWizard;
class CQspExitTip;
class CQspMinimiseTip;
class CQspRunMinimisedQuestion;
class CQspSettingsRequest;
class IQspAudioManager;
class IQspHTTPCalls;
class IQspSIPProtocol;
struct CQspSkin;
namespace vplat::audio {
class CMixerDevices;
class IMixerSystem;
}  // namespace vplat::audio

// What the UI module lends its dialogs: itself as their host, its skin (the volume sliders and
// the menu and exit elements), its element sink (the message window's buttons report there),
// how builds compare, where the program lies, and its clock.
struct TQspDialogHostsContext {
    IQspUIHost* ui = nullptr;
    IQspMenuWindows* menuWindows = nullptr;  // the menu the launch entry reloads (null: none)
    CQspSkin* skin = nullptr;
    IQspUIElementSink* elementSink = nullptr;
    TQspBuildContext builds;
    CLbString (*programFolder)() = nullptr;  // with its trailing separator
    uint64_t (*now)() = nullptr;
};

class CQspDialogHosts final : public IQspDialogWindows,
                              private IQspAudioTuningWizardHost,
                              private IQspTipsHost,
                              private IQspMessageWindowHost,
                              private IQspAccountDialogsHost,
                              private IQspURLOpenerHost {
public:
    explicit CQspDialogHosts(const TQspDialogHostsContext& context);
    ~CQspDialogHosts();
    CQspDialogHosts(const CQspDialogHosts&) = delete;
    CQspDialogHosts& operator=(const CQspDialogHosts&) = delete;

    // The peers, as the UI module found them (null: none, and at shutdown).
    void SetPeers(IQspSIPProtocol* sip, IQspHTTPCalls* http, IQspAudioManager* audio);
    // The root menu's entries (null until the menu is wired).
    void SetMenuEntryNavigator(IQspMenuEntryNavigator* navigator) { m_pMenuEntries = navigator; }
    // Where the "menu" entries of applied settings commands go (null: nowhere, until the menu's
    // sink is wired).
    void SetMenuUnlockSink(IQspMenuUnlockSink* sink) { m_pMenuUnlockSink = sink; }
    // The mixers and device names the wizard uses; by default ALSA's, made when it first runs.
    void SetAudioDevices(std::unique_ptr<vplat::audio::IMixerSystem> mixers,
                         std::unique_ptr<vplat::audio::IAudioDeviceNames> names);

    // The UI's start: the message window's settings, which login fields are asked.
    void LoadSettings();
    // The UI's start (the message window) and shutdown (it and any open dialog go).
    void Create();
    void Destroy();
    void Tick(uint64_t now);
    uint64_t TickDueIn(uint64_t now) const;
    // IQspSIPUI::NotifyMenuLoaded has come: the settings request may open the menu.
    void SetMenusLoaded() { m_bMenusLoaded = true; }

    // The audio tuning wizard, when the UI allows a modal dialog. Afterwards the audio and menu
    // settings are reloaded and the custom login and the settings may open at once.
    void RunAudioTuningWizard() override;
    // IQspSIPUI::NotifyRequestAudioTuningWizard: the SIP module waits until the wizard closed
    // (or was not shown at all), then hears it.
    void RequestAudioTuningWizard();
    void ShowTip(EQspUITip tip) override;
    // The audio manager's answers and the mixer's change notices, for the wizard.
    void OnAudioState(uint32_t state);
    void OnLevels(uint32_t speakerLevel, uint32_t microphoneLevel);
    void OnMicrophoneTestState(bool recording);
    void OnCalibrateAudioComplete(uint32_t level);
    intptr_t OnMixerControlChange(uintptr_t mixer, uint32_t controlId);

    // IQspSIPUI::NotifyRequestCustomLoginDialog. The SIP module waits until the dialog closed; a
    // request that shows no dialog (and finds none open) is answered at once, else it would wait
    // for good. One that cannot show yet is held, not answered: one that comes before Create
    // (the SIP module starts beside the UI and may ask while the main window is still being
    // made), and one that comes while another modal state of the UI passes.
    void RequestCustomLoginDialogForSIP();
    // The UI stands, or its modal state ended: a held login request is asked again, through the
    // UI's own queue, so that it runs after what is under way.
    void AskHeldLogin();
    // IQspSIPUI::NotifyNATMode.
    void OnNATMode(bool discovering, uint32_t mode);

    // IQspSIPUI::NotifyRequestSettingsDialog (also what the account dialogs ask for).
    void RequestSettingsDialog() override;
    CQspAccountDialogs& AccountDialogs() { return m_accounts; }
    // How the UI's windows open configured addresses ("custom_login", session-key addresses).
    IQspURLOpenerHost* URLOpener() { return this; }

    // The message window.
    void MessagesAvailable(const char* text, bool front) { m_messageWindow.MessagesAvailable(text, front); }
    void MessageWindowElementPressed(uint32_t id, uint32_t value) override { m_messageWindow.ButtonPressed(id, value); }
    void RepaintMessageWindow() { m_messageWindow.Repaint(); }
    CQspMessageWindow& MessageWindow() { return m_messageWindow; }

    // True for the message window and the open dialogs of these pieces.
    bool IsOwnWindow(vplat::HWND window) const;
    // The wizard once it has run (null before).
    CQspAudioTuningWizard* Wizard() { return m_wizard.get(); }
    // The settings request's time (the provisioning dialog, the wizard and the diagnostics
    // window's settings command change it).
    CQspSettingsRequest& SettingsRequest() { return *m_settingsRequest; }

private:
    bool MayOpenModalDialog() const;
    uint64_t Now() const;

    // IQspAudioTuningWizardHost
    vplat::HWND GetMainWindow() override;
    bool IsShuttingDown() override { return m_context.ui->IsClosing(); }
    void RequestAudioTest(uint32_t mode) override;
    void ReloadAudioSettings() override;
    uint32_t GetVolumeSlider(bool microphone) override;
    void SetVolumeSlider(bool microphone, uint32_t value) override;
    void OpenURLFromSetting(const CLbString& settingKey) override { QspOpenURLFromSetting(settingKey, this); }
    IQspMenuUnlockSink* GetMenuUnlockSink() override { return m_pMenuUnlockSink; }

    // IQspTipsHost
    bool CanShowModalDialog() override { return MayOpenModalDialog(); }
    void SetModalDialogUp(bool up) override { m_context.ui->SetModal(up); }
    void MinimiseMainWindow() override { m_context.ui->MinimizeMainWindow(); }
    bool MinimizeButtonHides() override;
    bool HideButtonExits() override;
    void ReloadSettingsByType(uint32_t type) override;
    void UpdateLaunchAtStartupMenuEntry(bool) override {
        if (m_context.menuWindows != nullptr) m_context.menuWindows->ReloadMenuValues();
    }
    bool AreMenusLoaded() override { return m_bMenusLoaded; }
    bool IsMenuShown() override;
    void ShowMenu() override;
    void GoToMenuEntry(const char* name) override;
    uint64_t GetTimeMs() override { return Now(); }

    // IQspMessageWindowHost
    bool IsHeadless() override { return m_context.ui->IsHeadless(); }
    bool IsClosing() override { return m_context.ui->IsClosing(); }
    void RequestMessageCheck() override;
    IQspUIElementSink* GetElementSink() override { return m_context.elementSink; }
    bool IsModalDialogOpen() override { return m_context.ui->IsModal(); }
    void SetModalDialogOpen(bool open) override { m_context.ui->SetModal(open); }
    IQspURLOpenerHost* GetURLOpenerHost() override { return this; }
    // The program keeps no activation state of its own for this window.
    void MessageWindowActivated(uintptr_t, intptr_t) override {}

    // IQspAccountDialogsHost
    bool CanOpenModalDialog() override { return MayOpenModalDialog(); }
    IQspHTTPCalls* GetHTTPCalls() override { return m_pHTTPCalls; }
    void NotifyDoneCustomLoginDialog() override;
    void MessagesAvailable(const char* text) override;
    void PressExitElement() override;
    void AskRunMinimised() override;
    bool IsFirstAccountUsable() override;
    CLbString GetProgramFolder() override;
    uint64_t GetSettingsLastOpened() override;
    void SetSettingsLastOpened(uint64_t timeMs) override;

    // IQspURLOpenerHost
    uint32_t GetNATMode() override { return m_nNATMode; }
    void RequestCustomLoginDialog() override { m_accounts.RequestCustomLoginDialogFromLink(); }
    void OpenURLWithSessionKey(const CLbString& url) override;

    TQspDialogHostsContext m_context;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspHTTPCalls* m_pHTTPCalls = nullptr;
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspMenuEntryNavigator* m_pMenuEntries = nullptr;
    IQspMenuUnlockSink* m_pMenuUnlockSink = nullptr;
    bool m_bLoginCloseTold = false;
    bool m_bCreated = false;
    bool m_bLoginHeld = false;
    bool m_bMenusLoaded = false;
    uint32_t m_nNATMode = 0;

    std::unique_ptr<vplat::audio::IMixerSystem> m_pendingMixers;
    std::unique_ptr<vplat::audio::IAudioDeviceNames> m_deviceNames;
    std::unique_ptr<vplat::audio::CMixerDevices> m_mixers;
    std::unique_ptr<CQspAudioTuningWizard> m_wizard;

    // Held apart so that the UI module's units need not know them.
    std::unique_ptr<CQspRunMinimisedQuestion> m_runMinimised;
    std::unique_ptr<CQspMinimiseTip> m_minimiseTip;
    std::unique_ptr<CQspExitTip> m_exitTip;
    std::unique_ptr<CQspSettingsRequest> m_settingsRequest;
    CQspAccountDialogs m_accounts;
    CQspMessageWindow m_messageWindow;
};
