#pragma once
// The address records the transports bind to, made from the network settings: the DNS servers
// to ask, the SIP and RTP listen addresses with their ports and the NAT firewall (external)
// address; and the account records made from the numbered "general:" keys.
//
// The application module owns this state; until it holds it as members it reaches the one
// process-wide instance (GetInstance). Every operation holds the settings lock of the settings
// store while it reads or writes the records, and readers always get copies.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/account/CQspProxyInfo.h"

class CQspNetworkSettings {
public:
    CQspNetworkSettings();
    ~CQspNetworkSettings();
    CQspNetworkSettings(const CQspNetworkSettings&) = delete;
    CQspNetworkSettings& operator=(const CQspNetworkSettings&) = delete;

    static CQspNetworkSettings& GetInstance();

    // Fills the DNS server list and the three address records from the settings, learning the
    // local address where it is not configured or is ambiguous. Always true.
    bool LoadNetworkSettings();

    void GetListenSIPAddress(CLbIpAddress* address);
    void GetListenRTTPAddress(CLbIpAddress* address);
    void GetNATFirewallAddress(CLbIpAddress* address);
    // The local address the SIP (and relay) and the RTP sockets bind, port 0: the listen address
    // the settings name in manual mode ("hosts:AutoDetectNetworkSettings" 0), else any address.
    void GetSIPBindAddress(CLbIpAddress* address);
    void GetRTTPBindAddress(CLbIpAddress* address);
    void SetNATFirewallAddress(const CLbIpAddress& address);
    // The DNS servers in order. Servers the settings give by name are looked up here, at the
    // first need, not while the settings load: a start must not wait on a DNS server that does
    // not answer before its sockets listen.
    void GetDnsServers(CLbIpAddressList* servers);

    // The SIP module tells the address its socket is bound to (the bind address, which may be
    // any, and the port: a busy one moves it on), once it listens; the start-up summary waits
    // for it (up to `ms`) so that it says what is bound. False: not listening (yet).
    void SetSIPListeningAddress(const CLbIpAddress& address);
    bool WaitSIPListeningAddress(uint32_t ms, CLbIpAddress* address);

    // How names are resolved (host[:port], default port, out list); for tests. Empty: the
    // machine's resolver.
    using THostResolver = std::function<void(const CLbString&, uint16_t, CLbIpAddressList*)>;
    void SetHostResolver(THostResolver resolver);

    // The key read as text (default defaultText) and resolved with the default port.
    void GetSettingAddress(const CLbString& key, CLbIpAddress* address, const char* defaultText, uint16_t defaultPort);
    // A non-zero port setting wins; else a port the address already has; else defaultPort.
    uint16_t GetSettingPort(const CLbString& key, CLbIpAddress* address, uint16_t defaultPort);

    // Account n (0 reads the keys without a number, 1 to 9 with it) into the record. False (the
    // record reset) when a value is refused or the account is incomplete, unless tolerate is set.
    // The record takes the DNS servers of the last LoadNetworkSettings (not a change of the account).
    bool LoadProxyInfo(int n, CQspProxyInfo& record, bool tolerate, bool* changed);

    // The start-up report: listen SIP and RTP addresses, NAT address and DNS servers, one per
    // line; LogNetworkSettings sends each line to the error sinks when logging is on.
    CLbString DescribeNetworkSettings();
    void LogNetworkSettings();

private:
    CLbLock& SettingsLock();

    CLbLock m_ownLock;  // used only while no settings store exists
    CLbIpAddress m_listenSIPAddress;
    CLbIpAddress m_listenRTTPAddress;
    CLbIpAddress m_natFirewallAddress;
    CLbIpAddress m_sipBindAddress;
    CLbIpAddress m_rtpBindAddress;
    CLbIpAddressList m_dnsServers;
    // The DNS servers as the settings list them; a name is resolved on the first GetDnsServers.
    struct TDnsServerEntry {
        CLbString name;  // empty once resolved (or given as addresses)
        CLbIpAddressList addresses;
    };
    std::vector<TDnsServerEntry> m_dnsEntries;
    bool m_bDnsNamesPending = false;
    uint32_t m_nDnsGeneration = 0;  // grows with each load, so a stale look-up is not stored
    THostResolver m_hostResolver;
    std::mutex m_listeningMutex;
    std::condition_variable m_listeningChanged;
    CLbIpAddress m_sipListeningAddress;
    bool m_bSIPListening = false;
};

// The servers the configuration names (account proxies and outbound proxies, the Burrows host,
// the local-address server), resolved: a local address that reaches one of them is the one to use.
void QspDiscoverConfiguredServers(const CLbIpAddressList& dnsServers, CLbIpAddressList* servers);

// The local address the routing table picks toward a server (a connected UDP socket; no datagram
// is sent). False when no route leads there.
bool QspLocalAddressToward(const CLbIpAddress& server, CLbIpAddress* local);
