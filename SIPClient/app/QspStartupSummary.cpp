/*
 * Builds the lines printed at start-up. They cover the settings sources, warnings about readable
 * passwords, unknown [general] keys and an unwritable settings folder, the listen addresses, and
 * one line per configured account. GeneralKeys collects the keys under [general] from raw INI
 * text. QspUnknownGeneralKeys and QspIniHasPassword filter those keys with IsKnownGeneralKey.
 * QspDescribeAccounts reads each account's settings and load result to say why the account is used
 * or not.
 */
#include "SIPClient/app/QspStartupSummary.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

// Accounts 0 to 9; account 0's keys carry no number.
constexpr int kAccounts = 10;

// Every key of [general] the program reads; account keys may end in their number.
const char* const kGeneralKeys[] = {
    "AuthorizationUsername",
    "CleanRegistryPrivateBuildNumber",
    "CleanedRegistryAtPrivateBuildNumber",
    "DialPrefixes",
    "DirectDialIP",
    "DisplayName",
    "Domain",
    "ForwardTo",
    "OutboundSIPProxy",
    "Password",
    "PrivateBuildNumber",
    "ProviderWebURL",
    "ProxyServer",
    "ProxyServerEnabled",
    "RegistrationServer",
    "RegistrationServerEnabled",
    "RegistrationServerPort",
    "SendInternalIP",
    "ServerAssignedGloballyUniqueAccountID",
    "ShouldRegister",
    "ShouldUseOutboundSIPProxy",
    "UpdateUserSettingsURL",
    "UpgradedRegistryAtPrivateBuildNumber",
    "UseInternalIP",
    "UseVoiceMail",
    "Username",
    "VoiceMailServer",
    "WindowTitle",
    "cOutboundProxy",
};

// Strips trailing digits and checks that any suffix is 1 to 10 with at most two digits, then
// matches the base without case. "Username3" and "ProxyServer10" pass, and so does "Username01".
// "Username0", "Username11" and "Username007" fail. A key with no digits is taken as account 0.
bool IsKnownGeneralKey(std::string key) {
    // "Username3", "ProxyServer10": the account number is not part of the name.
    size_t end = key.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(key[end - 1]))) --end;
    const std::string base = key.substr(0, end);
    const std::string digits = key.substr(end);
    if (!digits.empty() && (digits.size() > 2 || std::stoi(digits) < 1 || std::stoi(digits) > 10)) return false;
    for (const char* known : kGeneralKeys)
        if (strcasecmp(base.c_str(), known) == 0) return true;
    return false;
}

// Drops whitespace at both ends, including a '\r' left before a line's '\n'.
std::string Trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// Key("Username", 0) is "Username" and Key("Username", 3) is "Username3".
std::string Key(const char* name, int n) { return n == 0 ? std::string(name) : name + std::to_string(n); }

// Reads "general:<key>" with an empty default and returns it as UTF-8.
std::string Setting(const char* name, int n) {
    return QspGetSettingString(CLbString(("general:" + Key(name, n)).c_str()), CLbString()).GetUTF8();
}

}  // namespace

std::vector<std::string> QspDescribeAccounts() {
    std::vector<std::string> lines;
    for (int n = 0; n < kAccounts; ++n) {
        const std::string user = Setting("Username", n), display = Setting("DisplayName", n);
        const std::string domain = Setting("Domain", n), proxy = Setting("ProxyServer", n);
        // An account with none of the four values set gets no line at all.
        if (user.empty() && display.empty() && domain.empty() && proxy.empty()) continue;
        CQspProxyInfo account;
        bool changed = false;
        // Tolerant load: a value the record refuses still leaves the others to report on.
        CQspNetworkSettings::GetInstance().LoadProxyInfo(n, account, true, &changed);
        std::string line = "account " + std::to_string(n) + " (";
        line += user.empty() ? std::string("no user") : user;
        if (!domain.empty()) line += "@" + domain;
        if (!proxy.empty()) line += " via " + proxy;
        line += "): ";
        std::vector<std::string> lacks;
        if (display.empty()) lacks.push_back(Key("DisplayName", n));
        if (account.m_bDirectDialIP == 0) {
            if (domain.empty()) lacks.push_back(Key("Domain", n));
            if (user.empty()) lacks.push_back(Key("Username", n));
        }
        if (!lacks.empty()) {
            line += "not used, it lacks";
            for (size_t i = 0; i < lacks.size(); ++i) line += (i == 0 ? " " : ", ") + lacks[i];
            line += " under [general]";
        } else if (account.m_bProxyServerEnabled == 0) {
            line += "not used, " + Key("ProxyServerEnabled", n) + " is 0";
        } else {
            line += "complete and used";
            if (account.m_bDirectDialIP != 0) line += ", dials IP addresses directly";
            else line += account.ShouldRegister() ? ", registers" : ", does not register (ShouldRegister is 0)";
            // The password is read through the password getter, and only its absence is reported.
            if (QspGetSettingPassword(CLbString(("general:" + Key("Password", n)).c_str()), CLbString()).IsEmpty())
                line += ", no " + Key("Password", n);
        }
        lines.push_back(line);
    }
    // With no account configured, a single hint line takes the place of the account lines.
    if (lines.empty())
        lines.push_back(
            "no account is set up: give Username, DisplayName, Domain and ProxyServer under [general] "
            "(see \"Set up an account\" in the README)");
    return lines;
}

