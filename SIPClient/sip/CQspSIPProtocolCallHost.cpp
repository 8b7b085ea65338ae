// The module as host of its dialogs: what a transaction asks while it builds a message (SDP
// bodies, Contact, Expires), where responses and requests go, and the module's view of a call.
#include <string>

#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/types/TLineState.h"

CLbString CQspSIPProtocol::MakeSDP(CQspSIPCall& call, const CQspSIPRequest& request, bool hold) {
    TQspLineInfo* line = FindLineByCallID(call.m_strCallID);
    if (line == nullptr || line->m_bClosed) return CLbString();
    const std::string key = call.m_strCallID.GetUTF8();
    CQspInviteUsage& usage = call.Usage();
    if (request.IsServerTransaction()) {
        if (request.Body().IsEmpty()) {
            // An INVITE without an offer: our 2xx makes the offer (RFC 3264 5).
            usage.DropTheirOffer();
        } else if (usage.TheirOffer() == nullptr) {
            // An offer not read when the call came in (a re-INVITE): read it against the
            // codecs this line may use.
            TQspSDPRead read;
            if (!ParseSDP(line, request.Body(), &read)) {
                CLbString text("SIP protocol: offer of line ");
                text += static_cast<int>(line->m_nLine);
                text += " cannot be answered: ";
                text += read.reason;
                QspLogLine(text);
                return CLbString();
            }
            usage.KeepTheirOffer(read);
        }
    } else {
        // Our own INVITE is always an offer; a leftover offer of the peer must not turn it
        // into an answer.
        usage.DropTheirOffer();
    }

    auto origin = m_sdpOrigins.find(key);
    if (origin == m_sdpOrigins.end()) {
        TSDPOrigin fresh;
        fresh.originId = Random();
        origin = m_sdpOrigins.emplace(key, fresh).first;
    }
    // The media address may depend on where the message goes (internal address rule).
    CLbIpAddress destination = request.IsServerTransaction() ? request.Source() : call.m_currentDestination;
    if (destination.IsEmpty() && !call.m_destinations.empty()) destination = call.m_destinations.front();
    const int32_t account = call.m_nAccount >= 0 ? call.m_nAccount : line->m_nProxyID;
    return WriteSDP(account, call.m_strCallID, hold, origin->second.originId, &origin->second.version, destination,
                    &call.Usage());
}

CQspSIPURL CQspSIPProtocol::LocalContact(int32_t account) const {
    // Where the peer reaches us: the Via address without "rport".
    return const_cast<CQspSIPProtocol*>(this)->GetLocalSIPURL(account, false, CLbIpAddress());
}

uint32_t CQspSIPProtocol::RegistrationExpires(int32_t account) const {
    // The REGISTER being built is the account's newest one; its order holds the Expires.
    const CLbString callId = m_registrationDriver.CallID(account);
    if (!callId.IsEmpty()) {
        if (const CQspSIPCall* call = FindCallByCallID(callId)) {
            for (size_t i = call->m_transactions.size(); i-- > 0;) {
                const CQspSIPCall::TTransaction& t = call->m_transactions[i];
                if (t.request->IsServerTransaction() || t.request->Method() != CQspSIPMessage::eRegister) continue;
                if (t.info.nKind == TCallInfo::eRegister && t.info.nNumber >= 0)
                    return static_cast<uint32_t>(t.info.nNumber);
                break;
            }
        }
    }
    return m_bApplicationClosing ? 0 : static_cast<uint32_t>(m_nReregisterProxyMs / 1000);
}

CLbIpAddress CQspSIPProtocol::ResponseDestination(const CQspSIPMessage& response, const CLbIpAddress& source) {
    // The top Via carries "received" (stamped from the source on arrival) and "rport".
    CLbIpAddress destination = GetResponseDestination(response);
    return destination.IsEmpty() ? source : destination;
}

void CQspSIPProtocol::ResolveTarget(CQspSIPCall& call, const CQspSIPURL& target) {
    // The account's proxies (or a literal address of the remote party, or the source of the
    // peer's first request); then a literal address of the request URI. Names from the
    // network are not looked up here.
    ResolveNextHop(call);
    if (call.m_destinations.empty()) IQspSIPCallHost::ResolveTarget(call, target);
}

bool CQspSIPProtocol::HasLineForCall(const CQspSIPCall& call) const {
    const TQspLineInfo* line = FindLineByCallID(call.m_strCallID);
    return line != nullptr && !line->m_bClosed;
}

bool CQspSIPProtocol::HasReferSubscription(const CQspSIPCall& call, uint32_t cseq) const {
    const TQspLineInfo* line = FindLineByCallID(call.m_strCallID);
    return line != nullptr && line->m_nTransferCSeq != 0 && (cseq == 0 || cseq == line->m_nTransferCSeq);
}

int32_t CQspSIPProtocol::FindAccountForRequest(const CQspSIPMessage& request, const CLbIpAddress& source) {
    bool byName = false;
    return FindProxyIDForRequest(source, request.To().URL(), request.m_requestURI, &byName);
}

void CQspSIPProtocol::LogDialog(const CQspSIPCall& call, const CLbString& text) {
    CLbString line("SIP protocol: dialog ");
    line += call.m_strCallID;
    line += ": ";
    line += text;
    QspLogLine(line);
}

void CQspSIPProtocol::OnPeerMessage(CQspSIPCall& call, const CLbIpAddress& source) {
    // A dialog that only answers a request outside any dialog is not kept: nothing to remember.
    if (FindCallByCallID(call.m_strCallID) != &call) return;
    m_lastPeerSources[call.m_strCallID.GetUTF8()] = source;
}
