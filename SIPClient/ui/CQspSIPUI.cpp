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
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "SIPClient/ui/window/CQspHourglassSection.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "platform/gui/window/Paint.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"

namespace {

// "Name a b c" plus the texts in quotes, then the blank line that ends a diagnostics entry.
CLbString Entry(const char* name, std::initializer_list<uint32_t> numbers, std::initializer_list<const char*> texts = {}) {
    CLbString entry(name);
    for (uint32_t n : numbers) {
        entry += " ";
        entry += CLbString(static_cast<unsigned long>(n));
    }
    for (const char* t : texts) {
        entry += " \"";
        entry += t != nullptr ? t : "";
        entry += "\"";
    }
    entry += "\r\n\r\n";
    return entry;
}

// Line events in their raw form, one line each on the log (scripts and tests read them).
void LogLineEvent(const CLbString& entry, const char* note = nullptr) {
    CLbString line("line: ");
    line += entry;
    line.TrimRight("\r\n");
    if (note != nullptr) line += note;
    QspLogLine(line);
}

uint64_t Now() { return LbGetTimeMs(); }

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
    : m_strWindowClassName(kQspMainWindowClassName),
      m_frame(*this),
      m_elementStates(m_frame.Skin(),
                      CQspSkinElementStates::TWindowCalls{[this] { m_commands.RequestRepaint(m_hMainWindow, false); },
                                                          [this] { HideAll(); }, [this] { return m_frame.HasFocus(); },
                                                          [this] { return m_menu.CanCallSelectedEntry(); },
                                                          [this] { return m_menu.CallSelectedEntry(); }}),
      m_lines(m_elementStates, &Now, [this] {
          CQspCallLines::THost host;
          host.cleanRegistry = [] {
              IQspProgram* program = QspGetProgram();
              return program != nullptr && program->CleanRegistry();
          };
          host.addDiagnostics = [this](const CLbString& text) { NotifyAddDiagnosticInformation(text); };
          // A number typed as a phone book entry's speed dial calls that entry.
          host.dialOptions = [this] {
              TQspDialOptions options = QspDialOptionsFromSettings();
              options.speedDial = [this](CLbString& text, int32_t* account) { return m_menu.FindSpeedDial(text, account); };
              return options;
          };
          return host;
      }()),
      m_commands(m_lines, m_frame.Skin(), *this, &Now),
      m_input(m_lines, m_frame.Skin(), *this, m_commands),
      m_dialogs([this] {
          TQspDialogHostsContext context;
          context.ui = this;
          context.skin = &m_frame.Skin();
          context.elementSink = &m_commands;
          context.builds = TQspBuildContext{&QspParseBuildNumber, QspParseBuildNumber(CLbString(kQspBuildText))};
          context.programFolder = &ProgramFolder;
          context.now = &Now;
          return context;
      }()) {
    // Virtual keys sent from outside (the handset) go through the window's key dispatch.
    m_commands.SetKeyHandler([this](uint32_t key, uint32_t modifier, bool down) {
        if (down)
            m_input.OnKeyDown(key, modifier);
        else
            m_input.OnKeyUp(key, modifier);
    });
}

// The window belongs to this module's thread and is gone by stage 5; this is the last resort.
CQspSIPUI::~CQspSIPUI() {
    m_bDestroying = true;
    if (m_hMainWindow != 0 && vplat::IsWindow(m_hMainWindow)) vplat::DestroyWindow(m_hMainWindow);
    m_lines.DeleteAllLines();
}

void CQspSIPUI::ReleaseWindowReference() {
    // A window destroyed by the destructor itself holds no reference any more.
    if (!m_bDestroying) Unreference();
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
        QspLogPeersFound("CQspSIPUI", m_pSIPProtocol, m_pHTTPCalls, m_pAudioManager, m_pUSB, m_pRTPManager,
                         m_pBurrows, m_pHollo);
        m_lines.SetPeers(m_pSIPProtocol, m_pHTTPCalls, m_pUSB);
        m_commands.SetPeers(m_pSIPProtocol, m_pUSB);
        m_input.SetPeers(m_pSIPProtocol);
        m_dialogs.SetPeers(m_pSIPProtocol, m_pHTTPCalls, m_pAudioManager);
    } else if (stage == 2) {
        m_lines.LoadLineCounts();
        QspRegisterDialogResources();
        m_menu.LoadSettings();
        CopyDiagnosticsText();
        m_lines.SetLastDialledNumber(QspGetSettingString(CLbString("last_dialed:Number"), CLbString()));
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
        m_menu.Create();
        m_dialogs.SetMenuUnlockSink(this);
        m_dialogs.Create();
        m_dialogs.SetMenuEntryNavigator(this);
        if (CLbTimer* timer = CLbTimer::GetInstance())
            m_nTickTimerId = timer->AddTimer(m_proxyILbTimerSink.GetInterface(), kTickMs, true);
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
    m_accounts.Refresh();
    m_commands.LoadSettings();
    QspApplyElementSettings(&m_frame.Skin());
    RepaintAll();
    m_menu.ReloadSettings();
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

int32_t CQspSIPUI::Done(uint32_t stage) {
    if (stage == 5) {
        if (!m_lines.GetLastDialledNumber().IsEmpty())
            QspSetSettingString(CLbString("last_dialed:Number"), m_lines.GetLastDialledNumber(), false);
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
        if (CLbTimer* timer = CLbTimer::GetInstance()) {
            if (m_nTickTimerId != 0) timer->RemoveTimer(m_nTickTimerId);
            // A one-shot timer still pending would call an object that is gone.
            for (uint32_t id : m_oneShotTimers) timer->RemoveTimer(id);
        }
        m_oneShotTimers.clear();
        m_nTickTimerId = 0;
        m_lines.SetPeers(nullptr, nullptr, nullptr);
        m_commands.SetPeers(nullptr, nullptr);
        m_input.SetPeers(nullptr);
        m_dialogs.SetPeers(nullptr, nullptr, nullptr);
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
    if (m_bClosing || event != 0) return 0;
    const uint64_t now = Now();
    if (id != m_nTickTimerId) {
        std::erase(m_oneShotTimers, id);
        // A one-shot timer: the exit's settle time, or a repaint the throttle deferred.
        CheckExitCompletion(now);
        m_commands.RunDeferredRepaint(now);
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
    CheckExitCompletion(now);
    m_input.PollPushToTalkKey();
    m_lines.UpdateRingingDisplay(now, true);
    m_menu.Tick(now);
    CopyDiagnosticsText();
    m_dialogs.Tick(now);
    // The phone was activated from another program (or the tray): all of its windows come forward.
    if (m_frame.TakeShowThePhoneRequest()) m_lines.RequestPopToTop();
    if (m_lines.TakePopToTop() && !QspIsHeadless()) {
        if (m_bSkipNextPopToTop)
            m_bSkipNextPopToTop = false;
        else
            BringToTop();
    }
    m_commands.RunDeferredRepaint(now);
    return 0;
}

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
    if (keep == m_hMainWindow || !IsOwnWindow(top) || !vplat::IsWindowVisible(top) || vplat::IsIconic(top)) keep = 0;
    // Activating the main window on the way would move the display's focus there and back; keys
    // typed meanwhile would reach the main window.
    const uint32_t activation = keep != 0 ? vplat::SWP_NOACTIVATE : 0;
    if (!vplat::IsIconic(m_hMainWindow)) {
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
    else
        vplat::BringWindowToTop(m_hMainWindow);
    // The menu and diagnostics windows come forward after the phone, so they are not left under it.
    m_menu.BringToTop();
    vplat::SetFocus(keep != 0 && vplat::IsWindow(keep) ? keep : m_hMainWindow);
}

void CQspSIPUI::HideAll() {
    m_lines.TakePopToTop();
    if (m_hMainWindow != 0) vplat::ShowWindow(m_hMainWindow, vplat::SW_HIDE);
    m_menu.HideWindows();
    // The tray icon keeps the program reachable.
    m_frame.SetTrayIcon(true);
}

// ---- dialling and commands ---------------------------------------------------------------------

void CQspSIPUI::DialNumber(const char* text) {
    if (m_bClosing || text == nullptr || text[0] == '\0') return;
    CLbString note("UI: dialing ");
    note += text;
    QspLogLine(note);
    if (m_pSIPProtocol == nullptr) {
        QspLogLine("no SIP protocol component to dial with");
        return;
    }
    CLbString uri(text);
    int32_t proxyId = 0;
    if (!m_lines.MakeDialURI(uri, &proxyId, -1)) {
        QspTellError("no usable account to dial with");
        return;
    }
    if (m_lines.FindFreeLineId() == -1) {
        QspTellError("no free line to dial on");
        return;
    }
    m_lines.DialNumber(CLbString(text));
}

void CQspSIPUI::CommandOutcome(bool done, const std::string& text) {
    QspLogLine(((done ? "command: " : "command refused: ") + text).c_str());
    if (IQspProgram* program = QspGetProgram()) program->SetCommandResult(done, text);
}

void CQspSIPUI::RunCommand(const char* text) {
    TQspHeadlessCommand command;
    std::string reason;
    if (!QspParseHeadlessCommand(text, &command, &reason, QspHeadlessCommandLineCount()))
        return CommandOutcome(false, reason);
    if (m_pSIPProtocol == nullptr) return CommandOutcome(false, "no SIP protocol component");
    if (m_bClosing || m_lines.IsExitRequested()) return CommandOutcome(false, "the phone is closing");
    const int32_t current = m_lines.GetCurrentLine();
    const int32_t line = command.line != 0 ? static_cast<int32_t>(command.line) : current;
    const bool needsLine = command.kind != EQspHeadlessCommand::kMute && command.kind != EQspHeadlessCommand::kUnmute &&
                           command.kind != EQspHeadlessCommand::kResume;
    if (needsLine && line == -1) return CommandOutcome(false, "no line is selected");
    const TLineInfo* record = line != -1 ? m_lines.FindLine(line, true, false) : nullptr;
    const std::string lineName = "line " + std::to_string(line);
    switch (command.kind) {
    case EQspHeadlessCommand::kHold:
        // Holding is what follows from selecting no line; another line is held already.
        if (line != current) return CommandOutcome(false, "only the selected line is off hold");
        m_nHeldLine = line;
        m_lines.SelectLine(-1);
        return CommandOutcome(true, "holding " + lineName);
    case EQspHeadlessCommand::kResume: {
        const int32_t target = command.line != 0 ? static_cast<int32_t>(command.line) : m_nHeldLine;
        if (target == -1) return CommandOutcome(false, "no line is on hold");
        m_nHeldLine = -1;
        m_lines.SelectLine(target);
        return CommandOutcome(true, "resuming line " + std::to_string(target));
    }
    case EQspHeadlessCommand::kAnswer:
        if (record == nullptr || record->state < 3 || record->state > 5)
            return CommandOutcome(false, lineName + " is not ringing");
        m_lines.SelectLine(line);
        return CommandOutcome(true, "answering " + lineName);
    case EQspHeadlessCommand::kHangup:
        if (record == nullptr) return CommandOutcome(false, lineName + " has no call");
        m_pSIPProtocol->RequestLineHangup(static_cast<uint32_t>(line));
        return CommandOutcome(true, "hanging up " + lineName);
    case EQspHeadlessCommand::kMute:
    case EQspHeadlessCommand::kUnmute: {
        const bool mute = command.kind == EQspHeadlessCommand::kMute;
        m_pSIPProtocol->RequestMute(mute);
        return CommandOutcome(true, mute ? "microphone muted" : "microphone on");
    }
    case EQspHeadlessCommand::kDtmf:
        if (record == nullptr) return CommandOutcome(false, lineName + " has no call");
        for (char key : command.argument)
            m_pSIPProtocol->RequestDTMF(static_cast<uint32_t>(line), static_cast<uint32_t>(QspDtmfKeyId(key)), true,
                                        false);
        return CommandOutcome(true, "sending " + command.argument + " on " + lineName);
    case EQspHeadlessCommand::kTransfer: {
        if (record == nullptr) return CommandOutcome(false, lineName + " has no call");
        CLbString uri(command.argument.c_str());
        int32_t proxyId = 0;
        if (!m_lines.MakeDialURI(uri, &proxyId, record->proxyId))
            return CommandOutcome(false, "no usable account to make the transfer target with");
        m_pSIPProtocol->RequestTransfer(static_cast<uint32_t>(line), uri.GetUTF8());
        return CommandOutcome(true, "transferring " + lineName + " to " + uri.GetUTF8());
    }
    }
}

void CQspSIPUI::Exit() {
    if (m_lines.IsExitRequested()) return;
    if (m_pSIPProtocol == nullptr) {
        m_bQuitPosted = true;
        if (IQspProgram* program = QspGetProgram()) program->PostQuit();
        return;
    }
    m_lines.RequestExit();
}

// ---- diagnostics -----------------------------------------------------------------------------

void CQspSIPUI::AddDiagnostics(const CLbString& text) {
    m_menu.AddDiagnosticsText(text.GetUTF8());
    CopyDiagnosticsText();
}

void CQspSIPUI::CopyDiagnosticsText() {
    const CQspDiagnosticsWindow& window = m_menu.Diagnostics();
    if (window.GetTextRevision() == m_nDiagnosticsRevision) return;
    m_nDiagnosticsRevision = window.GetTextRevision();
    std::lock_guard<std::mutex> guard(m_diagnosticsLock);
    // A private copy: the window's text is shared copy-on-write and changes on this thread.
    m_strDiagnostics = CLbString(window.GetText().GetUTF8());
}

CLbString CQspSIPUI::GetDiagnosticsText() const {
    std::lock_guard<std::mutex> guard(m_diagnosticsLock);
    CLbString copy(m_strDiagnostics.GetUTF8());
    return copy;
}

int32_t CQspSIPUI::NotifyAddDiagnosticInformation(const char* information) {
    if (m_bClosing || information == nullptr) return 0;
    AddDiagnostics(CLbString(information));
    m_headless.Diagnostics(information);
    // With logging on, what the diagnostics window would show goes to the log, a line each.
    if (g_bErrorSinkLogging) {
        const char* p = information;
        while (*p != '\0') {
            const char* end = std::strpbrk(p, "\r\n");
            const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            if (length != 0) QspLogDetail(("diagnostics: " + std::string(p, length)).c_str());
            if (end == nullptr) break;
            p = end + 1;
        }
    }
    return 0;
}

// ---- notifications -----------------------------------------------------------------------------

int32_t CQspSIPUI::NotifyLineState(uint32_t line, uint32_t proxyId, uint32_t state, bool popUp) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyLineState", {line, proxyId, state, popUp ? 1u : 0u});
    AddDiagnostics(entry);
    // A call ringing on a hidden line has no button: only a command naming the line answers it.
    const bool hiddenRinging = line > VisibleLines() && state >= 3 && state <= 5;
    const std::string note = " (a hidden line: answer it with -do=\"answer " + std::to_string(line) + "\")";
    LogLineEvent(entry, hiddenRinging ? note.c_str() : nullptr);
    m_lines.NotifyLineState(line, proxyId, state, popUp);
    if (state == QspLineState::kConnected)
        if (const TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false))
            m_callLists.MarkCallConnected(record->callerAddress);
    m_commands.ProcessPendingTransfers();
    m_headless.LineState(line, state, VisibleLines(), Now());
    return 0;
}

int32_t CQspSIPUI::NotifyLineMessage(uint32_t line, uint32_t code, const char* message) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyLineMessage", {line, code}, {message});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_lines.NotifyLineMessage(line, message);
    m_headless.LineMessage(line, message, VisibleLines(), Now());
    return 0;
}

int32_t CQspSIPUI::NotifyLineHungUp(uint32_t line) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyLineHungUp", {line});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    if (static_cast<int32_t>(line) == m_nHeldLine) m_nHeldLine = -1;
    if (const TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false))
        m_callLists.MarkCallEnded(record->callerAddress);
    m_lines.NotifyLineHungUp(line);
    m_headless.LineHungUp(line, VisibleLines(), Now());
    return 0;
}

