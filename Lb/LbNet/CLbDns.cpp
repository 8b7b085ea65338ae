/*
 * Sends DNS SRV queries over UDP, reads the answers and remembers them in a process-wide cache.
 * LbDnsResolveSRV drives it: it checks the cache, then sends each attempt to the next server with
 * BuildSRVQuery, and passes every reply to ParseSRVAnswer. The parser reads the datagram with the
 * bounds-checked Read16, Read32 and ReadName helpers and turns the SRV records into an ordered
 * address list and a lifetime. LbDnsResolveSRV then stores that list, or an empty one for a
 * negative answer, in CLbNetDNSSRVCache. LbGetDnsServers supplies servers from the resolver
 * configuration file, whose path is shared under its own lock.
 */
#include "Lb/LbNet/CLbDns.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Lb/LbNet/CLbSocket.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#define LB_UNIT_PATH_DNS LB_UNIT_PATH_NET("CLbDns.cpp")

namespace {

// Record type and class codes as the DNS standard numbers them.
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeSOA = 6;
constexpr uint16_t kTypeSRV = 33;
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint32_t kMaxNameLength = 255;
constexpr uint32_t kReceiveSize = 1024;
constexpr uint64_t kDefaultLifetimeMs = 1440000;  // 24 minutes when no record says less
// A failure without a zone's word on it (no SOA), kept a minute.
constexpr uint64_t kNegativeLifetimeMs = 60000;
// RFC 2308 section 5: a negative answer is kept no longer than its SOA allows, and resolvers
// cap that (three hours here), so a mistaken zone cannot make a name vanish for days.
constexpr uint64_t kMaxNegativeLifetimeMs = 3 * 3600 * 1000;

const char kDefaultConfigPath[] = "/etc/resolv.conf";

// Function-local statics, built on first use; ConfigPath is read and written only while this lock
// is held.
CLbLock& ConfigPathLock() {
    static CLbLock lock;
    return lock;
}

CLbString& ConfigPath() {
    static CLbString path(kDefaultConfigPath);
    return path;
}

// Big-endian reads that never pass the end of the datagram.
bool Read16(const uint8_t* data, uint32_t length, uint32_t* position, uint16_t* value) {
    // Checking the position against length first keeps length - *position from wrapping below zero
    // when the position is already past the end.
    if (*position > length || length - *position < 2) {
        return false;
    }
    *value = static_cast<uint16_t>(data[*position] << 8 | data[*position + 1]);
    *position += 2;
    return true;
}

bool Read32(const uint8_t* data, uint32_t length, uint32_t* position, uint32_t* value) {
    if (*position > length || length - *position < 4) {
        return false;
    }
    const uint8_t* p = data + *position;
    *value =
        static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    *position += 4;
    return true;
}

struct TRecordHeader {
    CLbString name;
    uint16_t type = 0;
    uint16_t klass = 0;
    uint32_t ttl = 0;
    uint16_t dataLength = 0;
    uint32_t dataStart = 0;
};

// Owner name, type, class, TTL and data length; the data must lie inside the datagram.
bool ReadRecordHeader(const uint8_t* data, uint32_t length, uint32_t* position, TRecordHeader* record) {
    if (!LbDns::ReadName(data, length, position, &record->name) || !Read16(data, length, position, &record->type) ||
        !Read16(data, length, position, &record->klass) || !Read32(data, length, position, &record->ttl) ||
        !Read16(data, length, position, &record->dataLength)) {
        return false;
    }
    // *position now stands on the data, so this is what is left: with length 100 and position 90,
    // a data length of 11 fails.
    if (record->dataLength > length - *position) {
        return false;
    }
    record->dataStart = *position;
    return true;
}

// Reads `count` records from *position; with an SOA among them, *lifetimeMs gets how long the
// negative answer may be kept: the lesser of the SOA record's TTL and its MINIMUM field
// (RFC 2308 section 5), capped. False when a record does not fit in the datagram.
bool ReadNegativeLifetime(const uint8_t* data, uint32_t length, uint32_t* position, uint32_t count, bool* found,
                          uint64_t* lifetimeMs) {
    *found = false;
    for (uint32_t i = 0; i < count; ++i) {
        TRecordHeader header;
        if (!ReadRecordHeader(data, length, position, &header)) {
            return false;
        }
        const uint32_t dataEnd = header.dataStart + header.dataLength;
        // Only the first SOA sets the lifetime; other records, and any later SOA, are stepped over
        // by their data length.
        if (header.type == kTypeSOA && !*found) {
            uint32_t at = header.dataStart;
            CLbString primary;
            CLbString mailbox;
            uint32_t fields[5] = {};  // serial, refresh, retry, expire, minimum
            bool ok = LbDns::ReadName(data, length, &at, &primary) && LbDns::ReadName(data, length, &at, &mailbox);
            for (uint32_t& field : fields) {
                ok = ok && Read32(data, dataEnd, &at, &field);
            }
            if (ok && at <= dataEnd) {
                // The lesser of TTL and MINIMUM, in milliseconds: a TTL of 3600 and a minimum of
                // 900 give 900000 ms, and nothing passes the cap of 10800000 ms.
                const uint64_t ttl = static_cast<uint64_t>(std::min(header.ttl, fields[4])) * 1000u;
                *lifetimeMs = std::min(ttl, kMaxNegativeLifetimeMs);
                *found = true;
            }
        }
        *position = dataEnd;
    }
    return true;
}

struct STLbDnsSRVRecord {
    uint16_t priority = 0;
    uint32_t orderKey = 0;
    uint16_t port = 0;
    CLbString target;
    std::vector<CLbIpAddress> addresses;
};

uint64_t TtlToMs(uint32_t ttl) { return static_cast<uint64_t>(ttl) * 1000u; }

uint16_t NewQueryId() {
    // Random, so that an off-path sender cannot guess which answer we wait for.
    uint16_t id = 0;
    LbGetRandomBytes(&id, sizeof(id));
    return id;
}

// Compares with every address already in the list, including those the caller put there; *appended
// is set only for a real addition.
void AppendUnique(CLbIpAddressList* list, const CLbIpAddress& address, bool* appended) {
    bool known = false;
    LbForEachIpAddress(*list, [&](const CLbIpAddress& existing) { known = known || existing.IsEqual(address); });
    if (!known) {
        list->AddTail(address);
        *appended = true;
    }
}

// The "nameserver" entries of the resolver configuration text, in file order.
std::vector<CLbString> NameServerTokens(const char* text) {
    // Goes line by line; a line counts only when "nameserver" is followed by a space or tab, so
    // "nameserverX" is skipped.
    std::vector<CLbString> tokens;
    const char* p = text;
    while (*p != 0) {
        const char* lineEnd = p;
        while (*lineEnd != 0 && *lineEnd != '\n') {
            ++lineEnd;
        }
        const char* q = p;
        while (q < lineEnd && (*q == ' ' || *q == '\t')) {
            ++q;
        }
        static const char kKeyword[] = "nameserver";
        const size_t keywordLength = sizeof(kKeyword) - 1;
        // The length test makes sure q[keywordLength] lies inside the line before it is read.
        if (static_cast<size_t>(lineEnd - q) > keywordLength && std::strncmp(q, kKeyword, keywordLength) == 0 &&
            (q[keywordLength] == ' ' || q[keywordLength] == '\t')) {
            q += keywordLength;
            while (q < lineEnd && (*q == ' ' || *q == '\t')) {
                ++q;
            }
            const char* end = q;
            // The token stops at whitespace, a carriage return or a comment sign, so "nameserver X
            // # note" yields just "X".
            while (end < lineEnd && *end != ' ' && *end != '\t' && *end != '\r' && *end != '#' && *end != ';') {
                ++end;
            }
            if (end > q) {
                CLbString token;
                token.Append(q, static_cast<int>(end - q));
                tokens.push_back(token);
            }
        }
        // Steps over the newline; at the closing zero, p stays on it and the loop ends.
        p = *lineEnd != 0 ? lineEnd + 1 : lineEnd;
    }
    return tokens;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Building and reading datagrams

bool LbDns::BuildSRVQuery(uint16_t id, const CLbString& name, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    *length = 0;
    const char* text = name.GetUTF8();
    const uint32_t n = static_cast<uint32_t>(name.GetLength());
    // n + 18 bytes is the most the query needs: 12 of header, up to n + 2 of encoded name and 4 of
    // type and class; "a.b" (n = 3) gives 21 bytes.
    if (n == 0 || n > kMaxNameLength || capacity < n + 18) {
        return false;
    }
    std::memset(buffer, 0, n + 18);
    buffer[0] = static_cast<uint8_t>(id >> 8);
    buffer[1] = static_cast<uint8_t>(id);
    buffer[2] = 0x01;  // recursion desired
    buffer[5] = 1;     // one question
    uint32_t pos = 12;
    uint32_t start = 0;
    // Each dot-separated part becomes a length byte and its text; an empty part (as in "a..b" or a
    // leading dot) or one over 63 bytes fails the query.
    while (start < n) {
        uint32_t end = start;
        while (end < n && text[end] != '.') {
            ++end;
        }
        const uint32_t labelLength = end - start;
        if (labelLength == 0 || labelLength > 63) {
            return false;
        }
        buffer[pos++] = static_cast<uint8_t>(labelLength);
        std::memcpy(buffer + pos, text + start, labelLength);
        pos += labelLength;
        start = end + 1;  // a final "." only ends the name
    }
    // The zero byte ends the name; the next four bytes are the type (SRV) and class (IN), each
    // high byte first.
    buffer[pos++] = 0;
    buffer[pos++] = 0;
    buffer[pos++] = kTypeSRV;
    buffer[pos++] = 0;
    buffer[pos++] = kClassIN;
    *length = pos;
    return true;
}

// Leaves *position unchanged on failure; on success it stands after the name's bytes in place, or
// after the first pointer when one was followed.
bool LbDns::ReadName(const uint8_t* datagram, uint32_t length, uint32_t* position, CLbString* name) {
    name->Empty();
    uint32_t pos = *position;
    uint32_t resume = 0;  // where the caller continues, once a pointer was followed
    bool jumped = false;
    uint32_t limit = pos;  // every pointer must point before this, so none can loop
    uint32_t textLength = 0;
    CLbString text;
    for (;;) {
        if (pos >= length) {
            return false;
        }
        const uint8_t byte = datagram[pos];
        if (byte == 0) {
            ++pos;
            break;
        }
        // A compression pointer: two bytes giving an offset from the start of the datagram.
        if ((byte & 0xC0) == 0xC0) {
            if (length - pos < 2) {
                return false;
            }
            const uint32_t offset = static_cast<uint32_t>(byte & 0x3F) << 8 | datagram[pos + 1];
            // Each pointer must point before the previous one (or before the name's start), so
            // offsets strictly fall and a chain such as 40 to 12 to 30 is refused.
            if (offset >= limit) {
                return false;
            }
            if (!jumped) {
                resume = pos + 2;
                jumped = true;
            }
            limit = offset;
            pos = offset;
            continue;
        }
        if ((byte & 0xC0) != 0) {
            return false;  // reserved label kinds
        }
        const uint32_t labelLength = byte;
        // pos is below length here, so length - pos - 1 cannot wrap.
        if (length - pos - 1 < labelLength) {
            return false;
        }
        const uint8_t* label = datagram + pos + 1;
        // A label holding a zero byte is refused, since the text could not carry it.
        if (std::memchr(label, 0, labelLength) != nullptr) {
            return false;
        }
        // Counts the dot before every label but the first: labels of 2 and 1 bytes make 4
        // characters, checked against the 255 limit.
        textLength += labelLength + (textLength != 0 ? 1 : 0);
        if (textLength > kMaxNameLength) {
            return false;
        }
        if (!text.IsEmpty()) {
            text += '.';
        }
        text.Append(reinterpret_cast<const char*>(label), static_cast<int>(labelLength));
        pos += 1 + labelLength;
    }
    *position = jumped ? resume : pos;
    *name = text;
    return true;
}

// Reads header, question, answer, authority and additional sections in order, sharing one
// position.
LbDns::ParseResult LbDns::ParseSRVAnswer(const CLbString& name, const uint8_t* datagram, uint32_t length,
                                         const TPendingQueries& pending, const CLbIpAddress& sender,
                                         CLbIpAddressList* results, uint64_t* lifetimeMs) {
    results->RemoveAll();
    *lifetimeMs = kDefaultLifetimeMs;
    uint32_t pos = 0;
    uint16_t id = 0;
    uint16_t flags = 0;
    // Question, answer, authority and additional record counts, in that order.
    uint16_t counts[4] = {};
    if (!Read16(datagram, length, &pos, &id) || !Read16(datagram, length, &pos, &flags)) {
        return ParseResult::Ignore;
    }
    for (uint16_t& count : counts) {
        if (!Read16(datagram, length, &pos, &count)) {
            return ParseResult::Ignore;
        }
    }
    // Ours only when it carries an identifier we sent, from the server we sent it to, and
    // repeats our question.
    auto* query = pending.Find(id);
    // pending holds every id sent in this resolution with the server it went to, so a reply from
    // the wrong address is ignored.
    if (query == nullptr || !TPendingQueries::GetValue(query).IsEqual(sender)) {
        return ParseResult::Ignore;
    }
    if (counts[0] != 1) {
        return ParseResult::Ignore;
    }
    CLbString questionName;
    uint16_t questionType = 0;
    uint16_t questionClass = 0;
    if (!ReadName(datagram, length, &pos, &questionName) || !Read16(datagram, length, &pos, &questionType) ||
        !Read16(datagram, length, &pos, &questionClass)) {
        return ParseResult::Ignore;
    }
    if (questionName.Compare(name, true) != 0 || questionType != kTypeSRV || questionClass != kClassIN) {
        return ParseResult::Ignore;
    }

    // Not a response, set bits under 0x7000, or truncated: the attempt is retried rather than
    // believed.
    if ((flags & kFlagResponse) == 0 || (flags & 0x7000) != 0 || (flags & kFlagTruncated) != 0) {
        return ParseResult::Retry;
    }
    if ((flags & 3) != 0) {
        // Name error, server failure and the like. A name error is remembered as long as its
        // zone's SOA says (RFC 2308); the rest, and a name error without one, for a minute.
        *lifetimeMs = kNegativeLifetimeMs;
        // For a name error, steps over the answer records to reach the authority section, where
        // ReadNegativeLifetime looks for an SOA.
        if ((flags & 0xF) == 3) {
            bool found = false;
            uint64_t negative = 0;
            bool ok = true;
            for (uint32_t i = 0; ok && i < counts[1]; ++i) {
                TRecordHeader header;
                ok = ReadRecordHeader(datagram, length, &pos, &header);
                pos = header.dataStart + header.dataLength;
            }
            if (ok && ReadNegativeLifetime(datagram, length, &pos, counts[2], &found, &negative) && found) {
                *lifetimeMs = negative;
            }
        }
        return ParseResult::Stop;
    }

    uint64_t lifetime = kDefaultLifetimeMs;
    std::vector<STLbDnsSRVRecord> records;
    // SRV records whose owner is not the queried name, or whose target is empty, are read past but
    // not used.
    for (uint32_t i = 0; i < counts[1]; ++i) {
        TRecordHeader header;
        if (!ReadRecordHeader(datagram, length, &pos, &header)) {
            return ParseResult::Retry;
        }
        if (header.type == kTypeSRV) {
            const uint32_t dataEnd = header.dataStart + header.dataLength;
            // The first three SRV fields are bounded by dataEnd, so they cannot read into the next
            // record.
            uint16_t priority = 0;
            uint16_t weight = 0;
            uint16_t port = 0;
            CLbString target;
            // The target name must end inside the record's own data.
            if (!Read16(datagram, dataEnd, &pos, &priority) || !Read16(datagram, dataEnd, &pos, &weight) ||
                !Read16(datagram, dataEnd, &pos, &port) || !ReadName(datagram, length, &pos, &target) ||
                pos > dataEnd) {
                return ParseResult::Retry;
            }
            if (header.name.Compare(name, true) == 0 && !target.IsEmpty()) {
                if (TtlToMs(header.ttl) < lifetime) {
                    lifetime = TtlToMs(header.ttl);
                }
                STLbDnsSRVRecord record;
                record.priority = priority;
                // The key falls in 0 to weight + 9: weight 0 gives 0 to 9, weight 90 gives 0 to
                // 99, so heavier records tend to sort first.
                record.orderKey = LbGetRandomInRange(0xFFFFFFFFu, 0) % (static_cast<uint32_t>(weight) + 10u);
                record.port = port;
                record.target = target;
                // Lower priority first; among equals a higher key (heavier weight, on average) first.
                auto at = records.begin();
                // Stops before the first record with a higher priority, or with equal priority and
                // a smaller key; records stay ascending by priority, descending by key.
                while (at != records.end() && !(at->priority > record.priority ||
                                                (at->priority == record.priority && at->orderKey < record.orderKey))) {
                    ++at;
                }
                records.insert(at, record);
            }
        }
        pos = header.dataStart + header.dataLength;
    }
    bool haveSOA = false;
    uint64_t negative = 0;
    if (!ReadNegativeLifetime(datagram, length, &pos, counts[2], &haveSOA, &negative)) {
        return ParseResult::Retry;
    }
    for (uint32_t i = 0; i < counts[3]; ++i) {
        TRecordHeader header;
        if (!ReadRecordHeader(datagram, length, &pos, &header)) {
            return ParseResult::Retry;
        }
        // Only 4-byte A records whose owner matches an SRV target give addresses; each becomes one
        // entry per matching record, with that record's port.
        if (header.type == kTypeA && !header.name.IsEmpty()) {
            uint32_t address = 0;
            uint32_t dataPos = header.dataStart;
            if (header.dataLength != 4 || !Read32(datagram, length, &dataPos, &address)) {
                return ParseResult::Retry;
            }
            // An all-zero address is dropped. Every A record used also lowers the lifetime: an SRV
            // TTL of 300 and an A TTL of 60 leave 60000 ms.
            if (address != 0) {
                for (STLbDnsSRVRecord& record : records) {
                    if (record.target.Compare(header.name, true) != 0) {
                        continue;
                    }
                    CLbIpAddress entry(address, record.port);
                    entry.SetHostName(record.target);
                    if (TtlToMs(header.ttl) < lifetime) {
                        lifetime = TtlToMs(header.ttl);
                    }
                    if (LbGetRandomInRange(0xFFFFFFFFu, 0) == 0) {
                        record.addresses.push_back(entry);
                    } else {
                        record.addresses.insert(record.addresses.begin(), entry);
                    }
                }
            }
        }
        pos = header.dataStart + header.dataLength;
    }

    // Results keep the record order; a target with no A record in the additional section is
    // resolved by LbResolveHost on the record's port.
    for (STLbDnsSRVRecord& record : records) {
        if (!record.addresses.empty()) {
            for (const CLbIpAddress& address : record.addresses) {
                results->AddTail(address);
            }
        } else {
            CLbIpAddressList resolved;
            LbResolveHost(record.target, &resolved, record.port, true);
            results->AddTailList(&resolved);
        }
    }
    // No record of the kind asked for (RFC 2308's "no data"): kept as a negative answer.
    *lifetimeMs = !records.empty() ? lifetime : haveSOA ? negative : kNegativeLifetimeMs;
    return ParseResult::Done;
}

// ---------------------------------------------------------------------------------------------
// Cache

CLbNetDNSSRVCache::CLbNetDNSSRVCache() : m_map(true, 101, 11) {}

CLbNetDNSSRVCache::~CLbNetDNSSRVCache() = default;

CLbNetDNSSRVCache& CLbNetDNSSRVCache::Instance() {
    // Never destroyed: a look-up on a thread of its own may still store its answer while the
    // program ends.
    static CLbNetDNSSRVCache* cache = new CLbNetDNSSRVCache();
    return *cache;
}

// An expired entry stays in the map and reads as a miss until a Store replaces or removes it.
bool CLbNetDNSSRVCache::Lookup(const CLbString& name, CLbIpAddressList* results) {
    try {
        CLbSafeLock guard(this);
        auto* node = m_map.Find(name);
        if (node == nullptr) {
            return false;
        }
        const STLbDnsSRVCacheEntry& entry = m_map.GetValue(node);
        // expiry is an absolute time on the LbGetTimeMs clock, set by the caller as now plus
        // lifetime.
        if (LbGetTimeMs() > entry.expiry) {
            return false;
        }
        *results = entry.addresses;
        return true;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_DNS)
    return false;
}

void CLbNetDNSSRVCache::Store(const CLbString& name, uint64_t expiry, const CLbIpAddressList& addresses) {
    try {
        CLbSafeLock guard(this);
        auto* node = m_map.Find(name);
        // An expiry of 0 means keep nothing: any earlier entry for the name is removed too.
        if (expiry == 0) {
            if (node != nullptr) {
                m_map.RemoveKey(name);
            }
            return;
        }
        STLbDnsSRVCacheEntry entry;
        entry.expiry = expiry;
        entry.addresses = addresses;
        m_map.SetAt(name, entry);
    }
    LB_CATCH_ALL(LB_UNIT_PATH_DNS)
}

// ---------------------------------------------------------------------------------------------
// Servers and resolution

void LbSetDnsConfigPath(const char* path) {
    CLbSafeLock guard(ConfigPathLock());
    ConfigPath() = (path != nullptr && path[0] != 0) ? path : kDefaultConfigPath;
}

// Returns true only if at least one address was newly added; addresses already in servers are not
// repeated.
bool LbGetDnsServers(CLbIpAddressList* servers) {
    if (servers == nullptr) {
        return false;
    }
    bool appended = false;
    try {
        CLbString path;
        {
            CLbSafeLock guard(ConfigPathLock());
            // The path is copied under the lock, so the file is read without holding it while
            // another thread may change the path.
            path = ConfigPath().GetUTF8();
        }
        std::ifstream file(path.GetUTF8());
        if (!file) {
            return false;
        }
        std::ostringstream text;
        text << file.rdbuf();
        // Each token is resolved with port 53, and every address it yields is added once.
        for (const CLbString& token : NameServerTokens(text.str().c_str())) {
            CLbIpAddressList found;
            LbResolveHost(token, &found, 53, true);
            LbForEachIpAddress(found, [&](const CLbIpAddress& address) { AppendUnique(servers, address, &appended); });
        }
    }
    LB_CATCH_ALL(LB_UNIT_PATH_DNS)
    return appended;
}

// timeout is per attempt, in milliseconds of LbGetTimeMs; attempts of 0 means two per server.
bool LbDnsResolveSRV(const char* service, const char* domain, const CLbIpAddressList& servers,
                     CLbIpAddressList* results, uint32_t attempts, uint32_t timeout) {
    if (results == nullptr) {
        return false;
    }
    CLbSocket socket;
    bool answer = false;
    try {
        results->RemoveAll();
        CLbString serviceText(service != nullptr ? service : "");
        CLbString domainText(domain != nullptr ? domain : "");
        // Null or empty inputs return false before anything is cached.
        if (serviceText.IsEmpty() || domainText.IsEmpty() || servers.IsEmpty()) {
            return false;
        }
        serviceText.TrimRight(".");
        domainText.TrimLeft(".");
        // A trailing dot only marks the name as absolute; answers repeat it without one.
        domainText.TrimRight(".");
        // A domain holding ':' or parsing as a dotted IPv4 address is not a name to look up.
        if (domainText.Find(0, ':') >= 0 || vplat::InetAddr(domainText) != 0xFFFFFFFFu) {
            return false;
        }
        // With trims, "_sip._tcp." and ".example.com." become "_sip._tcp.example.com", matching
        // the name answers repeat.
        const CLbString queryName = serviceText + "." + domainText;
        CLbNetDNSSRVCache& cache = CLbNetDNSSRVCache::Instance();
        if (cache.Lookup(queryName, results)) {
            return true;
        }

        const uint32_t serverCount = servers.GetCount();
        if (attempts == 0) {
            attempts = 2 * serverCount;
        }
        LbDns::TPendingQueries pending(101, 11);
        std::vector<CLbIpAddress> serverList;
        LbForEachIpAddress(servers, [&](const CLbIpAddress& server) { serverList.push_back(server); });
        uint8_t query[kMaxNameLength + 18];
        uint8_t reply[kReceiveSize];
        bool stopped = false;
        for (uint32_t attempt = 0; attempt < attempts && !answer && !stopped; ++attempt) {
            if (!socket.IsValid() && !socket.Create(CLbSocket::kDatagram)) {
                // A local failure says nothing about the name: nothing is cached for it.
                return false;
            }
            // Servers are taken in turn: two servers with attempts 0 give four attempts, to the
            // first, second, first and second.
            CLbIpAddress destination(serverList[attempt % serverCount]);
            if (destination.GetPort() == 0) {
                destination.SetPort(53);
            }
            const uint16_t id = NewQueryId();
            uint32_t queryLength = 0;
            if (!LbDns::BuildSRVQuery(id, queryName, query, sizeof(query), &queryLength)) {
                socket.Close();
                return false;
            }
            // Ids from earlier attempts stay in pending, so a late reply to an earlier query is
            // still accepted during a later wait.
            pending.SetAt(id, destination);
            socket.SendTo(query, static_cast<int>(queryLength), destination, 0);

            // The deadline is fixed per attempt; time spent on ignored datagrams counts against
            // it.
            const uint64_t deadline = LbGetTimeMs() + timeout;
            for (;;) {
                const uint64_t now = LbGetTimeMs();
                const uint32_t wait = now < deadline ? static_cast<uint32_t>(deadline - now) : 0;
                const int ready = CLbSocket::WaitReadable(socket.GetHandle(), wait);
                // A wait error closes the socket, and the next attempt creates a new one.
                if (ready < 0) {
                    socket.Close();  // the next attempt makes a new one
                    break;
                }
                if (ready == 0) {
                    break;
                }
                std::memset(reply, 0, sizeof(reply));
                int count = 0;
                CLbIpAddress sender;
                if (!socket.ReceiveFrom(reply, sizeof(reply), &count, &sender, 0)) {
                    break;
                }
                // An empty datagram is skipped and the wait goes on.
                if (count <= 0) {
                    continue;
                }
                uint64_t lifetime = 0;
                const LbDns::ParseResult result = LbDns::ParseSRVAnswer(queryName, reply, static_cast<uint32_t>(count),
                                                                        pending, sender, results, &lifetime);
                // Ignore keeps waiting within the same attempt; Retry falls to the break below and
                // moves to the next attempt.
                if (result == LbDns::ParseResult::Ignore) {
                    continue;
                }
                if (result == LbDns::ParseResult::Stop) {
                    // A lifetime of 0 (the zone's SOA says so) keeps nothing.
                    cache.Store(queryName, lifetime != 0 ? LbGetTimeMs() + lifetime : 0, CLbIpAddressList());
                    stopped = true;
                    break;
                }
                if (result == LbDns::ParseResult::Done) {
                    // A TTL of 0 asks for nothing to be kept.
                    cache.Store(queryName, lifetime != 0 ? LbGetTimeMs() + lifetime : 0, *results);
                    answer = !results->IsEmpty();
                    // An answer without records is final too, kept as the parse said.
                    stopped = true;
                }
                break;
            }
        }
        // Every attempt timed out or asked for a retry: the name is cached as unknown for a minute
        // and false is returned.
        if (!answer && !stopped) {
            results->RemoveAll();
            cache.Store(queryName, LbGetTimeMs() + kNegativeLifetimeMs, CLbIpAddressList());
        }
    }
    LB_CATCH_ALL(LB_UNIT_PATH_DNS)
    if (socket.IsValid()) {
        socket.Close();
    }
    return answer;
}
