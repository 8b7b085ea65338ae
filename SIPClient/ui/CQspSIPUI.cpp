#include "SIPClient/ui/CQspSIPUI.h"

#include <cstring>
#include <strings.h>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbFileFuncs.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/program/QspInstanceRecords.h"
#include "SIPClient/app/program/QspProgramNames.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/program/QspHeadlessCommand.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/CQspMainWindow.h"
#include "SIPClient/ui/dial/QspDialURI.h"
#include "SIPClient/ui/helpers/QspIniData.h"
#include "SIPClient/ui/helpers/QspKeyboardState.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "SIPClient/ui/window/CQspHourglassSection.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "platform/gui/window/Paint.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"

namespace {

uint64_t UINow() { return LbGetTimeMs(); }

bool Setting(const char* key, int32_t defaultValue) { return QspGetSettingInt(CLbString(key), defaultValue) != 0; }

// The program's folder as the dialogs look for their local files in it.
CLbString ProgramFolder() {
    IQspProgram* program = QspGetProgram();
    if (program == nullptr) return CLbString();
    return LbNormalizePath((program->GetProgramDirectory() + "\\").GetUTF8(), false, true);
}

std::vector<int32_t> CodecMagicNumbers() {
    std::vector<int32_t> magic;
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    const int32_t count = codecs.GetCodecCount();
    for (int32_t i = 0; i < count; ++i) magic.push_back(codecs.GetCodecMagicNumberByIndex(i));
    return magic;
}

}  // namespace

CQspSIPUI::CQspSIPUI()
    : m_strWindowClassName(kQspMainWindowClassName), m_frame(*this, m_input),
      m_elementStates(m_frame.Skin(),
                      CQspSkinElementStates::TWindowCalls{[this] { m_commands.RequestRepaint(m_hMainWindow, false); },
                                                          [this] { HideAll(); }, [this] { return m_frame.HasFocus(); },
                                                          [this] { return m_menu.CanCallSelectedEntry(); },
                                                          [this] { return m_menu.CallSelectedEntry(); }}),
      m_lines(m_elementStates, &UINow,
              [this] {
                  CQspCallLines::THost host;
                  host.cleanRegistry = [] {
                      IQspProgram* program = QspGetProgram();
                      return program != nullptr && program->CleanRegistry();
                  };
                  host.addDiagnostics = [this](const CLbString& text) { NotifyAddDiagnosticInformation(text); };
                  host.loginCredentials = [this](CLbString* user, CLbString* password) {
                      m_dialogs.AccountDialogs().CustomLogin().GetSessionCredentials(user, password);
                  };
                  // A number typed as a phone book entry's speed dial calls that entry.
                  host.dialOptions = [this] {
                      TQspDialOptions options = QspDialOptionsFromSettings();
                      options.speedDial = [this](CLbString& text, int32_t* account) {
                          return m_menu.FindSpeedDial(text, account);
                      };
                      return options;
                  };
                  return host;
              }()),
      m_commands(m_lines, m_frame.Skin(), *this, m_menu, m_dialogs),
      m_input(m_lines, m_frame.Skin(), *this, m_menu, m_dialogs, m_commands), m_dialogs([this] {
          TQspDialogHostsContext context;
          context.ui = this;
          context.menuWindows = &m_menu;
          context.skin = &m_frame.Skin();
          context.elementSink = &m_commands;
          context.builds = TQspBuildContext{&QspParseBuildNumber, QspParseBuildNumber(CLbString(kQspBuildText))};
          context.programFolder = &ProgramFolder;
          context.now = &UINow;
          return context;
      }()) {
    m_menu.SetURLOpener(m_dialogs.URLOpener());
    // Virtual keys sent from outside (the handset) go through the window's key dispatch.
    m_commands.SetKeyHandler([this](uint32_t key, uint32_t modifier, bool down) {
        if (down) m_input.OnKeyDown(key, modifier);
        else m_input.OnKeyUp(key, modifier);
    });
}

// The window belongs to this module's thread and is gone by stage 5; this is the last resort.
CQspSIPUI::~CQspSIPUI() {
    m_bDestroying = true;
    QspSetWindowActivityHook(nullptr, this);
    if (m_hMainWindow != 0 && vplat::IsWindow(m_hMainWindow)) vplat::DestroyWindow(m_hMainWindow);
    m_lines.DeleteAllLines();
}

