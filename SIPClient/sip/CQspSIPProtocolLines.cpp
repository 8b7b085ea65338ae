// The line state machine, and the module's side of the line timers.
//
// Every change of a line's state goes through SetLineState, which tells the media modules and
// the UI and orders the SIP request the new state needs. The 250 ms tick moves lines on by
// itself: the line timers (sip/lines) decide, this module carries out (CLineTimersHost).
// Requests the module makes of itself go through its own proxy, so they run after the current
// pass and never re-enter it.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "platform/Heap.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

// UI message numbers of the line texts used here.
constexpr int32_t kUIMessageForwardingToVoiceMail = 27;
constexpr int32_t kUIMessageLineForwardingIncomingCall = 28;
// NotifyLineMessage kinds.
constexpr uint32_t kLineMessageLineForwarding = 1;

bool IsLiveNumber(int32_t number) { return number >= 1 && number < CQspSIPProtocol::kFirstParkedLine; }

}  // namespace

bool CQspSIPProtocol::IsLineRecord(const TQspLineInfo* line) const { return m_lineTable.Contains(line); }

std::vector<TQspLineInfo*> CQspSIPProtocol::LineSnapshot() const { return m_lineTable.Snapshot(); }

uint32_t CQspSIPProtocol::OpenLineCount() const { return m_lineTable.OpenCount(); }

bool CQspSIPProtocol::OrderOnLine(TQspLineInfo* line, TCallInfo info) {
    if (line == nullptr) return false;
    CQspSIPCall* call = FindCallByCallID(line->m_strCallID);
    if (call == nullptr) return false;
    info.nOwner = line->m_nLine;
    // The dialog takes its clock from its last step: a new request is timed from now.
    call->Step(Now(), false);
    call->NewRequest(info);
    return true;
}

void CQspSIPProtocol::SetLineState(TQspLineInfo* line, int32_t state) {
    if (line == nullptr || line->m_bClosed || line->m_nState == state) return;
    const int32_t before = line->m_nState;
    line->m_nState = state;
    const uint32_t number = static_cast<uint32_t>(line->m_nLine);

    if (m_pAudioManager != nullptr) {
        m_pAudioManager->Start(number);
        m_pAudioManager->SetState(number, static_cast<uint32_t>(state));
    }
    // Released records wait out their grace time but are no longer calls in progress.
    if (m_pHollo != nullptr) m_pHollo->NotifyLinesActive(OpenLineCount());
    const bool ring = (state == eLineStateIncomingWaitingForRTP || state == eLineStateIncomingRinging ||
                       state == eLineStateIncomingForwarding) &&
                      !IsProxyForwarding(line->m_nProxyID) && !m_bDND;
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineState(number, static_cast<uint32_t>(line->m_nProxyID), static_cast<uint32_t>(state), ring);
    if (m_pRTPManager != nullptr) m_pRTPManager->SetState(number, static_cast<uint32_t>(state));

    // A ringing call is forwarded, and auto-answered, by the tick's line and call timers: a new
    // one is taken up straight after this work (a round through the timer thread made every
    // incoming call wait for two more threads to wake), and looked at again when its
    // auto-answer falls due.
    if (state == eLineStateIncomingRinging) TickAfterThisWork();
    else if (state == eLineStateIncomingForwarding && m_bAutoAnswerEnabled)
        TickSoon(static_cast<uint32_t>(std::min<uint64_t>(m_nAutoAnswerDelayMs, 0xFFFFFFFEu)) + 1);
    // A 180 after a 183 keeps the codec the session progress started: what the far end goes on
    // sending is still decoded and heard until the final answer.
    if (QspIsLineStateEarlyMediaGoingOn(before, state)) return;
    // A number outside the table is a state nothing else knows: only the codec stops.
    const uint32_t index = static_cast<uint32_t>(state);
    const TLineStateEntry enter =
        index < kLineStateEntries.size() ? kLineStateEntries[index] : &CQspSIPProtocol::EnterOtherLineState;
    (this->*enter)(line);
}

