#include "SIPClient/ui/CQspSIPUI.h"

#include <algorithm>
#include <cstring>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/QspDialString.h"
#include "SIPClient/app/QspHeadlessCommand.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/CQspMainWindow.h"
#include "SIPClient/ui/headless/QspHeadlessTexts.h"
#include "platform/Clock.h"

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

// A peer as a person reads it: the name, then the address.
std::string PeerText(const char* name, const char* number) {
    std::string peer = name != nullptr ? name : "";
    const std::string address = number != nullptr ? number : "";
    if (!address.empty() && address != peer) peer = peer.empty() ? address : peer + " <" + address + ">";
    return peer;
}

}  // namespace

CQspSIPUI::CQspSIPUI() = default;

// The window belongs to this component's thread and is gone by stage 5; this is the last resort.
CQspSIPUI::~CQspSIPUI() { CQspMainWindow::Destroy(m_hMainWindow); }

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
    } else if (stage == 2) {
        m_nTrimDiagnosticsAt = static_cast<uint32_t>(
            QspGetSettingInt(CLbString("diagnostics_window:TrimDiagnosticWindowWhenLengthTooBigInChars"), 50000));
        m_nDiagnosticsAfterTrim = static_cast<uint32_t>(
            QspGetSettingInt(CLbString("diagnostics_window:DiagnosticWindowLengthInCharsAfterTrim"), 10000));
        m_hMainWindow = CQspMainWindow::Create(this);
        if (m_hMainWindow == 0) QspLogLine("the main window could not be created");
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspSIPUI::Done(uint32_t stage) {
    if (stage == 5) {
        CQspMainWindow::Destroy(m_hMainWindow);
        m_hMainWindow = 0;
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pHTTPCalls);
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pUSB);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pBurrows);
        QspReleasePeer(m_pHollo);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspSIPUI::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }

int32_t CQspSIPUI::NotifyRegister(uint32_t state) {
    AddDiagnostics(Entry("NotifyRegister", {state}));
    // The accounts tell their own states; only "no usable account" has no account to tell it.
    if (state == 3 && m_nOverallRegistrationTold != 3 && QspIsHeadless())
        QspTellUser(("accounts: " + QspRegistrationText(state, std::string())).c_str());
    m_nOverallRegistrationTold = state;
    if (state != kRegistered) return 0;
    // A number given on the command line (or by a later start) waits for the first registration.
    if (CQspSIPClientModule* module = QspGetSIPClientModule()) {
        CLbString dialString = module->TakePendingDialString();
        Dial(dialString);
    }
    return 0;
}

void CQspSIPUI::Dial(const char* dialString) {
    if (dialString == nullptr || dialString[0] == '\0') return;
    if (m_pSIPProtocol == nullptr) {
        QspLogLine("no SIP protocol component to dial with");
        return;
    }
    CLbString note("UI: dialing ");
    note += dialString;
    QspLogLine(note);
    CLbString uri;
    int32_t proxyId = 0;
    if (!QspMakeDialURI(CLbString(dialString), &uri, &proxyId)) {
        QspTellError("no usable account to dial with");
        return;
    }
    const int32_t lines = std::clamp(QspGetSettingInt(CLbString("settings:TotalLines"), 6), 1, 6);
    for (uint32_t line = 1; line <= static_cast<uint32_t>(lines); ++line) {
        if (m_liveLines.count(line) != 0) continue;
        m_liveLines.insert(line);
        m_nSelectedLine = line;
        m_pSIPProtocol->RequestLineSelect(line);
        m_pSIPProtocol->RequestCall(line, uri.GetUTF8(), static_cast<uint32_t>(proxyId), nullptr);
        return;
    }
    QspTellError("no free line to dial on");
}

void CQspSIPUI::CommandOutcome(bool done, const std::string& text) {
    QspLogLine(((done ? "command: " : "command refused: ") + text).c_str());
    if (CQspSIPClientModule* module = QspGetSIPClientModule()) module->SetCommandResult(done, text);
}

