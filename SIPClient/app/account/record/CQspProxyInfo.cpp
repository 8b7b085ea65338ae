/*
 * Holds one SIP account and checks each value as it is set: host, user and URI texts are cleaned
 * and validated, and a setter that refuses returns false and keeps the old value. Setters compare
 * against the current value and raise m_byChanged only on a real change, which LoadProxyInfo reads
 * to report a changed account. Proxy addresses found by DNS are cached per record and dropped when
 * the proxy, outbound proxy or domain changes. Other methods decide, from these fields and a
 * firewall type, whether to register, use voice mail, forward, use the outbound proxy or send the
 * internal address.
 */
#include "SIPClient/app/account/record/CQspProxyInfo.h"

#include <cstring>
#include <string>

#include "Lb/LbNet/CLbDns.h"

namespace {

// Trimmed from both ends by the cleaners below.
const char kTrimSet[] = " \n\t";

// The bytes a host may contain; a ':' or any other byte ends the host.
bool IsHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Reads a host by the SIP URI rules from p; returns its length, 0 when it is not a host.
size_t ReadHost(const char* p) {
    // Example: "pbx.example.org:5070" gives 15, stopping at ':'; ".a", "a..b", "a-.b" and "a."
    // each give 0.
    if (*p == '-' || *p == '.') return 0;
    size_t n = 0;
    char previous = 0;
    for (; IsHostByte(p[n]); ++n) {
        const char c = p[n];
        if (c == '.' && (previous == '.' || previous == '-')) return 0;
        if (c == '-' && previous == '.') return 0;
        previous = c;
    }
    if (n == 0 || previous == '.' || previous == '-') return 0;
    return n;
}

bool IsUserByte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The '\0' test is needed because strchr also finds the string's terminator; '@' and ';' are
    // in the set, but space is not.
    return c != '\0' && std::strchr("!#$%&()*+,-.;=?@[]^_{|}~`", c) != nullptr;
}

// Walks both lists in step; equal counts mean y is never null while x is not.
bool SameList(const CLbStringList& a, const CLbStringList& b) {
    if (a.GetCount() != b.GetCount()) return false;
    for (auto *x = a.GetHeadPosition(), *y = b.GetHeadPosition(); x != nullptr; x = x->pNext, y = y->pNext) {
        if (x->value.Compare(y->value) != 0) return false;
    }
    return true;
}

// Rules are stored as flat triples and trailing empty fields vanish. Example: ("00","","") joins
// to "00;;" and is returned as "00".
CLbString JoinRules(const CLbStringList& rules) {
    CLbString text;
    bool first = true;
    for (auto* n = rules.GetHeadPosition(); n != nullptr; n = n->pNext) {
        if (!first) text += ";";
        first = false;
        text += n->value;
    }
    while (text.GetLength() > 0 && text.GetAt(text.GetLength() - 1) == ';') text.Truncate(text.GetLength() - 1);
    return text;
}

}  // namespace

// Every space is removed wherever it stands; the trim then takes tabs and newlines off the ends
// only, so inner ones remain.
CLbString QspRemoveSpaces(const CLbString& text) {
    CLbString out(text);
    out.Remove(" ");
    out.Trim(kTrimSet);
    return out;
}

CLbString QspNormalizeDisplayName(const CLbString& text) {
    CLbString out(text);
    out.Replace("\t", " ");
    out.Replace("\r", " ");
    out.Replace("\n", " ");
    // One pass can leave new double spaces, so it repeats until none is left. Example: "a\t\t b"
    // becomes "a   b", then "a  b", then "a b".
    while (out.Find(0, "  ") >= 0) {
        out.Replace("  ", " ");
        out.Trim(kTrimSet);
    }
    return out;
}

// The whole value is refused, not repaired: one byte outside the user set returns fallback. Empty
// or all-space text returns empty.
CLbString QspValidateSIPUser(const CLbString& text, const CLbString& fallback) {
    CLbString out = QspRemoveSpaces(text);
    for (const char* p = out.GetUTF8(); *p != '\0'; ++p) {
        if (!IsUserByte(*p)) return fallback;
    }
    return out;
}

