/*
 * Checks the zero-filling heap wrappers and the thread-local slots. Blocks must be 16-byte aligned
 * and report the exact size asked for. They must come back zeroed even when the block is reused
 * after being freed dirty, grow with a zeroed tail while keeping their old bytes, and stay
 * untouched when a size cannot be met. Thread-local slots start empty on every thread, hold a
 * separate value per thread, refuse use after they are freed, and read empty when they are handed
 * out again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/Heap.h"
#include "platform/Tls.h"

namespace {

// True when every byte in [from, to) of p is zero; an empty range counts as true.
bool AllZero(const void* p, size_t from, size_t to) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(Heap, AllocationIsZeroFilledAndSized) {
    void* p = vplat::HeapAllocZero(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // The size reported is the 1000 bytes asked for, not a rounded-up capacity.
    EXPECT_EQ(vplat::HeapSize(p), 1000u);
    EXPECT_TRUE(AllZero(p, 0, 1000));
    vplat::HeapFree(p);

    // A zero-byte request still gives a distinct block that can be freed, and its size reads 0.
    void* a = vplat::HeapAllocZero(0);
    void* b = vplat::HeapAllocZero(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(vplat::HeapSize(a), 0u);
    vplat::HeapFree(a);
    vplat::HeapFree(b);
    // Freeing null must be accepted.
    vplat::HeapFree(nullptr);
}

TEST(Heap, ReusedBlocksComeBackZeroFilled) {
    // Small blocks come from the C heap's recycled chunks, large ones from fresh pages: a
    // block freed dirty must come back clear either way.
    for (size_t size : {size_t{24}, size_t{1000}, size_t{1024}, size_t{1025}, size_t{70000}}) {
        // Each size is allocated, checked, filled with 0xCD and freed three times, so a reused
        // block would show 0xCD if zeroing were skipped.
        for (int round = 0; round < 3; ++round) {
            auto* p = static_cast<unsigned char*>(vplat::HeapAllocZero(size));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(AllZero(p, 0, size)) << size << " bytes, round " << round;
            std::memset(p, 0xCD, size);
            vplat::HeapFree(p);
        }
    }
}

TEST(Heap, GrowthIsZeroFilledAndKeepsContents) {
    auto* p = static_cast<unsigned char*>(vplat::HeapAllocZero(64));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 64);

    // Shrinking keeps the old bytes in place inside the C heap; growing again must not expose them.
    p = static_cast<unsigned char*>(vplat::HeapReAllocZero(p, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vplat::HeapSize(p), 8u);
    p = static_cast<unsigned char*>(vplat::HeapReAllocZero(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vplat::HeapSize(p), 4096u);
    // The first 8 bytes survive both the shrink and the growth; bytes 8 to 4095 are new and must
    // read zero, not the 0xAB left behind by the shrink.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xAB);
    EXPECT_TRUE(AllZero(p, 8, 4096));
    vplat::HeapFree(p);

    void* fresh = vplat::HeapReAllocZero(nullptr, 32);  // null block = allocate
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(AllZero(fresh, 0, 32));
    vplat::HeapFree(fresh);
}

TEST(Heap, RefusedRequestsLeaveTheBlock) {
    // Sizes at and just below SIZE_MAX cannot be met and must return null.
    EXPECT_EQ(vplat::HeapAllocZero(SIZE_MAX), nullptr);
    EXPECT_EQ(vplat::HeapAllocZero(SIZE_MAX - 8), nullptr);
    auto* p = static_cast<unsigned char*>(vplat::HeapAllocZero(16));
    ASSERT_NE(p, nullptr);
    p[3] = 7;
    // A refused resize returns null and leaves the old block's contents and size as they were; the
    // caller still owns the block and frees it.
    EXPECT_EQ(vplat::HeapReAllocZero(p, SIZE_MAX - 4), nullptr);
    EXPECT_EQ(p[3], 7);
    EXPECT_EQ(vplat::HeapSize(p), 16u);
    vplat::HeapFree(p);
}

TEST(Tls, SlotsArePerThreadAndStartEmpty) {
    const uint32_t slot = vplat::TlsAlloc();
    ASSERT_NE(slot, vplat::kTlsOutOfIndexes);
    int here = 1, there = 2;
    EXPECT_EQ(vplat::TlsGetValue(slot), nullptr);
    ASSERT_TRUE(vplat::TlsSetValue(slot, &here));

    // seenBefore starts non-null, so a read that never happened would fail the check below.
    void* seenBefore = &here;
    void* seenAfter = nullptr;
    std::thread([&] {
        seenBefore = vplat::TlsGetValue(slot);
        vplat::TlsSetValue(slot, &there);
        seenAfter = vplat::TlsGetValue(slot);
    }).join();
    // The new thread starts with null, and its own set does not change the main thread's value.
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &there);
    EXPECT_EQ(vplat::TlsGetValue(slot), &here);

    EXPECT_TRUE(vplat::TlsFree(slot));
    // A second free of the same slot fails; a freed slot then reads null and refuses sets.
    EXPECT_FALSE(vplat::TlsFree(slot));
    EXPECT_EQ(vplat::TlsGetValue(slot), nullptr);
    EXPECT_FALSE(vplat::TlsSetValue(slot, &here));

    // A slot handed out again reads empty, also on a thread that filled its previous life.
    const uint32_t again = vplat::TlsAlloc();
    ASSERT_NE(again, vplat::kTlsOutOfIndexes);
    EXPECT_EQ(vplat::TlsGetValue(again), nullptr);
    EXPECT_TRUE(vplat::TlsFree(again));
}

TEST(Tls, UnknownIndexesAreRefused) {
    // kTlsOutOfIndexes and an index that was never handed out are refused by every call.
    EXPECT_EQ(vplat::TlsGetValue(vplat::kTlsOutOfIndexes), nullptr);
    EXPECT_FALSE(vplat::TlsSetValue(vplat::kTlsOutOfIndexes, nullptr));
    EXPECT_FALSE(vplat::TlsFree(vplat::kTlsOutOfIndexes));
    EXPECT_FALSE(vplat::TlsFree(1000000));
}

}  // namespace
