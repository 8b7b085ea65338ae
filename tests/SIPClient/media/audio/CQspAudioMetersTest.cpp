#include <gtest/gtest.h>

#include "SIPClient/media/audio/CQspAudioMeters.h"

namespace {

struct TMeterPair {
    uint32_t speaker;
    uint32_t microphone;
};

}  // namespace

// One pair is sent; a later pair, `afterMs` on, is sent again or not. The UI's meters fall back
// when no level comes for a while, so a pair that holds still but is not silent must come again,
// while the meter period still holds every send back.
TEST(AudioMeters, APairIsSentWhenItChangedOrStillShowsALevel) {
    const struct {
        const char* name;
        uint64_t periodMs;
        TMeterPair first;
        TMeterPair later;
        uint64_t afterMs;
        bool due;
    } cases[] = {
        {"a steady microphone comes again", 500, {0, 7242}, {0, 7242}, CQspAudioMeters::kRepeatMs, true},
        {"a steady speaker comes again", 300, {900, 0}, {900, 0}, CQspAudioMeters::kRepeatMs, true},
        {"a steady pair not sooner", 300, {900, 40}, {900, 40}, CQspAudioMeters::kRepeatMs - 1, false},
        {"steady silence is not repeated", 500, {0, 0}, {0, 0}, 60000, false},
        {"a change waits for the period", 500, {0, 100}, {0, 200}, 499, false},
        {"a change goes once the period passed", 500, {0, 100}, {0, 200}, 500, true},
        {"a short period sends a change at once", 100, {0, 100}, {0, 200}, 100, true},
        {"falling silent is sent", 300, {50, 100}, {0, 0}, 300, true},
        {"a long period holds a steady pair back", 3000, {10, 10}, {10, 10}, 2999, false},
        {"and sends it once it passed", 3000, {10, 10}, {10, 10}, 3000, true},
    };
    for (const auto& c : cases) {
        CQspAudioMeters meters;
        const uint64_t start = 1000000;
        meters.SetSpeaker(c.first.speaker, start);
        meters.SetMicrophone(c.first.microphone, start);
        uint32_t speaker = 1, microphone = 1;
        ASSERT_TRUE(meters.TakeDue(start, c.periodMs, &speaker, &microphone)) << c.name;  // nothing sent yet
        EXPECT_EQ(speaker, c.first.speaker) << c.name;
        EXPECT_EQ(microphone, c.first.microphone) << c.name;
        const uint64_t later = start + c.afterMs;
        meters.SetSpeaker(c.later.speaker, later);
        meters.SetMicrophone(c.later.microphone, later);
        speaker = microphone = 12345;
        EXPECT_EQ(meters.TakeDue(later, c.periodMs, &speaker, &microphone), c.due) << c.name;
        if (c.due) {
            EXPECT_EQ(speaker, c.later.speaker) << c.name;
            EXPECT_EQ(microphone, c.later.microphone) << c.name;
        }
    }
}