CLbString QspValidateHostAndPort(const CLbString& text, const CLbString& fallback, bool portsAllowed, bool* rejected) {
    if (rejected != nullptr) *rejected = false;
    CLbString clean = QspRemoveSpaces(text);
    // Empty input is not a rejection; it clears the value.
    if (clean.IsEmpty()) return clean;
    auto reject = [&]() {
        if (rejected != nullptr) *rejected = true;
        return fallback;
    };
    const char* p = clean.GetUTF8();
    const size_t hostLength = ReadHost(p);
    // Example: "pbx.example.org:5070" keeps its port when portsAllowed and is rejected otherwise,
    // while "bad..host" is always rejected. A ':' with no digits yields the host alone, and other
    // text after the host is dropped.
    if (hostLength == 0) return reject();
    CLbString result = clean.Left(static_cast<int>(hostLength));
    const char* rest = p + hostLength;
    if (*rest == ':') {
        ++rest;
        for (const char* d = rest; *d != '\0'; ++d) {
            if (*d < '0' || *d > '9') return reject();
        }
        if (*rest != '\0') {
            if (!portsAllowed) return reject();
            result += ":";
            result += rest;
        }
    }
    return result;
}

CLbString QspSIPURIHost(const CLbString& uri) {
    const char* p = uri.GetUTF8();
    // strncmp matches only a lowercase "sip:" prefix; any other text yields an empty host.
    if (std::strncmp(p, "sip:", 4) != 0) return CLbString();
    p += 4;
    // The user part ends at the first '@' before any parameter or header.
    const char* at = nullptr;
    for (const char* q = p; *q != '\0' && *q != ';' && *q != '?'; ++q) {
        if (*q == '@') {
            at = q;
            break;
        }
    }
    if (at != nullptr) p = at + 1;
    const size_t n = ReadHost(p);
    return n == 0 ? CLbString() : CLbString(uri.Mid(static_cast<int>(p - uri.GetUTF8()), static_cast<int>(n)));
}

// Defaults match Reset: proxy enabled, voice mail on, no direct IP dialling, and -1 for the three
// tri-state settings.
CQspProxyInfo::CQspProxyInfo()
    : m_bProxyServerEnabled(1), m_nShouldRegister(-1), m_bDirectDialIP(0), m_byChanged(0), m_byUseVoiceMail(1),
      m_nSendInternalIP(-1), m_nShouldUseOutboundProxy(-1) {}

CQspProxyInfo::~CQspProxyInfo() = default;

// Delegates to the default constructor first, so every field is set before Assign copies over it.
CQspProxyInfo::CQspProxyInfo(const CQspProxyInfo& other) : CQspProxyInfo() { Assign(other); }

CQspProxyInfo& CQspProxyInfo::operator=(const CQspProxyInfo& other) {
    if (this != &other) {
        Reset();
        Assign(other);
    }
    return *this;
}

void CQspProxyInfo::Assign(const CQspProxyInfo& other) {
    if (this == &other) return;
    m_bProxyServerEnabled = other.m_bProxyServerEnabled;
    m_strAccountID = other.m_strAccountID;
    m_strUpdateURL = other.m_strUpdateURL;
    m_strProviderWebURL = other.m_strProviderWebURL;
    m_strUsername = other.m_strUsername;
    m_strAuthorizationUsername = other.m_strAuthorizationUsername;
    m_strDisplayName = other.m_strDisplayName;
    m_strPassword = other.m_strPassword;
    m_strDomain = other.m_strDomain;
    m_proxyAddresses = other.m_proxyAddresses;
    m_strProxyServer = other.m_strProxyServer;
    m_outboundProxyAddresses = other.m_outboundProxyAddresses;
    m_strOutboundProxy = other.m_strOutboundProxy;
    m_strVoiceMailServer = other.m_strVoiceMailServer;
    m_strForwardTo = other.m_strForwardTo;
    m_byUseVoiceMail = other.m_byUseVoiceMail;
    m_furtherUsernames = other.m_furtherUsernames;
    m_nSendInternalIP = other.m_nSendInternalIP;
    m_nShouldRegister = other.m_nShouldRegister;
    m_nShouldUseOutboundProxy = other.m_nShouldUseOutboundProxy;
    m_bDirectDialIP = other.m_bDirectDialIP;
    m_dialPrefixes = other.m_dialPrefixes;
    m_dnsServers = other.m_dnsServers;
    // The changed flag is copied too, so a copy reports the same pending change.
    m_byChanged = other.m_byChanged;
}

void CQspProxyInfo::Reset() {
    m_bProxyServerEnabled = 1;
    m_strUsername.Empty();
    m_strAuthorizationUsername.Empty();
    m_strDisplayName.Empty();
    m_strPassword.Empty();
    m_strDomain.Empty();
    m_proxyAddresses.RemoveAll();
    m_strProxyServer.Empty();
    m_outboundProxyAddresses.RemoveAll();
    m_strOutboundProxy.Empty();
    m_strVoiceMailServer.Empty();
    m_strForwardTo.Empty();
    m_byUseVoiceMail = 1;
    m_nSendInternalIP = -1;
    m_nShouldRegister = -1;
    m_nShouldUseOutboundProxy = -1;
    m_bDirectDialIP = 0;
    m_dialPrefixes.RemoveAll();
    m_byChanged = 0;
}

