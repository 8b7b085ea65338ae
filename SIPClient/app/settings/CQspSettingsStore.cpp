/*
 * Holds the program's settings: INI values loaded into a map, with the user's registry values
 * under a root path taking precedence unless the key is pinned by a "permanent:" entry. One store
 * at a time is published through a global pointer, with a generation counter that caches such as
 * the codec list compare. A write goes either to the registry or into the INI map; the first
 * in-memory write of a key saves its loaded value, or an absent marker, so that DeleteSetting can
 * put it back. Passwords are kept in the registry as one fixed-size CLbDES-enciphered block, and
 * UI message texts are read by id and cached. Every method holds m_settingsLock, and the methods
 * call one another while holding it.
 */
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#include <atomic>
#include <cstring>

#include "Lb/LbUtils/CLbDES.h"
#include "Lb/LbUtils/CLbMemoryStream.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/settings/QspIniText.h"

namespace {

// Read and replaced through SetInstance and GetInstance; the destructor clears it only when it
// still points at the store being destroyed.
std::atomic<CQspSettingsStore*> g_store{nullptr};
// Counts the stores put in place, so caches of what a store held know when to read again.
std::atomic<uint32_t> g_storeGeneration{0};

const char kStorePermanentPrefix[] = "permanent:";

// Key text of the password cipher when the system store does not name one. Values enciphered
// with one key text cannot be read back with another, so it stays this text by default.
const char kDefaultPasswordKey[] = "Vantro/settings/cipher:5b1e0c7a94d3f2861ea0b7c4";
static_assert(sizeof(kDefaultPasswordKey) == 48, "47 characters and the NUL");

// UI message ids 0.. in order; their texts are settings of the "ui_messages" section.
const char* const kUIMessageNames[] = {
    "DialTone",
    "Incoming",
    "Dialing",
    "Connecting",
    "Trying",
    "TryingSessionProgress",
    "Ringing",
    "Forwarding",
    "Queued",
    "Answering",
    "Reestablishing",
    "Connected",
    "PlacingOnHold",
    "CallOnHold",
    "SendingToVoiceMail",
    "Busy",
    "Reorder",
    "HangingUp",
    "Registered",
    "NotRegistered",
    "RegisterFailedNoProxy",
    "RegisterFailedError",
    "RegisterFailedTimeout",
    "LogoutRegistered",
    "LogoutNotRegistered",
    "CallTimer",
    "Transfer",
    "ForwardingToVoiceMail",
    "ForwardingIncomingCall",
    "HungUp",
    "BeingForwarded",
    "CallFailed",
    "Forwarded",
    "CallFrom",
    "CallSecureFrom",
    "CallIncomingFrom",
    "PreviouslyDialed",
    "ButtonVoiceMail",
    "ButtonForwardTo",
    "UpdateAvailableTitle",
    "UpdateAvailable",
    "SIPProxy",
    "OutBoundSIPProxy",
    "AccountCreateFailedTitle",
    "Balance",
    "MenuWindowTitle",
    "ReferCallForward",
    "TransferingNow",
    "ConnectingBurrows",
    "ConnectedBurrows",
    "YourPhoneNumberIs",
    "HoldFailed",
    "ResumeFailed",
};
// GetUIMessage refuses ids outside 0..kUIMessageCount-1, so the count ties each id to its name;
// adding a name makes the assertion fail until its expected count is raised.
constexpr int32_t kUIMessageCount = static_cast<int32_t>(sizeof(kUIMessageNames) / sizeof(kUIMessageNames[0]));
static_assert(kUIMessageCount == 53, "UI message ids 0 to 52");

// Clears memory that held clear text in a way the compiler may not drop.
void Wipe(void* data, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size-- > 0) {
        *p++ = 0;
    }
}

}  // namespace

CQspSettingsStore::CQspSettingsStore()
    : m_iniMap(true, 3607, 11), m_loadedValues(true, 101, 11), m_uiMessages(101, 11), m_registryRoot{} {
    // m_registryRoot is zeroed in the initializer list before this call fills it with the default
    // root.
    SetRegistryRoot(nullptr);
}

CQspSettingsStore::~CQspSettingsStore() {
    CQspSettingsStore* self = this;
    // The compare-exchange clears the published pointer only when it still holds this store, so
    // destroying a store that has already been replaced leaves the newer one in place; the
    // generation is not changed here.
    g_store.compare_exchange_strong(self, nullptr);
}

