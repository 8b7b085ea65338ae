#pragma once
// The string-to-string map that holds INI settings, with the few lookups the settings code needs
// (find, set, remove, walk in order) written once over the pooled hash map.
#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbString.h"

typedef CLbListMap<CLbString, CLbString> TQspSettingsMap;

// The value of a key, or null when the map lacks it. Valid until the map changes.
const CLbString* QspMapFind(TQspSettingsMap& map, const CLbString& key);
bool QspMapHas(TQspSettingsMap& map, const CLbString& key);
// Sets the key's value; a new key (or an existing one) goes to the tail of the order list.
// False when memory ran out (the key is then left unset).
bool QspMapSet(TQspSettingsMap& map, const CLbString& key, const CLbString& value);
// Removes the key from its bucket and the order list; false when it was absent.
bool QspMapRemove(TQspSettingsMap& map, const CLbString& key);
