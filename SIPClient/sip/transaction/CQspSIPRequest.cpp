#include "SIPClient/sip/transaction/CQspSIPRequest.h"

#include <strings.h>

const char CQspSIPRequest::kAllow[] = "INVITE,ACK,BYE,CANCEL,OPTIONS,REFER,NOTIFY";

namespace {

// "z9hG4bK" and the GUID's 32 hexadecimal digits, without braces and hyphens.
CLbString MakeBranch(const GUID& guid) {
    CLbString text(guid);
    std::string out = "z9hG4bK";
    for (const char* p = text.GetUTF8(); *p; ++p) {
        char c = *p;
        if (c == '{' || c == '}' || c == '-') continue;
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        out += c;
    }
    return CLbString(out.c_str());
}

}  // namespace

CQspSIPRequest::CQspSIPRequest(IQspSIPTransactionHost* host) : m_auth(host->NonceCounter()), m_pHost(host) { Init(); }

void CQspSIPRequest::Init() {
    m_nStatus = 0;
    m_eRole = eClient;
    m_eMethod = CQspSIPMessage::eInvite;
    m_eState = eCalling;
    ClearTimers();
    m_nLastReceive = 0;
    m_bHasFinalTo = false;
    m_bRejectBusy = m_bRejectUnmatched = m_bCancelAnswered = false;
    m_vias.RemoveAll();
    m_cancelVias.RemoveAll();
    m_strBranch1 = MakeBranch(m_pHost->NewGuid());
    m_strBranch2 = MakeBranch(m_pHost->NewGuid());
}

void CQspSIPRequest::Clear() {
    m_nCSeq = 0;
    m_remote.Clear();
    m_local.Clear();
    m_finalTo.Clear();
    m_target = CQspSIPURL();
    m_source = CLbIpAddress();
    m_strBody.Empty();
    m_strReason.Empty();
    m_nKind = 0;
    m_auth = CQspDigestAuthenticator(m_pHost->NonceCounter());
    m_routeSet.DeleteAll();
    m_remoteContact = m_redirectContact = m_referTo = m_referredBy = m_alsoTarget = m_requestURI = CQspSIPURL();
    m_replacesTarget.Clear();
    m_nGrantedExpires = 0;
    m_bNoTimeGranted = false;
    m_nStarted = 0;
    m_bUnregister = false;
    m_nMinExpires = 0;
    m_messageBody.clear();
    m_bBodyIsMessageSummary = m_bBodyIsSDP = false;
    m_strEvent.Empty();
    m_strSubscriptionState.Empty();
    m_strSubscriptionReason.Empty();
    m_strOutBody.Empty();
    m_strMethodText.Empty();
    m_strUnsupported.Empty();
    Init();
}

void CQspSIPRequest::Prepare(uint32_t cseq, CQspSIPMessage::TMethod method, int32_t kind, const CQspSIPURL& target) {
    m_nCSeq = cseq;
    m_eMethod = method;
    m_nKind = kind;
    m_target = target;
    m_eState = InitialState();
}

void CQspSIPRequest::PrepareRetry(const CQspSIPRequest& failed, uint32_t cseq) {
    Prepare(cseq, failed.m_eMethod, failed.m_nKind, failed.m_target);
    // The peer's tag came with the refusal, not with a dialog.
    m_remote = failed.m_remote;
    m_remote.SetTag(CLbString());
    m_local = failed.m_local;
    m_auth = failed.m_auth;
    m_routeSet = failed.m_routeSet;
}

void CQspSIPRequest::SetContent(const TQspSIPRequestContent& content) {
    m_replacesTarget = content.replaces;
    m_referredBy = content.referredBy;
    m_alsoTarget = content.also;
    m_referTo = content.referTo;
    m_strEvent = content.strEvent;
    m_strSubscriptionState = content.strSubscriptionState;
    m_strSubscriptionReason = content.strSubscriptionReason;
    m_strOutBody = content.strBody;
}

// A received INVITE is answered 100 at once, so its transaction starts in Proceeding
// (RFC 3261 17.2.1); a client INVITE starts in Calling, every other request in Trying.
CQspSIPRequest::TState CQspSIPRequest::InitialState() const {
    if (m_eMethod != CQspSIPMessage::eInvite) return eTrying;
    return IsServerTransaction() ? eProceeding : eCalling;
}