int32_t CQspSIPUI::NotifyRequestLineSelect(uint32_t line, bool flag) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRequestLineSelect", {line, flag ? 1u : 0u}));
    m_lines.NotifyRequestLineSelect(line);
    return 0;
}

int32_t CQspSIPUI::NotifyLineCallerID(uint32_t line, const char* name, const char* number, const char* address) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyLineCallerID", {line}, {name, number, address});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_lines.NotifyLineCallerID(line, name, number, address);
    if (const TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false))
        if (record->proxyId >= 0 && m_accounts.Get(record->proxyId, true) != nullptr)
            m_callLists.AddReceivedCall(static_cast<uint32_t>(record->proxyId), CLbString(name != nullptr ? name : ""),
                                        CLbString(number != nullptr ? number : ""), record->callerAddress);
    m_headless.LineCallerID(line, name, number);
    return 0;
}

int32_t CQspSIPUI::NotifyUsingCodec(uint32_t line, uint32_t codec) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyUsingCodec", {line, codec}));
    m_lines.NotifyUsingCodec(line, codec);
    return 0;
}

int32_t CQspSIPUI::NotifyRequestAudioTuningWizard() {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRequestAudioTuningWizard", {}));
    m_dialogs.RequestAudioTuningWizard();
    return 0;
}

