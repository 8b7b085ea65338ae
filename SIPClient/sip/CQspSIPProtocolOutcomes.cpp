// What the outcome of a transaction does to the lines, the transfers and the accounts.
#include <strings.h>

#include <algorithm>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/lines/QspLineInviteStep.h"
#include "SIPClient/sip/summary/CQspMessageSummary.h"
#include "SIPClient/sip/transport/QspSIPTransportRules.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

constexpr int32_t kUIHungUp = 29;
constexpr int32_t kUIBeingForwarded = 30;
constexpr int32_t kUICallFailed = 31;
constexpr int32_t kUIReferCallForward = 46;
constexpr int32_t kUIHoldFailed = 51;
constexpr int32_t kUIResumeFailed = 52;
// NotifyLineMessage kinds.
constexpr uint32_t kLineMessageHungUp = 4;
constexpr uint32_t kLineMessageForwarded = 5;
constexpr uint32_t kLineMessageCallFailed = 7;
constexpr uint32_t kLineMessageTransferOutcome = 9;

bool Is2xx(uint32_t status) { return status >= 200 && status < 300; }

// The caller identity the UI shows: the display name (else the number) and "user@host".
void CallerIdentity(const CQspContact& remote, CLbString* name, CLbString* number) {
    name->Empty();
    number->Empty();
    if (remote.URL().IsEmpty()) return;
    CQspSIPURL bare;
    bare.SetPart(0, remote.URL().GetPart(0));
    bare.SetPart(2, remote.URL().GetPart(2));
    *number = bare.GetURL();
    if (number->GetLength() >= 4 && strncasecmp(number->GetUTF8(), "sip:", 4) == 0) *number = number->Mid(4);
    *name = remote.GetDisplayName();
    if (name->IsEmpty()) *name = *number;
}

}  // namespace

void CQspSIPProtocol::OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) {
    // A pass runs at once: at close every answer may be the one the unregistration or the
    // shutdown report waits for; an answer to our own REGISTER changes the overall state the
    // main window shows, which would otherwise read "not registered" for a tick.
    if (request.HasFinalResponse() &&
        (m_bApplicationClosing || (request.Method() == CQspSIPMessage::eRegister && !request.IsServerTransaction())))
        TickSoon(0);
    switch (request.Method()) {
    case CQspSIPMessage::eRegister:
        OnRegisterRequestUpdate(call, request, info);
        break;
    case CQspSIPMessage::eInvite:
        OnInviteRequestUpdate(call, request, info);
        break;
    case CQspSIPMessage::eBye:
        OnByeRequestUpdate(call, request, info);
        break;
    case CQspSIPMessage::eRefer:
        OnReferRequestUpdate(call, request, info);
        break;
    case CQspSIPMessage::eNotify:
        OnNotifyRequestUpdate(call, request, info);
        break;
    case CQspSIPMessage::eMessage:
        OnMessageRequestUpdate(call, request, info);
        break;
    default:
        break;
    }
}

TQspLineInfo* CQspSIPProtocol::FindLineForRequest(const CQspSIPCall& call) const {
    return FindLineByCallID(call.m_strCallID);
}

int32_t CQspSIPProtocol::ChooseLineForIncomingCall(bool useHidden) const {
    const int32_t limit = useHidden ? m_nTotalLinesIncludingHidden : m_nTotalLines;
    if (QspGetSettingBool("settings:IncomingCallsStartOnLine1", false)) {
        for (int32_t n = 1; n <= limit; ++n)
            if (GetLineInfo(n) == nullptr) return n;
    } else {
        for (int32_t n = limit; n >= 1; --n)
            if (GetLineInfo(n) == nullptr) return n;
    }
    return 0;
}

bool CQspSIPProtocol::HasFreeLine() const {
    if (m_bClosing || m_nTotalLinesIncludingHidden < 1) return false;
    for (int32_t n = 1; n <= m_nTotalLinesIncludingHidden; ++n)
        if (GetLineInfo(n) == nullptr) return true;
    return false;
}

