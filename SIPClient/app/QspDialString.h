#pragma once
// A dial string as a headless user gives it (a number, a user name, "user@host" or a "sip:"
// URI) made into the SIP URI to call and the account to call it through.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

// The domain used when the chosen account names none.
inline constexpr const char* kQspPlaceholderDialDomain = "vantro.invalid";

// Takes the first complete, enabled account (0 to 9). A leading "sip:" (any case) is dropped;
// a text with "@" is called as it is, a direct-dial account calls the text as the host, any
// other text becomes the user part at the account's domain. False (nothing written) for an
// empty text or when no account is usable.
bool QspMakeDialURI(const CLbString& text, CLbString* uri, int32_t* proxyId);
