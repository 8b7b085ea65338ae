/*
 * Thin wrappers over CLbListMap that give the settings code find, has, set and remove on its
 * string-to-string map.
 */
#include "SIPClient/app/settings/QspSettingsMap.h"

const CLbString* QspMapFind(TQspSettingsMap& map, const CLbString& key) {
    auto* node = map.Find(key);
    // Returns the address of the value held in the node rather than a copy, so the pointer lasts
    // only as long as that node does.
    return node != nullptr ? &map.GetValue(node) : nullptr;
}

bool QspMapHas(TQspSettingsMap& map, const CLbString& key) { return map.Find(key) != nullptr; }

bool QspMapSet(TQspSettingsMap& map, const CLbString& key, const CLbString& value) {
    // Success is judged solely by SetAt returning a non-null node.
    return map.SetAt(nullptr, key, value) != nullptr;
}

bool QspMapRemove(TQspSettingsMap& map, const CLbString& key) { return map.RemoveKey(key); }
