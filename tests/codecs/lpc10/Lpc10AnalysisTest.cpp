// The analysis on signals whose pitch, voicing and timing are known.
#include <gtest/gtest.h>

#include <vector>

#include "Lpc10Signals.h"
#include "codecs/lpc10/Lpc10Codec.h"
#include "codecs/lpc10/Lpc10Tables.h"

using namespace lpc10test;

namespace {

// Runs the encoder's filter and analysis over whole frames; one parameter set per frame.
std::vector<Lpc10Params> Analyse(const std::vector<float>& x) {
    Lpc10EncoderState st;
    Lpc10InitEncoderState(&st);
    std::vector<Lpc10Params> out;
    for (size_t f = 0; f + kLpc10FrameSamples <= x.size(); f += kLpc10FrameSamples) {
        float frame[kLpc10FrameSamples];
        std::copy(x.begin() + static_cast<long>(f), x.begin() + static_cast<long>(f) + kLpc10FrameSamples, frame);
        Lpc10HighPass(&st, frame);
        Lpc10Params p;
        Lpc10Analyse(&st, frame, &p);
        out.push_back(p);
    }
    return out;
}

constexpr int kWarmUp = 10;  // frames before the trackers settle

}  // namespace

TEST(Lpc10Analysis, VowelFundamentalGivesItsLagIndex) {
    // Fundamentals whose period is one of the lags; the index is that lag's.
    struct Case {
        double f0;
        int lag;
    } cases[] = {{80, 100}, {100, 80}, {125, 64}, {160, 50}, {200, 40}, {250, 32}, {320, 25}, {400, 20}};
    for (const Case& c : cases) {
        int expected = static_cast<int>(std::find(lpc10tab::kTau, lpc10tab::kTau + 60, c.lag) - lpc10tab::kTau) + 1;
        std::vector<Lpc10Params> params = Analyse(Vowel(c.f0, 40 * kLpc10FrameSamples));
        for (size_t f = kWarmUp; f < params.size(); ++f) {
            EXPECT_EQ(params[f].pitchIndex, expected) << c.f0 << " Hz, frame " << f;
            EXPECT_EQ(params[f].voice[0] + params[f].voice[1], 2) << c.f0 << " Hz, frame " << f;
        }
    }
}

TEST(Lpc10Analysis, PitchCodeInTheFrame) {
    // 125 Hz: lag 64, index 33, channel code 92.
    std::vector<int16_t> pcm = ToPcm(Vowel(125, 30 * kLpc10FrameSamples));
    Lpc10EncoderState st;
    Lpc10InitEncoderState(&st);
    for (size_t f = 0; f < 30; ++f) {
        uint8_t frame[7];
        ASSERT_EQ(Lpc10EncodeFrame(&pcm[f * kLpc10FrameSamples], frame, &st), 7);
        Lpc10Codes codes;
        Lpc10UnpackFrame(frame, &codes);
        if (f >= kWarmUp) {
            EXPECT_EQ(codes.pitch, 92) << f;
        }
    }
}

TEST(Lpc10Analysis, PulseTrainsAreVoicedAndNoiseIsNot) {
    // Same RMS for all: the decision must come from the signal's structure, not its level.
    const double rms = 0.05;
    const size_t n = 60 * kLpc10FrameSamples;
    struct Case {
        const char* name;
        std::vector<float> signal;
        bool voiced;
    } cases[] = {
        {"pulses 90 Hz", PulseTrain(90, n, rms), true},   {"pulses 150 Hz", PulseTrain(150, n, rms), true},
        {"pulses 250 Hz", PulseTrain(250, n, rms), true}, {"noise seed 1", Noise(n, rms, 1), false},
        {"noise seed 2", Noise(n, rms, 2), false},        {"loud noise", Noise(n, 0.3, 3), false},
    };
    for (const Case& c : cases) {
        std::vector<Lpc10Params> params = Analyse(c.signal);
        int voiced = 0, halves = 0;
        for (size_t f = 2 * kWarmUp; f < params.size(); ++f) {
            voiced += params[f].voice[0] + params[f].voice[1];
            halves += 2;
        }
        if (c.voiced) {
            EXPECT_GE(voiced, halves * 95 / 100) << c.name;
        } else {
            EXPECT_LE(voiced, halves * 5 / 100) << c.name;
        }
    }
}

TEST(Lpc10Analysis, ParametersFollowTheInputThreeFramesLate) {
    // Silence, then a vowel from the start of frame 12: its energy reaches the parameters
    // handed out for frame 15, and not before.
    const int onsetFrame = 12;
    std::vector<float> x(onsetFrame * kLpc10FrameSamples, 0.0f);
    std::vector<float> vowel = Vowel(125, 20 * kLpc10FrameSamples);
    x.insert(x.end(), vowel.begin(), vowel.end());
    std::vector<Lpc10Params> params = Analyse(x);
    for (int f = 0; f < onsetFrame + 3; ++f) EXPECT_LT(params[f].rms, 1.0f) << f;
    for (size_t f = onsetFrame + 3; f < params.size(); ++f) EXPECT_GT(params[f].rms, 50.0f) << f;
    // Voicing and pitch come with the same delay once the trackers have the vowel.
    for (size_t f = onsetFrame + 6; f < params.size(); ++f) {
        EXPECT_EQ(params[f].voice[0] + params[f].voice[1], 2) << f;
        EXPECT_EQ(lpc10tab::kTau[params[f].pitchIndex - 1], 64) << f;
    }
}

TEST(Lpc10Analysis, CoefficientsOfAVowelAreStableAndLowPass) {
    std::vector<Lpc10Params> params = Analyse(Vowel(100, 30 * kLpc10FrameSamples));
    for (size_t f = kWarmUp; f < params.size(); ++f) {
        // Formants below 1.5 kHz make the first coefficient strongly positive.
        EXPECT_GT(params[f].rc[0], 0.5f) << f;
        for (float k : params[f].rc) EXPECT_LT(std::fabs(k), 0.99f) << f;
    }
}
