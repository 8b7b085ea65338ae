/*
 * Clears and reads a request order. Reset lowers the per-request fields, Clear also wipes its
 * URLs, texts and challenge, and MethodOf and RequestContent turn its kind into the request's
 * method and extra headers.
 */
#include "SIPClient/sip/dialog/TCallInfo.h"

#include <string>

// Keeps urls, replaces, the strings and the rest of the challenge; only the challenge's three
// flags are lowered.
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
    // Replaces the whole challenge, not just the flags Reset lowered.
    challenge = TQspDigestChallenge();
}

CQspSIPMessage::TMethod TCallInfo::MethodOf(int32_t kind) {
    switch (kind) {
    case eRegister:
        return CQspSIPMessage::eRegister;
    case eInvite:
    // Hold and resume are re-INVITEs, so both use the INVITE method.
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
    // The answer kinds (3 to 5) and eNone send no request of their own.
    default:
        return CQspSIPMessage::eUnknown;
    }
}

TQspSIPRequestContent TCallInfo::RequestContent() const {
    TQspSIPRequestContent c;
    switch (nKind) {
    case TCallInfo::eInvite:
        c.replaces = replaces;
        c.referredBy = urls[3];
        break;
    case TCallInfo::eHangUp:
        c.also = urls[0];
        break;
    case TCallInfo::eRefer:
        c.referTo = urls[1];
        // Falls back to the first non-empty URL: if urls[1] is empty, urls[0], urls[1], then
        // urls[2] to urls[4] are tried in turn; all empty leaves Refer-To empty.
        for (int i = 0; i < 5 && c.referTo.IsEmpty(); ++i) c.referTo = urls[i];
        break;
    case TCallInfo::eSubscribe:
        // A SUBSCRIBE without an Event of its own uses strText as the Event.
        c.strEvent = strEvent.IsEmpty() ? strText : strEvent;
        break;
    case TCallInfo::eNotify:
        c.strEvent = strEvent;
        c.strSubscriptionState = strSubscriptionState;
        c.strSubscriptionReason = strSubscriptionReason;
        c.strBody = strBody;
        break;
    case TCallInfo::eMessage:
        c.strBody = strBody;
        // A filled buffer takes the place of strBody; it passes through a C string, so the body
        // stops at its first zero byte.
        if (!buffer.empty()) c.strBody = CLbString(std::string(buffer.begin(), buffer.end()).c_str());
        break;
    default:
        break;
    }
    return c;
}
