#include "platform/HttpClient.h"

#include <strings.h>

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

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

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const std::atomic<bool>* abort = static_cast<const std::atomic<bool>*>(user);
    return abort && abort->load() ? 1 : 0;
}

// libcurl is loaded for the requests, not at start, and let go of when the last one in flight
// ends: with its TLS, LDAP, Kerberos and SSH libraries it keeps several megabytes resident, and a
// phone asks for a URL now and then (an address discovery, a balance), not all the time.
struct Curl {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_global_cleanup) globalCleanup = nullptr;
    decltype(&::curl_easy_init) init = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_cleanup) cleanup = nullptr;
    decltype(&::curl_easy_strerror) strerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    std::string error;   // why it could not be loaded; empty when it was
};

template <typename F>
bool ResolveCurl(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(library, name));
    return *out != nullptr;
}

struct CurlLibrary {
    std::mutex mutex;
    void* handle = nullptr;
    Curl api;
    int users = 0;
    // Once a request has ended while libcurl may still be resolving its host (a time-out or a
    // stop), the resolver thread it leaves behind runs libcurl's code: it stays loaded for good.
    bool kept = false;
};

CurlLibrary& TheCurlLibrary() {
    static auto* library = new CurlLibrary;
    return *library;
}

// Loads libcurl (if no request holds it yet) for one request; the copy returned stays valid
// until the matching ReleaseCurl. A copy with `error` set holds nothing.
Curl AcquireCurl() {
    CurlLibrary& l = TheCurlLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.handle == nullptr) {
        Curl curl;
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            curl.error = std::string("HTTP is not available: ") + (why ? why : "libcurl.so.4 not found");
            return curl;
        }
        const bool complete = ResolveCurl(library, "curl_global_init", &curl.globalInit) &&
                              ResolveCurl(library, "curl_global_cleanup", &curl.globalCleanup) &&
                              ResolveCurl(library, "curl_easy_init", &curl.init) &&
                              ResolveCurl(library, "curl_easy_setopt", &curl.setopt) &&
                              ResolveCurl(library, "curl_easy_perform", &curl.perform) &&
                              ResolveCurl(library, "curl_easy_getinfo", &curl.getinfo) &&
                              ResolveCurl(library, "curl_easy_cleanup", &curl.cleanup) &&
                              ResolveCurl(library, "curl_easy_strerror", &curl.strerror) &&
                              ResolveCurl(library, "curl_slist_append", &curl.slistAppend) &&
                              ResolveCurl(library, "curl_slist_free_all", &curl.slistFreeAll);
        if (!complete) {
            ::dlclose(library);
            curl.error = "HTTP is not available: libcurl.so.4 lacks a function it needs";
            return curl;
        }
        if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            ::dlclose(library);
            curl.error = "HTTP is not available: libcurl did not start";
            return curl;
        }
        l.handle = library;
        l.api = curl;
    }
    ++l.users;
    return l.api;
}

// Ends one request's hold; the last one out unloads libcurl unless it must stay (see `kept`).
void ReleaseCurl(bool keep) {
    CurlLibrary& l = TheCurlLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.kept = l.kept || keep;
    if (--l.users > 0 || l.kept || l.handle == nullptr) return;
    l.api.globalCleanup();
    ::dlclose(l.handle);
    l.handle = nullptr;
    l.api = Curl{};
}

}  // namespace

bool HttpRequest(const HttpRequestParams& params, HttpResult* result) {
    result->status = 0;
    result->body.clear();
    result->error.clear();
    if (params.abort && params.abort->load()) {
        result->error = "request stopped";
        return false;
    }
    const Curl api = AcquireCurl();
    if (!api.error.empty()) {
        result->error = api.error;
        return false;
    }
    CURL* curl = api.init();
    if (!curl) {
        ReleaseCurl(false);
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
    headers = api.slistAppend(headers, accept.c_str());
    headers = api.slistAppend(headers, "Pragma: no-cache");
    headers = api.slistAppend(headers, "Cache-Control: no-cache");
    if (params.body) {
        // Without the form flag no content type is sent at all (curl would add its own).
        headers = api.slistAppend(headers, params.formContentType
                                                 ? "Content-Type: application/x-www-form-urlencoded"
                                                 : "Content-Type:");
    }
    // A peer that trickles its reply must not hold the caller longer than the stall time,
    // which is kept short whatever the per-step time-out is.
    long stallSeconds = static_cast<long>((params.timeoutMs + 999) / 1000);
    if (stallSeconds > 10) stallSeconds = 10;
    api.setopt(curl, CURLOPT_URL, params.url.c_str());
    api.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.setopt(curl, CURLOPT_PROXY, "");
    api.setopt(curl, CURLOPT_NOPROXY, "*");
    api.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https never follows a redirect down to plain http: a 307/308
    // would resend its body (passwords, in the provider's forms) in the clear.
    const bool secure = strncasecmp(params.url.c_str(), "https:", 6) == 0;
    api.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    api.setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.setopt(curl, CURLOPT_MAXREDIRS, 10L);
    api.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    api.setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    api.setopt(curl, CURLOPT_USERAGENT, params.agent.c_str());
    api.setopt(curl, CURLOPT_HTTPHEADER, headers);
    api.setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(params.timeoutMs));
    if (params.totalTimeoutMs) api.setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(params.totalTimeoutMs));
    api.setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(params.lowSpeedBytesPerSecond ? params.lowSpeedBytesPerSecond : 1));
    if (params.abort) {
        api.setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        api.setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(params.abort));
        api.setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    api.setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds > 0 ? stallSeconds : 1L);
    api.setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    api.setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (params.body) {
        api.setopt(curl, CURLOPT_POST, 1L);
        api.setopt(curl, CURLOPT_POSTFIELDS, params.body);
        api.setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(params.bodyLength));
    }
    CURLcode rc = api.perform(curl);
    api.getinfo(curl, CURLINFO_RESPONSE_CODE, &result->status);
    api.slistFreeAll(headers);
    api.cleanup(curl);
    const std::string why = rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK ? api.strerror(rc) : std::string();
    ReleaseCurl(rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_ABORTED_BY_CALLBACK);
    if (sink.overflow) {
        result->error = "reply larger than " + std::to_string(params.maxReplyBytes) + " bytes";
        result->body.clear();
        return false;
    }
    if (rc != CURLE_OK) {
        result->error = rc == CURLE_ABORTED_BY_CALLBACK ? "request stopped" : why;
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