int32_t CQspSIPUI::NotifyRequestCustomLoginDialog() {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRequestCustomLoginDialog", {}));
    m_dialogs.RequestCustomLoginDialogForSIP();
    return 0;
}

int32_t CQspSIPUI::NotifyRequestSettingsDialog() {
    if (!m_bClosing) m_dialogs.RequestSettingsDialog();
    return 0;
}

int32_t CQspSIPUI::NotifyRequestProvisioningDialog() {
    if (!m_bClosing) m_dialogs.AccountDialogs().RequestProvisioningDialog();
    return 0;
}

int32_t CQspSIPUI::NotifyMessagesAvailable(const char* text, bool front) {
    if (!m_bClosing) m_dialogs.MessagesAvailable(text, front);
    return 0;
}

int32_t CQspSIPUI::NotifyProvisioningIniData(const char* data) {
    if (!m_bClosing) m_dialogs.AccountDialogs().NotifyProvisioningIniData(data);
    return 0;
}

int32_t CQspSIPUI::NotifyProvisioningSecurityJPG(const void* image, uint8_t* pixels) {
    // The blocks are ours to free, also while closing: a picture nobody asked for is only freed.
    m_dialogs.AccountDialogs().NotifyProvisioningSecurityJPG(image, pixels);
    return 0;
}

