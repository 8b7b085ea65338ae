// The G.729 core's own pieces: its tables against the standard's data files, the payload
// layout, parity, LSF stability, the pre-processing dead zone, output rounding, and the
// decoder's behaviour on parity errors, erased and degenerate frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "codecs/g729/G729Adapter.h"
#include "codecs/g729/G729Bitstream.h"
#include "codecs/g729/G729Decoder.h"
#include "codecs/g729/G729Encoder.h"
#include "codecs/g729/G729Lsp.h"
#include "codecs/g729/G729Tables.h"
#include "support/AudioFixture.h"

namespace {

// Collects every number in the file under G729_TABLE_DATA into one flat vector in file order,
// skipping empty lines and lines that start with '#'. A row stops at its first token that is not a
// number. A file that cannot be opened gives an empty vector, and the size check in the test then
// reports it.
std::vector<double> ReadTable(const std::string& relative) {
    std::ifstream in(std::string(G729_TABLE_DATA) + "/" + relative);
    std::vector<double> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        double v;
        while (row >> v) values.push_back(v);
    }
    return values;
}

// One table to check: table points at the array's storage, which is read back flat as floats or as
// ints according to isInt, and count is how many entries the file must hold.
struct TableCase {
    const char* file;
    const void* table;
    size_t count;
    bool isInt;
    double scale;  // file value / scale = table value
};

template <typename T, size_t N>
TableCase Case(const char* file, const T (&table)[N], double scale = 1.0) {
    // count is the array's total size over sizeof(float), so a two-dimensional table counts all
    // its entries flattened; a [4][10] table gives 40. remove_all_extents finds the element type
    // beneath any number of dimensions.
    return {file, &table, sizeof(table) / sizeof(float), std::is_integral_v<std::remove_all_extents_t<T>>, scale};
}

// Each case is traced by its file name, and ASSERT ends the test at the first mismatch, so a wrong
// table reports only its first bad entry.
TEST(G729Tables, MatchTheStandardsDataFiles) {
    const TableCase cases[] = {
        Case("g729_float/hamwindow.txt", g729::kHammingWindow),
        Case("g729_float/lwindow.txt", g729::kLagWindow),
        Case("g729_float/grid.txt", g729::kChebyshevGrid),
        Case("g729_float/lspcb1.txt", g729::kLspCb1),
        Case("g729_float/lspcb2.txt", g729::kLspCb2),
        Case("g729_float/fg.txt", g729::kMaPredictor),
        Case("g729_float/fg_sum.txt", g729::kMaPredictorSum),
        Case("g729_float/fg_sum_inv.txt", g729::kMaPredictorSumInv),
        Case("g729/freq_prev_reset.txt", g729::kLsfResetFreqs, 8192.0),
        Case("g729_float/inter_3.txt", g729::kInterp3Corr),
        Case("g729_float/inter_3l.txt", g729::kInterp3Exc),
        Case("g729_float/gbk1.txt", g729::kGainCb1),
        Case("g729_float/gbk2.txt", g729::kGainCb2),
        Case("g729_float/map1.txt", g729::kGainMap1),
        Case("g729_float/map2.txt", g729::kGainMap2),
        Case("g729_float/imap1.txt", g729::kGainImap1),
        Case("g729_float/imap2.txt", g729::kGainImap2),
        Case("g729_float/pred.txt", g729::kGainPred),
        Case("g729_float/tab_hup_s.txt", g729::kUpsampShort),
        Case("g729_float/tab_hup_l.txt", g729::kUpsampLong),
        Case("g729/tab_zone.txt", g729::kTamingZone),
        Case("g729_float/bitsno.txt", g729::kFieldBits),
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<double> file = ReadTable(c.file);
        // Checked first so that file[i] below never reads past the vector.
        ASSERT_EQ(file.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            double ours = c.isInt ? static_cast<const int*>(c.table)[i] : static_cast<const float*>(c.table)[i];
            // Relative tolerance plus a tiny absolute part: an entry of 0.68 may be off by 6.8e-7
            // + 1e-9, while a zero entry must match within 1e-9.
            ASSERT_NEAR(ours, file[i] / c.scale, 1e-6 * std::fabs(file[i] / c.scale) + 1e-9) << "entry " << i;
        }
    }
    // A few values a reader can check against the standard by eye.
    EXPECT_FLOAT_EQ(g729::kLspCb1[0][0], 0.1814f);
    EXPECT_FLOAT_EQ(g729::kGainPred[0], 0.68f);
    // With the scale of 8192, this means the file's first reset entry is about 8192 * pi / 11,
    // roughly 2340.
    EXPECT_NEAR(g729::kLsfResetFreqs[0], 3.14159265 / 11, 1e-4);
    // The field widths must fill exactly 80 bits, the ten bytes of one frame.
    int bits = 0;
    for (int b : g729::kFieldBits) bits += b;
    EXPECT_EQ(bits, 80);
}

