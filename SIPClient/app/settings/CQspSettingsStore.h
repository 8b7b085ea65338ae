#pragma once
// The program's settings: "section:key" texts looked up in the user's registry key (unless the key
// is pinned as permanent) and then in the INI map loaded from the INI texts; the caller's default
// when neither has the key. Setters write only on change, either into the INI map (in memory, for
// this run) or into the registry. Password-type values are stored enciphered.
//
// One store serves the whole process (GetInstance); the application module owns it. Every
// operation takes the settings lock, which is recursive, for its whole duration.
#include <cstdint>

#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettingsMap.h"

class IQspMenuUnlockSink;

class CQspSettingsStore {
public:
    // The registry root under the user's (and the system's) store, and its size limit.
    static constexpr const char* kDefaultRegistryRoot = "SOFTWARE\\Dialbeck\\Vantro";
    static constexpr int kRegistryRootSize = 780;  // bytes, NUL included
    // Marks a key that the INI map did not hold before it was first written in memory.
    static constexpr const char* kAbsentMarker = "E6AA93DD73C4420e806EAEC324A5A286";
    // Value (in the system store under the registry root) holding the password cipher key text.
    static constexpr const char* kPasswordKeySetting = "security:PasswordCipherKey";
    static constexpr int kPasswordBlockSize = 1024;

    CQspSettingsStore();
    ~CQspSettingsStore();
    CQspSettingsStore(const CQspSettingsStore&) = delete;
    CQspSettingsStore& operator=(const CQspSettingsStore&) = delete;

    // The process-wide store used by the global accessors (null when none).
    static CQspSettingsStore* GetInstance();
    static void SetInstance(CQspSettingsStore* store);
    // Changes each time a store is put in place (or taken away).
    static uint32_t GetInstanceGeneration();

    // Null or empty restores the default. A root longer than the field holds is cut to fit.
    void SetRegistryRoot(const char* root);
    CLbString GetRegistryRoot();

    CLbLock& GetSettingsLock() { return m_settingsLock; }
    // The INI map, for the start-up load (hold the settings lock while using it).
    TQspSettingsMap& GetIniMap() { return m_iniMap; }

    CLbString GetSettingString(const CLbString& key, const CLbString& defaultValue, bool useRegistry);
    int32_t GetSettingInt(const CLbString& key, int32_t defaultValue);
    void SetSettingString(const CLbString& key, const CLbString& value, bool toIni);
    void SetSettingInt(const CLbString& key, int32_t value, bool toIni);
    void DeleteSetting(const CLbString& key);
    void WriteSettingToIni(const CLbString& key, const CLbString& value);
    bool IsPermanentSetting(const CLbString& key);
    void UnmarkPermanentSetting(const CLbString& key);
    CLbString GetSettingPassword(const CLbString& key, const CLbString& defaultValue);
    void SetSettingPassword(const CLbString& key, const CLbString& clearText, bool toIni);
    // Whether the key holds a secret: written as a password (enciphered in the registry, or in
    // memory through the password setter), named as one (a key name holding "password" or
    // "passwd"), or one of the session cookies (QspBuildCookieQuery's keys).
    bool IsSecretSetting(const CLbString& key);
    CLbString GetUIMessage(int32_t id);
    void ApplySettingsText(const CLbString& prefix, IQspMenuUnlockSink* menuSink);

private:
    CLbString GetPasswordKeyText();

    CLbLock m_settingsLock;
    TQspSettingsMap m_iniMap;
    TQspSettingsMap m_loadedValues;                // value each key had before its first write in memory
    TQspSettingsMap m_passwordKeys;                // keys written as passwords into the INI map
    CLbListMap<uint32_t, CLbString> m_uiMessages;  // UI message id -> text, read once
    char m_registryRoot[kRegistryRootSize];
};
