#pragma once
// One SIP account as the settings describe it: credentials, domain, proxy and outbound proxy,
// voice-mail and forwarding targets, dial prefixes and the register / outbound / internal
// address switches. Every setter notes whether the value changed, so that a caller can tell
// whether the account must register again.
//
// This is the plain record the settings loader fills; the text checks of the SIP side (URI
// parsing of the voice-mail and forwarding targets, host validation, dial-prefix rules) and the
// address resolution are not part of it yet.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"

class CQspProxyInfo {
public:
    CQspProxyInfo();
    virtual ~CQspProxyInfo();
    CQspProxyInfo(const CQspProxyInfo& other) = default;
    CQspProxyInfo& operator=(const CQspProxyInfo& other) = default;

    // Empties the account texts, the address lists and the switches; the provider's three
    // texts (account id, update URL, web URL) stay.
    void Reset();
    // A display name, and unless calls go straight to IP addresses, a domain and a user name.
    bool IsComplete() const;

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
    // Falls back to the user name.
    CLbString GetAuthorizationUsername() const;
    const CLbString& GetDisplayName() const { return m_strDisplayName; }
    const CLbString& GetPassword() const { return m_strPassword; }
    const CLbString& GetDomain() const { return m_strDomain; }
    const CLbString& GetProxyServer() const { return m_strProxyServer; }
    const CLbString& GetOutboundSIPProxy() const { return m_strOutboundProxy; }
    const CLbString& GetVoiceMailServer() const { return m_strVoiceMailServer; }
    const CLbString& GetForwardTo() const { return m_strForwardTo; }
    const CLbString& GetDialPrefixes() const { return m_strDialPrefixes; }
    bool GetUseVoiceMail() const { return m_byUseVoiceMail != 0; }
    int32_t GetSendInternalIP() const { return m_nSendInternalIP; }
    int32_t GetShouldUseOutboundSIPProxy() const { return m_nShouldUseOutboundProxy; }

    // Written directly by the settings loader.
    int32_t m_bProxyServerEnabled;
    int32_t m_nShouldRegister;   // -1 not set
    int32_t m_bDirectDialIP;
    uint8_t m_byChanged;

private:
    bool SetText(CLbString& field, const CLbString& value);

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
    int32_t m_nSendInternalIP;
    int32_t m_nShouldUseOutboundProxy;
    CLbString m_strDialPrefixes;
};
