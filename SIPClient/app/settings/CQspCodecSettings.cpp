/*
 * Reads each configured codec's settings from the settings store by index, and caches the codec
 * count together with the maps between index and internal number. GetCodecCount alone fills the
 * maps, so the two map lookups find nothing until it has run; it counts again whenever the store
 * generation has changed. The per-field getters all go through GetCodecSettingInt or
 * GetCodecSettingString, which resolve the codec's section first and give 0 or empty for a missing
 * codec. Every public call takes the settings store's lock, or the instance's own lock while no
 * store exists.
 */
#include "SIPClient/app/settings/CQspCodecSettings.h"

#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspCodecNumbers.h"
#include "SIPClient/app/settings/QspSettings.h"

CQspCodecSettings::CQspCodecSettings() : m_nCodecCount(0), m_indexToNumber(101, 11), m_numberToIndex(101, 11) {}

CQspCodecSettings::~CQspCodecSettings() = default;

CQspCodecSettings& CQspCodecSettings::GetInstance() {
    static CQspCodecSettings instance;
    return instance;
}

// Sharing the store's lock keeps codec reads and the cached maps in step with other settings
// operations on that store.
CLbLock& CQspCodecSettings::SettingsLock() {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    return store != nullptr ? store->GetSettingsLock() : m_ownLock;
}

CLbString CQspCodecSettings::GetCodecSection(int32_t index) {
    // INT32_MAX is refused because index + 1 would overflow.
    if (index < 0 || index == INT32_MAX) {
        return CLbString();
    }
    CLbString key("codecs:codec");
    // Index 0 reads "codecs:codec1", and the value of that key names the codec's section.
    key += index + 1;
    return QspGetSettingString(key, CLbString());
}

CLbString CQspCodecSettings::GetCodecSettingKey(int32_t index, const char* name) {
    CLbSafeLock guard(SettingsLock());
    CLbString section = GetCodecSection(index);
    return section.IsEmpty() ? CLbString() : section + ":" + name;
}

int32_t CQspCodecSettings::GetCodecSettingInt(int32_t index, const char* name) {
    CLbSafeLock guard(SettingsLock());
    CLbString section = GetCodecSection(index);
    if (section.IsEmpty()) {
        return 0;
    }
    return QspGetSettingInt(section + ":" + name, 0);
}

CLbString CQspCodecSettings::GetCodecSettingString(int32_t index, const char* name) {
    CLbSafeLock guard(SettingsLock());
    CLbString section = GetCodecSection(index);
    if (section.IsEmpty()) {
        return CLbString();
    }
    return QspGetSettingString(section + ":" + name, CLbString());
}

int32_t CQspCodecSettings::GetCodecCount() {
    CLbSafeLock guard(SettingsLock());
    // Counted once per settings store: a store put in place later is read again.
    const uint32_t generation = CQspSettingsStore::GetInstanceGeneration();
    // A count of 0 is never treated as cached, so an empty list is counted again on every call
    // until a codec section appears.
    if (m_nCodecCount != 0 && generation == m_countedGeneration) {
        return m_nCodecCount;
    }
    m_countedGeneration = generation;
    int32_t count = 0;
    // Counting stops at the first missing section, so with codec1 and codec3 configured but no
    // codec2, the count is 1.
    while (!GetCodecSection(count).IsEmpty()) {
        ++count;
    }
    // The maps are rebuilt from scratch so that entries from a previous store do not survive a
    // recount.
    m_indexToNumber.RemoveAll();
    m_numberToIndex.RemoveAll();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t number = GetCodecInternalMagicNumber(i);
        m_indexToNumber.SetAt(static_cast<uint32_t>(i), number);
        // When two codecs share an internal number, GetCodecIndexByMagicNumber returns the higher
        // index.
        m_numberToIndex.SetAt(static_cast<uint32_t>(number), i);  // a later index wins
    }
    m_nCodecCount = count;
    return count;
}

int32_t CQspCodecSettings::GetCodecIndexByMagicNumber(int32_t internalNumber) {
    CLbSafeLock guard(SettingsLock());
    int32_t index = -1;
    // Nothing is counted here: the lookup sees the maps as the last GetCodecCount left them.
    return m_numberToIndex.Lookup(static_cast<uint32_t>(internalNumber), index) ? index : -1;
}

int32_t CQspCodecSettings::GetCodecMagicNumberByIndex(int32_t index) {
    CLbSafeLock guard(SettingsLock());
    int32_t number = 0;
    return m_indexToNumber.Lookup(static_cast<uint32_t>(index), number) ? number : 0;
}

bool CQspCodecSettings::CanChangeCodecEnabled(int32_t index) {
    CLbSafeLock guard(SettingsLock());
    CLbString section = GetCodecSection(index);
    return !section.IsEmpty() && !QspIsPermanentSetting(section + ":Enabled");
}

void CQspCodecSettings::SetCodecEnabled(int32_t index, bool enabled) {
    CLbSafeLock guard(SettingsLock());
    CLbString section = GetCodecSection(index);
    if (!section.IsEmpty()) {
        // The false argument sends the write to the registry, not the INI map.
        QspSetSettingInt(section + ":Enabled", enabled ? 1 : 0, false);
    }
}

// A missing codec reads 0 here, so it counts as disabled.
bool CQspCodecSettings::IsCodecEnabled(int32_t index) { return GetCodecSettingInt(index, "Enabled") != 0; }

bool CQspCodecSettings::IsCodecCarried(int32_t index) {
    CLbSafeLock guard(SettingsLock());
    // An out-of-range index is refused before the lookup, since the map would otherwise give 0 as
    // the internal number.
    return index >= 0 && index < GetCodecCount() &&
           QspIsCodecCarried(static_cast<uint32_t>(GetCodecMagicNumberByIndex(index)));
}

int32_t CQspCodecSettings::GetCodecOrder(int32_t index) { return GetCodecSettingInt(index, "Order"); }

int32_t CQspCodecSettings::GetCodecMagicNumber(int32_t index) { return GetCodecSettingInt(index, "MagicNumber"); }

CLbString CQspCodecSettings::GetCodecRTPMap(int32_t index) { return GetCodecSettingString(index, "RTPMap"); }

int32_t CQspCodecSettings::GetCodecDTMFSamplesPerFrame(int32_t index) {
    return GetCodecSettingInt(index, "DTMFSamplesPerFrame");
}

int32_t CQspCodecSettings::GetCodecInternalMagicNumber(int32_t index) {
    return GetCodecSettingInt(index, "InternalMagicNumber");
}

CLbString CQspCodecSettings::GetCodecDialPrefixesForceOn(int32_t index) {
    return GetCodecSettingString(index, "DialPrefixesForceOn");
}

CLbString CQspCodecSettings::GetCodecDialPrefixesForceOff(int32_t index) {
    return GetCodecSettingString(index, "DialPrefixesForceOff");
}
