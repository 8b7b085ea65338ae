/*
 * Builds the network records from the settings: LoadNetworkSettings gathers the DNS servers and
 * picks the SIP and RTP listen and bind addresses and the NAT address. Where no address is
 * configured, or the interfaces are ambiguous, it learns the local address from the route toward
 * the configured servers. Getters copy the records out under the settings store's lock, so records
 * and settings change together. DNS servers given by name are resolved later by GetDnsServers,
 * outside the lock, and a generation count drops results from a superseded load. LoadProxyInfo
 * fills account records from the numbered account keys.
 */
#include "SIPClient/app/account/CQspNetworkSettings.h"

#include <chrono>
#include <utility>

#include "Lb/LbNet/CLbDns.h"
#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbNet/CLbSocket.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

// Compared with GetAddress so that a loopback address counts like an empty one.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kSRVTimeoutMs = 800;
constexpr uint16_t kSIPPort = 5060;
constexpr uint16_t kRTPBasePort = 6000;
constexpr uint16_t kBurrowsPort = 13838;
// Accounts are read as numbers 0 to 9, where 0 means the keys without a number.
constexpr int kAccountCount = 10;

// Account 0 uses the bare key; for any other n, n is appended to the key to give that account's
// numbered key.
CLbString AccountKey(const char* key, int n) {
    CLbString text(key);
    if (n != 0) {
        text += n;
    }
    return text;
}

// Keeps every address, duplicates included, unlike AppendNew.
void AppendAll(CLbIpAddressList* list, const CLbIpAddressList& more) { list->AddTailList(&more); }

// Appends the non-empty addresses the list does not hold yet (same address and port).
void AppendNew(CLbIpAddressList* list, const CLbIpAddressList& more) {
    LbForEachIpAddress(more, [list](const CLbIpAddress& address) {
        if (address.IsEmpty()) {
            return;
        }
        bool known = false;
        LbForEachIpAddress(*list, [&](const CLbIpAddress& existing) { known = known || existing.IsEqual(address); });
        if (!known) {
            list->AddTail(address);
        }
    });
}

void AppendResolved(CLbIpAddressList* list, const CLbString& host, uint16_t port) {
    CLbIpAddressList found;
    // Resolved with the given default port, then only new addresses are added, so a DNS server
    // listed twice appears once.
    LbResolveHost(host, &found, port, true);
    AppendNew(list, found);
}

// SRV first, then the host name itself with the service's usual port.
void AppendServiceHost(CLbIpAddressList* list, const char* service, const CLbString& host,
                       const CLbIpAddressList& dnsServers, uint16_t port) {
    CLbIpAddressList found;
    LbDnsResolveSRV(service, host, dnsServers, &found, 0, kSRVTimeoutMs);
    if (found.IsEmpty()) {
        LbResolveHost(host, &found, port, true);
    }
    // All results are appended, duplicates included.
    AppendAll(list, found);
}

bool IsEmptyOrLoopback(const CLbIpAddress& address) { return address.IsEmpty() || address.GetAddress() == kLoopback; }

}  // namespace

CQspNetworkSettings::CQspNetworkSettings() = default;

CQspNetworkSettings::~CQspNetworkSettings() = default;

// A function-local static: it is built on the first call, and the language makes that first
// construction thread-safe.
CQspNetworkSettings& CQspNetworkSettings::GetInstance() {
    static CQspNetworkSettings instance;
    return instance;
}

// When a store exists, settings reads and these records share the store's lock, so a reader never
// sees records half rebuilt while a load reads settings; m_ownLock serves only until a store
// exists.
CLbLock& CQspNetworkSettings::SettingsLock() {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    return store != nullptr ? store->GetSettingsLock() : m_ownLock;
}

void CQspNetworkSettings::GetSettingAddress(const CLbString& key, CLbIpAddress* address, const char* defaultText,
                                            uint16_t defaultPort) {
    CLbSafeLock guard(SettingsLock());
    CLbString text = QspGetSettingString(key, CLbString(defaultText));
    address->Resolve(text, defaultPort);
}

