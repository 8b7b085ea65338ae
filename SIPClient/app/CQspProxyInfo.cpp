/*
 * Holds one SIP account's settings. Each setter goes through SetText or a direct comparison, so
 * m_byChanged turns 1 only when a value actually differs, and only Reset turns it back to 0. A
 * change to the proxy, the outbound proxy or the domain also empties the address lists resolved
 * for the old value. Numeric switches use -1 for not set.
 */
#include "SIPClient/app/CQspProxyInfo.h"

namespace {

// Proxy texts are stripped of these characters at both ends before they are compared and stored.
const char kProxyTrimSet[] = " \t\n";

}  // namespace

CQspProxyInfo::CQspProxyInfo()
    : m_bProxyServerEnabled(1), m_nShouldRegister(-1), m_bDirectDialIP(0), m_byChanged(0), m_byUseVoiceMail(1),
      m_nSendInternalIP(-1), m_nShouldUseOutboundProxy(-1)
{
}

CQspProxyInfo::~CQspProxyInfo() = default;

void CQspProxyInfo::Reset()
{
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
    m_strDialPrefixes.Empty();
    // A record that has just been reset reads as unchanged.
    m_byChanged = 0;
}

bool CQspProxyInfo::IsComplete() const
{
    if (m_strDisplayName.IsEmpty()) {
        return false;
    }
    // For example, "Alice" with direct IP dialling is complete, while "Alice" with a domain but no
    // user name is not.
    return m_bDirectDialIP != 0 || (!m_strDomain.IsEmpty() && !m_strUsername.IsEmpty());
}

bool CQspProxyInfo::SetText(CLbString& field, const CLbString& value)
{
    // An equal value leaves both the field and m_byChanged untouched, so a setter called with the
    // current value marks nothing.
    if (field.Compare(value) == 0) {
        return false;
    }
    field = value;
    m_byChanged = 1;
    return true;
}

bool CQspProxyInfo::SetServerAssignedGloballyUniqueAccountID(const CLbString& text)
{
    // These setters return true whether or not the value changed. The change shows only in
    // m_byChanged.
    SetText(m_strAccountID, text);
    return true;
}

bool CQspProxyInfo::SetUpdateUserSettingsURL(const CLbString& text)
{
    SetText(m_strUpdateURL, text);
    return true;
}

bool CQspProxyInfo::SetProviderWebURL(const CLbString& text)
{
    SetText(m_strProviderWebURL, text);
    return true;
}

bool CQspProxyInfo::SetForwardTo(const CLbString& text)
{
    SetText(m_strForwardTo, text);
    return true;
}

bool CQspProxyInfo::SetProxyServer(const CLbString& text)
{
    CLbString server(text.GetUTF8());
    // For example, " proxy.local\n" is stored as "proxy.local", and it counts as no change if that
    // text is already stored.
    server.Trim(kProxyTrimSet);
    if (SetText(m_strProxyServer, server)) {
        m_proxyAddresses.RemoveAll();   // resolved for the old server
    }
    return true;
}

bool CQspProxyInfo::SetOutboundSIPProxy(const CLbString& text)
{
    CLbString server(text.GetUTF8());
    server.Trim(kProxyTrimSet);
    if (SetText(m_strOutboundProxy, server)) {
        m_outboundProxyAddresses.RemoveAll();
    }
    return true;
}

bool CQspProxyInfo::SetUsername(const CLbString& text)
{
    SetText(m_strUsername, text);
    return true;
}

bool CQspProxyInfo::SetAuthorizationUsername(const CLbString& text)
{
    SetText(m_strAuthorizationUsername, text);
    return true;
}

bool CQspProxyInfo::SetDisplayName(const CLbString& text)
{
    SetText(m_strDisplayName, text);
    return true;
}

bool CQspProxyInfo::SetDomain(const CLbString& text)
{
    // A domain is a host name alone; a port belongs to the proxy settings.
    if (text.Find(0, ':') >= 0) {
        return false;
    }
    if (SetText(m_strDomain, text)) {
        // Both lists are emptied because proxy addresses can depend on the domain.
        m_proxyAddresses.RemoveAll();
        m_outboundProxyAddresses.RemoveAll();
    }
    return true;
}

bool CQspProxyInfo::SetVoiceMailServer(const CLbString& text)
{
    SetText(m_strVoiceMailServer, text);
    return true;
}

bool CQspProxyInfo::SetDialPrefixes(const CLbString& text)
{
    SetText(m_strDialPrefixes, text);
    return true;
}

bool CQspProxyInfo::SetPassword(const CLbString& text)
{
    SetText(m_strPassword, text);
    return true;
}

void CQspProxyInfo::SetUseVoiceMail(bool use)
{
    // Stored as 1 or 0, so setting the same truth value twice marks no change.
    const uint8_t value = use ? 1 : 0;
    if (m_byUseVoiceMail != value) {
        m_byUseVoiceMail = value;
        m_byChanged = 1;
    }
}

void CQspProxyInfo::SetSendInternalIP(int32_t value)
{
    if (m_nSendInternalIP != value) {
        m_nSendInternalIP = value;
        m_byChanged = 1;
    }
}

void CQspProxyInfo::SetShouldUseOutboundSIPProxy(int32_t value)
{
    if (m_nShouldUseOutboundProxy != value) {
        m_nShouldUseOutboundProxy = value;
        m_byChanged = 1;
    }
}

CLbString CQspProxyInfo::GetAuthorizationUsername() const
{
    // An empty authorization name means the plain user name is used.
    return m_strAuthorizationUsername.IsEmpty() ? m_strUsername : m_strAuthorizationUsername;
}
