#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SIPClient/media/audio/AudioTestSupport.h"
#include "SIPClient/media/audio/CQspToneTables.h"

namespace {

constexpr double kDtmfHz[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
constexpr int kNoisePeak = 5;     // comfort noise stays within -5..4
constexpr int kTonePeak = 10000;  // every tone frame reaches well above this

class ToneTables : public testing::Test {
protected:
    void SetUp() override {
        std::srand(7);
        m_tones.Build();
    }

    // The cadence as runs of tone ('T') and noise ('n') frames, e.g. "T100 n200".
    template <class Generator>
    std::string Runs(Generator generate, uint32_t frames) {
        TQspToneCounters counters;
        std::string runs;
        char last = 0;
        uint32_t length = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            int16_t block[kQspBlockSamples];
            generate(&counters, block);
            const int peak = vtest::PeakAbs(block, kQspBlockSamples);
            EXPECT_TRUE(peak <= kNoisePeak || peak >= kTonePeak) << "frame " << i << " peak " << peak;
            const char kind = peak >= kTonePeak ? 'T' : 'n';
            if (kind != last && length > 0) {
                runs += std::string(runs.empty() ? "" : " ") + last + std::to_string(length);
                length = 0;
            }
            last = kind;
            ++length;
        }
        runs += std::string(runs.empty() ? "" : " ") + last + std::to_string(length);
        return runs;
    }

    CQspToneTables m_tones;
};

}  // namespace

// Each key's tone frames hold its row and column frequencies at their amplitudes and nothing
// else: the two Goertzel powers account for all the energy, every other DTMF frequency is absent.
TEST_F(ToneTables, EachDtmfKeyHoldsItsRowAndColumnTonesAndNothingElse) {
    const struct {
        uint32_t toneId;
        double row;
        double column;
    } keys[] = {
        {1, 697, 1209}, {2, 697, 1336}, {3, 697, 1477}, {4, 770, 1209},  {5, 770, 1336}, {6, 770, 1477},
        {7, 852, 1209}, {8, 852, 1336}, {9, 852, 1477}, {10, 941, 1209}, {0, 941, 1336}, {11, 941, 1477},
    };
    constexpr uint32_t kLength = 2800;  // 8 tone frames
    for (const auto& key : keys) {
        SCOPED_TRACE(key.toneId);
        TQspToneCounters counters;
        std::vector<int16_t> tone;
        for (uint32_t frame = 0; frame < 8; ++frame) {
            int16_t block[kQspBlockSamples];
            m_tones.Dtmf(key.toneId, kLength, &counters, block);
            tone.insert(tone.end(), block, block + kQspBlockSamples);
        }
        const double columnAmplitude = 0.25 * 32767;
        const double rowAmplitude = 0.198 * 32767;
        const double column = vtest::GoertzelPower(tone.data(), tone.size(), key.column);
        const double row = vtest::GoertzelPower(tone.data(), tone.size(), key.row);
        EXPECT_NEAR(column, columnAmplitude * columnAmplitude / 4, columnAmplitude * columnAmplitude / 4 * 0.05);
        EXPECT_NEAR(row, rowAmplitude * rowAmplitude / 4, rowAmplitude * rowAmplitude / 4 * 0.05);
        // All of the energy is in the two tones (a sine's mean square is twice its Goertzel power).
        const double energy = vtest::Energy(tone.data(), tone.size());
        EXPECT_NEAR(energy, 2 * (column + row), energy * 0.01);
        for (double hz : kDtmfHz) {
            if (hz == key.row || hz == key.column) continue;
            EXPECT_LT(vtest::GoertzelPower(tone.data(), tone.size(), hz), row * 0.001) << hz << " Hz";
        }
        // Then three frames of comfort noise, and the key has ended.
        for (int frame = 0; frame < 3; ++frame) {
            int16_t block[kQspBlockSamples];
            m_tones.Dtmf(key.toneId, kLength, &counters, block);
            EXPECT_LE(vtest::PeakAbs(block, kQspBlockSamples), kNoisePeak);
        }
        EXPECT_EQ(0u, counters.cadence);
    }
}

