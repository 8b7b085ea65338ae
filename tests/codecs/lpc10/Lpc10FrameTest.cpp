// Quantisers, the channel bit order, the pitch hold and the noise generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/lpc10/Lpc10Codec.h"
#include "codecs/lpc10/Lpc10Tables.h"

namespace {

// The channel order as the frame format states it: stream bit i carries parameter.bit.
const char* kStreamOrder =
    "K1.0 K2.0 K3.0 P.0 R.0 K1.1 K2.1 K3.1 P.1 R.1 "
    "K1.2 K4.0 K3.2 R.2 P.2 K4.1 K1.3 K2.2 K3.3 K4.2 "
    "R.3 K1.4 K2.3 K3.4 K4.3 R.4 P.3 K2.4 K7.0 K8.0 "
    "P.4 K4.4 K5.0 K6.0 K7.1 K10.0 K8.1 K5.1 K6.1 K7.2 "
    "K9.0 P.5 K5.2 K6.2 K10.1 K8.2 P.6 K9.1 K5.3 K6.3 "
    "K7.3 K9.2 K8.3";

struct StreamBit {
    std::string param;
    int bit;
};

std::vector<StreamBit> StreamOrder() {
    std::vector<StreamBit> out;
    std::istringstream words(kStreamOrder);
    std::string w;
    while (words >> w) {
        size_t dot = w.find('.');
        out.push_back({w.substr(0, dot), std::stoi(w.substr(dot + 1))});
    }
    return out;
}

int* Field(Lpc10Codes& c, const std::string& param) {
    if (param == "P") return &c.pitch;
    if (param == "R") return &c.rms;
    return &c.rc[std::stoi(param.substr(1)) - 1];
}

bool FrameBit(const uint8_t* frame, int i) { return (frame[i / 8] >> (i % 8)) & 1; }

}  // namespace

TEST(Lpc10Frame, EachParameterBitTravelsInItsStreamPosition) {
    std::vector<StreamBit> order = StreamOrder();
    ASSERT_EQ(order.size(), 53u);
    std::map<std::string, int> widths;
    for (const StreamBit& b : order) widths[b.param] = std::max(widths[b.param], b.bit + 1);

    for (int i = 0; i < 53; ++i) {
        Lpc10Codes codes{};
        const StreamBit& b = order[i];
        *Field(codes, b.param) = 1 << b.bit;
        uint8_t frame[7];
        Lpc10PackFrame(codes, 0, frame);
        for (int j = 0; j < 56; ++j)
            EXPECT_EQ(FrameBit(frame, j), j == i) << "param " << b.param << "." << b.bit << " stream bit " << j;

        Lpc10Codes back;
        EXPECT_EQ(Lpc10UnpackFrame(frame, &back), 0);
        // Coefficient fields are two's complement: their top bit comes back negative.
        bool top = b.param[0] == 'K' && b.bit == widths[b.param] - 1;
        EXPECT_EQ(*Field(back, b.param), top ? -(1 << b.bit) : 1 << b.bit) << b.param << "." << b.bit;
    }
}

TEST(Lpc10Frame, SyncIsTheLastBitAndTheTopTwoBitsStayClear) {
    Lpc10Codes codes{};
    uint8_t frame[7];
    Lpc10PackFrame(codes, 1, frame);
    const uint8_t onlySync[7] = {0, 0, 0, 0, 0, 0, 0x20};
    EXPECT_EQ(0, std::memcmp(frame, onlySync, 7));

    // Every field at its widest: 54 ones and the two unused bits clear.
    codes.pitch = 127;
    codes.rms = 31;
    for (int& k : codes.rc) k = -1;
    Lpc10PackFrame(codes, 1, frame);
    const uint8_t allOnes[7] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f};
    EXPECT_EQ(0, std::memcmp(frame, allOnes, 7));

    // On input the two unused bits change nothing.
    Lpc10Codes a, b;
    uint8_t noisy[7];
    std::memcpy(noisy, frame, 7);
    noisy[6] |= 0xc0;
    EXPECT_EQ(Lpc10UnpackFrame(frame, &a), Lpc10UnpackFrame(noisy, &b));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(Lpc10Frame, RandomCodesSurvivePackAndUnpack) {
    std::mt19937 rng(3);
    const int widths[10] = {5, 5, 5, 5, 4, 4, 4, 4, 3, 2};
    for (int n = 0; n < 500; ++n) {
        Lpc10Codes codes;
        codes.pitch = static_cast<int>(rng() % 128);
        codes.rms = static_cast<int>(rng() % 32);
        for (int k = 0; k < 10; ++k) codes.rc[k] = static_cast<int>(rng() % (1u << widths[k])) - (1 << (widths[k] - 1));
        int sync = static_cast<int>(rng() & 1);
        uint8_t frame[7];
        Lpc10PackFrame(codes, sync, frame);
        Lpc10Codes back;
        ASSERT_EQ(Lpc10UnpackFrame(frame, &back), sync);
        ASSERT_EQ(back.pitch, codes.pitch);
        ASSERT_EQ(back.rms, codes.rms);
        for (int k = 0; k < 10; ++k) ASSERT_EQ(back.rc[k], codes.rc[k]) << "K" << k + 1;
    }
}

