// The stalled call's judgement: on the tracking a sanitizer-build call on two busy cores gave
// (its lag fell from 9760 to 2152 samples at the stall), and on heard tracks made from the speech
// fixture, each playing parts of the speech at the lags a call's speaker heard them, with the
// ring before the answer, as the phone's recording holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AudioCompare.h"
#include "support/StallCheck.h"

namespace {

const std::vector<int16_t>& StallSpeech() { return vtest::SpeechFixture8k(); }

// Speech from `from` to `to` (to 0: its end) heard `lag` samples later than it was sent.
struct HeardPart {
    size_t from, to;
    long lag;
};

// The ring until the first part, then each part at its lag; a later part heard at an earlier
// lag takes the place of what was heard there (the playout dropped that), and a part at a later
// lag leaves silence before it (the speaker ran dry).
std::vector<int16_t> HeardTrack(const std::vector<HeardPart>& parts) {
    std::vector<int16_t> heard = vtest::Tone(425, 6000, static_cast<size_t>(parts.front().lag));
    for (const HeardPart& p : parts) {
        const size_t to = p.to != 0 ? p.to : StallSpeech().size();
        const size_t at = p.from + static_cast<size_t>(p.lag);
        heard.resize(at);
        heard.insert(heard.end(), StallSpeech().begin() + static_cast<long>(p.from),
                     StallSpeech().begin() + static_cast<long>(to));
    }
    return heard;
}

// The call as its check saw it: 9760, a jitter block at 1 s, then at the stall the second held
// before it went with the late audio in two steps, and the rest was heard at 2152, 33 frames of
// speech heard as silence at the slips.
TEST(StallCheck, TheRecordedCallThatDroppedItsBacklogPasses) {
    vtest::AudioMatch m;
    m.alignment = {2152, 0.5146};
    m.slips = {{8000, 9760, 9920}, {16000, 9920, 5935}, {20000, 5935, 2152}};
    m.framesLostAtSlips = 33;
    // Its speaker had played 2.85 s when the phone was stopped for half a second.
    const vtest::StallJudgement j = vtest::JudgeStall(m, 22816, 4000);
    EXPECT_TRUE(j.Passed()) << j.fault;
    EXPECT_EQ(j.before, 9760);
    EXPECT_EQ(j.after, 2152);
}

TEST(StallCheck, AStallMayDropABacklogButNeverLeaveTheCallLater) {
    if (StallSpeech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    ASSERT_GT(StallSpeech().size(), 64000u);
    constexpr long kHalfSecond = 4000;
    struct Case {
        const char* name;
        std::vector<HeardPart> parts;
        size_t stalledAt;   // what the recording held when the phone was stopped
        long stall;         // how long it was stopped, in samples
        const char* fault;  // the start of the judgement's fault; null: passes
    };
    const Case cases[] = {
        // A jitter block at 1 s, then at the stall the 0.44 s held before it went with the late
        // audio.
        {"a backlog dropped with the late audio",
         {{0, 8000, 9760}, {8000, 13000, 9920}, {20000, 0, 6420}},
         22920,
         kHalfSecond,
         nullptr},
        // The half second the phone missed is dropped, and the panic level rose two blocks.
        {"the late audio dropped back to the steady fill",
         {{0, 13000, 9920}, {17000, 0, 10240}},
         22920,
         kHalfSecond,
         nullptr},
        // Nothing dropped: the rest of the call 140 ms later.
        {"the rest of the call later",
         {{0, 13000, 9920}, {13000, 0, 11040}},
         22920,
         kHalfSecond,
         "the phone heard the rest of the call 140 ms later"},
        // Settled after the stall, then half a second later for good, long after it.
        {"the lag moved on after it settled",
         {{0, 13000, 9920}, {17000, 48000, 10240}, {48000, 0, 14240}},
         22920,
         kHalfSecond,
         "the lag did not stay where it settled"},
        // A second and a half thrown away where only half a second was late and nothing held.
        {"more speech lost than was late", {{0, 13000, 9920}, {25000, 0, 10080}}, 22920, kHalfSecond, "the stall lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> heard = HeardTrack(c.parts);
        const auto m = vtest::CompareAudioTracking(StallSpeech(), heard, -24000, static_cast<long>(heard.size()));
        const vtest::StallJudgement j = vtest::JudgeStall(m, c.stalledAt, c.stall);
        std::string slips;
        for (const auto& s : m.slips)
            slips += " " + std::to_string(s.at) + ": " + std::to_string(s.lagFrom) + " -> " + std::to_string(s.lagTo);
        if (c.fault == nullptr) {
            EXPECT_TRUE(j.Passed()) << j.fault << "; slips" << slips;
        } else {
            EXPECT_EQ(j.fault.rfind(c.fault, 0), 0u) << "judged: " << j.fault << "; slips" << slips;
        }
    }
}

}  // namespace