CQspSettingsStore* CQspSettingsStore::GetInstance() { return g_store.load(); }

void CQspSettingsStore::SetInstance(CQspSettingsStore* store) {
    // Every call, null included, bumps the generation, so a codec count taken under the first
    // store is counted again after a second store is installed.
    g_store.store(store);
    g_storeGeneration.fetch_add(1);
}

uint32_t CQspSettingsStore::GetInstanceGeneration() { return g_storeGeneration.load(); }

void CQspSettingsStore::SetRegistryRoot(const char* root) {
    CLbSafeLock guard(m_settingsLock);
    if (root == nullptr || root[0] == 0) {
        root = kDefaultRegistryRoot;
    }
    // Cut to the field, never past it (the root may come from the command line).
    std::memset(m_registryRoot, 0, sizeof(m_registryRoot));
    // A longer root is cut to one byte less than the field, and the last byte stays NUL from the
    // memset.
    size_t length = strnlen(root, sizeof(m_registryRoot) - 1);
    std::memcpy(m_registryRoot, root, length);
}

CLbString CQspSettingsStore::GetRegistryRoot() {
    CLbSafeLock guard(m_settingsLock);
    return CLbString(m_registryRoot);
}

bool CQspSettingsStore::IsPermanentSetting(const CLbString& key) {
    CLbSafeLock guard(m_settingsLock);
    int prefixLength = static_cast<int>(std::strlen(kStorePermanentPrefix));
    // Empty keys and keys that already begin with "permanent:" (in any case) are never pinned.
    // This also ends the recursion of GetSettingInt below, whose own call here receives the
    // "permanent:" key.
    if (key.IsEmpty() || key.Left(prefixLength).Compare(kStorePermanentPrefix, true) == 0) {
        return false;
    }
    CLbString pinKey = kStorePermanentPrefix + key;
    // In the INI map, the mere presence of the pin key pins the setting, whatever its value.
    if (QspMapHas(m_iniMap, pinKey)) {
        return true;
    }
    // A registry value "permanent:<key>" that is not 0 pins the key as well.
    return GetSettingInt(pinKey, 0) != 0;
}

CLbString CQspSettingsStore::GetSettingString(const CLbString& key, const CLbString& defaultValue, bool useRegistry) {
    CLbSafeLock guard(m_settingsLock);
    // With useRegistry false, only the INI map and the default are consulted; GetSettingPassword
    // reads this way so that the binary registry value is not read as text.
    if (useRegistry && !IsPermanentSetting(key)) {
        CLbString value;
        if (LbRegReadString(HKEY_CURRENT_USER, GetRegistryRoot(), key, value)) {
            return value;
        }
    }
    const CLbString* ini = QspMapFind(m_iniMap, key);
    // A copy of the text: the caller must not share the map's buffer.
    return CLbString(ini != nullptr ? ini->GetUTF8() : defaultValue.GetUTF8());
}

int32_t CQspSettingsStore::GetSettingInt(const CLbString& key, int32_t defaultValue) {
    CLbSafeLock guard(m_settingsLock);
    if (!IsPermanentSetting(key)) {
        DWORD value = 0;
        // The DWORD is read as signed, so 0xFFFFFFFF comes back as -1.
        if (LbRegReadDword(HKEY_CURRENT_USER, GetRegistryRoot(), key, value)) {
            return static_cast<int32_t>(value);
        }
    }
    const CLbString* ini = QspMapFind(m_iniMap, key);
    if (ini != nullptr) {
        // The INI text goes through QspParseSettingNumber and is then narrowed to 32 bits.
        return static_cast<int32_t>(QspParseSettingNumber(*ini));
    }
    return defaultValue;
}

void CQspSettingsStore::SetSettingString(const CLbString& key, const CLbString& value, bool toIni) {
    CLbSafeLock guard(m_settingsLock);
    // The default differs from the value, so that writing over an absent key counts as a change.
    CLbString current = GetSettingString(key, CLbString(value.IsEmpty() ? "foobar" : ""), true);
    // The comparison uses the value in effect (registry, then INI), so writing the value already
    // in effect changes nothing in either place.
    if (current.Compare(value) == 0) {
        return;
    }
    // The registry value is removed and the loaded INI value restored first, so an INI write is
    // not hidden by an older registry value, and a registry write starts from a clean value.
    DeleteSetting(key);
    if (toIni) {
        WriteSettingToIni(key, value);
    } else {
        LbRegWriteString(HKEY_CURRENT_USER, GetRegistryRoot(), key, value);
    }
}

