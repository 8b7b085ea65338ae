/*
 * Owns the UI module's dialog pieces (the audio tuning wizard, tips, the run-minimised question,
 * the settings request, the account dialogs and the message window) and implements the host
 * interfaces they call back into, forwarding to the UI host, the skin and the peer modules. Peers
 * and the menu links are plain pointers set after construction and checked for null at every use.
 * Create must run before a login request is shown; until then requests are held and asked again by
 * AskHeldLogin. The wizard and its mixers are built lazily on the first run and kept for later
 * runs.
 */
#include "SIPClient/ui/dialogwire/CQspDialogHosts.h"

#include <algorithm>

#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/interfaces/QspReloadKind.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/settings/QspSoundBackend.h"
#include "SIPClient/ui/dialogs/CQspRunMinimisedQuestion.h"
#include "SIPClient/ui/dialogs/CQspSettingsRequest.h"
#include "SIPClient/ui/dialogs/CQspUsageTips.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "SIPClient/ui/wizard/CQspAudioTuningWizard.h"
#include "platform/Window.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/WaveBackendChoice.h"

namespace {

// The sliders' range on the main window.
constexpr uint32_t kSliderMaximum = 200;

}  // namespace

// The tips, the question and the settings request take this object through IQspTipsHost; the cast
// picks that base out of the several host interfaces the class implements.
CQspDialogHosts::CQspDialogHosts(const TQspDialogHostsContext& context)
    : m_context(context), m_runMinimised(std::make_unique<CQspRunMinimisedQuestion>(static_cast<IQspTipsHost*>(this))),
      m_minimiseTip(std::make_unique<CQspMinimiseTip>(static_cast<IQspTipsHost*>(this))),
      m_exitTip(std::make_unique<CQspExitTip>(static_cast<IQspTipsHost*>(this))),
      m_settingsRequest(std::make_unique<CQspSettingsRequest>(static_cast<IQspTipsHost*>(this))), m_accounts(this),
      m_messageWindow(*this, context.builds) {}

// The wizard holds the mixers; both go before the device names they were made with.
CQspDialogHosts::~CQspDialogHosts() {
    m_wizard.reset();
    m_mixers.reset();
}

void CQspDialogHosts::RequestSettingsDialog() { m_settingsRequest->OnRequestSettingsDialog(); }

void CQspDialogHosts::AskRunMinimised() { m_runMinimised->Ask(); }

uint64_t CQspDialogHosts::GetSettingsLastOpened() { return m_settingsRequest->GetLastOpened(); }

void CQspDialogHosts::SetSettingsLastOpened(uint64_t timeMs) { m_settingsRequest->SetLastOpened(timeMs); }

void CQspDialogHosts::SetPeers(IQspSIPProtocol* sip, IQspHTTPCalls* http, IQspAudioManager* audio) {
    m_pSIPProtocol = sip;
    m_pHTTPCalls = http;
    m_pAudioManager = audio;
}

void CQspDialogHosts::SetAudioDevices(std::unique_ptr<vplat::audio::IMixerSystem> mixers,
                                      std::unique_ptr<vplat::audio::IAudioDeviceNames> names) {
    // The wizard keeps the devices it was made with; new ones take effect with a new wizard.
    m_wizard.reset();
    // Both the current wizard and the mixer wrapper are dropped; the new mixers stay pending until
    // the next run wraps them in CMixerDevices.
    m_mixers.reset();
    m_pendingMixers = std::move(mixers);
    m_deviceNames = std::move(names);
}

void CQspDialogHosts::LoadSettings() {
    m_messageWindow.LoadSettings();
    m_accounts.LoadSettings();
}

void CQspDialogHosts::Create() {
    // A failure is only logged; m_bCreated is still set, so login requests are no longer held.
    if (!m_messageWindow.Create()) QspLogLine("the message window could not be created");
    m_bCreated = true;
}

