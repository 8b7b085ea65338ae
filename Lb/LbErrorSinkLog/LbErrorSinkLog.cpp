// Error sink that writes every report as time-stamped lines to standard error, or to the
// file named by VANTRO_LOG_FILE. Reports arrive from many threads at once; one lock keeps
// the lines of a report together. Floods of alike error reports (a socket failing for every
// datagram a peer sends) are cut to the first few a second and a count; plain messages are
// the program's own lines and are written as they come.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbErrorSinkRateLimit.h"
#include "Lb/LbUtils/LbLogText.h"

namespace {

class CLbErrorSinkLog final : public ILbErrorSink {
public:
    CLbErrorSinkLog() {
        const char* path = std::getenv("VANTRO_LOG_FILE");
        if (path != nullptr && path[0] != 0) {
            // The log may hold paths and addresses: readable by the user only.
            m_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            m_ownsFd = m_fd >= 0;
        }
        if (m_fd < 0) m_fd = STDERR_FILENO;
    }

    void Release() override { delete this; }
    void Reserved() override {}

    void NotifyMessage(const char* text, const char* detail, uint32_t value) override {
        std::string line = Stamp() + LbEscapeLogText(text);
        if (detail != nullptr && detail[0] != 0) line += " (" + LbEscapeLogText(detail) + ")";
        if (value != 0) line += " [" + std::to_string(value) + "]";
        Write(std::string(), line + "\n");
    }

    void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement* record) override {
        if (record == nullptr) return;
        Write(KindOf(*record), Stamp() + "ERROR " + Describe(*record) + "\n");
    }

    void NotifyErrorStack(const CLbErrorStack* stack) override {
        // An empty stack is reported after every work item; only stacks with records say anything.
        if (stack == nullptr || stack->m_nCount == 0) return;
        std::string text = Stamp() + "ERROR STACK serial " + std::to_string(stack->m_nSerial) + " thread " +
                           std::to_string(stack->m_nThreadId) + ", " + std::to_string(stack->m_nCount) + " record(s)\n";
        uint32_t i = 0;
        // Stacks are alike when their first records are.
        std::string kind = "ERROR STACK ";
        for (const auto* r = stack->m_pFirst; r != nullptr && i < stack->m_nCount; r = r->next, ++i) {
            if (i == 0) kind += KindOf(*r);
            text += "    #" + std::to_string(i) + " " + Describe(*r) + "\n";
        }
        Write(kind, text);
    }

private:
    ~CLbErrorSinkLog() {
        std::vector<std::string> summaries;
        m_limit.Flush(&summaries);
        for (const auto& s : summaries) WriteLocked(Stamp() + s + "\n");
        if (m_ownsFd) close(m_fd);
    }

    static uint64_t MonotonicMs() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
    }

    static std::string Stamp() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%ld] ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec / 1000000,
                      static_cast<long>(syscall(SYS_gettid)));
        return buf;
    }

    // Records are alike when their codes are and their descriptions agree up to a number.
    static std::string KindOf(const CLbErrorStack::STLbErrorStackElement& r) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", r.code);
        return std::string("ERROR code ") + code + ": " +
               CLbLogRateLimit::KindOf(r.description != nullptr ? LbEscapeLogText(r.description) : std::string());
    }

    static std::string Describe(const CLbErrorStack::STLbErrorStackElement& r) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", r.code);
        std::string out = std::string("code ") + code + " level " + std::to_string(r.level);
        if (r.description != nullptr) out += ": " + LbEscapeLogText(r.description);
        if (r.message != nullptr) out += " - " + LbEscapeLogText(r.message);
        if (r.moduleName != nullptr) out += " {" + LbEscapeLogText(r.moduleName) + "}";
        if (r.extraText != nullptr) out += " " + LbEscapeLogText(r.extraText);
        return out;
    }

    // kind: what the line is alike to for the flood limit; empty for a line never held back.
    void Write(const std::string& kind, const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> summaries;
        bool allowed = true;
        if (kind.empty()) m_limit.Collect(MonotonicMs(), &summaries);
        else allowed = m_limit.Allow(kind, MonotonicMs(), &summaries);
        for (const auto& s : summaries) WriteLocked(Stamp() + s + "\n");
        if (allowed) WriteLocked(text);
    }

    void WriteLocked(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(m_fd, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    std::mutex m_mutex;
    CLbLogRateLimit m_limit;
    int m_fd = -1;
    bool m_ownsFd = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) ILbErrorSink* LbGetErrorSink() {
    return new (std::nothrow) CLbErrorSinkLog();
}
