#include "SIPClient/sip/dialog/CQspSIPCall.h"

#include "SIPClient/sip/dialog/CQspDialogFacts.h"
#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

#include <algorithm>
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

}  // namespace

CQspSIPCall::CQspSIPCall(IQspSIPCallHost* host, int32_t account, const CLbString& callID)
    : m_pHost(host), m_nAccount(account), m_strCallID(callID) {
    m_nCSeq = 1 + host->Random() % 65535;
    m_usage.SetLog([this](const CLbString& line) { m_pHost->LogDialog(*this, line); });
    m_pHost->ResolveNextHop(*this);
}

CQspSIPCall::~CQspSIPCall() { Clear(); }

void CQspSIPCall::Clear() {
    // The host may be going too: the end is not logged.
    m_usage.SetLog({});
    m_usage.OnEnded("cleared");
    m_remote.Clear();
    m_local.Clear();
    m_destinations.clear();
    m_routeSet.DeleteAll();
    m_remoteContact.Clear();
    m_transactions.clear();
    m_pending.clear();
    m_strayDialogs.clear();
}

CQspSIPCall::TTransaction* CQspSIPCall::FindEntry(const CQspSIPRequest& request) {
    for (TTransaction& t : m_transactions)
        if (t.request.get() == &request) return &t;
    return nullptr;
}

void CQspSIPCall::Send(const CQspSIPRequest& request, const CQspSIPMessage& message) {
    if (request.IsServerTransaction()) {
        m_pHost->Send(message, m_pHost->ResponseDestination(message, request.Source()));
        return;
    }
    // Without a next hop the request goes where its URI points.
    if (m_currentDestination.IsEmpty() && m_destinations.empty()) m_pHost->ResolveTarget(*this, message.m_requestURI);
    CLbIpAddress destination = m_currentDestination;
    if (destination.IsEmpty() && !m_destinations.empty()) destination = m_destinations.front();
    m_pHost->Send(message, destination);
}

CLbString CQspSIPCall::MakeSDP(const CQspSIPRequest& request) {
    // Our offer holds as the usage offered it; our answer (or offer in a 2xx) as the person wishes.
    const EQspMediaWish way = request.IsServerTransaction() ? m_usage.Wish() : m_usage.Offered();
    const bool hold = way == EQspMediaWish::kHold;
    TTransaction* entry = FindEntry(request);
    if (entry == nullptr) return m_pHost->MakeSDP(*this, request, hold);
    if (!entry->bSDPMade) {
        entry->sdp = m_pHost->MakeSDP(*this, request, hold);
        entry->bSDPMade = true;
        if (!request.IsServerTransaction() && entry->info.nKind == TCallInfo::eInvite && !entry->sdp.IsEmpty())
            m_usage.OnCallOffered();
    }
    return entry->sdp;
}

void CQspSIPCall::FindAccountForRequest(const CQspSIPMessage& request, const CLbIpAddress& source) {
    const int32_t account = m_pHost->FindAccountForRequest(request, source);
    if (account >= 0) m_nAccount = account;
}

TQspSIPAnswer CQspSIPCall::ChooseAnswer(const CQspSIPRequest& request, const CQspSIPMessage& message) {
    if (!HasAccount()) FindAccountForRequest(message, request.Source());
    return CQspRequestAnswerRules::Choose(CQspDialogFacts(*this, request, message));
}

uint32_t CQspSIPCall::OtherInviteStatus(const CQspSIPRequest& request) const {
    uint32_t failed = 0;
    for (const TTransaction& t : m_transactions) {
        const CQspSIPRequest& r = *t.request;
        if (&r == &request || r.Method() != CQspSIPMessage::eInvite || r.IsRejected()) continue;
        if (r.Status() >= 200 && r.Status() < 300) return r.Status();
        // A failure is repeated only for the peer's own INVITEs; ours may have failed for
        // reasons of our own (a challenge, a time-out).
        if (r.IsServerTransaction() && r.HasFinalResponse() && failed == 0) failed = r.Status();
    }
    return failed;
}

void CQspSIPCall::End(const char* why) {
    if (m_nEndTime == 0) m_nEndTime = m_nNow ? m_nNow : 1;
    m_usage.OnEnded(why);
}

