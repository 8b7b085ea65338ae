#pragma once
// The check every call test makes of what a side received: the speech fixture, found by
// per-chunk tracking, with the marks its codec reaches. The figures are printed whether the
// check passes or not, so a run shows how much room each mark has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/AudioCompare.h"

namespace vtest {

// A codec as baresip names it, with what a recording of the fixture sent through it must reach.
struct CodecCase {
    const char* codec;       // baresip's name
    double minPeak;          // normalised cross-correlation with what was sent
    double minSegmentalSnr;  // dB
};
inline void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.codec; }

// A call of the fixture's length on a loaded machine shows a slip or two; a stall of the phone
// (its process stopped for half a second) shows as up to three, the tracking settling on the
// new lag in steps. More is a playout that keeps moving.
inline constexpr size_t kMaxSpeechSlips = 6;
// The speech heard as silence at those slips: half a second of stall on two busy cores took about
// a second of it.
inline constexpr double kMaxSpeechSecondsLostAtSlips = 2.0;

struct SpeechMarks {
    double minPeak;          // below 0: the whole-recording peak is not judged
    double minSegmentalSnr;  // dB
    double minCoverage;      // share of the fixture's loud chunks found
    // Places the playout moved (a frame dropped or inserted, a speaker that ran dry): each is
    // survivable, many are a fault of their own.
    size_t maxSlips = kMaxSpeechSlips;
    double maxSecondsLostAtSlips = kMaxSpeechSecondsLostAtSlips;
};

// A recording still being made holds the whole speech fixture: it runs past the fixture's end
// at the lag (at least minLag) where the fixture fits it. A peer that began to play late (its
// command run late on a busy machine) is waited for, where a fixed allowance would cut it short.
inline bool HoldsWholeSpeechFixture(const std::vector<int16_t>& received, long minLag) {
    const std::vector<int16_t>& speech = SpeechFixture8k();
    if (speech.empty() || received.size() < speech.size()) return false;
    const long lag = Align(speech, received, minLag, static_cast<long>(received.size())).lag;
    return lag + static_cast<long>(speech.size()) <= static_cast<long>(received.size());
}

// `received` must hold the speech fixture, at a lag in [minLag, maxLag]. `label` names the
// direction in the figures and failures; `context` (logs) goes with a failure.
inline void ExpectSpeechFixture(const std::vector<int16_t>& received, long minLag, long maxLag,
                                const SpeechMarks& marks, const std::string& label, const std::string& context = {}) {
    ASSERT_FALSE(received.empty()) << label << "\n" << context;
    const auto m = CompareAudioTracking(SpeechFixture8k(), received, minLag, maxLag);
    if (marks.minPeak >= 0) {
        EXPECT_GT(m.alignment.peak, marks.minPeak) << label << ", lag " << m.alignment.lag;
    }
    std::string slips;
    for (const auto& slip : m.slips)
        slips += " " + std::to_string(static_cast<double>(slip.at) / 8000.0).substr(0, 5) +
                 " s: " + std::to_string(slip.lagFrom) + " -> " + std::to_string(slip.lagTo) + ";";
    // The SNR is judged between slips (see CompareAudioTracking), the slips on their own.
    EXPECT_GT(m.segmentalSnr, marks.minSegmentalSnr) << label << ", lag " << m.alignment.lag << "\n" << context;
    EXPECT_LE(m.slips.size(), marks.maxSlips) << label << ", slips at" << slips << "\n" << context;
    EXPECT_LE(static_cast<double>(m.framesLostAtSlips) * 0.02, marks.maxSecondsLostAtSlips)
        << label << ", frames lost at slips, slips at" << slips << "\n"
        << context;
    EXPECT_GT(m.coverage, marks.minCoverage)
        << label << ", received " << received.size() << " samples, lag " << m.alignment.lag << ", "
        << m.framesLostAtSlips << " frames lost at slips\n"
        << context;
    std::printf(
        "[ audio    ] %s: peak %.4f at lag %ld, segmental SNR %.2f dB, coverage %.3f, %zu slips (%zu frames "
        "lost)%s\n",
        label.c_str(), m.alignment.peak, m.alignment.lag, m.segmentalSnr, m.coverage, m.slips.size(),
        m.framesLostAtSlips, slips.c_str());
}

}  // namespace vtest
