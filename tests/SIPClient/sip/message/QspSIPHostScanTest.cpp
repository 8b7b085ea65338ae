#include "SIPClient/sip/message/QspSIPHostScan.h"

#include <gtest/gtest.h>

#include <string>

// Hosts past sixteen bytes are read a block at a time: a bad pair of bytes that straddles two
// blocks, and a stop byte in either, must read as they do byte by byte.
TEST(QspSIPHostScan, EndsAndRefusalsAcrossBlockEdges) {
    struct Case {
        std::string text;
        long end;  // where the host stops; -1: refused
    };
    const std::string fifteen(15, 'a');
    const Case cases[] = {
        {"example.com", 11},
        {"example.com;lr", 11},
        {"a_b-c.d9", 8},
        {"a..b", -1},
        {"a-.b", -1},
        {"a.-b", -1},
        {"a--b.c", 6},
        {fifteen + "." + "." + "b", -1},  // '.' ends one block, '.' starts the next
        {fifteen + "-" + "." + "b", -1},
        {fifteen + "." + "-" + "b", -1},
        {fifteen + "-" + "-" + "b", 18},
        {fifteen + "a" + ":5060", 16},  // the stop byte opens the second block
        {std::string(40, 'x') + ".example.org>", 52},
        {std::string(20, 'x') + "..", -1},
        {"a.b\xC3\xA9", 3},  // bytes past ASCII end the host
    };
    for (const Case& c : cases) {
        const char* p = c.text.data();
        const char* stop = QspScanHost(p, p + c.text.size());
        if (c.end < 0) {
            EXPECT_EQ(stop, nullptr) << c.text;
        } else {
            ASSERT_NE(stop, nullptr) << c.text;
            EXPECT_EQ(stop - p, c.end) << c.text;
        }
    }
}

TEST(QspSIPHostScan, HostWordBytes) {
    for (int c = 0; c < 256; ++c) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        EXPECT_EQ(QspIsHostWordByte(static_cast<uint8_t>(c)), word) << c;
    }
}