int32_t CQspSIPUI::NotifyProvisioningAccountCreated(const char* result, bool awaited) {
    if (!m_bClosing) m_dialogs.AccountDialogs().NotifyProvisioningAccountCreated(result, awaited);
    return 0;
}

int32_t CQspSIPUI::NotifyCustomLoginFailed(uint32_t server) {
    if (!m_bClosing) m_dialogs.AccountDialogs().NotifyCustomLoginFailed(server);
    return 0;
}

int32_t CQspSIPUI::NotifyMicrophoneTestState(bool recording) {
    if (!m_bClosing) m_dialogs.OnMicrophoneTestState(recording);
    return 0;
}

int32_t CQspSIPUI::NotifyProtocolShutdownOk() {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyProtocolShutdownOk", {}));
    m_lines.NotifyProtocolShutdownOk();
    CheckExitCompletion(Now());
    // A report that comes within the settle time is acted on when it has passed, not a tick later.
    if (!m_bQuitPosted && m_lines.IsExitRequested() && CLbTimer::GetInstance() != nullptr)
        AddOneShotTimer(static_cast<uint32_t>(CQspCallLines::kExitSettleMs));
    return 0;
}

int32_t CQspSIPUI::NotifyRegister(uint32_t state) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRegister", {state}));
    m_headless.Register(state);
    // A number given on the command line (or by a later start) waits for the first registration.
    if (state == kRegistered) {
        if (IQspProgram* program = QspGetProgram()) DialNumber(program->TakePendingDialString());
    }
    m_lines.NotifyRegister(state);
    return 0;
}

