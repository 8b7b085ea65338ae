/*
 * Runs one blocking HTTP exchange through the platform client and copies a non-empty reply body
 * into a library heap block, and expands the macros of URL and body texts from settings. A
 * process-wide atomic flag, set by QspStopHttpRequests, is handed to every request as its abort
 * signal. QspExpandURLMacros makes its fixed substitutions and then one pass per keyed prefix,
 * escaping each inserted value so it cannot start a macro for a later pass. The computer id is a
 * salted SHA-1 of the first non-empty machine id file, and the cookie query is built from numbered
 * password settings.
 */
#include "SIPClient/app/http/QspHttpRequest.h"

#include <atomic>
#include <cstring>

#include "Lb/LbUtils/CLbSHA1.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbFileFuncs.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/text/QspSIPTextHelpers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/HttpClient.h"

namespace {
// Every request in progress reads this through params.abort, so one store stops them all without a
// lock.
std::atomic<bool> g_bHttpStopped{false};
}  // namespace

void QspStopHttpRequests(bool stop) { g_bHttpStopped.store(stop); }

bool QspHttpRequest(const CLbString& url, const char* body, uint32_t bodyLength, unsigned char** reply,
                    uint32_t* replyLength, uint32_t timeoutMs, bool formContentType, const char* agent,
                    const char* const* acceptTypes) {
    // Both outputs are cleared before the null check, so a caller passing only one valid pointer
    // still finds it empty on failure.
    if (reply) *reply = nullptr;
    if (replyLength) *replyLength = 0;
    if (!reply || !replyLength) return false;
    vplat::HttpRequestParams params;
    params.url = url.GetUTF8();
    params.body = body;
    // A null body always means length 0, whatever bodyLength says.
    params.bodyLength = body ? bodyLength : 0;
    params.formContentType = formContentType;
    params.agent = agent ? agent : "QSPHTTP";
    // The same value bounds the whole exchange, so a 0 timeout gives 30000 ms for each step and
    // for the total.
    params.timeoutMs = timeoutMs ? timeoutMs : 30000;
    params.totalTimeoutMs = params.timeoutMs;
    params.lowSpeedBytesPerSecond = kQspHttpLowSpeedBytesPerSecond;
    params.abort = &g_bHttpStopped;
    if (acceptTypes)
        for (const char* const* t = acceptTypes; *t; ++t) params.acceptTypes.push_back(*t);
    vplat::HttpResult result;
    if (!vplat::HttpRequest(params, &result)) {
        // The URL may carry a password or a session key, so only the failure itself is told.
        if (g_bErrorSinkLogging) {
            CLbString line;
            line.Format("HTTP request failed: %s", result.error.c_str());
            LbErrorSinkNotifyMessage(line.GetUTF8(), nullptr, 0);
        }
        return false;
    }
    // An empty body counts as failure; the cap keeps size + 2 and the uint32_t length from
    // overflowing.
    if (result.body.empty() || result.body.size() > 0xFFFFFFF0u) return false;
    // Two bytes more than the body, the room the header's reply contract describes.
    unsigned char* buffer = static_cast<unsigned char*>(LbHeapAlloc(result.body.size() + 2));
    if (!buffer) return false;
    std::memcpy(buffer, result.body.data(), result.body.size());
    *reply = buffer;
    *replyLength = static_cast<uint32_t>(result.body.size());
    return true;
}

