#pragma once
// Where the relay servers are: the configured host's "_burrows._tcp." SRV records, or, when
// it has none (or is an address), the host itself on the relay's port unless its text
// names one.
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"

// The relay's port for a host without SRV records.
constexpr uint16_t kQspBurrowsDefaultPort = 13838;
// Wait for each DNS query.
constexpr uint32_t kQspBurrowsSRVTimeoutMs = 800;

// The servers in the order to try; empty for an empty host or one that resolves to nothing.
std::vector<CLbIpAddress> QspResolveBurrowsServers(const char* host, const CLbIpAddressList& dnsServers);
