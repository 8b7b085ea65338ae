#pragma once
// How a dial string becomes the SIP URI of a call and the account (proxy id) it goes through:
// a leading "sip:" goes, the configured strip characters go, the account is chosen by its dial
// prefixes (the longest matching prefix wins, an entry for exactly the dialled length wins over
// any prefix), the chosen prefix is replaced, and the text becomes "sip:user@domain".
#include <cstdint>
#include <functional>
#include <string>

#include "Lb/LbUtils/CLbString.h"

class CQspProxyInfo;

// The domain of an account that names none: a reserved name that never resolves (RFC 6761).
inline constexpr const char* kQspPlaceholderDialDomain = "invalid.invalid";
// Accounts are numbered 0 to 9.
inline constexpr int32_t kQspDialAccountCount = 10;

// Fills the record of an account; false when it cannot be read.
using TQspDialAccountLoader = std::function<bool(int32_t account, CQspProxyInfo& record)>;
// The phone book's speed-dial look-up: may replace the text and name an account (-1: none).
using TQspSpeedDial = std::function<bool(CLbString& text, int32_t* account)>;

struct TQspDialOptions {
    bool allowDialURI = true;   // settings:AllowDialURI
    CLbString stripCharacters;  // settings:DialStripCharacters
    TQspSpeedDial speedDial;    // none: no look-up
};

// An account places calls when it is complete and enabled.
bool QspIsDialAccountUsable(const CQspProxyInfo& account);
// What keeps an account from placing calls, as "no display name, no domain"; empty when usable.
std::string QspDialAccountLacks(const CQspProxyInfo& account);

// Rewrites `text` into the URI to call and gives the account in *proxyId (0 on failure).
// `preferred` (-1 for none) restricts the choice to that account. False, leaving `text` as it
// was, for an empty text, a text that is empty once cleaned, a "user@host" text while dialling
// URIs is off or that holds characters no URI may carry, or when no usable account is left.
bool QspMakeDialURI(CLbString& text, int32_t* proxyId, int32_t preferred, const TQspDialOptions& options,
                    const TQspDialAccountLoader& load);

// The accounts and options as the settings give them.
TQspDialAccountLoader QspSettingsDialAccounts();
TQspDialOptions QspDialOptionsFromSettings();
