#pragma once
// Values of INI-form data the program downloaded (parsed with QspParseIniText): keys are
// "section:key", and keys before any section are "_no_section:key" (a server's plain answer,
// for example "_no_section:Balance"). The getters only read the map; any thread that owns the map
// may call them.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettingsMap.h"

// The value under the key, or the default when the map lacks the key. Keys compare as the map's
// case flag says.
CLbString QspGetIniDataString(TQspSettingsMap& map, const CLbString& key, const CLbString& defaultValue);
// The value as an unsigned decimal (text that does not parse gives 0), or the default when the
// map lacks the key.
uint32_t QspGetIniDataInt(TQspSettingsMap& map, const CLbString& key, uint32_t defaultValue);
