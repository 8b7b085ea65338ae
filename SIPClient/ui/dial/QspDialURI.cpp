/*
 * Turns a typed dial string into the SIP URI of a call and the account that places it.
 * QspMakeDialURI cleans a copy of the text and passes each usable account to ConsiderRules, which
 * keeps the best dial-prefix entry so far in one shared TChoice. It then cuts the chosen prefix,
 * prepends its replacement and builds the URI for the chosen account. Accounts come only through
 * the loader passed in, and QspSettingsDialAccounts supplies one that reads the settings.
 */
#include "SIPClient/ui/dial/QspDialURI.h"

#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/text/QspSIPCharacters.h"

namespace {

bool StartsWithNoCase(const CLbString& text, const CLbString& prefix) {
    return text.GetLength() >= prefix.GetLength() && text.Left(prefix.GetLength()).Compare(prefix, true) == 0;
}

// A length field of a dial-prefix rule; 0 when it is not a number.
int32_t RuleLength(const CLbString& field) {
    const std::string text = field.GetUTF8();
    if (text.empty() || text.size() > 4) return 0;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A "user@host" text goes out as it is typed: it must not carry what would break the request
// line or a header it is copied into.
bool IsPlainURIText(const CLbString& text) {
    for (const char* p = text.GetUTF8(); *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"') return false;
    }
    return true;
}

// The running choice across accounts. chosen starts as the preferred account (-1 for none).
// fallback is the first usable account without rules, and bestLength is the longest prefix taken
// so far.
struct TChoice {
    int32_t chosen;
    int32_t fallback = -1;
    int32_t bestLength = 0;
    bool exactSeen = false;
    bool prefixTaken = false;
    CLbString prefix;
    CLbString replacement;
};

// Rules are read as flat triples of prefix, replacement and length; a list ending inside a triple
// leaves the missing fields empty. For example, with "0049123", account 0's ("00", "+") is taken,
// then account 1's ("0049", "") replaces it because its prefix is longer.
void ConsiderRules(const CQspProxyInfo& account, int32_t id, const CLbString& text, TChoice& c) {
    const CLbStringList& rules = account.GetDialPrefixRules();
    if (rules.IsEmpty()) {
        if (c.fallback == -1) c.fallback = id;
        return;
    }
    const int32_t characters = text.GetCharCount();
    for (auto* pos = rules.GetHeadPosition(); pos != nullptr;) {
        const CLbString prefix = rules.GetNext(pos);
        const CLbString replacement = pos != nullptr ? rules.GetNext(pos) : CLbString();
        const CLbString lengthField = pos != nullptr ? rules.GetNext(pos) : CLbString();
        const bool exactBefore = c.exactSeen;
        bool exact = false;
        const int32_t length = RuleLength(lengthField);
        // A matching length sets exactSeen before the prefix is checked, so from then on only
        // entries that name a length can be taken.
        if (length != 0) {
            if (characters != length) continue;
            c.exactSeen = true;
            exact = true;
        }
        // A prefix must match and be strictly longer than the best so far, so an equal-length
        // prefix never displaces an earlier one.
        if (!prefix.IsEmpty() && (prefix.GetLength() <= c.bestLength || !StartsWithNoCase(text, prefix))) continue;
        if (c.exactSeen) {
            if (!exact) continue;
            if (prefix.IsEmpty() && exactBefore) continue;
        } else if (prefix.IsEmpty() && (c.prefixTaken || c.fallback != -1)) {
            continue;
        }
        c.prefix = prefix;
        c.replacement = replacement;
        if (!prefix.IsEmpty()) {
            c.bestLength = prefix.GetLength();
            c.prefixTaken = true;
        }
        c.chosen = id;
    }
}

}  // namespace

bool QspIsDialAccountUsable(const CQspProxyInfo& account) {
    return account.IsComplete() && account.m_bProxyServerEnabled != 0;
}

std::string QspDialAccountLacks(const CQspProxyInfo& account) {
    std::string lacks;
    auto add = [&](const char* what) { lacks += (lacks.empty() ? "" : ", ") + std::string(what); };
    if (account.GetDisplayName().IsEmpty()) add("no display name");
    if (account.m_bDirectDialIP == 0) {
        if (account.GetDomain().IsEmpty()) add("no domain");
        if (account.GetUsername().IsEmpty()) add("no user name");
    }
    if (lacks.empty() && account.m_bProxyServerEnabled == 0) add("not enabled");
    return lacks;
}

bool QspMakeDialURI(CLbString& text, int32_t* proxyId, int32_t preferred, const TQspDialOptions& options,
                    const TQspDialAccountLoader& load) {
    // *proxyId is 0 on every failure, and text is written only at the end, so a failure leaves it
    // as given.
    if (proxyId != nullptr) *proxyId = 0;
    if (text.IsEmpty() || !load) return false;
    CLbString dialled(text);
    if (options.speedDial) {
        int32_t named = -1;
        // The look-up may rewrite the copy; only a hit naming an account replaces preferred.
        if (options.speedDial(dialled, &named) && named != -1) preferred = named;
    }
    if (StartsWithNoCase(dialled, CLbString("sip:"))) dialled = dialled.Mid(4);
    for (const char* s = options.stripCharacters.GetUTF8(); *s != '\0'; ++s) {
        const char strip[2] = {*s, '\0'};
        dialled.Remove(strip);
    }
    if (dialled.IsEmpty()) return false;

    if (preferred < 0 || preferred >= kQspDialAccountCount) preferred = -1;
    TChoice c;
    c.chosen = preferred;
    for (int32_t id = 0; id < kQspDialAccountCount; ++id) {
        if (preferred != -1 && id != preferred) continue;
        CQspProxyInfo account;
        if (!load(id, account) || !QspIsDialAccountUsable(account)) continue;
        ConsiderRules(account, id, dialled, c);
    }
    // Cut by byte length, then the replacement goes in front: "00" with "+" turns "0049123" into
    // "+49123".
    if (!c.prefix.IsEmpty() && StartsWithNoCase(dialled, c.prefix)) dialled = dialled.Mid(c.prefix.GetLength());
    if (!c.replacement.IsEmpty()) {
        CLbString replaced(c.replacement);
        replaced += dialled;
        dialled = replaced;
    }
    if (c.chosen == -1) c.chosen = c.fallback;
    if (c.chosen == -1) return false;
    CQspProxyInfo account;
    // Loaded again because the loop kept no record; the account must still be usable.
    if (!load(c.chosen, account) || !QspIsDialAccountUsable(account)) return false;
    if (dialled.IsEmpty()) return false;

    CLbString uri("sip:");
    // A text with an '@' goes in unescaped only when URIs may be dialled. A direct-IP account
    // takes the text as the host. Otherwise, the text is escaped as the user part and the domain,
    // or the placeholder, is appended.
    if (dialled.Find(0, '@') >= 0) {
        if (!options.allowDialURI || !IsPlainURIText(dialled)) return false;
        uri += dialled;
    } else if (account.m_bDirectDialIP != 0) {
        // The text names the host to call.
        if (!IsPlainURIText(dialled)) return false;
        uri += dialled;
    } else {
        uri += QspEscapeSIPURLPart(dialled, eQspURLUser);
        uri += "@";
        uri += account.GetDomain().IsEmpty() ? CLbString(kQspPlaceholderDialDomain) : account.GetDomain();
    }
    text = uri;
    if (proxyId != nullptr) *proxyId = c.chosen;
    return true;
}

TQspDialAccountLoader QspSettingsDialAccounts() {
    return [](int32_t account, CQspProxyInfo& record) {
        bool changed = false;
        return CQspNetworkSettings::GetInstance().LoadProxyInfo(account, record, false, &changed);
    };
}

TQspDialOptions QspDialOptionsFromSettings() {
    TQspDialOptions options;
    options.allowDialURI = QspGetSettingInt(CLbString("settings:AllowDialURI"), 1) != 0;
    options.stripCharacters = QspGetSettingString(CLbString("settings:DialStripCharacters"), CLbString());
    return options;
}