int32_t CQspSIPUI::NotifyRegisterForProxyID(uint32_t proxyId, uint32_t state) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRegisterForProxyID", {proxyId, state}));
    m_lines.NotifyRegisterForProxyID(proxyId, state);
    m_headless.RegisterForProxyID(proxyId, state);
    m_registrations[proxyId] = TQspRegistrationEntry{true, state};
    return 0;
}

int32_t CQspSIPUI::NotifyBurrows(uint32_t state) {
    if (m_bClosing) return 0;
    m_lines.NotifyBurrows(state);
    return 0;
}

int32_t CQspSIPUI::NotifyLevels(uint32_t speakerLevel, uint32_t microphoneLevel) {
    if (m_bClosing) return 0;
    m_dialogs.OnLevels(speakerLevel, microphoneLevel);
    m_lines.NotifyLevels(speakerLevel, microphoneLevel);
    return 0;
}

int32_t CQspSIPUI::NotifyEnableConferencing(bool on) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyEnableConferencing", {on ? 1u : 0u}));
    m_lines.NotifyEnableConferencing(on);
    return 0;
}

int32_t CQspSIPUI::NotifyEnableConferencingForLine(uint32_t line, bool on) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyEnableConferencingForLine", {line, on ? 1u : 0u}));
    m_lines.NotifyEnableConferencingForLine(line, on);
    return 0;
}