TEST_F(ToneTables, CadencesCountTheirToneAndNoiseFrames) {
    using Tables = CQspToneTables;
    const Tables& t = m_tones;
    EXPECT_EQ("T100 n200 T100 n200", Runs([&](TQspToneCounters* c, int16_t* b) { t.Ringback(c, b); }, 600));
    EXPECT_EQ("T25 n25 T25 n25", Runs([&](TQspToneCounters* c, int16_t* b) { t.Busy(c, b); }, 100));
    EXPECT_EQ("T12 n12 T12 n12", Runs([&](TQspToneCounters* c, int16_t* b) { t.Reorder(c, b); }, 48));
    EXPECT_EQ("T7 n4 T7 n79 T7 n4 T7 n79", Runs([&](TQspToneCounters* c, int16_t* b) { t.Beep(c, b); }, 194));
    EXPECT_EQ("T300", Runs([&](TQspToneCounters* c, int16_t* b) { t.DialTone(c, b); }, 300));
    // DTMF: length / 320 tone frames, then 3 of noise; below 320 only the noise.
    EXPECT_EQ("T2 n3 T2 n3", Runs([&](TQspToneCounters* c, int16_t* b) { t.Dtmf(5, 800, c, b); }, 10));
    EXPECT_EQ("n6", Runs([&](TQspToneCounters* c, int16_t* b) { t.Dtmf(5, 319, c, b); }, 6));
    // An id that is no key gives noise for the whole cadence.
    EXPECT_EQ("n11", Runs([&](TQspToneCounters* c, int16_t* b) { t.Dtmf(12, 2800, c, b); }, 11));
}

TEST_F(ToneTables, ToneIdsSelectTheirKeys) {
    EXPECT_EQ('0', CQspToneTables::Key(CQspToneTables::KeyIndexOfTone(0)).key);
    EXPECT_EQ(941u, CQspToneTables::Key(CQspToneTables::KeyIndexOfTone(0)).rowHz);
    EXPECT_EQ(1336u, CQspToneTables::Key(CQspToneTables::KeyIndexOfTone(0)).columnHz);
    EXPECT_EQ('*', CQspToneTables::Key(CQspToneTables::KeyIndexOfTone(10)).key);
    EXPECT_EQ(1209u, CQspToneTables::Key(CQspToneTables::KeyIndexOfTone(10)).columnHz);
    EXPECT_EQ('#', CQspToneTables::Key(CQspToneTables::KeyIndexOfTone(11)).key);
    EXPECT_EQ('1', CQspToneTables::Key(CQspToneTables::KeyIndexOfTone(1)).key);
    EXPECT_EQ(-1, CQspToneTables::KeyIndexOfTone(12));
    EXPECT_EQ(-1, CQspToneTables::KeyIndexOfTone(0xFFFFFFFFu));
}

// The 30-frame table repeats every 0.6 s without a jump where it starts over.
TEST_F(ToneTables, RingbackStaysInPhaseWhereItsTableRepeats) {
    TQspToneCounters counters;
    std::vector<int16_t> tone;
    for (int frame = 0; frame < 60; ++frame) {
        int16_t block[kQspBlockSamples];
        m_tones.Ringback(&counters, block);
        tone.insert(tone.end(), block, block + kQspBlockSamples);
    }
    int largestStep = 0;
    for (size_t i = 1; i < 30 * kQspBlockSamples; ++i)
        largestStep = std::max(largestStep, std::abs(tone[i] - tone[i - 1]));
    const size_t wrap = 30 * kQspBlockSamples;
    for (size_t i = wrap - 4; i < wrap + 4; ++i) EXPECT_LE(std::abs(tone[i] - tone[i - 1]), largestStep) << i;
}

TEST_F(ToneTables, SoundFilePlaysItsFramesBetweenNoise) {
    // A 44-byte header and 5 frames: frames 1..4 of the file play, then 75 frames of noise and the cycle again.
    std::vector<uint8_t> wav(44 + 5 * 320, 0);
    for (size_t frame = 0; frame < 5; ++frame)
        for (size_t i = 0; i < 160; ++i) {
            const int16_t value = static_cast<int16_t>(20000 + frame);
            wav[44 + frame * 320 + 2 * i] = static_cast<uint8_t>(value & 0xFF);
            wav[44 + frame * 320 + 2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
        }
    EXPECT_EQ(5u, CQspToneTables::SoundFrames(wav.size()));
    EXPECT_EQ("n1 T4 n76 T2", Runs([&](TQspToneCounters* c, int16_t* b) { m_tones.SoundFile(wav, c, b); }, 83));
    TQspToneCounters counters{2, 0};
    int16_t block[kQspBlockSamples];
    m_tones.SoundFile(wav, &counters, block);
    EXPECT_EQ(20002, block[0]);
    EXPECT_EQ(0u, CQspToneTables::SoundFrames(30));
}
