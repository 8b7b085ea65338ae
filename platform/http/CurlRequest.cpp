#include "platform/http/CurlRequest.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include <curl/curl.h>

#include "platform/HttpRedirect.h"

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

// Every redirect is looked at before curl follows it. One from an https address to plain http
// is refused at any step of a chain (curl's protocol list is set once for the whole chain, so
// an http request sent on to https could otherwise come back down to http). A request with a
// body (the forms that carry passwords) follows a redirect only to its own host and port: curl
// would resend the body on a 307 or 308 wherever the server points.
struct RedirectGuard {
    CURL* curl = nullptr;
    bool hasBody = false;
    std::string url;
    long status = 0;
    const char* refused = nullptr;  // why, when a redirect was refused
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    RedirectGuard* guard = static_cast<RedirectGuard*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (strncasecmp(line.c_str(), "HTTP/", 5) == 0) {
        const size_t blank = line.find(' ');
        guard->status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
        return n;
    }
    if (guard->status < 300 || guard->status > 399 || strncasecmp(line.c_str(), "location:", 9) != 0) return n;
    std::string location = line.substr(9);
    location.erase(0, location.find_first_not_of(" \t"));
    // The address this reply answers: the request's own, or where an earlier redirect led.
    char* current = nullptr;
    if (curl_easy_getinfo(guard->curl, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) {
        guard->refused = "a redirect was refused (the address it answers is unknown)";
        return 0;
    }
    if (strncasecmp(current, "https:", 6) == 0 && strncasecmp(location.c_str(), "http:", 5) == 0) {
        guard->refused = "a redirect from https to plain http was refused";
        return 0;  // ends the transfer before curl follows
    }
    if (guard->hasBody && !IsSameHostRedirect(guard->url, location)) {
        guard->refused = "a redirect to another host was refused (the request carries a form)";
        return 0;
    }
    return n;
}

}  // namespace

bool CurlHttpRequest(const HttpRequestParams& params, HttpResult* result, const std::string& extraAuthorityFile) {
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
        headers = curl_slist_append(
            headers, params.formContentType ? "Content-Type: application/x-www-form-urlencoded" : "Content-Type:");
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
    guard.curl = curl;
    guard.hasBody = params.body != nullptr;
    guard.url = params.url;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &guard);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's store stays in use through its folder; the file is added beside it.
    if (!extraAuthorityFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, extraAuthorityFile.c_str());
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
    if (guard.refused != nullptr) {
        result->error = guard.refused;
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
