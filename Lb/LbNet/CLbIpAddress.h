#pragma once
// An IPv4 endpoint (address, port and the host text it was made from). The first part
// is the system's IPv4 socket address record, so socket calls take it as it stands.
#include <cstdint>
#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"
#include "platform/Socket.h"

class CLbIpAddress {
public:
    CLbIpAddress(uint32_t address = 0, uint16_t port = 0);
    CLbIpAddress(const CLbIpAddress& other);
    CLbIpAddress& operator=(const CLbIpAddress& other);
    ~CLbIpAddress();

    void Clear();
    // A zero port leaves the port as it was.
    void Set(uint32_t address, uint16_t port);
    void SetPort(uint16_t port);
    uint32_t GetAddress() const;
    uint16_t GetPort() const;
    // Copies address, port and host text; the host text gets a buffer of its own.
    CLbIpAddress& Assign(const CLbIpAddress& other);

    bool IsEmpty() const;
    bool IsUnspecified() const;
    bool IsLoopback() const;
    bool IsLinkLocal() const;
    bool IsPrivate() const;
    // An address a host behind a NAT is numbered from: RFC 1918, the shared range of RFC 6598
    // (carrier-grade NAT) and link-local. Unlike IsPrivate, without 90.0/16.
    bool IsInner() const;
    // Address and port; the host text is not compared.
    bool IsEqual(const CLbIpAddress& other) const;

    CLbString GetHostString(bool withPort) const;
    CLbString GetAddressString(bool withPort) const;
    const CLbString& GetHostName() const { return m_strHostName; }
    void SetHostName(const char* host);

    // Takes host text and port from "host[:port]" without resolving.
    void SetHostAndPort(const char* text, uint16_t defaultPort);
    // Resolves "host[:port]"; false (address 0) when the name does not resolve.
    bool Resolve(const char* text, uint16_t defaultPort);

    // The socket address record handed to the socket layer.
    const vplat::SockAddrIn& GetSockAddr() const { return m_sin; }
    vplat::SockAddrIn& GetSockAddr() { return m_sin; }

private:
    vplat::SockAddrIn m_sin;
    CLbString m_strHostName;
};

// A list of addresses in the library's pooled list (nodes in blocks of 11).
class CLbIpAddressList : public CLbList<CLbIpAddress> {
public:
    CLbIpAddressList() : CLbList<CLbIpAddress>(11) {}
    // The first address; an empty one when the list is empty.
    CLbIpAddress GetHead() const {
        Node* pos = GetHeadPosition();
        return GetNext(pos);
    }
};

// Four decimal parts of at most three digits, each 0-255, and nothing else, in `length`
// characters of `text` (no terminator needed); the address in host order.
bool LbParseDottedQuad(const char* text, size_t length, uint32_t* address);
// Whether a "host[:port]" names its host by an IPv4 literal, which needs no DNS (RFC 3263).
bool LbIsNumericHost(const CLbString& hostPort);

// A name the resolver did not answer (no such name, or no server) is remembered as failed for
// kLbHostNegativeLifetimeMs and not asked again meanwhile (negative caching, RFC 2308): a pass
// that repeats every minute or so must not query the network for a missing name each time.
void LbResolveHost(const char* text, CLbIpAddressList* list, uint16_t defaultPort, bool shuffle);
// Five minutes: the longest RFC 2308 allows for a failure the resolver cannot tell apart from
// a dead server, and far longer than the passes that repeat.
constexpr uint64_t kLbHostNegativeLifetimeMs = 300000;
// Forgets the failed names, for when the network changed (a new address, another resolver).
void LbForgetFailedHostLookups();
bool LbResolveHostToAddress(CLbIpAddress* address, uint16_t port);
bool LbFindLocalPublicAddress(CLbIpAddress* result, uint16_t port, bool* multiple);
bool LbFindLocalPrivateAddress(CLbIpAddress* result, uint16_t port, bool* multiple);
// The scan behind the two finders, over a given list of candidate addresses.
bool LbSelectLocalAddress(const CLbIpAddressList& candidates, bool wantPublic, CLbIpAddress* result, bool* multiple);
