// The CELP codec: tables against the standard's data, the frame layout, the decoder's
// adaptive codebook and guards, the encoder's fixed first-frame choices and search limits,
// and the speech round trip at all three frame lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/celp/CelpCodec.h"
#include "codecs/celp/CelpTables.h"
#include "support/AudioFixture.h"

namespace {

// Reads a table file under VANTRO_CODEC_TABLES/fs1016_celp/, skipping blank lines and lines that
// start with '#', and returns every whitespace-separated word as a string so each caller parses
// ints or floats itself; a file that will not open records a failure and yields an empty list.
std::vector<std::string> TableValues(const std::string& name) {
    std::ifstream in(std::string(VANTRO_CODEC_TABLES) + "/fs1016_celp/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string v;
        while (s >> v) out.push_back(v);
    }
    return out;
}

TEST(CelpTables, MatchTheStandardData) {
    auto lsp = TableValues("lsp_quant.txt");
    // The row lengths add up to 8 + 4×16 + 5×8 = 112, the count asserted next, and `at` walks the
    // flat file row by row.
    const int rowLength[10] = {8, 16, 16, 16, 16, 8, 8, 8, 8, 8};
    ASSERT_EQ(lsp.size(), 112u);
    size_t at = 0;
    for (int r = 0; r < 10; ++r)
        for (int i = 0; i < rowLength[r]; ++i)
            EXPECT_EQ(CelpTables::kLspLevels[r][i], std::stoi(lsp[at++])) << r << "," << i;

    // Compares a float table with a file of the same length; an ASSERT inside the lambda leaves
    // only the lambda, so the later tables are still checked.
    auto check = [](const char* file, const float* table, size_t count) {
        auto v = TableValues(file);
        ASSERT_EQ(v.size(), count) << file;
        for (size_t i = 0; i < count; ++i) EXPECT_FLOAT_EQ(table[i], std::stof(v[i])) << file << " " << i;
    };
    check("pitch_delay.txt", CelpTables::kDelays, 256);
    check("pitch_gain.txt", CelpTables::kPitchGains, 32);
    check("stoch_gain.txt", CelpTables::kCodebookGains, 32);
    check("stoch_gain_midpoints.txt", CelpTables::kGainDecisionLevels, 31);

    auto sub = TableValues("pitch_submult.txt");
    ASSERT_EQ(sub.size(), 1024u);
    // The file lists 256 rows of four submultiples in row order, so entry [i][j] sits at word
    // i*4+j.
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(CelpTables::kSubmultiples[i][j], std::stoi(sub[i * 4 + j]));

    // The codec's 632-value codebook is the standard's codewords 0..255 (elements 512..1081)
    // followed by 62 zeros.
    auto book = TableValues("stoch_codebook.txt");
    ASSERT_EQ(book.size(), 1082u);
    int nonZero = 0;
    for (int i = 0; i < 632; ++i) {
        // Index i < 570 reads word 512+i, so i = 569 reads word 1081, the file's last; i from 570
        // to 631 must be zero.
        int expected = i < 570 ? std::stoi(book[512 + i]) : 0;
        EXPECT_EQ(CelpTables::kStochasticCodebook[i], expected) << i;
        nonZero += CelpTables::kStochasticCodebook[i] != 0;
    }
    EXPECT_EQ(nonZero, 134);
}

TEST(CelpTables, DelayTableShape) {
    int whole = 0;
    for (int i = 0; i < 256; ++i) {
        whole += std::fabs(CelpTables::kDelays[i] - std::round(CelpTables::kDelays[i])) < 0.0001f;
        if (i > 0) {
            EXPECT_GT(CelpTables::kDelays[i], CelpTables::kDelays[i - 1]);
        }
    }
    // Exactly half of the 256 delays are whole numbers, counted within 0.0001 of an integer.
    EXPECT_EQ(whole, 128);
    // Breaks where the step changes: thirds up to 26, quarters to 34, thirds to 80, whole to 147.
    EXPECT_FLOAT_EQ(CelpTables::kDelays[0], 20.0f);
    // The indices follow from the steps: (26−20)×3 = 18, 18 + (34−26)×4 = 50, 50 + (80−34)×3 =
    // 188, and 188 + (147−80) = 255.
    EXPECT_FLOAT_EQ(CelpTables::kDelays[18], 26.0f);
    EXPECT_FLOAT_EQ(CelpTables::kDelays[50], 34.0f);
    EXPECT_FLOAT_EQ(CelpTables::kDelays[188], 80.0f);
    EXPECT_FLOAT_EQ(CelpTables::kDelays[255], 147.0f);
    // Index 6 is a gain of zero, the index that FirstFrameCarriesNoPitch expects in the first
    // frame.
    EXPECT_FLOAT_EQ(CelpTables::kPitchGains[6], 0.0f);
}

TEST(CelpDetail, InterpolationTaps) {
    // Tap 4 of a fraction f is sinc(f) times the window's value; 3/4 is 1/4 reversed, 2/3 is
    // 1/3 reversed, and 1/2 is symmetric.
    const float* quarter = CelpDetail::InterpolationTaps(0);
    const float* half = CelpDetail::InterpolationTaps(2);
    const float* threeQuarters = CelpDetail::InterpolationTaps(4);
    // Indices 0 to 4 are taken here as 1/4, 1/3, 1/2, 2/3 and 3/4; each check pairs tap j with tap
    // 7−j of its mirror.
    for (int j = 0; j < 8; ++j) {
        EXPECT_NEAR(threeQuarters[j], quarter[7 - j], 1e-6) << j;
        EXPECT_NEAR(CelpDetail::InterpolationTaps(3)[j], CelpDetail::InterpolationTaps(1)[7 - j], 1e-6);
        EXPECT_NEAR(half[j], half[7 - j], 1e-6);
    }
    // The window value at position 51 of 96, as the test computes it; tap 4 of the quarter must
    // equal sinc(1/4) times it, that is sin(π/4)/(π/4)·w.
    double w = 0.54 - 0.46 * std::cos(2 * M_PI * 51 / 96.0);
    EXPECT_NEAR(quarter[4], std::sin(M_PI * 0.25) / (M_PI * 0.25) * w, 1e-6);
    EXPECT_EQ(CelpDetail::TapsForFraction(0.334f), CelpDetail::InterpolationTaps(1));
    // A fraction within reach of a table (0.334 for 1/3) selects those taps, while 0.1 matches
    // none and yields nullptr.
    EXPECT_EQ(CelpDetail::TapsForFraction(0.1f), nullptr);
}

// In the middle the window starts 15 below the argument (100 gives 85, 239 gives 224); small
// arguments clamp to 0, and 240 and 250 stay at 224.
TEST(CelpDetail, DeltaWindowNearTheEnds) {
    EXPECT_EQ(CelpDetail::DeltaWindowStart(3), 0);
    EXPECT_EQ(CelpDetail::DeltaWindowStart(100), 85);
    EXPECT_EQ(CelpDetail::DeltaWindowStart(239), 224);
    EXPECT_EQ(CelpDetail::DeltaWindowStart(240), 224);
    EXPECT_EQ(CelpDetail::DeltaWindowStart(250), 224);
}

TEST(CelpDetail, ShortDelayRepeatsTheLastPeriod) {
    // The memory holds L+149 samples, each equal to its own index, so any value read back shows
    // where it came from.
    const int L = 60, n = L + 149;
    std::vector<float> mem(n, 0.0f);
    for (int i = 0; i < n; ++i) mem[i] = static_cast<float>(i);
    // A copy is kept because AdaptiveVector writes into mem, including the last 20 samples the
    // expected values come from.
    std::vector<float> before = mem;
    CelpDetail::AdaptiveVector(mem.data(), n, L, 20.0f);
    // With delay 20 the last L samples repeat the 20 old samples at the end: n = 209, so k = 25
    // gives mem[174] = before[194] = 194.
    for (int k = 0; k < L; ++k) EXPECT_EQ(mem[n - L + k], before[n - 20 + (k % 20)]) << k;
}

TEST(CelpDetail, FlatLspsGiveAStablePredictor) {
    float lsp[10], a[11];
    // Ten values from 1/22 to 10/22 must give a[0] = 1 and every other coefficient within 1e-5 of
    // zero.
    for (int i = 0; i < 10; ++i) lsp[i] = (i + 1) / 22.0f;  // evenly spaced: a flat spectrum
    CelpDetail::LspToPredictor(lsp, a);
    EXPECT_FLOAT_EQ(a[0], 1.0f);
    for (int i = 1; i <= 10; ++i) EXPECT_NEAR(a[i], 0.0f, 1e-5) << i;
}

TEST(CelpFrame, PackAndUnpack) {
    TCelpFrame f;
    const int lspMax[10] = {7, 15, 15, 15, 15, 7, 7, 7, 7, 7};
    // Each LSP is masked to its field's maximum (3 bits for 7, 4 bits for 15), e.g. lsp[2] = 13 &
    // 15 = 13 and lsp[0] = 3 & 7 = 3.
    for (int i = 0; i < 10; ++i) f.lsp[i] = (i * 5 + 3) & lspMax[i];
    for (int s = 0; s < 4; ++s) {
        // Even subframes take delays 200 and 202 and odd ones 18 and 20; codeword 256 in subframe
        // 0 is the largest value used.
        f.delay[s] = s % 2 == 0 ? 200 + s : 17 + s;
        f.pitchGain[s] = 31 - s;
        f.codeword[s] = s == 0 ? 256 : 1 + 37 * s;
        f.codebookGain[s] = 3 * s;
    }
    uint8_t bytes[kCelpFrameBytes];
    CelpPackFrame(f, bytes);
    EXPECT_EQ(bytes[16] & 0xF0, 0) << "bits 132-135";
    // LSP1 (3 bits) then LSP2 (4 bits), least significant bit first.
    EXPECT_EQ(bytes[0] & 0x07, f.lsp[0]);
    EXPECT_EQ((bytes[0] >> 3) & 0x0F, f.lsp[1]);
    TCelpFrame g;
    CelpUnpackFrame(bytes, g);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g.lsp[i], f.lsp[i]);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(g.delay[s], f.delay[s]);
        EXPECT_EQ(g.pitchGain[s], f.pitchGain[s]);
        EXPECT_EQ(g.codeword[s], f.codeword[s]);
        EXPECT_EQ(g.codebookGain[s], f.codebookGain[s]);
    }
}

