/*
 * Keeps the registration records of the accounts, owned in a map keyed by proxy ID, with a second
 * map from Call-ID to the same records as non-owning pointers. Load rebuilds the records from a
 * loader callback, Put and Take keep both maps in step, and the lookups find an account by ID, by
 * Call-ID, by server address or by the parties of a received request. Take must run before a
 * record is freed, so that no Call-ID entry is left pointing at it.
 */
#include "SIPClient/sip/transport/CQspRegistrationRecords.h"

#include <vector>

namespace {

// The Call-ID map's key: the string's UTF-8 bytes, its length taken from GetLength.
std::string Key(const CLbString& text) { return std::string(text.GetUTF8(), static_cast<size_t>(text.GetLength())); }

bool IEquals(const CLbString& a, const CLbString& b) { return a.Compare(b, true) == 0; }

// Whole-user membership: "1" is not one of "alice1".
bool HasUser(const CQspProxyInfo& info, const CLbString& user) {
    // An empty user matches no account, even one with an empty name in its list.
    if (user.IsEmpty()) return false;
    CLbStringList names;
    info.GetUsernames(&names);
    for (auto* n = names.GetHeadPosition(); n != nullptr; n = n->pNext) {
        if (IEquals(n->value, user)) return true;
    }
    return false;
}

bool IsAuthUser(const CQspProxyInfo& info, const CLbString& user) {
    return !user.IsEmpty() && IEquals(info.GetAuthorizationUsername(), user);
}

CLbString ProxyHost(const CQspProxyInfo& info) {
    const CLbString& server = info.GetProxyServer();
    // Cuts at the first colon, so "host:5060" gives "host" and a server without a port comes back
    // whole.
    const int colon = server.Find(0, ':');
    return colon < 0 ? server : server.Left(colon);
}

bool DomainIs(const CQspProxyInfo& info, const CLbString& host) {
    // An account with no domain never matches by domain.
    return !info.GetDomain().IsEmpty() && IEquals(info.GetDomain(), host);
}

bool ListHasIP(const CLbIpAddressList& list, uint32_t ip) {
    for (auto* n = list.GetHeadPosition(); n != nullptr; n = n->pNext) {
        if (n->value.GetAddress() == ip) return true;
    }
    return false;
}

// "host" or "host:port" whose host is the IPv4 address.
bool NamesAddress(const CLbString& text, uint32_t address) {
    const int colon = text.Find(0, ':');
    const CLbString host = colon < 0 ? text : text.Left(colon);
    uint32_t parsed = 0;
    // The text is "host" or "host:port"; a host that does not parse as a dotted quad never
    // matches.
    return LbParseDottedQuad(host.GetUTF8(), static_cast<size_t>(host.GetLength()), &parsed) && parsed == address;
}

}  // namespace

TQspRegistrationInfo::TQspRegistrationInfo(int32_t id, const CQspProxyInfo& info, uint64_t nowMs)
    : nProxyID(id), proxyInfo(info), nCreationTime(nowMs) {}

void CQspRegistrationRecords::Load(const TLoader& loader, const TCleanup& cleanup, uint64_t nowMs) {
    // Each account number is asked once. The loader starts from the kept record's info, so it can
    // tell whether anything changed.
    for (int32_t n = 0; n < kAccounts; ++n) {
        TQspRegistrationInfo* existing = Find(n);
        CQspProxyInfo info;
        if (existing != nullptr) info = existing->proxyInfo;
        bool changed = false, enabled = false;
        const bool loaded = loader(n, &info, &changed, &enabled);
        // A kept record resolves with the DNS servers of this load.
        if (existing != nullptr && loaded && !changed) existing->proxyInfo.SetDnsServers(info.GetDnsServers());
        // A record whose account failed to load or changed is removed with its Call-IDs, then
        // handed to the cleanup callback when there is one.
        if (existing != nullptr && (!loaded || changed)) {
            auto gone = Take(n);
            if (cleanup) cleanup(std::move(gone));
        }
        // A new record is made only for a changed, enabled, complete account. An account that
        // loads unchanged but had no record gets none.
        if (loaded && changed && enabled && info.IsComplete()) {
            Put(std::make_unique<TQspRegistrationInfo>(n, info, nowMs));
        }
    }
}

TQspRegistrationInfo* CQspRegistrationRecords::Find(int32_t proxyId) const {
    auto it = m_byId.find(proxyId);
    return it == m_byId.end() ? nullptr : it->second.get();
}

TQspRegistrationInfo* CQspRegistrationRecords::FindByCallID(const CLbString& callId) const {
    auto it = m_byCallId.find(Key(callId));
    return it == m_byCallId.end() ? nullptr : it->second;
}

void CQspRegistrationRecords::SetCallID(TQspRegistrationInfo* record, const CLbString& callId) {
    // A null record or an empty Call-ID is ignored. An existing Call-ID is moved to the new
    // record, and one record may hold several Call-IDs.
    if (record != nullptr && !callId.IsEmpty()) m_byCallId[Key(callId)] = record;
}

