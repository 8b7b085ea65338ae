#include "SIPClient/sip/dialog/CQspSIPCall.h"

#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

#include <arpa/inet.h>
#include <string>
#include <strings.h>

namespace {

bool IsHangUpKeptAfterEnd(const TCallInfo& info) {
    return info.nKind == TCallInfo::eSubscribe || info.nKind == TCallInfo::eMessage ||
           info.nKind == TCallInfo::eNotify ||
           (info.nKind == TCallInfo::eHangUp && (info.challenge.b401 || info.challenge.b407));
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The call information of a request as the transaction needs it for building.
void TakeOrder(CQspSIPRequest& r, const TCallInfo& info) {
    switch (info.nKind) {
    case TCallInfo::eInvite:
        r.m_replacesTarget = info.replaces;
        r.m_referredBy = info.urls[3];
        break;
    case TCallInfo::eHangUp:
        r.m_alsoTarget = info.urls[0];
        break;
    case TCallInfo::eRefer:
        r.m_referTo = info.urls[1];
        for (int i = 0; i < 5 && r.m_referTo.IsEmpty(); ++i) r.m_referTo = info.urls[i];
        break;
    case TCallInfo::eSubscribe:
        r.m_strEvent = info.strEvent.IsEmpty() ? info.strText : info.strEvent;
        break;
    case TCallInfo::eNotify:
        r.m_strEvent = info.strEvent;
        r.m_strSubscriptionState = info.strSubscriptionState;
        r.m_strSubscriptionReason = info.strSubscriptionReason;
        r.m_strOutBody = info.strBody;
        break;
    case TCallInfo::eMessage:
        r.m_strOutBody = info.strBody;
        if (!info.buffer.empty())
            r.m_strOutBody = CLbString(std::string(info.buffer.begin(), info.buffer.end()).c_str());
        break;
    default:
        break;
    }
}

}  // namespace

void IQspSIPCallHost::ResolveTarget(CQspSIPCall& call, const CQspSIPURL& target) {
    const std::string host(target.HostView());
    in_addr a{};
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &a) != 1) return;
    uint32_t port = 5060;
    const std::string portText(target.PortView());
    if (!portText.empty()) {
        port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9' || port > 65535) return;
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535) return;
    }
    call.m_destinations.push_back(CLbIpAddress(ntohl(a.s_addr), static_cast<uint16_t>(port)));
}

CQspSIPCall::CQspSIPCall(IQspSIPCallHost* host, int32_t account, const CLbString& callID)
    : m_pHost(host), m_nAccount(account), m_strCallID(callID) {
    m_nCSeq = 1 + host->Random() % 65535;
    m_pHost->ResolveNextHop(*this);
}

CQspSIPCall::~CQspSIPCall() { Clear(); }

void CQspSIPCall::Clear() {
    m_bClosing = m_bEnded = true;
    m_remote.Clear();
    m_local.Clear();
    m_destinations.clear();
    m_routeSet.DeleteAll();
    m_remoteContact.Clear();
    m_transactions.clear();
    m_pending.clear();
}

CQspSIPCall::TTransaction* CQspSIPCall::FindEntry(const CQspSIPRequest& request) {
    for (TTransaction& t : m_transactions)
        if (t.request.get() == &request) return &t;
    return nullptr;
}

void CQspSIPCall::Send(const CQspSIPRequest& request, const CQspSIPMessage& message) {
    if (request.IsServerTransaction()) {
        m_pHost->Send(message, m_pHost->ResponseDestination(message, request.m_source));
        return;
    }
    // Without a next hop the request goes where its URI points.
    if (m_currentDestination.IsEmpty() && m_destinations.empty()) m_pHost->ResolveTarget(*this, message.m_requestURI);
    CLbIpAddress destination = m_currentDestination;
    if (destination.IsEmpty() && !m_destinations.empty()) destination = m_destinations.front();
    m_pHost->Send(message, destination);
}

