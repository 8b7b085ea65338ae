#pragma once
// The NAT and firewall situation found by the STUN discovery, as it travels between modules
// with NotifyNATMode, and the local port derived from this machine's address.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"

enum TFirewallType : int32_t {
    eFirewallOpenIP = 0,
    eFirewallFullConeNAT = 1,
    eFirewallRestrictedConeNAT = 2,
    eFirewallPortRestrictedConeNAT = 3,
    eFirewallSymmetricNAT = 4,
    eFirewallRestrictedFirewall = 5,
    eFirewallSymmetricFirewall = 6,
    eFirewallBlockedNAT = 7,
    eFirewallBurrowsWithoutRTP = 8,  // SIP goes through the relay
    eFirewallBurrowsWithRTP = 9,     // SIP and RTP go through the relay
    eFirewallSingleMappedPortSymmetricNAT = 10,
    eFirewallPortRestrictedSingleMappedPortSymmetricNAT = 11,
    eFirewallSingleMappedPortSymmetricFirewall = 12,
    eFirewallPortRestrictedSingleMappedPortSymmetricFirewall = 13,
    eFirewallNotDiscoveredNAT = 14,
};

bool QspIsFirewallTypeBurrows(int32_t type);         // 8, 9
bool QspIsFirewallTypeBurrowsWithRTP(int32_t type);  // 9

// A port from the address's last two octets, so neighbours on one /21 get distinct, spaced
// ports and callers with different bases never coincide. Last octet 0 or 255: base + 5000;
// else (i * 18 - (o3 & 7) * 26536 + base + 6000) mod 65536, with i = (o4 - 1) / 2, plus 127
// when o4 - 1 is odd.
uint16_t QspGetDefaultPortForAddress(const CLbIpAddress& address, uint16_t base);