// The parameter is the frame length in samples: 240, 360 or 480.
class Celp : public ::testing::TestWithParam<int> {};

// Unpacking zeros gives codeword 1 and a gain of −1330 in all four subframes, so decoding it
// produces sound rather than silence.
TEST_P(Celp, AllZeroFrameIsNotSilence) {
    TCelpFrame f;
    uint8_t zero[kCelpFrameBytes] = {0};
    CelpUnpackFrame(zero, f);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(f.codeword[s], 1);
        EXPECT_EQ(CelpTables::kCodebookGains[f.codebookGain[s]], -1330.0f);
    }
    TCelpDecoderState* dec = CelpCreateDecoderState();
    CelpInitDecoderState(dec, GetParam());
    // Four guard samples past the frame hold 0x1234; out[F] left intact shows that decoding writes
    // exactly F samples.
    std::vector<int16_t> out(GetParam() + 4, 0x1234);
    EXPECT_EQ(CelpDecodeFrame(zero, out.data(), dec), GetParam());
    EXPECT_EQ(out[GetParam()], 0x1234);
    int nonZero = 0;
    for (int i = 0; i < GetParam(); ++i) nonZero += out[i] != 0;
    EXPECT_GT(nonZero, GetParam() / 4);
    CelpFreeState(dec);
}

