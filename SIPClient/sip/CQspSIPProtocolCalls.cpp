// The module as host of its dialogs: received messages go to their calls, calls send through
// the module's socket.
#include "SIPClient/sip/CQspSIPProtocol.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/QspSettings.h"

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

void CQspSIPProtocol::ResolveNextHop(CQspSIPCall&) {}

CLbIpAddress CQspSIPProtocol::GetRequestDestination(int32_t, const CQspSIPURL&) { return CLbIpAddress(); }

void CQspSIPProtocol::DispatchReceived(std::unique_ptr<CQspSIPMessage> message, const CLbIpAddress& source,
                                       int32_t proxyId) {
    CQspSIPCall* call = FindCallByCallID(message->m_strCallID);
    if (call == nullptr) {
        if (!message->m_bRequest) return;
        call = AddCall(proxyId, message->m_strCallID);
    }
    m_pDispatching = message.get();
    call->OnMessage(*message, source, Now());
    m_pDispatching = nullptr;
}