int32_t CQspSIPUI::NotifySecureMode(uint32_t line, uint32_t mode, const char* text, const char* value) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifySecureMode", {line, mode}, {text, value}));
    m_lines.NotifySecureMode(line, mode, text);
    return 0;
}

int32_t CQspSIPUI::NotifyAudioState(uint32_t state) {
    if (m_bClosing) return 0;
    m_dialogs.OnAudioState(state);
    m_lines.NotifyAudioState(state);
    return 0;
}

int32_t CQspSIPUI::NotifyNATMode(bool discovering, uint32_t firewallType) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyNATMode", {discovering ? 1u : 0u, firewallType}));
    m_lines.NotifyNATMode(discovering, firewallType);
    m_dialogs.OnNATMode(discovering, firewallType);
    return 0;
}

int32_t CQspSIPUI::NotifyOffHook() {
    if (!m_bClosing) m_lines.NotifyOffHook();
    return 0;
}

int32_t CQspSIPUI::NotifyOnHook() {
    if (!m_bClosing) m_lines.NotifyOnHook();
    return 0;
}

int32_t CQspSIPUI::NotifyCallRequested(uint32_t line, uint32_t proxyId, const char* target, const char* callId) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyCallRequested", {line, proxyId}, {target, callId});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_headless.CallRequested(line, target);
    // The dialled-calls list: the first text names and addresses the call, the second keys it.
    const CLbString first(target != nullptr ? target : ""), second(callId != nullptr ? callId : "");
    m_callLists.AddDialedCall(proxyId, first, first, second);
    if (TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false)) record->callerAddress = second;
    return 0;
}

int32_t CQspSIPUI::NotifyReloadSettings() {
    if (m_bClosing) return 0;
    LoadUISettings();
    return 0;
}

int32_t CQspSIPUI::NotifyMWIInformation(uint32_t proxyId, uint32_t newCount, uint32_t oldCount, bool urgent,
                                        uint32_t urgentNew, uint32_t urgentOld) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyMWIInformation", {proxyId, newCount, oldCount, urgent ? 1u : 0u, urgentNew, urgentOld}));
    m_lines.NotifyMWIInformation(newCount, urgentNew);
    return 0;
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