void CQspSIPUI::ReleaseWindowReference() {
    // A window destroyed by the destructor itself holds no reference any more.
    if (!m_bDestroying) Unreference();
}

void CQspSIPUI::SetModal(bool modal) {
    m_frame.SetModal(modal);
    if (!modal) m_dialogs.AskHeldLogin();
}

int32_t CQspSIPUI::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("UI thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pHTTPCalls = QspFindPeer<IQspHTTPCalls>(kModuleGUIDText_CQspHTTPCalls);
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pUSB = QspFindPeer<IQspUSB>(kModuleGUIDText_CQspUSB);
        m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        m_pBurrows = QspFindPeer<IQspBurrows>(kModuleGUIDText_CQspBurrows);
        m_pHollo = QspFindPeer<IQspHollo>(kModuleGUIDText_CQspHollo);
        QspLogPeersFound("CQspSIPUI", m_pSIPProtocol, m_pHTTPCalls, m_pAudioManager, m_pUSB, m_pRTPManager, m_pBurrows,
                         m_pHollo);
        m_lines.SetPeers(m_pSIPProtocol, m_pHTTPCalls, m_pUSB);
        m_commands.SetPeers(m_pSIPProtocol, m_pUSB);
        m_input.SetPeers(m_pSIPProtocol);
        m_dialogs.SetPeers(m_pSIPProtocol, m_pHTTPCalls, m_pAudioManager);
        m_menu.SetPeers(m_pAudioManager);
    } else if (stage == 2) {
        m_lines.LoadLineCounts();
        QspRegisterDialogResources();
        m_menu.LoadSettings();
        CopyDiagnosticsText();
        m_lines.SetLastDialledNumber(QspGetSettingString(CLbString("last_dialed:Number"), CLbString()));
        // Completion offers what was dialled in earlier runs too.
        for (const CLbString& number : QspLoadLastDialedNumbers()) m_lines.DialledNumbers().AddTail(number);
        m_dialogs.LoadSettings();
        LoadUISettings();
        // Another start finds the running phone by this class, headless or not.
        m_strWindowClassName = kQspMainWindowClassName;
        const bool headless = QspIsHeadless();
        CQspMainWindow::AttachDisplay(headless);
        const int show = headless || Setting("settings:StartMinimized", 0) ? vplat::SW_HIDE : vplat::SW_SHOWNORMAL;
        if (!QspRegisterMainWindowClass(m_strWindowClassName.GetUTF8()) ||
            !QspCreateMainWindow(this, m_strWindowClassName.GetUTF8(), show, &m_hMainWindow)) {
            QspLogLine("the main window could not be created");
            m_hMainWindow = 0;
        }
        m_lines.ShowRedialWhenDialled();
        // A phone that starts hidden needs the tray to come back from: without one it starts
        // minimised.
        if (show == vplat::SW_HIDE && !headless && m_hMainWindow != 0 && !m_frame.HasTrayIcon())
            vplat::ShowWindow(m_hMainWindow, vplat::SW_MINIMIZE);
        m_menu.Create();
        m_dialogs.SetMenuUnlockSink(&m_menu);
        m_dialogs.Create();
        m_dialogs.SetMenuEntryNavigator(&m_menu);
        m_tick.Start(CLbTimer::GetInstance(), m_proxyILbTimerSink.GetInterface());
        QspSetWindowActivityHook(&CQspSIPUI::OnWindowActivity, this);
        // A login asked for before the window stood runs after this stage, not inside it.
        m_dialogs.AskHeldLogin();
    }
    return CLbLifeTime::Init(stage);
}

void CQspSIPUI::LoadUISettings() {
    const std::vector<int32_t> magic = CodecMagicNumbers();
    m_lines.LoadUISettings(magic);
    m_codecElements.assign(magic.size(), 0);
    for (size_t i = 0; i < magic.size(); ++i) {
        const int32_t element = m_lines.GetCodecElement(static_cast<int32_t>(i));
        m_codecElements[i] = element > 0 ? static_cast<uint32_t>(element) : 0;
    }
    m_frame.Skin().codecElements = m_codecElements.data();
    m_frame.Skin().codecElementCount = static_cast<uint32_t>(m_codecElements.size());
    m_bMinimizeButtonHides = Setting("settings:minimize_button_hides", 0);
    m_bHideButtonExits = Setting("settings:hide_button_exits", 0);
    m_nInactiveGreyness = static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:InactiveGreyness"), 0));
    ReloadAccounts();
    m_commands.LoadSettings();
    m_frame.LoadRepaintSettings();
    QspApplyElementSettings(&m_frame.Skin());
    RepaintAll();
    m_menu.ReloadSettings();
}

