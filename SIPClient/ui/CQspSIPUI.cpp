#include "SIPClient/ui/CQspSIPUI.h"

#include <algorithm>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"
#include "SIPClient/app/QspDialString.h"
#include "SIPClient/app/QspHeadlessCommand.h"
#include "SIPClient/app/QspSettings.h"
#include "SIPClient/ui/CQspMainWindow.h"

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

// Line events are also what a headless user follows the calls by: one line each on the log.
void LogLineEvent(const CLbString& entry) {
    CLbString line("line: ");
    line += entry;
    line.TrimRight("\r\n");
    QspLogLine(line);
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
        QspLogLine("no usable account to dial with");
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
    QspLogLine("no free line to dial on");
}

void CQspSIPUI::RunCommand(const char* text) {
    TQspHeadlessCommand command;
    std::string reason;
    if (!QspParseHeadlessCommand(text, &command, &reason)) {
        QspLogLine(("command refused: " + reason).c_str());
        return;
    }
    if (m_pSIPProtocol == nullptr) {
        QspLogLine("command refused: no SIP protocol component");
        return;
    }
    const uint32_t line = command.line != 0 ? command.line : m_nSelectedLine;
    const bool needsLine = command.kind != EQspHeadlessCommand::kMute && command.kind != EQspHeadlessCommand::kUnmute &&
                           command.kind != EQspHeadlessCommand::kResume;
    if (needsLine && line == 0) {
        QspLogLine("command refused: no line is selected");
        return;
    }
    switch (command.kind) {
    case EQspHeadlessCommand::kHold:
        // Holding is what follows from selecting no line; another line is held already.
        if (line != m_nSelectedLine) {
            QspLogLine("command ignored: only the selected line is off hold");
            return;
        }
        m_nHeldLine = line;
        m_nSelectedLine = 0;
        m_pSIPProtocol->RequestLineSelect(static_cast<uint32_t>(-1));
        break;
    case EQspHeadlessCommand::kResume: {
        const uint32_t target = command.line != 0 ? command.line : m_nHeldLine;
        if (target == 0) {
            QspLogLine("command refused: no line is on hold");
            return;
        }
        m_nSelectedLine = target;
        m_nHeldLine = 0;
        m_pSIPProtocol->RequestLineSelect(target);
        break;
    }
    case EQspHeadlessCommand::kAnswer:
        m_nSelectedLine = line;
        m_pSIPProtocol->RequestLineSelect(line);
        break;
    case EQspHeadlessCommand::kHangup:
        m_pSIPProtocol->RequestLineHangup(line);
        break;
    case EQspHeadlessCommand::kMute:
    case EQspHeadlessCommand::kUnmute:
        m_pSIPProtocol->RequestMute(command.kind == EQspHeadlessCommand::kMute);
        break;
    case EQspHeadlessCommand::kDtmf:
        for (char key : command.argument)
            m_pSIPProtocol->RequestDTMF(line, static_cast<uint32_t>(QspDtmfKeyId(key)), true, false);
        break;
    case EQspHeadlessCommand::kTransfer: {
        CLbString uri;
        int32_t proxyId = 0;
        if (!QspMakeDialURI(CLbString(command.argument.c_str()), &uri, &proxyId)) {
            QspLogLine("command refused: no usable account to make the transfer target with");
            return;
        }
        m_pSIPProtocol->RequestTransfer(line, uri.GetUTF8());
        break;
    }
    }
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
    if (information != nullptr) AddDiagnostics(CLbString(information));
    return 0;
}

int32_t CQspSIPUI::NotifyLineState(uint32_t line, uint32_t proxyId, uint32_t state, bool ring) {
    const CLbString entry = Entry("NotifyLineState", {line, proxyId, state, ring ? 1u : 0u});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_liveLines.insert(line);
    return 0;
}

int32_t CQspSIPUI::NotifyLineMessage(uint32_t line, uint32_t kind, const char* message) {
    const CLbString entry = Entry("NotifyLineMessage", {line, kind}, {message});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    return 0;
}

int32_t CQspSIPUI::NotifyLineHungUp(uint32_t line) {
    const CLbString entry = Entry("NotifyLineHungUp", {line});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_liveLines.erase(line);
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
    return 0;
}

int32_t CQspSIPUI::NotifyMWIInformation(uint32_t proxyId, uint32_t newCount, uint32_t oldCount, bool urgent,
                                        uint32_t urgentNew, uint32_t urgentOld) {
    AddDiagnostics(Entry("NotifyMWIInformation", {proxyId, newCount, oldCount, urgent ? 1u : 0u, urgentNew, urgentOld}));
    return 0;
}