CLbString CQspSIPCall::MakeSDP(const CQspSIPRequest& request, bool hold) {
    TTransaction* entry = FindEntry(request);
    if (entry == nullptr) return m_pHost->MakeSDP(*this, request, hold);
    if (!entry->bSDPMade) {
        entry->sdp = m_pHost->MakeSDP(*this, request, hold);
        entry->bSDPMade = true;
    }
    return entry->sdp;
}

void CQspSIPCall::FindAccountForRequest(const CQspSIPMessage& request, const CLbIpAddress& source) {
    const int32_t account = m_pHost->FindAccountForRequest(request, source);
    if (account >= 0) m_nAccount = account;
}

namespace {

// A received request and its dialog, as the answer rules read them.
class CDialogFacts : public IQspRequestFacts {
public:
    CDialogFacts(const CQspSIPCall& call, const CQspSIPRequest& request, const CQspSIPMessage& message)
        : m_call(call), m_request(request), m_message(message) {}
    CQspSIPMessage::TMethod Method() const override { return m_message.m_eMethod; }
    CLbString Require() const override { return m_message.m_strRequire; }
    bool IsUnmatched() const override { return m_request.m_bRejectUnmatched; }
    bool IsBusy() const override { return m_request.m_bRejectBusy; }
    bool HasAccount() const override { return m_call.HasAccount(); }
    bool HasEnded() const override { return m_call.HasEnded(); }
    bool HasLineForCall() const override { return m_call.m_pHost->HasLineForCall(m_call); }
    bool ShouldRejectIncomingCall() const override {
        return m_call.m_pHost->ShouldRejectIncomingCall(m_call.m_nAccount);
    }
    bool HasFreeLine() const override { return m_call.m_pHost->HasFreeLine(); }
    bool IsReferToEmpty() const override { return m_request.m_referTo.IsEmpty(); }
    uint32_t OtherInviteStatus() const override { return m_call.OtherInviteStatus(m_request); }

private:
    const CQspSIPCall& m_call;
    const CQspSIPRequest& m_request;
    const CQspSIPMessage& m_message;
};

}  // namespace

TQspSIPAnswer CQspSIPCall::ChooseAnswer(const CQspSIPRequest& request, const CQspSIPMessage& message) {
    if (!HasAccount()) FindAccountForRequest(message, request.m_source);
    return CQspRequestAnswerRules::Choose(CDialogFacts(*this, request, message));
}

uint32_t CQspSIPCall::OtherInviteStatus(const CQspSIPRequest& request) const {
    uint32_t failed = 0;
    for (const TTransaction& t : m_transactions) {
        const CQspSIPRequest& r = *t.request;
        if (&r == &request || r.m_eMethod != CQspSIPMessage::eInvite || r.m_bRejectBusy || r.m_bRejectUnmatched)
            continue;
        if (r.m_nStatus >= 200 && r.m_nStatus < 300) return r.m_nStatus;
        // A failure is repeated only for the peer's own INVITEs; ours may have failed for
        // reasons of our own (a challenge, a time-out).
        if (r.IsServerTransaction() && r.HasFinalResponse() && failed == 0) failed = r.m_nStatus;
    }
    return failed;
}

bool CQspSIPCall::MoveToNextDestination(const CQspSIPRequest& request) {
    TTransaction* entry = FindEntry(request);
    if (entry && entry->info.nKind == TCallInfo::eRegister) m_currentDestination = CLbIpAddress();
    if (!m_currentDestination.IsEmpty()) return false;
    if (!m_destinations.empty()) m_destinations.pop_front();
    if (!m_destinations.empty()) return true;
    m_pHost->ResolveNextHop(*this);
    return false;
}

CQspSIPRequest* CQspSIPCall::PendingServerInvite() {
    for (TTransaction& t : m_transactions) {
        CQspSIPRequest& r = *t.request;
        if (r.IsServerTransaction() && r.m_eMethod == CQspSIPMessage::eInvite && !r.HasFinalResponse() &&
            !r.m_bRejectBusy && !r.m_bRejectUnmatched && t.info.nKind == TCallInfo::eNone)
            return &r;
    }
    return nullptr;
}