uint16_t CQspNetworkSettings::GetSettingPort(const CLbString& key, CLbIpAddress* address, uint16_t defaultPort) {
    CLbSafeLock guard(SettingsLock());
    // An unset key reads as 0. Example: with ListenSIPPort unset and the address at port 0, the
    // port becomes 5060; with the key at 5070, it becomes 5070 whatever the address held.
    const uint16_t port = static_cast<uint16_t>(QspGetSettingInt(key, 0));
    if (port != 0) {
        address->SetPort(port);
    } else if (address->GetPort() == 0) {
        address->SetPort(defaultPort);
    }
    return address->GetPort();
}

namespace {

// The address named, port 0, when a socket of this machine can bind it; else every address (a
// named address the machine no longer has would leave the phone deaf), which the log tells.
CLbIpAddress BindableOrAny(const CLbIpAddress& named, const char* what) {
    // Only the address is tried; port 0 lets the probe bind without colliding with a port a
    // running socket already holds.
    CLbIpAddress bind(named.GetAddress(), 0);
    // Address 0 already means every address, so it needs no probe.
    if (bind.GetAddress() == 0) return bind;
    CLbSocket probe;
    // Binding a datagram socket succeeds only for an address held by one of the machine's
    // interfaces; the probe is closed at once either way.
    const bool ok = probe.Create(CLbSocket::kDatagram) && probe.Bind(bind);
    probe.Close();
    if (ok) return bind;
    CLbString text("network settings: the listen ");
    text += what;
    text += " address ";
    text += named.GetAddressString(false);
    text += " is none of this machine's; listening on every address";
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, "", 0);
    return CLbIpAddress(0, 0);
}

}  // namespace

