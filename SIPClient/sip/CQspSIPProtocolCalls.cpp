// The module as host of its dialogs: received messages go to their calls, calls send through
// the module's socket.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

GUID CQspSIPProtocol::NewGuid() {
    GUID guid{};
    LbCreateGuid(&guid);
    return guid;
}

uint32_t CQspSIPProtocol::Random() { return LbGetRandomInRange(4294967295u, 0); }

void CQspSIPProtocol::Send(const CQspSIPMessage& message, const CLbIpAddress& destination) {
    // Messages are not copyable; the dialog's message is its own local object, so marking it
    // compact here changes nothing the dialog relies on.
    SendMessage(const_cast<CQspSIPMessage&>(message),
                message.m_bRequest ? DirectDialDestination(message, destination) : destination);
}

CLbIpAddress CQspSIPProtocol::DirectDialDestination(const CQspSIPMessage& request, const CLbIpAddress& destination) {
    if (destination.IsEmpty()) return destination;
    const CQspSIPCall* call = FindCallByCallID(request.m_strCallID);
    const CQspProxyInfo* info = call != nullptr ? FindProxyInfo(call->m_nAccount, false) : nullptr;
    if (info == nullptr || !info->m_bDirectDialIP) return destination;
    if (!m_bObeyReverseUDP) {
        // A REGISTER, and anything sent through the outbound proxy, keeps its next hop.
        if (request.m_eMethod == CQspSIPMessage::eRegister || info->IsOutboundProxyAddress(destination))
            return destination;
        CQspContactList routes;
        request.GetRoutes(&routes);
        const CLbIpAddress target = routes.IsEmpty() ? request.m_requestURI.LiteralAddress()
                                                     : routes.GetHeadPosition()->value->URL().LiteralAddress();
        return target.IsEmpty() ? destination : target;
    }
    const auto last = m_lastPeerSources.find(request.m_strCallID.GetUTF8());
    if (last == m_lastPeerSources.end() || last->second.GetPort() == 0 ||
        last->second.GetAddress() != destination.GetAddress())
        return destination;
    CLbIpAddress to(destination);
    to.SetPort(last->second.GetPort());
    return to;
}

CQspSIPURL CQspSIPProtocol::LocalVia(int32_t account) const {
    return const_cast<CQspSIPProtocol*>(this)->GetLocalSIPURL(account, m_bUseRPort, CLbIpAddress());
}

CQspDigestNonceCounter* CQspSIPProtocol::NonceCounter(int32_t account) { return &m_nonceCounters[account]; }

bool CQspSIPProtocol::GetLogin(int32_t account, CLbString* user, CLbString* password) const {
    CQspProxyInfo* info = const_cast<CQspSIPProtocol*>(this)->FindProxyInfo(account, true);
    if (info == nullptr) return false;
    if (user != nullptr) {
        *user = info->GetAuthorizationUsername();
        if (user->IsEmpty()) *user = info->GetUsername();
    }
    if (password != nullptr) *password = info->GetPassword();
    return true;
}

// The addresses a request of the account goes to, in order: the outbound proxy's when the
// account uses one, else the proxy's, else the target's own (looked up only when asked: a
// name that came from the network is never looked up on the SIP thread).
static void CollectDestinations(CQspProxyInfo* info, int32_t firewallType, const CQspSIPURL& target,
                                CLbIpAddressList* list, bool lookUpTarget = true) {
    if (info != nullptr) {
        if (info->ShouldUseOutboundSIPProxy(firewallType)) info->ResolveOutboundProxy(list, true);
        if (list->IsEmpty() && !info->GetProxyServer().IsEmpty() && !info->m_bDirectDialIP)
            info->ResolveProxy(list, true);
    }
    if (list->IsEmpty() && !target.IsEmpty() && lookUpTarget) {
        CLbIpAddressList dns;
        CQspNetworkSettings::GetInstance().GetDnsServers(&dns);
        const CLbIpAddress address = target.ResolveAddress(dns);
        if (!address.IsEmpty()) list->AddTail(address);
    }
}