void CQspSIPCall::AnswerPendingInvite(CQspSIPRequest* invite, uint32_t status, const TCallInfo& info) {
    invite->m_nStatus = status;
    if (status == 302) {
        // The redirect target is the first address of the order that names a host.
        invite->m_redirectContact = CQspSIPURL();
        for (int i = 0; i < 5 && invite->m_redirectContact.IsEmpty(); ++i) invite->m_redirectContact = info.urls[i];
    }
    invite->m_strReason.Empty();
    FindEntry(*invite)->info = info;
    invite->ClearTimers();
    Update(*invite);
    Step(m_nNow, false);
}

void CQspSIPCall::NewRequest(const TCallInfo& info) {
    if (m_nAccount < 0) return;
    if (const uint64_t now = m_pHost->GetTimeMs()) m_nNow = now;
    switch (info.nKind) {
    case TCallInfo::eNone:
        return;
    case TCallInfo::eAnswer200:
    case TCallInfo::eAnswer486:
    case TCallInfo::eAnswer302: {
        CQspSIPRequest* invite = PendingServerInvite();
        if (!invite) return;
        if (info.nKind != TCallInfo::eAnswer200) m_bClosing = true;
        AnswerPendingInvite(invite,
                            info.nKind == TCallInfo::eAnswer200   ? 200
                            : info.nKind == TCallInfo::eAnswer486 ? 486
                                                                  : 302,
                            info);
        return;
    }
    case TCallInfo::eHangUp: {
        m_bClosing = true;
        // An incoming call not answered yet is refused; a CANCEL is only for our own INVITE.
        if (CQspSIPRequest* invite = PendingServerInvite()) {
            AnswerPendingInvite(invite, info.nNumber == 603 ? 603 : 486, info);
            return;
        }
        break;
    }
    default:
        break;
    }
    m_pending.push_back(info);
    ProcessQueue();
}

void CQspSIPCall::ProcessQueue() {
    bool hangUpRunning = false;
    for (TTransaction& t : m_transactions)
        if (t.request->IsActive() && t.info.nKind == TCallInfo::eHangUp && !t.request->HasFinalResponse() &&
            t.request->m_eMethod == CQspSIPMessage::eBye)
            hangUpRunning = true;
    auto clientsDone = [this] {
        for (TTransaction& t : m_transactions)
            if (t.request->IsActive() && !t.request->HasFinalResponse()) return false;
        return true;
    };
    if (m_bEnded || hangUpRunning) {
        std::deque<TCallInfo> kept;
        for (TCallInfo& i : m_pending)
            if (IsHangUpKeptAfterEnd(i)) kept.push_back(i);
        m_pending.swap(kept);
        if (!m_pending.empty() && clientsDone()) StartRequest();
        return;
    }
    // Nothing asked after a hang-up is sent, but for the requests that outlive a call.
    for (size_t i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].nKind != TCallInfo::eHangUp) continue;
        std::deque<TCallInfo> kept(m_pending.begin(), m_pending.begin() + i + 1);
        for (size_t j = i + 1; j < m_pending.size(); ++j)
            if (m_pending[j].nKind >= TCallInfo::eSubscribe) kept.push_back(m_pending[j]);
        m_pending.swap(kept);
        break;
    }
    if (m_pending.empty()) return;
    if (clientsDone()) {
        StartRequest();
        return;
    }
    // A hang-up while our INVITE still waits cancels that INVITE instead of a BYE.
    if (m_pending.front().nKind != TCallInfo::eHangUp) return;
    for (TTransaction& t : m_transactions) {
        CQspSIPRequest& r = *t.request;
        if (r.m_eRole != CQspSIPRequest::eClient || r.m_eMethod != CQspSIPMessage::eInvite || r.HasFinalResponse())
            continue;
        bool answered = false;
        for (TTransaction& o : m_transactions)
            if (o.request->m_eMethod == CQspSIPMessage::eInvite && o.request->m_nStatus >= 200 &&
                o.request->m_nStatus < 300)
                answered = true;
        if (answered) return;
        t.info = m_pending.front();
        m_pending.pop_front();
        r.m_nKind = TCallInfo::eHangUp;
        r.Cancel();
        r.ClearTimers();
        return;
    }
}

