#pragma once
// The INI-form answers of the provisioning service and the login servers, read the one way the
// provisioning dialog, the custom login and the one-time account download share: the success
// flag, the failure text, the welcome page, the country list of the provisioning data, and the
// settings commands an answer carries. Answers are hostile network input: reading never fails
// or crashes, and commands aimed at the read-only system store (library and plug-in paths, the
// cipher key) are dropped before anything is applied.
#include <cstdint>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettingsMap.h"

class IQspMenuUnlockSink;

struct TQspAccountAnswer {
    bool success = false;  // "_no_section:Success" non-zero
    CLbString failure;     // "_no_section:Failure"
    CLbString welcomeURL;  // "_no_section:WelcomeWebURL"
};

// Parses the answer into `map` (emptied first; null or empty text leaves it empty) and reads
// its plain keys. A null text (a failed request) is an answer without success or failure text.
TQspAccountAnswer QspReadAccountAnswer(const char* text, TQspSettingsMap* map);

// Whether the setting ("section:key") belongs to what only the system store may say: the
// library and plug-in lists and the password cipher key.
bool QspIsSystemStoreSetting(const CLbString& key);
// Removes from a parsed answer every settings command whose target key is such a setting;
// returns how many were removed.
uint32_t QspDropSystemStoreCommands(TQspSettingsMap* map);
// Applies the answer's settings commands as downloaded data, after dropping the above and what
// no network text may set (QspDropNetworkRefusedSettings, each logged); "unlock" commands are
// never applied.
void QspApplyAnswerCommands(TQspSettingsMap* map, IQspMenuUnlockSink* menuSink);

// The provisioning data's country list, as the settings hold it after the data was applied:
// provisioning:CountryName<i> and provisioning:CountryCode<i> from 1 up to the first pair with
// an empty name or code; the selected index is the one whose code equals
// provisioning:DefaultCountry, else 0.
struct TQspCountryList {
    std::vector<CLbString> names;
    std::vector<uint32_t> codes;  // 0 where the code is no number
    uint32_t selected = 0;
};
// At most this many countries are read.
constexpr uint32_t kQspMaxCountries = 1000;
TQspCountryList QspReadCountryList();