bool CQspSIPProtocol::ShouldRejectIncomingCall(int32_t proxyId) const {
    bool allTaken = true;
    for (int32_t n = 1; n <= m_nTotalLinesIncludingHidden && allTaken; ++n)
        if (GetLineInfo(n) == nullptr) allTaken = false;
    if (m_bDND) {
        if (allTaken) return true;
        CQspProxyInfo* info = const_cast<CQspSIPProtocol*>(this)->FindProxyInfo(proxyId, false);
        if (info == nullptr || (!info->ShouldForward() && !info->HasVoiceMail())) return true;
        return m_bClosing;
    }
    return allTaken || m_bClosing;
}

void CQspSIPProtocol::ReportProgressToReferrers(TQspLineInfo* line, uint32_t status, const CLbString& reason) {
    const bool final = status != 0 && status >= 200;
    for (const CLbString& id : line->m_referringCallIDs) {
        CQspSIPCall* referring = FindCallByCallID(id);
        if (referring == nullptr) continue;
        TCallInfo notify;
        notify.nKind = TCallInfo::eNotify;
        notify.strEvent = "refer";
        notify.strSubscriptionState = final ? "terminated" : "active";
        if (final) notify.strSubscriptionReason = "noresource";
        CLbString body("SIP/2.0 ");
        body += static_cast<int>(status);
        body += " ";
        body += reason;
        body += "\r\n\r\n";
        notify.strBody = body;
        referring->NewRequest(notify);
    }
    if (final) line->m_referringCallIDs.clear();
}

namespace {

EQspInviteKind InviteKind(const TCallInfo& info) {
    switch (info.nKind) {
    case TCallInfo::eInvite:
        return EQspInviteKind::kCall;
    case TCallInfo::eResume:
    case TCallInfo::eHold:
        return EQspInviteKind::kReinvite;
    default:
        return EQspInviteKind::kOther;
    }
}

}  // namespace

void CQspSIPProtocol::OnInviteRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) {
    TQspLineInfo* line = FindLineForRequest(call);
    TQspInviteFacts facts;
    facts.status = request.Status();
    facts.ours = request.IsActive();
    facts.peers = request.IsServerTransaction();
    facts.finalSent = request.HasFinalResponse();
    facts.kind = InviteKind(info);
    facts.hasLine = line != nullptr;
    if (line != nullptr) {
        facts.lineClosed = line->m_bClosed != 0;
        facts.lineState = line->m_nState;
        facts.otherInviteUp = Is2xx(call.OtherInviteStatus(request)) && !call.HasEnded();
    }
    TQspInviteStep step = QspInviteStep(facts);
    if (step.step == EQspInviteStep::kIgnore) return;
    if (step.step == EQspInviteStep::kRingNewLine) {
        RingNewLine(call, request);
        return;
    }
    if (step.reportToReferrers) ReportProgressToReferrers(line, facts.status, request.Reason());
    if (step.step == EQspInviteStep::kProgress || step.step == EQspInviteStep::kConnected)
        NotifyCallerIdentity(call, request, line, step.step == EQspInviteStep::kConnected);
    if (step.step == EQspInviteStep::kProgress) {
        if (step.state == eLineStateTryingSessionProgress) {
            if (!request.Body().IsEmpty()) ReadSDP(line, request);
            ForceLastWasVoice(line);
        }
        if (step.state != -1) SetLineState(line, step.state);
        return;
    }
    if (step.settleLinkedCall) SettleLinkedCall(line, Is2xx(facts.status));
    switch (step.step) {
    case EQspInviteStep::kRelease:
        if (m_pSIPUI != nullptr)
            m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line->m_nLine), kLineMessageHungUp,
                                        QspGetUIMessage(kUIHungUp).GetUTF8());
        ReleaseLine(line);
        return;
    case EQspInviteStep::kConnected:
        if (step.answer == EQspInviteAnswer::kNothing) return;
        // The usage judged the answer to our offer (an unusable one failed the line before this)
        // and its effect applied it, as it applied the offer of the peer's INVITE.
        ForceLastWasVoice(line);
        if (step.answer == EQspInviteAnswer::kOurCallAnswered || line->m_nState == eLineStateIncomingForwarding ||
            line->m_nState == eLineStateAnswering)
            SetLineState(line, eLineStateConnected);
        return;
    case EQspInviteStep::kRedirect:
        if (FollowRedirect(line, request.RedirectContact())) return;
        step = QspInviteFailureStep(facts);
        break;
    default:
        break;
    }
    // A failed re-INVITE of the peer's that we refused leaves the call up unless its dialog
    // ended, which the dialog decides (RFC 3261 14.1, 12.2.1.2).
    if (step.step != EQspInviteStep::kFail) return;
    // A failure: the text first, then the tone (busy for a busy callee, reorder otherwise).
    CLbString why(static_cast<int>(facts.status));
    why += " ";
    why += request.Reason();
    FailLine(line, why, step.state);
}