void CQspSIPCall::StartRequest() {
    TCallInfo info = m_pending.front();
    m_pending.pop_front();
    auto request = std::make_unique<CQspSIPRequest>(this);
    CQspSIPRequest& r = *request;
    r.m_nCSeq = ++m_nCSeq;
    r.m_eMethod = TCallInfo::MethodOf(info.nKind);
    r.m_nKind = info.nKind;
    // Our tag names our side of the dialog from its first request on.
    if (m_local.TagView().empty()) {
        CLbString tag = m_strText;
        if (tag.IsEmpty()) tag = CLbString(static_cast<unsigned int>(m_pHost->Random()));
        m_local.SetTag(tag);
    }
    r.m_remote = m_remote;
    r.m_local = m_local;
    if (info.nKind == TCallInfo::eInvite) {
        r.m_remote.Clear();
        r.m_remote.SetURL(info.urls[4]);
        r.m_target = r.m_remote.URL();
    } else if (info.nKind == TCallInfo::eRegister || m_remoteContact.URL().IsEmpty()) {
        r.m_target = r.m_remote.URL();
    } else {
        // Inside a dialog a request goes to the peer's Contact along the route set.
        r.m_target = m_remoteContact.URL();
    }
    if (info.nKind != TCallInfo::eRegister && info.nKind != TCallInfo::eInvite) r.m_routeSet = m_routeSet;
    TakeOrder(r, info);
    if (info.challenge.b401 || info.challenge.b407) r.m_auth.Accept(info.challenge);
    m_transactions.push_back({std::move(request), info});
    r.OnTimer(m_nNow);
}

void CQspSIPCall::QueueRetry(const CQspSIPRequest& failed) {
    TTransaction* entry = FindEntry(failed);
    if (!entry) return;
    TCallInfo info = entry->info;
    info.challenge = failed.m_auth.Challenge();
    // The retry goes first; it carries the authenticator's state so a second challenge
    // for the same credentials ends the attempt.
    auto request = std::make_unique<CQspSIPRequest>(this);
    CQspSIPRequest& r = *request;
    r.m_nCSeq = ++m_nCSeq;
    r.m_eMethod = failed.m_eMethod;
    r.m_nKind = failed.m_nKind;
    r.m_remote = failed.m_remote;
    r.m_remote.SetTag(CLbString());
    r.m_local = failed.m_local;
    r.m_target = failed.m_target;
    r.m_auth = failed.m_auth;
    r.m_routeSet = failed.m_routeSet;
    TakeOrder(r, info);
    m_transactions.push_back({std::move(request), info});
    r.OnTimer(m_nNow);
}

