#include "platform/http/CurlRequest.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include <curl/curl.h>

namespace vplat {

namespace {

struct Sink {
    std::string* body;
    size_t cap;
    bool overflow;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body->size() + n > sink->cap) {
        sink->overflow = true;
        return 0;  // aborts the transfer
    }
    sink->body->append(data, n);
    return n;
}

// Scheme, host (lower case) and port of an absolute http(s) URL; false for anything else.
struct Origin {
    std::string scheme, host;
    long port = 0;
};

bool OriginOf(const std::string& url, Origin* origin) {
    const size_t mark = url.find("://");
    if (mark == std::string::npos) return false;
    origin->scheme = url.substr(0, mark);
    for (char& c : origin->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (origin->scheme != "http" && origin->scheme != "https") return false;
    std::string authority = url.substr(mark + 3, url.find_first_of("/?#", mark + 3) - (mark + 3));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    size_t colon = std::string::npos;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        if (close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
    } else {
        colon = authority.rfind(':');
    }
    origin->port = origin->scheme == "https" ? 443 : 80;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        if (!digits.empty()) {
            char* end = nullptr;
            origin->port = std::strtol(digits.c_str(), &end, 10);
            if (*end != 0) return false;
        }
        authority = authority.substr(0, colon);
    }
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    origin->host = authority;
    return !origin->host.empty();
}

// A request with a body (the forms that carry passwords) follows a redirect only to its own
// host and port: curl would resend the body on a 307 or 308 wherever the server points.
struct RedirectGuard {
    bool active = false;
    Origin origin;
    long status = 0;
    bool refused = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    RedirectGuard* guard = static_cast<RedirectGuard*>(user);
    const size_t n = size * count;
    if (!guard->active) return n;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (strncasecmp(line.c_str(), "HTTP/", 5) == 0) {
        const size_t blank = line.find(' ');
        guard->status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
        return n;
    }
    if (guard->status < 300 || guard->status > 399 || strncasecmp(line.c_str(), "location:", 9) != 0) return n;
    std::string target = line.substr(9);
    while (!target.empty() && (target[0] == ' ' || target[0] == '\t')) target.erase(0, 1);
    if (target.compare(0, 2, "//") == 0) target = guard->origin.scheme + ":" + target;
    const size_t scheme = target.find("://");
    if (scheme == std::string::npos || target.find_first_of("/?#") < scheme) return n;   // relative: same host
    Origin to;
    if (!OriginOf(target, &to) || to.host != guard->origin.host || to.port != guard->origin.port) {
        guard->refused = true;
        return 0;   // ends the transfer before curl follows
    }
    return n;
}

}  // namespace

bool CurlHttpRequest(const HttpRequestParams& params, HttpResult* result) {
    result->status = 0;
    result->body.clear();
    result->error.clear();
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        result->error = "HTTP is not available: libcurl did not start";
        return false;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result->error = "cannot create an HTTP session";
        return false;
    }
    Sink sink{&result->body, params.maxReplyBytes, false};
    curl_slist* headers = nullptr;
    std::string accept = "Accept: ";
    if (params.acceptTypes.empty()) {
        accept += "*/*";
    } else {
        for (size_t i = 0; i < params.acceptTypes.size(); ++i) accept += (i ? ", " : "") + params.acceptTypes[i];
    }
    headers = curl_slist_append(headers, accept.c_str());
    headers = curl_slist_append(headers, "Pragma: no-cache");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    if (params.body) {
        // Without the form flag no content type is sent at all (curl would add its own).
        headers = curl_slist_append(headers, params.formContentType ? "Content-Type: application/x-www-form-urlencoded"
                                                                    : "Content-Type:");
    }
    // A peer that trickles its reply must not hold the caller longer than the stall time,
    // which is kept short whatever the per-step time-out is.
    long stallSeconds = static_cast<long>((params.timeoutMs + 999) / 1000);
    if (stallSeconds > 10) stallSeconds = 10;
    curl_easy_setopt(curl, CURLOPT_URL, params.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https never follows a redirect down to plain http: a 307/308
    // would resend its body (passwords, in the provider's forms) in the clear. A request with a
    // body follows none to plain http at all, nor to another host (see OnHeader).
    const bool secure = strncasecmp(params.url.c_str(), "https:", 6) == 0;
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure || params.body ? "https" : "http,https");
    RedirectGuard guard;
    guard.active = params.body != nullptr && OriginOf(params.url, &guard.origin);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &guard);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, params.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(params.timeoutMs));
    if (params.totalTimeoutMs) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(params.totalTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(params.lowSpeedBytesPerSecond ? params.lowSpeedBytesPerSecond : 1));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds > 0 ? stallSeconds : 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (params.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, params.body);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(params.bodyLength));
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result->status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (sink.overflow) {
        result->error = "reply larger than " + std::to_string(params.maxReplyBytes) + " bytes";
        result->body.clear();
        return false;
    }
    if (guard.refused) {
        result->error = "a redirect to another host was refused (the request carries a form)";
        result->body.clear();
        return false;
    }
    if (rc != CURLE_OK) {
        result->error = curl_easy_strerror(rc);
        result->body.clear();
        return false;
    }
    if (result->status < 200 || result->status > 299) {
        result->error = "HTTP status " + std::to_string(result->status);
        result->body.clear();
        return false;
    }
    return true;
}

}  // namespace vplat
