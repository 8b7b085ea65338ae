#include "SIPClient/app/logging/QspLog.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbErrorSinkRateLimit.h"
#include "Lb/LbUtils/LbLogText.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// A person at a terminal reads the lines of QspTellUser; the internal lines stay in the log.
bool StderrIsTerminal() {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal;
}

}  // namespace

void QspLogLine(const char* text) {
    if (!StderrIsTerminal()) {
        std::fprintf(stderr, "vantro: %s\n", LbEscapeLogText(text).c_str());
        std::fflush(stderr);
    }
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, nullptr, 0);
}

void QspTellUser(const char* text) {
    std::fprintf(stdout, "%s\n", LbEscapeLogText(text).c_str());
    std::fflush(stdout);
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, nullptr, 0);
}

void QspTellError(const char* text) {
    std::fprintf(stderr, "vantro: %s\n", LbEscapeLogText(text).c_str());
    std::fflush(stderr);
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, nullptr, 0);
}

void QspLogDetail(const char* text) {
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, nullptr, 0);
}

void QspLogPeerLine(const char* text) {
    // Lines from many threads; a flood of alike ones is cut to a few and a count.
    static std::mutex guard;
    static CLbLogRateLimit limit;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(guard);
        const bool allowed = limit.Allow(CLbLogRateLimit::KindOf(LbEscapeLogText(text)), LbGetTimeMs(), &lines);
        if (allowed) lines.emplace_back(text != nullptr ? text : "");
    }
    for (const std::string& line : lines) QspLogLine(line.c_str());
}