void CQspSIPUI::ReloadAccounts() {
    m_accounts.Refresh();
    ReportUnusableAccounts();
}

void CQspSIPUI::ReportUnusableAccounts() {
    for (int32_t n = 0; n < kQspDialAccountCount; ++n) {
        CQspProxyInfo account;
        bool changed = false;
        // Read tolerantly: a value the record refuses leaves the others to tell about.
        CQspNetworkSettings::GetInstance().LoadProxyInfo(n, account, true, &changed);
        std::string lacks;
        // An account nobody set up is no news; one with any of its texts set is.
        if (!(account.GetUsername().IsEmpty() && account.GetDisplayName().IsEmpty() && account.GetDomain().IsEmpty() &&
              account.GetProxyServer().IsEmpty()))
            lacks = QspDialAccountLacks(account);
        if (lacks == m_strAccountsTold[n]) continue;
        m_strAccountsTold[n] = lacks;
        if (!lacks.empty()) QspTellError(("account " + std::to_string(n) + ": " + lacks).c_str());
    }
}

// The levels a person set on the sliders and the microphone meter's mark are there at the next
// start.
void CQspSIPUI::SaveLevels() {
    const CQspSkin& skin = m_frame.Skin();
    if (skin.sliders[0] != nullptr)
        QspSetSettingInt(CLbString("settings:MicrophoneLevel"), static_cast<int32_t>(skin.sliders[0]->GetValue()),
                         false);
    if (skin.sliders[1] != nullptr)
        QspSetSettingInt(CLbString("settings:SpeakerLevel"), static_cast<int32_t>(skin.sliders[1]->GetValue()), false);
    if (skin.meters[0] != nullptr)
        QspSetSettingInt(CLbString("settings:SilenceDetectionLevel"), static_cast<int32_t>(skin.meters[0]->GetValue()),
                         false);
    if (skin.meters[1] != nullptr)
        QspSetSettingInt(CLbString("settings:SpeakerSilenceDetectionLevel"),
                         static_cast<int32_t>(skin.meters[1]->GetValue()), false);
}

int32_t CQspSIPUI::Done(uint32_t stage) {
    if (stage == 5) {
        SaveLevels();
        if (!m_lines.GetLastDialledNumber().IsEmpty())
            QspSetSettingString(CLbString("last_dialed:Number"), m_lines.GetLastDialledNumber(), false);
        std::vector<CLbString> dialled;
        for (auto* node = m_lines.GetDialledNumbers().GetHeadPosition(); node != nullptr; node = node->pNext)
            dialled.push_back(node->value);
        QspSaveLastDialedNumbers(dialled);
        m_bClosing = true;
        m_lines.SetClosing();
        m_frame.SetClosing();
        // The lists are saved and a load still running is stopped before the windows go.
        m_menu.Destroy();
        if (m_hMainWindow != 0) vplat::DestroyWindow(m_hMainWindow);
        m_hMainWindow = 0;
        m_frame.SetDone();
        m_dialogs.Destroy();
        QspUnregisterMainWindowClass(m_strWindowClassName.GetUTF8());
        CQspMainWindow::DetachDisplay();
        QspSetWindowActivityHook(nullptr, this);
        m_tick.Stop();
        if (CLbTimer* timer = CLbTimer::GetInstance()) {
            // A one-shot timer still pending would call an object that is gone.
            for (uint32_t id : m_oneShotTimers) timer->RemoveTimer(id);
        }
        m_oneShotTimers.clear();
        m_lines.SetPeers(nullptr, nullptr, nullptr);
        m_commands.SetPeers(nullptr, nullptr);
        m_input.SetPeers(nullptr);
        m_dialogs.SetPeers(nullptr, nullptr, nullptr);
        m_menu.SetPeers(nullptr);
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pHTTPCalls);
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pUSB);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pBurrows);
        QspReleasePeer(m_pHollo);
        m_lines.DeleteAllLines();
    } else if (stage == 6) {
        m_lines.DeleteAllLines();
    }
    return CLbLifeTime::Done(stage);
}

