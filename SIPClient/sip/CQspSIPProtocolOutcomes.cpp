// What the outcome of a transaction does to the lines, the transfers and the accounts.
#include "SIPClient/sip/CQspSIPProtocol.h"

void CQspSIPProtocol::OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) {
    switch (request.m_eMethod) {
        case CQspSIPMessage::eRegister: OnRegisterRequestUpdate(call, request, info); break;
        case CQspSIPMessage::eInvite: OnInviteRequestUpdate(call, request, info); break;
        case CQspSIPMessage::eBye: OnByeRequestUpdate(call, request, info); break;
        case CQspSIPMessage::eRefer: OnReferRequestUpdate(call, request, info); break;
        case CQspSIPMessage::eNotify: OnNotifyRequestUpdate(call, request, info); break;
        case CQspSIPMessage::eMessage: OnMessageRequestUpdate(call, request, info); break;
        default: break;
    }
}

void CQspSIPProtocol::OnRegisterRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) {}
void CQspSIPProtocol::OnInviteRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) {}
void CQspSIPProtocol::OnByeRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) {}
void CQspSIPProtocol::OnReferRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) {}
void CQspSIPProtocol::OnNotifyRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) {}
void CQspSIPProtocol::OnMessageRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) {}

CQspSIPProtocol::TLineInfo* CQspSIPProtocol::FindLineForRequest(const CQspSIPCall& call) const {
    return FindLineByCallID(call.m_strCallID);
}

int32_t CQspSIPProtocol::ChooseLineForIncomingCall(bool) const { return 0; }
bool CQspSIPProtocol::HasFreeLine() const { return false; }
bool CQspSIPProtocol::ShouldRejectIncomingCall(int32_t) const { return true; }
