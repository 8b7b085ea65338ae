#include "SIPClient/ui/headless/CQspHeadlessFace.h"

#include <cstring>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/types/TLineState.h"
#include "SIPClient/sip/types/TRegistrationState.h"
#include "SIPClient/ui/headless/QspHeadlessTexts.h"

namespace {

// A peer as a person reads it: the name, then the address.
std::string PeerText(const char* name, const char* number) {
    std::string peer = name != nullptr ? name : "";
    const std::string address = number != nullptr ? number : "";
    if (!address.empty() && address != peer) peer = peer.empty() ? address : peer + " <" + address + ">";
    return peer;
}

std::string HungUpText() {
    const std::string text = QspGetSettingString(CLbString("ui_messages:HungUp"), CLbString()).GetUTF8();
    return text.empty() ? std::string("Hung up") : text;
}

}  // namespace

void CQspHeadlessFace::TellLine(uint32_t line, const std::string& what, uint32_t visibleLines, uint64_t now) {
    if (what.empty() || !QspIsHeadless()) return;
    TLineView& view = m_lines[line];
    const uint64_t callMs = view.connectMs == 0 ? 0 : (view.endMs != 0 ? view.endMs : now) - view.connectMs;
    // The first second of a call has no time worth telling.
    const std::string text =
        QspHeadlessLineText(line, line > visibleLines, what, view.peer, callMs >= 1000 ? callMs : 0);
    // Several states share a text (an incoming call rings in three): each is told once.
    if (text == view.told) return;
    view.told = text;
    QspTellUser(text.c_str());
}

void CQspHeadlessFace::LineState(uint32_t line, uint32_t state, uint32_t visibleLines, uint64_t now) {
    TLineView& view = m_lines[line];
    const bool changed = view.state != state;
    view.state = state;
    const auto lineState = static_cast<int32_t>(state);
    if (QspIsLineStateInCall(lineState) && view.connectMs == 0) view.connectMs = now;
    if (QspIsLineStateCallOver(lineState) && view.connectMs != 0 && view.endMs == 0) view.endMs = now;
    if (changed) TellLine(line, QspLineStateText(state), visibleLines, now);
}

void CQspHeadlessFace::LineMessage(uint32_t line, const char* text, uint32_t visibleLines, uint64_t now) {
    // The hang-up is told once, with the call time, when the line is let go.
    const std::string message = text != nullptr ? text : "";
    if (message != QspGetSettingString(CLbString("ui_messages:HungUp"), CLbString()).GetUTF8())
        TellLine(line, message, visibleLines, now);
}

void CQspHeadlessFace::LineHungUp(uint32_t line, uint32_t visibleLines, uint64_t now) {
    auto view = m_lines.find(line);
    if (view == m_lines.end()) return;
    if (view->second.connectMs != 0 && view->second.endMs == 0) view->second.endMs = now;
    TellLine(line, HungUpText(), visibleLines, now);
    m_lines.erase(view);
}

void CQspHeadlessFace::LineCallerID(uint32_t line, const char* name, const char* number) {
    const std::string peer = PeerText(name, number);
    if (!peer.empty()) m_lines[line].peer = peer;
}

void CQspHeadlessFace::CallRequested(uint32_t line, const char* target) {
    if (target != nullptr && target[0] != '\0') m_lines[line].peer = target;
}

void CQspHeadlessFace::Register(uint32_t state) {
    // The accounts tell their own states; only "no usable account" has no account to tell it.
    if (state == eQspNoUsableAccount && m_nOverallRegistrationTold != eQspNoUsableAccount && QspIsHeadless())
        QspTellUser(("accounts: " + QspRegistrationText(state, std::string())).c_str());
    m_nOverallRegistrationTold = state;
}

void CQspHeadlessFace::RegisterForProxyID(uint32_t proxyId, uint32_t state) {
    auto last = m_registrationStates.find(proxyId);
    if (last != m_registrationStates.end() && last->second == state) return;
    m_registrationStates[proxyId] = state;
    if (state == eQspRegisterFailed) m_failureAnswers[proxyId] = m_strLastRegisterAnswer;
    else m_failureAnswers.erase(proxyId);
    // A registration that starts is no news; after a success or failure, losing it is.
    if (state == eQspRegistering && last == m_registrationStates.end()) return;
    const std::string text =
        QspRegistrationText(state, state == eQspRegisterFailed ? m_strLastRegisterAnswer : std::string());
    if (state == eQspRegistered || state == eQspRegisterFailed) m_strLastRegisterAnswer.clear();
    if (!text.empty() && QspIsHeadless()) QspTellUser(("account " + std::to_string(proxyId) + ": " + text).c_str());
}

std::string CQspHeadlessFace::FailureAnswer() const {
    for (const auto& [proxyId, answer] : m_failureAnswers)
        if (!answer.empty()) return answer;
    return std::string();
}

void CQspHeadlessFace::Diagnostics(const char* text) {
    // The SIP module tells a message in three texts: the time, the direction and peer, the
    // message.
    if (m_bDiagnosticsReceived) QspRegisterAnswer(text, &m_strLastRegisterAnswer);
    m_bDiagnosticsReceived = std::strncmp(text, "RECEIVE << ", 11) == 0;
}