void CQspSIPProtocol::ResolveNextHop(CQspSIPCall& call) {
    CLbIpAddressList list;
    CQspSIPURL target = call.m_remote.URL();
    if (target.IsEmpty()) {
        for (const auto& pending : call.m_pending)
            if (!pending.urls[4].IsEmpty()) {
                target = pending.urls[4];
                break;
            }
    }
    // The remote URI may be the peer's own text: only a literal address of it is used.
    CollectDestinations(call.m_nAccount >= 0 ? FindProxyInfo(call.m_nAccount, true) : nullptr, m_nFirewallType, target,
                        &list, false);
    call.m_destinations.clear();
    for (auto* n = list.GetHeadPosition(); n != nullptr; n = n->pNext) {
        CLbIpAddress address = n->value;
        if (address.GetPort() == 0) address.SetPort(5060);
        call.m_destinations.push_back(address);
    }
    if (call.m_destinations.empty() && !target.IsEmpty()) IQspSIPCallHost::ResolveTarget(call, target);
    // A dialog that began with a request from the peer answers it where it came from.
    if (call.m_destinations.empty()) {
        auto it = m_peerSources.find(call.m_strCallID.GetUTF8());
        if (it != m_peerSources.end()) call.m_destinations.push_back(it->second);
    }
}

void CQspSIPProtocol::SendStatelessResponse(const CQspSIPMessage& request, uint32_t status, const CLbIpAddress& source,
                                            const char* reason, bool limitLog) {
    CQspSIPMessage response(status);
    if (reason != nullptr && *reason != 0) {
        response.m_strReasonPhrase = reason;
        response.m_bOwnReasonPhrase = true;
    }
    response.SetVias(request.Vias());
    response.SetFrom(request.From());
    CQspContact to = request.To();
    if (to.TagView().empty()) to.SetTag(CLbString(static_cast<unsigned int>(Random())));
    response.SetTo(to);
    response.m_strCallID = request.m_strCallID;
    response.m_nCSeq = request.m_nCSeq;
    response.m_eCSeqMethod = request.m_eCSeqMethod;
    response.m_strCSeqMethodText = request.m_strCSeqMethodText;
    if (status == 420) response.m_strUnsupported = CQspRequestAnswerRules::UnsupportedTags(request.m_strRequire);
    CLbIpAddress destination = GetResponseDestination(request);
    if (destination.IsEmpty()) destination = source;
    SendMessage(response, destination, limitLog);
}

uint32_t CQspSIPProtocol::CheckReceivedRefer(const TQspInbound& inbound, CQspSIPCall* call) const {
    const CQspSIPMessage& refer = *inbound.message;
    // Only the peer of a confirmed dialog may move its call elsewhere.
    if (call == nullptr) return 403;
    bool confirmed = false;
    for (size_t i = 0; i < call->TransactionCount(); ++i) {
        const CQspSIPRequest& r = call->Transaction(i);
        if (r.Method() == CQspSIPMessage::eInvite && r.Status() >= 200 && r.Status() < 300) confirmed = true;
    }
    const TQspLineInfo* line = FindLineByCallID(call->m_strCallID);
    if (!confirmed || line == nullptr || line->m_bClosed) return 403;
    if (refer.From().TagView().empty() || refer.To().TagView().empty() ||
        refer.From().TagView() != call->m_remote.TagView() || refer.To().TagView() != call->m_local.TagView())
        return 403;
    // The extensions it needs, as for any request (RFC 3261 8.2.2.3).
    if (CQspRequestAnswerRules::RequiresUnsupported(refer.m_strRequire)) return 420;
    std::string_view raw;
    if (!QspFindRawHeader(inbound.text, "Refer-To", "r", &raw) || raw.empty()) return 400;
    const std::string scheme = QspReferToScheme(raw);
    if (scheme.empty()) return 400;
    if (scheme == "sips") return 416;  // no TLS transport here; never downgraded to sip
    if (scheme != "sip") return 403;
    CQspContact target;
    refer.GetReferTo(&target);
    if (!refer.HasReferTo() || target.URL().IsEmpty()) return 400;
    CQspReplaces replaces;
    if (!ReadTransferReplaces(target.URL(), &replaces)) return 400;
    return 202;
}