// Example: a record with a name and domain but no username is incomplete unless DirectDialIP is
// set.
bool CQspProxyInfo::IsComplete() const {
    if (m_strDisplayName.IsEmpty()) {
        return false;
    }
    return m_bDirectDialIP != 0 || (!m_strDomain.IsEmpty() && !m_strUsername.IsEmpty());
}

// May run a DNS query; only cached addresses avoid one.
bool CQspProxyInfo::IsProxyResolvable() {
    if (!IsComplete() || m_bProxyServerEnabled == 0 || m_bDirectDialIP != 0) return false;
    CLbIpAddressList list;
    ResolveProxy(&list, true);
    return !list.IsEmpty();
}

bool CQspProxyInfo::ShouldRegister() const {
    // An unset ShouldRegister (-1) registers, just like 1.
    if (m_bDirectDialIP != 0) return false;
    return m_nShouldRegister != 0;
}

bool CQspProxyInfo::HasVoiceMail() const {
    // Voice mail and forwarding exclude each other through m_byUseVoiceMail, and each needs a URI
    // whose host can be read.
    return m_byUseVoiceMail != 0 && !QspSIPURIHost(m_strVoiceMailServer).IsEmpty();
}

bool CQspProxyInfo::ShouldForward() const { return m_byUseVoiceMail == 0 && !QspSIPURIHost(m_strForwardTo).IsEmpty(); }

namespace {

// Firewall types in which the phone is reachable as it is (open, full cone, relayed...).
bool IsDirectFirewallType(int32_t type) {
    switch (type) {
    case 0:
    case 1:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
        return true;
    default:
        return false;
    }
}

}  // namespace

// 0 forbids the outbound proxy, and any other value first needs it to resolve. Then 1 forces it,
// and other values (-1 by default) use it only for firewall types outside the direct list.
bool CQspProxyInfo::ShouldUseOutboundSIPProxy(int32_t firewallType) {
    if (m_nShouldUseOutboundProxy == 0) return false;
    CLbIpAddressList list;
    ResolveOutboundProxy(&list, true);
    if (list.IsEmpty()) return false;
    if (m_nShouldUseOutboundProxy == 1) return true;
    return !IsDirectFirewallType(firewallType);
}

// 1 and 0 force the answer. Otherwise a private local address or a firewall type above 14 sends
// the internal address, a direct type does not, and in every other case it is sent only when an
// outbound proxy resolves.
bool CQspProxyInfo::ShouldSendInternalIP(int32_t firewallType, const CLbIpAddress& address) {
    if (m_nSendInternalIP == 1) return true;
    if (m_nSendInternalIP == 0) return false;
    if (address.IsPrivate() || firewallType > 14) return true;
    if (IsDirectFirewallType(firewallType)) return false;
    CLbIpAddressList list;
    ResolveOutboundProxy(&list, true);
    return !list.IsEmpty();
}

void CQspProxyInfo::Resolve(const CLbString& server, const char* srvPrefix, CLbIpAddressList* cache,
                            CLbIpAddressList* list, bool allowCache) {
    // The cache is reused only when allowCache is set and it holds addresses, so a look-up that
    // found nothing is retried on the next call.
    list->RemoveAll();
    if (allowCache && !cache->IsEmpty()) {
        *list = *cache;
        return;
    }
    cache->RemoveAll();
    if (!server.IsEmpty()) {
        // The configured server is tried first with default port 5060; only when it yields nothing
        // is the domain's SRV record used.
        LbResolveHost(server.GetUTF8(), cache, 5060, false);
        *list = *cache;
        if (!list->IsEmpty()) return;
    }
    if (m_strDomain.IsEmpty()) return;
    // A numeric domain or proxy asks no DNS (RFC 3263): the route is given, and a look-up
    // would only wait for servers that may never answer.
    if (LbIsNumericHost(m_strDomain) || LbIsNumericHost(m_strProxyServer)) return;
    // SRV on the domain through this record's DNS servers; cache and list both hold the result,
    // empty when nothing answered.
    LbDnsResolveSRV(srvPrefix, m_strDomain.GetUTF8(), m_dnsServers, cache, 0, 800);
    *list = *cache;
}

void CQspProxyInfo::ResolveProxy(CLbIpAddressList* list, bool allowCache) {
    Resolve(m_strProxyServer, "_sip._udp", &m_proxyAddresses, list, allowCache);
}