void CQspSIPProtocol::NotifyCallerIdentity(const CQspSIPCall& call, const CQspSIPRequest& request,
                                           const TQspLineInfo* line, bool always) {
    if (m_pSIPUI == nullptr || (!always && QspIsLineStateEnding(line->m_nState))) return;
    CLbString name, number;
    CallerIdentity(request.Remote(), &name, &number);
    m_pSIPUI->NotifyLineCallerID(static_cast<uint32_t>(line->m_nLine), name.GetUTF8(), number.GetUTF8(),
                                 call.m_strCallID.GetUTF8());
}

void CQspSIPProtocol::ForceLastWasVoice(const TQspLineInfo* line) {
    if (m_pAudioManager != nullptr)
        m_pAudioManager->RequestForceLastWasVoice(static_cast<uint32_t>(line->m_nLine), true);
}

void CQspSIPProtocol::FailLine(TQspLineInfo* line, const CLbString& why, int32_t state) {
    CLbString text = QspGetUIMessage(kUICallFailed);
    text += why;
    CLbString log("SIP protocol: line ");
    log += static_cast<int>(line->m_nLine);
    log += ": ";
    log += text;
    QspLogLine(log);
    if (m_pSIPUI != nullptr && !line->m_bClosed)
        m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line->m_nLine), kLineMessageCallFailed, text.GetUTF8());
    SetLineState(line, state);
}

void CQspSIPProtocol::OnUsageEffect(CQspSIPCall& call, const TQspUsageStep& step, const CQspSIPRequest* request,
                                    const CLbString& body) {
    // A line ending (or failed) takes nothing more of its call.
    TQspLineInfo* line = FindLineForRequest(call);
    if (line == nullptr || line->m_bClosed || QspIsLineStateEnding(line->m_nState)) return;
    // What the body does to the media first: the state entered next starts the codec it chose.
    if (request != nullptr && !body.IsEmpty() && step.media != EQspMediaEffect::kKeep) {
        TQspSDPRead read;
        if (step.media == EQspMediaEffect::kApplyAnswer && ReadAnswerToOffer(call, *request, body, line, &read))
            ApplySDP(line, read, false, PeerSignalling(*request));
        else if (step.media == EQspMediaEffect::kApplyOffer) ReadSDP(line, *request, nullptr, true);
    }
    switch (step.line) {
    case EQspLineEffect::kNone:
        break;
    case EQspLineEffect::kHeld:
        SetLineState(line, eLineStateCallOnHold);
        break;
    case EQspLineEffect::kResumed:
        ForceLastWasVoice(line);
        SetLineState(line, eLineStateConnected);
        break;
    case EQspLineEffect::kHoldRefused:
        RevertRefusedReinvite(line, eLineStateConnected, step.reason);
        break;
    case EQspLineEffect::kResumeRefused:
        RevertRefusedReinvite(line, eLineStateCallOnHold, step.reason);
        break;
    case EQspLineEffect::kFailed:
        FailLine(line, step.reason);
        break;
    }
}

TQspSDPVerdict CQspSIPProtocol::JudgeAnswer(CQspSIPCall& call, const CQspSIPRequest& offer, const CLbString& answer) {
    TQspSDPVerdict verdict;
    verdict.kind = EQspSDPVerdict::kUsable;
    TQspLineInfo* line = FindLineForRequest(call);
    if (line == nullptr || line->m_bClosed) return verdict;
    TQspSDPRead read;
    if (ReadAnswerToOffer(call, offer, answer, line, &read)) return verdict;
    verdict.kind = read.status == EQspSDPReadStatus::kNoAudio ? EQspSDPVerdict::kNoAudio : EQspSDPVerdict::kUnusable;
    verdict.reason = read.reason;
    return verdict;
}