void CQspSIPCall::Update(CQspSIPRequest& request) {
    TTransaction* entry = FindEntry(request);
    // A 2xx accepts the offer of the INVITE and must carry the answer to it; an offer the
    // host cannot answer refuses the INVITE instead (RFC 3264 6).
    if (entry != nullptr && request.IsServerTransaction() && request.m_eMethod == CQspSIPMessage::eInvite &&
        request.m_nStatus >= 200 && request.m_nStatus < 300 && !request.m_strBody.IsEmpty() &&
        m_pHost->AnswersOffers() && MakeSDP(request, false).IsEmpty()) {
        request.m_nStatus = 488;
        request.m_strReason = CQspSIPMessage::GetReasonPhrase(488);
    }
    const bool final = request.HasFinalResponse();
    bool ends = final && request.m_eMethod == CQspSIPMessage::eBye;
    if (final && request.m_eMethod == CQspSIPMessage::eInvite &&
        (request.m_nStatus < 200 || request.m_nStatus >= 300)) {
        // A failed INVITE ends the dialog it would have made; a refused re-INVITE of a call
        // that is up leaves the call up unless the peer says the dialog is gone (RFC 3261
        // 12.2.1.2), and an INVITE we turned away (busy, unmatched) is not the dialog's.
        const uint32_t other = OtherInviteStatus(request);
        const bool established = other >= 200 && other < 300;
        ends = !request.m_bRejectBusy && !request.m_bRejectUnmatched &&
               (!established || request.m_nStatus == 408 || request.m_nStatus == 481);
    }
    if (ends) {
        if (!m_bEnded) m_nEndTime = m_nNow ? m_nNow : 1;
        m_bEnded = true;
    }
    if (!request.IsServerTransaction() && final && request.m_eMethod == CQspSIPMessage::eInvite &&
        request.m_nStatus >= 200 && request.m_nStatus < 300) {
        // The answer names the peer's tag, Contact and route: later requests of the dialog
        // use them.
        m_remote = request.m_remote;
        if (m_local.URL().IsEmpty()) m_local = request.m_local;
        if (!request.m_remoteContact.IsEmpty()) m_remoteContact = CQspContact(request.m_remoteContact);
        m_routeSet = request.m_routeSet;
    }
    if (entry && request.IsServerTransaction()) {
        // What a received request asks is reported in its call information.
        if (request.m_eMethod == CQspSIPMessage::eRefer) {
            entry->info.urls[1] = request.m_referTo;
            entry->info.replaces = request.m_replacesTarget;
        } else if (request.m_eMethod == CQspSIPMessage::eMessage) {
            entry->info.buffer = request.m_messageBody;
        }
        if (request.m_eMethod == CQspSIPMessage::eNotify || request.m_eMethod == CQspSIPMessage::eMessage)
            entry->info.strBody = request.m_strBody;
    }
    if (request.m_strReason.IsEmpty()) request.m_strReason = CQspSIPMessage::GetReasonPhrase(request.m_nStatus);
    // The handlers may order more of this dialog, which moves the transaction list: only
    // copies are used from here on.
    const bool known = entry != nullptr;
    TCallInfo info = known ? entry->info : TCallInfo();
    entry = nullptr;
    m_pHost->OnRequestUpdate(*this, request, info);
    // A cancelled INVITE that was answered after all still needs its BYE.
    if (known && request.m_eRole == CQspSIPRequest::eClientCancelling && final && request.m_nStatus != 401 &&
        request.m_nStatus != 407 && request.m_nStatus != 487) {
        m_pending.push_front(info);
    }
}

CQspSIPRequest* CQspSIPCall::MatchRequest(const CQspSIPMessage& message, bool rfcBranch, const std::string& branch) {
    const bool ackOrCancel = message.m_eMethod == CQspSIPMessage::eAck || message.m_eMethod == CQspSIPMessage::eCancel;
    if (rfcBranch) {
        for (TTransaction& t : m_transactions)
            if (t.request->IsServerTransaction() && branch == t.request->m_strBranch1.GetUTF8()) return t.request.get();
    }
    if (!ackOrCancel && rfcBranch) return nullptr;
    // An ACK for a 2xx has a branch of its own: the dialog's tags and the CSeq name the INVITE.
    for (TTransaction& t : m_transactions) {
        CQspSIPRequest& r = *t.request;
        if (!r.IsServerTransaction() || r.m_nCSeq != message.m_nCSeq) continue;
        if (message.m_eMethod == CQspSIPMessage::eAck && (!SameText(message.To().TagView(), r.m_local.TagView()) ||
                                                          message.From().TagView() != r.m_remote.TagView()))
            continue;
        return &r;
    }
    return nullptr;
}