void CQspSIPCall::Obey(const TQspUsageStep& step, const CQspSIPRequest* request, const CLbString& body) {
    switch (step.send) {
    case EQspUsageSend::kNothing:
        break;
    case EQspUsageSend::kReinvite:
        StartRequest(TCallInfo(m_usage.Offered() == EQspMediaWish::kHold ? TCallInfo::eHold : TCallInfo::eResume));
        break;
    case EQspUsageSend::kGiveUp:
        // Its 408 comes back through Update, which hears the usage's verdict on it.
        for (size_t i = 0; i < m_transactions.size(); ++i)
            if (IsReinvite(m_transactions[i])) m_transactions[i].request->GiveUp(m_nNow);
        break;
    case EQspUsageSend::kBye:
        // The hang-up's own path (the usage is ending): its BYE goes before anything else asked of
        // the call.
        m_pending.push_front(TCallInfo(TCallInfo::eHangUp));
        break;
    case EQspUsageSend::kEnd:
        End("the far end has no such dialog");
        break;
    }
    if (step.line != EQspLineEffect::kNone || step.media != EQspMediaEffect::kKeep)
        m_pHost->OnUsageEffect(*this, step, request, body);
}

bool CQspSIPCall::TellUsage(TTransaction& entry) {
    CQspSIPRequest& request = *entry.request;
    if (request.Method() != CQspSIPMessage::eInvite) return false;
    TQspUsageStep step;
    if (IsReinvite(entry)) {
        if (!request.HasFinalResponse()) return false;
        const uint32_t status = request.Status();
        const bool answered = status >= 200 && status < 300 && !request.Body().IsEmpty();
        const TQspSDPVerdict verdict =
            answered ? m_pHost->JudgeAnswer(*this, request, request.Body()) : TQspSDPVerdict();
        step = m_usage.OnFinalAnswer(status, request.Reason(), verdict, m_nNow, status == 491 ? m_pHost->Random() : 0);
    } else if (request.IsServerTransaction() && !request.IsRejected()) {
        if (m_usage.State() != EQspUsageState::kAnswering) m_usage.OnPeerInvite(!request.Body().IsEmpty());
        if (!request.HasFinalResponse()) return false;
        const bool twoxx = request.Status() >= 200 && request.Status() < 300;
        step = m_usage.OnOurAnswer(request.Status(), twoxx && request.Body().IsEmpty() && !MakeSDP(request).IsEmpty());
    } else if (!request.IsServerTransaction() && entry.info.nKind == TCallInfo::eInvite) {
        // Our first INVITE: the first SDP that comes back answers its offer, in a provisional
        // answer or in the 2xx.
        const uint32_t status = request.Status();
        const std::string& tag = request.AnswerTag();
        const bool body = !request.Body().IsEmpty();
        if (status > 100 && status < 200 && body)
            step = m_usage.OnCallProgress(tag, m_pHost->JudgeAnswer(*this, request, request.Body()));
        else if (status >= 200 && status < 300)
            step = m_usage.OnCallAnswered(
                tag, body ? m_pHost->JudgeAnswer(*this, request, request.Body()) : TQspSDPVerdict());
        else return false;
    } else {
        return false;  // an INVITE turned away is no exchange of the dialog's
    }
    Obey(step, &request, request.Body());
    return step.send == EQspUsageSend::kEnd;
}

void CQspSIPCall::OnAcknowledged(CQspSIPRequest& invite, const CQspSIPMessage* ack) {
    if (!invite.IsServerTransaction() || invite.IsRejected() || invite.Status() < 200 || invite.Status() >= 300 ||
        FindEntry(invite) == nullptr)
        return;
    if (ack == nullptr) {
        Obey(m_usage.OnAckTimeout());
        return;
    }
    const CLbString body = ack->m_bBodyIsSDP ? ack->m_strTextBody : CLbString();
    Obey(m_usage.OnAck(body.IsEmpty() ? TQspSDPVerdict() : m_pHost->JudgeAnswer(*this, invite, body)), &invite, body);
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
        if (r.IsServerTransaction() && r.Method() == CQspSIPMessage::eInvite && !r.HasFinalResponse() &&
            !r.IsRejected() && t.info.nKind == TCallInfo::eNone)
            return &r;
    }
    return nullptr;
}

