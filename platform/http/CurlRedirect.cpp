/*
 * Decides whether a redirect may be followed by having curl's URL API split the start address and
 * the next address into scheme, host, zone and port, and then comparing the two. ReadOrigin
 * lowercases scheme and host and fills in the scheme's default port, so letter case or an explicit
 * default port never makes two origins differ. RedirectRefusal applies its rules in a fixed order:
 * both addresses readable, http or https only, no step down to http, no http with a body, and no
 * other host, zone or port with a body. It returns the message of the first rule that fails.
 */
#include "platform/http/CurlRedirect.h"

#include <cctype>
#include <cstdlib>

#include <curl/curl.h>

namespace vplat {

namespace {

struct Origin {
    std::string scheme, host, zone;
    long port = 0;
};

std::string Lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Scheme, host and port of `url` as curl reads it for a request (with the flags it reads
// CURLOPT_URL with; the scheme's default port when none is given); false when it cannot.
bool ReadOrigin(const std::string& url, Origin* origin) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return false;
    char *scheme = nullptr, *host = nullptr, *zone = nullptr, *port = nullptr;
    bool ok =
        curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        // Only an IPv6 address may carry a zone.
        if (curl_url_get(handle, CURLUPART_ZONEID, &zone, 0) != CURLUE_OK) zone = nullptr;
        origin->scheme = Lower(scheme);
        origin->host = Lower(host);
        origin->zone = zone != nullptr ? zone : "";
        char* stop = nullptr;
        origin->port = std::strtol(port, &stop, 10);
        ok = !origin->host.empty() && stop != port && *stop == 0;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(zone);
    curl_free(port);
    curl_url_cleanup(handle);
    return ok;
}

}  // namespace

const char* RedirectRefusal(const std::string& firstUrl, bool sawHttps, bool hasBody, const std::string& next) {
    Origin first, to;
    if (!ReadOrigin(firstUrl, &first)) return "a redirect was refused (the request's own address cannot be read)";
    if (!ReadOrigin(next, &to)) return "a redirect was refused (its address cannot be read)";
    if (to.scheme != "http" && to.scheme != "https") return "a redirect to a protocol other than http(s) was refused";
    // sawHttps covers the steps already taken in the chain; first.scheme covers the start even
    // when the caller passes false.
    if (to.scheme == "http" && (sawHttps || first.scheme == "https"))
        return "a redirect from https to plain http was refused";
    if (to.scheme == "http" && hasBody) return "a redirect to plain http was refused (the request carries a form)";
    if (hasBody && (to.host != first.host || to.zone != first.zone || to.port != first.port))
        return "a redirect to another host was refused (the request carries a form)";
    return nullptr;
}

}  // namespace vplat