// What entering each state does beyond the reports: one handler per state, shared where
// states do the same.
const std::array<CQspSIPProtocol::TLineStateEntry, 24> CQspSIPProtocol::kLineStateEntries = {
    &CQspSIPProtocol::EnterLineStateWithoutMedia,        // idle
    &CQspSIPProtocol::EnterLineStateWithoutMedia,        // dial tone
    &CQspSIPProtocol::EnterLineStateWithoutMedia,        // dial tone with digits
    &CQspSIPProtocol::EnterLineStateWaitingForRTP,       // incoming, waiting for RTP
    &CQspSIPProtocol::EnterOtherLineState,               // incoming, ringing
    &CQspSIPProtocol::EnterOtherLineState,               // incoming, forwarding
    &CQspSIPProtocol::EnterLineStateWaitingForRTP,       // dialling, waiting for RTP
    &CQspSIPProtocol::EnterOtherLineState,               // dialling
    &CQspSIPProtocol::EnterLineStateConnecting,          // connecting
    &CQspSIPProtocol::EnterOtherLineState,               // trying
    &CQspSIPProtocol::EnterLineStateMediaFlowing,        // trying, session progress
    &CQspSIPProtocol::EnterOtherLineState,               // ringing
    &CQspSIPProtocol::EnterOtherLineState,               // forwarding
    &CQspSIPProtocol::EnterOtherLineState,               // queued
    &CQspSIPProtocol::EnterLineStateAnswering,           // answering
    &CQspSIPProtocol::EnterLineStateReestablishing,      // re-establishing
    &CQspSIPProtocol::EnterLineStateMediaFlowing,        // connected
    &CQspSIPProtocol::EnterLineStatePlacingOnHold,       // placing on hold
    &CQspSIPProtocol::EnterOtherLineState,               // on hold
    &CQspSIPProtocol::EnterLineStateSendingToVoiceMail,  // sending to voice mail
    &CQspSIPProtocol::EnterLineStateWithoutMedia,        // busy
    &CQspSIPProtocol::EnterLineStateWithoutMedia,        // reorder
    &CQspSIPProtocol::EnterLineStateEnded,               // ignored
    &CQspSIPProtocol::EnterLineStateEnded,               // hanging up
};

void CQspSIPProtocol::StopLineCodec(const TQspLineInfo* line) {
    if (m_pCodecManager != nullptr) m_pCodecManager->StopCodec(static_cast<uint32_t>(line->m_nLine));
}

void CQspSIPProtocol::StopLineRTP(const TQspLineInfo* line) {
    if (m_pRTPManager != nullptr) m_pRTPManager->StopRTP(static_cast<uint32_t>(line->m_nLine));
}

void CQspSIPProtocol::EnterLineStateWithoutMedia(TQspLineInfo* line) {
    StopLineRTP(line);
    StopLineCodec(line);
}

void CQspSIPProtocol::EnterLineStateWaitingForRTP(TQspLineInfo* line) {
    if (m_pRTPManager != nullptr) m_pRTPManager->StartRTP(static_cast<uint32_t>(line->m_nLine));
    StopLineCodec(line);
}

void CQspSIPProtocol::EnterLineStateConnecting(TQspLineInfo* line) {
    StopLineCodec(line);
    CQspSIPCall* call = FindCallByCallID(line->m_strCallID);
    if (call == nullptr) return;  // no call: the order is dropped
    TCallInfo order;
    order.nKind = TCallInfo::eInvite;
    order.replaces = line->m_transferReplaces;
    order.urls[3] = line->m_extraURL;
    order.urls[4] = call->m_remote.URL();
    OrderOnLine(line, order);
}

void CQspSIPProtocol::EnterLineStateMediaFlowing(TQspLineInfo* line) {
    if (!line->m_strReplaces.IsEmpty()) {
        // This call takes over another one: that one ends now.
        TQspLineInfo* replaced = FindLineByCallID(line->m_strReplaces);
        line->m_strReplaces.Empty();
        if (replaced != nullptr && replaced != line && replaced->m_bClosed == 0 && Self() != nullptr)
            Self()->RequestLineHangup(static_cast<uint32_t>(replaced->m_nLine));
    }
    uint32_t frames = 0;
    const int32_t index = CQspCodecSettings::GetInstance().GetCodecIndexByMagicNumber(line->m_nCodecMagicNumber);
    if (index >= 0 && static_cast<size_t>(index) < line->m_framesPerCodec.size())
        frames = line->m_framesPerCodec[static_cast<size_t>(index)];
    if (m_pCodecManager != nullptr)
        m_pCodecManager->StartCodec(static_cast<uint32_t>(line->m_nLine),
                                    static_cast<uint32_t>(line->m_nCodecMagicNumber), frames, 0);
}

void CQspSIPProtocol::EnterLineStateAnswering(TQspLineInfo* line) {
    StopLineCodec(line);
    TCallInfo order;
    order.nKind = TCallInfo::eAnswer200;
    OrderOnLine(line, order);
}