void CQspDialogHosts::Destroy() {
    // A dialog still open (the program is told to stop while one runs) ends with it.
    if (m_wizard != nullptr && m_wizard->GetSheet() != 0)
        vplat::PostMessage(m_wizard->GetSheet(), vplat::PSM_PRESSBUTTON, vplat::PSBTN_CANCEL, 0);
    // PostMessage only queues the cancel, so the wizard closes the next time its loop reads
    // messages, after this call returns.
    m_messageWindow.Destroy();
    m_accounts.ReleasePictures();
}

void CQspDialogHosts::Tick(uint64_t now) {
    m_messageWindow.Tick(now);
    // Gives the wizard its level fallback on the same tick as the message window.
    if (m_wizard != nullptr) m_wizard->FallBackLevel(now);
}

uint64_t CQspDialogHosts::TickDueIn(uint64_t now) const {
    const uint64_t due = m_messageWindow.TickDueIn(now);
    // Returns the earlier of the two due times, so one wait covers both: message window due in 500
    // ms and wizard in 120 ms gives 120.
    return m_wizard != nullptr ? std::min(due, m_wizard->LevelFallBackDueIn(now)) : due;
}

bool CQspDialogHosts::MayOpenModalDialog() const {
    const IQspUIHost& ui = *m_context.ui;
    // A modal dialog may open only while the UI is not closing, not headless and not already
    // modal.
    return !ui.IsClosing() && !ui.IsHeadless() && !ui.IsModal();
}

// Without a clock the time is 0.
uint64_t CQspDialogHosts::Now() const { return m_context.now != nullptr ? m_context.now() : 0; }

bool CQspDialogHosts::IsOwnWindow(vplat::HWND window) const {
    // A null handle never matches; without this check, 0 would equal the 0 that a closed account
    // dialog or an absent wizard sheet reports.
    if (window == 0) return false;
    return window == m_messageWindow.GetWindow() || window == m_accounts.GetCustomLoginWindow() ||
           window == m_accounts.GetProvisioningWindow() || (m_wizard != nullptr && window == m_wizard->GetSheet());
}

// ---- the audio tuning wizard --------------------------------------------------------------------

void CQspDialogHosts::RunAudioTuningWizard() {
    if (!MayOpenModalDialog()) return;
    // The wizard is built once and reused on later runs, until SetAudioDevices drops it.
    if (m_wizard == nullptr) {
        // The file and null sound devices have no mixers or card names: ALSA stays closed.
        const std::string backend = QspGetSoundBackend();
        // Each device object is made from the sound backend only if SetAudioDevices did not supply
        // one; the pending mixers are moved into the wrapper, which leaves m_pendingMixers null.
        if (m_pendingMixers == nullptr) m_pendingMixers = vplat::audio::CreateMixerSystem(backend);
        if (m_deviceNames == nullptr) m_deviceNames = vplat::audio::CreateDeviceNames(backend);
        m_mixers = std::make_unique<vplat::audio::CMixerDevices>(std::move(m_pendingMixers));
        IQspAudioTuningWizardHost* host = this;
        m_wizard = std::make_unique<CQspAudioTuningWizard>(host, m_mixers.get(), m_deviceNames.get());
    }
    // The modal flag stays set through the run and the reloads, so no other piece opens a dialog
    // meanwhile.
    m_context.ui->SetModal(true);
    // A negative result means the wizard was not shown; the reloads and the release of the modal
    // flag still follow.
    if (m_wizard->Run() < 0) QspLogLine("the audio tuning wizard could not be shown");
    ReloadSettingsByType(kQspReloadUI);
    ReloadSettingsByType(kQspReloadMenuValues);
    m_context.ui->SetModal(false);
    // What the wizard changed may be what the login or the settings were waiting for.
    m_accounts.AllowCustomLoginAtOnce();
    m_settingsRequest->SetLastOpened(0);
}

void CQspDialogHosts::RequestAudioTuningWizard() {
    RunAudioTuningWizard();
    // The SIP module is told even when the wizard was refused, so it never waits forever.
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyDoneAudioTuningWizard();
}

void CQspDialogHosts::OnAudioState(uint32_t state) {
    // This notice and the four that follow reach the wizard only while one exists; a mixer change
    // with no wizard returns 0.
    if (m_wizard != nullptr) m_wizard->OnAudioState(state);
}

