/*
 * Turns host text into IPv4 addresses and sorts them into kinds. CLbIpAddress keeps address and
 * port in network order in m_sin, plus an optional host name; Set and the getters convert to and
 * from host order. LbResolveHost splits "host:port", returns a numeric host as it is, and
 * otherwise asks the platform resolver (or the local interfaces for an empty host), remembering
 * failed names for kLbHostNegativeLifetimeMs so that repeats return nothing at once. Resolve,
 * LbResolveHostToAddress and the local-address finders all take entries from its list. Most
 * methods catch exceptions through LB_CATCH_ALL and then return false or an empty result.
 */
#include "Lb/LbNet/CLbIpAddress.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <deque>
#include <random>
#include <vector>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

// Unit tags for the errors LB_CATCH_ALL reports; LbResolveHost reports under the DNS unit.
#define LB_IPADDRESS_UNIT LB_UNIT_PATH_NET("CLbIpAddress.cpp")
#define LB_DNS_UNIT LB_UNIT_PATH_NET("CLbDns.cpp")

namespace {

struct AddressRange {
    uint32_t lowest;
    uint32_t highest;
};

// Packs four octets into a host-order value, e.g. Ip(192, 168, 0, 1) = 0xC0A80001, so ranges
// compare against GetAddress() directly.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Host-order, inclusive. The last row is deliberately 90.0/16 only.
const AddressRange kPrivateRanges[] = {
    {Ip(10, 0, 0, 0), Ip(10, 255, 255, 255)},
    {Ip(172, 16, 0, 0), Ip(172, 31, 255, 255)},
    {Ip(192, 168, 0, 0), Ip(192, 168, 255, 255)},
    {Ip(90, 0, 0, 0), Ip(90, 0, 255, 255)},
};
const AddressRange kLinkLocalRange = {Ip(169, 254, 0, 0), Ip(169, 254, 255, 255)};
const AddressRange kInnerRanges[] = {
    {Ip(10, 0, 0, 0), Ip(10, 255, 255, 255)},
    {Ip(172, 16, 0, 0), Ip(172, 31, 255, 255)},
    {Ip(192, 168, 0, 0), Ip(192, 168, 255, 255)},
    {Ip(100, 64, 0, 0), Ip(100, 127, 255, 255)},
    kLinkLocalRange,
};

bool ParseUInt16(const char* text, uint16_t* out) { return CLbNumeric(text).ParseUInt16(out); }

// Splits at the last ':'; portText is empty when there is none or nothing follows it.
void SplitHostPort(const char* text, CLbString* host, CLbString* portText) {
    // A null text splits like an empty one: empty host and empty port.
    if (!text) text = "";
    // The last colon wins, so "a:b:80" gives host "a:b" and port "80"; "host:" gives an empty port
    // text.
    const char* colon = std::strrchr(text, ':');
    if (!colon) {
        *host = text;
        portText->Empty();
    } else {
        *host = CLbString();
        host->Append(text, static_cast<int>(colon - text));
        *portText = colon + 1;
    }
}

bool CoinIsOdd() {
    // One generator per thread, seeded once, so no lock is needed; only its low bit is used.
    thread_local std::minstd_rand gen{std::random_device{}()};
    return (gen() & 1u) != 0;
}

}  // namespace

CLbIpAddress::CLbIpAddress(uint32_t address, uint16_t port) {
    // Clear first so the family, the zero padding and the host name are set; Set leaves the port
    // alone when it is 0.
    Clear();
    Set(address, port);
}

CLbIpAddress::CLbIpAddress(const CLbIpAddress& other) {
    Clear();
    Assign(other);
}

CLbIpAddress& CLbIpAddress::operator=(const CLbIpAddress& other) { return Assign(other); }

CLbIpAddress::~CLbIpAddress() { Clear(); }

void CLbIpAddress::Clear() {
    m_sin.family = vplat::kAfInet;
    m_sin.address = 0;
    m_sin.port = 0;
    std::memset(m_sin.zero, 0, sizeof(m_sin.zero));
    m_strHostName.Empty();
}

