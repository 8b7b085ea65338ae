#pragma once
// One call line as the SIP module keeps it: the state, the number the UI knows it by, the
// call it carries and what the peer's SDP told about the media.
#include <cstdint>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/message/CQspReplaces.h"
#include "SIPClient/sip/message/CQspSIPURL.h"

// The state a released line carries internally; never reported to another module.
constexpr int32_t kQspLineStateClosed = 24;
// TQspLineInfo::m_nRefusedAtSelection when no hold or resume of the line was refused (-1 is a
// selection: no line selected).
constexpr int32_t kQspNoRefusal = -2;

struct TQspLineInfo {
    int32_t m_nState = 0;     // TLineState; kQspLineStateClosed once closed
    int32_t m_nLine = -1;     // UI number while live; parked number once closed
    int32_t m_nProxyID = -1;  // account of the call, -1 until known
    CLbString m_strCallID;
    CLbString m_strLinkedCallID;                // call on another line this line's call takes over from
    CLbString m_strReplacedCallID;              // call a transfer from this line replaces
    std::vector<CLbString> m_referringCallIDs;  // calls that asked by REFER for progress
    CLbIpAddress m_address;                     // the peer's RTP address from its SDP
    uint8_t m_bPeerHolds = 0;                   // ... which said sendonly or inactive
    uint16_t m_nLocalRTPPort = 0;
    uint16_t m_nMappedRTPPort = 0;
    std::vector<uint8_t> m_codecFlags;  // per codec index; empty = no own restriction
    // Per codec index: what the last offer and answer left usable (empty before the first).
    // Only our own new offers keep to it; a peer's new offer is read against the codecs the
    // line may use, so a call can move to another codec (RFC 3264 8).
    std::vector<uint8_t> m_negotiatedCodecs;
    std::vector<uint32_t> m_framesPerCodec;  // per codec index, "frame=" of the peer's fmtp
    int32_t m_nValue = 0;
    int32_t m_nCodecMagicNumber = -1;  // internal number of the codec in use
    uint8_t m_bClosed = 0;
    uint64_t m_nClosedAt = 0;
    uint8_t m_bInConference = 0;
    uint64_t m_nCreatedAt = 0;
    CQspReplaces m_replaces;                     // Replaces value of an incoming INVITE
    CQspSIPURL m_extraURL;                       // fourth argument of RequestCall: the referrer, sent as Referred-By
    CQspReplaces m_transferReplaces;             // Replaces of a transfer's INVITE, from the Refer-To
    CLbString m_strReplaces;                     // Call-ID of a live line this incoming call replaces
    int32_t m_nSecurityState = 0;                // 2 = secured
    uint8_t m_bTelephoneEvent = 0;               // the peer takes RFC 2833 events
    CQspSIPURL m_remoteURL;                      // the remote party of the call
    std::vector<std::string> m_redirectTargets;  // called so far through redirects, the dialled one first
    // A REFER of this line was taken: the time its attempt is given up when no final report
    // came (0: none pending), and that REFER's CSeq so a repeated answer does not restart it.
    uint64_t m_nTransferDeadline = 0;
    uint32_t m_nTransferCSeq = 0;
    // The selection (-1: no line) when the far end refused a hold or resume of this line;
    // kQspNoRefusal when none was: the line timers do not hold or resume it by themselves until
    // the selection moves.
    int32_t m_nRefusedAtSelection = kQspNoRefusal;
};
