/*
 * Keeps one process-wide CLbLogRateLimit behind a mutex and offers calls to consult it, reset it
 * and cut overlong peer lines.
 */
#include "Lb/LbUtils/LbPeerLogLimit.h"

#include <mutex>

#include "Lb/LbUtils/LbErrorSinkRateLimit.h"
#include "Lb/LbUtils/LbLogText.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// Lines come from many threads (the module threads, the connection server's).
std::mutex g_guard;
CLbLogRateLimit g_limit;

}  // namespace

bool LbTakePeerLogLine(const std::string& text, std::vector<std::string>* summaries) {
    // The kind is worked out before locking, so only the limiter call holds the guard.
    const std::string kind = CLbLogRateLimit::KindOf(LbEscapeLogText(text.c_str()));
    std::lock_guard<std::mutex> lock(g_guard);
    return g_limit.Allow(kind, LbGetTimeMs(), summaries);
}

void LbResetPeerLogLimit() {
    std::lock_guard<std::mutex> lock(g_guard);
    // Assigning a fresh default limiter drops every count and window.
    g_limit = CLbLogRateLimit();
}

std::string LbCutPeerLogLine(const std::string& text) {
    if (text.size() <= kLbMaxPeerLogLineBytes) return text;
    // A 1500-byte text keeps its first 1024 bytes followed by " [476 more bytes left out]".
    return text.substr(0, kLbMaxPeerLogLineBytes) + " [" + std::to_string(text.size() - kLbMaxPeerLogLineBytes) +
           " more bytes left out]";
}