TEST(G729Payload, PackThenUnpackKeepsEveryField) {
    // The fixed seed makes the 200 trials repeat identically. Each value is masked to its field's
    // width, e.g. rng() & 0x7F for a 7-bit field, so it always fits.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        int fields[g729::kFieldCount], back[g729::kFieldCount];
        for (int f = 0; f < g729::kFieldCount; ++f)
            fields[f] = static_cast<int>(rng() & ((1u << g729::kFieldBits[f]) - 1));
        uint8_t bytes[10];
        g729::Pack(fields, bytes);
        g729::Unpack(bytes, back);
        for (int f = 0; f < g729::kFieldCount; ++f) ASSERT_EQ(back[f], fields[f]) << "field " << f;
    }
}

TEST(G729Payload, LayoutIsMostSignificantBitFirst) {
    uint8_t ones[10];
    std::memset(ones, 0xFF, sizeof(ones));
    int fields[g729::kFieldCount];
    g729::Unpack(ones, fields);
    for (int f = 0; f < g729::kFieldCount; ++f) EXPECT_EQ(fields[f], (1 << g729::kFieldBits[f]) - 1) << "field " << f;

    // L0 is the top bit of byte 0, L1 the next seven; L2|L3 starts in byte 1; S2|GA2|GB2 end byte 9.
    int f[g729::kFieldCount] = {};
    // 0x85 is 1000 0101: L0 = 1 in the top bit and L1 = 5 in the other seven, so the pair fills
    // byte 0 exactly.
    f[g729::kL0L1] = (1 << 7) | 0x05;
    // Ten ones starting at bit 8 fill byte 1 (0xFF) and the top two bits of byte 2 (0xC0).
    f[g729::kL2L3] = 0x3FF;
    // A 1 landing in byte 9's lowest bit shows that this field ends the payload.
    f[g729::kG2] = 0x01;
    uint8_t b[10];
    g729::Pack(f, b);
    EXPECT_EQ(b[0], 0x85);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[2] & 0xC0, 0xC0);
    EXPECT_EQ(b[9], 0x01);
}

TEST(G729Payload, PitchParity) {
    struct {
        int p1, parity;
    } cases[] = {
        {0x00, 1},                        // no bits: 1
        {0x03, 1},                        // the two low bits are not covered
        {0x04, 0}, {0x80, 0}, {0xFC, 1},  // six bits set: 7
        {0xFF, 1},
    };
    // Parity is 1 when the six bits from 0x04 upward hold an even number of ones and 0 when odd.
    // So 0x04 gives 0, 0xFF (six counted bits) gives 1, and the two low bits never count.
    for (auto c : cases) {
        EXPECT_EQ(g729::PitchParity(c.p1), c.parity) << c.p1;
        // CheckPitchParity returns 0 when the given parity matches and 1 when it does not.
        EXPECT_EQ(g729::CheckPitchParity(c.p1, c.parity), 0) << c.p1;
        EXPECT_EQ(g729::CheckPitchParity(c.p1, c.parity ^ 1), 1) << c.p1;
    }
}

