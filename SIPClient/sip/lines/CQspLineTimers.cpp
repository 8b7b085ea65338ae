#include "SIPClient/sip/lines/CQspLineTimers.h"

#include <algorithm>

#include "SIPClient/sip/types/TLineState.h"

namespace {

constexpr int32_t kSecuredLine = 2;

bool IsOpen(const TQspLineInfo& line) { return line.m_bClosed == 0; }

}  // namespace

bool QspHasSecuredLine(const CQspLineTable& table) {
    const auto& lines = table.Records();
    return std::any_of(lines.begin(), lines.end(),
                       [](const auto& p) { return IsOpen(*p) && p->m_nSecurityState == kSecuredLine; });
}

bool QspIsSelectedLineInConference(const CQspLineTable& table, const TQspLineSwitches& switches) {
    if (!switches.conferencing) return false;
    if (switches.selectedLine == -1) return true;
    const TQspLineInfo* selected = table.Get(switches.selectedLine);
    return selected != nullptr && selected->m_bInConference != 0;
}

int32_t QspLoneConferenceMember(const CQspLineTable& table) {
    int32_t lone = -1;
    for (const auto& p : table.Records()) {
        if (!IsOpen(*p) || p->m_bInConference == 0 || !QspIsLineStateInCall(p->m_nState)) continue;
        if (lone != -1) return -1;
        lone = p->m_nLine;
    }
    return lone;
}

TQspConferenceStep QspConferenceStep(const CQspLineTable& table, const TQspLineSwitches& switches) {
    TQspConferenceStep step;
    const auto& lines = table.Records();
    if (switches.conferencing) {
        const auto inConference = std::count_if(lines.begin(), lines.end(),
                                                [](const auto& p) { return IsOpen(*p) && p->m_bInConference != 0; });
        step.end = inConference < 2;
    }
    if (switches.autoConference) {
        const bool secured = QspHasSecuredLine(table);
        if (!secured || switches.autoConferenceSecureLines) {
            int joined = 0, joining = 0;
            for (const auto& p : lines) {
                if (!IsOpen(*p)) continue;
                if (p->m_bInConference != 0) {
                    ++joined;
                } else if (QspIsLineStateInCall(p->m_nState) && (!secured || p->m_nSecurityState != 0)) {
                    ++joining;
                }
            }
            step.start = joined + joining > 1 && joining > 0;
        }
    }
    return step;
}

EQspRingingStep QspRingingStep(const TQspRingingFacts& facts, const TQspLineSwitches& switches,
                               const TQspLineTimes& times) {
    const bool nothingSelected = switches.selectedLine == -1;
    if (facts.replaces) {
        if (!facts.replacedFound) return EQspRingingStep::kKeepRinging;
        if (nothingSelected && facts.replacedInConference)
            return switches.autoConference ? EQspRingingStep::kSelect : EQspRingingStep::kAnswer;
        return facts.replacedLine != switches.selectedLine ? EQspRingingStep::kAnswer : EQspRingingStep::kSelect;
    }
    const uint64_t waited = facts.now > facts.createdAt ? facts.now - facts.createdAt : 0;
    const bool autoAnswerDue = switches.autoAnswer && waited > times.autoAnswerDelayMs;
    const bool voiceMailDue =
        !autoAnswerDue && waited > (facts.hasVoiceMail ? times.voiceMailDelayMs : times.stopRingingMs);
    if (voiceMailDue) return EQspRingingStep::kSendToVoiceMail;
    if (!autoAnswerDue) return EQspRingingStep::kKeepRinging;
    if (nothingSelected) return switches.autoConference ? EQspRingingStep::kAnswer : EQspRingingStep::kSelect;
    return switches.autoConference ? EQspRingingStep::kAnswer : EQspRingingStep::kKeepRinging;
}

void CQspLineTimers::CheckLines(const TQspLineTimes& times) {
    const uint64_t now = m_host.LineTimersNow();

    const TQspConferenceStep conference = QspConferenceStep(m_table, m_host.LineSwitches());
    if (conference.end) m_host.RequestConferencing(false);
    if (conference.start) m_host.RequestConferencing(true);

    // Handlers reached from here may release or renumber lines: walk a copy, and skip a
    // record that has gone meanwhile.
    for (TQspLineInfo* line : m_table.Snapshot()) {
        if (!m_table.Contains(line)) continue;
        if (line->m_bClosed) {
            if (now > line->m_nClosedAt + times.closedLineKeepMs) m_host.DeleteLine(line);
            continue;
        }
        if (QspIsLineStateIncoming(line->m_nState) || QspIsLineStateIncomingForwarding(line->m_nState)) {
            // A call that claims to replace one of ours must name a dialog we have, and may not
            // ring until it does.
            if (m_host.RefuseUnmatchedReplaces(line)) continue;
        }
        if (line->m_nState == eLineStateIncomingRinging) {
            m_host.SetLineState(line, eLineStateIncomingForwarding);
            if (m_host.IsProxyForwarding(line->m_nProxyID) || m_host.LineSwitches().doNotDisturb) {
                if (!line->m_bClosed)
                    m_host.TellForwarding(line->m_nLine, EQspForwardReason::kForwardingOrDoNotDisturb);
                m_host.SetLineState(line, eLineStateSendingToVoiceMail);
            }
        }
        if (!m_table.Contains(line) || line->m_bClosed) continue;
        // Selection holds and resumes: the selected line talks, the others wait on hold unless
        // they share the conference with it.
        const TQspLineSwitches switches = m_host.LineSwitches();
        // A hold or resume the far end refused is not asked again while the selection stays.
        if (line->m_nRefusedAtSelection != kQspNoRefusal) {
            if (line->m_nRefusedAtSelection == switches.selectedLine) continue;
            line->m_nRefusedAtSelection = kQspNoRefusal;
        }
        // A line placing on hold is the person's wish, which a selection takes back at any time
        // (the call's usage offers what still differs); a line resuming is held once connected.
        if (line->m_nLine != switches.selectedLine) {
            const bool conferenced =
                switches.conferencing && line->m_bInConference != 0 && QspIsSelectedLineInConference(m_table, switches);
            if (line->m_nState == eLineStateConnected && !conferenced) {
                m_host.SetLineState(line, eLineStatePlacingOnHold);
            } else if (line->m_nState == eLineStateCallOnHold && conferenced) {
                m_host.SetLineState(line, eLineStateReestablishing);
            }
        } else {
            if (line->m_nState == eLineStateIncomingForwarding) {
                m_host.SetLineState(line, eLineStateAnswering);
            } else if (line->m_nState == eLineStateCallOnHold || line->m_nState == eLineStatePlacingOnHold) {
                m_host.SetLineState(line, eLineStateReestablishing);
            }
        }
    }
}