void CQspProxyInfo::ResolveOutboundProxy(CLbIpAddressList* list, bool allowCache) {
    Resolve(m_strOutboundProxy, "_outboundsip._udp.", &m_outboundProxyAddresses, list, allowCache);
}

bool CQspProxyInfo::IsOutboundProxyAddress(const CLbIpAddress& address) const {
    for (auto* n = m_outboundProxyAddresses.GetHeadPosition(); n != nullptr; n = n->pNext)
        if (n->value.IsEqual(address)) return true;
    return false;
}

bool CQspProxyInfo::HasResolvedTo(uint32_t address) const {
    // Compares the address only, not the port, over both caches; an empty cache matches nothing.
    for (const CLbIpAddressList* list : {&m_proxyAddresses, &m_outboundProxyAddresses})
        for (auto* n = list->GetHeadPosition(); n != nullptr; n = n->pNext)
            if (n->value.GetAddress() == address) return true;
    return false;
}

// True only on a real change; callers use that to drop cached addresses that belong to the old
// value.
bool CQspProxyInfo::SetText(CLbString& field, const CLbString& value) {
    if (field.Compare(value) == 0) {
        return false;
    }
    field = value;
    m_byChanged = 1;
    return true;
}

bool CQspProxyInfo::SetServerAssignedGloballyUniqueAccountID(const CLbString& text) {
    SetText(m_strAccountID, text);
    return true;
}

bool CQspProxyInfo::SetUpdateUserSettingsURL(const CLbString& text) {
    SetText(m_strUpdateURL, text);
    return true;
}

bool CQspProxyInfo::SetProviderWebURL(const CLbString& text) {
    SetText(m_strProviderWebURL, text);
    return true;
}

bool CQspProxyInfo::SetURIText(CLbString& field, const CLbString& text) {
    CLbString uri(text);
    uri.Trim(kTrimSet);
    if (uri.IsEmpty()) {
        SetText(field, uri);
        return true;
    }
    if (uri.Left(4).Compare("sip:", true) != 0) {
        CLbString prefixed("sip:");
        prefixed += uri;
        uri = prefixed;
    }
    if (QspSIPURIHost(uri).IsEmpty()) return false;
    SetText(field, uri);
    return true;
}

bool CQspProxyInfo::SetForwardTo(const CLbString& text) { return SetURIText(m_strForwardTo, text); }

bool CQspProxyInfo::SetVoiceMailServer(const CLbString& text) { return SetURIText(m_strVoiceMailServer, text); }

bool CQspProxyInfo::SetProxyServer(const CLbString& text) {
    // Invalid text validates to the current value, so SetText sees no change: the old server stays
    // and its cache is kept.
    if (SetText(m_strProxyServer, QspValidateHostAndPort(text, m_strProxyServer, true))) {
        m_proxyAddresses.RemoveAll();  // resolved for the old server
    }
    return true;
}

bool CQspProxyInfo::SetOutboundSIPProxy(const CLbString& text) {
    if (SetText(m_strOutboundProxy, QspValidateHostAndPort(text, m_strOutboundProxy, true))) {
        m_outboundProxyAddresses.RemoveAll();
    }
    return true;
}

bool CQspProxyInfo::SetUsername(const CLbString& text) {
    CLbString all(text);
    all.Trim(kTrimSet);
    if (all.IsEmpty()) {
        SetText(m_strUsername, all);
        return true;
    }
    CLbStringList entries;
    // Splits at every comma; the loop adds at least one entry, so entry below is never null.
    for (int start = 0;;) {
        const int comma = all.Find(start, ',');
        entries.AddTail(comma < 0 ? all.Mid(start) : all.Mid(start, comma - start));
        if (comma < 0) break;
        start = comma + 1;
    }
    auto* entry = entries.GetHeadPosition();
    // An invalid first name falls back to the old username; an empty result means refusal, e.g.
    // for ",bob".
    const CLbString user = QspValidateSIPUser(entry->value, m_strUsername);
    if (user.IsEmpty()) return false;

    CLbStringList further;
    auto* oldName = m_furtherUsernames.GetHeadPosition();
    for (entry = entry->pNext; entry != nullptr; entry = entry->pNext) {
        // Each further name falls back to the old further name at the same position, so one bad
        // entry keeps what stood there before.
        const CLbString fallback = oldName != nullptr ? oldName->value : CLbString();
        if (oldName != nullptr) oldName = oldName->pNext;
        const CLbString name = QspValidateSIPUser(entry->value, fallback);
        // Names matching the first or an earlier further name are dropped. Example: "alice, bob,
        // bob" keeps alice and a single bob.
        if (name.IsEmpty() || name.Compare(user, true) == 0) continue;
        bool taken = false;
        for (auto* n = further.GetHeadPosition(); n != nullptr && !taken; n = n->pNext) {
            taken = n->value.Compare(name, true) == 0;
        }
        if (!taken) further.AddTail(name);
    }
    SetText(m_strUsername, user);
    // The further names have no SetText, so a change is found by comparing the lists.
    if (!SameList(further, m_furtherUsernames)) {
        m_furtherUsernames = further;
        m_byChanged = 1;
    }
    return true;
}