void CQspDialogHosts::OnLevels(uint32_t speakerLevel, uint32_t microphoneLevel) {
    if (m_wizard != nullptr) m_wizard->OnLevels(speakerLevel, microphoneLevel);
}

void CQspDialogHosts::OnMicrophoneTestState(bool recording) {
    if (m_wizard != nullptr) m_wizard->OnMicrophoneTestState(recording);
}

void CQspDialogHosts::OnCalibrateAudioComplete(uint32_t level) {
    if (m_wizard != nullptr) m_wizard->OnCalibrateAudioComplete(level);
}

intptr_t CQspDialogHosts::OnMixerControlChange(uintptr_t mixer, uint32_t controlId) {
    return m_wizard != nullptr ? m_wizard->OnMixerControlChange(mixer, controlId) : 0;
}

vplat::HWND CQspDialogHosts::GetMainWindow() { return m_context.ui->GetMainWindow(); }

void CQspDialogHosts::RequestAudioTest(uint32_t mode) {
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestAudioTest(mode);
}

void CQspDialogHosts::ReloadAudioSettings() {
    if (m_pAudioManager != nullptr) m_pAudioManager->NotifyReloadSettings();
}

uint32_t CQspDialogHosts::GetVolumeSlider(bool microphone) {
    // Index 0 is the microphone slider, 1 the other; with no skin or no slider the value is 0.
    const CQspScrollBar* slider = m_context.skin != nullptr ? m_context.skin->sliders[microphone ? 0 : 1] : nullptr;
    return slider != nullptr ? slider->GetValue() : 0;
}

void CQspDialogHosts::SetVolumeSlider(bool microphone, uint32_t value) {
    CQspScrollBar* slider = m_context.skin != nullptr ? m_context.skin->sliders[microphone ? 0 : 1] : nullptr;
    // Values above the range are clamped: 250 is set as 200.
    if (slider != nullptr) slider->SetValue(value > kSliderMaximum ? kSliderMaximum : value, true);
}

// ---- tips and the settings request --------------------------------------------------------------

void CQspDialogHosts::ShowTip(EQspUITip tip) {
    // Every tip other than Minimize shows the exit tip.
    if (tip == EQspUITip::Minimize) m_minimiseTip->Show();
    else m_exitTip->Show();
}

void CQspDialogHosts::ReloadSettingsByType(uint32_t type) {
    // A null self pointer skips the reload.
    if (IQspSIPUI* self = m_context.ui->GetSelf()) self->NotifyReloadSettingsByType(type);
}

bool CQspDialogHosts::MinimizeButtonHides() {
    // A missing setting reads as 0, which means false.
    return QspGetSettingInt(CLbString("settings:minimize_button_hides"), 0) != 0;
}

bool CQspDialogHosts::HideButtonExits() { return QspGetSettingInt(CLbString("settings:hide_button_exits"), 0) != 0; }

bool CQspDialogHosts::IsMenuShown() {
    const CQspButton* menu = m_context.skin != nullptr ? m_context.skin->Button(kQspElementMenu) : nullptr;
    // The menu counts as shown while its skin button is pressed.
    return menu != nullptr && menu->IsPressed();
}

void CQspDialogHosts::ShowMenu() {
    CQspButton* menu = m_context.skin != nullptr ? m_context.skin->Button(kQspElementMenu) : nullptr;
    // Without a skin button the press (value 1) is reported to the element sink instead; with
    // neither, nothing happens.
    if (menu != nullptr) menu->SetPressed(true, true);
    else if (m_context.elementSink != nullptr) m_context.elementSink->NotifyElementPressed(kQspElementMenu, 1);
}

void CQspDialogHosts::GoToMenuEntry(const char* name) {
    if (m_pMenuEntries != nullptr) m_pMenuEntries->GoToMenuEntry(name);
}

// ---- the message window -------------------------------------------------------------------------

void CQspDialogHosts::RequestMessageCheck() {
    if (m_pHTTPCalls != nullptr) m_pHTTPCalls->CheckForMessages();
}