TQspRingingFacts CQspLineTimers::RingingFacts(TQspLineInfo* line, uint64_t now) {
    TQspRingingFacts facts;
    facts.now = now;
    facts.createdAt = line->m_nCreatedAt;
    facts.replaces = !line->m_replaces.IsEmpty();
    if (facts.replaces) {
        if (const TQspLineInfo* replaced = m_host.FindReplacedLine(line)) {
            // Once this call is up, the replaced one is hung up.
            line->m_strReplaces = replaced->m_strCallID;
            facts.replacedFound = true;
            facts.replacedInConference = replaced->m_bInConference != 0;
            facts.replacedLine = replaced->m_nLine;
        }
    } else {
        facts.hasVoiceMail = m_host.ProxyHasVoiceMail(line->m_nProxyID);
    }
    return facts;
}

bool CQspLineTimers::IsAutoAnswerPending() {
    if (m_nAutoAnsweredLine == 0) return false;
    // It is settled once the selection has moved (the request ran), or its line stopped
    // ringing (a record of another call on the same line is not it).
    const TQspLineInfo* line = m_table.Get(m_nAutoAnsweredLine);
    const bool settled = line == nullptr || line->m_nCreatedAt != m_nAutoAnsweredAt || line->m_bClosed ||
                         line->m_nState != eLineStateIncomingForwarding ||
                         m_host.LineSwitches().selectedLine != m_nAutoAnsweredSelection;
    if (settled) m_nAutoAnsweredLine = 0;
    return m_nAutoAnsweredLine != 0;
}

void CQspLineTimers::CheckRingingLines(const TQspLineTimes& times) {
    const uint64_t now = m_host.LineTimersNow();
    // Auto-answer takes one call at a time, the one that has waited longest: answering
    // several at once would put all but the last straight onto hold. The selection it asks
    // for runs after the pass, so a pass before it has run takes none.
    TQspLineInfo* autoAnswer = nullptr;
    if (!IsAutoAnswerPending()) {
        for (TQspLineInfo* line : m_table.Snapshot()) {
            if (line->m_bClosed || line->m_nState != eLineStateIncomingForwarding) continue;
            if (!line->m_replaces.IsEmpty()) continue;
            TQspRingingFacts facts;
            facts.now = now;
            facts.createdAt = line->m_nCreatedAt;
            facts.hasVoiceMail = m_host.ProxyHasVoiceMail(line->m_nProxyID);
            const EQspRingingStep step = QspRingingStep(facts, m_host.LineSwitches(), times);
            if (step != EQspRingingStep::kAnswer && step != EQspRingingStep::kSelect) continue;
            if (autoAnswer == nullptr || line->m_nCreatedAt < autoAnswer->m_nCreatedAt) autoAnswer = line;
        }
    }
    for (TQspLineInfo* line : m_table.Snapshot()) {
        if (!m_table.Contains(line) || line->m_bClosed || line->m_nState != eLineStateIncomingForwarding) continue;
        const int32_t number = line->m_nLine;
        const TQspRingingFacts facts = RingingFacts(line, now);
        EQspRingingStep step = QspRingingStep(facts, m_host.LineSwitches(), times);
        const bool answers = step == EQspRingingStep::kAnswer || step == EQspRingingStep::kSelect;
        if (answers && !facts.replaces) {
            if (line != autoAnswer) continue;  // waits its turn
            autoAnswer = nullptr;
            m_nAutoAnsweredLine = number;
            m_nAutoAnsweredAt = line->m_nCreatedAt;
            m_nAutoAnsweredSelection = m_host.LineSwitches().selectedLine;
        }
        switch (step) {
        case EQspRingingStep::kKeepRinging:
            break;
        case EQspRingingStep::kAnswer:
            m_host.SetLineState(line, eLineStateAnswering);
            CheckLines(times);
            break;
        case EQspRingingStep::kSelect:
            m_host.RequestLineSelect(number);
            break;
        case EQspRingingStep::kSendToVoiceMail:
            m_host.TellForwarding(number, EQspForwardReason::kNotAnswered);
            m_host.SetLineState(line, eLineStateSendingToVoiceMail);
            break;
        }
    }
}