void CLbIpAddress::Set(uint32_t address, uint16_t port) {
    m_sin.address = htonl(address);
    // A zero port keeps the current one, so Set can change the address alone.
    if (port != 0) m_sin.port = htons(port);
}

void CLbIpAddress::SetPort(uint16_t port) { m_sin.port = htons(port); }

void CLbIpAddress::SetHostName(const char* host) { m_strHostName = host ? host : ""; }

uint32_t CLbIpAddress::GetAddress() const { return ntohl(m_sin.address); }

uint16_t CLbIpAddress::GetPort() const { return ntohs(m_sin.port); }

CLbIpAddress& CLbIpAddress::Assign(const CLbIpAddress& other) {
    if (this == &other) return *this;
    m_sin.family = vplat::kAfInet;
    m_sin.address = other.m_sin.address;
    m_sin.port = other.m_sin.port;
    // A fresh buffer, so the copy never shares text with an address on another thread.
    m_strHostName = CLbString(other.m_strHostName.GetUTF8());
    return *this;
}

bool CLbIpAddress::IsEmpty() const { return m_sin.address == 0; }

bool CLbIpAddress::IsUnspecified() const { return IsEqual(CLbIpAddress(0, 0)); }

bool CLbIpAddress::IsLoopback() const { return (GetAddress() >> 24) == 127; }

