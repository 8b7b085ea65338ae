#pragma once
// A request order from the SIP module to a dialog, and the record line events carry.
#include <cstdint>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/auth/QspDigest.h"
#include "SIPClient/sip/message/CQspSIPURL.h"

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

    int32_t nOwner = 0;
    int32_t nKind = eNone;
    CQspSIPURL urls[5];   // the fifth is the remote party of a new INVITE
    CLbString strText;
    int32_t nNumber = 0;  // for a hang-up of a ringing incoming call: 603 when declined
    CLbString strBody;
    std::vector<uint8_t> buffer;   // owned copy of byte data
    CLbIpAddress address;
    TQspDigestChallenge challenge;

    void Reset();
    void Clear();
    void Assign(const TCallInfo& other) { *this = other; }
    // The method a kind asks for; eUnknown for the answers and kind 0.
    static CQspSIPMessage::TMethod MethodOf(int32_t kind);
};