// The HTTP calls module fetches the session key with the custom login's credentials and opens
// the address with it.
void CQspDialogHosts::OpenURLWithSessionKey(const CLbString& url) {
    if (m_pHTTPCalls == nullptr) return;
    CLbString user, password;
    // The credentials come from the custom login, so the key belongs to the account that logged in
    // there.
    m_accounts.CustomLogin().GetSessionCredentials(&user, &password);
    m_pHTTPCalls->OpenURLWithSessionKey(url.GetUTF8(), user.GetUTF8(), password.GetUTF8());
}

// ---- the account dialogs ------------------------------------------------------------------------

void CQspDialogHosts::RequestCustomLoginDialogForSIP() {
    // Without its owner, or beside another modal state, the dialog could not be made, and the SIP
    // module, told it is done, would never ask again: the person would never see the login.
    const IQspUIHost& ui = *m_context.ui;
    // The request is held before Create, or while the UI is modal for something other than an open
    // login window; when the UI is closing or headless it proceeds instead, so that it is answered
    // rather than held forever.
    if (!m_bCreated ||
        (ui.IsModal() && !ui.IsClosing() && !ui.IsHeadless() && m_accounts.GetCustomLoginWindow() == 0)) {
        m_bLoginHeld = true;
        return;
    }
    // Cleared so that the check after the request can tell whether the dialog already reported
    // done during the call.
    m_bLoginCloseTold = false;
    m_accounts.RequestCustomLoginDialog();
    // Nothing shown and nothing reported: the SIP module is answered here, since no dialog will
    // ever close to answer it.
    if (!m_bLoginCloseTold && m_accounts.GetCustomLoginWindow() == 0) NotifyDoneCustomLoginDialog();
}

void CQspDialogHosts::AskHeldLogin() {
    if (!m_bCreated || !m_bLoginHeld) return;
    // The hold is cleared first, so a second call does not ask twice; a request that still cannot
    // show sets it again.
    m_bLoginHeld = false;
    IQspSIPUI* self = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
    // Without the SIP UI peer the request runs directly instead of going through the queue.
    if (self == nullptr) return RequestCustomLoginDialogForSIP();
    self->NotifyRequestCustomLoginDialog();
    QspReleasePeer(self);
}

void CQspDialogHosts::OnNATMode(bool discovering, uint32_t mode) {
    // Only the final mode is kept; notices sent while discovery is still running are ignored.
    if (discovering) return;
    m_nNATMode = mode;
    m_accounts.NotifyNATModeFound(mode);
}

void CQspDialogHosts::NotifyDoneCustomLoginDialog() {
    // Set before the SIP module hears, so that RequestCustomLoginDialogForSIP does not answer the
    // same request twice.
    m_bLoginCloseTold = true;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyDoneCustomLoginDialog();
}

// The account dialogs' messages always bring the window to the front.
void CQspDialogHosts::MessagesAvailable(const char* text) { m_messageWindow.MessagesAvailable(text, true); }

void CQspDialogHosts::PressExitElement() {
    CQspButton* exit = m_context.skin != nullptr ? m_context.skin->Button(kQspElementExit) : nullptr;
    if (exit != nullptr) {
        // A press followed by a release makes a full click, for the button and for the sink alike.
        exit->SetPressed(true, true);
        exit->SetPressed(false, true);
    } else if (m_context.elementSink != nullptr) {
        m_context.elementSink->NotifyElementPressed(kQspElementExit, 1);
        m_context.elementSink->NotifyElementPressed(kQspElementExit, 0);
    }
}

bool CQspDialogHosts::IsFirstAccountUsable() {
    CQspProxyInfo account;
    bool changed = false;
    // The first account (index 0) is usable only if it loads, is complete and has its proxy server
    // enabled.
    if (!CQspNetworkSettings::GetInstance().LoadProxyInfo(0, account, true, &changed)) return false;
    return account.IsComplete() && account.m_bProxyServerEnabled != 0;
}

CLbString CQspDialogHosts::GetProgramFolder() {
    // Without the callback the folder is empty.
    return m_context.programFolder != nullptr ? m_context.programFolder() : CLbString();
}