void CQspSIPRequest::TakeStatus(uint32_t status) {
    m_nStatus = status;
    if (status == 0) return;  // no answer yet: nothing moves
    if (!HasFinalResponse()) {
        if (m_eState == eCalling || m_eState == eTrying) m_eState = eProceeding;
        return;
    }
    // A 2xx ends a client INVITE (RFC 3261 17.1.1.2); a received INVITE's 2xx is repeated
    // here until its ACK, as any final answer of ours is.
    const bool inviteAccepted = m_eMethod == CQspSIPMessage::eInvite && status < 300 && !IsServerTransaction();
    m_eState = inviteAccepted ? eTerminated : eCompleted;
}

bool CQspSIPRequest::IsAcknowledged() const {
    return IsServerTransaction() && m_eMethod == CQspSIPMessage::eInvite &&
           (m_eState == eConfirmed || m_eState == eTerminated);
}

// A client INVITE follows the uncapped RFC 3261 Timer A doubling; Timers E and G stop
// at T2 so a lost request is not left waiting ever longer.
bool CQspSIPRequest::IsCapped() const { return !(m_eMethod == CQspSIPMessage::eInvite && m_eRole == eClient); }

uint64_t CQspSIPRequest::CurrentInterval() const { return m_nInterval ? m_nInterval : m_pHost->Timings().nT1; }

void CQspSIPRequest::StampSend(uint64_t now) {
    if (now == 0) now = 1;  // 0 means "not set"
    m_nLastSend = now;
    if (m_nStarted == 0) {
        m_nStarted = now;
        // The Expires the REGISTER carries is the host's from its first send on.
        m_bUnregister = IsActive() && m_eMethod == CQspSIPMessage::eRegister && m_pHost->RegistrationExpires() == 0;
    }
    if (m_nInterval == 0) {
        m_nInterval = m_pHost->Timings().nT1;
        m_nFirstSend = now;
    } else {
        m_nInterval *= 2;
        const uint64_t cap = m_pHost->Timings().nT2;
        if (IsCapped() && cap && m_nInterval > cap) m_nInterval = cap;
    }
}

bool CQspSIPRequest::IsRetransmitDue(uint64_t now) const {
    if (m_nLastSend == 0) return true;
    return m_nLastSend + CurrentInterval() <= now;
}

// The time-out runs from the last send. With capped resends the last send keeps moving,
// so the deadline of the uncapped schedule (the send after which the doubled interval
// outgrows the time-out, plus the time-out) holds as well.
bool CQspSIPRequest::IsTimeoutTimerFired(uint64_t now, bool hangUp) const {
    if (m_nLastSend == 0) return false;
    const TQspSIPTimings& t = m_pHost->Timings();
    const uint64_t timeOut = hangUp ? t.nByeTimerF : t.nTimerB;
    return m_nLastSend + timeOut <= now || IsUncappedDeadlinePassed(now, timeOut);
}

uint64_t CQspSIPRequest::UncappedDeadlineMs(const TQspSIPTimings& timings, uint64_t timeOut) {
    uint64_t span = 0;
    for (uint64_t interval = timings.nT1; interval != 0 && interval < timeOut; interval *= 2) span += interval;
    return span + timeOut;
}

bool CQspSIPRequest::IsUncappedDeadlinePassed(uint64_t now, uint64_t timeOut) const {
    const TQspSIPTimings& t = m_pHost->Timings();
    if (m_nFirstSend == 0 || t.nT1 == 0) return false;
    return m_nFirstSend + UncappedDeadlineMs(t, timeOut) <= now;
}

// A request resent in Proceeding at the T2 cap never lets its last send age; the deadline
// of the uncapped schedule ends it all the same (RFC 3261 17.1.2.2: Timer F runs on).
bool CQspSIPRequest::IsProceedingTimedOut(uint64_t now) const {
    const uint64_t timeOut = m_pHost->Timings().nProvisionalTimeOut;
    return m_nLastSend + timeOut <= now || IsUncappedDeadlinePassed(now, timeOut);
}

void CQspSIPRequest::EndWithTimeOut(uint64_t now) {
    TakeStatus(408);
    // A request of ours ends (Timers B and F); a received one still sends its 408 until the ACK.
    if (!IsServerTransaction()) m_eState = eTerminated;
    m_strReason = CQspSIPMessage::GetReasonPhrase(408);
    StampSend(now);
    m_pHost->Update(*this);
}

void CQspSIPRequest::Resend(uint64_t now) { SendRequest(now); }

