#include "SIPClient/app/QspSettingsMap.h"

namespace {

// The map hashes string keys without case when its flag says so; lookups must use the same hash.
uint32_t HashOf(TQspSettingsMap& map, const CLbString& key)
{
    return map.IsCaseInsensitive() ? LbHashKeyNoCase(key) : LbHashKey(key);
}

}  // namespace

const CLbString* QspMapFind(TQspSettingsMap& map, const CLbString& key)
{
    auto* node = map.FindInBucket(HashOf(map, key), key);
    return node != nullptr ? &map.GetValue(node) : nullptr;
}

bool QspMapHas(TQspSettingsMap& map, const CLbString& key)
{
    return map.FindInBucket(HashOf(map, key), key) != nullptr;
}

bool QspMapSet(TQspSettingsMap& map, const CLbString& key, const CLbString& value)
{
    return map.SetAt(nullptr, key, value) != nullptr;
}

bool QspMapRemove(TQspSettingsMap& map, const CLbString& key)
{
    auto* node = map.FindInBucket(HashOf(map, key), key);
    if (node == nullptr) {
        return false;
    }
    map.UnlinkFromBucket(node);
    map.UnlinkFromList(node);
    map.FreeNode(node);
    return true;
}