bool CQspNetworkSettings::LoadNetworkSettings() {
    // The whole load holds the settings lock, so readers see either the old records or the
    // finished new ones.
    CLbSafeLock guard(SettingsLock());

    // Numeric servers now; names wait for the first GetDnsServers (no look-up holds up the start).
    m_dnsEntries.clear();
    // Raised so that a GetDnsServers call still resolving names from the previous entries does not
    // store its stale result.
    ++m_nDnsGeneration;
    auto addServer = [this](const char* key) {
        const CLbString host = QspGetSettingString(CLbString(key), CLbString());
        if (host.IsEmpty()) return;
        TDnsServerEntry entry;
        // Numeric hosts become addresses at once, with port 53; names are kept in entry.name for
        // later.
        if (LbIsNumericHost(host)) AppendResolved(&entry.addresses, host, 53);
        else entry.name = host;
        m_dnsEntries.push_back(entry);
    };
    addServer("DNS:PrimaryDNSServer");
    addServer("DNS:SecondaryDNSServer");
    // The order is primary, secondary, the machine's own servers, then the provider server, and
    // the merged list keeps this order.
    TDnsServerEntry machine;
    LbGetDnsServers(&machine.addresses);
    m_dnsEntries.push_back(machine);
    addServer("DNS:ProviderDNSServer");
    // Ends true if any entry still carries a name, so the next GetDnsServers resolves it.
    m_bDnsNamesPending = false;
    m_dnsServers.RemoveAll();
    for (const TDnsServerEntry& entry : m_dnsEntries) {
        AppendNew(&m_dnsServers, entry.addresses);
        m_bDnsNamesPending = m_bDnsNamesPending || !entry.name.IsEmpty();
    }

    // Cleared on every load so nothing from an earlier load survives; in auto-detect mode the bind
    // addresses stay cleared, which means every address.
    m_listenSIPAddress.Clear();
    m_listenRTTPAddress.Clear();
    m_sipBindAddress.Clear();
    m_rtpBindAddress.Clear();
    CLbIpAddress sip;
    // Manual mode applies only when the key is 0; an unset key defaults to 1 (auto-detect), where
    // sip stays empty and is learned below.
    if (QspGetSettingInt(CLbString("hosts:AutoDetectNetworkSettings"), 1) == 0) {
        // A NAT address held from before, including one set through SetNATFirewallAddress, is
        // restored when the setting leaves it empty.
        CLbIpAddress previousNAT(m_natFirewallAddress);
        m_natFirewallAddress.Clear();
        GetSettingAddress(CLbString("hosts:ListenSIPAddress"), &sip, "0.0.0.0", 0);
        GetSettingAddress(CLbString("hosts:ListenRTTPAddress"), &m_listenRTTPAddress, "0.0.0.0", 0);
        // The addresses named are the ones to listen on, even one the advertised address is
        // learned past (loopback): a person who names one wants nothing reachable elsewhere.
        m_sipBindAddress = BindableOrAny(sip, "SIP");
        m_rtpBindAddress = BindableOrAny(m_listenRTTPAddress, "RTP");
        GetSettingAddress(CLbString("hosts:NATFirewallAddress"), &m_natFirewallAddress, "0.0.0.0", 0);
        if (m_natFirewallAddress.IsEmpty()) {
            m_natFirewallAddress = previousNAT;
        }
    }
    // Both run in every mode; in auto mode they give the still-empty sip record its port, e.g.
    // 5060 when ListenSIPPort is unset.
    GetSettingPort(CLbString("hosts:ListenSIPPort"), &sip, kSIPPort);
    GetSettingPort(CLbString("hosts:ListenRTTPBasePort"), &m_listenRTTPAddress, kRTPBasePort);

    // Set when the machine has a public interface and a different, non-loopback private one; the
    // address is then relearned toward the servers even though sip is set.
    bool ambiguous = false;
    if (sip.IsEmpty()) {
        bool multiple = false;
        CLbIpAddress publicAddress;
        CLbIpAddress privateAddress;
        const bool havePublic = LbFindLocalPublicAddress(&publicAddress, sip.GetPort(), &multiple);
        const bool havePrivate = LbFindLocalPrivateAddress(&privateAddress, sip.GetPort(), &multiple);
        if (havePublic) {
            sip = publicAddress;
            // Public and private interfaces: which one reaches the servers is not known yet.
            ambiguous = havePrivate && !privateAddress.IsLoopback() && !privateAddress.IsEqual(publicAddress);
        } else if (havePrivate) {
            sip = privateAddress;
        }
    }
    // A usable sip becomes the listen address, taking port 5060 if it still has none.
    if (!IsEmptyOrLoopback(sip)) {
        m_listenSIPAddress = sip;
        if (m_listenSIPAddress.GetPort() == 0) {
            m_listenSIPAddress.SetPort(kSIPPort);
        }
    }
    if (IsEmptyOrLoopback(m_listenSIPAddress) || ambiguous) {
        CLbIpAddressList candidates;
        QspDiscoverConfiguredServers(m_dnsServers, &candidates);
        bool learned = false;
        // `learned` keeps later servers from overriding the first route found; the walk still
        // visits every candidate.
        LbForEachIpAddress(candidates, [&](const CLbIpAddress& server) {
            CLbIpAddress local;
            if (!learned && QspLocalAddressToward(server, &local)) {
                m_listenSIPAddress.Set(local.GetAddress(), 0);
                learned = true;
            }
        });
        // The configured port still applies when the address had to be learned.
        if (m_listenSIPAddress.GetPort() == 0) {
            m_listenSIPAddress.SetPort(sip.GetPort() != 0 ? sip.GetPort() : kSIPPort);
        }
    }
    // The RTP record falls back to the SIP listen address with port 0.
    if (m_listenRTTPAddress.IsEmpty()) {
        m_listenRTTPAddress.Set(m_listenSIPAddress.GetAddress(), 0);
    }
    // With no NAT address configured or kept, the external address defaults to the local SIP
    // address.
    if (m_natFirewallAddress.IsEmpty()) {
        m_natFirewallAddress.Set(m_listenSIPAddress.GetAddress(), 0);
    }
    return true;
}