void CQspSIPCall::AnswerPendingInvite(CQspSIPRequest* invite, uint32_t status, const TCallInfo& info) {
    invite->SetAnswer(status);
    if (status == 302) {
        // The redirect target is the first address of the order that names a host.
        CQspSIPURL contact;
        for (int i = 0; i < 5 && contact.IsEmpty(); ++i) contact = info.urls[i];
        invite->SetRedirectContact(contact);
    }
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
        if (info.nKind != TCallInfo::eAnswer200)
            m_usage.HangUp(info.nKind == TCallInfo::eAnswer486 ? "the call refused" : "the call redirected");
        AnswerPendingInvite(invite,
                            info.nKind == TCallInfo::eAnswer200   ? 200
                            : info.nKind == TCallInfo::eAnswer486 ? 486
                                                                  : 302,
                            info);
        return;
    }
    case TCallInfo::eHold:
    case TCallInfo::eResume:
        // A wish, not an order in the queue: the usage offers it once nothing of ours is out.
        Obey(m_usage.Ask(info.nKind == TCallInfo::eHold ? EQspMediaWish::kHold : EQspMediaWish::kTalk));
        ProcessQueue();
        return;
    case TCallInfo::eHangUp: {
        m_usage.HangUp();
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
            t.request->Method() == CQspSIPMessage::eBye)
            hangUpRunning = true;
    auto clientsDone = [this] {
        for (TTransaction& t : m_transactions)
            if (t.request->IsActive() && !t.request->HasFinalResponse()) return false;
        return true;
    };
    if (HasEnded() || hangUpRunning) {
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
    // The usage offers when nothing of ours is out or queued (one INVITE at a time, RFC 3261
    // 14.1), and gives up its own re-INVITE past its bound.
    if (m_usage.IsReinviteOut() || (m_pending.empty() && clientsDone())) {
        const TQspSIPTimings& t = Timings();
        Obey(m_usage.Step(m_nNow, CQspSIPRequest::UncappedDeadlineMs(t, t.nTimerB)));
    }
    if (m_pending.empty()) return;
    if (clientsDone()) {
        StartRequest();
        return;
    }
    if (m_pending.front().nKind != TCallInfo::eHangUp) return;
    // A hang-up of a call that is up sends its BYE at once, whatever request of ours still
    // waits (RFC 3261 15): a re-INVITE the peer leaves at 100, or never answers, would
    // otherwise time out, end the dialog here, and leave the call up at the far end.
    for (const TTransaction& t : m_transactions)
        if (t.request->Method() == CQspSIPMessage::eInvite && t.request->Status() >= 200 && t.request->Status() < 300) {
            StartRequest();
            return;
        }
    // Before that, a hang-up while our INVITE still waits cancels that INVITE instead.
    for (TTransaction& t : m_transactions) {
        CQspSIPRequest& r = *t.request;
        if (!r.IsActive() || r.IsCancelling() || r.Method() != CQspSIPMessage::eInvite || r.HasFinalResponse())
            continue;
        t.info = m_pending.front();
        m_pending.pop_front();
        r.Cancel();
        r.ClearTimers();
        return;
    }
}

void CQspSIPCall::StartRequest() {
    const TCallInfo info = m_pending.front();
    m_pending.pop_front();
    StartRequest(info);
}

void CQspSIPCall::StartRequest(const TCallInfo& info, const CQspSIPRequest* challenged) {
    if (info.nKind == TCallInfo::eInvite) m_usage.OnCallPlaced();
    auto request = std::make_unique<CQspSIPRequest>(this);
    CQspSIPRequest& r = *request;
    // A challenged request that opens a dialog (or a REGISTER) goes again as it went; one inside
    // the dialog is built as every request of the dialog is, its tags, route and target included
    // (RFC 3261 12.2.1.1, 22.2). It carries the refused one's digest state, so a second challenge
    // for the same credentials ends the attempt.
    if (challenged != nullptr && (info.nKind == TCallInfo::eInvite || info.nKind == TCallInfo::eRegister)) {
        r.PrepareRetry(*challenged, ++m_nCSeq);
    } else {
        PrepareRequest(r, info);
        if (challenged != nullptr) r.TakeAuthentication(*challenged);
        else if (info.challenge.b401 || info.challenge.b407) r.AcceptChallenge(info.challenge);
    }
    r.SetContent(info.RequestContent());
    m_transactions.push_back({std::move(request), info});
    r.OnTimer(m_nNow);
}

