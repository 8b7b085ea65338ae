/*
 * Wraps the platform HTTP client for one blocking request. It resets the out parameters, applies
 * the defaults for agent and timeout, sends the request, and on success copies the reply body into
 * a library heap block that the caller owns.
 */
#include "SIPClient/app/QspHttpRequest.h"

#include <cstring>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/HttpClient.h"

bool QspHttpRequest(const CLbString& url, const char* body, uint32_t bodyLength, unsigned char** reply,
                    uint32_t* replyLength, uint32_t timeoutMs, bool formContentType, const char* agent,
                    const char* const* acceptTypes) {
    if (reply) *reply = nullptr;
    if (replyLength) *replyLength = 0;
    // The outputs are cleared before this check, so any failure leaves a null reply and a zero
    // length wherever the pointers were given.
    if (!reply || !replyLength) return false;
    vplat::HttpRequestParams params;
    params.url = url.GetUTF8();
    params.body = body;
    // bodyLength is ignored when body is null.
    params.bodyLength = body ? bodyLength : 0;
    params.formContentType = formContentType;
    params.agent = agent ? agent : "QSPHTTP";
    params.timeoutMs = timeoutMs ? timeoutMs : 30000;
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
    // An empty body counts as a failure as well. The size cap keeps the size plus two within
    // uint32_t and makes the length cast exact.
    if (result.body.empty() || result.body.size() > 0xFFFFFFF0u) return false;
    // Two bytes are allocated beyond the body.
    unsigned char* buffer = static_cast<unsigned char*>(LbHeapAlloc(result.body.size() + 2));
    if (!buffer) return false;
    std::memcpy(buffer, result.body.data(), result.body.size());
    *reply = buffer;
    *replyLength = static_cast<uint32_t>(result.body.size());
    return true;
}
