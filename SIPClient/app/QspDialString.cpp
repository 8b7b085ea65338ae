/*
 * Turns a dial string into a SIP URI through the first usable account. The text is trimmed and a
 * leading "sip:" is dropped without regard to case. Accounts 0 to 9 are tried in order, skipping
 * any that fails to load, is incomplete or has its proxy server disabled.
 */
#include "SIPClient/app/QspDialString.h"

#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/text/QspSIPCharacters.h"

bool QspMakeDialURI(const CLbString& text, CLbString* uri, int32_t* proxyId) {
    CLbString dialled(text);
    dialled.Trim();
    if (dialled.GetLength() >= 4 && dialled.Left(4).Compare("sip:", true) == 0) dialled = dialled.Mid(4);
    if (dialled.IsEmpty()) return false;
    for (int32_t n = 0; n < 10; ++n) {
        CQspProxyInfo account;
        bool changed = false;
        if (!CQspNetworkSettings::GetInstance().LoadProxyInfo(n, account, false, &changed) || !account.IsComplete() ||
            account.m_bProxyServerEnabled == 0)
            continue;
        CLbString result("sip:");
        if (dialled.Find(0, '@') >= 0 || account.m_bDirectDialIP != 0) {
            result += dialled;
        } else {
            result += QspEscapeSIPURLPart(dialled, eQspURLUser);
            result += "@";
            result += account.GetDomain().IsEmpty() ? CLbString(kQspPlaceholderDialDomain) : account.GetDomain();
        }
        // The outputs are written only on success, and each may be null.
        if (uri != nullptr) *uri = result;
        if (proxyId != nullptr) *proxyId = n;
        return true;
    }
    return false;
}
