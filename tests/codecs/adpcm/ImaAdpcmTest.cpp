#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/adpcm/ImaAdpcm.h"
#include "support/AudioFixture.h"

namespace {

std::vector<long> ReadTable(const std::string& name) {
    std::ifstream in(std::string(VANTRO_ADPCM_TABLES) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<long> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        long v;
        while (words >> v) values.push_back(v);
    }
    return values;
}

TEST(ImaAdpcm, TablesMatchThePublishedTables) {
    EXPECT_EQ(ReadTable("step_table.txt"), std::vector<long>(adpcm::kStepTable, adpcm::kStepTable + 89));
    EXPECT_EQ(ReadTable("index_table.txt"), std::vector<long>(adpcm::kIndexTable, adpcm::kIndexTable + 16));
}

// Decoding a code byte from a given state: both samples and the state after.
TEST(ImaAdpcm, DecodeVectors) {
    struct Case {
        uint8_t code;
        AdpcmState from;
        int16_t first, second;
        AdpcmState to;
    } cases[] = {
        {0x77, {0, 0}, 11, 41, {41, 16}},
        {0x88, {0, 0}, 0, 0, {0, 0}},  // sign with zero magnitude moves by step >> 3 = 0
        {0xFF, {0, 0}, -11, -41, {-41, 16}},
        {0x00, {100, 20}, 106, 111, {111, 18}},              // step 50 then 45: +6, +5, index -1 twice
        {0x70, {32760, 88}, 32767, 32767, {32767, 87}},      // clamped at the top
        {0xF8, {-32760, 88}, -32768, -32768, {-32768, 87}},  // and at the bottom
        {0x07, {0, 88}, 4095, 32767, {32767, 88}},           // index stays at 88
        {0x00, {0, 0}, 0, 0, {0, 0}},                        // index stays at 0
    };
    for (const Case& c : cases) {
        AdpcmState st = c.from;
        int16_t out[2];
        ASSERT_EQ(AdpcmDecode(&c.code, out, 1, &st), 2);
        EXPECT_EQ(out[0], c.first) << std::hex << int(c.code);
        EXPECT_EQ(out[1], c.second) << std::hex << int(c.code);
        EXPECT_EQ(st.predicted, c.to.predicted) << std::hex << int(c.code);
        EXPECT_EQ(st.index, c.to.index) << std::hex << int(c.code);
    }
}

// Each step size in turn: from index i, code 7 moves the prediction by exactly
// step + step/2 + step/4 + step/8 (each term truncated) and the index by 8.
TEST(ImaAdpcm, EveryStepSizeIsUsed) {
    for (int i = 0; i <= 88; ++i) {
        int step = adpcm::kStepTable[i];
        AdpcmState st{0, static_cast<uint8_t>(i)};
        int16_t s = AdpcmDecodeSample(7, &st);
        EXPECT_EQ(s, std::min(32767, step + (step >> 1) + (step >> 2) + (step >> 3))) << i;
        EXPECT_EQ(st.index, std::min(88, i + 8)) << i;
    }
}

// The earlier sample goes to the high nibble, on both sides.
TEST(ImaAdpcm, EarlierSampleInTheHighNibble) {
    const int16_t samples[2] = {1000, -1000};
    AdpcmState st{0, 0};
    uint8_t code;
    ASSERT_EQ(AdpcmEncode(samples, &code, 2, &st), 1);
    EXPECT_EQ(code >> 4, 0x7);   // rising: positive, full magnitude
    EXPECT_EQ(code & 0xF, 0xF);  // then falling: sign set, full magnitude

    AdpcmState d{0, 0};
    int16_t out[2];
    const uint8_t byte = 0x70;
    AdpcmDecode(&byte, out, 1, &d);
    EXPECT_EQ(out[0], 11);  // code 7 first
    EXPECT_EQ(out[1], 13);  // code 0 second: step 16 >> 3 = 2 up
}

TEST(ImaAdpcm, CountsAndBounds) {
    int16_t samples[4] = {500, 600, 700, 800};
    uint8_t codes[3] = {0xAA, 0xAA, 0xAA};

    // Nothing to code: nothing written, state as it was.
    AdpcmState st{123, 45};
    EXPECT_EQ(AdpcmEncode(samples, codes, 0, &st), 0);
    EXPECT_EQ(AdpcmEncode(samples, codes, -3, &st), 0);
    EXPECT_EQ(codes[0], 0xAA);
    EXPECT_EQ(st.predicted, 123);
    EXPECT_EQ(st.index, 45);

    // An odd count codes the whole last byte (reading one sample more).
    AdpcmState odd{0, 0}, even{0, 0};
    uint8_t oddCodes[3] = {0xAA, 0xAA, 0xAA}, evenCodes[2];
    EXPECT_EQ(AdpcmEncode(samples, oddCodes, 3, &odd), 2);
    EXPECT_EQ(oddCodes[2], 0xAA);
    EXPECT_EQ(AdpcmEncode(samples, evenCodes, 4, &even), 2);
    EXPECT_EQ(0, std::memcmp(oddCodes, evenCodes, 2));

    // A state from a packet may carry any index byte; it is read as 88 and never indexes
    // past the table.
    for (uint8_t index : {89, 200, 255}) {
        AdpcmState bad{0, index};
        int16_t out[2];
        const uint8_t byte = 0x77;
        AdpcmDecode(&byte, out, 1, &bad);
        EXPECT_EQ(out[0], 32767) << int(index);
        EXPECT_EQ(bad.index, 88);
        AdpcmState enc{0, index};
        AdpcmEncodeSample(0, &enc);
        EXPECT_LE(enc.index, 88);
    }
}

TEST(ImaAdpcm, HeaderIsBigEndianPredictionThenIndex) {
    struct Case {
        AdpcmState state;
        uint8_t bytes[3];
    } cases[] = {
        {{0, 0}, {0x00, 0x00, 0x00}},
        {{0x1234, 88}, {0x12, 0x34, 88}},
        {{-2, 7}, {0xFF, 0xFE, 7}},
        {{-32768, 1}, {0x80, 0x00, 1}},
    };
    for (const Case& c : cases) {
        uint8_t out[3];
        AdpcmWriteHeader(c.state, out);
        EXPECT_EQ(0, std::memcmp(out, c.bytes, 3)) << c.state.predicted;
        AdpcmState back = AdpcmReadHeader(c.bytes);
        EXPECT_EQ(back.predicted, c.state.predicted);
        EXPECT_EQ(back.index, c.state.index);
    }
}

// A round trip on speech: the coder tracks the waveform closely (IMA ADPCM reaches well
// above 15 dB segmental SNR on speech).
TEST(ImaAdpcm, SpeechRoundTrip) {
    std::vector<int16_t> speech = vtest::SpeechFixture8k();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    speech.resize(speech.size() & ~size_t(1));
    std::vector<uint8_t> codes(speech.size() / 2);
    std::vector<int16_t> out(speech.size());
    AdpcmState enc{0, 0}, dec{0, 0};
    ASSERT_EQ(AdpcmEncode(speech.data(), codes.data(), static_cast<int>(speech.size()), &enc),
              static_cast<int>(codes.size()));
    ASSERT_EQ(AdpcmDecode(codes.data(), out.data(), static_cast<int>(codes.size()), &dec),
              static_cast<int>(out.size()));
    EXPECT_EQ(enc.predicted, dec.predicted);
    EXPECT_EQ(enc.index, dec.index);
    double snr = vtest::SegmentalSnr(speech, out);
    std::printf("IMA ADPCM segmental SNR %.2f dB\n", snr);
    EXPECT_GT(snr, 15.0);
}

}  // namespace
