#include "SIPClient/ui/CQspSIPUI.h"

#include <cstring>
#include <string>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/program/QspHeadlessCommand.h"
#include "SIPClient/sip/types/TLineState.h"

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
    // A command on a line is the person acting on it, as a key on the window is.
    if (needsLine) m_lines.NotePersonActed(line);
    const std::string lineName = "line " + std::to_string(line);
    // A command that would change nothing is refused with what the line is doing, so that the
    // start's exit code tells the truth.
    const int32_t state = record != nullptr ? static_cast<int32_t>(record->state) : eLineStateIdle;
    const bool noCall = record == nullptr || QspIsLineStateFree(state) || QspIsLineStateCallOver(state);
    switch (command.kind) {
    case EQspHeadlessCommand::kHold:
        if (noCall) return CommandOutcome(false, lineName + " has no call");
        if (QspIsLineStateIncomingCall(state)) return CommandOutcome(false, lineName + " is ringing, not in a call");
        // Holding is what follows from selecting no line; another line is held already. (The
        // selected line may still report its hold while its resume is under way.)
        if (line != current)
            return CommandOutcome(false, QspIsLineStateOnHold(state) ? lineName + " is on hold already"
                                                                     : "only the selected line is off hold");
        m_nHeldLine = line;
        m_lines.SelectLine(-1);
        return CommandOutcome(true, "holding " + lineName);
    case EQspHeadlessCommand::kResume: {
        const int32_t target = command.line != 0 ? static_cast<int32_t>(command.line) : m_nHeldLine;
        if (target == -1) return CommandOutcome(false, "no line is on hold");
        const std::string targetName = "line " + std::to_string(target);
        const TLineInfo* held = m_lines.FindLine(target, true, false);
        const int32_t heldState = held != nullptr ? static_cast<int32_t>(held->state) : eLineStateIdle;
        if (held == nullptr || QspIsLineStateFree(heldState) || QspIsLineStateCallOver(heldState))
            return CommandOutcome(false, targetName + " has no call");
        // The selected line is the one talked on; a line not in a call (ringing, being set up)
        // has nothing to take back.
        if (target == current || !QspIsLineStateInCall(heldState))
            return CommandOutcome(false, targetName + " is not on hold");
        m_nHeldLine = -1;
        m_lines.NotePersonActed(target);
        m_lines.SelectLine(target);
        return CommandOutcome(true, "resuming " + targetName);
    }
    case EQspHeadlessCommand::kAnswer:
        if (record == nullptr || !QspIsLineStateIncomingCall(static_cast<int32_t>(record->state)))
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
    // Most of it is what peers sent (whole datagrams): a flood of it is held to a few entries a
    // second, each cut to a bounded size.
    QspLogPeerDetail("diagnostics: ", information);
    return 0;
}

// ---- the menu's requests -----------------------------------------------------------------------

void CQspSIPUI::PostMenuLoaded() {
    // From the loader thread: the tree becomes the UI's on the UI thread.
    if (IQspSIPUI* self = m_proxyIQspSIPUI.GetInterface()) self->NotifyMenuLoaded();
}

bool CQspSIPUI::IsMenuElementLatched() const {
    return m_elementStates.IsElementPressed(kQspElementMenuAddress) ||
           m_elementStates.IsElementPressed(kQspElementMenu);
}

void CQspSIPUI::ReleaseMenuElements() {
    m_elementStates.SetElementPressed(kQspElementMenuAddress, false, false);
    m_elementStates.SetElementPressed(kQspElementMenu, false, false);
}

bool CQspSIPUI::CreateProvisioningAccount(const CLbString& url) {
    if (m_bClosing || m_pHTTPCalls == nullptr) return false;
    // The answer is awaited, or the account dialogs would drop it as one nobody asked for.
    m_dialogs.AccountDialogs().ExpectAccountAnswer();
    m_pHTTPCalls->CreateProvisioningAccountFromURL(url.GetUTF8());
    return true;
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