void CQspSIPCall::PrepareRequest(CQspSIPRequest& r, const TCallInfo& info) {
    // Our tag names our side of the dialog from its first request on.
    if (m_local.TagView().empty()) {
        CLbString tag = m_strText;
        if (tag.IsEmpty()) tag = CLbString(static_cast<unsigned int>(m_pHost->Random()));
        m_local.SetTag(tag);
    }
    CQspContact remote = m_remote;
    CQspSIPURL target;
    if (info.nKind == TCallInfo::eInvite) {
        remote.Clear();
        remote.SetURL(info.urls[4]);
        target = remote.URL();
    } else if (info.nKind == TCallInfo::eRegister || m_remoteContact.URL().IsEmpty()) {
        target = remote.URL();
    } else {
        // Inside a dialog a request goes to the peer's Contact along the route set.
        target = m_remoteContact.URL();
    }
    r.Prepare(++m_nCSeq, TCallInfo::MethodOf(info.nKind), info.nKind, target);
    r.SetParties(m_local, remote);
    if (info.nKind != TCallInfo::eRegister && info.nKind != TCallInfo::eInvite) r.SetRouteSet(m_routeSet);
}

void CQspSIPCall::QueueRetry(const CQspSIPRequest& failed) {
    // A stray dialog's BYE is that dialog's: it goes again inside it, or the far end's call stays.
    for (TStrayDialog& d : m_strayDialogs)
        if (d.bye.get() == &failed) {
            StartStrayBye(d, &failed, m_nNow);
            return;
        }
    TTransaction* entry = FindEntry(failed);
    if (!entry) return;
    TCallInfo info = entry->info;
    info.challenge = failed.Authenticator().Challenge();
    StartRequest(info, &failed);
}

void CQspSIPCall::OnStrayAnswer(const CQspSIPRequest& invite, const CQspSIPMessage& answer, const CLbIpAddress& source,
                                uint64_t now) {
    // The same 2xx again: its ACK was lost.
    for (TStrayDialog& d : m_strayDialogs) {
        if (d.answered->Remote().TagView() == answer.To().TagView()) {
            d.answered->OnMessage(answer, source, now);
            return;
        }
    }
    // Every 2xx gets its ACK (RFC 3261 13.2.2.4). Past the cap the dialog is not kept and gets
    // no BYE: each datagram is answered with one ACK, as every answer is, and nothing more.
    const bool kept = m_strayDialogs.size() < kMaxStrayDialogs;
    m_strayDialogs.push_back({std::make_unique<CQspSIPRequest>(this), nullptr, nullptr});
    CQspSIPRequest& answered = *m_strayDialogs.back().answered;
    // The INVITE as it went, taking this answer as its first: the dialog's facts, and the ACK.
    CQspContact remote = invite.Remote();
    remote.SetTag(CLbString());
    answered.Prepare(invite.CSeq(), CQspSIPMessage::eInvite, invite.Kind(), invite.Target());
    answered.SetParties(invite.Local(), remote);
    answered.OnMessage(answer, source, now);
    if (!kept) {
        m_strayDialogs.pop_back();
        return;
    }
    StartStrayBye(m_strayDialogs.back(), nullptr, now);
}

void CQspSIPCall::StartStrayBye(TStrayDialog& dialog, const CQspSIPRequest* challenged, uint64_t now) {
    const CQspSIPRequest& answered = *dialog.answered;
    auto bye = std::make_unique<CQspSIPRequest>(this);
    // The BYE of that dialog: to its Contact along its route, next in its sequence; a challenged
    // one goes again as the next with the challenge's credentials.
    const CQspSIPURL target = answered.RemoteContact().IsEmpty() ? answered.Target() : answered.RemoteContact();
    bye->Prepare((challenged != nullptr ? challenged->CSeq() : answered.CSeq()) + 1, CQspSIPMessage::eBye,
                 CQspSIPRequest::kKindHangUp, target);
    bye->SetParties(answered.Local(), answered.Remote());
    bye->SetRouteSet(answered.RouteSet());
    if (challenged != nullptr) bye->TakeAuthentication(*challenged);
    // The challenged one is kept: it is the one telling of its challenge.
    dialog.challenged = std::move(dialog.bye);
    dialog.bye = std::move(bye);
    dialog.bye->OnTimer(now);
}