// While the phone stops, a request of ours still unanswered gives up at the stop deadline,
// and is sent again often enough meanwhile that a lost one is resent inside it. A REGISTER that
// asked for time is given up at once: the unregister that follows it is what the stop waits for.
bool CQspSIPRequest::OnStopTimer(uint64_t now) {
    const TQspSIPTimings& t = m_pHost->Timings();
    if (t.nStopDeadline == 0 || !IsActive() || HasFinalResponse() || m_nStarted == 0) return false;
    if (now >= t.nStopDeadline || (m_eMethod == CQspSIPMessage::eRegister && !m_bUnregister)) {
        EndWithTimeOut(now);
        return true;
    }
    if (t.nStopResend != 0 && m_nInterval > t.nStopResend) m_nInterval = t.nStopResend;
    return false;
}

void CQspSIPRequest::OnTimer(uint64_t now) {
    if (OnStopTimer(now)) return;
    const bool provisional = m_nStatus >= 100 && m_nStatus < 200;
    // A closing dialog stops waiting on a ringing request; its own CANCEL still runs, and its
    // BYE keeps to its own time-out.
    if (m_pHost->IsClosing() && provisional && m_eRole != eClientCancelling && m_eMethod != CQspSIPMessage::eBye) {
        uint64_t& clock = m_pHost->ClosingClock();
        if (clock == 0) clock = now;
        if (now >= clock + kClosingLimitMs) {
            clock = 0;
            EndWithTimeOut(now);
        }
        return;
    }
    if (IsServerTransaction()) {
        OnServerTimer(now);
        return;
    }
    switch (m_eState) {
    case eConfirmed:
        return;
    case eCompleted:
    case eTerminated:
        // A final answer (or the time-out's 408) is held. An INVITE's ACK goes once; a
        // non-INVITE request only marks the time.
        if (WasSent()) return;
        if (m_eMethod == CQspSIPMessage::eInvite) SendRequest(now);
        else StampSend(now);
        return;
    case eProceeding:
        if (m_eRole == eClientCancelling) {
            OnCancellingTimer(now, true);
        } else if (m_eMethod != CQspSIPMessage::eInvite) {
            if (!WasSent()) StampSend(now);
            const TQspSIPTimings& t = m_pHost->Timings();
            if (m_nKind == kKindHangUp) {
                // Timer E runs on and the hang-up's own Timer F still ends it (RFC 3261 17.1.2.2):
                // waiting for the peer to go quiet first would outlast that time-out.
                if (IsTimeoutTimerFired(now, true)) EndWithTimeOut(now);
                else if (IsRetransmitDue(now)) SendRequest(now);
                return;
            }
            // Timer E keeps running in Proceeding, but only once the peer has gone quiet (a
            // stop waits for nobody).
            const bool quiet = t.nStopDeadline != 0 || m_nLastReceive + t.nWaitAfterProvisional < now;
            if (IsRetransmitDue(now) && quiet) SendRequest(now);
            else if (IsProceedingTimedOut(now)) EndWithTimeOut(now);
        }
        // An INVITE in Proceeding waits for its final answer as long as its dialog does (GiveUp).
        return;
    case eCalling:
    case eTrying:
        if (m_eRole == eClientCancelling) {
            OnCancellingTimer(now, false);
            return;
        }
        // Timer B or F: the next destination, else 408; Timer A or E: send again.
        if (IsTimeoutTimerFired(now, m_nKind == kKindHangUp)) {
            if (m_pHost->MoveToNextDestination(*this)) {
                ClearTimers();
                SendRequest(now);
            } else {
                EndWithTimeOut(now);
            }
            return;
        }
        if (IsRetransmitDue(now)) Resend(now);
        return;
    }
}

// The CANCEL of a waiting INVITE: it is sent (and repeated) only once the INVITE has had a
// provisional answer (RFC 3261 9.1), and ends with 408 on the hang-up's Timer F.
void CQspSIPRequest::OnCancellingTimer(uint64_t now, bool proceeding) {
    if (IsTimeoutTimerFired(now, true)) {
        EndWithTimeOut(now);
    } else if (proceeding) {
        if (!m_bCancelAnswered && IsRetransmitDue(now)) SendRequest(now);
    } else if (!WasSent()) {
        StampSend(now);
    }
}