void CQspRegistrationRecords::Put(std::unique_ptr<TQspRegistrationInfo> record) {
    if (!record) return;
    const int32_t id = record->nProxyID;
    // Takes out a record with the same ID together with its Call-ID entries. Dropping the returned
    // pointer frees that record.
    Take(id);
    m_byId[id] = std::move(record);
}

std::unique_ptr<TQspRegistrationInfo> CQspRegistrationRecords::Take(int32_t proxyId) {
    auto it = m_byId.find(proxyId);
    if (it == m_byId.end()) return nullptr;
    std::unique_ptr<TQspRegistrationInfo> record = std::move(it->second);
    m_byId.erase(it);
    // Removes every Call-ID that points at this record, since the Call-ID map does not own its
    // records.
    for (auto c = m_byCallId.begin(); c != m_byCallId.end();) {
        c = c->second == record.get() ? m_byCallId.erase(c) : std::next(c);
    }
    return record;
}

CQspProxyInfo* CQspRegistrationRecords::FindProxyInfo(int32_t proxyId, bool exact) {
    if (TQspRegistrationInfo* record = Find(proxyId)) return &record->proxyInfo;
    // When no exact match is required, the fallback is account 0's record, then m_default, so the
    // result is never null.
    if (exact) return nullptr;
    if (TQspRegistrationInfo* first = Find(0)) return &first->proxyInfo;
    return &m_default;
}

bool CQspRegistrationRecords::IsAccountServer(uint32_t address) const {
    // Address 0 matches no account.
    if (address == 0) return false;
    for (const auto& [id, record] : m_byId) {
        const CQspProxyInfo& a = record->proxyInfo;
        if (NamesAddress(a.GetDomain(), address) || NamesAddress(a.GetProxyServer(), address) ||
            NamesAddress(a.GetOutboundSIPProxy(), address) || a.HasResolvedTo(address))
            return true;
    }
    return false;
}

int32_t CQspRegistrationRecords::FindProxyIDForRequest(const CLbIpAddress& source, const CQspSIPURL& to,
                                                       const CQspSIPURL& requestURI, bool* byName) {
    if (byName != nullptr) *byName = false;
    const CLbString tUser = to.GetPart(eQspURLUser), tHost = to.GetPart(eQspURLHost);
    const CLbString rUser = requestURI.GetPart(eQspURLUser), rHost = requestURI.GetPart(eQspURLHost);

    using TPass = std::function<bool(CQspProxyInfo&)>;
    // Passes run in order, and each one scans every record before the next pass starts. The To URI
    // is tried before the Request-URI, a name match before a match on the authorization user, and
    // a domain or proxy host before the user alone.
    const TPass passes[] = {
        [&](CQspProxyInfo& a) { return DomainIs(a, tHost) && HasUser(a, tUser); },
        [&](CQspProxyInfo& a) { return DomainIs(a, tHost) && IsAuthUser(a, tUser); },
        [&](CQspProxyInfo& a) { return IEquals(ProxyHost(a), tHost) && HasUser(a, tUser); },
        [&](CQspProxyInfo& a) { return IEquals(ProxyHost(a), tHost) && IsAuthUser(a, tUser); },
        [&](CQspProxyInfo& a) { return HasUser(a, tUser); },
        [&](CQspProxyInfo& a) { return IsAuthUser(a, tUser); },
        [&](CQspProxyInfo& a) { return a.m_bDirectDialIP != 0 && HasUser(a, tUser); },
        [&](CQspProxyInfo& a) { return a.m_bDirectDialIP != 0 && IsAuthUser(a, tUser); },
        [&](CQspProxyInfo& a) { return DomainIs(a, rHost) && HasUser(a, rUser); },
        [&](CQspProxyInfo& a) { return DomainIs(a, rHost) && IsAuthUser(a, rUser); },
        [&](CQspProxyInfo& a) { return HasUser(a, rUser); },
        [&](CQspProxyInfo& a) { return IsAuthUser(a, rUser); },
        [&](CQspProxyInfo& a) {
            return a.m_bDirectDialIP != 0 && a.GetUsername().IsEmpty() && a.GetAuthorizationUsername().IsEmpty();
        },
        [&](CQspProxyInfo& a) {
            // The last pass matches by the source address: the proxy's resolved addresses are
            // checked first, then the outbound proxy's. Accounts that dial IPs directly are
            // skipped.
            if (source.IsEmpty() || a.m_bDirectDialIP != 0) return false;
            CLbIpAddressList list;
            a.ResolveProxy(&list, true);
            if (ListHasIP(list, source.GetAddress())) return true;
            a.ResolveOutboundProxy(&list, true);
            return ListHasIP(list, source.GetAddress());
        },
    };
    const int passCount = static_cast<int>(sizeof passes / sizeof passes[0]);
    for (int pass = 0; pass < passCount; ++pass) {
        for (auto& [id, record] : m_byId) {
            if (passes[pass](record->proxyInfo)) {
                // Passes 0 to 12 matched by name. Only a source-address match (pass 13) leaves
                // byName false.
                if (byName != nullptr) *byName = pass <= 12;
                return id;
            }
        }
    }
    // No pass matched any record.
    return -1;
}
