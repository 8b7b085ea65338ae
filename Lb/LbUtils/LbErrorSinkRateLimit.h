#pragma once
// Keeps a flood of alike log lines out of the log: a peer that sends malformed datagrams by the
// thousand must not fill the disk. Only lines a caller knows to be such diagnostics go through
// it: the program's own lines (a headless user reads the line states from the log) never do. Lines are alike when they agree up to their first digit (an
// address, a port, a line number or a count is where the varying part of a diagnostic begins);
// of each kind the first kBurst in a second are written, the rest are counted, and one line
// tells the count once that second is over. Not thread-safe: the caller serialises. Header only:
// the log library, which is loaded at run time, uses it too.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLbLogRateLimit {
public:
    static constexpr uint32_t kBurst = 5;
    static constexpr uint64_t kWindowMs = 1000;
    static constexpr size_t kKeyLength = 64;
    static constexpr size_t kMaxKinds = 256;

    // The kind a line belongs to.
    static std::string KindOf(const std::string& text) {
        size_t end = 0;
        while (end < text.size() && end < kKeyLength && (text[end] < '0' || text[end] > '9')) ++end;
        return text.substr(0, end);
    }

    // Whether a line of this kind may be written at nowMs. Lines that tell how many were held
    // back in windows now over are added to *summaries, to be written first.
    bool Allow(const std::string& kind, uint64_t nowMs, std::vector<std::string>* summaries) {
        Expire(nowMs, summaries);
        auto it = m_kinds.find(kind);
        if (it == m_kinds.end()) {
            if (m_kinds.size() >= kMaxKinds) {
                // So many kinds at once is itself a flood: held back, counted under one name.
                it = m_kinds.emplace(std::string(), TKind{nowMs, 0, 0}).first;
                ++it->second.suppressed;
                return false;
            }
            it = m_kinds.emplace(kind, TKind{nowMs, 0, 0}).first;
        }
        if (++it->second.written <= kBurst) return true;
        ++it->second.suppressed;
        return false;
    }

    // Summaries of the windows over by nowMs, for a caller that writes a line of no kind.
    void Collect(uint64_t nowMs, std::vector<std::string>* summaries) { Expire(nowMs, summaries); }

    // Summaries of everything still held back (at the end of the log).
    void Flush(std::vector<std::string>* summaries) { Expire(UINT64_MAX, summaries); }

private:
    struct TKind {
        uint64_t start;
        uint32_t written;
        uint32_t suppressed;
    };

    void Expire(uint64_t nowMs, std::vector<std::string>* summaries) {
        for (auto it = m_kinds.begin(); it != m_kinds.end();) {
            const TKind& k = it->second;
            if (nowMs - k.start < kWindowMs && nowMs != UINT64_MAX) {
                ++it;
                continue;
            }
            if (k.suppressed > 0 && summaries != nullptr)
                summaries->push_back("(" + std::to_string(k.suppressed) + " more log lines like \"" +
                                     (it->first.empty() ? std::string("(many kinds)") : it->first) +
                                     "...\" left out in " + std::to_string(kWindowMs) + " ms)");
            it = m_kinds.erase(it);
        }
    }

    std::map<std::string, TKind> m_kinds;
};
