#pragma once
// The judgement of a call whose phone was stopped for a moment (its speaker ran dry, and the
// audio of that time came late, in a burst), from the tracked lag of what the phone heard
// against what was sent. What the stall must never do is leave the rest of the call later:
// late audio is dropped back to the fill the device played at before. It may leave the call
// earlier: a backlog held before the stall (a busy machine's, at the sender or here) goes with
// the late audio, and what follows is heard at the steady level. So the stall is judged by
//  - the lag after it is not later than before it, give or take a few blocks (the panic level
//    rises a step for each pump that found the device low, and the late audio is dropped back
//    to two blocks over it);
//  - the lag stays where it settled for the rest of the call, within the same few blocks;
//  - the speech lost at the slips is no more than the stall and the backlog that went with it.
// A stall that moved the rest of the call later showed about 140 ms (1120 samples) here; a
// playout that throws on-time audio away loses speech that neither the stall nor a backlog
// accounts for.
#include <cstdint>
#include <string>

#include "support/AudioCompare.h"

namespace vtest {

// The few blocks the playout may move by around a stall (100 ms at 8 kHz).
inline constexpr long kStallLagAllowance = 800;

struct StallJudgement {
    long before = 0;       // the lag before the stall, in samples
    long after = 0;        // the lag once it settled after the stall
    long lostSamples = 0;  // speech heard as silence at the slips
    long mayLose = 0;      // what the stall and the dropped backlog account for
    std::string fault;     // empty when the stall was handled as it should be

    bool Passed() const { return fault.empty(); }
};

// `m`: the tracking of the heard recording (CompareAudioTracking); `stalledAt`: how much the
// recording held when the phone was stopped; `stallSamples`: how long it was stopped, in samples.
// Only the slips from a second before the stall to four after it belong to it: a loaded
// machine's jitter adds a block now and then elsewhere, which the speech check judges on its own.
inline StallJudgement JudgeStall(const AudioMatch& m, size_t stalledAt, long stallSamples) {
    StallJudgement j;
    j.before = j.after = m.alignment.lag;
    const long from = static_cast<long>(stalledAt) - 8000, to = static_cast<long>(stalledAt) + 32000;
    bool seen = false;
    for (const auto& slip : m.slips) {
        const long heardAt = static_cast<long>(slip.at) + slip.lagTo;
        if (heardAt < from || heardAt > to) continue;
        if (!seen) j.before = slip.lagFrom;
        seen = true;
        j.after = slip.lagTo;
    }
    j.lostSamples = static_cast<long>(m.framesLostAtSlips) * 160;
    j.mayLose = stallSamples + std::max(0L, j.before - j.after) + kStallLagAllowance;
    auto ms = [](long samples) { return std::to_string(samples / 8) + " ms"; };
    if (j.after > j.before + kStallLagAllowance) {
        j.fault = "the phone heard the rest of the call " + ms(j.after - j.before) + " later after the stall (lag " +
                  std::to_string(j.before) + " -> " + std::to_string(j.after) + " samples)";
        return j;
    }
    for (const auto& slip : m.slips) {
        const long heardAt = static_cast<long>(slip.at) + slip.lagTo;
        if (heardAt > to && std::labs(slip.lagTo - j.after) > kStallLagAllowance) {
            j.fault = "the lag did not stay where it settled after the stall: " + std::to_string(j.after) + " -> " +
                      std::to_string(slip.lagTo) + " samples at " + std::to_string(slip.at / 8) + " ms of the speech";
            return j;
        }
    }
    if (j.lostSamples > j.mayLose)
        j.fault = "the stall lost " + ms(j.lostSamples) + " of speech, more than the stall and the backlog dropped (" +
                  ms(j.mayLose) + ")";
    return j;
}

}  // namespace vtest