// A line re-establishing or placing on hold is the person's wish to the call's INVITE usage: it
// offers what differs from what was agreed, and where nothing does the line is back at once.
void CQspSIPProtocol::EnterLineStateReestablishing(TQspLineInfo* line) {
    StopLineCodec(line);
    TCallInfo order;
    order.nKind = TCallInfo::eResume;
    OrderOnLine(line, order);
}

void CQspSIPProtocol::EnterLineStatePlacingOnHold(TQspLineInfo* line) {
    StopLineCodec(line);
    TCallInfo order;
    order.nKind = TCallInfo::eHold;
    OrderOnLine(line, order);
}

void CQspSIPProtocol::EnterLineStateSendingToVoiceMail(TQspLineInfo* line) {
    StopLineCodec(line);
    StopLineRTP(line);
    CQspProxyInfo* account = FindProxyInfo(line->m_nProxyID, true);
    if (account == nullptr) return;
    if (!account->HasVoiceMail() && !account->ShouldForward()) {
        if (Self() != nullptr) Self()->RequestLineHangup(static_cast<uint32_t>(line->m_nLine));
        return;
    }
    // The redirect target travels as the order's first URI (the 302's Contact).
    TCallInfo order;
    order.nKind = TCallInfo::eAnswer302;
    order.urls[0] = CQspSIPURL(account->HasVoiceMail() ? account->GetVoiceMailServer() : account->GetForwardTo());
    OrderOnLine(line, order);
}

void CQspSIPProtocol::EnterLineStateEnded(TQspLineInfo* line) {
    StopLineCodec(line);
    StopLineRTP(line);
}

void CQspSIPProtocol::EnterOtherLineState(TQspLineInfo* line) { StopLineCodec(line); }

void CQspSIPProtocol::ReleaseLine(TQspLineInfo* line) {
    if (line == nullptr || line->m_bClosed) return;
    line->m_nState = kLineStateClosed;
    const int32_t number = line->m_nLine;
    if (m_pRTPManager != nullptr) m_pRTPManager->StopRTP(static_cast<uint32_t>(number));
    if (IsLiveNumber(number)) {
        if (m_nSelectedLine == number) {
            m_nSelectedLine = -1;
            if (m_pAudioManager != nullptr) m_pAudioManager->Focus(static_cast<uint32_t>(-1));
        }
        const uint32_t n = static_cast<uint32_t>(number);
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyLineHungUp(n);
        if (m_pRTPManager != nullptr) m_pRTPManager->NotifyLineHungUp(n);
        if (m_pCodecManager != nullptr) m_pCodecManager->StopCodec(n);
        if (m_pAudioManager != nullptr) m_pAudioManager->Stop(n);
        // The number is free for a new call at once; the record lives on under a parked one so
        // late retransmissions of its dialog still find a (closing) line.
        m_lineTable.Park(line);
    }
    line->m_strLinkedCallID.Empty();
    line->m_strReplacedCallID.Empty();
    line->m_nTransferDeadline = 0;
    line->m_referringCallIDs.clear();
    line->m_bClosed = 1;
    line->m_nClosedAt = Now();
    line->m_bInConference = 0;
    if (m_pHollo != nullptr) m_pHollo->NotifyLinesActive(OpenLineCount());
}

void CQspSIPProtocol::DeleteLine(TQspLineInfo* line) {
    if (line == nullptr) return;
    if (!line->m_bClosed) ReleaseLine(line);
    RemoveLineRecord(line);
}

bool CQspSIPProtocol::IsProxyForwarding(int32_t proxyId) {
    CQspProxyInfo* account = FindProxyInfo(proxyId, true);
    return account != nullptr && account->ShouldForward();
}

bool CQspSIPProtocol::ProxyHasVoiceMail(int32_t proxyId) {
    CQspProxyInfo* account = FindProxyInfo(proxyId, true);
    return account != nullptr && account->HasVoiceMail();
}

bool CQspSIPProtocol::IsSelectedLineInConference() {
    return QspIsSelectedLineInConference(m_lineTable, LineSwitches());
}

bool CQspSIPProtocol::HasSecuredLine() { return QspHasSecuredLine(m_lineTable); }

TQspLineSwitches CQspSIPProtocol::LineSwitches() const {
    TQspLineSwitches switches;
    switches.conferencing = m_bConferencing;
    switches.autoConference = m_bAutoConferenceEnabled;
    switches.autoConferenceSecureLines = m_bAutoConferenceSecureLines;
    switches.doNotDisturb = m_bDND;
    switches.autoAnswer = m_bAutoAnswerEnabled;
    switches.selectedLine = m_nSelectedLine;
    return switches;
}

