// The OpenLPC vocoder at both frame lengths: frame layout, gain and voicing bits, pitch
// recovery and the speech round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codecs/lpc/LpcCodec.h"
#include "codecs/openlpc/OpenLpcCodec.h"
#include "support/AudioFixture.h"

namespace {

// The encoder and decoder states are created in member initialisers, so they exist before the
// constructor calls Init on them; the destructor frees both.
struct Codec {
    TOpenLpcEncoderState* enc = OpenLpcCreateEncoderState();
    TOpenLpcDecoderState* dec = OpenLpcCreateDecoderState();
    int F;
    explicit Codec(int frame, uint32_t seed = 1) : F(frame) {
        EXPECT_TRUE(OpenLpcInitEncoderState(enc, frame));
        EXPECT_TRUE(OpenLpcInitDecoderState(dec, frame));
        // Set after Init, so this seed replaces whatever Init stored, and two Codecs built with
        // one seed produce identical noise.
        dec->noise.seed = seed;
    }
    ~Codec() {
        CodecFreeState(enc);
        CodecFreeState(dec);
    }
    std::vector<uint8_t> Encode(const int16_t* x) {
        std::vector<uint8_t> f(kOpenLpcFrameBytes);
        // The encoded frame has kOpenLpcFrameBytes bytes for both frame lengths, so every test
        // reads one byte layout.
        EXPECT_EQ(OpenLpcEncodeFrame(x, f.data(), enc), kOpenLpcFrameBytes);
        return f;
    }
};

// Places the amplitude at samples 0, period, 2·period and so on, with zeros elsewhere.
std::vector<int16_t> PulseTrain(int period, int amplitude, size_t count) {
    std::vector<int16_t> x(count, 0);
    for (size_t i = 0; i < count; i += period) x[i] = static_cast<int16_t>(amplitude);
    return x;
}

// Inverts the logarithmic pitch code: code 0 gives 25 samples, and code 128 gives 25·√8 ≈ 70.7.
float CodeToPeriod(uint8_t code) { return 25.0f * std::pow(8.0f, code / 256.0f); }

class OpenLpc : public ::testing::TestWithParam<int> {};

TEST_P(OpenLpc, DecoderReturnsItsFrameLength) {
    Codec c(GetParam());
    uint8_t frame[kOpenLpcFrameBytes] = {0x80, 0x83, 1, 2, 3, 4, 0xFF};
    // The eight extra samples are a 0x5555 guard, and the one at index F must keep it.
    std::vector<int16_t> out(GetParam() + 8, 0x5555);
    EXPECT_EQ(OpenLpcDecodeFrame(frame, out.data(), c.dec), GetParam());
    EXPECT_EQ(out[GetParam()], 0x5555) << "nothing written past the frame";
}

TEST_P(OpenLpc, SilenceGivesPeriodAndGainZero) {
    Codec c(GetParam());
    std::vector<int16_t> zero(GetParam(), 0);
    for (int i = 0; i < 3; ++i) {
        auto f = c.Encode(zero.data());
        // Byte 0 is the pitch code, and byte 1 holds the gain in its top six bits and the voicing
        // in its low two, so silence means no pitch, no voicing and the lowest gain.
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], 0);
    }
}

TEST_P(OpenLpc, LoudFrameGivesTheTopGainBits) {
    Codec c(GetParam());
    std::vector<int16_t> loud(GetParam());
    CodecNoise noise;
    for (int i = 0; i < 4; ++i) {
        // Random full-scale samples drive the gain field to its maximum.
        for (auto& s : loud) s = noise.Next() & 1 ? 32767 : -32768;
        auto f = c.Encode(loud.data());
        EXPECT_EQ(f[1] & 0xFC, 0xFC);
    }
}

TEST_P(OpenLpc, TopCoefficientBitsAreZero) {
    Codec c(GetParam());
    auto speech = vtest::Tone(440, 12000, GetParam() * 6);
    for (int i = 0; i < 6; ++i) {
        auto f = c.Encode(speech.data() + i * GetParam());
        EXPECT_EQ(f[6] & 0xC0, 0) << "bits 38 and 39";
    }
}