bool CLbIpAddress::IsLinkLocal() const {
    try {
        if (IsEmpty() || IsLoopback()) return false;
        uint32_t a = GetAddress();
        return a >= kLinkLocalRange.lowest && a <= kLinkLocalRange.highest;
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return false;
}

bool CLbIpAddress::IsPrivate() const {
    try {
        if (IsEmpty() || IsLoopback()) return false;
        uint32_t a = GetAddress();
        for (const AddressRange& r : kPrivateRanges) {
            if (a >= r.lowest && a <= r.highest) return true;
        }
        return false;
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return false;
}

bool CLbIpAddress::IsInner() const {
    const uint32_t a = GetAddress();
    for (const AddressRange& r : kInnerRanges)
        if (a >= r.lowest && a <= r.highest) return true;
    return false;
}

bool CLbIpAddress::IsEqual(const CLbIpAddress& other) const {
    // Compares only address and port; host names are ignored.
    return m_sin.port == other.m_sin.port && m_sin.address == other.m_sin.address;
}

CLbString CLbIpAddress::GetHostString(bool withPort) const {
    CLbString text;
    try {
        // A stored host name is preferred over the dotted form; the port is appended only when
        // nonzero, e.g. "name:8080".
        if (!m_strHostName.IsEmpty()) {
            text = m_strHostName;
        } else {
            char dotted[16];
            vplat::InetNtoa(m_sin.address, dotted);
            text = dotted;
        }
        if (withPort && m_sin.port != 0) {
            text += ':';
            text += static_cast<unsigned long>(GetPort());
        }
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return text;
}

// Always the dotted form, even when a host name is stored.
CLbString CLbIpAddress::GetAddressString(bool withPort) const {
    CLbString text;
    try {
        char dotted[16];
        vplat::InetNtoa(m_sin.address, dotted);
        text = dotted;
        if (withPort && m_sin.port != 0) {
            text += ':';
            text += static_cast<unsigned long>(GetPort());
        }
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return text;
}

// Stores the name without resolving it and keeps the address. An unparsable port text leaves the
// port as it was; defaultPort is used only when there is no port text.
void CLbIpAddress::SetHostAndPort(const char* text, uint16_t defaultPort) {
    try {
        CLbString host, portText;
        SplitHostPort(text, &host, &portText);
        m_strHostName = host;
        if (!portText.IsEmpty()) {
            uint16_t port = 0;
            if (ParseUInt16(portText, &port)) SetPort(port);
        } else if (defaultPort != 0) {
            SetPort(defaultPort);
        }
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
}

// Port precedence: a nonzero parsed port text, then a nonzero defaultPort, then the port of the
// chosen list entry. False leaves the object cleared except for the host name.
bool CLbIpAddress::Resolve(const char* text, uint16_t defaultPort) {
    try {
        Clear();
        CLbString host, portText;
        SplitHostPort(text, &host, &portText);
        m_strHostName = host;
        CLbIpAddressList list;
        LbResolveHost(host, &list, defaultPort, true);
        if (list.IsEmpty()) return false;
        // The head of a shuffled list, so with several addresses the pick varies from call to
        // call.
        Assign(list.GetHead());
        if (defaultPort != 0) SetPort(defaultPort);
        uint16_t port = 0;
        if (!portText.IsEmpty() && ParseUInt16(portText, &port) && port != 0) SetPort(port);
        return true;
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return false;
}

namespace {

// Names whose look-up failed, by their lower-case text, with the time the memory lapses.
struct TFailedHostLookups {
    std::mutex lock;
    std::map<std::string, uint64_t> until;
};

TFailedHostLookups& FailedHostLookups() {
    static auto* failed = new TFailedHostLookups;  // never destroyed: threads may resolve at exit
    return *failed;
}

// Keys fold ASCII case, so "Example.COM" and "example.com" share one memory.
std::string HostKey(const CLbString& host) {
    std::string key = host.GetUTF8();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// An entry found past its time is erased here, and the name is then looked up again.
bool RecentlyFailed(const std::string& key) {
    TFailedHostLookups& failed = FailedHostLookups();
    std::lock_guard<std::mutex> guard(failed.lock);
    auto it = failed.until.find(key);
    if (it == failed.until.end()) return false;
    if (LbGetTimeMs() < it->second) return true;
    failed.until.erase(it);
    return false;
}

void RememberFailed(const std::string& key) {
    TFailedHostLookups& failed = FailedHostLookups();
    std::lock_guard<std::mutex> guard(failed.lock);
    // Bounded: a flood of distinct names forgets the old ones rather than growing.
    if (failed.until.size() >= 256) failed.until.clear();
    // A repeated failure pushes the lapse time forward.
    failed.until[key] = LbGetTimeMs() + kLbHostNegativeLifetimeMs;
}

}  // namespace

bool LbParseDottedQuad(const char* text, size_t length, uint32_t* address) {
    if (text == nullptr || address == nullptr) return false;
    uint32_t value = 0;
    uint32_t part = 0;
    uint32_t digits = 0;
    uint32_t parts = 0;
    for (size_t i = 0; i <= length; ++i) {
        const char c = i < length ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
            part = part * 10 + static_cast<uint32_t>(c - '0');
            continue;
        }
        if (c != '.' || digits == 0 || part > 255 || parts == 4) return false;
        value = (value << 8) | part;
        ++parts;
        part = 0;
        digits = 0;
    }
    if (parts != 4) return false;
    *address = value;
    return true;
}

bool LbIsNumericHost(const CLbString& hostPort) {
    const std::string text = hostPort.GetUTF8();
    // Only the text before the first colon is tested; with no colon the whole text is.
    const std::string host = text.substr(0, text.find(':'));
    uint32_t address = 0;
    return LbParseDottedQuad(host.data(), host.size(), &address);
}

// After this, every name goes to the resolver again, even one that failed recently.
void LbForgetFailedHostLookups() {
    TFailedHostLookups& failed = FailedHostLookups();
    std::lock_guard<std::mutex> guard(failed.lock);
    failed.until.clear();
}

void LbResolveHost(const char* text, CLbIpAddressList* list, uint16_t defaultPort, bool shuffle) {
    if (!list) return;
    try {
        list->RemoveAll();
        CLbString host, portText;
        SplitHostPort(text, &host, &portText);
        uint16_t port = defaultPort;
        uint16_t parsed = 0;
        // An unparsable port text falls back on defaultPort.
        if (!portText.IsEmpty() && ParseUInt16(portText, &parsed)) port = parsed;

        // The all-ones value from InetAddr is taken to mean "not numeric"; an empty host skips the
        // parse.
        const uint32_t numeric = host.IsEmpty() ? 0xFFFFFFFFu : vplat::InetAddr(host);
        if (numeric != 0xFFFFFFFFu) {
            // A numeric host is returned at once and never touches the failed-name memory.
            CLbIpAddress a(ntohl(numeric), 0);
            a.SetHostName(host);
            a.SetPort(port);
            list->AddTail(a);
            return;
        }

        std::vector<uint32_t> found;
        // No name asks for this machine's own addresses.
        const std::string key = host.IsEmpty() ? std::string() : HostKey(host);
        // A name that failed recently yields an empty list without asking the resolver.
        if (!key.empty() && RecentlyFailed(key)) return;
        bool ok = host.IsEmpty() ? vplat::LocalIPv4Addresses(&found) : vplat::ResolveIPv4(host, &found);
        // Only a failing resolver call is remembered; a success with no addresses leaves the list
        // empty and is not remembered.
        if (!ok) {
            if (!key.empty()) RememberFailed(key);
            return;
        }
        // Built front and back first: the shuffle puts each address at either end.
        std::deque<CLbIpAddress> ordered;
        for (uint32_t net : found) {
            CLbIpAddress a(ntohl(net), 0);
            a.SetHostName(host);
            a.SetPort(port);
            // For example, with addresses A, B, C and coins odd, even, odd, the deque becomes [A],
            // then [A, B], then [C, A, B].
            if (shuffle && CoinIsOdd()) {
                ordered.push_front(a);
            } else {
                ordered.push_back(a);
            }
        }
        for (const CLbIpAddress& a : ordered) list->AddTail(a);
    }
    LB_CATCH_ALL(LB_DNS_UNIT)
}

bool LbResolveHostToAddress(CLbIpAddress* address, uint16_t port) {
    if (!address) return false;
    try {
        // A port of 0 keeps the address's own port.
        if (port == 0) port = address->GetPort();
        // The host name if one is stored, otherwise the dotted form, so the stored name is
        // resolved afresh.
        CLbString text = address->GetHostString(false);
        CLbIpAddressList list;
        LbResolveHost(text, &list, port, true);
        if (list.IsEmpty()) return false;
        address->Assign(list.GetHead());
        return true;
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return false;
}

// Picks the first non-empty, non-link-local candidate whose private or public kind matches
// wantPublic. Only the first loopback counts: it stands in for a private search until a real match
// turns up. *multiple is set when a second match follows the first.
bool LbSelectLocalAddress(const CLbIpAddressList& candidates, bool wantPublic, CLbIpAddress* result, bool* multiple) {
    if (!result) return false;
    try {
        if (multiple) *multiple = false;
        result->Clear();
        bool loopbackSeen = false;
        bool found = false;
        for (auto* node = candidates.GetHeadPosition(); node != nullptr; node = node->pNext) {
            const CLbIpAddress& a = node->value;
            if (a.IsEmpty()) continue;
            if (a.IsLoopback()) {
                if (loopbackSeen) continue;
                // A private search falls back on loopback until a real address turns up.
                if (!wantPublic && !found) result->Assign(a);
                loopbackSeen = true;
                continue;
            }
            if (a.IsLinkLocal()) continue;
            if (a.IsPrivate() == wantPublic) continue;
            if (!found) {
                result->Assign(a);
                found = true;
            } else if (multiple) {
                *multiple = true;
            }
        }
        // True also when the pick is only the loopback fallback.
        return !result->IsEmpty();
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return false;
}

static bool FindLocalAddress(bool wantPublic, CLbIpAddress* result, uint16_t port, bool* multiple) {
    if (!result) return false;
    try {
        if (multiple) *multiple = false;
        result->Clear();
        CLbIpAddressList list;
        // The empty host asks for the machine's own addresses, unshuffled, so the platform's order
        // decides the pick.
        LbResolveHost("", &list, port, false);
        return LbSelectLocalAddress(list, wantPublic, result, multiple);
    }
    LB_CATCH_ALL(LB_IPADDRESS_UNIT)
    return false;
}

bool LbFindLocalPublicAddress(CLbIpAddress* result, uint16_t port, bool* multiple) {
    return FindLocalAddress(true, result, port, multiple);
}

bool LbFindLocalPrivateAddress(CLbIpAddress* result, uint16_t port, bool* multiple) {
    return FindLocalAddress(false, result, port, multiple);
}