// A Warnings callback that stores each text. Sink passes this object as the context, so the
// Collected must outlive every call that may warn.
struct Collected {
    std::vector<std::string> texts;
    static void Add(void* ctx, const char* text) { static_cast<Collected*>(ctx)->texts.push_back(text); }
    g729::Warnings Sink() { return {Add, this}; }
};

TEST(G729Lsp, StabilityOrdersSpacesAndLimits) {
    struct Case {
        const char* what;
        float in[10];
        const char* warning;
    } cases[] = {
        {"too low", {0.001f, 0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 2.7f}, "warning LSP Low \n"},
        {"too high", {0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 2.7f, 3.14f}, "warning LSP High \n"},
        {"swapped pair", {0.3f, 0.6f, 0.5f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 2.7f, 3.0f}, nullptr},
        {"crowded", {0.3f, 0.31f, 0.32f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 2.7f, 3.0f}, nullptr},
    };
    // Whatever the input, LspStability must leave lsf[0] at least 0.005, lsf[9] at most 3.135 and
    // every neighbour gap at least 0.0392. Only the low and high limits warn; reordering and
    // respacing stay silent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Collected log;
        float lsf[10];
        std::memcpy(lsf, c.in, sizeof(lsf));
        g729::LspStability(lsf, log.Sink());
        EXPECT_GE(lsf[0], 0.005f);
        EXPECT_LE(lsf[9], 3.135f);
        // The 1e-6 slack allows for float rounding of a gap set to exactly the minimum.
        for (int i = 0; i < 9; ++i) EXPECT_GE(lsf[i + 1] - lsf[i], 0.0392f - 1e-6f) << i;
        if (c.warning) {
            ASSERT_EQ(log.texts.size(), 1u);
            EXPECT_EQ(log.texts[0], c.warning);
        } else {
            EXPECT_TRUE(log.texts.empty());
        }
    }
    float low[10] = {0.001f, 0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 2.7f};
    // The temporary Collected lives until the end of this full expression, which covers the call.
    g729::LspStability(low, Collected().Sink());
    // Exact equality shows that a too-low first value is set to the limit itself, not beyond it.
    EXPECT_FLOAT_EQ(low[0], 0.005f);
}

TEST(G729PreProcess, SilenceAndTheDeadZoneGiveZeros) {
    g729::EncoderState s;
    g729::InitEncoder(s);
    float zeros[80] = {};
    g729::PreProcess(s, zeros);
    for (float v : zeros) EXPECT_EQ(v, 0.0f);
    float small[80];
    for (int i = 0; i < 80; ++i) small[i] = (i % 2) ? 0.2f : -0.2f;
    // The state carries over from the silent frame, and samples of ±0.2 alternating each sample
    // must come out as exact zeros, not merely small values.
    g729::PreProcess(s, small);
    for (float v : small) EXPECT_EQ(v, 0.0f);
}

TEST(G729Output, FloatToPcmRoundsAwayFromZeroAndSaturates) {
    struct {
        float in;
        int16_t out;
    } cases[] = {{2.5f, 3},         {-2.5f, -3},   {2.49f, 2},          {0.0f, 0},       {-0.4f, 0},
                 {32767.5f, 32767}, {1e9f, 32767}, {-32768.5f, -32768}, {-1e9f, -32768}, {-32767.6f, -32768}};
    // Halves round away from zero (2.5 to 3, -2.5 to -3) and results saturate at the int16 limits.
    // -32767.6 rounds to -32768 and still fits, while -32768.5 and beyond clamp there.
    for (auto c : cases) EXPECT_EQ(g729::FloatToPcm(c.in), c.out) << c.in;
}

