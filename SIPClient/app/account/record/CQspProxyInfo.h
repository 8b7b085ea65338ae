#pragma once
// One SIP account as the settings describe it: credentials, domain, proxy and outbound proxy,
// voice-mail and forwarding targets, dial prefixes and the register / outbound / internal
// address switches. Every setter cleans and checks its text and notes whether the value
// changed, so that a caller can tell whether the account must register again.
//
// The record is a value: it knows no settings store, and resolves its proxies with the DNS
// servers it was given (the network settings hand them over when they load the record).
//
// The record knows no SIP classes: the voice-mail and forwarding targets are kept as their
// cleaned "sip:" texts (checked to name a host), and the SIP side builds URIs and Contacts
// from the record (see SIPClient/sip/transport/QspAccountAddresses.h).
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"

// Text cleaning the setters use (also used where account texts are typed in).
// Removes every space, then trims spaces, LF and TAB at both ends.
CLbString QspRemoveSpaces(const CLbString& text);
// TAB, CR and LF become spaces; double spaces collapse and the text is trimmed only when a
// double space occurred.
CLbString QspNormalizeDisplayName(const CLbString& text);
// QspRemoveSpaces, then the whole text falls back when a byte is not allowed in a SIP user.
CLbString QspValidateSIPUser(const CLbString& text, const CLbString& fallback);
// "host" or "host:port" with the host read by the SIP URI host rules; anything after the host
// other than a port is dropped; a bad text (or any port when ports are not allowed) falls back.
// *rejected (optional) tells whether the fallback was taken.
CLbString QspValidateHostAndPort(const CLbString& text, const CLbString& fallback, bool portsAllowed,
                                 bool* rejected = nullptr);
// The host of a "sip:" URI text ("" when it has none): [user[:password]@]host[:port][;...][?...].
CLbString QspSIPURIHost(const CLbString& uri);

class CLbStringList : public CLbList<CLbString> {
public:
    CLbStringList() : CLbList<CLbString>(11) {}
};

class CQspProxyInfo {
public:
    CQspProxyInfo();
    virtual ~CQspProxyInfo();
    CQspProxyInfo(const CQspProxyInfo& other);
    CQspProxyInfo& operator=(const CQspProxyInfo& other);
    void Assign(const CQspProxyInfo& other);

    // Empties the account texts, the address lists and the switches; the provider's three
    // texts (account id, update URL, web URL) and the further user names stay.
    void Reset();

    // Predicates. Firewall types are the line module's TFirewallType values.
    bool IsComplete() const;
    bool IsProxyResolvable();
    bool ShouldRegister() const;
    bool HasVoiceMail() const;
    bool ShouldForward() const;
    bool ShouldUseOutboundSIPProxy(int32_t firewallType);
    bool ShouldSendInternalIP(int32_t firewallType, const CLbIpAddress& address);

    // The DNS servers the SRV look-ups below ask; none until set.
    void SetDnsServers(const CLbIpAddressList& servers) { m_dnsServers = servers; }
    const CLbIpAddressList& GetDnsServers() const { return m_dnsServers; }

    // Fill the list with the proxy's (outbound proxy's) addresses: the cache when allowed and
    // filled, else the configured text, else an SRV look-up of the domain. Blocks for DNS.
    void ResolveProxy(CLbIpAddressList* list, bool allowCache);
    void ResolveOutboundProxy(CLbIpAddressList* list, bool allowCache);
    // Whether requests sent to the address go through the outbound proxy: one of the addresses
    // it resolved to (its cache; asks no DNS).
    bool IsOutboundProxyAddress(const CLbIpAddress& address) const;
    // Whether the proxy or the outbound proxy resolved to the IP address, any port (their
    // caches; asks no DNS).
    bool HasResolvedTo(uint32_t address) const;

