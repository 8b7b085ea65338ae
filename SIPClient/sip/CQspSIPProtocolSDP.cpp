// Our SDP offers and answers, and what the peer's SDP tells the media modules.
#include "SIPClient/sip/CQspSIPProtocol.h"

std::vector<TQspSDPCodec> CQspSIPProtocol::SDPCodecs(const TLineInfo*) const { return {}; }

CLbString CQspSIPProtocol::WriteSDP(int32_t, const CLbString&, bool, uint64_t, TQspSDPVersion*, const CLbIpAddress&) {
    return CLbString();
}

bool CQspSIPProtocol::ReadSDP(TLineInfo*, const CLbString&, CLbString* reason) {
    if (reason != nullptr) *reason = "not read";
    return false;
}
