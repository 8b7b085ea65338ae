// The module as host of its dialogs: received messages go to their calls, calls send through
// the module's socket.
#include <strings.h>

#include <string>
#include <string_view>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"

namespace {

// The value of the first header of that name (full or compact form) in a raw message; false
// when there is none. Only the header block is searched.
bool FindRawHeader(std::string_view text, std::string_view full, std::string_view compact, std::string_view* value) {
    size_t pos = text.find('\n');
    while (pos != std::string_view::npos && pos + 1 < text.size()) {
        const size_t start = pos + 1;
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return false;   // end of the headers
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            auto same = [&](std::string_view n) {
                return n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0;
            };
            if (same(full) || same(compact)) {
                std::string_view v = line.substr(colon + 1);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
                *value = v;
                return true;
            }
        }
        pos = end;
    }
    return false;
}

// The URI scheme of a Refer-To value ("<sip:...>", "Name <tel:...>", "sip:..."), lower-cased;
// empty when none can be read.
std::string ReferToScheme(std::string_view value) {
    const size_t open = value.find('<');
    if (open != std::string_view::npos) value.remove_prefix(open + 1);
    std::string scheme;
    for (char c : value) {
        if (c == ':') return scheme;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return std::string();
        scheme += static_cast<char>(c | 0x20);
    }
    return std::string();
}

}  // namespace

GUID CQspSIPProtocol::NewGuid() {
    GUID guid{};
    LbCreateGuid(&guid);
    return guid;
}

uint32_t CQspSIPProtocol::Random() { return LbGetRandomInRange(4294967295u, 0); }

void CQspSIPProtocol::Send(const CQspSIPMessage& message, const CLbIpAddress& destination) {
    // Messages are not copyable; the dialog's message is its own local object, so marking it
    // compact here changes nothing the dialog relies on.
    SendMessage(const_cast<CQspSIPMessage&>(message), destination);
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
    CollectDestinations(call.m_nAccount >= 0 ? FindProxyInfo(call.m_nAccount, true) : nullptr, m_nFirewallType,
                        target, &list, false);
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

CLbIpAddress CQspSIPProtocol::GetRequestDestination(int32_t proxyId, const CQspSIPURL& target) {
    CLbIpAddressList list;
    CollectDestinations(FindProxyInfo(proxyId, true), m_nFirewallType, target, &list);
    CLbIpAddress first = list.GetHead();
    if (!first.IsEmpty() && first.GetPort() == 0) first.SetPort(5060);
    return first;
}

void CQspSIPProtocol::SendStatelessResponse(const CQspSIPMessage& request, uint32_t status,
                                            const CLbIpAddress& source, const char* reason) {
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
    CLbIpAddress destination = GetResponseDestination(request);
    if (destination.IsEmpty()) destination = source;
    SendMessage(response, destination);
}

uint32_t CQspSIPProtocol::CheckReceivedRefer(const CQspSIPMessage& refer, CQspSIPCall* call) const {
    // Only the peer of a confirmed dialog may move its call elsewhere.
    if (call == nullptr) return 403;
    bool confirmed = false;
    for (size_t i = 0; i < call->TransactionCount(); ++i) {
        const CQspSIPRequest& r = call->Transaction(i);
        if (r.m_eMethod == CQspSIPMessage::eInvite && r.m_nStatus >= 200 && r.m_nStatus < 300) confirmed = true;
    }
    const TLineInfo* line = FindLineByCallID(call->m_strCallID);
    if (!confirmed || line == nullptr || line->m_bClosed) return 403;
    if (refer.From().TagView().empty() || refer.To().TagView().empty() ||
        refer.From().TagView() != call->m_remote.TagView() || refer.To().TagView() != call->m_local.TagView())
        return 403;
    std::string_view raw;
    if (!FindRawHeader(m_dispatchingText, "Refer-To", "r", &raw) || raw.empty()) return 400;
    const std::string scheme = ReferToScheme(raw);
    if (scheme.empty()) return 400;
    if (scheme == "sips") return 416;   // no TLS transport here; never downgraded to sip
    if (scheme != "sip") return 403;
    CQspContact target;
    refer.GetReferTo(&target);
    if (!refer.HasReferTo() || target.URL().IsEmpty()) return 400;
    CQspSIPURL replaces;
    if (!ReadTransferReplaces(target.URL(), &replaces)) return 400;
    return 202;
}

void CQspSIPProtocol::DispatchReceived(std::unique_ptr<CQspSIPMessage> message, const CLbIpAddress& source,
                                       int32_t proxyId) {
    CLbString note("SIP protocol: received ");
    if (message->m_bRequest) {
        note += CQspSIPMessage::GetMethodText(message->m_eMethod);
        note += proxyId < 0 ? " for no account" : " for account ";
        if (proxyId >= 0) note += static_cast<int>(proxyId);
    } else {
        note += static_cast<int>(message->m_nStatusCode);
    }
    note += " from ";
    note += source.GetAddressString(true);
    QspLogLine(note);
    CQspSIPCall* call = FindCallByCallID(message->m_strCallID);
    if (message->m_bRequest) {
        const CQspSIPMessage::TMethod method = message->m_eMethod;
        if (method == CQspSIPMessage::eRefer) {
            HandleReceivedRefer(*message, source, call);
            return;
        }
        if (call == nullptr) {
            if (method == CQspSIPMessage::eAck) return;
            // Requests inside a dialog we do not know (RFC 3261 12.2.2, 9.2).
            if (method == CQspSIPMessage::eBye || method == CQspSIPMessage::eCancel ||
                (method == CQspSIPMessage::eInvite && !message->To().TagView().empty())) {
                SendStatelessResponse(*message, 481, source);
                return;
            }
            m_peerSources[message->m_strCallID.GetUTF8()] = source;
            call = AddCall(proxyId, message->m_strCallID);
        }
    } else if (call == nullptr) {
        return;   // an answer to nothing of ours
    }
    m_pDispatching = message.get();
    m_bUpdatedInDispatch = false;
    call->OnMessage(*message, source, Now());
    // The transaction keeps a provisional answer without reporting it; the line still has to
    // follow it (Trying, Ringing, Session Progress).
    if (!m_bUpdatedInDispatch && !message->m_bRequest && message->m_nStatusCode >= 100 &&
        message->m_nStatusCode < 200 && message->m_eCSeqMethod == CQspSIPMessage::eInvite) {
        CQspSIPURL via;
        message->GetTopVia(&via);
        const std::string branch(via.ParameterView("branch"));
        for (auto& t : call->m_transactions) {
            CQspSIPRequest& r = *t.request;
            if (r.IsServerTransaction() || r.m_eMethod != CQspSIPMessage::eInvite || branch != r.m_strBranch1.GetUTF8() ||
                r.m_nStatus != message->GetCanonicalStatusCode())
                continue;
            const TCallInfo info = t.info;
            OnRequestUpdate(*call, r, info);
            break;
        }
    }
    m_pDispatching = nullptr;
}
