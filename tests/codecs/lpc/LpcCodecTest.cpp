// The LPC 4.8 vocoder: frame fields, the pitch code, pitch recovery, decoder start-up and
// the speech round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codecs/lpc/LpcCodec.h"
#include "support/AudioFixture.h"

namespace {

struct Codec {
    TLpcEncoderState* enc = LpcCreateEncoderState();
    TLpcDecoderState* dec = LpcCreateDecoderState();
    Codec(uint32_t seed = 1) {
        LpcInitEncoderState(enc);
        LpcInitDecoderState(dec);
        dec->noise.seed = seed;
    }
    ~Codec() {
        CodecFreeState(enc);
        CodecFreeState(dec);
    }
    std::vector<uint8_t> Encode(const int16_t* x) {
        std::vector<uint8_t> f(kLpcFrameBytes);
        EXPECT_EQ(LpcEncodeFrame(x, f.data(), enc), kLpcFrameBytes);
        return f;
    }
};

std::vector<int16_t> PulseTrain(int period, int amplitude, size_t count) {
    std::vector<int16_t> x(count, 0);
    for (size_t i = 0; i < count; i += period) x[i] = static_cast<int16_t>(amplitude);
    return x;
}

float CodeToPeriod(uint8_t code) { return 25.0f * std::exp(std::log(6.4f) * code / 256.0f); }

TEST(LpcCodec, SilenceGivesZeroGainAndCoefficients) {
    Codec c;
    std::vector<int16_t> zero(kLpcFrameSamples, 0);
    for (int i = 0; i < 3; ++i) {
        auto f = c.Encode(zero.data());
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], 0);
        for (int k = 2; k < kLpcFrameBytes; ++k) EXPECT_EQ(f[k], 0) << "byte " << k;
    }
}

TEST(LpcCodec, LoudFrameGivesTheTopGainCode) {
    Codec c;
    // Full-scale noise: nothing is predictable, so the residual gain is at its largest.
    std::vector<int16_t> loud(kLpcFrameSamples);
    CodecNoise noise;
    for (int i = 0; i < kLpcFrameSamples; ++i) loud[i] = noise.Next() & 1 ? 32767 : -32768;
    for (int i = 0; i < 3; ++i) {
        auto f = c.Encode(loud.data());
        EXPECT_EQ(f[1], 252);
        EXPECT_EQ(f[1] % 4, 0);
    }
}

TEST(LpcCodec, PitchCodeIsClampedNotWrapped) {
    const float L = std::log(6.4f);
    EXPECT_EQ(LpcMath::PitchCode(0, L), 0);
    EXPECT_EQ(LpcMath::PitchCode(10, L), 1);  // below 25: the nearest voiced code
    EXPECT_EQ(LpcMath::PitchCode(25, L), 1);
    EXPECT_EQ(LpcMath::PitchCode(155, L), 251);
    EXPECT_EQ(LpcMath::PitchCode(165, L), 255);  // past the top: 255, not the low byte of 259
    EXPECT_EQ(LpcMath::PitchCode(1000, L), 255);
    uint8_t mid = LpcMath::PitchCode(50, L);
    EXPECT_NEAR(CodeToPeriod(mid), 50.0f, 1.0f);
}

// Periods in samples; the encoder works on a decimated signal, so it resolves about one
// sample after the parabolic refinement.
class LpcPitch : public ::testing::TestWithParam<int> {};

TEST_P(LpcPitch, PulseTrainPeriodIsRecovered) {
    int period = GetParam();
    Codec c;
    auto x = PulseTrain(period, 20000, kLpcFrameSamples * 12);
    std::vector<uint8_t> f;
    for (int i = 0; i < 12; ++i) f = c.Encode(x.data() + i * kLpcFrameSamples);
    ASSERT_NE(f[0], 0) << "a pulse train is voiced";
    EXPECT_NEAR(CodeToPeriod(f[0]), period, period * 0.06);
}