void CQspSIPRequest::OnMessage(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now) {
    m_nLastReceive = now ? now : 1;
    if (IsActive()) OnResponse(message, source, now);
    else if (IsServerTransaction() && message.m_bRequest) OnRequest(message, source, now);
}

// What a 2xx or 3xx fixes for the rest of the dialog: the granted expiry, the route set
// (Record-Route reversed, RFC 3261 12.1.2), our own party as the peer echoes it, the Vias.
void CQspSIPRequest::TakeDialogFacts(const CQspSIPMessage& message) {
    if (m_eMethod == CQspSIPMessage::eRegister) {
        uint32_t seconds = 0;
        // Our own binding's expires first, else the shortest binding, else Expires.
        const CQspSIPURL mine = m_pHost->LocalContact();
        bool found = false, zeroListed = false;
        for (auto* n = message.Contacts().GetHeadPosition(); n != nullptr && !found; n = n->pNext) {
            const CQspContact& c = *n->value;
            if (!c.HasExpires()) continue;
            if (c.URL().HostView() == mine.HostView() && c.URL().UserView() == mine.UserView() &&
                c.URL().PortView() == mine.PortView()) {
                seconds = c.GetExpires();
                found = true;
            }
            zeroListed = zeroListed || c.GetExpires() == 0;
        }
        bool stated = found;
        if (!found && message.GetContactExpires(&seconds)) stated = true;
        if (!stated && message.m_bExpiresPresent) {
            seconds = message.m_nExpires;
            stated = true;
        }
        // A binding given no time is gone (RFC 3261 10.2.4), whichever way the answer says it.
        m_bNoTimeGranted = message.GetCanonicalStatusCode() / 100 == 2 && seconds == 0 && (stated || zeroListed);
        m_nGrantedExpires = seconds;
    }
    if (m_routeSet.IsEmpty()) {
        CQspContactList received;
        message.GetRecordRoutes(&received);
        for (auto* n = received.GetTailPosition(); n != nullptr; n = n->pPrev) m_routeSet.AddCopy(*n->value);
    }
    CQspContact from = message.From();
    if (from.URL().IsEmpty()) from.SetURL(m_local.URL());
    if (from.TagView().empty()) from.SetTag(m_local.GetTag());
    if (message.HasFrom()) m_local = from;
    if (message.HasVia()) message.GetVias(&m_vias);
}

void CQspSIPRequest::OnResponse(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now) {
    if (message.m_bRequest) return;
    // A 2xx of another dialog is the host's to acknowledge and end.
    if (m_eMethod == CQspSIPMessage::eInvite && message.m_eCSeqMethod != CQspSIPMessage::eCancel &&
        IsStrayAnswer(message)) {
        m_pHost->OnStrayAnswer(*this, message, source, now);
        return;
    }
    if (HasFinalResponse()) {
        // A repeated final answer to our INVITE means our ACK was lost; a provisional one
        // overtaken by the final one (or late after the time-out) asks for nothing (RFC 3261
        // 17.1.1.2).
        if (m_eMethod == CQspSIPMessage::eInvite && message.m_eCSeqMethod != CQspSIPMessage::eCancel &&
            message.GetCanonicalStatusCode() >= 200) {
            ClearTimers();
            OnTimer(now);
        }
        return;
    }
    const uint32_t code = message.GetCanonicalStatusCode();
    if (code == 0) return;
    if (message.m_eCSeqMethod == CQspSIPMessage::eCancel) {
        // Any final answer ends the CANCEL's transaction (RFC 3261 17.1.2), a refusal (481:
        // the INVITE is unknown there) as much as its 200. The INVITE's own 487 (or a crossing
        // 200) ends the INVITE and gets its ACK, so the status waits for it (the hang-up's
        // time-out covers a lost 487).
        if (code >= 200) m_bCancelAnswered = true;
        return;
    }
    TakeStatus(code);
    m_strReason = message.m_strReasonPhrase;
    if (m_strReason.IsEmpty()) m_strReason = CQspSIPMessage::GetReasonPhrase(code);
    m_source = source;
    m_strBody = message.m_strTextBody;
    m_bBodyIsSDP = message.m_bBodyIsSDP;
    m_answerTag = std::string(message.To().TagView());
    // 423 is not among the codes kept by number (it reads as 499): its Min-Expires says it.
    m_nMinExpires = message.m_nStatusCode == 423 ? message.m_nMinExpires : 0;
    if (!message.Contacts().IsEmpty()) {
        message.GetFirstContactURL(&m_remoteContact);
        if (code >= 300 && code < 400) m_redirectContact = m_remoteContact;
    }
    if (code >= 200) {
        CQspContact to = message.To();
        if (to.URL().IsEmpty()) to.SetURL(m_remote.URL());
        if (to.TagView().empty()) to.SetTag(m_remote.GetTag());
        m_remote = to;
        m_finalTo = to;
        m_bHasFinalTo = true;
        if (code < 400) TakeDialogFacts(message);
        // A REGISTER refused for good (6xx) moves the account to its next address.
        if (code >= 600 && m_eMethod == CQspSIPMessage::eRegister) m_pHost->MoveToNextDestination(*this);
        ClearTimers();  // an INVITE's ACK goes out on the next step
        // A challenge we may answer is retried as a new transaction, with the credentials of
        // every realm that challenged it so far; a second challenge of a realm for the same
        // credentials (unless it only says the nonce went stale) is a failure.
        std::vector<TQspDigestChallenge> challenges;
        const bool retry =
            (code == 401 || code == 407) && QspReadDigestChallenges(message, &challenges) && m_auth.Accept(challenges);
        if (m_eMethod != CQspSIPMessage::eInvite) StampSend(now);
        else OnTimer(now);  // the ACK goes before anything else of this dialog
        if (retry) m_pHost->QueueRetry(*this);
        else m_pHost->Update(*this);
        return;
    }
    // Provisional answers move the line too (trying, ringing, session progress).
    m_pHost->Update(*this);
}