// Returns frames * 10 bytes, with frame f at offset f * 10. It uses a fresh encoder, so calls with
// the same count give the same bits.
std::vector<uint8_t> EncodeSpeechLike(int frames) {
    g729::EncoderState enc;
    g729::InitEncoder(enc);
    std::vector<int16_t> pcm = vtest::Tone(220, 6000, frames * 80);
    std::vector<int16_t> noise = vtest::Tone(1730, 1500, frames * 80);
    std::vector<uint8_t> bits(frames * 10);
    for (int f = 0; f < frames; ++f) {
        int16_t x[80];
        for (int i = 0; i < 80; ++i) x[i] = static_cast<int16_t>(pcm[f * 80 + i] + noise[f * 80 + i]);
        g729::EncodePcm(enc, x, &bits[f * 10]);
    }
    return bits;
}

// Both decoders get the same nine frames and so hold the same state. On the tenth frame, a is told
// of a parity error, while b gets the same fields with P1 rewritten to the last lag.
TEST(G729Decoder, ParityErrorRepeatsThePreviousLagOnce) {
    std::vector<uint8_t> bits = EncodeSpeechLike(10);
    g729::DecoderState a, b;
    Collected logA, logB;
    a.warn = logA.Sink();
    b.warn = logB.Sink();
    g729::InitDecoder(a);
    g729::InitDecoder(b);
    float outA[80], outB[80];
    for (int f = 0; f < 9; ++f) {
        g729::DecodeBytes(a, &bits[f * 10], false, outA);
        g729::DecodeBytes(b, &bits[f * 10], false, outB);
    }
    int lastLag = a.oldT0;

    int fields[g729::kFieldCount];
    g729::Unpack(&bits[90], fields);
    fields[g729::kP0] = 1;  // parity error flag on the decoder side
    g729::DecodeFrame(a, fields, false, outA);
    // The twin is told the previous lag (fraction 0) outright.
    fields[g729::kP1] = lastLag <= 85 ? lastLag * 3 - 58 : lastLag + 112;
    fields[g729::kP0] = 0;
    g729::DecodeFrame(b, fields, false, outB);

    ASSERT_EQ(logA.texts.size(), 1u);
    EXPECT_EQ(logA.texts[0], " ! Wrong Pitch 1st subfr. !   ");
    EXPECT_TRUE(logB.texts.empty());
    // Only the first 40 samples are compared: the first subframe, whose pitch field the parity
    // covers.
    for (int i = 0; i < 40; ++i) EXPECT_FLOAT_EQ(outA[i], outB[i]) << i;
}

TEST(G729Decoder, ErasedFramesWalkTheLagUpToTheMaximum) {
    g729::DecoderState s;
    Collected log;
    s.warn = log.Sink();
    g729::InitDecoder(s);
    s.oldT0 = 141;
    int fields[g729::kFieldCount] = {};
    float out[80];
    g729::DecodeFrame(s, fields, true, out);  // 141 then 142 used, one per subframe
    // The lag grows by one per erased subframe, so 141 becomes 143 after the frame's two
    // subframes.
    EXPECT_EQ(s.oldT0, 143);
    g729::DecodeFrame(s, fields, true, out);
    // A second erased frame leaves it at 143, so the walk stops there.
    EXPECT_EQ(s.oldT0, 143);
    EXPECT_TRUE(log.texts.empty()) << "an erased frame is not a parity error";
}

double Energy(const float* x, int n) {
    double e = 0;
    // Summed in double so that loud frames keep their precision.
    for (int i = 0; i < n; ++i) e += double(x[i]) * x[i];
    return e;
}