int32_t CQspSIPUI::NotifyTimeEvent(uint32_t id, uint32_t event) {
    const bool woken = m_tick.OnTimeEvent(id, event);
    if (m_bClosing || event != 0) return 0;
    const uint64_t now = UINow();
    // Id 0 is a tick given by hand (tests) while the timer's own is parked.
    if (!woken && id != 0 && id != m_tick.GetTickId()) {
        std::erase(m_oneShotTimers, id);
        // A one-shot timer: the exit's settle time, or a repaint the throttle deferred.
        CheckExitCompletion(now);
        m_frame.RunDeferredRepaint(now);
        return 0;
    }
    m_lines.CheckFlashTimeout(now);
    // The elements' own tick: flashing keys change phase, held keys auto-release.
    CQspSkin& skin = m_frame.Skin();
    for (CQspButton* button : skin.buttons)
        if (button != nullptr) button->OnTimer();
    for (CQspScrollBar* slider : skin.sliders)
        if (slider != nullptr) slider->OnTimer();
    for (CQspMeterBar* meter : skin.meters)
        if (meter != nullptr) meter->OnTimer();
    m_lines.RefreshLineDisplay(now);
    m_lines.FallBackLevels(now);
    CheckExitCompletion(now);
    m_input.PollPushToTalkKey();
    m_lines.UpdateRingingDisplay(now, true);
    m_menu.Tick(now);
    CopyDiagnosticsText();
    m_dialogs.Tick(now);
    // The phone was activated from another program (or the tray): all of its windows come forward.
    if (m_frame.TakeShowThePhoneRequest()) m_lines.RequestPopToTop();
    if (m_lines.TakePopToTop()) {
        // A modal window of the phone (its dialog, a file dialog, a message box) stays in front: it
        // gets the keyboard, and the main window, which waits on it, stays where it is.
        if (m_frame.IsModal()) FocusModalWindow();
        else if (!QspIsHeadless() && m_bSkipNextPopToTop) m_bSkipNextPopToTop = false;
        else if (!QspIsHeadless()) BringToTop();
    }
    m_frame.RunDeferredRepaint(now);
    if (id != 0) ParkTickIfIdle(now);
    return 0;
}

uint64_t CQspSIPUI::TickDueIn(uint64_t now) {
    if (m_lines.TickHasWork() || m_frame.IsShowThePhoneRequested() || m_input.IsPushToTalkDown() ||
        m_menu.TickHasWork() || m_menu.Diagnostics().GetTextRevision() != m_nDiagnosticsRevision)
        return 0;
    for (const CQspButton* button : m_frame.Skin().buttons)
        if (button != nullptr && button->NeedsTimer()) return 0;
    return m_dialogs.TickDueIn(now);
}

// An idle phone does not wake for the tick: it stops until its next due time, or until work
// (a notice from another module, or a message to one of the windows) comes in.
void CQspSIPUI::ParkTickIfIdle(uint64_t now) {
    if (!m_tick.IsTicking() || m_bClosing) return;
    const uint64_t due = TickDueIn(now);
    if (due == 0) return;
    m_tick.Park(due == UINT64_MAX ? CLbParkingTick::kNoWake : due);
}

void CQspSIPUI::OnWindowActivity(void* context) { static_cast<CQspSIPUI*>(context)->m_tick.Unpark(); }

void CQspSIPUI::CheckExitCompletion(uint64_t now) {
    if (m_bQuitPosted || !m_lines.IsExitComplete(now)) return;
    m_bQuitPosted = true;
    QspLogLine(m_lines.IsProtocolShutDown() ? "SIP protocol shut down; quitting"
                                            : "the SIP protocol did not report its shutdown in time; quitting");
    if (IQspProgram* program = QspGetProgram()) program->PostQuit();
}

