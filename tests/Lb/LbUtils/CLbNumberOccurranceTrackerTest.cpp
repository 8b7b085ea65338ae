#include "Lb/LbUtils/CLbNumberOccurranceTracker.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

class CLbNumberOccurranceTrackerTest : public testing::Test {
protected:
    void SetUp() override { m_tracker.Init(); }
    CLbNumberOccurranceTracker m_tracker;
};

TEST_F(CLbNumberOccurranceTrackerTest, RepeatsAreSeenAndNeighboursAreNot) {
    EXPECT_FALSE(m_tracker.CheckAndMark(7));
    EXPECT_TRUE(m_tracker.CheckAndMark(7));
    EXPECT_FALSE(m_tracker.CheckAndMark(6));
    EXPECT_FALSE(m_tracker.CheckAndMark(8));
    EXPECT_TRUE(m_tracker.IsMarked(6));
}

TEST_F(CLbNumberOccurranceTrackerTest, EdgesOfTheRangeAndOfEachLevel) {
    // The ends of the range, and numbers on either side of leaf and page borders.
    const uint32_t numbers[] = {0u, 0xFFFFFFFFu, 4095u, 4096u, 0xFFFFFu, 0x100000u, 0xFFFFFFu, 0x1000000u};
    for (uint32_t n : numbers) EXPECT_FALSE(m_tracker.CheckAndMark(n)) << n;
    for (uint32_t n : numbers) EXPECT_TRUE(m_tracker.IsMarked(n)) << n;
    EXPECT_FALSE(m_tracker.IsMarked(1));
    EXPECT_FALSE(m_tracker.IsMarked(0xFFFFFFFEu));
    // 0 and 0xFFFFFFFF fall in different pages.
    EXPECT_GE(m_tracker.GetPageCount(), 2u);
}

TEST_F(CLbNumberOccurranceTrackerTest, LookupAllocatesNothing) {
    uint64_t before = m_tracker.GetAllocatedBytes();
    EXPECT_FALSE(m_tracker.IsMarked(123456789));
    EXPECT_EQ(m_tracker.GetAllocatedBytes(), before);
    EXPECT_EQ(m_tracker.GetLeafCount(), 0u);
}

TEST_F(CLbNumberOccurranceTrackerTest, ResetForgetsEverything) {
    m_tracker.Mark(1);
    m_tracker.Mark(0x80000000u);
    m_tracker.Reset();
    EXPECT_FALSE(m_tracker.IsMarked(1));
    EXPECT_FALSE(m_tracker.CheckAndMark(0x80000000u));
    EXPECT_TRUE(m_tracker.IsInitialised());
}

TEST(CLbNumberOccurranceTrackerUninitialisedTest, NothingIsKeptWithoutARoot) {
    CLbNumberOccurranceTracker tracker;
    tracker.Clear();  // never initialised: nothing to do
    EXPECT_FALSE(tracker.CheckAndMark(5));
    EXPECT_FALSE(tracker.CheckAndMark(5));
    EXPECT_EQ(tracker.GetAllocatedBytes(), 0u);
    tracker.Init();
    tracker.Mark(5);
    tracker.Init();  // a second Init starts over without leaking the old tree
    EXPECT_FALSE(tracker.IsMarked(5));
}

// A session climbing by one from a random start: every number is new once, and memory
// stays at a leaf per 4096 numbers.
TEST_F(CLbNumberOccurranceTrackerTest, SequentialSessionAcrossLeafAndPageBorders) {
    const uint32_t start = 0xFFF00000u - 5000;  // crosses leaves, a page and the top
    for (uint32_t i = 0; i < 20000; ++i) ASSERT_FALSE(m_tracker.CheckAndMark(start + i)) << i;
    for (uint32_t i = 0; i < 20000; i += 97) ASSERT_TRUE(m_tracker.CheckAndMark(start + i)) << i;
    EXPECT_LE(m_tracker.GetLeafCount(), 20000u / 4096 + 2);
}

// The numbers come from the peer: a scatter of random ones must not grow the tracker
// past its budget, and the tracking must go on working after it starts over.
TEST_F(CLbNumberOccurranceTrackerTest, RandomScatterStaysWithinTheMemoryBound) {
    const uint64_t bound =
        CLbNumberOccurranceTracker::RootEntries * sizeof(void*) +
        uint64_t(CLbNumberOccurranceTracker::MaxPages) * CLbNumberOccurranceTracker::PageEntries * sizeof(void*) +
        uint64_t(CLbNumberOccurranceTracker::MaxLeaves) * CLbNumberOccurranceTracker::LeafBytes;
    EXPECT_LE(bound, 8u * 1024 * 1024);
    std::mt19937 rng(105);
    // Spread over the whole range (runs into the page limit), then over a few pages
    // only (runs into the leaf limit).
    for (uint32_t mask : {0xFFFFFFFFu, 0x03FFFFFFu}) {
        uint64_t peak = 0;
        uint32_t resets = 0, lastLeaves = 0;
        for (int i = 0; i < 60000; ++i) {
            m_tracker.CheckAndMark(uint32_t(rng()) & mask);
            peak = std::max(peak, m_tracker.GetAllocatedBytes());
            ASSERT_LE(m_tracker.GetPageCount(), uint32_t(CLbNumberOccurranceTracker::MaxPages));
            ASSERT_LE(m_tracker.GetLeafCount(), uint32_t(CLbNumberOccurranceTracker::MaxLeaves));
            resets += m_tracker.GetLeafCount() < lastLeaves;
            lastLeaves = m_tracker.GetLeafCount();
        }
        EXPECT_LE(peak, bound);
        EXPECT_GT(resets, 0u) << std::hex << mask;
    }
    // Still tracking after starting over.
    m_tracker.Mark(0x12345678u);
    EXPECT_TRUE(m_tracker.CheckAndMark(0x12345678u));
}

// Within the budget nothing is forgotten: a burst of numbers spread over fewer regions
// than the limits allow is remembered in full.
TEST_F(CLbNumberOccurranceTrackerTest, WithinBudgetEverythingIsRemembered) {
    std::mt19937 rng(7);
    std::set<uint32_t> seen;
    // 16 pages, 8 leaves each: well within both limits.
    for (int i = 0; i < 5000; ++i) {
        uint32_t n = (uint32_t(rng() % 16) << 24) | (uint32_t(rng() % 8) << 12) | (rng() & 0xFFF);
        EXPECT_EQ(m_tracker.CheckAndMark(n), seen.count(n) == 1) << n;
        seen.insert(n);
    }
}

}  // namespace
