#pragma once
// The relay client's NAT policy: from the firewall type the discovery found, whether
// relay servers are known, and the two relay settings, the firewall type that is put into
// effect. eFirewallBurrowsWithoutRTP relays SIP only, eFirewallBurrowsWithRTP SIP and RTP
// (QspIsFirewallTypeBurrows); any other result means no relay.
#include <cstdint>

#include "SIPClient/sip/types/TFirewallType.h"

// useSetting: "burrows:UseBurrows" (-1 automatic, 0 never, 1 always); forceRTP:
// "burrows:ForceRTPBurrows" (-1 automatic, 0 SIP only, 1 SIP and RTP).
uint32_t QspDecideBurrowsFirewallType(uint32_t discovered, bool haveServers, int32_t useSetting, int32_t forceRTP);
