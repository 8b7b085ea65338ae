#pragma once
// Blocking HTTP GET/POST over libcurl: direct connection (no proxy), TLS certificates verified,
// redirects followed within HTTP and HTTPS (never from https down to http; a POST, whose form
// may hold a password, only to https on its own host and port), the reply size capped. Each request runs in a
// helper process (vantro-http, beside the program), so libcurl and the TLS libraries it brings,
// which cannot be unloaded once loaded, never join the program's resident memory.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vplat {

struct HttpRequestParams {
    std::string url;             // sent as given: escapes are never decoded
    const char* body = nullptr;  // POST when not null
    size_t bodyLength = 0;
    bool formContentType = false;  // add "Content-Type: application/x-www-form-urlencoded"
    std::string agent;
    std::vector<std::string> acceptTypes;      // empty = "*/*"
    uint32_t timeoutMs = 30000;                // per operation: connecting, and any stall while transferring
    uint32_t totalTimeoutMs = 0;               // the whole exchange, 0 = no limit beyond timeoutMs per step
    uint32_t lowSpeedBytesPerSecond = 1;       // slower than this for timeoutMs (at most 10 s) ends it
    const std::atomic<bool>* abort = nullptr;  // set from another thread: the request ends within a second
    size_t maxReplyBytes = 16u << 20;
};

struct HttpResult {
    long status = 0;  // HTTP status, 0 when no reply came
    std::string body;
    std::string error;  // what went wrong, for the log
};

// True only for a complete 2xx reply within the size cap.
bool HttpRequest(const HttpRequestParams& params, HttpResult* result);

}  // namespace vplat
