/*
 * Chooses the firewall type to put into effect from the discovered type and the two relay
 * settings. The two rules differ only at forceRTP 0, where RuleA still relays RTP and RuleB relays
 * SIP only.
 */
#include "SIPClient/services/relay/QspBurrowsNATDecision.h"

namespace {

// Types where relaying SIP alone would not do: RTP goes through the relay unless told otherwise.
uint32_t RuleA(uint32_t discovered, int32_t forceRTP) {
    return forceRTP >= -1 && forceRTP <= 1 ? static_cast<uint32_t>(eFirewallBurrowsWithRTP) : discovered;
}

uint32_t RuleB(uint32_t discovered, int32_t forceRTP) {
    switch (forceRTP) {
    case -1:
    case 1:
        return eFirewallBurrowsWithRTP;
    case 0:
        return eFirewallBurrowsWithoutRTP;
    default:
        return discovered;
    }
}

bool IsRuleAType(uint32_t t) { return t == 2 || t == 5 || t == 8; }

}  // namespace

uint32_t QspDecideBurrowsFirewallType(uint32_t discovered, bool haveServers, int32_t useSetting, int32_t forceRTP) {
    if (!haveServers || discovered > 14 || (useSetting != -1 && useSetting != 1)) return discovered;
    if (useSetting == 1) {
        return discovered <= 1 || IsRuleAType(discovered) ? RuleA(discovered, forceRTP) : RuleB(discovered, forceRTP);
    }
    // Automatic use leaves types 0 and 1 as they are, while useSetting 1 sends them through RuleA:
    // discovered 1 with forceRTP 0 gives eFirewallBurrowsWithRTP.
    if (discovered <= 1) return discovered;
    return IsRuleAType(discovered) ? RuleA(discovered, forceRTP) : RuleB(discovered, forceRTP);
}
