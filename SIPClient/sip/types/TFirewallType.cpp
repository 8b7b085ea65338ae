/*
 * Implements the Burrows firewall-type tests and derives a default local port from the low bytes
 * of an address, as the header's formula gives it.
 */
#include "SIPClient/sip/types/TFirewallType.h"

bool QspIsFirewallTypeBurrows(int32_t t) { return t == eFirewallBurrowsWithoutRTP || t == eFirewallBurrowsWithRTP; }
bool QspIsFirewallTypeBurrowsWithRTP(int32_t t) { return t == eFirewallBurrowsWithRTP; }

uint16_t QspGetDefaultPortForAddress(const CLbIpAddress& address, uint16_t base) {
    uint32_t host = address.GetAddress();
    uint32_t o4 = host & 0xFF;
    uint32_t o3 = (host >> 8) & 0xFF;
    if (o4 == 0 || o4 == 255) return static_cast<uint16_t>(base + 5000);
    // Example with base 0, o4 = 10, o3 = 3: o4 - 1 = 9 is odd, so i = 4 + 127 = 131. Then 2358 -
    // 79608 + 6000 wraps in unsigned arithmetic to 59822.
    uint32_t i = ((o4 - 1) >> 1) + (((o4 - 1) & 1) != 0 ? 127 : 0);
    return static_cast<uint16_t>(i * 18 - (o3 & 7) * 26536 + base + 6000);
}