TEST_P(Celp, LoudSynthesisIsAttenuatedNotWrapped) {
    // Top codebook gain and the largest pitch gain, frame after frame: the synthesis would run
    // far beyond 16 bits; the guard scales it down and samples never flip sign by wrapping.
    TCelpFrame f;
    for (int i = 0; i < 10; ++i) f.lsp[i] = 0;
    for (int s = 0; s < 4; ++s) {
        // Delay indices alternate between 255 on even subframes and 31 on odd ones, every other
        // field at its maximum.
        f.delay[s] = s % 2 == 0 ? 255 : 31;
        f.pitchGain[s] = 31;
        f.codeword[s] = 256;
        f.codebookGain[s] = 31;
    }
    uint8_t bytes[kCelpFrameBytes];
    CelpPackFrame(f, bytes);
    TCelpDecoderState* dec = CelpCreateDecoderState();
    CelpInitDecoderState(dec, GetParam());
    std::vector<int16_t> out(GetParam());
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(CelpDecodeFrame(bytes, out.data(), dec), GetParam());
        for (int k = 1; k < GetParam(); ++k)
            ASSERT_FALSE(std::abs(out[k] - out[k - 1]) > 60000) << "a wrap from one rail to the other";
    }
    CelpFreeState(dec);
}

// Encoding silence as the very first frame must give delay index 0 and pitch gain index 6, the
// zero gain checked in DelayTableShape.
TEST_P(Celp, FirstFrameCarriesNoPitch) {
    TCelpEncoderState* enc = CelpCreateEncoderState();
    CelpInitEncoderState(enc, GetParam());
    std::vector<int16_t> zero(GetParam(), 0);
    uint8_t bytes[kCelpFrameBytes];
    EXPECT_EQ(CelpEncodeFrame(zero.data(), bytes, enc), kCelpFrameBytes);
    TCelpFrame f;
    CelpUnpackFrame(bytes, f);
    EXPECT_EQ(f.delay[0], 0);
    EXPECT_EQ(f.pitchGain[0], 6);
    CelpFreeState(enc);
}

