// The codec's tables against the published tables (plain data files with their sources).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/lpc10/Lpc10Tables.h"

namespace {

// The numbers of a table file, comment lines left out.
std::vector<double> ReadTable(const std::string& name) {
    // Yields an empty vector when the file cannot be opened, and the size assertion in the test
    // then names that table.
    std::ifstream in(std::string(VANTRO_LPC10_TABLES) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<double> values;
    std::string line;
    while (std::getline(in, line)) {
        // Only lines starting with '#' are skipped. A '#' later in a line ends that line's parse,
        // because words >> v fails on it and the rest of the line is dropped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        double v;
        while (words >> v) values.push_back(v);
    }
    return values;
}

// Both overloads widen every entry to double, so integer and float tables go through one
// comparison loop.
template <class T, size_t N>
std::vector<double> Values(const T (&table)[N]) {
    return std::vector<double>(table, table + N);
}

// A two-dimensional table is flattened row by row, so its data file must list the values in
// row-major order.
template <class T, size_t R, size_t C>
std::vector<double> Values(const T (&table)[R][C]) {
    std::vector<double> out;
    for (const auto& row : table) out.insert(out.end(), row, row + C);
    return out;
}

}  // namespace

TEST(Lpc10Tables, MatchThePublishedTables) {
    using namespace lpc10tab;
    struct Case {
        const char* file;
        // The built-in table, already widened to double by Values.
        std::vector<double> ours;
    } cases[] = {
        {"rmst.txt", Values(kRms)},
        {"tau.txt", Values(kTau)},
        {"entau.txt", Values(kPitchEncode)},
        {"detau.txt", Values(kPitchDecode)},
        {"entab6.txt", Values(kLarEncode)},
        {"detab7.txt", Values(kLarDecode)},
        {"enadd.txt", Values(kRcEncodeBias)},
        {"enscl.txt", Values(kRcEncodeScale)},
        {"enbits.txt", Values(kRcEncodeShift)},
        {"qb.txt", Values(kRcDecodeOffset)},
        {"descl.txt", Values(kRcDecodeScale)},
        {"deadd.txt", Values(kRcDecodeBias)},
        {"nbit.txt", Values(kRcDecodeWidth)},
        {"chanwr_bit.txt", Values(kSignMask)},
        {"bit_allocation.txt", Values(kFieldBits)},
        {"iblist.txt", Values(kBitOrder)},
        {"vdc.txt", Values(kVoicingWeights)},
        {"vdcl.txt", Values(kVoicingSnrLevels)},
        {"hp100.txt", Values(kHighPass)},
        {"lpfilt.txt", Values(kLowPass)},
        {"precoef.txt", {kPreemphasis}},
        {"deemp.txt", Values(kDeemphasis)},
        {"kexc.txt", Values(kPulse)},
        {"bsynz_constants.txt", Values(kSynthesis)},
        {"random_init.txt", Values(kNoiseSeed)},
        {"onset_constants.txt", Values(kOnset)},
        {"dyptrk_constants.txt", Values(kPitchTrack)},
        {"buflim.txt", Values(kBufferLimits)},
    };
    for (const Case& c : cases) {
        std::vector<double> published = ReadTable(c.file);
        // A size mismatch stops the test at that table, because the entry indices compared below
        // would be misaligned.
        ASSERT_EQ(published.size(), c.ours.size()) << c.file;
        for (size_t i = 0; i < published.size(); ++i)
            // Float tables hold the nearest single-precision value of the published decimal.
            EXPECT_EQ(static_cast<float>(published[i]), static_cast<float>(c.ours[i])) << c.file << " entry " << i;
    }
}
