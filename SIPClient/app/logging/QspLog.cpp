/*
 * Routes each kind of message to its outputs: internal lines to stderr when it is not a terminal,
 * user lines to stdout, errors always to stderr, details to the error sink alone, each also to the
 * error sink when g_bErrorSinkLogging is set. User lines told by other threads can be queued while
 * one thread holds them and written in order on release. Lines caused by peers pass
 * LbTakePeerLogLine first, which may hold them back and hands out summary lines to log before
 * them.
 */
#include "SIPClient/app/logging/QspLog.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbLogText.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// A person at a terminal reads the lines of QspTellUser; the internal lines stay in the log.
bool StderrIsTerminal() {
    // Tested once, on the first call; a later redirection of stderr is not noticed.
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

namespace {

struct THeldUserLines {
    std::mutex mutex;
    bool held = false;
    std::thread::id holder;
    std::vector<std::string> lines;
};

THeldUserLines& HeldUserLines() {
    static THeldUserLines held;
    return held;
}

void WriteUserLine(const char* text) {
    std::fprintf(stdout, "%s\n", LbEscapeLogText(text).c_str());
    std::fflush(stdout);
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, nullptr, 0);
}

}  // namespace

void QspTellUser(const char* text) {
    if (text == nullptr) return;
    THeldUserLines& held = HeldUserLines();
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        // Only other threads' lines are queued; the holder writes straight through, so its summary
        // comes out first.
        if (held.held && std::this_thread::get_id() != held.holder) {
            held.lines.emplace_back(text);
            return;
        }
    }
    WriteUserLine(text);
}

void QspHoldOtherUserLines() {
    THeldUserLines& held = HeldUserLines();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.held = true;
    held.holder = std::this_thread::get_id();
}

void QspReleaseOtherUserLines() {
    THeldUserLines& held = HeldUserLines();
    std::lock_guard<std::mutex> lock(held.mutex);
    // Written under the lock: a line told meanwhile waits for these, keeping the order.
    for (const std::string& line : held.lines) WriteUserLine(line.c_str());
    held.lines.clear();
    held.held = false;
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
    // Summaries of lines held back earlier are logged even when this line itself is not allowed.
    const bool allowed = LbTakePeerLogLine(line, &summaries);
    for (const std::string& summary : summaries) QspLogLine(summary.c_str());
    if (allowed) QspLogLine(LbCutPeerLogLine(line).c_str());
}

void QspLogPeerDetail(const char* prefix, const char* text) {
    if (!g_bErrorSinkLogging || text == nullptr) return;
    const std::string head = prefix != nullptr ? prefix : "";
    // The first line that is not empty names the kind.
    const char* first = text + std::strspn(text, "\r\n");
    const std::string firstLine(first, std::strcspn(first, "\r\n"));
    // The same limit as every other peer-caused line, the entry's kind named by its first line.
    std::vector<std::string> summaries;
    const bool allowed = LbTakePeerLogLine(head + firstLine, &summaries);
    for (const std::string& line : summaries) QspLogDetail(line.c_str());
    if (!allowed) return;
    const size_t length = std::strlen(text);
    // A 10000-byte text keeps 8192 bytes and ends with "(1808 more bytes left out)"; the last kept
    // line may be cut mid-line.
    const size_t kept = length > kQspPeerDetailMaxBytes ? kQspPeerDetailMaxBytes : length;
    size_t at = 0;
    while (at < kept) {
        size_t end = at;
        while (end < kept && text[end] != '\r' && text[end] != '\n') ++end;
        // CR and LF each end a line; the empty piece between the two bytes of a CRLF is skipped.
        if (end > at) QspLogDetail((head + std::string(text + at, end - at)).c_str());
        // Past kept by one when the last line reached the cut, which ends the loop.
        at = end + 1;
    }
    if (kept < length) QspLogDetail((head + "(" + std::to_string(length - kept) + " more bytes left out)").c_str());
}