// Input goes to the input dispatch: elements in order, letters to digits, the clipboard keys.
void CQspSIPUI::OnKeyDown(uint32_t key, uint32_t modifier) { m_input.OnKeyDown(key, modifier); }
void CQspSIPUI::OnKeyUp(uint32_t key, uint32_t modifier) { m_input.OnKeyUp(key, modifier); }
void CQspSIPUI::OnChar(uint32_t character) { m_input.OnChar(character); }
bool CQspSIPUI::OnLButtonDown(TQspPoint point) { return m_input.OnLButtonDown(point); }
void CQspSIPUI::OnLButtonUp(TQspPoint point) { m_input.OnLButtonUp(point); }
void CQspSIPUI::OnMouseMove(TQspPoint point) { m_input.OnMouseMove(point); }
void CQspSIPUI::OnRButtonDown(TQspPoint point) { m_input.ShowRightMouseMenu(point); }

void CQspSIPUI::GoToMenuEntry(const char* name) {
    if (name != nullptr && CLbString(name).Compare("proxy", true) == 0) m_menu.OpenMenuAtProxies();
}

bool CQspSIPUI::IsOwnWindow(vplat::HWND window) const {
    return window != 0 && (window == m_hMainWindow || window == m_input.GetToolTipControl() ||
                           window == QspGetCurrentDialog() || m_menu.IsOwnWindow(window) ||
                           m_dialogs.IsOwnWindow(window));
}

void CQspSIPUI::InvalidateMainWindow() {
    m_frame.InvalidateFrame();
    if (m_hMainWindow != 0) vplat::InvalidateRect(m_hMainWindow, nullptr, false);
}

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

void CQspSIPUI::OpenURL(const CLbString& url) { QspOpenConfiguredURL(url, nullptr); }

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

uint32_t CQspSIPUI::GetRegistrationSummary() const {
    std::vector<TQspRegistrationEntry> entries;
    for (const auto& [proxyId, entry] : m_registrations) entries.push_back(entry);
    return QspGetRegistrationSummary(entries);
}

// ---- other notifications ---------------------------------------------------------------------------

int32_t CQspSIPUI::NotifyBalanceUpdated(const char* text) {
    if (m_bClosing || text == nullptr) return 0;
    TQspSettingsMap answer;
    QspParseIniText(text, &answer, true, true);
    m_strBalance = QspGetIniDataString(answer, CLbString("_no_section:Balance"), CLbString());
    // Settings a server sends change what the phone does: only an answer over https may carry
    // them. Over plain http anyone on the way could write them, so they are told and dropped.
    const std::string address = QspGetSettingString(CLbString("balance_text:href"), CLbString()).GetUTF8();
    const bool secure = address.size() >= 8 && strncasecmp(address.c_str(), "https://", 8) == 0;
    if (secure) {
        QspApplySettingsCommands(CLbString(), &answer, this, false);
    } else {
        for (auto* node = answer.GetHeadPosition(); node != nullptr;) {
            const std::string key = answer.GetKey(node).GetUTF8();
            answer.GetNext(node);
            if (strncasecmp(key.c_str(), "_no_section:", 12) == 0) continue;
            QspLogLine(("balance answer over plain http: settings command dropped: " + key).c_str());
        }
    }
    RepaintAll();
    NotifyMessagesAvailable(text, true);
    return 0;
}