void CQspSIPCall::OnMessage(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now) {
    m_nNow = now;
    if (message.IsInvalid() || message.m_nCSeq == CQspSIPMessage::kNoCSeq) return;
    CQspSIPURL via;
    message.GetTopVia(&via);
    const std::string branch(via.ParameterView("branch"));
    const bool rfcBranch = branch.rfind("z9hG4bK", 0) == 0;

    if (!message.m_bRequest) {
        for (TTransaction& t : m_transactions) {
            CQspSIPRequest& r = *t.request;
            if (r.IsServerTransaction() || branch != r.m_strBranch1.GetUTF8()) continue;
            if (m_currentDestination.IsEmpty() && !m_destinations.empty())
                m_currentDestination = m_destinations.front();
            r.OnMessage(message, source, now);
            ProcessQueue();
            return;
        }
        return;  // an answer to nothing of ours
    }

    // Requests of the peer come from the next hop: keep that address for ours.
    if (m_currentDestination.IsEmpty() && !m_destinations.empty()) {
        m_currentDestination = m_destinations.front();
        for (const CLbIpAddress& a : m_destinations)
            if (a.IsEqual(source)) m_currentDestination = a;
    }
    if (CQspSIPRequest* r = MatchRequest(message, rfcBranch, branch)) {
        r->OnMessage(message, source, now);
        ProcessQueue();
        return;
    }
    if (message.m_eMethod == CQspSIPMessage::eAck || message.m_eMethod == CQspSIPMessage::eCancel) return;
    if (m_nLastRemoteCSeq >= 0 && message.m_nCSeq <= static_cast<uint64_t>(m_nLastRemoteCSeq)) {
        // Never silence, or the sender retransmits for half a minute: the same request again
        // by another path (no To tag; From tag and CSeq of one we have) is merged (RFC 3261
        // 8.2.2.2); any other old CSeq is out of order (12.2.2).
        bool merged = false;
        if (message.To().TagView().empty())
            for (const TTransaction& t : m_transactions)
                if (t.request->IsServerTransaction() && t.request->m_nCSeq == message.m_nCSeq &&
                    t.request->m_remote.TagView() == message.From().TagView())
                    merged = true;
        RefuseStatelessly(message, source, merged ? 482 : 500);
        return;
    }

    // A burst of requests between housekeeping passes: the finished ones go before a new one
    // joins them.
    if (m_transactions.size() >= 2 * kMaxKeptTransactions) RemoveFinishedTransactions(now);
    auto request = std::make_unique<CQspSIPRequest>(this);
    CQspSIPRequest& r = *request;
    r.InitServer(message);
    if (rfcBranch) r.m_strBranch1 = branch.c_str();
    if (r.m_local.URL().IsEmpty()) r.m_local.SetURL(m_local.URL());
    if (r.m_remote.URL().IsEmpty()) r.m_remote.SetURL(m_remote.URL());
    if (r.m_remote.TagView().empty()) r.m_remote.SetTag(m_remote.GetTag());
    if (m_local.TagView().empty()) {
        CLbString tag(static_cast<unsigned int>(m_pHost->Random()));
        m_local.SetTag(tag);
    }
    // The dialog is named by Call-ID and both tags: a To tag or a From tag that is not this
    // dialog's is answered 481.
    if (r.m_local.TagView().empty()) r.m_local.SetTag(m_local.GetTag());
    else if (!SameText(r.m_local.TagView(), m_local.TagView())) r.m_bRejectUnmatched = true;
    if (!m_remote.TagView().empty() && !message.To().TagView().empty() &&
        message.From().TagView() != m_remote.TagView())
        r.m_bRejectUnmatched = true;
    if (m_remote.URL().IsEmpty()) {
        m_remote = message.From();
        m_local.SetURL(message.To().URL());
    }
    if (r.m_eMethod == CQspSIPMessage::eInvite) {
        for (TTransaction& t : m_transactions)
            if (t.info.nKind == TCallInfo::eInvite && !t.request->IsServerTransaction() &&
                !t.request->HasFinalResponse())
                r.m_bRejectBusy = true;
    }
    if (!r.m_bRejectBusy && !r.m_bRejectUnmatched) m_nLastRemoteCSeq = message.m_nCSeq;
    // The INVITE that opens the dialog names the peer's Contact and the route set
    // (Record-Route in order, RFC 3261 12.1.1); a re-INVITE may move the Contact.
    if (r.m_eMethod == CQspSIPMessage::eInvite && !r.m_bRejectBusy && !r.m_bRejectUnmatched) {
        if (!message.Contacts().IsEmpty()) {
            CQspSIPURL contact;
            message.GetFirstContactURL(&contact);
            m_remoteContact = CQspContact(contact);
        }
        if (m_routeSet.IsEmpty()) message.GetRecordRoutes(&m_routeSet);
    }
    m_transactions.push_back({std::move(request), TCallInfo()});
    r.OnMessage(message, source, now);
    ProcessQueue();
}

