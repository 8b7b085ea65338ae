/*
 * Decides whether a redirect may be followed by comparing origins. OriginOf splits an absolute
 * http or https URL into scheme, lower-case host and port, filling in 443 or 80 when no port is
 * given. IsSameHostRedirect trims the Location value and lets a relative reference through, since
 * it stays on the request's host. It rewrites a protocol-relative one under the request's scheme,
 * then requires the same host and port as the request URL.
 */
#include "platform/HttpRedirect.h"

#include <cctype>
#include <cstdlib>

namespace vplat {
namespace {

struct Origin {
    std::string scheme, host;
    long port = 0;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Scheme, host (lower case) and port of an absolute http(s) URL; false for anything else.
bool OriginOf(const std::string& url, Origin* origin) {
    const size_t mark = url.find("://");
    if (mark == std::string::npos || url.find_first_of("/?#") < mark) return false;
    origin->scheme = Lower(url.substr(0, mark));
    if (origin->scheme != "http" && origin->scheme != "https") return false;
    const size_t start = mark + 3;
    const size_t stop = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    // User info is dropped at the last "@": "a@b@host:81" leaves "host:81".
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    size_t colon = std::string::npos;
    // In a bracketed IPv6 literal, colons inside the brackets are not a port; after "]" only ":"
    // may follow.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            colon = close + 1;
        }
    } else {
        colon = authority.rfind(':');
    }
    origin->port = origin->scheme == "https" ? 443 : 80;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        if (!digits.empty()) {
            // At most five digits, so strtol stays well within long. An empty port as in "host:"
            // keeps the default.
            if (digits.size() > 5) return false;
            for (char c : digits)
                if (c < '0' || c > '9') return false;
            origin->port = std::strtol(digits.c_str(), nullptr, 10);
        }
        authority = authority.substr(0, colon);
    }
    origin->host = Lower(authority);
    return !origin->host.empty();
}

}  // namespace

bool IsSameHostRedirect(const std::string& url, const std::string& location) {
    Origin from;
    if (!OriginOf(url, &from)) return false;
    std::string target = location;
    const size_t first = target.find_first_not_of(" \t");
    target = first == std::string::npos ? std::string() : target.substr(first);
    // Leading spaces and tabs are skipped; a blank Location is refused.
    if (target.empty()) return false;
    if (target.compare(0, 2, "//") == 0 || target.compare(0, 2, "\\\\") == 0 || target.compare(0, 2, "/\\") == 0 ||
        target.compare(0, 2, "\\/") == 0) {
        // Protocol-relative: another host under the request's own scheme. (Backslashes count as
        // slashes here, as browsers and some libraries read them.)
        target = from.scheme + "://" + target.substr(2);
    } else {
        // "next?x=a:b" has "?" at 4 before ":" at 7, so it counts as relative. "mailto:x" has no
        // earlier slash and goes on to OriginOf, which refuses it.
        const size_t colon = target.find(':');
        const size_t slash = target.find_first_of("/?#\\");
        // A relative reference has no scheme before its first "/", "?" or "#".
        if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) return true;
    }
    Origin to;
    return OriginOf(target, &to) && to.host == from.host && to.port == from.port;
}

}  // namespace vplat
