/*
 * Opens configured addresses. Secret-yielding macros are stripped unless the text is https, then
 * the cookie and URL macros are expanded. After that, the text goes to the custom login dialog, to
 * the session-key path, or to the platform shell. Refusals go to an injectable log function or,
 * when error-sink logging is on, to the error sink.
 */
#include "SIPClient/ui/helpers/QspOpenURL.h"

#include <string>

#include "Lb/LbUtils/LbErrorSink.h"
#include "SIPClient/app/http/QspHttpRequest.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Shell.h"

namespace {

// This is the log hook set by QspSetURLLog, and null means the error sink is used.
QspURLLogFn g_log = nullptr;

void Log(const std::string& line) {
    if (g_log) {
        g_log(line.c_str());
    } else if (g_bErrorSinkLogging) {
        LbErrorSinkNotifyMessage(line.c_str(), nullptr, 0);
    }
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    // Only the text is lowered, so callers pass lowercase prefixes.
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

size_t FindNoCase(const std::string& text, const char* needle, size_t from) {
    const std::string n(needle);
    for (size_t i = from; i + n.size() <= text.size(); ++i)
        if (StartsWithNoCase(text.substr(i, n.size()), needle)) return i;
    return std::string::npos;
}

}  // namespace

QspURLLogFn QspSetURLLog(QspURLLogFn log) {
    QspURLLogFn previous = g_log;
    g_log = log;
    return previous;
}

// The macros are removed before any expansion, so a non-https text never reaches the expanders
// with a secret macro in it.
CLbString QspStripSecretMacros(const CLbString& text, bool* removed) {
    if (removed) *removed = false;
    std::string s(text.GetUTF8());
    // An https address, in any case, keeps every macro and is returned unchanged.
    if (StartsWithNoCase(s, "https://")) return text;
    bool any = false;
    // "$password:<key>$": the whole macro goes; an unclosed one is left as written (the expander
    // leaves it alone too, so it yields nothing).
    for (size_t at = FindNoCase(s, "$password:", 0); at != std::string::npos; at = FindNoCase(s, "$password:", at)) {
        const size_t close = s.find('$', at + 10);
        // An unclosed macro stops the password search, but $cookies$ macros are still removed.
        if (close == std::string::npos) break;
        s.erase(at, close - at + 1);
        any = true;
    }
    for (size_t at = FindNoCase(s, "$cookies$", 0); at != std::string::npos; at = FindNoCase(s, "$cookies$", at)) {
        s.erase(at, 9);
        any = true;
    }
    if (removed) *removed = any;
    // When nothing was removed, the original string is returned as it was.
    return any ? CLbString(s.c_str()) : text;
}

void QspOpenConfiguredURL(const CLbString& text, IQspURLOpenerHost* host) {
    if (text.GetLength() == 0) return;
    bool stripped = false;
    const CLbString safe = QspStripSecretMacros(text, &stripped);
    if (stripped) Log("A stored secret is put only into an https address: its macro was left out");
    const CLbString expanded = QspExpandURLMacros(QspExpandCookiesMacro(safe), host ? host->GetNATMode() : 0);
    // The expanded text must be exactly "custom_login", and a null host does nothing with it.
    if (expanded.Compare("custom_login", true) == 0) {
        if (host) host->RequestCustomLoginDialog();
        return;
    }
    // An address still holding a session-id macro is never opened here, and a null host drops it.
    if (expanded.Find(0, "$sessionID$") >= 0 || expanded.Find(0, "$sessionid$") >= 0) {
        if (host) host->OpenURLWithSessionKey(expanded);
        return;
    }
    std::string reason;
    if (!vplat::ShellOpenURL(expanded.GetUTF8(), &reason))
        Log("Not opening a configured address: " + reason);  // the reason never repeats the address
}

void QspOpenURLFromSetting(const CLbString& settingKey, IQspURLOpenerHost* host) {
    QspOpenConfiguredURL(QspGetSettingString(settingKey, CLbString()), host);
}