void CQspSettingsStore::SetSettingInt(const CLbString& key, int32_t value, bool toIni) {
    CLbSafeLock guard(m_settingsLock);
    // The default again differs from the value (0 for a nonzero value, -1 for 0), so a write over
    // an absent key counts as a change.
    int32_t current = GetSettingInt(key, value != 0 ? 0 : -1);
    if (current == value) {
        return;
    }
    DeleteSetting(key);
    if (toIni) {
        // Stored as the unsigned text, so -1 reads "4294967295".
        WriteSettingToIni(key, CLbString(static_cast<unsigned long>(static_cast<uint32_t>(value))));
    } else {
        LbRegWriteDword(HKEY_CURRENT_USER, GetRegistryRoot(), key, static_cast<DWORD>(value));
    }
}

void CQspSettingsStore::DeleteSetting(const CLbString& key) {
    CLbSafeLock guard(m_settingsLock);
    LbRegDeleteValue(HKEY_CURRENT_USER, GetRegistryRoot(), key);
    const CLbString* saved = QspMapFind(m_loadedValues, key);
    if (saved == nullptr) {
        return;  // never written in memory: the loaded INI value stands
    }
    CLbString loaded(saved->GetUTF8());
    // The marker means the key had no INI value when it was first written in memory, so the key is
    // removed instead of set.
    if (loaded == kAbsentMarker) {
        QspMapRemove(m_iniMap, key);
    } else {
        QspMapSet(m_iniMap, key, loaded);
    }
}

void CQspSettingsStore::WriteSettingToIni(const CLbString& key, const CLbString& value) {
    CLbSafeLock guard(m_settingsLock);
    // Only the first in-memory write saves the loaded value; later writes leave it alone, so
    // DeleteSetting always goes back to what was loaded.
    if (!QspMapHas(m_loadedValues, key)) {
        const CLbString* current = QspMapFind(m_iniMap, key);
        QspMapSet(m_loadedValues, key, current != nullptr ? CLbString(current->GetUTF8()) : CLbString(kAbsentMarker));
    }
    QspMapSet(m_iniMap, key, value);
}

void CQspSettingsStore::UnmarkPermanentSetting(const CLbString& key) {
    CLbSafeLock guard(m_settingsLock);
    // Only the INI pin is removed; a nonzero registry value "permanent:<key>" still pins the key.
    QspMapRemove(m_iniMap, kStorePermanentPrefix + key);
}

CLbString CQspSettingsStore::GetPasswordKeyText() {
    // The key text sits in the read-only system store so an installation can set its own; the
    // default keeps values stored by earlier runs readable.
    CLbString keyText;
    if (LbRegReadString(HKEY_LOCAL_MACHINE, GetRegistryRoot(), CLbString(kPasswordKeySetting), keyText) &&
        !keyText.IsEmpty()) {
        return keyText;
    }
    return CLbString(kDefaultPasswordKey);
}

CLbString CQspSettingsStore::GetSettingPassword(const CLbString& key, const CLbString& defaultValue) {
    CLbSafeLock guard(m_settingsLock);
    CLbString result;
    if (!IsPermanentSetting(key)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        if (LbRegReadBinary(HKEY_CURRENT_USER, GetRegistryRoot(), key, &data, &size)) {
            if (data != nullptr && size > 0) {
                // The stored bytes go into a stream that the cipher reads from; the 3, 3 arguments
                // match those SetSettingPassword enciphers with.
                CLbMemoryStream stream(kPasswordBlockSize);
                stream.Write(data, size, nullptr);
                // plain has two zero bytes past the block, so the text taken from it always ends
                // at a NUL even when the deciphered block has none.
                char plain[kPasswordBlockSize + 2] = {};
                DWORD count = 0;
                CLbDES des;
                des.SetDecryptKey(GetPasswordKeyText().GetUTF8(), &stream, 3, 3);
                des.Read(plain, kPasswordBlockSize, &count);
                des.Flush();
                result = plain;
                Wipe(plain, sizeof(plain));
            }
            // The registry buffer is freed whether or not it held usable data.
            LbHeapFree(&data);
        }
    }
    // No usable registry value: the INI value, then the default.
    if (result.IsEmpty()) {
        result = GetSettingString(key, defaultValue, false);
    }
    return result;
}