bool CQspSIPRequest::IsStrayAnswer(const CQspSIPMessage& message) const {
    const uint32_t code = message.GetCanonicalStatusCode();
    if (code < 200 || code >= 300) return false;
    // A re-INVITE is not forked (RFC 3261 12.2.1.1): only the dialog's peer answers it.
    if (!HasFinalResponse()) return !m_remote.TagView().empty() && message.To().TagView() != m_remote.TagView();
    const bool accepted = m_nStatus >= 200 && m_nStatus < 300;
    return !accepted || message.To().TagView() != m_finalTo.TagView();
}

CQspSIPMessage::TMethod CQspSIPRequest::MethodToSend() const {
    if (m_eMethod != CQspSIPMessage::eInvite) return m_eMethod;
    if (HasFinalResponse()) return CQspSIPMessage::eAck;
    if (m_eRole == eClientCancelling) return CQspSIPMessage::eCancel;
    return m_eMethod;
}

std::unique_ptr<CQspSIPMessage> CQspSIPRequest::MakeRequest() const {
    const CQspSIPMessage::TMethod method = MethodToSend();
    const bool ack = method == CQspSIPMessage::eAck;
    // A 2xx ACK is a transaction of its own, sent to the peer's Contact along the dialog's
    // route set; an ACK to a failure and a CANCEL follow the INVITE itself.
    const bool ack2xx = ack && m_nStatus >= 200 && m_nStatus < 300;

    CQspSIPURL uri = ack2xx && !m_remoteContact.IsEmpty() ? m_remoteContact : m_target;
    CQspContactList routes;
    if (!m_routeSet.IsEmpty() && method != CQspSIPMessage::eRegister) {
        const CQspContact* first = m_routeSet.GetHeadPosition()->value;
        if (first->URL().HasParameter("lr", true)) {
            routes = m_routeSet;
        } else {
            // A strict router takes the request URI; the remote target goes last (RFC 3261
            // 12.2.1.1).
            const CQspSIPURL remoteTarget = uri;
            uri = first->URL();
            for (auto* n = m_routeSet.GetHeadPosition(); n != nullptr; n = n->pNext)
                if (n != m_routeSet.GetHeadPosition()) routes.AddCopy(*n->value);
            routes.AddCopy(CQspContact(remoteTarget));
        }
    }
    uri.SetParameter("maddr", CLbString());
    if (method == CQspSIPMessage::eRegister) {
        uri.ClearPart(eQspURLUser);
        uri.ClearPart(eQspURLPassword);
        uri.ClearPart(eQspURLPort);
        uri.SetPortGiven(false);
    }
    auto msg = std::make_unique<CQspSIPMessage>(method, uri);
    msg->m_bCompact = m_pHost->UseCompactForm();

    CQspSIPURL via = m_pHost->LocalVia();
    via.SetParameter("branch", ack2xx ? m_strBranch2 : m_strBranch1);
    msg->AddVia(via);
    msg->m_bMaxForwardsPresent = true;
    msg->m_nMaxForwards = 70;

    if (method != CQspSIPMessage::eCancel) {
        CQspSIPURL contactURI = m_pHost->LocalContact();
        if (!contactURI.IsEmpty()) {
            CQspContact contact(contactURI);
            contact.SetAngleBrackets(true);
            if (method == CQspSIPMessage::eRegister) contact.SetExpires(m_pHost->RegistrationExpires());
            msg->AddContact(contact);
        }
    }
    if (method == CQspSIPMessage::eInvite && m_nKind == kKindInvite && !m_replacesTarget.IsEmpty())
        msg->m_replaces = m_replacesTarget;
    if (method == CQspSIPMessage::eInvite && m_nKind == kKindInvite && !m_referredBy.IsEmpty()) {
        CQspContact by(m_referredBy);
        by.SetAngleBrackets(true);
        msg->SetReferredBy(by);
    }
    if (!routes.IsEmpty()) msg->AddRoutes(routes);

    if (method == CQspSIPMessage::eRegister) {
        // The binding is of the account's own address: To names it too, without a tag.
        CQspContact to(m_local.URL().IsEmpty() ? m_remote.URL() : m_local.URL());
        to.SetDisplayName(m_local.GetDisplayName());
        msg->SetFrom(m_local);
        msg->SetTo(to);
    } else {
        msg->SetFrom(m_local);
        msg->SetTo(ack && m_bHasFinalTo ? m_finalTo : m_remote);
    }
    msg->m_strCallID = m_pHost->CallID();
    msg->m_nCSeq = m_nCSeq;
    msg->m_eCSeqMethod = method;

    switch (method) {
    case CQspSIPMessage::eRegister:
        msg->m_bExpiresPresent = true;
        msg->m_nExpires = m_pHost->RegistrationExpires();
        break;
    case CQspSIPMessage::eInvite: {
        msg->m_strAllow = kAllow;  // RFC 3261 13.2.1
        const CLbString sdp = m_pHost->MakeSDP(*this);
        if (!sdp.IsEmpty()) {
            msg->m_strTextBody = sdp;
            msg->m_bBodyIsSDP = true;
        }
        break;
    }
    case CQspSIPMessage::eBye:
        if (!m_alsoTarget.IsEmpty()) msg->m_strAlso = m_alsoTarget.GetURL();
        break;
    case CQspSIPMessage::eRefer: {
        CQspSIPURL referTo = m_referTo;
        referTo.SetParameter("method", "INVITE");
        CQspContact referToContact(referTo);
        referToContact.SetAngleBrackets(true);
        msg->SetReferTo(referToContact);
        CQspContact by(m_pHost->LocalContact());
        by.SetAngleBrackets(true);
        msg->SetReferredBy(by);
        break;
    }
    case CQspSIPMessage::eSubscribe:
        msg->m_strEvent = m_strEvent;
        break;
    case CQspSIPMessage::eNotify:
        msg->m_strEvent = m_strEvent;
        if (!m_strSubscriptionState.IsEmpty())
            msg->SetSubscriptionState(true, m_strSubscriptionState, 0, CLbString(), m_strSubscriptionReason, 0,
                                      CLbString());
        if (!m_strOutBody.IsEmpty()) {
            msg->m_strTextBody = m_strOutBody;
            const std::string_view event(m_strEvent.GetUTF8());
            if (event.rfind("refer", 0) == 0) msg->m_bBodyIsSipfrag = true;
            else if (event.rfind("message-summary", 0) == 0) msg->m_bBodyIsMessageSummary = true;
        }
        break;
    case CQspSIPMessage::eMessage:
        if (!m_strOutBody.IsEmpty())
            msg->SetBinaryBody(m_strOutBody.GetUTF8(), static_cast<uint32_t>(m_strOutBody.GetLength()));
        break;
    default:
        break;
    }
    // A CANCEL cannot be challenged (RFC 3261 22.1), so it never carries credentials; nor
    // does an ACK.
    CLbString user, password;
    if (!ack && method != CQspSIPMessage::eCancel && m_auth.HasChallenge() && m_pHost->GetLogin(&user, &password))
        m_auth.Apply(msg.get(), user, password);
    return msg;
}

