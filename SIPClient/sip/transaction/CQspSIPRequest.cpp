#include "SIPClient/sip/transaction/CQspSIPRequest.h"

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

CQspSIPRequest::CQspSIPRequest(IQspSIPTransactionHost* host) : m_pHost(host), m_auth(host->NonceCounter()) {
    Init();
}

void CQspSIPRequest::Init() {
    m_nStatus = 0;
    m_eState = eClient;
    m_eMethod = CQspSIPMessage::eInvite;
    ClearTimers();
    m_nLastReceive = 0;
    m_bHasFinalTo = false;
    m_bAckReceived = m_bCancelPending = m_bRejectBusy = m_bRejectUnmatched = m_bCancelAnswered = false;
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
    Init();
}

// A client INVITE follows the uncapped RFC 3261 Timer A doubling; everything else stops
// at T2 so a lost request is not left waiting ever longer.
bool CQspSIPRequest::IsCapped() const {
    return !(m_eMethod == CQspSIPMessage::eInvite && m_eState == eClient);
}

uint64_t CQspSIPRequest::CurrentInterval() const {
    return m_nInterval ? m_nInterval : m_pHost->Timings().nResendAfter;
}

void CQspSIPRequest::StampSend(uint64_t now) {
    if (now == 0) now = 1;   // 0 means "not set"
    m_nLastSend = now;
    if (m_nInterval == 0) {
        m_nInterval = m_pHost->Timings().nResendAfter;
        m_nFirstSend = now;
    } else {
        m_nInterval *= 2;
        const uint64_t cap = m_pHost->Timings().nMaxInterval;
        if (IsCapped() && cap && m_nInterval > cap) m_nInterval = cap;
    }
}

bool CQspSIPRequest::ShouldResend(uint64_t now) const {
    if (m_nLastSend == 0) return true;
    return m_nLastSend + CurrentInterval() < now;
}

// The time-out runs from the last send. With capped resends the last send keeps moving,
// so the deadline of the uncapped schedule (the send after which the doubled interval
// outgrows the time-out, plus the time-out) holds as well.
bool CQspSIPRequest::IsTimedOut(uint64_t now, bool bye) const {
    if (m_nLastSend == 0) return false;
    const TQspSIPTimings& t = m_pHost->Timings();
    const uint64_t timeOut = bye ? t.nByeTimeOut : t.nTimeOut;
    if (m_nLastSend + timeOut < now) return true;
    if (m_nFirstSend == 0 || t.nResendAfter == 0) return false;
    uint64_t span = 0, interval = t.nResendAfter;
    while (interval < timeOut) {
        span += interval;
        interval *= 2;
    }
    return m_nFirstSend + span + timeOut < now;
}

bool CQspSIPRequest::IsProvisionalTimedOut(uint64_t now) const {
    return m_nLastSend + m_pHost->Timings().nProvisionalTimeOut < now;
}

void CQspSIPRequest::EndWithTimeOut(uint64_t now) {
    m_nStatus = 408;
    m_strReason = CQspSIPMessage::GetReasonPhrase(408);
    StampSend(now);
    m_pHost->Update(*this);
}

void CQspSIPRequest::Resend(uint64_t now) { SendRequest(now); }