TEST_P(OpenLpc, PulseTrainIsVoicedInBothHalvesWithItsPeriod) {
    Codec c(GetParam());
    const int period = 60;
    auto x = PulseTrain(period, 20000, GetParam() * 8);
    std::vector<uint8_t> f;
    // Eight frames fill the analysis window, and only the last frame's bytes are checked.
    for (int i = 0; i < 8; ++i) f = c.Encode(x.data() + i * GetParam());
    // Both low bits set means both halves of the window were found voiced.
    EXPECT_EQ(f[1] & 3, 3);
    ASSERT_NE(f[0], 0);
    // The tolerance is 4.8 samples, while one code step near a period of 60 is about 60·ln8/256 ≈
    // 0.49 samples.
    EXPECT_NEAR(CodeToPeriod(f[0]), period, period * 0.08);
}

TEST_P(OpenLpc, NoiseRepeatsForASeed) {
    // The low two bits of 0xC8 are clear, so the frame is unvoiced and its excitation is noise
    // drawn from the seeded generator.
    uint8_t frame[kOpenLpcFrameBytes] = {0, 0xC8, 0x12, 0x34, 0x56, 0x78, 0x12};
    std::vector<int16_t> a(GetParam()), b(GetParam());
    Codec one(GetParam(), 77), two(GetParam(), 77);
    for (int i = 0; i < 3; ++i) {
        OpenLpcDecodeFrame(frame, a.data(), one.dec);
        OpenLpcDecodeFrame(frame, b.data(), two.dec);
        EXPECT_EQ(a, b);
    }
}

TEST_P(OpenLpc, SpeechRoundTripKeepsTheSpectrum) {
    const auto& speech = vtest::SpeechFixture8k();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng and sox are needed for the speech fixture";
    const int F = GetParam();
    Codec c(F);
    size_t frames = speech.size() / F;
    std::vector<int16_t> decoded(frames * F);
    for (size_t i = 0; i < frames; ++i) {
        auto f = c.Encode(speech.data() + i * F);
        OpenLpcDecodeFrame(f.data(), decoded.data() + i * F, c.dec);
    }
    // Aligns the decoded signal to the input before measuring the spectral distance.
    int delay = vtest::BestDelay(speech, decoded, 800);
    double lsd = vtest::LogSpectralDistance(speech, decoded, delay);
    RecordProperty("LogSpectralDistanceDb", std::to_string(lsd));
    EXPECT_LT(lsd, 16.0) << "delay " << delay;
}

INSTANTIATE_TEST_SUITE_P(FrameLengths, OpenLpc, ::testing::Values(320, 250));

TEST(OpenLpcCodec, OnlyTheTwoFrameLengthsInitialise) {
    TOpenLpcEncoderState* enc = OpenLpcCreateEncoderState();
    TOpenLpcDecoderState* dec = OpenLpcCreateDecoderState();
    for (int F : {0, 160, 240, 321, 1000}) {
        EXPECT_FALSE(OpenLpcInitEncoderState(enc, F)) << F;
        EXPECT_FALSE(OpenLpcInitDecoderState(dec, F)) << F;
    }
    CodecFreeState(enc);
    CodecFreeState(dec);
    // Calls the free function with null to check that freeing nothing is accepted.
    CodecFreeState(nullptr);
}

TEST(OpenLpcCodec, PitchRangeIsBounded) {
    // The search allows periods up to about 205; such a period gives the top code, not the low
    // byte of a larger one.
    std::vector<float> x(320, 0.0f);
    // Pulses every 200 samples put the period near the top of the search range.
    for (size_t i = 0; i < x.size(); i += 200) x[i] = 0.5f;
    float p = OpenLpcDetail::Pitch(x.data(), 320);
    // A result of 0 means unvoiced; any other value must lie inside the search range.
    EXPECT_TRUE(p == 0 || (p > 25 && p < 206)) << p;
    // The inverse of CodeToPeriod gives 256·log8(205/25) ≈ 259 for this period, and the code must
    // clamp it to 255 rather than keep the low byte, 3.
    EXPECT_EQ(LpcMath::PitchCode(205, std::log(8.0f)), 255);
}

}  // namespace
