#pragma once
// The program's resolver (QspGetSystemSIPResolver): SRV look-ups through the base library's
// DNS client, host names through the system's name service.
#include "SIPClient/sip/message/IQspSIPResolver.h"

class CQspSystemSIPResolver : public IQspSIPResolver {
public:
    void ResolveSRV(const char* prefix, const char* name, const CLbIpAddressList& dnsServers,
                    CLbIpAddressList* results) override;
    bool ResolveHost(CLbIpAddress* address, uint16_t port) override;
};