void CQspSIPProtocol::RevertRefusedReinvite(TQspLineInfo* line, int32_t state, const CLbString& why) {
    const bool hold = state == eLineStateConnected;
    CLbString text = QspGetUIMessage(hold ? kUIHoldFailed : kUIResumeFailed);
    text += why;
    CLbString log("SIP protocol: line ");
    log += static_cast<int>(line->m_nLine);
    log += ": ";
    log += text;
    QspLogLine(log);
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line->m_nLine), kLineMessageCallFailed, text.GetUTF8());
    // The session is as it was before the re-INVITE (RFC 3261 14.1): the line's state, and with
    // it the media the state entry starts (our RTP to the far end for a connected call).
    SetLineState(line, state);
    // Hold and resume follow the selection, which the line timers would act on again at once:
    // they leave the line alone while the selection stays as it is now. The selection follows
    // the line back where it was the user's hold or resume of it, so the user can ask again.
    line->m_nRefusedAtSelection = m_nSelectedLine;
    const int32_t number = line->m_nLine;
    int32_t select = kQspNoRefusal;
    if (hold && m_nSelectedLine == -1) select = number;
    else if (!hold && m_nSelectedLine == number) select = -1;
    if (select == kQspNoRefusal || Self() == nullptr) return;
    Self()->RequestLineSelect(static_cast<uint32_t>(select));
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyRequestLineSelect(static_cast<uint32_t>(select), 0);
}

void CQspSIPProtocol::RingNewLine(CQspSIPCall& call, CQspSIPRequest& request) {
    int32_t number = ChooseLineForIncomingCall(false);
    if (number == 0) number = ChooseLineForIncomingCall(true);
    if (number == 0) return;
    // The offer must be one we can answer before a line rings for it.
    TQspSDPRead read;
    if (!request.Body().IsEmpty() && !ParseSDP(nullptr, request.Body(), &read)) {
        // Answered 488 by the transaction once this returns.
        request.SetAnswer(488);
        CLbString text("SIP protocol: incoming call refused with 488: ");
        text += read.reason;
        QspLogLine(text);
        return;
    }
    TQspLineInfo* fresh = AddLineRecord(number, call.m_nAccount, call.m_strCallID);
    fresh->m_remoteURL = request.Remote().URL();
    if (!request.ReplacesTarget().IsEmpty()) fresh->m_replaces = request.ReplacesTarget();
    SetLineState(fresh, eLineStateIncomingWaitingForRTP);
    if (!request.Body().IsEmpty()) {
        // The new line has no codec flags of its own yet: the offer as read above is its.
        call.Usage().KeepTheirOffer(read);
        ApplySDP(fresh, read, true, QspFirstHopSource(request.Vias(), request.Source()));
    }
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestForceLastWasVoice(static_cast<uint32_t>(number), true);
    CLbString name, caller;
    CallerIdentity(request.Remote(), &name, &caller);
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineCallerID(static_cast<uint32_t>(number), name.GetUTF8(), caller.GetUTF8(),
                                     call.m_strCallID.GetUTF8());
}

void CQspSIPProtocol::SettleLinkedCall(TQspLineInfo* line, bool answered) {
    if (line->m_strLinkedCallID.IsEmpty()) return;
    // A call placed for a transfer: answered, it ends the call it takes over from; failed, the
    // user gets that call back and this line goes.
    TQspLineInfo* linked = FindLineByCallID(line->m_strLinkedCallID);
    if (linked != nullptr && !linked->m_bClosed) {
        if (!answered) {
            Self()->RequestLineSelect(static_cast<uint32_t>(linked->m_nLine));
            if (m_pSIPUI != nullptr) m_pSIPUI->NotifyRequestLineSelect(static_cast<uint32_t>(linked->m_nLine), 0);
            Self()->RequestLineHangup(static_cast<uint32_t>(line->m_nLine));
        } else {
            Self()->RequestLineHangup(static_cast<uint32_t>(linked->m_nLine));
        }
    }
    line->m_strLinkedCallID.Empty();
}

