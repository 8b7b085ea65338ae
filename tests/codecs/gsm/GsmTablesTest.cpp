// The codec's tables against the published tables (plain data files with their sources).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/gsm/GsmTables.h"

namespace {

// The numbers of a table file, comment lines left out.
std::vector<long> ReadTable(const std::string& name) {
    std::ifstream in(std::string(VANTRO_GSM_TABLES) + "/" + name);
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

template <class T, size_t N>
std::vector<long> Values(const T (&table)[N]) {
    return std::vector<long>(table, table + N);
}

// The pre- and post-processing coefficients are this codec's own, not the standard's, so
// they have no published counterpart here.
TEST(GsmTables, MatchThePublishedTables) {
    struct Case {
        const char* file;
        std::vector<long> ours;
    } cases[] = {
        {"gsm_a.txt", Values(gsmtab::kA)},
        {"gsm_b.txt", Values(gsmtab::kB)},
        {"gsm_mic.txt", Values(gsmtab::kMic)},
        {"gsm_mac.txt", Values(gsmtab::kMac)},
        {"gsm_inva.txt", Values(gsmtab::kInvA)},
        {"gsm_dlb.txt", Values(gsmtab::kDlb)},
        {"gsm_qlb.txt", Values(gsmtab::kQlb)},
        {"gsm_h.txt", Values(gsmtab::kH)},
        {"gsm_nrfac.txt", Values(gsmtab::kNrFac)},
        {"gsm_fac.txt", Values(gsmtab::kFac)},
        {"rp_to_lar_constants.txt", Values(gsmtab::kRpToLar)},
        {"lar_to_rp_constants.txt", Values(gsmtab::kLarToRp)},
        {"ltp_lag_range.txt", {gsmtab::kMinLag, gsmtab::kMaxLag}},
        {"bit_allocation.txt", Values(gsmtab::kBitAllocation)},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadTable(c.file), c.ours) << c.file;
}

}  // namespace