namespace {

// Part kind of a URI parameter value: the escaping every inserted value gets.
constexpr int kParameterValuePart = 10;

// The salt keeps the published identity from being the machine id itself, which other
// programs on the machine also read and which must not be linkable from our requests.
const char kComputerIdSalt[] = "Vantro computer identity/1:";

// Tried in this order; the first readable file with non-blank text wins.
const char* const kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// An inserted value must never become part of a macro or an extra query field.
CLbString EscapeInserted(const CLbString& value, bool dollarToo) {
    CLbString escaped = QspEscapeSIPURLPart(value, kParameterValuePart);
    // dollarToo is false only for the NAT mode, whose decimal digits hold no "$".
    if (dollarToo) escaped.Replace("$", "%24");
    return escaped;
}

// Chooses which settings getter supplies the value.
enum class KeyedMacro { Dword, String, Password };

// Replaces "<prefix>KEY$" from the front until no complete macro is left. Each pass removes two
// "$" and inserts none, so the loop ends.
void ExpandKeyedMacro(CLbString& text, const char* prefix, KeyedMacro kind) {
    const int prefixLength = static_cast<int>(std::strlen(prefix));
    for (;;) {
        // Searching from 0 again is sound because the rebuilt text holds no "$" from an inserted
        // value; a prefix with no closing "$" returns, leaving it and any later ones as written.
        int start = text.Find(0, prefix);
        if (start < 0) return;
        int keyStart = start + prefixLength;
        int end = text.Find(keyStart, '$');
        if (end < 0) return;
        // The key is everything between the prefix and the next "$": "a$dword:port$b" with port
        // 5060 becomes "a5060b".
        CLbString key = text.Mid(keyStart, end - keyStart);
        CLbString value;
        switch (kind) {
        case KeyedMacro::Dword:
            // The cast to uint32_t makes a negative setting show as its unsigned value, so -1
            // gives 4294967295.
            value = CLbString(static_cast<unsigned long>(static_cast<uint32_t>(QspGetSettingInt(key, 0))));
            break;
        case KeyedMacro::String:
            // A secret travels only through the macros the password rules watch for.
            if (!QspIsSecretSetting(key)) value = QspGetSettingString(key, CLbString());
            break;
        case KeyedMacro::Password:
            value = QspGetSettingPassword(key, CLbString());
            break;
        }
        // Rebuilt as the text before the macro, the escaped value, then everything after the
        // closing "$".
        CLbString expanded = text.Left(start);
        expanded += EscapeInserted(value, true);
        expanded += text.Mid(end + 1);
        text = expanded;
    }
}

// "Language_X.ini" -> "X"; "default" for no choice, the built-in texts or a name of another form.
CLbString LanguageName() {
    CLbString file = QspGetSettingString(CLbString("language:ini_file"), CLbString());
    if (file.IsEmpty() || file.Compare("default", true) == 0) return CLbString("default");
    // The later of the last backslash and last slash is taken, so mixed separators still find the
    // file name.
    int slash = file.Find(-2, '\\', false, false);
    int otherSlash = file.Find(-2, '/', false, false);
    if (otherSlash > slash) slash = otherSlash;
    CLbString name = slash >= 0 ? file.Mid(slash + 1) : file;
    int dot = name.Find(-2, '.', false, false);
    if (dot >= 0) name = name.Left(dot);
    // Length of "Language_"; "Language_.ini" leaves an empty rest and so gives "default".
    const int prefixLength = 9;  // "Language_"
    if (name.Left(prefixLength).Compare("Language_", true) != 0) return CLbString("default");
    CLbString rest = name.Mid(prefixLength);
    return rest.IsEmpty() ? CLbString("default") : rest;
}

CLbString ReadMachineId() {
    for (const char* path : kMachineIdFiles) {
        unsigned char* data = nullptr;
        uint32_t size = 0;
        // An unreadable file moves on to the next one.
        if (!LbReadFile(path, &data, &size, 4096)) continue;
        CLbString id;
        if (data && size)
            id.Append(reinterpret_cast<const char*>(data),
                      static_cast<int>(strnlen(reinterpret_cast<const char*>(data), size)));
        LbHeapFree(&data);
        id.Trim();
        // A file of only whitespace counts as absent.
        if (!id.IsEmpty()) return id;
    }
    // With no id at all the digest covers the salt alone, the same on every such machine.
    return CLbString();
}

}  // namespace

CLbString QspComputerIdFromMachineId(const CLbString& machineId) {
    CLbSHA1 sha;
    sha.Reset();
    CLbString input(kComputerIdSalt);
    input += machineId;
    sha.Write(input.GetUTF8(), static_cast<uint32_t>(input.GetLength()), nullptr);
    sha.Flush();
    CLbString hex;
    sha.GetDigestHex(hex);
    return hex;
}

// Reads the files again on each call.
CLbString QspGetComputerId() { return QspComputerIdFromMachineId(ReadMachineId()); }

CLbString QspExpandURLMacros(const CLbString& text, uint32_t natMode) {
    if (text.IsEmpty()) return CLbString();
    CLbString result(text.GetUTF8());
    // Done before the keyed macros; a "$NAT$" built by a later insertion cannot appear because
    // those values have "$" escaped.
    if (result.Find(0, "$NAT$") >= 0)
        result.Replace("$NAT$", EscapeInserted(CLbString(static_cast<unsigned long>(natMode)), false));
    ExpandKeyedMacro(result, "$dword:", KeyedMacro::Dword);
    ExpandKeyedMacro(result, "$string:", KeyedMacro::String);
    ExpandKeyedMacro(result, "$password:", KeyedMacro::Password);
    // The language and computer id are computed only when their macro is present, which spares the
    // file reads and the hash.
    if (result.Find(0, "$language$") >= 0) result.Replace("$language$", EscapeInserted(LanguageName(), true));
    if (result.Find(0, "$computerid$") >= 0) result.Replace("$computerid$", EscapeInserted(QspGetComputerId(), true));
    return result;
}

CLbString QspBuildCookieQuery() {
    CLbString prefix = QspGetSettingString(CLbString("settings:plugin"), CLbString());
    if (prefix.IsEmpty()) prefix = "cookies:cookie";
    CLbString query;
    // Stops at the first empty value, so a gap ends the list: with only cookie1 and cookie3 set,
    // only "&cookie1=..." is written.
    for (unsigned long n = 1;; ++n) {
        CLbString value = QspGetSettingPassword(prefix + n, CLbString());
        if (value.IsEmpty()) break;
        query += "&cookie";
        query += n;
        query += "=";
        query += EscapeInserted(value, true);
    }
    return query;
}

CLbString QspExpandCookiesMacro(const CLbString& text) {
    CLbString result(text.GetUTF8());
    // A text without the macro comes back unchanged and no cookie setting is read.
    if (result.Find(0, "$cookies$", true) < 0) return result;
    if (result.Find(0, "$cookies$") >= 0) result.Replace("$cookies$", QspBuildCookieQuery());
    return result;
}