INSTANTIATE_TEST_SUITE_P(Periods, LpcPitch, ::testing::Values(40, 57, 80, 100, 130));

TEST(LpcCodec, LongestLagNeverReadsPastTheCorrelation) {
    // A period at the top of the search range puts the peak on the last lag, where the
    // refinement has no right-hand neighbour.
    Codec c;
    auto x = PulseTrain(160, 20000, kLpcFrameSamples * 8);
    for (int i = 0; i < 8; ++i) c.Encode(x.data() + i * kLpcFrameSamples);
    SUCCEED();  // the sanitizer build checks every read
}

TEST(LpcCodec, FirstDecodedFrameIsSilentThenFollowsTheFirstParameters) {
    Codec c;
    auto x = PulseTrain(60, 20000, kLpcFrameSamples);
    auto f = c.Encode(x.data());
    f = c.Encode(x.data());
    std::vector<int16_t> out(kLpcFrameSamples);
    ASSERT_EQ(LpcDecodeFrame(f.data(), out.data(), c.dec), kLpcFrameSamples);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    ASSERT_EQ(LpcDecodeFrame(f.data(), out.data(), c.dec), kLpcFrameSamples);
    int nonZero = 0;
    for (int16_t s : out) nonZero += s != 0;
    EXPECT_GT(nonZero, 0);
}

TEST(LpcCodec, NoiseIsPerStateAndRepeatsForASeed) {
    // An unvoiced frame with gain: decoded twice from the same seed gives the same samples.
    uint8_t frame[kLpcFrameBytes] = {0, 200, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int16_t> a(kLpcFrameSamples * 2), b(kLpcFrameSamples * 2);
    Codec one(1234), two(1234), other(99);
    for (int i = 0; i < 2; ++i) {
        LpcDecodeFrame(frame, a.data() + i * kLpcFrameSamples, one.dec);
        LpcDecodeFrame(frame, b.data() + i * kLpcFrameSamples, two.dec);
    }
    EXPECT_EQ(a, b);
    std::vector<int16_t> c(kLpcFrameSamples * 2);
    for (int i = 0; i < 2; ++i) LpcDecodeFrame(frame, c.data() + i * kLpcFrameSamples, other.dec);
    EXPECT_NE(a, c);
}

TEST(LpcCodec, FullScaleInputDoesNotWrap) {
    Codec c;
    std::vector<int16_t> x = vtest::Tone(300, 32767, kLpcFrameSamples * 10);
    std::vector<int16_t> out(kLpcFrameSamples);
    for (int i = 0; i < 10; ++i) {
        auto f = c.Encode(x.data() + i * kLpcFrameSamples);
        LpcDecodeFrame(f.data(), out.data(), c.dec);
        for (int16_t s : out) {
            EXPECT_LE(s, 32767 * 0.9999 + 1);
            EXPECT_GE(s, -32767 * 0.9999 - 1);
        }
    }
}

TEST(LpcCodec, SpeechRoundTripKeepsTheSpectrum) {
    const auto& speech = vtest::SpeechFixture8k();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng and sox are needed for the speech fixture";
    Codec c;
    size_t frames = speech.size() / kLpcFrameSamples;
    std::vector<int16_t> decoded(frames * kLpcFrameSamples);
    for (size_t i = 0; i < frames; ++i) {
        auto f = c.Encode(speech.data() + i * kLpcFrameSamples);
        LpcDecodeFrame(f.data(), decoded.data() + i * kLpcFrameSamples, c.dec);
    }
    // The decoder hears each frame one frame late, behind the encoder's 80-sample look-back.
    // Noise at the same level measures about 27 dB here, a wrong stretch of speech 31 dB.
    int delay = vtest::BestDelay(speech, decoded, 400);
    double lsd = vtest::LogSpectralDistance(speech, decoded, delay);
    RecordProperty("LogSpectralDistanceDb", std::to_string(lsd));
    EXPECT_LT(lsd, 16.0) << "delay " << delay;
}

}  // namespace