bool CQspSIPProtocol::FollowRedirect(TQspLineInfo* line, const CQspSIPURL& target) {
    CQspSIPURL contact = target;
    // Each target once and a few hops at most: a redirect loop ends as a failure with
    // the redirect's status.
    std::vector<std::string> chain = line->m_redirectTargets;
    if (chain.empty()) chain.push_back(line->m_remoteURL.GetURL().GetUTF8());
    const std::string next = contact.IsEmpty() ? std::string() : contact.GetURL().GetUTF8();
    const bool loops = std::find(chain.begin(), chain.end(), next) != chain.end();
    if (!contact.IsEmpty() && (loops || chain.size() > kMaxRedirects)) {
        CLbString text("SIP protocol: redirect of line ");
        text += static_cast<int>(line->m_nLine);
        text += loops ? " back to a target already called" : " past the last hop followed";
        text += "; the call fails";
        QspLogLine(text);
        contact = CQspSIPURL();
    }
    if (contact.IsEmpty()) return false;
    chain.push_back(next);
    m_pendingRedirects[line->m_nLine] = chain;
    const int32_t number = line->m_nLine;
    const int32_t proxyId = line->m_nProxyID;
    const bool selected = number == m_nSelectedLine;
    ReleaseLine(line);
    RedialOnLine(number, proxyId, contact.GetURL(), selected);
    return true;
}

void CQspSIPProtocol::RedialOnLine(int32_t number, int32_t proxyId, const CLbString& target, bool selected) {
    Self()->RequestCall(static_cast<uint32_t>(number), target.GetUTF8(), static_cast<uint32_t>(proxyId), nullptr);
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(number), kLineMessageForwarded,
                                    QspGetUIMessage(kUIBeingForwarded).GetUTF8());
    if (selected) {
        Self()->RequestLineSelect(static_cast<uint32_t>(number));
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyRequestLineSelect(static_cast<uint32_t>(number), 0);
    }
}

bool CQspSIPProtocol::ReadAnswerToOffer(CQspSIPCall& call, const CQspSIPRequest& /*request*/, const CLbString& answer,
                                        TQspLineInfo* line, TQspSDPRead* read) {
    *read = TQspSDPRead();
    if (answer.IsEmpty()) {
        read->reason = "answer without SDP";
        return false;
    }
    // Only a codec of our offer may be chosen: the codecs this line may use, narrowed to
    // those our offer as the usage keeps it listed, at the numbers it gave them.
    std::vector<TQspSDPCodec> codecs = SDPCodecs(line);
    const TQspSDPOffer& ours = call.Usage().OurOffer();
    if (ours.codecs.size() == codecs.size()) {
        for (size_t i = 0; i < codecs.size(); ++i) {
            codecs[i].payload = ours.codecs[i].payload;
            codecs[i].enabled = codecs[i].enabled && ours.codecs[i].enabled;
        }
    }
    if (!QspReadSDP(answer.GetUTF8(), static_cast<uint32_t>(answer.GetLength()), codecs, m_bDTMFForceSendInBand,
                    read)) {
        if (read->reason.IsEmpty()) read->reason = "unreadable SDP";
        return false;
    }
    return true;
}

void CQspSIPProtocol::OnByeRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo&) {
    TQspLineInfo* line = FindLineForRequest(call);
    if (line == nullptr || line->m_bClosed || line->m_nState == eLineStateBusy || line->m_nState == eLineStateReorder)
        return;
    if (!request.HasFinalResponse()) return;
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line->m_nLine), kLineMessageHungUp,
                                    QspGetUIMessage(kUIHungUp).GetUTF8());
    ReleaseLine(line);
}

void CQspSIPProtocol::OnReferRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo&) {
    TQspLineInfo* line = FindLineForRequest(call);
    if (line == nullptr) return;
    if (!request.IsActive()) {
        // Received REFERs are checked and carried out where they arrive (HandleReceivedRefer).
        return;
    }
    if (request.HasFinalResponse() && Is2xx(request.Status()) && line->m_nTransferCSeq != request.CSeq()) {
        // The transferee now calls the target and reports by NOTIFY. A target that never
        // answers may leave it without a final report: the attempt ends once the
        // transferee's INVITE must have timed out (Timer B, 64*T1).
        line->m_nTransferCSeq = request.CSeq();
        line->m_nTransferDeadline = Now() + 64 * m_timings.nT1;
    }
    if (request.HasFinalResponse() && !Is2xx(request.Status())) {
        // The far end refused the transfer (or never answered it): the person's call is theirs
        // still, so nothing ends and nothing is dialled; the line says why, as for a transfer
        // that fails later, and the call comes back as such a one does.
        if (line->m_bClosed || QspIsLineStateEnding(line->m_nState)) return;
        CLbString text("SIP protocol: transfer on line ");
        text += static_cast<int>(line->m_nLine);
        text += " refused with ";
        text += static_cast<int>(request.Status());
        text += "; the call carries on";
        QspLogLine(text);
        if (m_pSIPUI != nullptr) {
            CLbString shown = QspGetUIMessage(kUIReferCallForward);
            shown += static_cast<int>(request.Status());
            shown += " ";
            shown += request.Reason();
            m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line->m_nLine), kLineMessageTransferOutcome,
                                        shown.GetUTF8());
        }
        GiveTransferredCallBack(line);
    }
}