void CQspNetworkSettings::GetListenSIPAddress(CLbIpAddress* address) {
    CLbSafeLock guard(SettingsLock());
    *address = m_listenSIPAddress;
}

void CQspNetworkSettings::GetListenRTTPAddress(CLbIpAddress* address) {
    CLbSafeLock guard(SettingsLock());
    *address = m_listenRTTPAddress;
}

void CQspNetworkSettings::GetSIPBindAddress(CLbIpAddress* address) {
    CLbSafeLock guard(SettingsLock());
    *address = m_sipBindAddress;
}

void CQspNetworkSettings::GetRTTPBindAddress(CLbIpAddress* address) {
    CLbSafeLock guard(SettingsLock());
    *address = m_rtpBindAddress;
}

void CQspNetworkSettings::GetNATFirewallAddress(CLbIpAddress* address) {
    CLbSafeLock guard(SettingsLock());
    *address = m_natFirewallAddress;
}

void CQspNetworkSettings::SetNATFirewallAddress(const CLbIpAddress& address) {
    CLbSafeLock guard(SettingsLock());
    m_natFirewallAddress = address;
}

// Fast path: with no names pending, the merged list is copied under the lock.
void CQspNetworkSettings::GetDnsServers(CLbIpAddressList* servers) {
    std::vector<TDnsServerEntry> entries;
    uint32_t generation = 0;
    THostResolver resolver;
    {
        CLbSafeLock guard(SettingsLock());
        if (!m_bDnsNamesPending) {
            *servers = m_dnsServers;
            return;
        }
        // Entries, generation and resolver are copied so the look-up below works on private copies
        // while the lock is free.
        entries = m_dnsEntries;
        generation = m_nDnsGeneration;
        resolver = m_hostResolver;
    }
    // Outside the lock: the look-up may take seconds, and settings readers must not wait on it.
    CLbIpAddressList all;
    for (TDnsServerEntry& entry : entries) {
        if (!entry.name.IsEmpty()) {
            // A resolver set through SetHostResolver replaces the machine's resolver. Either way
            // the name is cleared, so the entry counts as resolved even when nothing was found.
            if (resolver) resolver(entry.name, 53, &entry.addresses);
            else LbResolveHost(entry.name, &entry.addresses, 53, true);
            entry.name.Empty();
        }
        AppendNew(&all, entry.addresses);
    }
    CLbSafeLock guard(SettingsLock());
    // A load between the two locks raised the generation, so its entries win and this result is
    // only returned. Example: generation 3 is copied, LoadNetworkSettings makes it 4, and the
    // check fails.
    if (generation == m_nDnsGeneration) {
        m_dnsEntries = entries;
        m_dnsServers = all;
        m_bDnsNamesPending = false;
    }
    *servers = all;
}

// Written under the mutex and notified after unlocking, so a woken waiter finds the flag already
// set.
void CQspNetworkSettings::SetSIPListeningAddress(const CLbIpAddress& address) {
    {
        std::lock_guard<std::mutex> guard(m_listeningMutex);
        m_sipListeningAddress = address;
        m_bSIPListening = true;
    }
    m_listeningChanged.notify_all();
}

bool CQspNetworkSettings::WaitSIPListeningAddress(uint32_t ms, CLbIpAddress* address) {
    std::unique_lock<std::mutex> guard(m_listeningMutex);
    // The predicate covers an address set before the wait began and spurious wake-ups.
    // SetSIPListeningAddress only ever sets the flag, so once it has run every later wait returns
    // at once.
    if (!m_listeningChanged.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_bSIPListening; }))
        return false;
    *address = m_sipListeningAddress;
    return true;
}

void CQspNetworkSettings::SetHostResolver(THostResolver resolver) {
    CLbSafeLock guard(SettingsLock());
    m_hostResolver = std::move(resolver);
}

