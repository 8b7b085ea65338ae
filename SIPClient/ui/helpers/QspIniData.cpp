/*
 * Reads string and unsigned-integer values out of a parsed INI settings map, using a default when
 * the key is absent.
 */
#include "SIPClient/ui/helpers/QspIniData.h"

#include "Lb/LbUtils/CLbNumeric.h"

CLbString QspGetIniDataString(TQspSettingsMap& map, const CLbString& key, const CLbString& defaultValue) {
    const CLbString* value = QspMapFind(map, key);
    return value ? *value : defaultValue;
}

uint32_t QspGetIniDataInt(TQspSettingsMap& map, const CLbString& key, uint32_t defaultValue) {
    const CLbString* value = QspMapFind(map, key);
    if (!value) return defaultValue;
    CLbNumeric number(*value);
    number.SetRadix(10);
    uint32_t result = 0;
    // A value that is present but does not parse gives 0, not the default.
    if (!number.ParseUInt32(&result)) return 0;
    return result;
}