void CQspSIPUI::RunCommand(const char* text) {
    TQspHeadlessCommand command;
    std::string reason;
    const uint32_t lineCount = QspHeadlessCommandLineCount();
    if (!QspParseHeadlessCommand(text, &command, &reason, lineCount)) return CommandOutcome(false, reason);
    if (m_pSIPProtocol == nullptr) return CommandOutcome(false, "no SIP protocol component");
    const uint32_t line = command.line != 0 ? command.line : m_nSelectedLine;
    const bool needsLine = command.kind != EQspHeadlessCommand::kMute && command.kind != EQspHeadlessCommand::kUnmute &&
                           command.kind != EQspHeadlessCommand::kResume;
    if (needsLine && line == 0) return CommandOutcome(false, "no line is selected");
    const std::string lineName = "line " + std::to_string(line);
    switch (command.kind) {
    case EQspHeadlessCommand::kHold:
        // Holding is what follows from selecting no line; another line is held already.
        if (line != m_nSelectedLine) return CommandOutcome(false, "only the selected line is off hold");
        m_nHeldLine = line;
        m_nSelectedLine = 0;
        m_pSIPProtocol->RequestLineSelect(static_cast<uint32_t>(-1));
        return CommandOutcome(true, "holding " + lineName);
    case EQspHeadlessCommand::kResume: {
        const uint32_t target = command.line != 0 ? command.line : m_nHeldLine;
        if (target == 0) return CommandOutcome(false, "no line is on hold");
        m_nSelectedLine = target;
        m_nHeldLine = 0;
        m_pSIPProtocol->RequestLineSelect(target);
        return CommandOutcome(true, "resuming line " + std::to_string(target));
    }
    case EQspHeadlessCommand::kAnswer: {
        auto view = m_lineViews.find(line);
        if (view == m_lineViews.end() || view->second.state < 3 || view->second.state > 5)
            return CommandOutcome(false, lineName + " is not ringing");
        m_nSelectedLine = line;
        m_pSIPProtocol->RequestLineSelect(line);
        return CommandOutcome(true, "answering " + lineName);
    }
    case EQspHeadlessCommand::kHangup:
        if (m_liveLines.count(line) == 0) return CommandOutcome(false, lineName + " has no call");
        m_pSIPProtocol->RequestLineHangup(line);
        return CommandOutcome(true, "hanging up " + lineName);
    case EQspHeadlessCommand::kMute:
    case EQspHeadlessCommand::kUnmute: {
        const bool mute = command.kind == EQspHeadlessCommand::kMute;
        m_pSIPProtocol->RequestMute(mute);
        return CommandOutcome(true, mute ? "microphone muted" : "microphone on");
    }
    case EQspHeadlessCommand::kDtmf:
        if (m_liveLines.count(line) == 0) return CommandOutcome(false, lineName + " has no call");
        for (char key : command.argument)
            m_pSIPProtocol->RequestDTMF(line, static_cast<uint32_t>(QspDtmfKeyId(key)), true, false);
        return CommandOutcome(true, "sending " + command.argument + " on " + lineName);
    case EQspHeadlessCommand::kTransfer: {
        if (m_liveLines.count(line) == 0) return CommandOutcome(false, lineName + " has no call");
        CLbString uri;
        int32_t proxyId = 0;
        if (!QspMakeDialURI(CLbString(command.argument.c_str()), &uri, &proxyId))
            return CommandOutcome(false, "no usable account to make the transfer target with");
        m_pSIPProtocol->RequestTransfer(line, uri.GetUTF8());
        return CommandOutcome(true, "transferring " + lineName + " to " + uri.GetUTF8());
    }
    }
    CommandOutcome(false, "unknown command");
}

void CQspSIPUI::Exit() {
    if (m_bExitRequested) return;
    m_bExitRequested = true;
    if (m_pSIPProtocol == nullptr) {
        if (CQspSIPClientModule* module = QspGetSIPClientModule()) module->PostQuit();
        return;
    }
    for (uint32_t line : m_liveLines) m_pSIPProtocol->RequestLineHangup(line);
    m_pSIPProtocol->NotifyApplicationClose();
}

// ---- stand-in notifications -----------------------------------------------------------------

void CQspSIPUI::AddDiagnostics(const CLbString& text) {
    std::lock_guard<std::mutex> guard(m_diagnosticsLock);
    m_strDiagnostics += text;
    uint32_t length = static_cast<uint32_t>(m_strDiagnostics.GetLength());
    if (m_nTrimDiagnosticsAt != 0 && length > m_nTrimDiagnosticsAt && m_nDiagnosticsAfterTrim < length) {
        m_strDiagnostics = m_strDiagnostics.Mid(static_cast<int>(length - m_nDiagnosticsAfterTrim));
    }
}