// With a search size of zero, every subframe of four consecutive tone frames must carry codeword
// 1.
TEST_P(Celp, SearchSizeZeroUsesTheFirstCodeword) {
    TCelpEncoderState* enc = CelpCreateEncoderState();
    CelpInitEncoderState(enc, GetParam());
    CelpSetCodebookSearchSize(enc, 0);
    auto tone = vtest::Tone(300, 8000, GetParam() * 4);
    for (int i = 0; i < 4; ++i) {
        uint8_t bytes[kCelpFrameBytes];
        CelpEncodeFrame(tone.data() + i * GetParam(), bytes, enc);
        TCelpFrame f;
        CelpUnpackFrame(bytes, f);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(f.codeword[s], 1);
    }
    CelpFreeState(enc);
}

TEST_P(Celp, SpeechRoundTrip) {
    const auto& speech = vtest::SpeechFixture8k();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng and sox are needed for the speech fixture";
    const int F = GetParam();
    TCelpEncoderState* enc = CelpCreateEncoderState();
    TCelpDecoderState* dec = CelpCreateDecoderState();
    CelpInitEncoderState(enc, F);
    CelpInitDecoderState(dec, F);
    // Frames = size / F, so a tail shorter than one frame is neither coded nor compared.
    size_t frames = speech.size() / F;
    std::vector<int16_t> decoded(frames * F);
    for (size_t i = 0; i < frames; ++i) {
        uint8_t bytes[kCelpFrameBytes];
        CelpEncodeFrame(speech.data() + i * F, bytes, enc);
        CelpDecodeFrame(bytes, decoded.data() + i * F, dec);
    }
    // The encoder codes half a frame late.
    double peak = 0;
    int delay = vtest::BestDelay(speech, decoded, F, &peak);
    double snr = vtest::SegmentalSnr(speech, decoded, delay);
    double lsd = vtest::LogSpectralDistance(speech, decoded, delay);
    // The measured SNR and spectral distance go into the test report as properties.
    RecordProperty("SegmentalSnrDb", std::to_string(snr));
    RecordProperty("LogSpectralDistanceDb", std::to_string(lsd));
    // Half a frame: 120 samples at F = 240, 240 at F = 480.
    EXPECT_EQ(delay, F / 2);
    EXPECT_GT(peak, 0.5);
    // The bar is 2 dB at F = 240 and 1 dB for the longer frames.
    EXPECT_GT(snr, GetParam() == 240 ? 2.0 : 1.0);
    EXPECT_LT(lsd, 14.0);
    CelpFreeState(enc);
    CelpFreeState(dec);
}

INSTANTIATE_TEST_SUITE_P(FrameLengths, Celp, ::testing::Values(240, 360, 480));

TEST(CelpCodec, SearchSizeIsClamped) {
    TCelpEncoderState* enc = CelpCreateEncoderState();
    // A fresh encoder searches all 256 codewords; the setter clamps −5 to 0 and 300 to 256.
    CelpInitEncoderState(enc, 240);
    EXPECT_EQ(enc->searchSize, 256);
    CelpSetCodebookSearchSize(enc, -5);
    EXPECT_EQ(enc->searchSize, 0);
    CelpSetCodebookSearchSize(enc, 300);
    EXPECT_EQ(enc->searchSize, 256);
    // The same state can be initialised again; 100 is not a supported length, so F falls back to
    // 240.
    CelpInitEncoderState(enc, 100);
    EXPECT_EQ(enc->F, 240) << "an odd frame length is taken as 240";
    CelpFreeState(enc);
}

}  // namespace
