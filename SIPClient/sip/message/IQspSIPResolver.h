#pragma once
// The name look-ups a SIP URI's resolution makes (CQspSIPURL::ResolveAddress).
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"

// The name look-ups ResolveAddress makes; tests put a table of answers in its place.
class IQspSIPResolver {
public:
    virtual ~IQspSIPResolver() = default;
    // Addresses with the SRV ports, in the order to try; an empty list when there is none.
    virtual void ResolveSRV(const char* prefix, const char* name, const CLbIpAddressList& dnsServers,
                            CLbIpAddressList* results) = 0;
    // Address look-up of the host text in *address, which keeps `port`; false (address left
    // 0.0.0.0) when nothing resolves.
    virtual bool ResolveHost(CLbIpAddress* address, uint16_t port) = 0;
};

// The program's resolver: the base library's SRV client (two attempts per server, 800 ms
// each) and the system's name service.
IQspSIPResolver& QspGetSystemSIPResolver();
