#include "platform/http/CurlRequest.h"

#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>

#include <curl/curl.h>

#include "platform/http/CurlRedirect.h"

namespace vplat {

namespace {

struct Sink {
    CURL* curl;
    std::string* body;
    size_t cap;
    bool overflow;
    bool redirectBody;  // the step was ended at a redirect's body, which is not the reply
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    long status = 0;
    char* next = nullptr;
    if (curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 300 && status <= 399 &&
        curl_easy_getinfo(sink->curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
        sink->redirectBody = true;
        return 0;  // the next request goes on; this one need not be read to its end
    }
    if (sink->body->size() + n > sink->cap) {
        sink->overflow = true;
        return 0;  // aborts the transfer
    }
    sink->body->append(data, n);
    return n;
}

// Redirects are followed here, one request at a time, rather than by curl: each next address
// is the one curl read from the reply (CURLINFO_REDIRECT_URL: the Location header trimmed of
// every white-space character, resolved and normalised as curl does), judged before anything is
// sent there. A reading of the header's text of our own could differ from curl's.
constexpr long kMaxRedirects = 10;

curl_slist* RequestHeaders(const HttpRequestParams& params, bool withBody) {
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
    if (withBody) {
        // Without the form flag no content type is sent at all (curl would add its own).
        headers = curl_slist_append(
            headers, params.formContentType ? "Content-Type: application/x-www-form-urlencoded" : "Content-Type:");
    }
    return headers;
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
    Sink sink{curl, &result->body, params.maxReplyBytes, false, false};
    curl_slist* headers = RequestHeaders(params, params.body != nullptr);
    // A peer that trickles its reply must not hold the caller longer than the stall time,
    // which is kept short whatever the per-step time-out is.
    long stallSeconds = static_cast<long>((params.timeoutMs + 999) / 1000);
    if (stallSeconds > 10) stallSeconds = 10;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's store stays in use through its folder; the file is added beside it.
    if (!extraAuthorityFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, extraAuthorityFile.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, params.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(params.timeoutMs));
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

    bool sawHttps = strncasecmp(params.url.c_str(), "https:", 6) == 0;
    // The total time-out holds for the whole chain, not for each of its requests.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(params.totalTimeoutMs);
    std::string url = params.url;
    const char* refused = nullptr;
    CURLcode rc = CURLE_OK;
    for (long redirects = 0;; ++redirects) {
        if (params.totalTimeoutMs) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                rc = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        sink.redirectBody = false;
        result->body.clear();
        rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result->status);
        if (sink.redirectBody && rc == CURLE_WRITE_ERROR) rc = CURLE_OK;  // ended by us, at the redirect's body
        char* next = nullptr;
        if (rc != CURLE_OK || sink.overflow || result->status < 300 || result->status > 399 ||
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr)
            break;
        if (redirects + 1 > kMaxRedirects) {
            rc = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        refused = RedirectRefusal(params.url, sawHttps, params.body != nullptr, next);
        if (refused != nullptr) break;
        url = next;
        sawHttps = sawHttps || strncasecmp(url.c_str(), "https:", 6) == 0;
        // As curl does by default: 301, 302 and 303 turn a POST into a GET without the body;
        // 307 and 308 resend it as it was.
        if ((result->status == 301 || result->status == 302 || result->status == 303) && params.body) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_slist* plain = RequestHeaders(params, false);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, plain);
            curl_slist_free_all(headers);
            headers = plain;
        }
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (sink.overflow) {
        result->error = "reply larger than " + std::to_string(params.maxReplyBytes) + " bytes";
        result->body.clear();
        return false;
    }
    if (refused != nullptr) {
        result->error = refused;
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