CLbString CQspSIPUI::GetDiagnosticsText() const {
    std::lock_guard<std::mutex> guard(m_diagnosticsLock);
    CLbString copy(m_strDiagnostics.GetUTF8());
    return copy;
}

int32_t CQspSIPUI::NotifyAddDiagnosticInformation(const char* information) {
    if (information == nullptr) return 0;
    AddDiagnostics(CLbString(information));
    // The SIP module tells a message in three texts: the time, the direction and peer, the
    // message. A received answer to a REGISTER gives the reason a registration fails.
    if (m_bDiagnosticsReceived) QspRegisterAnswer(information, &m_strLastRegisterAnswer);
    m_bDiagnosticsReceived = std::strncmp(information, "RECEIVE << ", 11) == 0;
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

uint32_t CQspSIPUI::VisibleLines() const {
    return static_cast<uint32_t>(std::clamp(QspGetSettingInt(CLbString("settings:TotalLines"), 6), 1, 99));
}

uint64_t CQspSIPUI::CallTime(const TLineView& view) const {
    if (view.connectMs == 0) return 0;
    const uint64_t end = view.endMs != 0 ? view.endMs : vplat::MonotonicMs();
    return end - view.connectMs;
}

void CQspSIPUI::TellLine(uint32_t line, const std::string& what) {
    if (what.empty() || !QspIsHeadless()) return;
    TLineView& view = m_lineViews[line];
    // The first second of a call has no time worth telling.
    const uint64_t callMs = CallTime(view);
    const std::string text = QspHeadlessLineText(line, line > VisibleLines(), what, view.peer, callMs >= 1000 ? callMs : 0);
    // Several states share a text (an incoming call rings in three): each is told once.
    if (text == view.told) return;
    view.told = text;
    QspTellUser(text.c_str());
}

int32_t CQspSIPUI::NotifyLineState(uint32_t line, uint32_t proxyId, uint32_t state, bool ring) {
    const CLbString entry = Entry("NotifyLineState", {line, proxyId, state, ring ? 1u : 0u});
    AddDiagnostics(entry);
    const bool hidden = line > VisibleLines();
    // A call ringing on a hidden line has no button: only a command naming the line answers it.
    const bool hiddenRinging = hidden && state >= 3 && state <= 5;
    const std::string note = " (a hidden line: answer it with -do=\"answer " + std::to_string(line) + "\")";
    LogLineEvent(entry, hiddenRinging ? note.c_str() : nullptr);
    m_liveLines.insert(line);
    TLineView& view = m_lineViews[line];
    const bool changed = view.state != state;
    view.state = state;
    if (state >= 15 && state <= 18 && view.connectMs == 0) view.connectMs = vplat::MonotonicMs();
    if ((state == 0 || state >= 19) && view.connectMs != 0 && view.endMs == 0) view.endMs = vplat::MonotonicMs();
    if (changed) TellLine(line, QspLineStateText(state));
    return 0;
}

int32_t CQspSIPUI::NotifyLineMessage(uint32_t line, uint32_t kind, const char* message) {
    const CLbString entry = Entry("NotifyLineMessage", {line, kind}, {message});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    // The hang-up is told once, with the call time, when the line is let go.
    const std::string text = message != nullptr ? message : "";
    if (text != QspGetSettingString(CLbString("ui_messages:HungUp"), CLbString()).GetUTF8()) TellLine(line, text);
    return 0;
}

int32_t CQspSIPUI::NotifyLineHungUp(uint32_t line) {
    const CLbString entry = Entry("NotifyLineHungUp", {line});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_liveLines.erase(line);
    auto view = m_lineViews.find(line);
    if (view != m_lineViews.end()) {
        if (view->second.connectMs != 0 && view->second.endMs == 0) view->second.endMs = vplat::MonotonicMs();
        std::string text = QspGetSettingString(CLbString("ui_messages:HungUp"), CLbString()).GetUTF8();
        TellLine(line, text.empty() ? std::string("Hung up") : text);
        m_lineViews.erase(view);
    }
    return 0;
}

int32_t CQspSIPUI::NotifyRequestLineSelect(uint32_t line, bool flag) {
    AddDiagnostics(Entry("NotifyRequestLineSelect", {line, flag ? 1u : 0u}));
    m_nSelectedLine = line == static_cast<uint32_t>(-1) ? 0 : line;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestLineSelect(line);
    return 0;
}

int32_t CQspSIPUI::NotifyLineCallerID(uint32_t line, const char* name, const char* number, const char* callId) {
    const CLbString entry = Entry("NotifyLineCallerID", {line}, {name, number, callId});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    const std::string peer = PeerText(name, number);
    if (!peer.empty()) m_lineViews[line].peer = peer;
    return 0;
}

int32_t CQspSIPUI::NotifyUsingCodec(uint32_t line, uint32_t codec) {
    AddDiagnostics(Entry("NotifyUsingCodec", {line, codec}));
    return 0;
}

int32_t CQspSIPUI::NotifyRequestAudioTuningWizard() {
    AddDiagnostics(Entry("NotifyRequestAudioTuningWizard", {}));
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyDoneAudioTuningWizard();
    return 0;
}

int32_t CQspSIPUI::NotifyRequestCustomLoginDialog() {
    AddDiagnostics(Entry("NotifyRequestCustomLoginDialog", {}));
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyDoneCustomLoginDialog();
    return 0;
}

int32_t CQspSIPUI::NotifyProtocolShutdownOk() {
    AddDiagnostics(Entry("NotifyProtocolShutdownOk", {}));
    if (m_bExitRequested && !m_bQuitPosted) {
        m_bQuitPosted = true;
        QspLogLine("SIP protocol shut down; quitting");
        if (CQspSIPClientModule* module = QspGetSIPClientModule()) module->PostQuit();
    }
    return 0;
}

int32_t CQspSIPUI::NotifyRegisterForProxyID(uint32_t proxyId, uint32_t state) {
    AddDiagnostics(Entry("NotifyRegisterForProxyID", {proxyId, state}));
    auto last = m_registrationStates.find(proxyId);
    if (last != m_registrationStates.end() && last->second == state) return 0;
    m_registrationStates[proxyId] = state;
    // A registration that starts is no news; after a success or failure, losing it is.
    if (state == 1 && last == m_registrationStates.end()) return 0;
    const std::string text = QspRegistrationText(state, state == 4 ? m_strLastRegisterAnswer : std::string());
    if (state == 2 || state == 4) m_strLastRegisterAnswer.clear();
    if (!text.empty() && QspIsHeadless())
        QspTellUser(("account " + std::to_string(proxyId) + ": " + text).c_str());
    return 0;
}

int32_t CQspSIPUI::NotifyEnableConferencing(bool on) {
    AddDiagnostics(Entry("NotifyEnableConferencing", {on ? 1u : 0u}));
    return 0;
}

int32_t CQspSIPUI::NotifyEnableConferencingForLine(uint32_t line, bool on) {
    AddDiagnostics(Entry("NotifyEnableConferencingForLine", {line, on ? 1u : 0u}));
    return 0;
}

int32_t CQspSIPUI::NotifySecureMode(uint32_t line, uint32_t mode, const char* text, const char* value) {
    AddDiagnostics(Entry("NotifySecureMode", {line, mode}, {text, value}));
    return 0;
}

int32_t CQspSIPUI::NotifyNATMode(bool discovering, uint32_t firewallType) {
    AddDiagnostics(Entry("NotifyNATMode", {discovering ? 1u : 0u, firewallType}));
    return 0;
}

int32_t CQspSIPUI::NotifyCallRequested(uint32_t line, uint32_t proxyId, const char* target, const char* callId) {
    const CLbString entry = Entry("NotifyCallRequested", {line, proxyId}, {target, callId});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    if (target != nullptr && target[0] != '\0') m_lineViews[line].peer = target;
    return 0;
}

int32_t CQspSIPUI::NotifyMWIInformation(uint32_t proxyId, uint32_t newCount, uint32_t oldCount, bool urgent,
                                        uint32_t urgentNew, uint32_t urgentOld) {
    AddDiagnostics(Entry("NotifyMWIInformation", {proxyId, newCount, oldCount, urgent ? 1u : 0u, urgentNew, urgentOld}));
    return 0;
}