TEST(Lpc10Frame, SignMasksMakeTopBitFieldsNegative) {
    // Raw field value per coefficient -> signed code.
    struct Case {
        int k;  // 1..10
        int raw;
        int code;
    } cases[] = {
        {1, 15, 15}, {1, 16, -16}, {1, 31, -1}, {4, 16, -16}, {5, 7, 7},   {5, 8, -8},  {8, 15, -1},
        {9, 3, 3},   {9, 4, -4},   {9, 7, -1},  {10, 1, 1},   {10, 2, -2}, {10, 3, -1},
    };
    for (const Case& c : cases) {
        // Place the raw bits with the packer (which takes the low bits of the field).
        Lpc10Codes codes{};
        codes.rc[c.k - 1] = c.raw;
        uint8_t frame[7];
        Lpc10PackFrame(codes, 0, frame);
        Lpc10Codes back;
        Lpc10UnpackFrame(frame, &back);
        EXPECT_EQ(back.rc[c.k - 1], c.code) << "K" << c.k << " raw " << c.raw;
    }
}

TEST(Lpc10Quantiser, RmsSearch) {
    // Codes of exact levels, of the ends and of the rounding of the input.
    struct Case {
        float rms;
        int code;
    } cases[] = {
        {1023.0f, 31}, {5000.0f, 31}, {1024.0f, 31}, {856.0f, 30}, {0.0f, 0}, {1.0f, 0}, {0.4f, 0}, {3.0f, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Lpc10QuantiseRms(c.rms), c.code) << c.rms;

    // Every level the decoder can produce is coded to itself.
    for (int code = 0; code < 32; ++code)
        EXPECT_EQ(Lpc10QuantiseRms(static_cast<float>(Lpc10DecodeRms(code))), code) << code;

    // Codes never fall as the RMS rises, and the decoded level is the nearest one within the
    // two neighbouring decoder levels.
    int last = 0;
    for (int r = 0; r <= 1100; ++r) {
        int code = Lpc10QuantiseRms(static_cast<float>(r));
        ASSERT_GE(code, last) << r;
        ASSERT_LE(code, 31);
        last = code;
        int level = Lpc10DecodeRms(code);
        int below = code > 0 ? Lpc10DecodeRms(code - 1) : 0;
        int above = code < 31 ? Lpc10DecodeRms(code + 1) : 1024;
        ASSERT_GE(std::min(r, 1023), below) << r;
        ASSERT_LE(std::min(r, 1023), above) << r;
        ASSERT_LE(std::abs(level - r), std::max(level - below, above - level)) << r;
    }
}

TEST(Lpc10Quantiser, ReflectionCoefficientCodes) {
    // Hand-worked through the quantiser's formulae.
    struct Case {
        int k;  // 1..10
        float rc;
        int code;
    } cases[] = {
        {1, 0.9f, 10},
        {1, -0.9f, -10},
        {2, 0.0f, 0},
        {1, 0.999f, 15},
        {1, -0.999f, -15},
        // K3 at 0: round(-1152 x 0.0112) = -13, /8 -> -1, negative -> -2.
        {3, 0.0f, -2},
        // K10 at 0: round(1920 x 0.0204) = 39, /64 -> 0.
        {10, 0.0f, 0},
        // K10 at -0.5: -8192 + 1920 = -6272 x 0.0204 = -127.9 -> -128 -> limited to -127, /64 -> -1, -> -2.
        {10, -0.5f, -2},
        // K4 at 0.25: 4096 + 2816 = 6912 x 0.0125 = 86.4 -> 86, /8 -> 10.
        {4, 0.25f, 10},
        // K4 at 0.5: 11008 x 0.0125 = 137.6 -> 138, limited to 127, /8 -> 15.
        {4, 0.5f, 15},
        // K5 at -0.25: -4096 + 1536 = -2560 x 0.0135 = -34.56 -> -35, /16 -> -2, -> -3.
        {5, -0.25f, -3},
    };
    for (const Case& c : cases) {
        float rc[10] = {};
        rc[c.k - 1] = c.rc;
        int codes[10];
        Lpc10QuantiseRc(rc, codes);
        EXPECT_EQ(codes[c.k - 1], c.code) << "K" << c.k << " " << c.rc;
    }
}

TEST(Lpc10Quantiser, ReflectionCoefficientDecoding) {
    struct Case {
        int k;
        int code;
        int q14;  // expected value x 16384
    } cases[] = {
        {1, 10, 114 * 128},
        {2, -10, -114 * 128},
        {1, 0, 4 * 128},
        {1, 15, 127 * 128},
        {1, -16, 4 * 128},  // a code of -16 counts as 0
        {2, -16, 4 * 128},
        // K3 code -2: (-2048 + 511) x 0.6953 + 1152 = 83.3 -> 83.
        {3, -2, 83},
        // K10 code 0: 4095 x 0.3828 - 1920 = -352.4 -> -352 (toward zero).
        {10, 0, -352},
        // K9 code -4: (-16384 + 2047) x 0.4688 + 768 = -5953.2 -> -5953.
        {9, -4, -5953},
    };
    for (const Case& c : cases) {
        int codes[10] = {};
        codes[c.k - 1] = c.code;
        float rc[10];
        Lpc10DecodeRc(codes, rc);
        EXPECT_FLOAT_EQ(rc[c.k - 1], static_cast<float>(c.q14) / 16384.0f) << "K" << c.k << " code " << c.code;
    }
}

TEST(Lpc10Quantiser, CoefficientsComeBackNearAndInOrder) {
    const int widths[10] = {5, 5, 5, 5, 4, 4, 4, 4, 3, 2};
    float lastDecoded[10];
    for (int step = 0; step <= 400; ++step) {
        float x = -0.99f + 1.98f * static_cast<float>(step) / 400.0f;
        float rc[10];
        for (float& r : rc) r = x;
        int codes[10];
        Lpc10QuantiseRc(rc, codes);
        float back[10];
        Lpc10DecodeRc(codes, back);
        for (int k = 0; k < 10; ++k) {
            ASSERT_GE(codes[k], -(1 << (widths[k] - 1))) << "K" << k + 1 << " at " << x;
            ASSERT_LT(codes[k], 1 << (widths[k] - 1)) << "K" << k + 1 << " at " << x;
            if (step > 0) {
                ASSERT_GE(back[k], lastDecoded[k]) << "K" << k + 1 << " at " << x;
            }
            lastDecoded[k] = back[k];
        }
        // The log-area coded K1 and K2 keep a coefficient close over the whole range.
        EXPECT_NEAR(back[0], x, 0.13f) << x;
        // K3 and K4 cover their likely range with five bits.
        if (std::fabs(x) < 0.4f) {
            EXPECT_NEAR(back[2], x, 0.1f) << x;
            EXPECT_NEAR(back[3], x, 0.1f) << x;
        }
    }
}

TEST(Lpc10Quantiser, PitchAndVoicingCode) {
    const int uv[2] = {0, 0}, uvv[2] = {0, 1}, vuv[2] = {1, 0}, vv[2] = {1, 1};
    EXPECT_EQ(Lpc10PitchCode(uv, 30), 0);
    EXPECT_EQ(Lpc10PitchCode(uvv, 30), 1);
    EXPECT_EQ(Lpc10PitchCode(vuv, 30), 2);
    EXPECT_EQ(Lpc10PitchCode(vv, 1), 19);
    EXPECT_EQ(Lpc10PitchCode(vv, 10), 14);
    EXPECT_EQ(Lpc10PitchCode(vv, 60), 76);
    // Every voiced code decodes back to its own lag.
    Lpc10DecoderState dec;
    Lpc10InitDecoderState(&dec);
    for (int idx = 1; idx <= 60; ++idx) {
        int voice[2];
        EXPECT_EQ(Lpc10DecodePitch(&dec, Lpc10PitchCode(vv, idx), voice), lpc10tab::kTau[idx - 1]) << idx;
        EXPECT_EQ(voice[0] + voice[1], 2);
    }
}

TEST(Lpc10Decoder, PitchHold) {
    Lpc10DecoderState dec;
    Lpc10InitDecoderState(&dec);
    // Code -> voicing and pitch, in sequence (the first pitch held is the initial 60).
    struct Step {
        int code;
        int v1, v2, pitch;
    } steps[] = {
        {0, 0, 0, 60},                   // unvoiced: no pitch of its own
        {19, 1, 1, 20},                  // voiced, lag 20 becomes the held pitch
        {127, 1, 1, 20},                 // a code without a pitch keeps it
        {3, 1, 1, 20},   {1, 0, 1, 20},  // half voiced: the held pitch
        {2, 1, 0, 20},   {76, 1, 1, 156}, {0, 0, 0, 156},
    };
    for (const Step& s : steps) {
        int voice[2];
        int pitch = Lpc10DecodePitch(&dec, s.code, voice);
        EXPECT_EQ(voice[0], s.v1) << s.code;
        EXPECT_EQ(voice[1], s.v2) << s.code;
        EXPECT_EQ(pitch, s.pitch) << s.code;
    }
}

TEST(Lpc10Decoder, NoiseGeneratorStartsFromItsInitialWords) {
    Lpc10NoiseGenerator noise{1, 4, {-21161, -8478, 30892, -10216, 16950}};
    // 16950 - 8478; -10216 - 21161; 30892 + 8472 wraps at 16 bits.
    EXPECT_EQ(Lpc10NextNoise(&noise), 8472);
    EXPECT_EQ(Lpc10NextNoise(&noise), -31377);
    EXPECT_EQ(Lpc10NextNoise(&noise), -26172);

    Lpc10DecoderState dec;
    Lpc10InitDecoderState(&dec);
    Lpc10NoiseGenerator fresh{1, 4, {-21161, -8478, 30892, -10216, 16950}};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Lpc10NextNoise(&dec.noise), Lpc10NextNoise(&fresh));
}