void CQspSIPProtocol::DispatchReceived(TQspInbound inbound) {
    const CQspSIPMessage& message = *inbound.message;
    CLbString note("SIP protocol: received ");
    if (message.m_bRequest) {
        note += CQspSIPMessage::GetMethodText(message.m_eMethod);
        note += inbound.proxyId < 0 ? " for no account" : " for account ";
        if (inbound.proxyId >= 0) note += static_cast<int>(inbound.proxyId);
    } else {
        note += static_cast<int>(message.m_nStatusCode);
    }
    note += " from ";
    note += inbound.source.GetAddressString(true);
    QspLogPeerLine(note);  // one a datagram: a flood must not fill the log
    CQspSIPCall* call = FindCallByCallID(message.m_strCallID);
    switch (QspRouteInbound(message, call != nullptr)) {
    case EQspInboundRoute::eDrop:
        return;
    case EQspInboundRoute::eRefer:
        HandleReceivedRefer(inbound, call);
        return;
    case EQspInboundRoute::eRefuseUnknownDialog:
        SendStatelessResponse(message, 481, inbound.source);
        return;
    case EQspInboundRoute::eNewDialog: {
        // A retransmission of a request answered from a record gets the same answer again.
        const std::string key = CQspAnsweredRequests::KeyOf(message);
        if (const CQspAnsweredRequests::TRecord* record = m_answeredRequests.Find(key)) {
            ResendAnswer(*record);
            return;
        }
        // The same request again by another path: merged (RFC 3261 8.2.2.2).
        const std::string mergeKey = CQspAnsweredRequests::MergeKeyOf(message);
        if (m_answeredRequests.IsMerged(mergeKey)) {
            SendStatelessResponse(message, 482, inbound.source);
            return;
        }
        if (!key.empty() && message.m_eMethod != CQspSIPMessage::eInvite) {
            AnswerOutsideDialog(inbound, key);
            return;
        }
        m_peerSources[message.m_strCallID.GetUTF8()] = inbound.source;
        m_lastPeerSources[message.m_strCallID.GetUTF8()] = inbound.source;
        call = AddCall(inbound.proxyId, message.m_strCallID);
        TSentCapture sent;
        m_pSentCapture = &sent;
        call->OnMessage(message, inbound.source, Now());
        m_pSentCapture = nullptr;
        if (!key.empty()) KeepRefusalOnly(*call, message, key, sent);
        return;
    }
    case EQspInboundRoute::eToDialog:
        break;
    }
    // The transactions report what the outcome handlers need, provisional answers included;
    // the dialog says whether the message was its peer's (OnPeerMessage).
    // Only a message that moved the dialog's due time asks for a tick: a flood of others adds none.
    const uint64_t due = call->NextDue();
    call->OnMessage(message, inbound.source, Now());
    if (const CQspSIPCall* still = FindCallByCallID(message.m_strCallID); still != nullptr && still->NextDue() != due)
        TickAtDue(still->NextDue());
}

void CQspSIPProtocol::ResendAnswer(const CQspAnsweredRequests::TRecord& record) {
    // A peer decides how often this happens: the SIP log shows it within the limit.
    std::vector<std::string> summaries;
    const bool log = LbTakePeerLogLine("SIP protocol: answer resent in the SIP log", &summaries);
    for (const std::string& summary : summaries) QspLogLine(summary.c_str());
    if (log)
        LogMessage(true, record.destination, record.response.data(), static_cast<uint32_t>(record.response.size()));
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(static_cast<uint32_t>(record.response.size())));
    if (block == nullptr) return;
    std::memcpy(block, record.response.data(), record.response.size());
    Transmit(record.destination, block, static_cast<uint32_t>(record.response.size()));
}

void CQspSIPProtocol::AnswerOutsideDialog(const TQspInbound& inbound, const std::string& key) {
    // The dialog answers as any dialog would (its handlers run: a message summary still lights
    // the lamp) and is gone when this returns; such requests are answered at once.
    CQspSIPCall call(this, inbound.proxyId, inbound.message->m_strCallID);
    TSentCapture sent;
    m_pSentCapture = &sent;
    call.OnMessage(*inbound.message, inbound.source, Now());
    m_pSentCapture = nullptr;
    if (!sent.text.empty())
        m_answeredRequests.Add(key, CQspAnsweredRequests::MergeKeyOf(*inbound.message), std::move(sent.text),
                               sent.destination, Now());
}

void CQspSIPProtocol::KeepRefusalOnly(CQspSIPCall& call, const CQspSIPMessage& invite, const std::string& key,
                                      const TSentCapture& sent) {
    if (sent.text.empty() || call.TransactionCount() != 1 || !call.m_pending.empty()) return;
    const CQspSIPRequest& answered = call.Transaction(0);
    if (!answered.IsServerTransaction() || answered.Method() != CQspSIPMessage::eInvite || answered.Status() < 300)
        return;
    const TQspLineInfo* line = FindLineByCallID(call.m_strCallID);
    if (line != nullptr && !line->m_bClosed) return;
    // Its ACK is dropped with no dialog to take it; a lost answer is sent again when the
    // INVITE is (the caller resends it until it hears one).
    m_answeredRequests.Add(key, CQspAnsweredRequests::MergeKeyOf(invite), sent.text, sent.destination, Now());
    const CLbString callId = call.m_strCallID;
    RemoveCall(callId);
}
