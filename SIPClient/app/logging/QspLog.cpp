#include "SIPClient/app/logging/QspLog.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbLogText.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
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
    // One limit with every other peer-caused line; a long line is cut.
    const std::string line = text != nullptr ? text : "";
    std::vector<std::string> summaries;
    const bool allowed = LbTakePeerLogLine(line, &summaries);
    for (const std::string& summary : summaries) QspLogLine(summary.c_str());
    if (allowed) QspLogLine(LbCutPeerLogLine(line).c_str());
}