namespace {

// The keys set under [general], in order.
std::vector<std::string> GeneralKeys(const char* iniText) {
    std::vector<std::string> keys;
    if (iniText == nullptr) return keys;
    bool inGeneral = false;
    const char* p = iniText;
    // Goes line by line. Lines starting with ';' or '#' are skipped. A section header sets
    // inGeneral. Each "key=value" line in [general] adds its trimmed key, keeping file order and
    // repeats.
    while (*p != '\0') {
        const char* end = std::strchr(p, '\n');
        std::string line = Trim(end != nullptr ? std::string(p, static_cast<size_t>(end - p)) : std::string(p));
        // Steps past the '\n'. A last line without one ends at the terminator and stops the loop.
        p = end != nullptr ? end + 1 : p + std::strlen(p);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Only the text between '[' and the first ']' is compared, untrimmed, so "[General]"
            // matches and "[ general ]" does not. A header with no ']' leaves inGeneral false.
            inGeneral = close != std::string::npos && strcasecmp(line.substr(1, close - 1).c_str(), "general") == 0;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inGeneral || equals == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, equals));
        if (!key.empty()) keys.push_back(key);
    }
    return keys;
}

}  // namespace

// Unknown keys come in file order, and a repeated key is listed each time.
std::vector<std::string> QspUnknownGeneralKeys(const char* iniText) {
    std::vector<std::string> unknown;
    for (const std::string& key : GeneralKeys(iniText))
        if (!IsKnownGeneralKey(key)) unknown.push_back(key);
    return unknown;
}

bool QspIniHasPassword(const char* iniText) {
    for (const std::string& key : GeneralKeys(iniText))
        if (strncasecmp(key.c_str(), "Password", 8) == 0 && IsKnownGeneralKey(key)) return true;
    return false;
}

// Returns the folder that blocks saving, or an empty string when saving should work. A path with
// no '/' also gives an empty string, and "/x" checks the folder "/".
std::string QspUnwritableSettingsFolder(const std::string& storeFile) {
    const size_t slash = storeFile.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string folder = slash == 0 ? std::string("/") : storeFile.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        // A read-only mount stops every user, root too, whatever the folder's mode says.
        struct statvfs fs;
        // If statvfs fails, the mount is taken as not read-only.
        const bool readOnlyMount = ::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
        // The folder must be a directory that is not on a read-only mount, and it must be writable
        // and searchable.
        return S_ISDIR(st.st_mode) && !readOnlyMount && ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string()
                                                                                                   : folder;
    }
    // A missing folder is made on the first save: that works when its parent can be written.
    if (errno != ENOENT) return folder;
    // Recursing on the folder's own path checks its parent, but a failure reports this folder.
    // Example: for "/a/b/store.ini" with "/a/b" missing and "/a" writable, the recursion returns
    // an empty string, so the folder counts as writable.
    return QspUnwritableSettingsFolder(folder).empty() ? std::string() : folder;
}

// The order is settings sources, password warnings, unknown keys, the folder warning, the listen
// line, the account lines and finally the running line.
std::vector<std::string> QspStartupSummary(const TQspStartupFacts& facts) {
    std::vector<std::string> lines;
    std::string files = "settings: built-in defaults";
    for (const std::string& file : facts.settingsFiles) files += ", " + file;
    if (!facts.registryStore.empty()) files += ", then the user's store " + facts.registryStore;
    lines.push_back(files);
    for (const std::string& file : facts.exposedPasswordFiles)
        lines.push_back("settings: " + file +
                        " holds a password and other users can read it; make it private with "
                        "chmod 600");
    for (const std::string& key : facts.unknownKeys)
        lines.push_back("settings: unknown key " + key + " under [general] is ignored");
    if (!facts.unwritableFolder.empty())
        lines.push_back("settings: the folder " + facts.unwritableFolder +
                        " cannot be written; changes made while the phone runs will not be saved");
    std::string listen = "listening for SIP on " + facts.listenSIP + " (UDP";
    // The advertised address is mentioned only when one is given.
    if (!facts.advertisedSIP.empty()) listen += ", every local address; peers are told " + facts.advertisedSIP;
    lines.push_back(listen + "), RTP from " + facts.listenRTP);
    for (const std::string& account : QspDescribeAccounts()) lines.push_back(account);
    lines.push_back("running; press Ctrl-C to stop");
    return lines;
}