void CQspSettingsStore::SetSettingPassword(const CLbString& key, const CLbString& clearText, bool toIni) {
    CLbSafeLock guard(m_settingsLock);
    if (toIni) {
        // Recording the key in m_passwordKeys lets IsSecretSetting treat it as secret even though
        // the INI map keeps it as clear text.
        QspMapSet(m_passwordKeys, key, CLbString());
        SetSettingString(key, clearText, true);
        return;
    }
    // One NUL-padded block, at most 1022 text bytes, so the read-back is always terminated.
    unsigned char block[kPasswordBlockSize] = {};
    size_t length = static_cast<size_t>(clearText.GetLength());
    if (length > kPasswordBlockSize - 2) {
        length = kPasswordBlockSize - 2;
    }
    std::memcpy(block, clearText.GetUTF8(), length);
    CLbMemoryStream stream(kPasswordBlockSize);
    {
        CLbDES des;
        des.SetEncryptKey(GetPasswordKeyText().GetUTF8(), &stream, 3, 3);
        DWORD count = 0;
        des.Write(block, kPasswordBlockSize, &count);
        des.Flush();
    }
    Wipe(block, sizeof(block));
    // Any earlier registry value is removed and the loaded INI value restored before the binary
    // value is written.
    DeleteSetting(key);
    LbRegWriteBinary(HKEY_CURRENT_USER, GetRegistryRoot(), key, static_cast<const BYTE*>(stream.GetBuffer()),
                     stream.GetLength());
}

bool CQspSettingsStore::IsSecretSetting(const CLbString& key) {
    CLbSafeLock guard(m_settingsLock);
    const int colon = key.Find(-2, ':', false, false);
    const CLbString name = colon >= 0 ? key.Mid(colon + 1) : key;
    // A key counts as secret when its name part contains "password" or "passwd", when it was
    // stored through SetSettingPassword with toIni, when it starts with the cookie prefix and is
    // longer than it, or when the user's registry holds a binary value for it.
    if (name.Find(0, "password", true) >= 0 || name.Find(0, "passwd", true) >= 0) return true;
    if (QspMapHas(m_passwordKeys, key)) return true;
    CLbString cookiePrefix = GetSettingString(CLbString("settings:plugin"), CLbString(), true);
    // "settings:plugin" replaces the cookie prefix when it is set.
    if (cookiePrefix.IsEmpty()) cookiePrefix = "cookies:cookie";
    if (key.GetLength() > cookiePrefix.GetLength() &&
        key.Left(cookiePrefix.GetLength()).Compare(cookiePrefix, true) == 0)
        return true;
    // Enciphered in the user's store: written as a password.
    BYTE* data = nullptr;
    DWORD size = 0;
    // Pinned keys are judged without the registry, because every read of a pinned key passes the
    // registry by.
    if (IsPermanentSetting(key) || !LbRegReadBinary(HKEY_CURRENT_USER, GetRegistryRoot(), key, &data, &size))
        return false;
    LbHeapFree(&data);
    return true;
}

CLbString CQspSettingsStore::GetUIMessage(int32_t id) {
    CLbSafeLock guard(m_settingsLock);
    uint32_t cacheKey = static_cast<uint32_t>(id);
    // The cache is checked before the range, and only texts of valid ids are stored, so
    // out-of-range ids are never cached. A cached text does not change when its "ui_messages:"
    // setting is written later in this store.
    auto* cached = m_uiMessages.Find(cacheKey);
    if (cached != nullptr) {
        return CLbString(m_uiMessages.GetValue(cached).GetUTF8());
    }
    if (id < 0 || id >= kUIMessageCount) {
        return CLbString();
    }
    CLbString text = GetSettingString(CLbString("ui_messages:") + kUIMessageNames[id], CLbString(), true);
    m_uiMessages.SetAt(nullptr, cacheKey, text);
    return text;
}

void CQspSettingsStore::ApplySettingsText(const CLbString& prefix, IQspMenuUnlockSink* menuSink) {
    CLbSafeLock guard(m_settingsLock);
    // The commands change the in-memory INI map directly, under the same lock as every other
    // access.
    QspApplySettingsCommands(*this, prefix, &m_iniMap, menuSink, false);
}
