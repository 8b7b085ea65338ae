// The application module's start-up settings load and its registry upkeep.
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbFileFuncs.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/IQspUIServices.h"
#include "SIPClient/app/http/QspHTTPForm.h"
#include "SIPClient/app/http/QspHttpRequest.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/QspLanguageChooser.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/QspStartupSummary.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"

namespace {

constexpr uint32_t kBuiltInIniResource = 130;
constexpr int kLastStage = 3;

const char kBuildNumberKey[] = "general:PrivateBuildNumber";
const char kUpgradedKey[] = "general:UpgradedRegistryAtPrivateBuildNumber";
const char kCleanKey[] = "general:CleanRegistryPrivateBuildNumber";
const char kCleanedKey[] = "general:CleanedRegistryAtPrivateBuildNumber";
const char kProvisioningUrlKey[] = "message_window_settings:BackupCheckForMessagesURL";
const char kTextCapKey[] = "settings:MaxSettingsTextBytes";
const char kStartupHttpTimeoutKey[] = "settings:StartupHttpTimeoutMs";
constexpr int32_t kDefaultTextCap = 4 * 1024 * 1024;
constexpr int32_t kDefaultStartupHttpTimeoutMs = 5000;
// Beside the user's store: what a registry clean removed.
const char kCleanCopySuffix[] = ".before-clean";

// A registry clean keeps the language chosen moments before in the same start.
const char* const kKeptAcrossClean[] = {kQspLanguageSetting};

enum class Migration { CopyString, KeepDword, CopyDword, Delete, ToText };

struct STMigrationRow {
    const char* oldName;
    Migration action;
    const char* newName;
    bool numbered;  // also the names with the suffixes 1 to 10
};

const STMigrationRow kMigrationTable[] = {
    {"general:RegistrationServer", Migration::CopyString, "general:ProxyServer", true},
    {"settings:AudioDeviceID", Migration::KeepDword, "settings:SpeakerAudioDeviceID", false},
    {"settings:AudioDeviceID", Migration::CopyDword, "settings:MicrophoneAudioDeviceID", false},
    {"general:RegistrationServerEnabled", Migration::CopyDword, "general:ProxyServerEnabled", true},
    {"general:RegistrationServerPort", Migration::Delete, nullptr, true},
    {"general:UseInternalIP", Migration::Delete, nullptr, true},
    {"permanent:g711u:Enabled", Migration::Delete, nullptr, false},
    {"permanent:g711a:Enabled", Migration::Delete, nullptr, false},
    {"g711u_button:Hide", Migration::Delete, nullptr, false},
    {"g711a_button:Hide", Migration::Delete, nullptr, false},
    {kUpgradedKey, Migration::ToText, nullptr, false},
    {kBuildNumberKey, Migration::ToText, nullptr, false},
    {kCleanedKey, Migration::ToText, nullptr, false},
    {"settings:MillisecondsUntilAutoAnswer", Migration::Delete, nullptr, false},
    {"settings:ForceSpeakerKHzRate", Migration::CopyDword, "settings:ForceSpeakerHzRate", false},
    {"settings:ForceMicrophoneKHzRate", Migration::CopyDword, "settings:ForceMicrophoneHzRate", false},
};

std::string FoldName(const CLbString& name) {
    std::string folded = name.GetUTF8();
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// The user store's value names as they are before the migration, folded; false when they
// could not be listed (every delete is then tried).
bool ListUserValues(const CLbString& root, std::set<std::string>* names) {
    CLbList<CLbString> listed;
    CLbList<unsigned long> types;
    if (!LbRegEnumValues(HKEY_CURRENT_USER, root, listed, types)) return false;
    for (auto* pos = listed.GetHeadPosition(); pos != nullptr;) names->insert(FoldName(listed.GetNext(pos)));
    return true;
}

// `present`: the names the store holds (null: unknown). No row creates a name another row
// deletes, so a delete of a name not there is skipped: each delete is a locked rewrite of the
// store, and a first start of a build would otherwise make dozens of them before it registers.
void MigrateValue(const CLbString& root, Migration action, const CLbString& oldName, const CLbString& newName,
                  const std::set<std::string>* present) {
    switch (action) {
    case Migration::CopyString: {
        CLbString value;
        if (!LbRegReadString(HKEY_CURRENT_USER, root, oldName, value)) return;
        LbRegWriteString(HKEY_CURRENT_USER, root, newName, value);
        LbRegDeleteValue(HKEY_CURRENT_USER, root, oldName);
        return;
    }
    case Migration::KeepDword:
    case Migration::CopyDword: {
        DWORD value = 0;
        if (!LbRegReadDword(HKEY_CURRENT_USER, root, oldName, value)) return;
        LbRegWriteDword(HKEY_CURRENT_USER, root, newName, value);
        if (action == Migration::CopyDword) LbRegDeleteValue(HKEY_CURRENT_USER, root, oldName);
        return;
    }
    case Migration::Delete:
        if (present != nullptr && present->count(FoldName(oldName)) == 0) return;
        LbRegDeleteValue(HKEY_CURRENT_USER, root, oldName);
        return;
    case Migration::ToText: {
        DWORD value = 0;
        if (!LbRegReadDword(HKEY_CURRENT_USER, root, oldName, value)) return;
        LbRegWriteString(HKEY_CURRENT_USER, root, oldName, CLbString(static_cast<unsigned long>(value)));
        return;
    }
    }
}

// Values an administrator put in the system store move into the user's store. Returns how many moved.
int MoveSystemValues(const CLbString& root) {
    int moved = 0;
    CLbList<CLbString> names;
    CLbList<unsigned long> types;
    if (!LbRegEnumValues(HKEY_LOCAL_MACHINE, root, names, types)) return 0;
    auto* typePos = types.GetHeadPosition();
    for (auto* namePos = names.GetHeadPosition(); namePos != nullptr && typePos != nullptr;) {
        CLbString name = names.GetNext(namePos);
        unsigned long type = types.GetNext(typePos);
        bool read = false;
        if (type == REG_DWORD) {
            DWORD value = 0;
            read = LbRegReadDword(HKEY_LOCAL_MACHINE, root, name, value);
            if (read) LbRegWriteDword(HKEY_CURRENT_USER, root, name, value);
        } else if (type == REG_SZ) {
            CLbString value;
            read = LbRegReadString(HKEY_LOCAL_MACHINE, root, name, value);
            if (read) LbRegWriteString(HKEY_CURRENT_USER, root, name, value);
        } else if (type == REG_BINARY) {
            BYTE* data = nullptr;
            DWORD size = 0;
            read = LbRegReadBinary(HKEY_LOCAL_MACHINE, root, name, &data, &size);
            if (read) LbRegWriteBinary(HKEY_CURRENT_USER, root, name, data, size);
            LbHeapFree(&data);
        }
        // The system store is read-only to the program; the delete is tried and may fail.
        if (read) {
            LbRegDeleteValue(HKEY_LOCAL_MACHINE, root, name);
            ++moved;
        }
    }
    return moved;
}

// A settings text must fit the cap; settings may set a smaller or larger one.
uint32_t SettingsTextCap() {
    int32_t cap = QspGetSettingInt(CLbString(kTextCapKey), kDefaultTextCap);
    return cap > 0 ? static_cast<uint32_t>(cap) : static_cast<uint32_t>(kDefaultTextCap);
}

void LogRefusedText(const char* what, const CLbString& name, const char* why) {
    CLbString line(what);
    line += " \"";
    line += name;
    line += "\" is not read: ";
    line += why;
    QspTellError(line);
}

// Reads a settings file beside the program. A missing file is skipped silently; anything but a
// regular file (a FIFO or a device would block or never end) and a file above the cap are
// refused with a message.
unsigned char* ReadSettingsFile(const CLbString& path, const char* what) {
    struct stat st;
    if (::stat(vplat::ToNativePath(path.GetUTF8()).c_str(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        LogRefusedText(what, path, "it is not a regular file");
        return nullptr;
    }
    const uint32_t cap = SettingsTextCap();
    if (static_cast<uint64_t>(st.st_size) > cap) {
        LogRefusedText(what, path,
                       (CLbString("it is larger than ") + static_cast<unsigned long>(cap) + " bytes").GetUTF8());
        return nullptr;
    }
    unsigned char* text = nullptr;
    uint32_t size = 0;
    // One byte past the cap tells a file that grew since the check.
    if (!LbReadFile(path.GetUTF8(), &text, &size, cap + 1)) return nullptr;
    if (size > cap) {
        LogRefusedText(what, path,
                       (CLbString("it is larger than ") + static_cast<unsigned long>(cap) + " bytes").GetUTF8());
        LbHeapFree(&text);
        return nullptr;
    }
    return text;
}

// A mark of the form "1105c"; older builds kept some as numbers.
CLbString ReadBuildMark(const char* key, const char* defaultText) {
    CLbString mark = QspGetSettingString(CLbString(key), CLbString());
    if (mark.IsEmpty()) {
        int32_t number = QspGetSettingInt(CLbString(key), 0);
        mark =
            number != 0 ? CLbString(static_cast<unsigned long>(static_cast<uint32_t>(number))) : CLbString(defaultText);
    }
    return mark;
}

// A language file name from settings names a file beside the program, nothing else.
bool IsBareFileName(const CLbString& name) {
    return name.Find(0, '/') < 0 && name.Find(0, '\\') < 0 && name.Find(0, "..") < 0;
}

}  // namespace

std::string CQspSIPClientModule::UserIniFilePath() {
    const std::string config = vplat::GetSpecialFolder(0x1A);
    if (config.empty() || config[0] != '/') return std::string();
    return config + "/vantro/" + kQspLocalIniFileName;
}

CLbString CQspSIPClientModule::GetProgramDirectory() const {
    if (!m_strProgramDirectory.IsEmpty()) return m_strProgramDirectory;
    CLbString name(GetModuleName());
    if (name.IsEmpty()) name = vplat::GetModuleFileName().c_str();
    return LbGetPathDirectory(LbNormalizePath(name.GetUTF8(), false, true).GetUTF8());
}

void CQspSIPClientModule::LoadSettingsStage(int stage) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    if (!store) return;
    CLbSafeLock guard(store->GetSettingsLock());
    for (; stage >= 0 && stage <= kLastStage; ++stage) {
        unsigned char* text = nullptr;
        if (stage == 0) {
            text = QspLoadResourceBytes(kBuiltInIniResource, nullptr);
        } else if (stage == 1) {
            // The file beside the program, then the user's own: a person can keep an account
            // where a rebuild or "make clean" does not reach it. Both load before the registry.
            m_LoadedSettingsFiles.clear();
            m_UnknownSettingsKeys.clear();
            m_ExposedPasswordFiles.clear();
            const std::string userFile = UserIniFilePath();
            const CLbString programFile =
                LbNormalizePath((GetProgramDirectory() + "\\" + kQspLocalIniFileName).GetUTF8(), false, true);
            const std::string paths[] = {vplat::ToNativePath(programFile.GetUTF8()), userFile};
            for (const std::string& path : paths) {
                if (path.empty()) continue;
                unsigned char* file = ReadSettingsFile(CLbString(path.c_str()), "the local INI file");
                if (file == nullptr) continue;
                m_LoadedSettingsFiles.push_back(path);
                // A password kept in the clear is only as private as the file's mode.
                struct stat st;
                if (QspIniHasPassword(reinterpret_cast<const char*>(file)) && ::stat(path.c_str(), &st) == 0 &&
                    (st.st_mode & 0044) != 0)
                    m_ExposedPasswordFiles.push_back(path);
                for (const std::string& key : QspUnknownGeneralKeys(reinterpret_cast<const char*>(file)))
                    m_UnknownSettingsKeys.push_back(key + " (in " + path + ")");
                QspParseIniText(reinterpret_cast<const char*>(file), &store->GetIniMap(), false, false);
                LbHeapFree(&file);
            }
            continue;
        } else if (stage == 2) {
            CLbString name = QspGetSettingString(CLbString(kQspLanguageSetting), CLbString());
            if (!name.IsEmpty() && name.Compare("default", true) != 0) {
                if (IsBareFileName(name)) {
                    CLbString path = LbNormalizePath((GetProgramDirectory() + "\\" + name).GetUTF8(), false, true);
                    text = ReadSettingsFile(path, "the language file");
                } else {
                    QspTellError("the language file named in the settings is not a bare file name; it is not read");
                }
            }
        } else {
            CLbString url = QspExpandCookiesMacro(QspGetSettingString(CLbString(kProvisioningUrlKey), CLbString()));
            uint32_t length = 0;
            // Start-up waits for this reply: a short deadline, so a slow server cannot hold it.
            int32_t timeoutMs = QspGetSettingInt(CLbString(kStartupHttpTimeoutKey), kDefaultStartupHttpTimeoutMs);
            if (timeoutMs <= 0) timeoutMs = kDefaultStartupHttpTimeoutMs;
            // The expanded URL carries the cookies: it is not logged. Over plain http anyone on
            // the way could rewrite the phone's settings, so only https (or loopback) is asked.
            if (!url.IsEmpty() && !QspIsHttpsURL(url) && !QspIsLoopbackURL(url)) {
                QspTellError("the provisioning text is not fetched: its address is not https");
            } else if (!url.IsEmpty() && !QspHttpRequest(url, nullptr, 0, &text, &length,
                                                         static_cast<uint32_t>(timeoutMs), false, nullptr, nullptr)) {
                text = nullptr;
            }
            if (text && length > SettingsTextCap()) {
                CLbString line("the provisioning text is not used: it is larger than ");
                line += static_cast<unsigned long>(SettingsTextCap());
                line += " bytes";
                QspTellError(line);
                LbHeapFree(&text);
            }
        }
        if (text && stage == kLastStage) {
            // From the network: what it may never set is dropped, each key told, before the rest
            // joins the settings.
            TQspSettingsMap provisioned;
            QspParseIniText(reinterpret_cast<const char*>(text), &provisioned, true, true);
            LbHeapFree(&text);
            for (const CLbString& key : QspDropNetworkRefusedSettings(&provisioned)) {
                CLbString line("the provisioning text may not set ");
                line += key;
                line += "; it is ignored";
                QspTellError(line.GetUTF8());
            }
            for (auto* node = provisioned.GetHeadPosition(); node != nullptr;) {
                const CLbString key = TQspSettingsMap::GetKey(node);
                const CLbString value = provisioned.GetNext(node);
                QspMapSet(store->GetIniMap(), key, value);
            }
        } else if (text) {
            QspParseIniText(reinterpret_cast<const char*>(text), &store->GetIniMap(), stage == 0, stage == kLastStage);
            LbHeapFree(&text);
        }
    }
}

bool CQspSIPClientModule::UpgradeRegistry() {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    if (!store) return false;
    CLbSafeLock guard(store->GetSettingsLock());
    CLbString done = QspGetSettingString(CLbString(kUpgradedKey), CLbString());
    if (done.IsEmpty()) {
        // Older builds kept the mark as a number.
        int32_t number = QspGetSettingInt(CLbString(kUpgradedKey), 0);
        if (number != 0) done = CLbString(static_cast<unsigned long>(static_cast<uint32_t>(number)));
    }
    if (!done.IsEmpty() && QspParseBuildNumber(done) >= QspParseBuildNumber(CLbString(kQspBuildText))) return false;

    CLbString root = store->GetRegistryRoot();
    int moved = MoveSystemValues(root);
    std::set<std::string> names;
    const bool listed = ListUserValues(root, &names);
    for (const STMigrationRow& row : kMigrationTable) {
        for (int suffix = 0; suffix <= (row.numbered ? 10 : 0); ++suffix) {
            CLbString oldName(row.oldName), newName(row.newName ? row.newName : row.oldName);
            if (suffix > 0) {
                oldName += suffix;
                newName += suffix;
            }
            MigrateValue(root, row.action, oldName, newName, listed ? &names : nullptr);
        }
    }
    QspSetSettingString(CLbString(kUpgradedKey), CLbString(kQspBuildText), false);
    return moved > 0;
}

bool CQspSIPClientModule::CheckLocalIniFile() {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    if (!store) {
        QspTellError("there is no settings store; the program cannot start");
        return false;
    }
    CLbSafeLock guard(store->GetSettingsLock());
    LoadSettingsStage(0);
    // Stopped while loading: nothing below runs, so nothing is left half done.
    if (IsQuitRequested()) return false;

    // The build of the INI texts, read past the registry: a number an older build left there
    // cannot be mended by removing the file and would stop every start.
    const uint32_t build = QspParseBuildNumber(CLbString(kQspBuildText));
    CLbString found = store->GetSettingString(CLbString(kBuildNumberKey), CLbString("0"), false);
    if (QspParseBuildNumber(found) != build) {
        CLbString path = LbNormalizePath((GetProgramDirectory() + "\\" + kQspLocalIniFileName).GetUTF8(), false, true);
        // The user sees the path as the system writes it.
        CLbString shownPath(vplat::ToNativePath(path.GetUTF8()).c_str());
        CreateInstanceMutex();
        CLbString question("Your local INI file \"");
        question += shownPath;
        question +=
            "\" is out of date.\r\nPlease remove this file or update to the latest INI file before "
            "continuing.\r\n\r\n";
        question += "Would you like to have this INI file automatically removed?";
        IQspUIServices* ui = QspGetUIServices();
        if (ui->MessageBox(question, CLbString("Dialbeck INI file out of date"), QSP_MB_YESNO | QSP_MB_ICONQUESTION) !=
            QSP_IDYES)
            return false;
        LbDeleteFile(path.GetUTF8());
        LoadSettingsStage(0);
        found = store->GetSettingString(CLbString(kBuildNumberKey), CLbString("0"), false);
        if (QspParseBuildNumber(found) != build) {
            CLbString text("Could not remove INI file \"");
            text += shownPath;
            text += "\".";
            ui->MessageBox(text, CLbString("Dialbeck INI file error"), QSP_MB_OK | QSP_MB_ICONHAND);
            return false;
        }
    }

    // The clean goes before the migration, so what the migration brings in survives it.
    if (QspParseBuildNumber(ReadBuildMark(kCleanedKey, "0")) < QspParseBuildNumber(ReadBuildMark(kCleanKey, "0")))
        CleanRegistry();
    // Values moved in from the system store may name the language file or the provisioning URL.
    if (UpgradeRegistry()) LoadSettingsStage(0);
    return true;
}

bool CQspSIPClientModule::CleanRegistry() {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    if (!store) return false;
    CLbString root = store->GetRegistryRoot();
    // What the user set is kept beside the store before it goes; without that copy nothing goes.
    std::string copy;
    if (!vplat::RegKeepStoreCopy(vplat::HKEY_CURRENT_USER, kCleanCopySuffix, &copy)) {
        QspTellError("the settings clean of this build is put off: the settings could not be copied first");
        return false;
    }
    if (!copy.empty()) {
        CLbString line("settings of earlier builds are cleared; they are kept in ");
        line += copy.c_str();
        QspTellError(line);
    }
    constexpr int kKept = sizeof(kKeptAcrossClean) / sizeof(kKeptAcrossClean[0]);
    CLbString kept[kKept];
    bool have[kKept] = {};
    for (int i = 0; i < kKept; ++i)
        have[i] = LbRegReadString(HKEY_CURRENT_USER, root, CLbString(kKeptAcrossClean[i]), kept[i]);
    LbRegDeleteKeyRecursive(HKEY_CURRENT_USER, root);
    for (int i = 0; i < kKept; ++i)
        if (have[i]) LbRegWriteString(HKEY_CURRENT_USER, root, CLbString(kKeptAcrossClean[i]), kept[i]);
    QspSetSettingString(CLbString(kCleanedKey), CLbString(kQspBuildText), false);
    return true;
}
