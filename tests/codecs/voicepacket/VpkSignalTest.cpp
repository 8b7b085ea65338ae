#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/voicepacket/VpkRate.h"
#include "codecs/voicepacket/vpk.h"
#include "support/AudioFixture.h"

namespace {

// The level is the mean magnitude over every sample: a signal only on some samples counts
// wherever those samples fall.
TEST(VpkVoxTest, LevelIsTheMeanMagnitudeOfEverySample) {
    VpkVox* vox = vpkNewVOX(320, 50);
    ASSERT_NE(vox, nullptr);
    struct Case {
        const char* what;
        int16_t value;
        int phase;  // which of every ten samples carry the value (-1: all)
        int level;
    };
    const Case cases[] = {{"constant 100", 100, -1, 100},
                          {"constant -100", -100, -1, 100},
                          {"on the first of every ten", 1000, 0, 100},
                          {"on the fourth of every ten", 1000, 3, 100}};
    for (const Case& c : cases) {
        std::vector<int16_t> block(160, 0);
        for (int i = 0; i < 160; ++i)
            if (c.phase < 0 || i % 10 == c.phase) block[i] = c.value;
        int32_t level = -1;
        vpkVOX(vox, block.data(), 160, &level);
        EXPECT_EQ(level, c.level) << c.what;
    }
    vpkDeleteVOX(vox);
}

TEST(VpkVoxTest, HangOverKeepsVoiceAfterSpeechThenFallsSilent) {
    VpkVox* vox = vpkNewVOX(320, 50);
    std::vector<int16_t> loud(160, 200), quiet(160, 10);
    EXPECT_EQ(vpkVOX(vox, quiet.data(), 160, nullptr), 0);
    EXPECT_EQ(vpkVOX(vox, loud.data(), 160, nullptr), 1);
    // 320 samples of hang-over: two quiet blocks are still voice, the third is not.
    EXPECT_EQ(vpkVOX(vox, quiet.data(), 160, nullptr), 1);
    EXPECT_EQ(vpkVOX(vox, quiet.data(), 160, nullptr), 1);
    EXPECT_EQ(vpkVOX(vox, quiet.data(), 160, nullptr), 0);

    EXPECT_EQ(vpkVOX(vox, loud.data(), 160, nullptr), 1);
    EXPECT_EQ(vpkVOXSilence(vox, 200), 1);
    EXPECT_EQ(vpkVOXSilence(vox, 200), 1);
    EXPECT_EQ(vpkVOXSilence(vox, 200), 0);

    LbvpkVOX_ForceLastWasVoice(vox, 1, 0);  // the full hang-over
    EXPECT_EQ(vpkVOXSilence(vox, 320), 1);
    EXPECT_EQ(vpkVOXSilence(vox, 1), 0);
    LbvpkVOX_ForceLastWasVoice(vox, 1, 100);
    EXPECT_EQ(vpkVOXSilence(vox, 100), 1);
    EXPECT_EQ(vpkVOXSilence(vox, 1), 0);
    LbvpkVOX_ForceLastWasVoice(vox, 1, 100);
    LbvpkVOX_ForceLastWasVoice(vox, 0, 100);
    EXPECT_EQ(vpkVOXSilence(vox, 1), 0);
    vpkDeleteVOX(vox);
    EXPECT_EQ(vpkVOX(nullptr, loud.data(), 160, nullptr), 0);
}

TEST(VpkAgcTest, GainFollowsThePeakInSmallSteps) {
    VpkAgc* agc = vpkNewAGC(0.8f, 8000);
    ASSERT_NE(agc, nullptr);
    std::vector<int16_t> block(1000, 1000);
    vpkAGC(agc, block.data(), 1000);
    // Until the first 100 ms window the target stays 1.0: the gain dithers around it.
    for (int i = 0; i < 799; ++i) ASSERT_NEAR(block[i], 1000, 10) << i;
    // Then the target rises toward the level that puts the peak at 95 % of the maximum, and
    // the gain climbs 0.01 per sample.
    for (int i = 801; i < 900; ++i) ASSERT_NEAR(block[i] - block[i - 1], 10, 1) << i;
    vpkDeleteAGC(agc);
}

TEST(VpkAgcTest, NoSamplePassesTheMaximumLevel) {
    struct Case {
        float level;
        double maximum;
        int first;  // output for a first sample of 32000
    };
    // The level is held to 0.5..1.0 of full scale. A sample that would pass the maximum is
    // scaled to 95 % of it at once; at full scale 32000 fits and takes the first gain step.
    const Case cases[] = {{0.1f, 16383.5, 15564}, {0.8f, 26213.6, 24902}, {2.0f, 32767.0, 31680}};
    for (const Case& c : cases) {
        VpkAgc* agc = vpkNewAGC(c.level, 0);
        std::vector<int16_t> block = vtest::Tone(440, 32000, 8000);
        std::vector<int16_t> first(1, 32000);
        vpkAGC(agc, first.data(), 1);
        EXPECT_NEAR(first[0], c.first, 1) << c.level;
        vpkAGC(agc, block.data(), static_cast<int32_t>(block.size()));
        for (int16_t s : block) ASSERT_LE(std::abs(s), c.maximum) << c.level;
        vpkDeleteAGC(agc);
    }
}

TEST(VpkMixTest, SumsSaturate) {
    const int16_t a[] = {30000, -30000, 100, 0};
    const int16_t b[] = {10000, -10000, 200, 0};
    const int16_t c[] = {-5000, 5000, 300, -32768};
    int16_t out[4] = {1, 1, 1, 1};
    const int16_t* two[] = {a, b};
    EXPECT_EQ(vpkMix(out, two, 2, 4), 4);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), std::vector<int16_t>({32767, -32768, 300, 0}));
    const int16_t* three[] = {a, c, nullptr};
    vpkMix(out, three, 3, 4);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), std::vector<int16_t>({25000, -25000, 400, -32768}));
    vpkMix(out, nullptr, 0, 4);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), std::vector<int16_t>(4, 0)) << "no buffers give silence";
}

