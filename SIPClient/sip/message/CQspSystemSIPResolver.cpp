/*
 * Implements the program's SIP resolver: SRV look-ups go to the base library's DNS client with an
 * 800 ms wait per server, and host names go to the system's name service.
 */
#include "SIPClient/sip/message/CQspSystemSIPResolver.h"

#include "Lb/LbNet/CLbDns.h"

void CQspSystemSIPResolver::ResolveSRV(const char* prefix, const char* name, const CLbIpAddressList& dnsServers,
                                       CLbIpAddressList* results) {
    // 0 attempts: twice the number of servers, each waiting 800 ms.
    LbDnsResolveSRV(prefix, name, dnsServers, results, 0, 800);
}

bool CQspSystemSIPResolver::ResolveHost(CLbIpAddress* address, uint16_t port) {
    return LbResolveHostToAddress(address, port);
}

IQspSIPResolver& QspGetSystemSIPResolver() {
    // Built on the first call; every later call returns this same instance.
    static CQspSystemSIPResolver resolver;
    return resolver;
}
