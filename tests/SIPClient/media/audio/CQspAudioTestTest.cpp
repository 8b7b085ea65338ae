/*
 * Tests of CQspAudioTest's calibration and record/play-back modes. Calibration ignores a fixed
 * number of leading blocks, then tracks the heard level: a quieter block leaves the level
 * unchanged, and a louder one within 120 % sets it to that block's level plus 5 %.
 * Record/play-back switches phase whenever the millisecond clock passed to Step has advanced 5000
 * since the last switch.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "SIPClient/media/audio/CQspAudioTest.h"

namespace {

// Feeds `count` blocks at `level`; the result of the block that completed, or 0.
uint32_t Feed(CQspAudioTest* test, uint32_t level, uint32_t count, bool* completed) {
    // Stays 0 unless a Calibrate call fills it; completed is only ever set, so it carries over
    // across calls.
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (test->Calibrate(level, &result)) *completed = true;
    return result;
}

}  // namespace

TEST(AudioTest, CalibrationSkipsSixtyBlocksThenFollowsTheLevelInSmallSteps) {
    CQspAudioTest test;
    test.Start(CQspAudioTest::eCalibrate);
    bool completed = false;
    Feed(&test, 30000, CQspAudioTest::kCalibrationSkipBlocks, &completed);  // only the meter
    EXPECT_EQ(0u, test.GetCalibrationLevel());
    Feed(&test, 1000, 100, &completed);
    EXPECT_EQ(1000u, test.GetCalibrationLevel());
    Feed(&test, 1300, 1, &completed);  // above 120 %: a knock, ignored
    EXPECT_EQ(1000u, test.GetCalibrationLevel());
    Feed(&test, 1100, 1, &completed);
    // 1100 is under 120 % of 1000 (limit 1200), so the level becomes 1100 plus 5 %: 1155.
    EXPECT_EQ(1155u, test.GetCalibrationLevel());
    Feed(&test, 400, 1, &completed);  // quieter: kept
    EXPECT_EQ(1155u, test.GetCalibrationLevel());
    EXPECT_FALSE(completed);
    // 100 + 1 + 1 + 1 = 103 blocks have been fed since the skipped ones, so this feeds exactly the
    // remainder, and the last block completes calibration.
    const uint32_t result = Feed(&test, 1000, CQspAudioTest::kCalibrationBlocks - 103, &completed);
    EXPECT_TRUE(completed);
    EXPECT_EQ(1155u, result);
    EXPECT_EQ(static_cast<uint32_t>(CQspAudioTest::eCalibrated), test.GetMode());
}

TEST(AudioTest, QuietLevelsRiseByFivePercentOverWhatWasHeard) {
    CQspAudioTest test;
    test.Start(CQspAudioTest::eCalibrate);
    bool completed = false;
    Feed(&test, 0, CQspAudioTest::kCalibrationSkipBlocks, &completed);
    Feed(&test, 100, 1, &completed);
    EXPECT_EQ(100u, test.GetCalibrationLevel());
    Feed(&test, 400, 1, &completed);  // below 500: any rise is followed
    // 400 is four times 100, well over 120 %, yet it is followed: 400 plus 5 % gives 420.
    EXPECT_EQ(420u, test.GetCalibrationLevel());
}

TEST(AudioTest, RecordAndPlayBackAlternateEveryFiveSeconds) {
    // A fixed seed makes the comfort noise repeatable.
    std::srand(3);
    CQspToneTables tones;
    tones.Build();
    TQspToneCounters counters;
    CQspAudioTest test;
    test.Start(CQspAudioTest::eRecordPlayBack);
    bool recording = false;
    ASSERT_TRUE(test.Step(1000, &recording));
    EXPECT_TRUE(recording);
    int16_t block[kQspBlockSamples];
    for (int16_t value : {100, 200, 300}) {
        std::fill(block, block + kQspBlockSamples, value);
        test.Record(block);
    }
    EXPECT_FALSE(test.Step(5999, &recording));
    // 6000 is exactly 5000 after the first Step, so play-back begins here.
    ASSERT_TRUE(test.Step(6000, &recording));
    EXPECT_FALSE(recording);
    // Played back in order, then comfort noise once the recording is used up.
    for (int16_t value : {100, 200, 300}) {
        ASSERT_TRUE(test.NextBlock(tones, &counters, block));
        EXPECT_EQ(value, block[0]);
    }
    ASSERT_TRUE(test.NextBlock(tones, &counters, block));
    EXPECT_LE(std::abs(block[0]), 5);
    // The next recording phase starts from nothing.
    ASSERT_TRUE(test.Step(11000, &recording));
    EXPECT_TRUE(recording);
    EXPECT_EQ(0u, test.RecordedBlocks());
    test.Stop();
    EXPECT_FALSE(test.NextBlock(tones, &counters, block));
    EXPECT_FALSE(test.IsActive());
}