void CQspSIPCall::Update(CQspSIPRequest& request) {
    // A stray dialog's transactions are not the call's: their outcomes reach no handler.
    for (const TStrayDialog& d : m_strayDialogs)
        if (d.answered.get() == &request || d.bye.get() == &request || d.challenged.get() == &request) return;
    TTransaction* entry = FindEntry(request);
    // A 2xx accepts the offer of the INVITE and must carry the answer to it; an offer the
    // host cannot answer refuses the INVITE instead (RFC 3264 6).
    if (entry != nullptr && request.IsServerTransaction() && request.Method() == CQspSIPMessage::eInvite &&
        request.Status() >= 200 && request.Status() < 300 && !request.Body().IsEmpty() && m_pHost->AnswersOffers() &&
        MakeSDP(request).IsEmpty()) {
        request.SetAnswer(488);
    }
    const bool final = request.HasFinalResponse();
    bool ends = final && request.Method() == CQspSIPMessage::eBye;
    if (final && request.Method() == CQspSIPMessage::eInvite && (request.Status() < 200 || request.Status() >= 300)) {
        // A failed INVITE ends the dialog it would have made; a refused re-INVITE of a call
        // that is up leaves the call up unless the peer says the dialog is gone (RFC 3261
        // 12.2.1.2), and an INVITE we turned away (busy, unmatched) is not the dialog's.
        const uint32_t other = OtherInviteStatus(request);
        const bool established = other >= 200 && other < 300;
        ends = !request.IsRejected() && (!established || request.Status() == 408 || request.Status() == 481);
    }
    if (!request.IsServerTransaction() && final && request.Method() == CQspSIPMessage::eInvite &&
        request.Status() >= 200 && request.Status() < 300) {
        // The answer names the peer's tag, Contact and route: later requests of the dialog
        // use them.
        m_remote = request.Remote();
        if (m_local.URL().IsEmpty()) m_local = request.Local();
        if (!request.RemoteContact().IsEmpty()) m_remoteContact = CQspContact(request.RemoteContact());
        m_routeSet = request.RouteSet();
    }
    // Our re-INVITE's answer, or our answer to the far end's INVITE, goes to the usage first; it
    // ends the dialog here only on a 481 (a time-out or 408 ends it by the BYE it queues). What
    // the usage's effect orders may move the transaction list.
    if (entry != nullptr) {
        if (IsReinvite(*entry)) ends = false;
        if (TellUsage(*entry)) ends = true;
        entry = FindEntry(request);
    }
    if (ends)
        End(request.Method() == CQspSIPMessage::eBye
                ? (request.IsServerTransaction() ? "the far end's BYE" : "our BYE answered")
                : "the INVITE failed");
    if (entry && request.IsServerTransaction()) {
        // What a received request asks is reported in its call information.
        if (request.Method() == CQspSIPMessage::eRefer) {
            entry->info.urls[1] = request.ReferTo();
            entry->info.replaces = request.ReplacesTarget();
        } else if (request.Method() == CQspSIPMessage::eMessage) {
            entry->info.buffer = request.MessageBody();
        }
        if (request.Method() == CQspSIPMessage::eNotify || request.Method() == CQspSIPMessage::eMessage)
            entry->info.strBody = request.Body();
    }
    // The handlers may order more of this dialog, which moves the transaction list: only
    // copies are used from here on.
    const bool known = entry != nullptr;
    TCallInfo info = known ? entry->info : TCallInfo();
    entry = nullptr;
    m_pHost->OnRequestUpdate(*this, request, info);
    // A cancelled INVITE that was answered after all still needs its BYE.
    if (known && request.IsCancelling() && final && request.Status() != 401 && request.Status() != 407 &&
        request.Status() != 487) {
        m_pending.push_front(info);
    }
}

