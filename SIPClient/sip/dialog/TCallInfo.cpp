#include "SIPClient/sip/dialog/TCallInfo.h"

void TCallInfo::Reset() {
    nOwner = 0;
    nKind = eNone;
    nNumber = 0;
    buffer.clear();
    address = CLbIpAddress();
    challenge.b401 = challenge.b407 = challenge.bStale = false;
}

void TCallInfo::Clear() {
    Reset();
    for (CQspSIPURL& u : urls) u = CQspSIPURL();
    replaces.Clear();
    strText.Empty();
    strBody.Empty();
    strEvent.Empty();
    strSubscriptionState.Empty();
    strSubscriptionReason.Empty();
    challenge = TQspDigestChallenge();
}

CQspSIPMessage::TMethod TCallInfo::MethodOf(int32_t kind) {
    switch (kind) {
    case eRegister:
        return CQspSIPMessage::eRegister;
    case eInvite:
    case eResume:
    case eHold:
        return CQspSIPMessage::eInvite;
    case eHangUp:
        return CQspSIPMessage::eBye;
    case eRefer:
        return CQspSIPMessage::eRefer;
    case eSubscribe:
        return CQspSIPMessage::eSubscribe;
    case eMessage:
        return CQspSIPMessage::eMessage;
    case eNotify:
        return CQspSIPMessage::eNotify;
    default:
        return CQspSIPMessage::eUnknown;
    }
}
