#pragma once
// A request order from the SIP module to a dialog, and the record line events carry.
#include <cstdint>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/auth/QspDigest.h"
#include "SIPClient/sip/message/CQspReplaces.h"
#include "SIPClient/sip/message/CQspSIPURL.h"
#include "SIPClient/sip/transaction/CQspSIPRequest.h"

struct TCallInfo {
    enum TKind : int32_t {
        eNone = 0,
        eRegister = 1,
        eInvite = 2,
        eAnswer200 = 3,
        eAnswer486 = 4,
        eAnswer302 = 5,
        eResume = 6,
        eHold = 7,
        eHangUp = 8,
        eRefer = 9,
        eSubscribe = 10,
        eMessage = 11,
        eNotify = 12,
    };

    TCallInfo() = default;
    // An order of that kind, with nothing more to it.
    explicit TCallInfo(int32_t kind) : nKind(kind) {}

    int32_t nOwner = 0;
    int32_t nKind = eNone;
    // What each kind reads of them: 2 (INVITE) the fifth as the remote party and the
    // fourth as the Referred-By of a transferred call; 5 (302) the first with a host as the
    // Contact; 8 (BYE) the first as Also; 9 (REFER) the second as Refer-To (else the first
    // with a host). A received REFER reports its Refer-To as the second.
    CQspSIPURL urls[5];
    // 2 (INVITE): the Replaces of a transferred call; a received REFER reports its Replaces.
    CQspReplaces replaces;
    CLbString strText;
    int32_t nNumber = 0;  // for a hang-up of a ringing incoming call: 603 when declined
    CLbString strBody;
    std::vector<uint8_t> buffer;  // owned copy of byte data
    CLbIpAddress address;
    TQspDigestChallenge challenge;
    // NOTIFY (kind 12) and SUBSCRIBE (kind 10): Event, and for NOTIFY Subscription-State
    // with its reason when the state is set; the NOTIFY or MESSAGE body is strBody (MESSAGE
    // takes buffer when that is filled).
    CLbString strEvent, strSubscriptionState, strSubscriptionReason;

    void Reset();
    void Clear();
    void Assign(const TCallInfo& other) { *this = other; }
    // The method a kind asks for; eUnknown for the answers and kind 0.
    static CQspSIPMessage::TMethod MethodOf(int32_t kind);
    // What a request of this order carries besides its method and parties.
    TQspSIPRequestContent RequestContent() const;
};