TQspLineTimes CQspSIPProtocol::LineTimes() const {
    TQspLineTimes times;
    times.voiceMailDelayMs = m_nVoiceMailDelayMs;
    times.stopRingingMs = m_nStopRingingMs;
    times.autoAnswerDelayMs = m_nAutoAnswerDelayMs;
    times.closedLineKeepMs = kClosedLineKeepMs;
    return times;
}

uint64_t CQspSIPProtocol::CLineTimersHost::LineTimersNow() const { return m_sip.Now(); }

TQspLineSwitches CQspSIPProtocol::CLineTimersHost::LineSwitches() const { return m_sip.LineSwitches(); }

bool CQspSIPProtocol::CLineTimersHost::IsProxyForwarding(int32_t proxyId) { return m_sip.IsProxyForwarding(proxyId); }

bool CQspSIPProtocol::CLineTimersHost::ProxyHasVoiceMail(int32_t proxyId) { return m_sip.ProxyHasVoiceMail(proxyId); }

void CQspSIPProtocol::CLineTimersHost::SetLineState(TQspLineInfo* line, int32_t state) {
    m_sip.SetLineState(line, state);
}

void CQspSIPProtocol::CLineTimersHost::DeleteLine(TQspLineInfo* line) { m_sip.DeleteLine(line); }

bool CQspSIPProtocol::CLineTimersHost::RefuseUnmatchedReplaces(TQspLineInfo* line) {
    return m_sip.RefuseUnmatchedReplaces(line);
}

TQspLineInfo* CQspSIPProtocol::CLineTimersHost::FindReplacedLine(const TQspLineInfo* line) {
    return m_sip.FindReplacedLine(line, nullptr);
}

void CQspSIPProtocol::CLineTimersHost::RequestConferencing(bool on) {
    if (IQspSIPProtocol* self = m_sip.Self()) self->RequestEnableConferencing(on);
}

void CQspSIPProtocol::CLineTimersHost::RequestLineSelect(int32_t line) {
    const uint32_t number = static_cast<uint32_t>(line);
    if (IQspSIPProtocol* self = m_sip.Self()) self->RequestLineSelect(number);
    if (m_sip.m_pSIPUI != nullptr) m_sip.m_pSIPUI->NotifyRequestLineSelect(number, false);
}

void CQspSIPProtocol::CLineTimersHost::TellForwarding(int32_t line, EQspForwardReason reason) {
    if (m_sip.m_pSIPUI == nullptr) return;
    const int32_t text = reason == EQspForwardReason::kForwardingOrDoNotDisturb ? kUIMessageForwardingToVoiceMail
                                                                                : kUIMessageLineForwardingIncomingCall;
    m_sip.m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line), kLineMessageLineForwarding,
                                      QspGetUIMessage(text).GetUTF8());
}

void CQspSIPProtocol::TickAtDue(uint64_t due) {
    const uint64_t now = Now();
    // Ticks further off than that are in time themselves.
    if (due == 0 || due >= now + kTickMs) return;
    TickSoon(static_cast<uint32_t>(due > now ? due - now : 0));
}

void CQspSIPProtocol::CheckLineTimers() { m_lineTimers.CheckLines(LineTimes()); }

void CQspSIPProtocol::CheckCallTimers() {
    m_lineTimers.CheckRingingLines(LineTimes());
    EndUnansweredTransfers(Now());

    // A flood's records gone, its memory goes back to the system: freed heap between live
    // blocks would otherwise stay resident for the rest of the run.
    if (m_answeredRequests.Expire(Now())) vplat::HeapReleaseFreePages();

    // Dialog timers; an ended dialog goes once its grace time has run out.
    // A step may reach handlers that add calls: walk the Call-IDs as they are now.
    const uint64_t now = Now();
    std::vector<CLbString> callIds;
    callIds.reserve(m_calls.size());
    for (const auto& entry : m_calls) callIds.push_back(entry.second->m_strCallID);
    uint64_t due = 0;  // the earliest a dialog has before the next tick
    for (const CLbString& callId : callIds) {
        CQspSIPCall* call = FindCallByCallID(callId);
        if (call == nullptr) continue;
        call->Step(now, true);
        if (const uint64_t next = call->NextDue(); next != 0 && (due == 0 || next < due)) due = next;
        if (call->IsExpired(now)) {
            RemoveCall(callId);
            continue;
        }
        // A request of a peer outside any call of ours (OPTIONS, a refused INVITE, a stray
        // NOTIFY) leaves its dialog record behind once its answers have lived out their time.
        if (m_peerSources.count(callId.GetUTF8()) != 0 && call->IsIdleServerOnly(now, CQspSIPCall::kEndedGraceMs)) {
            const TQspLineInfo* line = FindLineByCallID(callId);
            if (line == nullptr || line->m_bClosed) RemoveCall(callId);
        }
    }
    TickAtDue(due);
}