void CQspProxyInfo::GetUsernames(CLbStringList* names) const {
    names->RemoveAll();
    if (!m_strUsername.IsEmpty()) names->AddTail(m_strUsername);
    names->AddTailList(&m_furtherUsernames);
}

bool CQspProxyInfo::SetAuthorizationUsername(const CLbString& text) {
    SetText(m_strAuthorizationUsername, QspRemoveSpaces(text));
    return true;
}

bool CQspProxyInfo::SetDisplayName(const CLbString& text) {
    const CLbString name = QspNormalizeDisplayName(text);
    // Refused only when non-empty text normalises to nothing, e.g. "\t\n".
    if (name.IsEmpty() && !text.IsEmpty()) return false;
    SetText(m_strDisplayName, name);
    return true;
}

bool CQspProxyInfo::SetDomain(const CLbString& text) {
    bool rejected = false;
    // A domain takes no port; rejected text leaves the domain as it is.
    const CLbString domain = QspValidateHostAndPort(text, m_strDomain, false, &rejected);
    if (rejected) return false;
    // A new domain drops both caches, because the SRV fallback in Resolve looks up the domain.
    if (SetText(m_strDomain, domain)) {
        m_proxyAddresses.RemoveAll();
        m_outboundProxyAddresses.RemoveAll();
    }
    return true;
}

bool CQspProxyInfo::SetDialPrefixes(const CLbString& text) {
    CLbString clean(text);
    clean.Trim(kTrimSet);
    clean.Remove(" ");
    CLbStringList rules;
    int start = 0;
    // Reads the next ';'-separated field; once past the end it yields empty text, with start left
    // one beyond the length.
    auto takeField = [&clean, &start]() {
        if (start > clean.GetLength()) return CLbString();
        const int semicolon = clean.Find(start, ';');
        CLbString field = semicolon < 0 ? clean.Mid(start) : clean.Mid(start, semicolon - start);
        start = semicolon < 0 ? clean.GetLength() + 1 : semicolon + 1;
        return field;
    };
    // Fields are grouped three to a rule, and the first all-empty triple ends parsing. Example:
    // "0;;+49;00" gives ("0","","+49") and ("00","",""), while ";;;1;2;3" stops at once and keeps
    // nothing.
    for (;;) {
        CLbString a = takeField(), b = takeField(), c = takeField();
        if (a.IsEmpty() && b.IsEmpty() && c.IsEmpty()) break;
        rules.AddTail(a);
        rules.AddTail(b);
        rules.AddTail(c);
    }
    // Both text and count are compared, because joining drops trailing empty fields.
    if (JoinRules(rules).Compare(JoinRules(m_dialPrefixes)) != 0 || rules.GetCount() != m_dialPrefixes.GetCount()) {
        m_byChanged = 1;
    }
    m_dialPrefixes = rules;
    return true;
}

CLbString CQspProxyInfo::GetDialPrefixes() const { return JoinRules(m_dialPrefixes); }

bool CQspProxyInfo::SetPassword(const CLbString& text) {
    // Spaces are removed before storing; any text is accepted.
    SetText(m_strPassword, QspRemoveSpaces(text));
    return true;
}

void CQspProxyInfo::SetUseVoiceMail(bool use) {
    const uint8_t value = use ? 1 : 0;
    if (m_byUseVoiceMail != value) {
        m_byUseVoiceMail = value;
        m_byChanged = 1;
    }
}

void CQspProxyInfo::SetSendInternalIP(int32_t value) {
    if (m_nSendInternalIP != value) {
        m_nSendInternalIP = value;
        m_byChanged = 1;
    }
}

void CQspProxyInfo::SetShouldUseOutboundSIPProxy(int32_t value) {
    if (m_nShouldUseOutboundProxy != value) {
        m_nShouldUseOutboundProxy = value;
        m_byChanged = 1;
    }
}

// Without an authorization name, the username is used to authenticate.
CLbString CQspProxyInfo::GetAuthorizationUsername() const {
    return m_strAuthorizationUsername.IsEmpty() ? m_strUsername : m_strAuthorizationUsername;
}
