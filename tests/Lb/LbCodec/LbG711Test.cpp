#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "support/PeerProcess.h"

namespace {

void WriteBytes(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data, 1, size, f), size);
    std::fclose(f);
}

// sox converts a raw file between 16-bit linear and a law; no dither, so it is exact.
std::string Sox(const vtest::TempDir& dir, const std::string& inFormat, const std::string& in,
                const std::string& outFormat)
{
    std::string out = dir.File("out.raw");
    std::string command = "sox -D -t raw " + inFormat + " -r 8000 -c 1 '" + in + "' -t raw " + outFormat + " '" + out +
                          "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    return vtest::ReadFile(out);
}

struct Law {
    const char* name;
    const char* soxEncoding;
    int32_t (*encode)(const int16_t*, uint8_t*, int32_t);
    int32_t (*decode)(const uint8_t*, int16_t*, int32_t);
};

class LbG711SoxTest : public ::testing::TestWithParam<Law> {
protected:
    void SetUp() override
    {
        if (vtest::FindProgram("sox").empty())
            GTEST_SKIP() << "sox is not installed";
    }
};

TEST_P(LbG711SoxTest, EveryLinearInputEncodesAsSoxDoes)
{
    const Law& law = GetParam();
    std::vector<int16_t> linear(65536);
    for (int i = 0; i < 65536; ++i)
        linear[i] = static_cast<int16_t>(i - 32768);
    vtest::TempDir dir;
    WriteBytes(dir.File("in.raw"), linear.data(), linear.size() * 2);
    std::string expected = Sox(dir, "-e signed -b 16", dir.File("in.raw"), std::string("-e ") + law.soxEncoding + " -b 8");
    ASSERT_EQ(expected.size(), 65536u);
    std::vector<uint8_t> codes(65536);
    ASSERT_EQ(law.encode(linear.data(), codes.data(), 65536), 65536);
    int mismatches = 0;
    for (int i = 0; i < 65536; ++i)
        if (codes[i] != static_cast<uint8_t>(expected[i]) && ++mismatches <= 5)
            ADD_FAILURE() << law.name << ": " << linear[i] << " gives " << int(codes[i]) << ", sox "
                          << int(static_cast<uint8_t>(expected[i]));
    EXPECT_EQ(mismatches, 0);
}

TEST_P(LbG711SoxTest, EveryCodeDecodesAsSoxDoes)
{
    const Law& law = GetParam();
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    vtest::TempDir dir;
    WriteBytes(dir.File("in.raw"), codes.data(), codes.size());
    std::string expected = Sox(dir, std::string("-e ") + law.soxEncoding + " -b 8", dir.File("in.raw"), "-e signed -b 16");
    ASSERT_EQ(expected.size(), 512u);
    std::vector<int16_t> linear(256);
    ASSERT_EQ(law.decode(codes.data(), linear.data(), 256), 256);
    for (int i = 0; i < 256; ++i) {
        auto sox = static_cast<int16_t>(static_cast<uint8_t>(expected[2 * i]) | (static_cast<uint8_t>(expected[2 * i + 1]) << 8));
        EXPECT_EQ(linear[i], sox) << law.name << " code " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Laws, LbG711SoxTest,
                         ::testing::Values(Law{"ULaw", "u-law", &LbLinearToULawBuffer, &LbULawToLinearBuffer},
                                           Law{"ALaw", "a-law", &LbLinearToALawBuffer, &LbALawToLinearBuffer}),
                         [](const ::testing::TestParamInfo<Law>& info) { return std::string(info.param.name); });

TEST(LbG711Test, BuffersRefuseMissingArguments)
{
    int16_t linear[2] = {100, -100};
    uint8_t codes[2] = {};
    EXPECT_EQ(LbLinearToULawBuffer(nullptr, codes, 2), 0);
    EXPECT_EQ(LbLinearToALawBuffer(linear, nullptr, 2), 0);
    EXPECT_EQ(LbULawToLinearBuffer(codes, linear, 0), 0);
    EXPECT_EQ(LbALawToLinearBuffer(codes, linear, -1), 0);
}

} // namespace