void CQspSIPCall::RefuseStatelessly(const CQspSIPMessage& message, const CLbIpAddress& source, uint32_t status) {
    // A transaction of its own only to build the answer; nothing of the dialog changes.
    CQspSIPRequest r(this);
    r.InitServer(message);
    r.m_source = source;
    if (r.m_local.TagView().empty()) {
        if (m_local.TagView().empty()) r.m_local.SetTag(CLbString(static_cast<unsigned int>(m_pHost->Random())));
        else r.m_local.SetTag(m_local.GetTag());
    }
    std::unique_ptr<CQspSIPMessage> response = r.MakeResponse(status, r.m_eMethod, r.Vias());
    m_pHost->Send(*response, m_pHost->ResponseDestination(*response, source));
}

void CQspSIPCall::Step(uint64_t now, bool housekeeping) {
    m_nNow = now;
    for (size_t i = 0; i < m_transactions.size(); ++i) m_transactions[i].request->OnTimer(now);
    ProcessQueue();
    if (housekeeping && now >= m_nHousekeepingTime + kHousekeepingMs) {
        m_nHousekeepingTime = now;
        RemoveFinishedTransactions(now);
    }
}

void CQspSIPCall::RemoveFinishedTransactions(uint64_t now) {
    std::vector<TTransaction> kept;
    for (TTransaction& t : m_transactions) {
        CQspSIPRequest& r = *t.request;
        bool remove = r.HasFinalResponse() && r.WasSent();
        const bool rejected = r.m_bRejectBusy || r.m_bRejectUnmatched;
        if (remove && r.IsServerTransaction() && now < r.LastSend() + kServerKeepMs) remove = false;
        if (remove && (r.m_eMethod == CQspSIPMessage::eInvite || r.m_eMethod == CQspSIPMessage::eBye) && !rejected)
            remove = false;
        if (!remove) kept.push_back(std::move(t));
    }
    m_transactions.swap(kept);
    if (m_transactions.size() <= kMaxKeptTransactions) return;
    // A peer that keeps sending re-INVITEs or BYEs would make the kept ones grow without
    // end: beyond the limit the oldest finished ones go too, all but the newest answered
    // INVITE (which later INVITEs of the dialog are answered by). A received INVITE whose
    // answer was acknowledged needs nothing more (its sender heard the answer and resends
    // nothing), so it goes without waiting out the time answers are kept: a burst of
    // re-INVITEs would otherwise hold thousands of them for half a minute.
    size_t newestAnswered = m_transactions.size();
    for (size_t i = 0; i < m_transactions.size(); ++i) {
        const CQspSIPRequest& r = *m_transactions[i].request;
        if (r.m_eMethod == CQspSIPMessage::eInvite && r.m_nStatus >= 200 && r.m_nStatus < 300) newestAnswered = i;
    }
    size_t excess = m_transactions.size() - kMaxKeptTransactions;
    kept.clear();
    for (size_t i = 0; i < m_transactions.size(); ++i) {
        CQspSIPRequest& r = *m_transactions[i].request;
        const bool acknowledged = r.m_eMethod == CQspSIPMessage::eInvite && r.m_bAckReceived;
        const bool done = r.HasFinalResponse() && r.WasSent() &&
                          (!r.IsServerTransaction() || acknowledged || now >= r.LastSend() + kServerKeepMs);
        if (excess > 0 && done && i != newestAnswered) {
            --excess;
            continue;
        }
        kept.push_back(std::move(m_transactions[i]));
    }
    m_transactions.swap(kept);
}

bool CQspSIPCall::IsIdleServerOnly(uint64_t now, uint64_t keepMs) const {
    if (!m_pending.empty()) return false;
    for (const TTransaction& t : m_transactions) {
        const CQspSIPRequest& r = *t.request;
        if (!r.IsServerTransaction() || !r.HasFinalResponse() || !r.WasSent()) return false;
        if (r.m_eMethod == CQspSIPMessage::eInvite && !r.m_bAckReceived) return false;
        if (now < r.LastSend() + keepMs) return false;
    }
    return true;
}

bool CQspSIPCall::IsExpired(uint64_t now) const {
    if (!m_bEnded) return false;
    return m_nEndTime == 0 || now >= m_nEndTime + kEndedGraceMs;
}
