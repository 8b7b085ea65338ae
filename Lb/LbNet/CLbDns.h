#pragma once
// The program's own small DNS client: the machine's DNS servers, SRV queries over UDP with
// the answers ordered by priority and weight and completed with IPv4 addresses, and one
// process-wide cache of the outcomes (negative ones included).
//
// An answer is taken only from the server the query went to, carrying one of the random
// identifiers sent during the call and repeating the question that was asked; anything else
// is dropped and the wait goes on. Names in answers are read with every bound checked:
// compression pointers must point backwards, so a pointer loop cannot be followed.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbString.h"

// Calls f with each address of the list, head to tail.
template <class F>
void LbForEachIpAddress(const CLbIpAddressList& list, F f) {
    for (auto* node = list.GetHeadPosition(); node != nullptr; node = node->pNext) {
        f(node->value);
    }
}

// Appends this machine's DNS servers (port 53) that the list does not hold yet; true when
// at least one was appended. On this platform they are the "nameserver" lines of the
// resolver configuration file.
bool LbGetDnsServers(CLbIpAddressList* servers);
// The resolver configuration file read by LbGetDnsServers; null or empty restores
// "/etc/resolv.conf".
void LbSetDnsConfigPath(const char* path);

// Resolves the SRV name service + "." + domain. Results are addresses with the SRV ports in
// the order to try. attempts 0 = twice the number of servers; timeout is per attempt in ms.
// True when results were found, also for a cached negative answer (results then empty).
bool LbDnsResolveSRV(const char* service, const char* domain, const CLbIpAddressList& servers,
                     CLbIpAddressList* results, uint32_t attempts, uint32_t timeout);

struct STLbDnsSRVCacheEntry {
    uint64_t expiry = 0;         // LbGetTimeMs clock
    CLbIpAddressList addresses;  // empty: a negative entry
};

class CLbNetDNSSRVCache : public CLbLock {
public:
    CLbNetDNSSRVCache();
    virtual ~CLbNetDNSSRVCache();

    // The one cache of the process.
    static CLbNetDNSSRVCache& Instance();

    // True (results = the cached addresses) while the name's entry has not expired.
    bool Lookup(const CLbString& name, CLbIpAddressList* results);
    // Expiry 0 removes the name's entry; otherwise adds or replaces it.
    void Store(const CLbString& name, uint64_t expiry, const CLbIpAddressList& addresses);

private:
    CLbListMap<CLbString, STLbDnsSRVCacheEntry> m_map;
};

// Building blocks of a resolution, open to tests.
namespace LbDns {

// Query datagram for an SRV question; false when a label is empty or longer than 63 bytes.
bool BuildSRVQuery(uint16_t id, const CLbString& name, uint8_t* buffer, uint32_t capacity, uint32_t* length);

// Reads a possibly compressed name at *position (an offset into the datagram). On success
// *position moves past the name as it stands in the datagram. False for a name that runs
// past the end, a pointer that does not point backwards, a reserved label kind, a NUL byte
// inside a label or a name longer than 255 bytes.
bool ReadName(const uint8_t* datagram, uint32_t length, uint32_t* position, CLbString* name);

enum class ParseResult {
    Ignore,  // not an answer to our question from our server: keep waiting
    Retry,   // our answer, but unusable: next attempt
    Stop,    // the name does not exist or the server failed: give up (cached as negative)
    Done     // results filled (possibly empty)
};

// The identifiers sent during one resolution, each with the server it was sent to.
typedef CLbListMap<uint32_t, CLbIpAddress> TPendingQueries;

// Parses one received datagram. With Done, results hold the addresses in the order to try; with
// Done and Stop, *lifetimeMs says how long the answer may be kept (0: not at all). An answer
// without the name's records, or a name error, is negative: kept as long as the SOA of its
// authority section allows (RFC 2308), a minute without one.
ParseResult ParseSRVAnswer(const CLbString& name, const uint8_t* datagram, uint32_t length,
                           const TPendingQueries& pending, const CLbIpAddress& sender, CLbIpAddressList* results,
                           uint64_t* lifetimeMs);

}  // namespace LbDns