void CQspSIPRequest::SendRequest(uint64_t now) {
    std::unique_ptr<CQspSIPMessage> msg = MakeRequest();
    m_pHost->Send(*this, *msg);
    StampSend(now);
}

void CQspSIPRequest::InitServer(const CQspSIPMessage& request) {
    m_eRole = eServer;
    m_eMethod = request.m_eMethod;
    m_eState = InitialState();
    m_nCSeq = request.m_nCSeq;
    // Matched by the request's own branch when it has an RFC 3261 one.
    CQspSIPURL via;
    request.GetTopVia(&via);
    const std::string_view branch = via.ParameterView("branch");
    if (branch.rfind("z9hG4bK", 0) == 0) m_strBranch1 = std::string(branch).c_str();
    m_strMethodText = request.m_strMethodText;
    request.GetVias(&m_vias);
    m_remote = request.From();
    m_local = request.To();
}

void CQspSIPRequest::OnServerTimer(uint64_t now) {
    if (m_nStatus == 0) return;
    switch (m_eState) {
    case eConfirmed:
    case eTerminated:
        return;
    case eCompleted:
        if (m_eMethod != CQspSIPMessage::eInvite) break;
        // Timer H gives up (the answer counts as acknowledged, and the dialog hears none came),
        // Timer G repeats the final answer.
        if (IsTimeoutTimerFired(now, false)) {
            m_eState = eTerminated;
            m_pHost->OnAcknowledged(*this, nullptr);
        } else if (IsRetransmitDue(now)) {
            SendResponse(now);
        }
        return;
    default:
        break;
    }
    // A provisional answer, or a non-INVITE request's answer, goes once.
    if (!WasSent()) SendResponse(now);
}