void CQspSIPUI::BringToTop() {
    if (m_hMainWindow == 0) return;
    // Where the person is typing now, if that is in one of the phone's windows: raising the main
    // window must not pull the keys away from the menu's edit box or a dialog.
    vplat::HWND keep = vplat::GetFocus();
    vplat::HWND top = keep;
    while (top != 0 && vplat::GetParent(top) != 0) top = vplat::GetParent(top);
    if (keep == m_hMainWindow || !IsOwnWindow(top) || !vplat::IsWindowVisible(top) || QspIsWindowMinimised(top))
        keep = 0;
    // Activating the main window on the way would move the display's focus there and back; keys
    // typed meanwhile would reach the main window.
    const uint32_t activation = keep != 0 ? vplat::SWP_NOACTIVATE : 0;
    if (!QspIsWindowMinimised(m_hMainWindow)) {
        const uint32_t flags = vplat::SWP_NOMOVE | vplat::SWP_NOSIZE | vplat::SWP_SHOWWINDOW | activation;
        vplat::SetWindowPos(m_hMainWindow, vplat::HWND_TOPMOST, 0, 0, 0, 0, flags);
        if (!Setting("settings:AlwaysOnTop", 0))
            vplat::SetWindowPos(m_hMainWindow, vplat::HWND_NOTOPMOST, 0, 0, 0, 0, flags);
    } else {
        vplat::ShowWindow(m_hMainWindow, vplat::SW_RESTORE);
    }
    if (keep != 0)
        vplat::SetWindowPos(m_hMainWindow, vplat::HWND_TOP, 0, 0, 0, 0,
                            vplat::SWP_NOMOVE | vplat::SWP_NOSIZE | vplat::SWP_NOACTIVATE);
    else vplat::BringWindowToTop(m_hMainWindow);
    // The menu and diagnostics windows come forward after the phone, so they are not left under it.
    m_menu.BringToTop();
    vplat::SetFocus(keep != 0 && vplat::IsWindow(keep) ? keep : m_hMainWindow);
}

void CQspSIPUI::FocusModalWindow() {
    // The phone's own dialog is known; a file dialog or a message box is the window the thread
    // activated for it.
    vplat::HWND modal = QspGetCurrentDialog();
    if (modal == 0 || !vplat::IsWindow(modal)) modal = vplat::GetActiveWindow();
    if (modal == 0 || modal == m_hMainWindow || !vplat::IsWindowVisible(modal)) return;
    // Typing in one of its boxes goes on there.
    for (vplat::HWND w = vplat::GetFocus(); w != 0; w = vplat::GetParent(w))
        if (w == modal) return;
    vplat::SetFocus(modal);
}

void CQspSIPUI::HideAll() {
    m_lines.TakePopToTop();
    // The click on the close button may itself have activated the phone, asking to bring it
    // forward: that request is over, or the phone would come straight back.
    m_frame.TakeShowThePhoneRequest();
    // The tray icon keeps the program reachable. Without a tray to hold it the window is
    // minimised instead: it stays in the task bar, never hidden past reach.
    // (Headless there is no window to keep in reach: it stays hidden.)
    m_frame.SetTrayIcon(true);
    const bool hide = m_frame.HasTrayIcon() || QspIsHeadless();
    if (m_hMainWindow != 0) vplat::ShowWindow(m_hMainWindow, hide ? vplat::SW_HIDE : vplat::SW_MINIMIZE);
    if (hide) m_menu.HideWindows();
    // On the log, so that a phone seen again after this can be told from one never hidden.
    if (!QspIsHeadless()) QspLogLine(hide ? "main window hidden into the tray" : "main window minimised: no tray");
}

bool CQspSIPUI::HasTray() {
    m_frame.SetTrayIcon(true);
    return m_frame.HasTrayIcon();
}

// ---- the main window ------------------------------------------------------------------------------

intptr_t CQspSIPUI::OnWindowMessage(uint32_t kind, TQspWindowMessage& message) {
    if (kind != kQspWindowKindMain) return 0;
    if (message.message == vplat::WM_CREATE) m_hMainWindow = message.window;
    if (message.message == QSP_WM_SHOWWINDOW) {
        // Another start asked for the phone: it comes forward on the next tick.
        QspLogLine("main window brought to the front for another start");
        m_lines.RequestPopToTop();
        message.defaultProcessing = false;
        return 0;
    }
    if (message.message == vplat::MM_MIXM_CONTROL_CHANGE) {
        message.defaultProcessing = false;
        return m_dialogs.OnMixerControlChange(message.wParam, static_cast<uint32_t>(message.lParam));
    }
    return m_frame.OnMessage(message);
}

bool CQspSIPUI::IsHeadless() const { return QspIsHeadless(); }

vplat::HWND CQspSIPUI::HiddenWindow() const { return vplat::FindWindow(kQspHiddenWindowClassName); }