void CQspSIPProtocol::HandleReceivedRefer(const TQspInbound& inbound, CQspSIPCall* call) {
    const CQspSIPMessage& refer = *inbound.message;
    const CLbIpAddress& source = inbound.source;
    const std::string key = refer.m_strCallID.GetUTF8();
    auto answered = m_answeredRefers.find(key);
    if (call != nullptr && answered != m_answeredRefers.end() && answered->second.first == refer.m_nCSeq) {
        SendStatelessResponse(refer, answered->second.second, source);
        return;
    }
    const uint32_t status = CheckReceivedRefer(inbound, call);
    // Only REFERs inside a known dialog are remembered, one per dialog, as long as its call.
    if (call != nullptr) m_answeredRefers[key] = {refer.m_nCSeq, status};
    // Only a REFER its dialog took (its tags fit) tells where the peer now is.
    if (status == 202) m_lastPeerSources[key] = source;
    SendStatelessResponse(refer, status, source);
    if (status != 202) {
        CLbString text("SIP protocol: REFER refused with ");
        text += static_cast<int>(status);
        QspLogLine(text);
        return;
    }
    CQspContact target, referredBy;
    refer.GetReferTo(&target);
    if (refer.HasReferredBy()) refer.GetReferredBy(&referredBy);
    CarryOutReferredCall(*call, target.URL(), referredBy.URL());
}

bool CQspSIPProtocol::ReadTransferReplaces(const CQspSIPURL& referTo, CQspReplaces* replaces) {
    replaces->Clear();
    // The URI has unescaped its header once (RFC 3891 3); what is left is the header's own
    // text, which must keep to its grammar (no line break or other smuggled header).
    const CLbString value = referTo.GetHeader("Replaces");
    if (value.IsEmpty()) return true;
    return replaces->Parse(value.GetUTF8());
}

void CQspSIPProtocol::CarryOutReferredCall(CQspSIPCall& referring, const CQspSIPURL& referTo,
                                           const CQspSIPURL& referredBy) {
    TQspLineInfo* old = FindLineForRequest(referring);
    int32_t number = ChooseLineForIncomingCall(false);
    if (number == 0) number = ChooseLineForIncomingCall(true);
    if (number == 0 || referTo.IsEmpty()) return;
    // The target is the Refer-To without its URI headers and "method": its Replaces goes
    // into the INVITE as a header of its own.
    CQspSIPURL target(referTo);
    target.ClearHeaders();
    target.SetParameter("method", CLbString());
    CQspReplaces replaces;
    if (!ReadTransferReplaces(referTo, &replaces)) return;
    const CLbString targetText = target.GetURL();
    if (old != nullptr && m_pSIPUI != nullptr) {
        CLbString text = QspGetUIMessage(kUIReferCallForward);
        text += targetText;
        m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(old->m_nLine), kLineMessageTransferOutcome, text.GetUTF8());
    }
    // Made here, not posted: the new line's record must exist to be linked to the referring
    // call, which hears the new call's progress and is hung up once it is answered.
    RequestLineSelect(static_cast<uint32_t>(number));
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyRequestLineSelect(static_cast<uint32_t>(number), 0);
    const CLbString extra = referredBy.IsEmpty() ? CLbString() : referredBy.GetURL();
    RequestCall(static_cast<uint32_t>(number), targetText.GetUTF8(), static_cast<uint32_t>(referring.m_nAccount),
                extra.IsEmpty() ? nullptr : extra.GetUTF8());
    TQspLineInfo* fresh = GetLineInfo(number);
    if (fresh != nullptr) {
        fresh->m_transferReplaces = replaces;
        fresh->m_strLinkedCallID = referring.m_strCallID;
        fresh->m_referringCallIDs.push_back(referring.m_strCallID);
    }
}