void CQspSIPRequest::SetAnswer(uint32_t status) {
    TakeStatus(status);
    m_strReason = CQspSIPMessage::GetReasonPhrase(status);
}

void CQspSIPRequest::Answer(uint32_t status, bool update, uint64_t now) {
    SetAnswer(status);
    if (update) m_pHost->Update(*this);
    ClearTimers();
    OnTimer(now);
}

void CQspSIPRequest::OnRequest(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now) {
    m_source = source;
    const CQspSIPMessage::TMethod method = message.m_eMethod;
    if (method == CQspSIPMessage::eAck) {
        // The first ACK confirms the answer; its body is the dialog's to read (the INVITE's own
        // stays), repeats ask for nothing.
        if (!HasFinalResponse() || !WasSent() || m_eMethod != CQspSIPMessage::eInvite || m_eState != eCompleted) return;
        m_eState = eConfirmed;
        m_pHost->OnAcknowledged(*this, &message);
        return;
    }
    if (method == CQspSIPMessage::eCancel) {
        if (m_eMethod != CQspSIPMessage::eInvite || (HasFinalResponse() && m_nStatus != 487)) {
            // It matched a transaction that has its final answer: nothing changes (RFC 3261 9.2),
            // and the dialog says the answer.
            CQspSIPURLList vias;
            message.GetVias(&vias);
            SendOneResponse(m_pHost->LateCancelStatus(*this), CQspSIPMessage::eCancel, vias);
            return;
        }
        const bool already = m_nStatus == 487;
        // A repeated CANCEL starts the pair's repeats again, as from Completed.
        SetAnswer(487);
        message.GetVias(&m_cancelVias);
        ClearTimers();
        if (!already) m_pHost->Update(*this);
        OnTimer(now);
        return;
    }
    // A retransmission of the request we already answered (or are answering) gets the
    // stored response again, never a second dispatch.
    if (m_nStatus != 0) {
        ClearTimers();
        OnTimer(now);
        return;
    }
    if (!message.Contacts().IsEmpty()) message.GetFirstContactURL(&m_remoteContact);
    message.GetRecordRoutes(&m_routeSet);
    m_strBody = message.m_strTextBody;
    m_bBodyIsSDP = message.m_bBodyIsSDP;
    m_bBodyIsMessageSummary = message.m_bBodyIsMessageSummary;
    m_requestURI = message.m_requestURI;
    if (method == CQspSIPMessage::eMessage) {
        const char* bytes = nullptr;
        uint32_t length = 0;
        message.GetBody(&bytes, &length);
        m_messageBody.assign(bytes, bytes + length);
    } else if (method == CQspSIPMessage::eRefer) {
        TakeReferTo(message);
    }
    // Which answer is the dialog's choice; sending it, and again, is ours.
    const TQspSIPAnswer answer = m_pHost->ChooseAnswer(*this, message);
    if (answer.bTrying) SendOneResponse(100, m_eMethod, m_vias);
    // A ringing call may take over the call its Replaces names.
    if (method == CQspSIPMessage::eInvite && answer.nStatus < 200) m_replacesTarget = message.m_replaces;
    m_strUnsupported = answer.strUnsupported;
    Answer(answer.nStatus, answer.bUpdate, now);
}

