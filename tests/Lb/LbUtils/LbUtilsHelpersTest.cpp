/*
 * Checks the low-level helpers. The heap functions and the global operator new are expected to
 * hand out zeroed, suitably aligned memory, and to refuse sizes that overflow. Further tests cover
 * the millisecond clock, random GUIDs, bytes and ranges, reversed copying and atomic counters.
 * Start and end calls must nest around one thread-local slot, and LbEndThread must free the error
 * stack of the thread it runs on. The last group feeds text through LbEscapeLogText. Tests share
 * process-wide state: the slot test needs no slot at its start, and the thread test starts the
 * error stack only if nothing else left it running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// Returns true for n == 0.
bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(LbHeap, BlocksAreZeroedDistinctAndAligned) {
    // Zero-byte requests still give distinct, non-null blocks.
    void* a = LbHeapAlloc(0);
    void* b = LbHeapAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // The sizes straddle 16 to test zeroing and 16-byte alignment at the edges.
    for (size_t size : {1u, 15u, 16u, 17u, 4096u, 100000u}) {
        void* p = LbHeapAlloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AllZero(p, size)) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        // Dirties the block so that a later allocation reusing it would show leftovers if it were
        // not zeroed.
        std::memset(p, 0xA5, size);
        LbHeapFree(&p);
        EXPECT_EQ(p, nullptr);
    }
    LbHeapFree(&a);
    LbHeapFree(&b);
}

TEST(LbHeap, GrowthIsZeroedAndContentKept) {
    auto* p = static_cast<unsigned char*>(LbHeapAlloc(16));
    std::memset(p, 0x5A, 16);
    p = static_cast<unsigned char*>(LbHeapReAlloc(p, 16 * 1024));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], 0x5A);
    EXPECT_TRUE(AllZero(p + 16, 16 * 1024 - 16));
    // Shrink, dirty, grow again: the regrown tail must not show old bytes.
    std::memset(p, 0x77, 16 * 1024);
    p = static_cast<unsigned char*>(LbHeapReAlloc(p, 8));
    p = static_cast<unsigned char*>(LbHeapReAlloc(p, 64));
    ASSERT_NE(p, nullptr);
    // Byte 7 is the last one kept by the shrink to 8 bytes; everything past it must be fresh
    // zeros.
    EXPECT_EQ(p[7], 0x77);
    EXPECT_TRUE(AllZero(p + 8, 56));
    LbHeapFree(&p);

    void* fresh = LbHeapReAlloc(nullptr, 32);  // a null block allocates
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(AllZero(fresh, 32));
    LbHeapFree(&fresh);
}

TEST(LbHeap, FreeCallocAndStrDupEdges) {
    void* none = nullptr;
    // Freeing a null pointer, or passing a null address, does nothing.
    LbHeapFree(&none);
    EXPECT_EQ(none, nullptr);
    LbHeapFree(static_cast<void**>(nullptr));

    // The product 10 * 12 gives the 120 zeroed bytes checked below.
    void* c = LbHeapCalloc(10, 12);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(AllZero(c, 120));
    LbHeapFree(&c);
    // SIZE_MAX / 2 * 4 wraps around size_t, so the call must return null rather than a small
    // block.
    EXPECT_EQ(LbHeapCalloc(SIZE_MAX / 2, 4), nullptr) << "an overflowing product is refused";
    EXPECT_EQ(LbHeapAlloc(SIZE_MAX - 4), nullptr);

    EXPECT_EQ(LbStrDup(nullptr), nullptr);
    char* d = LbStrDup("copy me");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "copy me");
    // LbStrDup's copy is released with the LbHeap functions.
    LbHeapFree(&d);
    EXPECT_EQ(d, nullptr);
}

// The empty user constructor means `new SPlain` leaves the members uninitialized, so any zeros
// seen must come from the allocator.
struct SPlain {
    int a;
    double b;
    char text[40];
    SPlain() {}  // leaves the members to the allocator
};

// alignas(64) is above the default new alignment, so new must use the aligned allocation
// overloads.
struct alignas(64) SWide {
    unsigned char bytes[100];
};

TEST(GlobalNew, ObjectsStartZeroed) {
    // Dirty the heap first so that a non-zeroing allocator would show old bytes.
    for (int i = 0; i < 64; ++i) {
        auto* junk = new unsigned char[256];
        std::memset(junk, 0xCC, 256);
        delete[] junk;
    }
    // new int[1000] does not initialize its elements, so zeros here come from the allocator.
    int* ints = new int[1000];
    EXPECT_TRUE(AllZero(ints, sizeof(int) * 1000));
    delete[] ints;
    SPlain* plain = new SPlain;
    EXPECT_TRUE(AllZero(plain, sizeof(SPlain)));
    delete plain;
    // The nothrow form is a separate operator new overload and is checked on its own.
    SPlain* nothrow = new (std::nothrow) SPlain;
    ASSERT_NE(nothrow, nullptr);
    EXPECT_TRUE(AllZero(nothrow, sizeof(SPlain)));
    delete nothrow;

    auto* wide = new SWide[3];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    EXPECT_TRUE(AllZero(wide, sizeof(SWide) * 3));
    delete[] wide;
    auto* one = new (std::nothrow) SWide;
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 64, 0u);
    delete one;
}

// Many allocations, frees, a resize and a shrink show that standard containers run on this
// allocator; vector<SWide> needs 64-byte alignment through std::allocator.
TEST(GlobalNew, StandardContainersWork) {
    std::vector<std::string> words;
    std::map<int, std::string> byNumber;
    for (int i = 0; i < 2000; ++i) {
        words.push_back(std::string(i % 50, 'w'));
        byNumber[i] = words.back();
    }
    words.resize(10);
    words.shrink_to_fit();
    EXPECT_EQ(byNumber[49].size(), 49u);
    std::vector<SWide> aligned(5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.data()) % 64, 0u);
}

TEST(GlobalNew, RefusedAllocationThrows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on a refused allocation";
#else
    // SIZE_MAX / 4 bytes must be refused. The plain form throws std::bad_alloc and the nothrow
    // form returns null.
    volatile size_t huge = SIZE_MAX / 4;
    EXPECT_THROW(delete[] new char[huge], std::bad_alloc);
    EXPECT_EQ(new (std::nothrow) char[huge], nullptr);
#endif
}

TEST(LbGetTimeMs, MonotonicMilliseconds) {
    uint64_t last = LbGetTimeMs();
    // A thousand back-to-back reads must never decrease.
    for (int i = 0; i < 1000; ++i) {
        uint64_t now = LbGetTimeMs();
        ASSERT_GE(now, last);
        last = now;
    }
    const uint64_t before = LbGetTimeMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t elapsed = LbGetTimeMs() - before;
    // 29 rather than 30 allows for millisecond rounding; the upper bound catches a clock running
    // in the wrong unit.
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 10000u);
}

TEST(LbRandom, GuidsBytesAndRanges) {
    GUID a{}, b{};
    ASSERT_EQ(LbCreateGuid(&a), S_OK);
    ASSERT_EQ(LbCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    // The top 4 bits of Data3 hold the version, and the top two bits of Data4[0] must be binary
    // 10.
    EXPECT_EQ(a.Data3 >> 12, 4) << "version 4";
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80) << "RFC 4122 variant";

    // A null buffer must be ignored without a crash.
    LbGetRandomBytes(nullptr, 16);
    unsigned char bytes[64] = {};
    LbGetRandomBytes(bytes, sizeof(bytes));
    // 64 random bytes that are all zero would be practically impossible.
    EXPECT_FALSE(AllZero(bytes, sizeof(bytes)));

    // The first argument is the exclusive upper bound and the second the lower bound. Equal bounds
    // return that value.
    EXPECT_EQ(LbGetRandomInRange(5, 5), 5u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        // (0x10000, 1) yields 1 to 0xFFFF; (13, 10) below yields 10, 11 or 12.
        const uint32_t port = LbGetRandomInRange(0x10000, 1);
        ASSERT_GE(port, 1u);
        ASSERT_LE(port, 0xFFFFu);
        const uint32_t small = LbGetRandomInRange(13, 10);
        ASSERT_GE(small, 10u);
        ASSERT_LT(small, 13u);
        seen.insert(small);
    }
    // 2000 draws are expected to hit all three values of the small range.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(LbReverseMemCopy, ReversesAndIgnoresNulls) {
    const unsigned char source[] = {1, 2, 3, 4};
    unsigned char out[4] = {9, 9, 9, 9};
    LbReverseMemCopy(out, source, 4);
    EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
    unsigned char untouched[4] = {9, 9, 9, 9};
    LbReverseMemCopy(untouched, nullptr, 4);
    LbReverseMemCopy(nullptr, source, 4);
    // A null source, a null destination or a zero length must each leave the destination as it
    // was.
    LbReverseMemCopy(untouched, source, 0);
    EXPECT_EQ(std::memcmp(untouched, "\x09\x09\x09\x09", 4), 0);
    LbReverseMemCopy(out, source, 1);
    EXPECT_EQ(out[0], 1);
}

TEST(LbInterlocked, CountsFromManyThreads) {
    volatile int32_t count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&count] {
            for (int i = 0; i < 10000; ++i) {
                LbInterlockedIncrementCount(&count);
                LbInterlockedIncrementCount(&count);
                LbInterlockedDecrementCount(&count);
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads × 10000 rounds × (+2 − 1) = 40000, which only holds if no update is lost.
    EXPECT_EQ(count, 40000);
    // Both calls return the count after the change.
    EXPECT_EQ(LbInterlockedIncrementCount(&count), 40001);
    EXPECT_EQ(LbInterlockedDecrementCount(&count), 40000);
}

TEST(LbHelpers, StartAndEndNest) {
    // 0xFFFFFFFF means that no slot is held; the test requires that nothing else holds one at its
    // start.
    const uint32_t none = 0xFFFFFFFFu;
    ASSERT_EQ(LbHelpersGetTlsIndex(), none);
    EXPECT_TRUE(LbHelpersInitialize());
    const uint32_t slot = LbHelpersGetTlsIndex();
    EXPECT_NE(slot, none);
    EXPECT_TRUE(LbHelpersInitialize());
    EXPECT_EQ(LbHelpersGetTlsIndex(), slot) << "a nested start keeps the slot";
    // Start and end calls are counted, so only the last end call releases the slot.
    LbHelpersUninitialize();
    EXPECT_EQ(LbHelpersGetTlsIndex(), slot);
    LbHelpersUninitialize();
    EXPECT_EQ(LbHelpersGetTlsIndex(), none);
}

TEST(LbEndThread, FreesTheThreadsErrorStack) {
    // The error stack needs its thread slot; start it unless another test left it running.
    const bool wasRunning = LbErrorStackGetOrCreate() != nullptr;
    // Probing may have created a stack on this thread; detaching it keeps this thread out of the
    // check.
    LbErrorStackThreadDetach();
    if (!wasRunning) {
        ASSERT_TRUE(LbErrorStackInitialize());
    }
    std::atomic<bool> hadStack{false}, stackAfter{true};
    uint32_t code = 0;
    std::thread worker([&] {
        // This push gives the worker thread its own stack.
        LbErrorStackPush(false, E_FAIL, "failure", 1, nullptr);
        hadStack = LbErrorStackGet() != nullptr;
        // LbEndThread hands back its argument (17) and frees the calling thread's stack. `code` is
        // read only after join, which orders the accesses.
        code = LbEndThread(17);
        stackAfter = LbErrorStackGet() != nullptr;
    });
    worker.join();
    if (!wasRunning) LbErrorStackUninitialize();
    EXPECT_TRUE(hadStack);
    EXPECT_FALSE(stackAfter);
    EXPECT_EQ(code, 17u);
}

}  // namespace

#include "Lb/LbUtils/LbLogText.h"

namespace {

TEST(LbEscapeLogText, ControlCharactersAndBytesThatAreNotUTF8BecomeVisibleEscapes) {
    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {
        {"plain text: 5551234", "plain text: 5551234"},
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\x9b31m"},                                                     // CSI as a UTF-8 C1 control
        {"\xC3\xA9t\xC3\xA9 \xC2\xA0", "\xC3\xA9t\xC3\xA9 \xC2\xA0"},        // other UTF-8 stays
        {"\xE2\x82\xAC \xF0\x9F\x93\x9E", "\xE2\x82\xAC \xF0\x9F\x93\x9E"},  // 3 and 4 bytes stay
        // Not UTF-8: each stray byte is escaped, the text after it kept.
        {"bad \xC2", "bad \\xc2"},  // cut off at the end
        {"\xC2"
         "A",
         "\\xc2A"},                                    // cut off by a plain character
        {"\x80\xBF", "\\x80\\xbf"},                    // continuation bytes alone
        {"\xC0\xAF", "\\xc0\\xaf"},                    // overlong "/"
        {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},           // overlong, three bytes
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xFF\xFE", "\\xff\\xfe"},
        {"\xE2\x82"
         "x\xC3\xA9",
         "\\xe2\\x82x\xC3\xA9"},  // cut-off sequence, then a valid one
        {"path\\with\\backslashes", "path\\with\\backslashes"},
        // Direction overrides and isolates would reorder the line on screen.
        {"bob \xE2\x80\xAE"
         "gpj.exe",
         "bob \\u202egpj.exe"},
        {"\xE2\x81\xA6"
         "a\xE2\x81\xA9 \xE2\x80\x8F \xD8\x9C",
         "\\u2066a\\u2069 \\u200f \\u061c"},
        {"\xE2\x80\x94 \xE2\x80\xA9", "\xE2\x80\x94 \xE2\x80\xA9"},  // a dash and a paragraph separator stay
        {"", ""},
    };
    // The failure message prints the expected text.
    for (const Case& c : cases) EXPECT_EQ(LbEscapeLogText(c.text), c.logged) << c.logged;
    // A null pointer yields empty text.
    EXPECT_EQ(LbEscapeLogText(nullptr), "");
}

}  // namespace