bool CQspNetworkSettings::LoadProxyInfo(int n, CQspProxyInfo& record, bool tolerate, bool* changed) {
    CLbSafeLock guard(SettingsLock());
    if (changed != nullptr) {
        *changed = false;
    }
    // Cleared so that, after the setters below, it tells whether this load changed the record; it
    // is cleared again before returning.
    record.m_byChanged = 0;
    // The current merged list, which holds no address yet for servers whose names are still
    // pending.
    record.SetDnsServers(m_dnsServers);

    auto text = [n](const char* key) { return QspGetSettingString(AccountKey(key, n), CLbString()); };
    auto number = [n](const char* key, int32_t fallback) { return QspGetSettingInt(AccountKey(key, n), fallback); };
    // For int fields without a setter: assign the value and mark the record changed only when the
    // value differs.
    auto setFlag = [&record](int32_t& field, int32_t value) {
        if (field != value) {
            field = value;
            record.m_byChanged = 1;
        }
    };
    // A value the record refuses ends the load, unless incomplete records are tolerated.
    auto refused = [&record, tolerate](bool ok) {
        if (ok || tolerate) {
            return false;
        }
        record.Reset();
        return true;
    };

    record.SetServerAssignedGloballyUniqueAccountID(text("general:ServerAssignedGloballyUniqueAccountID"));
    record.SetUpdateUserSettingsURL(text("general:UpdateUserSettingsURL"));
    record.SetProviderWebURL(text("general:ProviderWebURL"));
    // The || chains stop at the first refusal. With tolerate, refused is always false, so every
    // setter runs and a refusing setter just leaves its field as it was.
    if (refused(record.SetProxyServer(text("general:ProxyServer"))) ||
        refused(record.SetOutboundSIPProxy(text("general:OutboundSIPProxy")))) {
        return false;
    }
    // Missing keys take defaults: ProxyServerEnabled 1, UseVoiceMail 1, DirectDialIP 0, and -1
    // (neither forced on nor off) for SendInternalIP, ShouldRegister and
    // ShouldUseOutboundSIPProxy.
    setFlag(record.m_bProxyServerEnabled, number("general:ProxyServerEnabled", 1) != 0 ? 1 : 0);
    if (refused(record.SetUsername(text("general:Username"))) ||
        refused(record.SetAuthorizationUsername(text("general:AuthorizationUsername"))) ||
        refused(record.SetDisplayName(text("general:DisplayName"))) ||
        refused(record.SetDomain(text("general:Domain"))) ||
        refused(record.SetVoiceMailServer(text("general:VoiceMailServer")))) {
        return false;
    }
    record.SetForwardTo(text("general:ForwardTo"));
    if (refused(record.SetDialPrefixes(text("general:DialPrefixes")))) {
        return false;
    }
    record.SetUseVoiceMail(number("general:UseVoiceMail", 1) != 0);
    record.SetSendInternalIP(number("general:SendInternalIP", -1));
    setFlag(record.m_nShouldRegister, number("general:ShouldRegister", -1));
    record.SetShouldUseOutboundSIPProxy(number("general:ShouldUseOutboundSIPProxy", -1));
    setFlag(record.m_bDirectDialIP, number("general:DirectDialIP", 0) != 0 ? 1 : 0);
    // The password is read through QspGetSettingPassword, not the plain text getter.
    if (refused(record.SetPassword(QspGetSettingPassword(AccountKey("general:Password", n), CLbString())))) {
        return false;
    }

    if (changed != nullptr) {
        *changed = record.m_byChanged != 0;
    }
    record.m_byChanged = 0;
    // Checked last, so an account where nothing was refused but which is incomplete (e.g. without
    // DisplayName) is still reset and refused.
    if (!tolerate && !record.IsComplete()) {
        record.Reset();
        return false;
    }
    return true;
}