void CQspSIPRequest::OnTimer(uint64_t now) {
    const bool provisional = m_nStatus >= 100 && m_nStatus < 200;
    // A closing dialog stops waiting on a ringing request; its own CANCEL still runs.
    if (m_pHost->IsClosing() && provisional && m_eState != eCancelling) {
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
    if (!IsActive()) return;

    if (HasFinalResponse()) {
        if (m_eMethod == CQspSIPMessage::eInvite) {
            if (!WasSent()) SendRequest(now);   // the ACK
        } else if (!WasSent()) {
            StampSend(now);
        }
        return;
    }
    if (m_eState == eCancelling) {
        if (IsTimedOut(now, true)) {
            EndWithTimeOut(now);
        } else if (provisional) {
            if (!m_bCancelAnswered && ShouldResend(now)) SendRequest(now);
        } else if (!WasSent()) {
            StampSend(now);
        }
        return;
    }
    if (provisional) {
        if (m_eMethod == CQspSIPMessage::eInvite) return;
        if (!WasSent()) StampSend(now);
        if (ShouldResend(now) && m_nLastReceive + m_pHost->Timings().nWaitAfterProvisional < now)
            SendRequest(now);
        else if (IsProvisionalTimedOut(now))
            EndWithTimeOut(now);
        return;
    }
    if (IsTimedOut(now, m_nKind == kKindHangUp)) {
        if (m_pHost->MoveToNextDestination(*this)) {
            ClearTimers();
            SendRequest(now);
        } else {
            EndWithTimeOut(now);
        }
        return;
    }
    if (ShouldResend(now)) Resend(now);
}

void CQspSIPRequest::OnMessage(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now) {
    m_nLastReceive = now ? now : 1;
    if (IsActive()) OnResponse(message, source, now);
    else if (IsServerTransaction() && message.m_bRequest) OnRequest(message, source, now);
}

void CQspSIPRequest::OnResponse(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now) {
    if (message.m_bRequest) return;
    if (HasFinalResponse()) {
        // A repeated final answer to our INVITE means our ACK was lost.
        if (m_eMethod == CQspSIPMessage::eInvite && message.m_eCSeqMethod != CQspSIPMessage::eCancel) {
            ClearTimers();
            OnTimer(now);
        }
        return;
    }
    const uint32_t code = message.GetCanonicalStatusCode();
    if (code == 0) return;
    if (message.m_eCSeqMethod == CQspSIPMessage::eCancel) {
        // The CANCEL is done; the INVITE's own 487 (or a crossing 200) ends the INVITE and
        // gets its ACK, so the status waits for it (the time-out covers a lost 487).
        if ((code >= 200 && code < 300) || code == 487) m_bCancelAnswered = true;
        return;
    }
    m_nStatus = code;
    m_strReason = message.m_strReasonPhrase;
    m_source = source;
    m_strBody = message.m_strTextBody;
    if (code >= 200) {
        CQspContact to = message.To();
        if (to.URL().IsEmpty()) to.SetURL(m_remote.URL());
        if (to.TagView().empty()) to.SetTag(m_remote.GetTag());
        m_remote = to;
        m_finalTo = to;
        m_bHasFinalTo = true;
        ClearTimers();   // an INVITE's ACK goes out on the next step
        // A challenge we may answer is retried as a new transaction; a second challenge
        // for the same credentials (unless it only says the nonce went stale) is a failure.
        TQspDigestChallenge challenge;
        const bool retry =
            (code == 401 || code == 407) && QspReadDigestChallenge(message, &challenge) && m_auth.Accept(challenge);
        if (m_eMethod != CQspSIPMessage::eInvite) StampSend(now);
        else OnTimer(now);   // the ACK goes before anything else of this dialog
        if (retry) m_pHost->QueueRetry(*this);
        else m_pHost->Update(*this);
    }
}

void CQspSIPRequest::SendRequest(uint64_t now) {
    CQspSIPMessage::TMethod method = m_eMethod;
    const bool ack = m_eMethod == CQspSIPMessage::eInvite && HasFinalResponse();
    if (ack) method = CQspSIPMessage::eAck;
    else if (m_eMethod == CQspSIPMessage::eInvite && m_eState == eCancelling) method = CQspSIPMessage::eCancel;

    CQspSIPURL uri = m_target;
    uri.SetParameter("maddr", CLbString());
    CQspSIPMessage msg(method, uri);
    CQspSIPURL via = m_pHost->LocalVia();
    // A 2xx ACK is a transaction of its own; the others reuse the INVITE's branch.
    const bool ack2xx = ack && m_nStatus >= 200 && m_nStatus < 300;
    via.SetParameter("branch", ack2xx ? m_strBranch2 : m_strBranch1);
    msg.AddVia(via);
    msg.m_bMaxForwardsPresent = true;
    msg.m_nMaxForwards = 70;
    msg.SetFrom(m_local);
    msg.SetTo(ack && m_bHasFinalTo ? m_finalTo : m_remote);
    msg.m_strCallID = m_pHost->CallID();
    msg.m_nCSeq = m_nCSeq;
    msg.m_eCSeqMethod = method == CQspSIPMessage::eAck || method == CQspSIPMessage::eCancel ? method : m_eMethod;
    // A CANCEL cannot be challenged (RFC 3261 22.1), so it never carries credentials.
    CLbString user, password;
    if (method != CQspSIPMessage::eAck && method != CQspSIPMessage::eCancel && m_auth.HasChallenge() &&
        m_pHost->GetLogin(&user, &password))
        m_auth.Apply(&msg, user, password);
    m_pHost->Send(*this, msg);
    StampSend(now);
}

void CQspSIPRequest::InitServer(const CQspSIPMessage& request) {
    m_eState = eServer;
    m_eMethod = request.m_eMethod;
    m_nCSeq = request.m_nCSeq;
    request.GetVias(&m_vias);
    m_remote = request.From();
    m_local = request.To();
}

void CQspSIPRequest::OnServerTimer(uint64_t now) {
    if (m_nStatus == 0) return;
    const bool inviteFinal = m_eMethod == CQspSIPMessage::eInvite && HasFinalResponse();
    if (!inviteFinal) {
        if (!WasSent()) SendResponse(now);
        return;
    }
    if (m_bAckReceived) return;
    if (IsTimedOut(now, false)) {
        m_bAckReceived = true;   // give up; nothing more to repeat
        return;
    }
    if (ShouldResend(now)) SendResponse(now);
}

void CQspSIPRequest::Answer(uint32_t status, bool update, uint64_t now) {
    m_nStatus = status;
    m_strReason = CQspSIPMessage::GetReasonPhrase(status);
    if (update) m_pHost->Update(*this);
    ClearTimers();
    OnTimer(now);
}

void CQspSIPRequest::OnRequest(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now) {
    m_source = source;
    const CQspSIPMessage::TMethod method = message.m_eMethod;
    if (method == CQspSIPMessage::eAck) {
        if (!HasFinalResponse() || !WasSent()) return;
        m_bAckReceived = true;
        if (m_nStatus >= 200 && m_nStatus < 300 && message.m_bBodyIsSDP && !message.m_strTextBody.IsEmpty()) {
            m_strBody = message.m_strTextBody;
            m_pHost->Update(*this);
        }
        return;
    }
    if (method == CQspSIPMessage::eCancel) {
        if (m_eMethod != CQspSIPMessage::eInvite) return;
        if (HasFinalResponse() && m_nStatus != 487) return;
        const bool already = m_nStatus == 487;
        m_nStatus = 487;
        m_strReason = CQspSIPMessage::GetReasonPhrase(487);
        message.GetVias(&m_cancelVias);
        m_bAckReceived = false;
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
    if (m_bRejectUnmatched) {
        Answer(481, false, now);
        return;
    }
    switch (method) {
    case CQspSIPMessage::eOptions:
        Answer(200, false, now);
        return;
    case CQspSIPMessage::eBye:
    case CQspSIPMessage::eSubscribe:
    case CQspSIPMessage::eNotify:
    case CQspSIPMessage::eMessage:
        m_strBody = message.m_strTextBody;
        Answer(200, true, now);
        return;
    case CQspSIPMessage::eInvite:
        break;
    default:
        Answer(405, false, now);
        return;
    }
    if (!m_pHost->HasAccount()) {
        Answer(404, true, now);
        return;
    }
    SendOneResponse(100, m_eMethod, m_vias);
    m_strBody = message.m_strTextBody;
    uint32_t status = 180;
    if (m_bRejectUnmatched) status = 481;
    else if (m_bRejectBusy) status = 486;
    else if (m_pHost->HasEnded()) status = 410;
    else if (m_pHost->ShouldRejectIncomingCall()) status = 486;
    Answer(status, true, now);
}

void CQspSIPRequest::SendOneResponse(uint32_t status, CQspSIPMessage::TMethod method, const CQspSIPURLList& vias) {
    CQspSIPMessage msg(status);
    msg.SetVias(vias);
    msg.SetFrom(m_remote);
    msg.SetTo(m_local);
    msg.m_strCallID = m_pHost->CallID();
    msg.m_nCSeq = m_nCSeq;
    msg.m_eCSeqMethod = method;
    if (status == 405 || method == CQspSIPMessage::eOptions)
        msg.m_strAllow = "INVITE,ACK,BYE,CANCEL,OPTIONS,REFER,NOTIFY";
    m_pHost->Send(*this, msg);
}

void CQspSIPRequest::SendResponse(uint64_t now) {
    SendOneResponse(m_nStatus, m_eMethod, m_vias);
    // A cancelled INVITE's 487 always travels with the 200 for the CANCEL, so a lost
    // pair is repeated together.
    if (m_nStatus == 487 && !m_cancelVias.IsEmpty()) SendOneResponse(200, CQspSIPMessage::eCancel, m_cancelVias);
    StampSend(now);
}