void CQspSIPRequest::TakeReferTo(const CQspSIPMessage& message) {
    CQspContact referTo;
    message.GetReferTo(&referTo);
    // Only the parts that name whom to call; a "Replaces" URI header names the call the new
    // one takes over.
    const CQspSIPURL& full = referTo.URL();
    m_referTo = CQspSIPURL();
    if (!full.IsEmpty()) {
        m_referTo = CQspSIPURL();
        for (int part : {eQspURLUser, eQspURLPassword, eQspURLHost, eQspURLPort, eQspURLUserParam})
            m_referTo.SetPart(part, full.GetPart(part));
        m_referTo.SetPortGiven(full.IsPortGiven());
        // The URI has unescaped the header once; the value is read as the header itself.
        m_replacesTarget.Clear();
        m_replacesTarget.Parse(full.GetHeader("Replaces").GetUTF8());
    }
}

std::unique_ptr<CQspSIPMessage> CQspSIPRequest::MakeResponse(uint32_t status, CQspSIPMessage::TMethod method,
                                                             const CQspSIPURLList& vias) const {
    auto msg = std::make_unique<CQspSIPMessage>(status);
    msg->m_bCompact = m_pHost->UseCompactForm();
    msg->SetVias(vias);
    if (method != CQspSIPMessage::eCancel && !m_routeSet.IsEmpty()) msg->AddRecordRoutes(m_routeSet);
    if (method != CQspSIPMessage::eCancel && status > 100) {
        CQspSIPURL contact;
        if (status >= 300 && status < 400 && !m_redirectContact.IsEmpty()) contact = m_redirectContact;
        else if (m_pHost->HasAccount()) contact = m_pHost->LocalContact();
        if (!contact.IsEmpty()) {
            CQspContact c(contact);
            c.SetAngleBrackets(true);
            msg->AddContact(c);
        }
    }
    msg->SetFrom(m_remote);
    msg->SetTo(m_local);
    msg->m_strCallID = m_pHost->CallID();
    msg->m_nCSeq = m_nCSeq;
    msg->m_eCSeqMethod = method;
    // A method we do not know is echoed by its word.
    if (method == CQspSIPMessage::eUnknown) msg->m_strCSeqMethodText = m_strMethodText;
    if (status == 405 || method == CQspSIPMessage::eOptions) msg->m_strAllow = kAllow;
    if (status == 420) msg->m_strUnsupported = m_strUnsupported;
    if (status == 488) {
        // RFC 3261 20.43: says why, named by our own host and port.
        const CQspSIPURL self = m_pHost->LocalContact();
        std::string warning = "305 ";
        warning.append(self.HostView().empty() ? std::string_view("-") : self.HostView());
        if (!self.PortView().empty()) warning.append(":").append(self.PortView());
        warning += " \"Incompatible media format\"";
        msg->m_strWarning = warning.c_str();
    }
    if (method == CQspSIPMessage::eInvite && status >= 200 && status < 300) {
        msg->m_strAllow = kAllow;
        const CLbString sdp = m_pHost->MakeSDP(*this);
        if (!sdp.IsEmpty()) {
            msg->m_strTextBody = sdp;
            msg->m_bBodyIsSDP = true;
        }
    }
    return msg;
}

void CQspSIPRequest::SendOneResponse(uint32_t status, CQspSIPMessage::TMethod method, const CQspSIPURLList& vias) {
    std::unique_ptr<CQspSIPMessage> msg = MakeResponse(status, method, vias);
    m_pHost->Send(*this, *msg);
}

void CQspSIPRequest::SendResponse(uint64_t now) {
    SendOneResponse(m_nStatus, m_eMethod, m_vias);
    // A cancelled INVITE's 487 always travels with the 200 for the CANCEL, so a lost
    // pair is repeated together.
    if (m_nStatus == 487 && !m_cancelVias.IsEmpty()) SendOneResponse(200, CQspSIPMessage::eCancel, m_cancelVias);
    StampSend(now);
}