// Every line ends in '\n', the last one included, which LogNetworkSettings relies on.
CLbString CQspNetworkSettings::DescribeNetworkSettings() {
    CLbSafeLock guard(SettingsLock());
    CLbString text;
    text += "Listen SIP address: ";
    text += m_listenSIPAddress.GetAddressString(true);
    text += "\nListen RTP address: ";
    text += m_listenRTTPAddress.GetAddressString(true);
    text += "\nNAT firewall address: ";
    text += m_natFirewallAddress.GetAddressString(true);
    text += "\nDNS servers:";
    LbForEachIpAddress(m_dnsServers, [&text](const CLbIpAddress& server) {
        text += " ";
        text += server.GetAddressString(true);
    });
    text += "\n";
    return text;
}

void CQspNetworkSettings::LogNetworkSettings() {
    if (!g_bErrorSinkLogging) {
        return;
    }
    CLbString text = DescribeNetworkSettings();
    int start = 0;
    // Each '\n' ends one message, and DescribeNetworkSettings always ends in one, so no text is
    // left over.
    for (int end = text.Find(0, '\n'); end >= 0; end = text.Find(start, '\n')) {
        LbErrorSinkNotifyMessage(text.Mid(start, end - start), "", 0);
        start = end + 1;
    }
}

void QspDiscoverConfiguredServers(const CLbIpAddressList& dnsServers, CLbIpAddressList* servers) {
    // Accounts 0 to 9 come first, then the Burrows host, the key server under that host, then the
    // local-address server. LoadNetworkSettings takes the first with a route, so this order is the
    // preference.
    servers->RemoveAll();
    for (int n = 0; n < kAccountCount; ++n) {
        const CLbString proxy = QspGetSettingString(AccountKey("general:ProxyServer", n), CLbString());
        const CLbString outbound = QspGetSettingString(AccountKey("general:cOutboundProxy", n), CLbString());
        CLbIpAddressList found;
        // A proxy is resolved as a host with default port 5060. Without one, the outbound proxy is
        // tried by SRV; in either case it is then also resolved as a host.
        if (!proxy.IsEmpty()) {
            LbResolveHost(proxy, &found, kSIPPort, true);
        } else if (!outbound.IsEmpty()) {
            LbDnsResolveSRV("_sip._udp.", outbound, dnsServers, &found, 0, kSRVTimeoutMs);
        }
        AppendAll(servers, found);
        if (!outbound.IsEmpty()) {
            LbResolveHost(outbound, &found, kSIPPort, true);
            AppendAll(servers, found);
        }
    }
    const CLbString burrows = QspGetSettingString(CLbString("burrows:BurrowsHost"), CLbString());
    if (!burrows.IsEmpty()) {
        AppendServiceHost(servers, "_burrows._tcp.", burrows, dnsServers, kBurrowsPort);
    }
    // No setting names the key server's host: it is looked up under the Burrows host too.
    const CLbString veilcode = QspGetSettingString(CLbString("burrows:BurrowsHost"), CLbString());
    if (!veilcode.IsEmpty()) {
        AppendServiceHost(servers, "_veilcode._tcp.", veilcode, dnsServers, kBurrowsPort);
    }
    const CLbString discover = QspGetSettingString(CLbString("STUN:DiscoverLocalIPServer"), CLbString());
    if (!discover.IsEmpty()) {
        CLbIpAddressList found;
        LbResolveHost(discover, &found, 80, true);
        AppendAll(servers, found);
    }
}

bool QspLocalAddressToward(const CLbIpAddress& server, CLbIpAddress* local) {
    CLbSocket socket;
    bool found = false;
    // Connecting a UDP socket only fixes its peer: the system picks the route and source address
    // without sending, and an unbound result (address 0) counts as no route.
    if (socket.Create(CLbSocket::kDatagram)) {
        CLbIpAddress name;
        if (socket.Connect(server) && socket.GetSockName(&name) && name.GetAddress() != 0) {
            *local = name;
            found = true;
        }
        socket.Close();
    }
    return found;
}
