/*
 * Free functions that forward each settings read and write to the process-wide CQspSettingsStore
 * returned by GetInstance. When there is no store, reads return the caller's default and writes do
 * nothing. Composite values are spread over several keys built from one name: a rectangle uses
 * four integer keys and a colour uses three channel keys. CQspSettingsBatch holds the store's
 * settings lock and a registry batch on HKEY_CURRENT_USER for as long as it lives, and tears them
 * down in reverse order.
 */
#include "SIPClient/app/settings/QspSettings.h"

#include "Lb/LbUtils/CLbLock.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "platform/Registry.h"

// The settings lock comes first, as on every other path that reaches the registry under it.
CQspSettingsBatch::CQspSettingsBatch() {
    // Without a store neither member is made, so the batch does nothing and the destructor only
    // resets empty pointers.
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        m_guard = std::make_unique<CLbSafeLock>(store->GetSettingsLock());
        // The batch is made only once the guard holds the lock, so every write gathered into it
        // happens under the settings lock.
        m_batch = std::make_unique<vplat::RegBatch>(vplat::HKEY_CURRENT_USER);
    }
}

CQspSettingsBatch::~CQspSettingsBatch() {
    // The batch ends first, the reverse of construction order, so it is finished while the
    // settings lock is still held; only then is the lock let go.
    m_batch.reset();
    m_guard.reset();
}

CLbString QspGetSettingString(const CLbString& key, const CLbString& defaultValue) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    // Without a store the default comes back as a new string built from its UTF-8 text.
    return store != nullptr ? store->GetSettingString(key, defaultValue, true) : CLbString(defaultValue.GetUTF8());
}

int32_t QspGetSettingInt(const CLbString& key, int32_t defaultValue) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    return store != nullptr ? store->GetSettingInt(key, defaultValue) : defaultValue;
}

bool QspGetSettingBool(const CLbString& key, bool defaultValue) {
    // Booleans are stored as integers: the default becomes 1 or 0, and any nonzero stored value
    // reads as true (for example, a stored 2 gives true).
    return QspGetSettingInt(key, defaultValue ? 1 : 0) != 0;
}

void QspSetSettingString(const CLbString& key, const CLbString& value, bool toIni) {
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        store->SetSettingString(key, value, toIni);
    }
}

void QspSetSettingInt(const CLbString& key, int32_t value, bool toIni) {
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        store->SetSettingInt(key, value, toIni);
    }
}

void QspDeleteSetting(const CLbString& key) {
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        store->DeleteSetting(key);
    }
}

bool QspIsPermanentSetting(const CLbString& key) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    // False when there is no store.
    return store != nullptr && store->IsPermanentSetting(key);
}

void QspUnmarkPermanentSetting(const CLbString& key) {
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        store->UnmarkPermanentSetting(key);
    }
}

void QspApplySettingsText(const CLbString& prefix, IQspMenuUnlockSink* menuSink) {
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        store->ApplySettingsText(prefix, menuSink);
    }
}

void QspApplySettingsCommands(const CLbString& prefix, TQspSettingsMap* map, IQspMenuUnlockSink* menuSink,
                              bool allowUnlock) {
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        // Forwards to the overload that takes the store by reference; without a store no command
        // is applied.
        QspApplySettingsCommands(*store, prefix, map, menuSink, allowUnlock);
    }
}

CLbString QspGetSettingPassword(const CLbString& key, const CLbString& defaultValue) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    // Same fallback as QspGetSettingString: the default is rebuilt from its UTF-8 text when no
    // store exists.
    return store != nullptr ? store->GetSettingPassword(key, defaultValue) : CLbString(defaultValue.GetUTF8());
}

void QspSetSettingPassword(const CLbString& key, const CLbString& clearText, bool toIni) {
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) {
        store->SetSettingPassword(key, clearText, toIni);
    }
}

CLbString QspGetUIMessage(int32_t id) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    // An empty string when there is no store.
    return store != nullptr ? store->GetUIMessage(id) : CLbString();
}

TQspSettingRect QspGetSettingRect(const CLbString& name) {
    TQspSettingRect rect;
    // Each field is its own integer key. For example, name "main" reads "main:x", "main:y",
    // "main:width" and "main:height", so a rectangle that was never saved comes back as all zeros.
    rect.x = QspGetSettingInt(name + ":x", 0);
    rect.y = QspGetSettingInt(name + ":y", 0);
    rect.width = QspGetSettingInt(name + ":width", 0);
    rect.height = QspGetSettingInt(name + ":height", 0);
    return rect;
}

void QspSetSettingRect(const CLbString& name, const TQspSettingRect& rect, bool toIni) {
    // Four separate writes; a CQspSettingsBatch alive around the call gathers them into one.
    QspSetSettingInt(name + ":x", rect.x, toIni);
    QspSetSettingInt(name + ":y", rect.y, toIni);
    QspSetSettingInt(name + ":width", rect.width, toIni);
    QspSetSettingInt(name + ":height", rect.height, toIni);
}

uint32_t QspGetSettingColor(const CLbString& name, uint32_t defaultColor) {
    // Each channel's default is taken from the matching byte of defaultColor, and each stored
    // value is masked to 8 bits when the colour is reassembled. Example: defaultColor 0x00336699
    // with only ":g" stored as 0x1FF gives r 0x99, g 0xFF and b 0x33, so the result is 0x0033FF99.
    uint32_t r = static_cast<uint32_t>(QspGetSettingInt(name + ":r", static_cast<int32_t>(defaultColor & 255)));
    uint32_t g = static_cast<uint32_t>(QspGetSettingInt(name + ":g", static_cast<int32_t>((defaultColor >> 8) & 255)));
    uint32_t b = static_cast<uint32_t>(QspGetSettingInt(name + ":b", static_cast<int32_t>((defaultColor >> 16) & 255)));
    return (b & 255) << 16 | (g & 255) << 8 | (r & 255);
}

bool QspIsSecretSetting(const CLbString& key) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    // False when there is no store.
    return store != nullptr && store->IsSecretSetting(key);
}