CQspSIPRequest* CQspSIPCall::MatchRequest(const CQspSIPMessage& message, bool rfcBranch, const std::string& branch) {
    const bool ackOrCancel = message.m_eMethod == CQspSIPMessage::eAck || message.m_eMethod == CQspSIPMessage::eCancel;
    if (rfcBranch) {
        for (TTransaction& t : m_transactions)
            if (t.request->IsServerTransaction() && branch == t.request->Branch1().GetUTF8()) return t.request.get();
    }
    if (!ackOrCancel && rfcBranch) return nullptr;
    // An ACK for a 2xx has a branch of its own: the dialog's tags and the CSeq name the INVITE.
    for (TTransaction& t : m_transactions) {
        CQspSIPRequest& r = *t.request;
        if (!r.IsServerTransaction() || r.CSeq() != message.m_nCSeq) continue;
        if (message.m_eMethod == CQspSIPMessage::eAck && (!SameText(message.To().TagView(), r.Local().TagView()) ||
                                                          message.From().TagView() != r.Remote().TagView()))
            continue;
        return &r;
    }
    return nullptr;
}

bool CQspSIPCall::HasDialogTags(const CQspSIPMessage& request) const {
    return !request.To().TagView().empty() && SameText(request.To().TagView(), m_local.TagView()) &&
           !request.From().TagView().empty() && request.From().TagView() == m_remote.TagView();
}

bool CQspSIPCall::IsFromDialogPeer(const CQspSIPMessage& answer) const {
    return m_remote.TagView().empty() || answer.To().TagView() == m_remote.TagView();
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
            if (r.IsServerTransaction() || branch != r.Branch1().GetUTF8()) continue;
            if (m_currentDestination.IsEmpty() && !m_destinations.empty())
                m_currentDestination = m_destinations.front();
            if (IsFromDialogPeer(message)) m_pHost->OnPeerMessage(*this, source);
            r.OnMessage(message, source, now);
            ProcessQueue();
            return;
        }
        for (TStrayDialog& d : m_strayDialogs) {
            if (branch != d.bye->Branch1().GetUTF8()) continue;
            d.bye->OnMessage(message, source, now);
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
        if (!r->IsRejected() && HasDialogTags(message)) m_pHost->OnPeerMessage(*this, source);
        r->OnMessage(message, source, now);
        ProcessQueue();
        return;
    }
    if (message.m_eMethod == CQspSIPMessage::eAck) return;
    if (message.m_eMethod == CQspSIPMessage::eCancel) {
        // A CANCEL that matches no transaction of ours: the usage answers it (481, RFC 3261 9.2).
        RefuseStatelessly(message, source, m_usage.OnLateCancel(false));
        return;
    }
    if (m_nLastRemoteCSeq >= 0 && message.m_nCSeq <= static_cast<uint64_t>(m_nLastRemoteCSeq)) {
        // Never silence, or the sender retransmits for half a minute: the same request again
        // by another path (no To tag; From tag and CSeq of one we have) is merged (RFC 3261
        // 8.2.2.2); any other old CSeq is out of order (12.2.2).
        bool merged = false;
        if (message.To().TagView().empty())
            for (const TTransaction& t : m_transactions)
                if (t.request->IsServerTransaction() && t.request->CSeq() == message.m_nCSeq &&
                    t.request->Remote().TagView() == message.From().TagView())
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
    CQspContact local = r.Local(), remote = r.Remote();
    if (local.URL().IsEmpty()) local.SetURL(m_local.URL());
    if (remote.URL().IsEmpty()) remote.SetURL(m_remote.URL());
    if (remote.TagView().empty()) remote.SetTag(m_remote.GetTag());
    if (m_local.TagView().empty()) {
        CLbString tag(static_cast<unsigned int>(m_pHost->Random()));
        m_local.SetTag(tag);
    }
    // The dialog is named by Call-ID and both tags: a To tag or a From tag that is not this
    // dialog's is answered 481.
    if (local.TagView().empty()) local.SetTag(m_local.GetTag());
    else if (!SameText(local.TagView(), m_local.TagView())) r.RejectUnmatched();
    r.SetParties(local, remote);
    if (!m_remote.TagView().empty() && !message.To().TagView().empty() &&
        message.From().TagView() != m_remote.TagView())
        r.RejectUnmatched();
    // A request without a To tag is the call's only while no INVITE has made the call (RFC 3261
    // 12.2.2): later, one that merely carries the Call-ID is outside the dialog and moves none of
    // its state (the peer's CSeq, Contact or route set), or a stranger could refuse the peer's BYE
    // or take ours. Only an OPTIONS means something outside a dialog there; anything else is
    // answered 481 (15.1.2 for a BYE), so a Call-ID alone never ends or moves the call.
    const bool ofDialog = !message.To().TagView().empty() ||
                          std::none_of(m_transactions.begin(), m_transactions.end(), [](const TTransaction& t) {
                              return t.request->Method() == CQspSIPMessage::eInvite;
                          });
    if (!ofDialog && r.Method() != CQspSIPMessage::eOptions) r.RejectUnmatched();
    if (m_remote.URL().IsEmpty()) {
        m_remote = message.From();
        m_local.SetURL(message.To().URL());
    }
    if (r.Method() == CQspSIPMessage::eInvite) {
        for (TTransaction& t : m_transactions)
            if (t.info.nKind == TCallInfo::eInvite && !t.request->IsServerTransaction() &&
                !t.request->HasFinalResponse())
                r.RejectBusy();
    }
    if (!r.IsRejected() && ofDialog) m_nLastRemoteCSeq = message.m_nCSeq;
    // The INVITE that opens the dialog names the peer's Contact and the route set
    // (Record-Route in order, RFC 3261 12.1.1); a re-INVITE may move the Contact.
    if (r.Method() == CQspSIPMessage::eInvite && !r.IsRejected() && ofDialog) {
        if (!message.Contacts().IsEmpty()) {
            CQspSIPURL contact;
            message.GetFirstContactURL(&contact);
            m_remoteContact = CQspContact(contact);
        }
        if (m_routeSet.IsEmpty()) message.GetRecordRoutes(&m_routeSet);
    }
    if (!r.IsRejected() && HasDialogTags(message)) m_pHost->OnPeerMessage(*this, source);
    m_transactions.push_back({std::move(request), TCallInfo()});
    r.OnMessage(message, source, now);
    ProcessQueue();
}