    bool SetServerAssignedGloballyUniqueAccountID(const CLbString& text);
    bool SetUpdateUserSettingsURL(const CLbString& text);
    bool SetProviderWebURL(const CLbString& text);
    bool SetForwardTo(const CLbString& text);
    bool SetProxyServer(const CLbString& text);
    bool SetOutboundSIPProxy(const CLbString& text);
    bool SetUsername(const CLbString& text);
    bool SetAuthorizationUsername(const CLbString& text);
    bool SetDisplayName(const CLbString& text);
    bool SetDomain(const CLbString& text);
    bool SetVoiceMailServer(const CLbString& text);
    bool SetDialPrefixes(const CLbString& text);
    bool SetPassword(const CLbString& text);
    void SetUseVoiceMail(bool use);
    void SetSendInternalIP(int32_t value);
    void SetShouldUseOutboundSIPProxy(int32_t value);

    const CLbString& GetServerAssignedGloballyUniqueAccountID() const { return m_strAccountID; }
    const CLbString& GetUpdateUserSettingsURL() const { return m_strUpdateURL; }
    const CLbString& GetProviderWebURL() const { return m_strProviderWebURL; }
    const CLbString& GetUsername() const { return m_strUsername; }
    // The user name followed by the further names.
    void GetUsernames(CLbStringList* names) const;
    const CLbStringList& GetFurtherUsernames() const { return m_furtherUsernames; }
    // Falls back to the user name.
    CLbString GetAuthorizationUsername() const;
    const CLbString& GetDisplayName() const { return m_strDisplayName; }
    const CLbString& GetPassword() const { return m_strPassword; }
    const CLbString& GetDomain() const { return m_strDomain; }
    const CLbString& GetProxyServer() const { return m_strProxyServer; }
    const CLbString& GetOutboundSIPProxy() const { return m_strOutboundProxy; }
    // "sip:" texts; empty when not set.
    const CLbString& GetVoiceMailServer() const { return m_strVoiceMailServer; }
    const CLbString& GetForwardTo() const { return m_strForwardTo; }
    // The rules, written back as "a;b;c;a;b;c..." with the trailing empty fields left out.
    CLbString GetDialPrefixes() const;
    // Three texts per rule, in order.
    const CLbStringList& GetDialPrefixRules() const { return m_dialPrefixes; }
    bool GetUseVoiceMail() const { return m_byUseVoiceMail != 0; }
    int32_t GetSendInternalIP() const { return m_nSendInternalIP; }
    int32_t GetShouldUseOutboundSIPProxy() const { return m_nShouldUseOutboundProxy; }

    // Written directly by the settings loader.
    int32_t m_bProxyServerEnabled;
    int32_t m_nShouldRegister;  // -1 not set
    int32_t m_bDirectDialIP;
    uint8_t m_byChanged;

private:
    bool SetText(CLbString& field, const CLbString& value);
    bool SetURIText(CLbString& field, const CLbString& text);
    void Resolve(const CLbString& server, const char* srvPrefix, CLbIpAddressList* cache, CLbIpAddressList* list,
                 bool allowCache);

    CLbString m_strAccountID;
    CLbString m_strUpdateURL;
    CLbString m_strProviderWebURL;
    CLbString m_strUsername;
    CLbString m_strAuthorizationUsername;
    CLbString m_strDisplayName;
    CLbString m_strPassword;
    CLbString m_strDomain;
    CLbIpAddressList m_proxyAddresses;
    CLbString m_strProxyServer;
    CLbIpAddressList m_outboundProxyAddresses;
    CLbString m_strOutboundProxy;
    CLbString m_strVoiceMailServer;
    CLbString m_strForwardTo;
    uint8_t m_byUseVoiceMail;
    CLbStringList m_furtherUsernames;
    int32_t m_nSendInternalIP;
    int32_t m_nShouldUseOutboundProxy;
    CLbStringList m_dialPrefixes;
    CLbIpAddressList m_dnsServers;
};