int32_t CQspSIPUI::NotifyReloadSettingsByType(uint32_t type) {
    if (m_bClosing || type > 4) return 0;
    if (m_pAudioManager == nullptr || m_pRTPManager == nullptr || m_pSIPProtocol == nullptr || m_pBurrows == nullptr ||
        m_pHollo == nullptr)
        return 0;
    switch (type) {
    case 0: {
        CQspHourglassSection hourglass;
        if (IQspProgram* program = QspGetProgram()) program->LoadNetworkSettings();
        LoadUISettings();
        m_pAudioManager->NotifyReloadSettings();
        m_pRTPManager->NotifyReloadSettings();
        m_pSIPProtocol->NotifyReloadSettings();
        break;
    }
    case 1:
        m_registrations.clear();
        QspApplyElementSettings(&m_frame.Skin());
        RepaintAll();
        m_pSIPProtocol->NotifySettingsChanged();
        break;
    case 2:
        m_pBurrows->NotifyReloadSettings();
        m_pSIPProtocol->NotifySettingsChanged();
        break;
    case 3:
        m_menu.ReloadMenuValues();
        break;
    case 4:
        m_pHollo->NotifyReloadSettings();
        break;
    }
    return 0;
}

int32_t CQspSIPUI::NotifyRequestShowHeadless(bool headless) {
    if (m_bClosing) return 0;
    IQspProgram* program = QspGetProgram();
    if (headless) {
        QspCloseCurrentDialog();
        if (m_hMainWindow != 0) vplat::ShowWindow(m_hMainWindow, vplat::SW_HIDE);
        m_frame.SetTrayIcon(false);
        if (program != nullptr) program->SetHeadless(true);
    } else {
        if (program != nullptr) program->SetHeadless(false);
        m_frame.SetTrayIcon(true);
        if (m_hMainWindow != 0) vplat::ShowWindow(m_hMainWindow, vplat::SW_SHOW);
    }
    return 0;
}

int32_t CQspSIPUI::NotifyMenuLoaded() {
    if (!m_bClosing) m_menu.OnMenuLoaded();
    m_dialogs.SetMenusLoaded();
    return 0;
}

int32_t CQspSIPUI::NotifyRingTone(GUID id, const char* ringTone) {
    if (!m_bClosing) m_menu.NotifyRingTone(id, CLbString(ringTone != nullptr ? ringTone : ""));
    return 0;
}

// ---- the menu's requests -----------------------------------------------------------------------

void CQspSIPUI::PostMenuLoaded() {
    // From the loader thread: the tree becomes the UI's on the UI thread.
    if (IQspSIPUI* self = m_proxyIQspSIPUI.GetInterface()) self->NotifyMenuLoaded();
}

bool CQspSIPUI::IsMenuElementLatched() const {
    return m_elementStates.IsElementPressed(kQspElementMenuAddress) || m_elementStates.IsElementPressed(kQspElementMenu);
}

void CQspSIPUI::ReleaseMenuElements() {
    m_elementStates.SetElementPressed(kQspElementMenuAddress, false, false);
    m_elementStates.SetElementPressed(kQspElementMenu, false, false);
}

CQspProxyInfo* CQspSIPUI::AccountRecord(uint32_t proxyIndex) {
    return proxyIndex < kQspDialAccountCount ? m_accounts.Get(static_cast<int32_t>(proxyIndex), true) : nullptr;
}

void CQspSIPUI::RequestAudioTest(uint32_t test) {
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestAudioTest(test);
}

void CQspSIPUI::CreateProvisioningAccount(const CLbString& url) {
    if (m_pHTTPCalls != nullptr) m_pHTTPCalls->CreateProvisioningAccountFromURL(url.GetUTF8());
}

int32_t CQspSIPUI::NotifyCalibrateAudioComplete(uint32_t value) {
    if (m_bClosing) return 0;
    // The microphone meter's level mark is the silence level; setting it tells the SIP module.
    if (CQspMeterBar* meter = m_frame.Skin().meters[0]) meter->SetValue(value, true);
    RepaintAll();
    m_dialogs.OnCalibrateAudioComplete(value);
    return 0;
}

int32_t CQspSIPUI::OnMoreMessagesToDeliver(bool more) {
    if (!m_bClosing) SetTextMessageIconVisible(59, more);
    return 0;
}

int32_t CQspSIPUI::OnMessageWaitingIndication(uint32_t kind, bool flag) {
    if (!m_bClosing && kind >= 1 && kind <= 3) SetTextMessageIconVisible(59 + kind, flag);
    return 0;
}