TEST(G729Decoder, ErasedFramesAreConcealedAndFadeOut) {
    std::vector<uint8_t> bits = EncodeSpeechLike(30);
    g729::DecoderState s;
    g729::InitDecoder(s);
    float out[80];
    for (int f = 0; f < 30; ++f) g729::DecodeBytes(s, &bits[f * 10], false, out);
    double good = Energy(out, 80);
    // Guards against near-silent decoding, which would make the ratios below meaningless.
    ASSERT_GT(good, 1e6);
    // The first erased frame carries the sound on; a long run fades towards silence.
    g729::DecodeBytes(s, &bits[0], true, out);
    double first = Energy(out, 80);
    EXPECT_GT(first, good * 0.1);
    // After 61 erased frames in all, the energy must fall below a tenth of the first concealed
    // frame's.
    for (int f = 0; f < 60; ++f) g729::DecodeBytes(s, &bits[0], true, out);
    double late = Energy(out, 80);
    EXPECT_LT(late, first * 0.1);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    // Good frames after the loss decode normally again.
    for (int f = 0; f < 10; ++f) g729::DecodeBytes(s, &bits[f * 10 + 100], false, out);
    EXPECT_GT(Energy(out, 80), good * 0.1);
}

TEST(G729Decoder, AnyPayloadDecodesToFiniteSamples) {
    g729::DecoderState s;
    Collected log;
    s.warn = log.Sink();
    g729::InitDecoder(s);
    float out[80];
    uint8_t zeros[10] = {};
    g729::DecodeBytes(s, zeros, false, out);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    std::mt19937 rng(3);
    for (int f = 0; f < 500; ++f) {
        uint8_t bytes[10];
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        // Every seventh frame, starting with the first, is flagged as erased, which mixes
        // concealment into the random stream.
        g729::DecodeBytes(s, bytes, (f % 7) == 0, out);
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << "frame " << f;
    }
}

TEST(G729Encoder, InitialStateHoldsTheStandardsValues) {
    g729::EncoderState e;
    g729::InitEncoder(e);
    g729::DecoderState d;
    g729::InitDecoder(d);
    // One entry of each field per state, e.g. lspOld starts at 0.9595 in the encoder and ends at
    // -0.9595 in the decoder.
    EXPECT_FLOAT_EQ(e.lspOld[0], 0.9595f);
    EXPECT_FLOAT_EQ(d.lspOld[9], -0.9595f);
    EXPECT_FLOAT_EQ(e.pastQuaEn[3], -14.0f);
    EXPECT_FLOAT_EQ(d.pastQuaEn[0], -14.0f);
    EXPECT_FLOAT_EQ(e.sharp, 0.2f);
    EXPECT_EQ(d.oldT0, 60);
    EXPECT_EQ(d.seed, 21845);
    EXPECT_FLOAT_EQ(e.lsfPred.freqPrev[3][0], g729::kLsfResetFreqs[0]);
}

}  // namespace

namespace {

// An error sink that records only message texts; its other callbacks do nothing.
struct RecordingSink : ILbErrorSink {
    std::vector<std::string> messages;
    void Release() override {}
    void Reserved() override {}
    void NotifyMessage(const char* text, const char*, uint32_t) override { messages.push_back(text); }
    void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement*) override {}
    void NotifyErrorStack(const CLbErrorStack*) override {}
};

TEST(G729Warnings, GoToTheDiagnosticsLogByDefault) {
    RecordingSink sink;
    LbErrorSinkInstallForTest(&sink);
    // 0.001 is below the low limit and 3.2 above the high one, so both warnings fire, low first.
    float lsf[10] = {0.001f, 0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.4f, 3.2f};
    testing::internal::CaptureStdout();
    // A default Warnings has no callback, so the texts must reach the installed sink, and nothing
    // may reach stdout.
    g729::LspStability(lsf, g729::Warnings{});
    std::string printed = testing::internal::GetCapturedStdout();
    // Called before any ASSERT, so it runs even when an assertion ends the test early.
    LbErrorSinkResetLoadedForTest();
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0], "warning LSP Low \n");
    EXPECT_EQ(sink.messages[1], "warning LSP High \n");
    EXPECT_TRUE(printed.empty());
}

}  // namespace
