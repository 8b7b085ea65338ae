/*
 * Resolves the relay host into an ordered server list: the SRV records first, and only when they
 * yield nothing, a plain host lookup on the default relay port.
 */
#include "SIPClient/services/relay/QspBurrowsServers.h"

#include "Lb/LbNet/CLbDns.h"

std::vector<CLbIpAddress> QspResolveBurrowsServers(const char* host, const CLbIpAddressList& dnsServers) {
    std::vector<CLbIpAddress> servers;
    if (host == nullptr || *host == '\0') return servers;
    CLbIpAddressList found;
    LbDnsResolveSRV("_burrows._tcp.", host, dnsServers, &found, 0, kQspBurrowsSRVTimeoutMs);
    if (found.IsEmpty()) LbResolveHost(host, &found, kQspBurrowsDefaultPort, true);
    LbForEachIpAddress(found, [&servers](const CLbIpAddress& a) { servers.push_back(a); });
    return servers;
}
