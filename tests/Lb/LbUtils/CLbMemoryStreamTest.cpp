/*
 * Checks the growable in-memory byte stream. Capacity grows in whole multiples of the block size
 * and stays zero until the first nonempty write. One read position moves forward over the written
 * bytes. Null buffers are refused, and a write that would take the length past the 32-bit range
 * fails without changing anything.
 */
#include "Lb/LbUtils/CLbMemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CLbMemoryStreamTest, GrowsInWholeBlocks) {
    CLbMemoryStream stream(100);
    EXPECT_EQ(stream.GetAllocated(), 0u);
    uint8_t data[150] = {1};
    uint32_t count = 0;
    ASSERT_TRUE(stream.Write(data, 1, &count));
    EXPECT_EQ(count, 1u);
    // The first byte allocates one whole block of 100. The next 100 bytes bring the length to 101,
    // which needs a second block, so 200.
    EXPECT_EQ(stream.GetAllocated(), 100u);
    ASSERT_TRUE(stream.Write(data, 100, &count));
    EXPECT_EQ(stream.GetAllocated(), 200u);
    EXPECT_EQ(stream.GetLength(), 101u);

    CLbMemoryStream unit(0);  // block size 0 is taken as 1
    ASSERT_TRUE(unit.Write(data, 3, &count));
    // With a block size of 1, three bytes allocate exactly 3.
    EXPECT_EQ(unit.GetAllocated(), 3u);
}

TEST(CLbMemoryStreamTest, ReadsOnceFromStartToEnd) {
    CLbMemoryStream stream(16);
    EXPECT_NE(stream.GetBuffer(), nullptr);  // empty but never null
    ASSERT_TRUE(stream.Write("abcdef", 6, nullptr));
    char buf[10] = {};
    uint32_t count = 0;
    ASSERT_TRUE(stream.Read(buf, 2, &count));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(stream.Read(buf, 10, &count));
    // After the first read of 2, only 4 of the 6 bytes remain, so a request for 10 returns 4. A
    // further read at the end still succeeds but returns 0.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::memcmp(buf, "cdef", 4), 0);
    ASSERT_TRUE(stream.Read(buf, 10, &count));
    EXPECT_EQ(count, 0u);
    // Writing more after reading makes the new bytes readable.
    ASSERT_TRUE(stream.Write("gh", 2, nullptr));
    ASSERT_TRUE(stream.Read(buf, 10, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::memcmp(buf, "gh", 2), 0);
    // Reading does not remove bytes: the buffer still holds everything from the start.
    EXPECT_EQ(std::memcmp(stream.GetBuffer(), "abcdefgh", 8), 0);
}

TEST(CLbMemoryStreamTest, RefusesNullBuffersAndAcceptsEmptyWrites) {
    CLbMemoryStream stream(8);
    uint32_t count = 5;
    EXPECT_FALSE(stream.Write(nullptr, 4, &count));
    EXPECT_EQ(count, 0u);
    count = 5;
    EXPECT_TRUE(stream.Write("x", 0, &count));
    EXPECT_EQ(count, 0u);
    // A zero-length write succeeds, sets count to 0 and allocates nothing.
    EXPECT_EQ(stream.GetAllocated(), 0u);
    EXPECT_FALSE(stream.Read(nullptr, 4, &count));
}

TEST(CLbMemoryStreamTest, WriteStringLeavesOutTheTerminator) {
    CLbMemoryStream stream(8);
    EXPECT_TRUE(stream.WriteString(""));
    EXPECT_TRUE(stream.WriteString(nullptr));
    EXPECT_EQ(stream.GetLength(), 0u);
    EXPECT_TRUE(stream.WriteString("hello"));
    EXPECT_EQ(stream.GetLength(), 5u);
    EXPECT_EQ(std::memcmp(stream.GetBuffer(), "hello", 5), 0);
}

// A write whose total would pass 4 GiB must fail rather than wrap the fill count.
TEST(CLbMemoryStreamTest, RefusesSizesBeyondTheRange) {
    CLbMemoryStream stream(1);
    ASSERT_TRUE(stream.Write("ab", 2, nullptr));
    uint8_t byte = 0;
    uint32_t count = 9;
    // A length of 2 plus UINT32_MAX is past 32 bits, so the write fails, count becomes 0 and the
    // length stays 2.
    EXPECT_FALSE(stream.Write(&byte, UINT32_MAX, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream.GetLength(), 2u);
}

}  // namespace