void CQspSIPCall::RefuseStatelessly(const CQspSIPMessage& message, const CLbIpAddress& source, uint32_t status) {
    // A transaction of its own only to build the answer; nothing of the dialog changes.
    CQspSIPRequest r(this);
    r.InitServer(message);
    CQspContact local = r.Local();
    if (local.TagView().empty()) {
        if (m_local.TagView().empty()) local.SetTag(CLbString(static_cast<unsigned int>(m_pHost->Random())));
        else local.SetTag(m_local.GetTag());
        r.SetParties(local, r.Remote());
    }
    std::unique_ptr<CQspSIPMessage> response = r.MakeResponse(status, r.Method(), r.Vias());
    m_pHost->Send(*response, m_pHost->ResponseDestination(*response, source));
}

void CQspSIPCall::Step(uint64_t now, bool housekeeping) {
    m_nNow = now;
    for (size_t i = 0; i < m_transactions.size(); ++i) m_transactions[i].request->OnTimer(now);
    for (TStrayDialog& d : m_strayDialogs) d.bye->OnTimer(now);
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
        const bool rejected = r.IsRejected();
        if (remove && r.IsServerTransaction() && now < r.LastSend() + kServerKeepMs) remove = false;
        if (remove && (r.Method() == CQspSIPMessage::eInvite || r.Method() == CQspSIPMessage::eBye) && !rejected)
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
        if (r.Method() == CQspSIPMessage::eInvite && r.Status() >= 200 && r.Status() < 300) newestAnswered = i;
    }
    size_t excess = m_transactions.size() - kMaxKeptTransactions;
    kept.clear();
    for (size_t i = 0; i < m_transactions.size(); ++i) {
        CQspSIPRequest& r = *m_transactions[i].request;
        const bool acknowledged = r.IsAcknowledged();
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
        if (r.Method() == CQspSIPMessage::eInvite && !r.IsAcknowledged()) return false;
        if (now < r.LastSend() + keepMs) return false;
    }
    return true;
}

bool CQspSIPCall::IsExpired(uint64_t now) const {
    if (!HasEnded()) return false;
    // A stray dialog's BYE runs to its answer or its time-out.
    for (const TStrayDialog& d : m_strayDialogs)
        if (!d.bye->HasFinalResponse()) return false;
    return m_nEndTime == 0 || now >= m_nEndTime + kEndedGraceMs;
}
