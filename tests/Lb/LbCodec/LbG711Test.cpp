/*
 * Checks the library's G.711 u-law and A-law converters in three ways: against the sox
 * command-line tool over every 16-bit sample and every 8-bit code, against a per-sample
 * segment-search reference kept here, and on buffer edge cases. Each law is described by a record
 * of function pointers (Law or ReferenceLaw). Parameterized suites run every test once per record
 * and are named by the record's name field. The sox tests exchange raw files in a temporary
 * directory and skip when sox is missing. The reference tests also compare the single-sample
 * functions with the buffer ones and check that a buffer call writes exactly the requested range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "support/PeerProcess.h"

namespace {

void WriteBytes(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Samples are written in memory order, so the raw file holds the int16_t values in the host's
    // byte order.
    ASSERT_EQ(std::fwrite(data, 1, size, f), size);
    std::fclose(f);
}

// sox converts a raw file between 16-bit linear and a law; no dither, so it is exact.
std::string Sox(const vtest::TempDir& dir, const std::string& inFormat, const std::string& in,
                const std::string& outFormat) {
    std::string out = dir.File("out.raw");
    // Both paths are wrapped in single quotes for the shell, and sox's own messages are discarded,
    // so only the exit status matters.
    std::string command =
        "sox -D -t raw " + inFormat + " -r 8000 -c 1 '" + in + "' -t raw " + outFormat + " '" + out + "' 2>/dev/null";
    // A failed command gives an empty string, which the callers' size assertions turn into a
    // failure instead of a comparison against nothing.
    if (std::system(command.c_str()) != 0) return {};
    return vtest::ReadFile(out);
}

struct Law {
    const char* name;
    const char* soxEncoding;
    // Converts count items and returns how many it converted; the tests expect the full count
    // back, and 0 for a null pointer or a count of zero or less.
    int32_t (*encode)(const int16_t*, uint8_t*, int32_t);
    int32_t (*decode)(const uint8_t*, int16_t*, int32_t);
};

class LbG711SoxTest : public ::testing::TestWithParam<Law> {
protected:
    void SetUp() override {
        if (vtest::FindProgram("sox").empty()) GTEST_SKIP() << "sox is not installed";
    }
};

TEST_P(LbG711SoxTest, EveryLinearInputEncodesAsSoxDoes) {
    const Law& law = GetParam();
    std::vector<int16_t> linear(65536);
    // Index i holds the sample i - 32768, so the vector walks every int16_t value once, from
    // -32768 up to 32767.
    for (int i = 0; i < 65536; ++i) linear[i] = static_cast<int16_t>(i - 32768);
    vtest::TempDir dir;
    WriteBytes(dir.File("in.raw"), linear.data(), linear.size() * 2);
    std::string expected =
        Sox(dir, "-e signed -b 16", dir.File("in.raw"), std::string("-e ") + law.soxEncoding + " -b 8");
    // Expects one code byte per sample, 65536 in all; an empty string here means sox failed.
    ASSERT_EQ(expected.size(), 65536u);
    std::vector<uint8_t> codes(65536);
    ASSERT_EQ(law.encode(linear.data(), codes.data(), 65536), 65536);
    int mismatches = 0;
    // Every mismatch is counted, but only the first five are reported, so a wholly wrong encoder
    // does not flood the log.
    for (int i = 0; i < 65536; ++i)
        if (codes[i] != static_cast<uint8_t>(expected[i]) && ++mismatches <= 5)
            ADD_FAILURE() << law.name << ": " << linear[i] << " gives " << int(codes[i]) << ", sox "
                          << int(static_cast<uint8_t>(expected[i]));
    EXPECT_EQ(mismatches, 0);
}

TEST_P(LbG711SoxTest, EveryCodeDecodesAsSoxDoes) {
    const Law& law = GetParam();
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    vtest::TempDir dir;
    WriteBytes(dir.File("in.raw"), codes.data(), codes.size());
    std::string expected =
        Sox(dir, std::string("-e ") + law.soxEncoding + " -b 8", dir.File("in.raw"), "-e signed -b 16");
    // sox writes two bytes per sample, so 256 codes give 512 bytes.
    ASSERT_EQ(expected.size(), 512u);
    std::vector<int16_t> linear(256);
    ASSERT_EQ(law.decode(codes.data(), linear.data(), 256), 256);
    for (int i = 0; i < 256; ++i) {
        // Each sample is rebuilt low byte first from the bytes at 2*i and 2*i+1.
        auto sox = static_cast<int16_t>(static_cast<uint8_t>(expected[2 * i]) |
                                        (static_cast<uint8_t>(expected[2 * i + 1]) << 8));
        EXPECT_EQ(linear[i], sox) << law.name << " code " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Laws, LbG711SoxTest,
                         ::testing::Values(Law{"ULaw", "u-law", &LbLinearToULawBuffer, &LbULawToLinearBuffer},
                                           Law{"ALaw", "a-law", &LbLinearToALawBuffer, &LbALawToLinearBuffer}),
                         [](const ::testing::TestParamInfo<Law>& info) { return std::string(info.param.name); });

// The conversions as first written: a search for the segment per sample. Whatever faster
// form the library takes, it must give the same byte for every sample and the same sample for
// every byte.
namespace reference {

// Scans the ends in ascending order and returns the first segment whose end is at least value, or
// 8 past all eight; for example, 283 against kULawEnds passes 63, 127 and 255 and stops at 511,
// giving segment 3.
int Segment(int value, const int* ends) {
    for (int seg = 0; seg < 8; ++seg)
        if (value <= ends[seg]) return seg;
    return 8;
}

const int kALawEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
const int kULawEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

uint8_t LinearToALaw(int16_t sample) {
    // Worked example for 1000: (1000 + 4) >> 3 = 125 with mask 0xD5. 125 is at most 0x7F, so it
    // falls in segment 2, and the code is (2 << 4) | ((125 >> 2) & 0x0F) = 0x2F, which XORed with
    // 0xD5 gives 0xFA. The shift floors negative sums, so -1 gives 0 and encodes like a positive
    // sample, while -5 gives -1.
    int value = std::min((sample + 4) >> 3, 4095);
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        // Negating and subtracting one maps -1 to 0 and the lowest input's -4096 to 4095, the top
        // of segment 7.
        value = -value - 1;
    }
    int seg = Segment(value, kALawEnds);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    // Segments 0 and 1 both shift by one, since values up to 63 fit that way; higher segments
    // shift by the segment number to keep the four bits below the leading one.
    code |= (seg < 2) ? ((value >> 1) & 0x0F) : ((value >> seg) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
    // Decoding 0xFA: a = 0xAF, the mantissa gives 0x0F << 4 = 240, and the segment is 2, so (240 +
    // 0x108) << 1 = 1008. Bit 7 of a is set, so the result is positive, and 1000 thus comes back
    // as 1008.
    int a = code ^ 0x55;
    int value = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0) value += 8;
    else if (seg == 1) value += 0x108;
    else value = (value + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? value : -value);
}

uint8_t LinearToULaw(int16_t sample) {
    // Worked example for 1000: (1000 + 2) >> 2 = 250, plus 33 gives 283, which is segment 3 with
    // mantissa (283 >> 4) & 0x0F = 1, so 0x31 ^ 0xFF = 0xCE. For 32767, 8192 is capped at 8191 and
    // then at 8159; 8159 + 33 = 8192 lies past every end, giving 0x7F ^ 0xFF = 0x80.
    int value = std::min((sample + 2) >> 2, 8191);
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    value = std::min(value, 8159) + 33;
    int seg = Segment(value, kULawEnds);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((value >> (seg + 1)) & 0x0F)) ^ mask);
}

int16_t ULawToLinear(uint8_t code) {
    int u = ~code & 0xFF;
    // Decoding 0xCE: u = 0x31, and ((1 << 3) + 0x84) << 3 = 1120. Bit 7 of u is clear, so the
    // result is 1120 - 0x84 = 988.
    int value = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? (0x84 - value) : (value - 0x84));
}

}  // namespace reference

// Pairs the reference converters with the library's single-sample and buffer functions for one
// law, so one parameter drives all three.
struct ReferenceLaw {
    const char* name;
    uint8_t (*referenceEncode)(int16_t);
    int16_t (*referenceDecode)(uint8_t);
    uint8_t (*encodeOne)(int16_t);
    int16_t (*decodeOne)(uint8_t);
    int32_t (*encode)(const int16_t*, uint8_t*, int32_t);
    int32_t (*decode)(const uint8_t*, int16_t*, int32_t);
};

// Lets gtest print the parameter by its name in messages instead of dumping the struct's bytes.
void PrintTo(const ReferenceLaw& law, std::ostream* os) { *os << law.name; }

class LbG711ReferenceTest : public ::testing::TestWithParam<ReferenceLaw> {};

TEST_P(LbG711ReferenceTest, EveryLinearInputEncodesAsTheSegmentSearchDoes) {
    const ReferenceLaw& law = GetParam();
    std::vector<int16_t> linear(65536);
    for (int i = 0; i < 65536; ++i) linear[i] = static_cast<int16_t>(i - 32768);
    std::vector<uint8_t> codes(65536);
    ASSERT_EQ(law.encode(linear.data(), codes.data(), 65536), 65536);
    int mismatches = 0;
    for (int i = 0; i < 65536; ++i) {
        const uint8_t want = law.referenceEncode(linear[i]);
        const uint8_t one = law.encodeOne(linear[i]);
        // A sample fails when either the buffer result or the single-sample result differs from
        // the reference.
        if ((codes[i] != want || one != want) && ++mismatches <= 5)
            ADD_FAILURE() << law.name << ": " << linear[i] << " gives " << int(codes[i]) << " in a block, " << int(one)
                          << " alone; the reference " << int(want);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(LbG711ReferenceTest, EveryCodeDecodesAsTheReferenceDoes) {
    const ReferenceLaw& law = GetParam();
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    std::vector<int16_t> linear(256);
    ASSERT_EQ(law.decode(codes.data(), linear.data(), 256), 256);
    for (int i = 0; i < 256; ++i) {
        const int16_t want = law.referenceDecode(static_cast<uint8_t>(i));
        EXPECT_EQ(linear[i], want) << law.name << " code " << i << " in a block";
        EXPECT_EQ(law.decodeOne(static_cast<uint8_t>(i)), want) << law.name << " code " << i << " alone";
    }
}

// Blocks are converted in groups with the rest one at a time: every count and start offset
// around a group gives the reference's results and writes nothing past the count.
TEST_P(LbG711ReferenceTest, AnyCountAndOffsetConvertsExactlyThatMany) {
    const ReferenceLaw& law = GetParam();
    std::vector<int16_t> linear(64);
    // The step of 2731 spreads the 64 samples over the whole range. The size_t arithmetic wraps,
    // and the cast to int16_t brings it back: i = 0 gives -32768 and i = 1 gives -30037.
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<int16_t>(i * 2731 % 65536 - 32768);
    for (int offset = 0; offset < 3; ++offset) {
        for (int count = 1; count <= 40; ++count) {
            // The sentinels 0xA5 and 0x5A5A around the range reveal any write before the offset or
            // at or past offset + count; offsets 0 to 2 and counts 1 to 40 cover unaligned starts
            // and partial groups.
            std::vector<uint8_t> codes(64, 0xA5);
            ASSERT_EQ(law.encode(linear.data() + offset, codes.data() + offset, count), count);
            std::vector<int16_t> back(64, 0x5A5A);
            ASSERT_EQ(law.decode(codes.data() + offset, back.data() + offset, count), count);
            for (int i = 0; i < 64; ++i) {
                const bool inside = i >= offset && i < offset + count;
                // Outside the range the sentinel must survive; inside it, the decoded value must
                // equal the reference decode of the reference code.
                const uint8_t code = inside ? law.referenceEncode(linear[i]) : 0xA5;
                const int16_t value = inside ? law.referenceDecode(code) : 0x5A5A;
                EXPECT_EQ(codes[i], code) << law.name << " offset " << offset << " count " << count << " at " << i;
                EXPECT_EQ(back[i], value) << law.name << " offset " << offset << " count " << count << " at " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Laws, LbG711ReferenceTest,
    ::testing::Values(ReferenceLaw{"ULaw", &reference::LinearToULaw, &reference::ULawToLinear, &LbLinearToULaw,
                                   &LbULawToLinear, &LbLinearToULawBuffer, &LbULawToLinearBuffer},
                      ReferenceLaw{"ALaw", &reference::LinearToALaw, &reference::ALawToLinear, &LbLinearToALaw,
                                   &LbALawToLinear, &LbLinearToALawBuffer, &LbALawToLinearBuffer}),
    [](const ::testing::TestParamInfo<ReferenceLaw>& info) { return std::string(info.param.name); });

TEST(LbG711Test, BuffersRefuseMissingArguments) {
    int16_t linear[2] = {100, -100};
    uint8_t codes[2] = {};
    // Each call passes a null pointer or a count of zero or below, and must convert nothing.
    EXPECT_EQ(LbLinearToULawBuffer(nullptr, codes, 2), 0);
    EXPECT_EQ(LbLinearToALawBuffer(linear, nullptr, 2), 0);
    EXPECT_EQ(LbULawToLinearBuffer(codes, linear, 0), 0);
    EXPECT_EQ(LbALawToLinearBuffer(codes, linear, -1), 0);
}

}  // namespace