// Runs a whole signal through a converter in blocks, handing back what it did not take.
std::vector<int16_t> Convert(VpkRate* rate, const std::vector<int16_t>& in, int block, int room) {
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(static_cast<size_t>(room));
    size_t at = 0;
    while (at < in.size()) {
        int32_t taken = static_cast<int32_t>(std::min<size_t>(block, in.size() - at));
        int32_t made = room;
        vpkRateFlow(rate, &in[at], buffer.data(), &taken, &made);
        if (taken == 0 && made == 0) break;
        at += static_cast<size_t>(taken);
        out.insert(out.end(), buffer.begin(), buffer.begin() + made);
    }
    return out;
}

TEST(VpkRateTest, StepsComeFromTheCommonMultiple) {
    VpkRate* rate = vpkNewRate(8000, 44100);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->lcm, 8000 * 441);
    EXPECT_EQ(rate->inStep, 441);
    EXPECT_EQ(rate->outStep, 80);
    vpkDeleteRate(rate);
    EXPECT_EQ(vpkNewRate(0, 8000), nullptr);
    EXPECT_EQ(vpkNewRate(8000, -1), nullptr);
}

TEST(VpkRateTest, UpAndBackKeepLengthAndTone) {
    std::vector<int16_t> tone = vtest::Tone(1000, 12000, 8000);
    VpkRate* up = vpkNewRate(8000, 44100);
    std::vector<int16_t> high = Convert(up, tone, 160, 2000);
    vpkDeleteRate(up);
    EXPECT_NEAR(static_cast<double>(high.size()), 44100.0, 6.0);
    double at1000 = vtest::GoertzelPower(high.data(), 44100 / 2, 1000, 44100);
    EXPECT_GT(at1000, 100 * vtest::GoertzelPower(high.data(), 44100 / 2, 1500, 44100));
    EXPECT_GT(at1000, 100 * vtest::GoertzelPower(high.data(), 44100 / 2, 700, 44100));
    // Linear interpolation of a sampled sine stays within a few per cent of it.
    for (size_t i = 0; i + 1 < high.size(); i += 97) {
        double expected = 12000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100);
        ASSERT_NEAR(high[i], expected, 12000 * 0.08) << i;
    }

    VpkRate* down = vpkNewRate(44100, 8000);
    std::vector<int16_t> back = Convert(down, high, 882, 400);
    vpkDeleteRate(down);
    EXPECT_NEAR(static_cast<double>(back.size()), 8000.0, 6.0);
    double back1000 = vtest::GoertzelPower(back.data(), 4000, 1000);
    EXPECT_GT(back1000, 100 * vtest::GoertzelPower(back.data(), 4000, 1500));
}

TEST(VpkRateTest, CountsReportWhatWasWrittenAndStayInsideTheOutput) {
    std::vector<int16_t> tone = vtest::Tone(500, 8000, 160);
    struct Case {
        int in, room;
    };
    const Case cases[] = {{160, 7}, {10, 5000}, {1, 1}, {160, 882}};
    for (const Case& c : cases) {
        VpkRate* rate = vpkNewRate(8000, 44100);
        std::unique_ptr<int16_t[]> out(new int16_t[static_cast<size_t>(c.room)]);
        int32_t taken = c.in, made = c.room;
        vpkRateFlow(rate, tone.data(), out.get(), &taken, &made);
        EXPECT_LE(made, c.room);
        EXPECT_LE(taken, c.in);
        // Every reported sample lies on the interpolated sine (well inside the input's range).
        for (int i = 0; i < made; ++i) ASSERT_LE(std::abs(out[i]), 8000) << c.in << "/" << c.room << " at " << i;
        // Each input covers 5.5 outputs: the count cannot run ahead of the input taken.
        EXPECT_LE(made, (taken + 1) * 441 / 80 + 1) << c.in << "/" << c.room;
        vpkDeleteRate(rate);
    }
}

}  // namespace
