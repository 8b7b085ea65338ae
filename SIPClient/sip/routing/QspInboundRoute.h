#pragma once
// The first decision about a received message, and the context it travels in.
//
// A message that passed the transport (parsed, a request stamped with "received"/"rport" and
// the account that claims it) is one TQspInbound: the parsed message with the datagram's own
// text beside it, for the few headers whose raw form matters (a Refer-To's URI scheme). The
// module hands the whole context on explicitly instead of keeping the message being dispatched
// in a member.
//
// QspRouteInbound says where it goes, from the message and whether a dialog of its Call-ID is
// known; it changes nothing and cannot fail.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Lb/LbNet/CLbIpAddress.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"

struct TQspInbound {
    std::unique_ptr<CQspSIPMessage> message;
    CLbIpAddress source;
    int32_t proxyId = -1;  // the account a request is for; -1 for none and for responses
    std::string text;      // the datagram as received (may be empty when built in code)
};

enum class EQspInboundRoute : int32_t {
    eToDialog,             // the known dialog of its Call-ID takes it
    eNewDialog,            // a request that begins a dialog of the peer's
    eRefer,                // a REFER: checked and answered by the module itself
    eRefuseUnknownDialog,  // a request inside a dialog we do not know: 481 (RFC 3261 12.2.2)
    eDrop,                 // an answer to nothing of ours, or an ACK of no dialog
};

EQspInboundRoute QspRouteInbound(const CQspSIPMessage& message, bool dialogKnown);

// The value of the first header of that name (full or compact form, case-insensitive) in a
// raw message, leading blanks removed; false when there is none. Only the header block is
// searched, and nothing past the text's end is read.
bool QspFindRawHeader(std::string_view text, std::string_view full, std::string_view compact, std::string_view* value);

// The URI scheme of a Refer-To value ("<sip:...>", "Name <tel:...>", "sip:..."), lower-cased;
// empty when none can be read.
std::string QspReferToScheme(std::string_view value);