bool CQspSIPUI::IsStopRequested() const {
    IQspProgram* program = QspGetProgram();
    return program != nullptr && program->IsCloseRequested();
}

bool CQspSIPUI::OnCopyData(intptr_t record) {
    const auto* data = reinterpret_cast<const vplat::COPYDATASTRUCT*>(record);
    CLbString command = QspGetInstanceCommandText(data);
    if (!command.IsEmpty()) {
        CLbString line("command from another start: ");
        line += command;
        QspLogLine(line);
        RunCommand(command);
        return true;
    }
    CLbString dialString = QspGetInstanceMessageText(data);
    if (dialString.IsEmpty()) return false;
    CLbString line("dial string from another start: ");
    line += dialString;
    QspLogLine(line);
    DialNumber(dialString);
    return true;
}

void CQspSIPUI::OnSkinLoaded() {
    if (m_frame.Skin().window == 0) return;
    // The first pop-to-top after the skin is loaded is the phone's own start, not a request.
    m_bSkipNextPopToTop = false;
    m_input.CreateToolTipControl(m_frame.Skin().window);
}

bool CQspSIPUI::IsOwnWindow(vplat::HWND window) const {
    return window != 0 &&
           (window == m_hMainWindow || window == m_input.GetToolTipControl() || window == QspGetCurrentDialog() ||
            m_menu.IsOwnWindow(window) || m_dialogs.IsOwnWindow(window));
}

void CQspSIPUI::RepaintMainWindow(bool force) { m_frame.RequestRepaint(force, UINow()); }

void CQspSIPUI::RepaintOtherWindow(vplat::HWND window, bool) {
    // 0 stands for every other window.
    if (window == 0 || window == m_dialogs.MessageWindow().GetWindow()) m_dialogs.RepaintMessageWindow();
}

void CQspSIPUI::AddOneShotTimer(uint32_t ms) {
    if (m_bClosing) return;
    if (CLbTimer* timer = CLbTimer::GetInstance()) {
        const uint32_t id = timer->AddTimer(m_proxyILbTimerSink.GetInterface(), ms, false);
        if (id != 0) m_oneShotTimers.push_back(id);
    }
}

void CQspSIPUI::MinimizeMainWindow() {
    if (m_hMainWindow != 0) vplat::ShowWindow(m_hMainWindow, vplat::SW_MINIMIZE);
}

void CQspSIPUI::OpenURL(const CLbString& url) { QspOpenConfiguredURL(url, m_dialogs.URLOpener()); }

void CQspSIPUI::CloseCurrentDialog() { QspCloseCurrentDialog(); }

int32_t CQspSIPUI::NotifyUIEvent(uint32_t elementId, uint32_t value) {
    if (!m_bClosing) m_commands.NotifyUIEvent(elementId, value);
    return 0;
}

int32_t CQspSIPUI::NotifyDialIfCanDial(bool flag) {
    if (!m_bClosing) m_commands.NotifyDialIfCanDial(flag);
    return 0;
}

int32_t CQspSIPUI::NotifyAllowTones(bool allow) {
    if (!m_bClosing) m_commands.NotifyAllowTones(allow);
    return 0;
}

int32_t CQspSIPUI::NotifyActivateMenuIfNotActive() {
    if (!m_bClosing) m_commands.NotifyActivateMenuIfNotActive();
    return 0;
}

int32_t CQspSIPUI::NotifyVirtualKeyDown(uint32_t key, uint32_t flags, bool toMenu) {
    if (!m_bClosing) m_commands.NotifyVirtualKeyDown(key, flags, toMenu);
    return 0;
}

int32_t CQspSIPUI::NotifyVirtualKeyUp(uint32_t key, uint32_t flags, bool toMenu) {
    if (!m_bClosing) m_commands.NotifyVirtualKeyUp(key, flags, toMenu);
    return 0;
}

bool CQspSIPUI::SetTextMessageIconVisible(uint32_t elementId, bool visible) {
    if (elementId < kQspElementSmsFirst || elementId > kQspElementSmsLast) return false;
    CQspButton* button = m_frame.Skin().Button(elementId);
    if (button == nullptr) return false;
    if (button->IsVisible() != visible) button->SetVisible(visible, true);
    QspSetElementToolTip(&m_frame.Skin(), elementId, nullptr);
    return true;
}