// Replaces (RFC 3891): the Call-ID with to-tag and from-tag as a request of that dialog would
// carry them (the to-tag is our local tag, the from-tag the peer's), looked up and compared
// exactly as an in-dialog request's are. A confirmed dialog, or an early one of our own
// INVITE, can be replaced; "early-only" keeps a confirmed one.
TQspLineInfo* CQspSIPProtocol::FindReplacedLine(const TQspLineInfo* incoming, uint32_t* refusal) {
    if (refusal != nullptr) *refusal = 481;
    if (incoming == nullptr || incoming->m_replaces.IsEmpty()) return nullptr;
    return FindReplacedLine(incoming->m_strCallID, incoming->m_replaces, refusal);
}

TQspLineInfo* CQspSIPProtocol::FindReplacedLine(const CLbString& incomingCallID, const CQspReplaces& value,
                                                uint32_t* refusal) {
    if (refusal != nullptr) *refusal = 481;
    if (value.IsEmpty()) return nullptr;
    CQspSIPCall* call = FindCallByCallID(value.CallID());
    if (call == nullptr) return nullptr;
    // A call never replaces itself.
    if (std::string_view(call->m_strCallID.GetUTF8()) == std::string_view(incomingCallID.GetUTF8())) return nullptr;
    TQspLineInfo* line = FindLineByCallID(call->m_strCallID);
    if (line == nullptr || line->m_bClosed) return nullptr;

    const std::string_view toTag = value.ToTag().GetUTF8();
    const std::string_view fromTag = value.FromTag().GetUTF8();
    if (toTag.empty() || fromTag.empty() || toTag != call->m_local.TagView()) return nullptr;
    bool remoteMatches = fromTag == call->m_remote.TagView();
    // An early dialog of our own INVITE knows the peer's tag only from the provisional answer.
    for (size_t i = 0; !remoteMatches && i < call->TransactionCount(); ++i) {
        CQspSIPRequest& r = call->Transaction(i);
        if (!r.IsServerTransaction() && r.Method() == CQspSIPMessage::eInvite)
            remoteMatches = fromTag == r.Remote().TagView();
    }
    if (!remoteMatches) return nullptr;

    const int32_t state = line->m_nState;
    const bool confirmed = state == eLineStateAnswering || QspIsLineStateInCall(state);
    const bool earlyOurs = state >= eLineStateConnecting && state <= eLineStateQueued;
    if (confirmed) {
        if (value.IsEarlyOnly()) {
            if (refusal != nullptr) *refusal = 486;
            return nullptr;
        }
        return line;
    }
    return earlyOurs ? line : nullptr;
}

uint32_t CQspSIPProtocol::ReplacesRefusal(const CQspSIPCall& call, const CQspReplaces& replaces) {
    // A re-INVITE of a call that has its line was looked at when the call came.
    if (HasLineForCall(call)) return 0;
    uint32_t refusal = 481;
    return FindReplacedLine(call.m_strCallID, replaces, &refusal) != nullptr ? 0 : refusal;
}

bool CQspSIPProtocol::RefuseUnmatchedReplaces(TQspLineInfo* line) {
    if (line == nullptr || line->m_replaces.IsEmpty()) return false;
    uint32_t status = 481;
    if (FindReplacedLine(line, &status) != nullptr) return false;
    CQspSIPCall* call = FindCallByCallID(line->m_strCallID);
    // The line goes first, so the dialog's final answer finds it closing and changes nothing.
    ReleaseLine(line);
    if (call != nullptr) AnswerPendingInvite(*call, status);
    return true;
}

void CQspSIPProtocol::AnswerPendingInvite(CQspSIPCall& call, uint32_t status) {
    for (size_t i = 0; i < call.TransactionCount(); ++i) {
        CQspSIPRequest& r = call.Transaction(i);
        if (!r.IsServerTransaction() || r.Method() != CQspSIPMessage::eInvite || r.HasFinalResponse()) continue;
        call.Usage().HangUp("the call refused");
        r.SetAnswer(status);
        r.ClearTimers();
        call.Update(r);
        call.Step(Now(), false);
        return;
    }
}
