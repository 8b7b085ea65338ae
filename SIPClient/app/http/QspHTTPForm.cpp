/*
 * Builds and vets the texts of web requests. It escapes form values, moves a query into a POST
 * body, splits a full name, and puts a session id into a URL after reading it from an INI reply.
 * The check functions return an empty text to allow a request and a user-facing reason to refuse
 * it. Every check rests on the https and loopback tests.
 */
#include "SIPClient/app/http/QspHTTPForm.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspSettingsMap.h"
#include "SIPClient/app/text/QspSIPCharacters.h"

namespace {

constexpr int kParameterPart = 10;
const char kPasswordMacro[] = "$password:";
const char kBlanks[] = " \n\t\t";

// Trims before and after collapsing; the replace loop repeats until no double blank is left, so
// four blanks become one.
void CleanName(CLbString* text) {
    text->Trim(kBlanks);
    while (text->Replace("  ", " ") > 0) {}
    text->Trim(kBlanks);
}

bool StartsWithIgnoringCase(const CLbString& text, const char* prefix) {
    const int n = static_cast<int>(std::strlen(prefix));
    return text.GetLength() >= n && text.Left(n).Compare(prefix, true) == 0;
}

}  // namespace

CLbString QspEscapeFormValue(const CLbString& value) {
    CLbString escaped = QspEscapeSIPURLPart(value, kParameterPart);
    escaped.Replace("&", "%26");
    escaped.Replace("+", "%2b");
    return escaped;
}

void QspSplitQuery(CLbString* url, CLbString* body) {
    const int mark = url->Find(0, '?');
    if (mark < 0) return;
    CLbString joined("&");
    joined += url->Mid(mark + 1);
    joined += *body;
    *body = joined;
    *url = url->Left(mark);
}

void QspSplitFullName(const CLbString& fullName, CLbString* firstName, CLbString* lastName) {
    CLbString name(fullName.GetUTF8());
    CleanName(&name);
    const int comma = name.Find(0, ',');
    const int space = name.Find(-2, ' ', false, false);
    // A comma wins over a blank, so "Doe, John Q" gives last "Doe" and first " John Q", which the
    // second cleaning turns into "John Q".
    if (comma >= 0) {
        *lastName = name.Left(comma);
        *firstName = name.Mid(comma + 1);
    } else if (space >= 0) {
        *firstName = name.Left(space);
        *lastName = name.Mid(space + 1);
    } else {
        *firstName = name;
        *lastName = CLbString();
    }
    CleanName(firstName);
    CleanName(lastName);
}

CLbString QspInsertSessionId(const CLbString& url, const CLbString& sessionId) {
    CLbString escaped = QspEscapeFormValue(sessionId);
    escaped.Replace("$", "%24");
    CLbString result(url.GetUTF8());
    result.Replace("$sessionID$", escaped.GetUTF8());
    result.Replace("$sessionid$", escaped.GetUTF8());
    return result;
}

CLbString QspReadSessionId(const char* reply) {
    // The lookup key joins the no-section marker and the key name as the map stores them.
    TQspSettingsMap map(true, 101, 11);
    QspParseIniText(reply, &map, true, true);
    const CLbString* value = QspMapFind(map, CLbString("_no_section:SessionID"));
    return value ? *value : CLbString();
}

bool QspIsHttpsURL(const CLbString& url) { return StartsWithIgnoringCase(url, "https://"); }

bool QspIsLoopbackURL(const CLbString& url) {
    if (!StartsWithIgnoringCase(url, "http://") && !QspIsHttpsURL(url)) return false;
    const char* text = url.GetUTF8();
    // The "://" search cannot fail because a scheme prefix was checked above; the authority ends
    // at the first "/", "?" or "#".
    const char* authority = std::strstr(text, "://") + 3;
    size_t length = std::strcspn(authority, "/?#");
    std::string host(authority, length);
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    // A bracketed host counts only when it is exactly [::1], either alone or followed by a port;
    // [::2] is refused.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close != std::string::npos && host.substr(0, close + 1) == "[::1]" &&
               (close + 1 == host.size() || host[close + 1] == ':');
    }
    // The port is cut off before lowercasing, so "LOCALHOST:8080" becomes "localhost".
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host = host.substr(0, colon);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (host == "localhost") return true;
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool QspHasSecretMacro(const CLbString& text) {
    for (const char* macro : {kPasswordMacro, "$cookies$", "$sessionid$"})
        if (text.Find(0, macro, true) >= 0) return true;
    return false;
}

CLbString QspCheckPasswordRequest(const CLbString& rawURL, const CLbString& url, bool post, bool formPassword) {
    const int macro = rawURL.Find(0, kPasswordMacro, true);
    const bool carries = formPassword || macro >= 0;
    // With no password present, only secret macros in the URL need an https or loopback target.
    if (!carries) {
        // Session credentials may ride in a query, but only over https.
        if (QspHasSecretMacro(rawURL) && !QspIsHttpsURL(url) && !QspIsLoopbackURL(url))
            return CLbString("A session key is sent only over https; the request was not made.");
        return CLbString();
    }
    if (!post) return CLbString("A password is never sent in a web address; the request was not made.");
    const int query = rawURL.Find(0, '?');
    if (macro >= 0 && (query < 0 || macro < query))
        return CLbString("A password is never sent in a web address; the request was not made.");
    // This is reached only for POSTs whose password stays out of the path.
    if (!QspIsHttpsURL(url) && !QspIsLoopbackURL(url))
        return CLbString("A password is sent only over https; the request was not made.");
    return CLbString();
}

CLbString QspCheckPasswordInOpenedURL(const CLbString& rawText, const CLbString& expanded) {
    // Loopback stays on this machine, as for requests the phone makes itself.
    if (!QspHasSecretMacro(rawText) || QspIsHttpsURL(expanded) || QspIsLoopbackURL(expanded)) return CLbString();
    return CLbString("A password is put only into https addresses; the address was not opened.");
}

CLbString QspCheckSettingsSource(const CLbString& url) {
    if (QspIsHttpsURL(url) || QspIsLoopbackURL(url)) return CLbString();
    return CLbString("Settings are taken from a server only over https; the request was not made.");
}