bool CQspSIPProtocol::NamesOurAccount(const CQspSIPURL& uri, int32_t* proxyId) {
    const std::string_view user = uri.UserView();
    if (user.empty()) return false;
    for (const auto& [id, record] : m_Registrations.Records()) {
        const CLbString& name = record->proxyInfo.GetUsername();
        if (!name.IsEmpty() && user == std::string_view(name.GetUTF8())) {
            *proxyId = id;
            return true;
        }
    }
    return false;
}

void CQspSIPProtocol::OnNotifyRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo&) {
    if (request.IsActive()) return;
    if (request.BodyIsMessageSummary()) {
        // Only a summary addressed to one of our accounts may light the waiting lamp.
        int32_t proxyId = -1;
        if (!NamesOurAccount(request.RequestURI(), &proxyId)) {
            QspLogLine("SIP protocol: message summary for none of our accounts ignored");
            return;
        }
        try {
            vantro::sip::CQspMessageSummary parsed(std::string(request.Body().GetUTF8()));
            vantro::sip::CQspMessageSummary::TTotals totals;
            parsed.GetTotals(totals);
            if (m_pSIPUI != nullptr)
                m_pSIPUI->NotifyMWIInformation(static_cast<uint32_t>(proxyId), totals.newCount, totals.oldCount,
                                               totals.urgent != 0, totals.urgentNew, totals.urgentOld);
        } catch (const vantro::sip::CQspParseBuffer::Error& error) {
            CLbString text("SIP protocol: message summary refused: ");
            text += error.what();
            QspLogLine(text);
        }
        return;
    }
    TQspLineInfo* line = FindLineForRequest(call);
    if (line == nullptr || line->m_bClosed || request.Body().IsEmpty()) return;
    const std::string body = request.Body().GetUTF8();
    CQspSIPMessage frag(body.c_str(), static_cast<uint32_t>(body.size()));
    if (frag.IsInvalid() || frag.m_bRequest) return;
    if (!frag.m_strReasonPhrase.IsEmpty() && m_pSIPUI != nullptr) {
        CLbString text = QspGetUIMessage(kUIReferCallForward);
        text += frag.m_strReasonPhrase;
        m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line->m_nLine), kLineMessageTransferOutcome, text.GetUTF8());
    }
    const uint32_t status = frag.m_nStatusCode;
    if (status < 200) return;
    line->m_nTransferDeadline = 0;
    if (!Is2xx(status)) {
        GiveTransferredCallBack(line);
        return;
    }
    if (!line->m_strReplacedCallID.IsEmpty()) {
        TQspLineInfo* replaced = FindLineByCallID(line->m_strReplacedCallID);
        if (replaced != nullptr && !replaced->m_bClosed)
            Self()->RequestLineHangup(static_cast<uint32_t>(replaced->m_nLine));
        line->m_strReplacedCallID.Empty();
    }
    Self()->RequestLineHangup(static_cast<uint32_t>(line->m_nLine));
}

void CQspSIPProtocol::GiveTransferredCallBack(TQspLineInfo* line) {
    // Selected again, a call the transfer held is resumed by the line's own pass.
    line->m_strReplacedCallID.Empty();
    Self()->RequestLineSelect(static_cast<uint32_t>(line->m_nLine));
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyRequestLineSelect(static_cast<uint32_t>(line->m_nLine), 0);
}

void CQspSIPProtocol::EndUnansweredTransfers(uint64_t now) {
    for (TQspLineInfo* line : LineSnapshot()) {
        if (line->m_bClosed || line->m_nTransferDeadline == 0 || now < line->m_nTransferDeadline) continue;
        // Given up as the transferee's own INVITE would be: the window hears why, and both
        // calls stay as they are (held) for the user to take back or hang up.
        line->m_nTransferDeadline = 0;
        line->m_strReplacedCallID.Empty();
        CLbString text("SIP protocol: transfer on line ");
        text += static_cast<int>(line->m_nLine);
        text += " got no final report; given up";
        QspLogLine(text);
        if (m_pSIPUI == nullptr) continue;
        CLbString shown = QspGetUIMessage(kUIReferCallForward);
        shown += CQspSIPMessage::GetReasonPhrase(408);
        m_pSIPUI->NotifyLineMessage(static_cast<uint32_t>(line->m_nLine), kLineMessageTransferOutcome, shown.GetUTF8());
    }
}

void CQspSIPProtocol::OnMessageRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) {}

void CQspSIPProtocol::OnRegisterRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) {
    if (request.IsServerTransaction() || !request.HasFinalResponse()) return;
    TQspRegistrationInfo* record = m_Registrations.FindByCallID(call.m_strCallID);
    if (record == nullptr) return;
    record->byRequestOutstanding = 0;
    record->byRegistered = 0;
    record->byTimedOut = 0;
    record->nLastResultTime = Now();
    const bool intervalRetried = record->byIntervalRetried != 0;
    record->byIntervalRetried = 0;
    const bool askedForTime = info.nNumber > 0;
    // The unregistration of the close taken: nothing is bound any more, so it registers nothing.
    if (Is2xx(request.Status()) && !askedForTime && m_bApplicationClosing) return;
    if (Is2xx(request.Status()) && askedForTime && request.NoTimeGranted()) {
        // The registrar took the REGISTER but kept no binding (RFC 3261 10.2.4): nobody reaches
        // us through it, so it is a failure, retried as one.
        CLbString text("SIP protocol: account ");
        text += static_cast<int>(record->nProxyID);
        text += ": registration failed: ";
        text += static_cast<int>(request.Status());
        text += " ";
        text += request.Reason();
        text += ", but the registrar granted no time (Expires: 0)";
        QspLogLine(text);
        if (!m_bApplicationClosing) record->nInterval = std::min<uint64_t>(record->nInterval * 2, 60000);
        return;
    }
    if (Is2xx(request.Status())) {
        record->nInterval = 10000;
        // What the registrar granted our own binding (else the shortest binding, else Expires).
        if (request.GrantedExpires() != 0) {
            record->nExpiry = request.GrantedExpires();
            if (!record->byShortGrantTold &&
                CQspRegistrationDriver::IsGrantBelowFloor(record->nExpiry, m_nMinRefreshMs)) {
                record->byShortGrantTold = 1;
                CLbString text("SIP protocol: account ");
                text += static_cast<int>(record->nProxyID);
                text += ": the registrar granted ";
                text += static_cast<int>(record->nExpiry);
                text += " s, below the floor of ";
                text += static_cast<int>(std::max<uint64_t>(m_nMinRefreshMs, 1000) / 1000);
                text += " s between refreshes; the binding lapses before each refresh";
                QspLogLine(text);
            }
        }
        record->byRegistered = 1;
        record->byHasRegisteredOnce = 1;
        if (record->nLastReportedState != eQspRegistered) {
            if (m_pSIPUI != nullptr)
                m_pSIPUI->NotifyRegisterForProxyID(static_cast<uint32_t>(record->nProxyID), eQspRegistered);
            record->nLastReportedState = eQspRegistered;
        }
        return;
    }
    // 423 Interval Too Brief: asked again at once for the registrar's Min-Expires (RFC 3261
    // 10.2.8), once, and only for a sane one; a second 423 is a failure as any other.
    if (request.MinExpires() != 0 && !m_bApplicationClosing && !intervalRetried) {
        const uint32_t asked = info.nNumber > 0 ? static_cast<uint32_t>(info.nNumber) : 0;
        const uint32_t wanted = request.MinExpires();
        CLbString text("SIP protocol: account ");
        text += static_cast<int>(record->nProxyID);
        text += ": the registrar asks for bindings of at least ";
        text += static_cast<int>(wanted);
        text += " s";
        if (wanted > asked && wanted <= CQspRegistrationDriver::kMaxAskedExpiresSeconds) {
            text += "; registering again with that";
            QspLogLine(text);
            record->nMinExpires = wanted;
            record->byIntervalRetried = 1;
            record->byRequestOutstanding = 1;
            SendRegister(record->nProxyID, record->proxyInfo, call.m_strCallID, Now());
            return;
        }
        text += wanted <= asked ? ", no more than was asked" : ", past the one-day cap";
        QspLogLine(text);
    }
    if (request.Status() == 408) record->byTimedOut = 1;
    if (!m_bApplicationClosing) record->nInterval = std::min<uint64_t>(record->nInterval * 2, 60000);
}
