/*
 * Tests the pooled doubly linked list CLbList, the ordered hash map CLbListMap, and the string
 * hashes LbHashKey and LbHashKeyNoCase that the map relies on. Small helpers walk a list or map
 * from its head position and gather values or keys into vectors, so each test can compare a whole
 * order in one assertion. A third helper counts the blocks in a pool chain through their pNext
 * links. List tests cover insertion, removal during a walk, copies, and when node blocks are kept,
 * freed or lent. Map tests cover bucket collisions, reordering on a repeated set, case folding,
 * removal during a walk and bucket growth.
 */
#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbListMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the values from head to tail. GetNext returns a copy and advances pos, setting it to
// null after the tail, which ends the loop.
template <typename T>
std::vector<T> Items(const CLbList<T>& list) {
    std::vector<T> out;
    for (auto* pos = list.GetHeadPosition(); pos != nullptr;) out.push_back(list.GetNext(pos));
    return out;
}

// Collects keys in the map's order by following each node's pOrderNext link. That order is kept
// apart from the bucket chains, so a repeated SetAt can change it.
template <typename K, typename V>
std::vector<K> Keys(const CLbListMap<K, V>& map) {
    std::vector<K> out;
    for (auto* pos = map.GetHeadPosition(); pos != nullptr; pos = pos->pOrderNext) out.push_back(map.GetKey(pos));
    return out;
}

// Counts the blocks reachable from the pool head, so tests can see when an emptied block is freed
// or kept as a spare.
int BlocksInChain(const STLbPoolBlock* block) {
    int n = 0;
    for (; block != nullptr; block = block->pNext) ++n;
    return n;
}

// Pins both hashes to fixed values. The empty string hashes to 0, and the no-case hash of
// lowercase input equals the plain hash of its uppercase form.
TEST(LbHashKeyTest, KnownValues) {
    struct Case {
        const char* text;
        uint32_t hash;
        uint32_t noCase;
    } cases[] = {
        {"", 0, 0},
        {"abc", 0x03610000u, 0x03410000u},
        {"ABC", 0x03410000u, 0x03410000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LbHashKey(CLbString(c.text)), c.hash) << c.text;
        EXPECT_EQ(LbHashKeyNoCase(CLbString(c.text)), c.noCase) << c.text;
    }
    // 0x03610000 is 56688640, and 56688640 mod 101 leaves 67, the bucket a 101-bucket table would
    // use.
    EXPECT_EQ(LbHashKey(CLbString("abc")) % 101, 67u);
}

TEST(LbHashKeyTest, ReadsOnlyTheFirstAndLastEightBytes) {
    // A 1-byte key hashes from two equal halves.
    EXPECT_EQ(LbHashKey(CLbString("A")), 0x41410000u);
    // Both keys start with 12345678 and end with 87654321, and only the middle differs, so the
    // hashes must be equal.
    EXPECT_EQ(LbHashKey(CLbString("12345678-middle-one-87654321")), LbHashKey(CLbString("12345678-other-87654321")));
    // Nine bytes make the first and last eight overlap, and only the final byte differs, so the
    // hashes must differ.
    EXPECT_NE(LbHashKey(CLbString("123456789")), LbHashKey(CLbString("123456780")));
    // Case folding covers letters on both sides of the colon, so these two settings keys hash
    // alike.
    EXPECT_EQ(LbHashKeyNoCase(CLbString("Settings:TotalLines")), LbHashKeyNoCase(CLbString("SETTINGS:totallines")));
    // Non-ASCII bytes are left as they are by the no-case hash.
    EXPECT_NE(LbHashKeyNoCase(CLbString("\xC3\xA9")), LbHashKeyNoCase(CLbString("\xC3\x89")));
}

// Values may repeat here. Find takes an optional start position and searches only after it.
TEST(CLbListTest, AddRemoveAndWalk) {
    CLbList<uint32_t> list(11);
    // RemoveHead on an empty list returns a default value, 0 for this type, rather than failing.
    EXPECT_EQ(list.RemoveHead(), 0u);
    for (uint32_t v : {5u, 7u, 5u, 9u}) ASSERT_NE(list.AddTail(v), nullptr);
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{5, 7, 5, 9}));

    // The second Find resumes after the first 5 and finds the other one; a third search past the
    // last 5 returns null.
    auto* first5 = list.Find(5);
    auto* second5 = list.Find(5, first5);
    ASSERT_NE(second5, nullptr);
    EXPECT_NE(first5, second5);
    EXPECT_EQ(list.Find(5, second5), nullptr);

    // Removing the second 5 and then the tail 9 leaves 5 and 7.
    list.RemoveAt(second5);
    list.RemoveAt(list.GetTailPosition());
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(list.RemoveHead(), 5u);
    EXPECT_EQ(list.RemoveHead(), 7u);
    // After the last removal both ends must be null, so a walk from either end starts empty.
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    EXPECT_EQ(list.GetCount(), 0u);
}

// InsertBefore with a null position appends at the tail, and with a position it links the node in
// front of it. Two nodes per block spread the four nodes over two blocks.
TEST(CLbListTest, InsertBeforeHeadMiddleAndAtTheTail) {
    CLbList<uint32_t> list(2);
    ASSERT_NE(list.InsertBefore(nullptr, 5), nullptr);  // empty: becomes head and tail
    ASSERT_NE(list.InsertBefore(list.GetHeadPosition(), 1), nullptr);
    // The tail is 5 at this point, so 3 lands between 1 and 5.
    ASSERT_NE(list.InsertBefore(list.GetTailPosition(), 3), nullptr);
    ASSERT_NE(list.InsertBefore(nullptr, 7), nullptr);
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{1, 3, 5, 7}));
    // The links hold both ways.
    std::vector<uint32_t> backwards;
    // GetPrevPtr returns a pointer to the value and moves pos back one node, so this walk checks
    // every back link.
    for (auto* pos = list.GetTailPosition(); pos != nullptr;) backwards.push_back(*list.GetPrevPtr(pos));
    EXPECT_EQ(backwards, (std::vector<uint32_t>{7, 5, 3, 1}));
    EXPECT_EQ(list.GetCount(), 4u);
}

TEST(CLbListTest, RemovingWhileWalking) {
    CLbList<uint32_t> list(3);
    for (uint32_t v = 1; v <= 10; ++v) list.AddTail(v);
    // The node is saved before GetNextPtr advances pos, so removing it does not lose the walk's
    // place. Three nodes per block spread the ten values over four blocks.
    for (auto* pos = list.GetHeadPosition(); pos != nullptr;) {
        auto* node = pos;
        uint32_t v = *list.GetNextPtr(pos);
        if (v % 2 == 0) list.RemoveAt(node);
    }
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(list.GetCount(), 5u);
    // Back links must survive the removals: from the tail, the walk gives 9 and then 7, since 8 is
    // gone.
    auto* tail = list.GetTailPosition();
    EXPECT_EQ(*list.GetPrevPtr(tail), 9u);
    EXPECT_EQ(*list.GetPrevPtr(tail), 7u);
}

TEST(CLbListTest, CopiesAndAppendsOfStrings) {
    CLbList<CLbString> a(11);
    a.AddTail(CLbString("one"));
    a.AddTail(CLbString("two"));
    // Appending a list to itself is ignored, and so is a null source, so the count stays 2.
    a.AddTailList(&a);
    a.AddTailList(nullptr);
    EXPECT_EQ(a.GetCount(), 2u);

    CLbList<CLbString> b;
    b.AddTail(CLbString("old"));
    // Assignment replaces b's own "old" with a copy of a, and appending a then doubles the items.
    b = a;
    b.AddTailList(&a);
    std::vector<std::string> got;
    for (const auto& s : Items(b)) got.push_back(s.GetUTF8());
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "one", "two"}));

    // At the end of a copy-returning walk the element is empty and the position stays null.
    auto* pos = b.GetTailPosition();
    EXPECT_EQ(std::string(b.GetNext(pos).GetUTF8()), "two");
    EXPECT_EQ(pos, nullptr);
    EXPECT_TRUE(b.GetNext(pos).IsEmpty());
    EXPECT_EQ(pos, nullptr);
}

TEST(CLbListTest, PoolKeepsOneSpareBlockAndFreesOthers) {
    CLbList<uint32_t> list(2);
    // No block is allocated before the first insertion.
    EXPECT_EQ(list.GetPool(), nullptr);
    auto* a = list.AddTail(1);
    auto* b = list.AddTail(2);
    EXPECT_EQ(list.GetPool(), nullptr);  // the only block is full
    auto* c = list.AddTail(3);
    // GetPool holds only blocks with a free slot. The third node opens a second two-node block,
    // which then has one of its two slots free.
    const STLbPoolBlock* second = list.GetPool();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->nFree, 1u);

    list.RemoveAt(a);  // the full first block rejoins the chain
    // Both blocks now have one free slot each.
    EXPECT_EQ(BlocksInChain(list.GetPool()), 2);
    list.RemoveAt(c);  // the second block empties while another has room: freed
    EXPECT_EQ(BlocksInChain(list.GetPool()), 1);
    list.RemoveAt(b);  // the last one stays as the spare
    const STLbPoolBlock* spare = list.GetPool();
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->nFree, 2u);
    list.AddTail(4);
    EXPECT_EQ(list.GetPool(), spare);  // no new block for the next insertion
}

TEST(CLbListTest, LentFirstBlockServesFirstAndIsNeverFreed) {
    alignas(std::max_align_t) unsigned char storage[CLbList<uint32_t>::BlockBytes(2)];
    // Tells whether a pointer falls within the lent storage, to see which block a node came from.
    auto inside = [&](const void* p) {
        auto* b = static_cast<const unsigned char*>(p);
        return b >= storage && b < storage + sizeof storage;
    };
    {
        CLbList<uint32_t> list(2);
        // The list has no pool yet, so the storage becomes its first block and serves the first
        // insertions.
        list.LendFirstBlock(storage);
        const STLbPoolBlock* lent = list.GetPool();
        ASSERT_TRUE(inside(lent));
        auto* a = list.AddTail(1);
        auto* b = list.AddTail(2);
        EXPECT_TRUE(inside(a));
        EXPECT_TRUE(inside(b));
        auto* c = list.AddTail(3);  // the lent block is full: a heap block
        EXPECT_FALSE(inside(c));
        list.RemoveAt(a);
        list.RemoveAt(b);  // the lent block empties: it stays in the chain
        EXPECT_EQ(BlocksInChain(list.GetPool()), 2);
        list.RemoveAt(c);  // the heap block empties beside it: freed
        EXPECT_EQ(list.GetPool(), lent);
        EXPECT_EQ(BlocksInChain(list.GetPool()), 1);
        EXPECT_TRUE(inside(list.AddTail(4)));
        // Node 4 is the only node, so it is the head.
        EXPECT_EQ(list.GetHeadPosition()->value, 4u);
        list.LendFirstBlock(nullptr);  // the list has its pool: no change
        EXPECT_EQ(list.GetPool(), lent);
    }  // the list ends holding a node of the lent block, which it must not free
}

// After four insertions no block has room, so GetPool is null. Three removals leave one empty
// block as the spare and free the others.
TEST(CLbListTest, OneNodePerBlockFreesABlockPerRemoval) {
    CLbList<CLbString> list;
    for (const char* s : {"a", "b", "c", "d"}) list.AddTail(CLbString(s));
    EXPECT_EQ(list.GetPool(), nullptr);
    list.RemoveHead();
    list.RemoveHead();
    list.RemoveHead();
    EXPECT_EQ(BlocksInChain(list.GetPool()), 1);
    // RemoveAll keeps that spare as well.
    list.RemoveAll();
    EXPECT_EQ(BlocksInChain(list.GetPool()), 1);
}

TEST(CLbListMapTest, WordKeysKeepTheOrderOfTheLastSet) {
    // Seven buckets make 3, 10 and 17 collide, since each is 3 mod 7.
    CLbListMap<uint32_t, uint32_t> map(7, 11);
    // No bucket table exists before the first SetAt, yet Find and the head position still answer
    // empty.
    EXPECT_FALSE(map.HasBuckets());
    EXPECT_EQ(map.Find(1), nullptr);
    EXPECT_EQ(map.GetHeadPosition(), nullptr);

    for (uint32_t k : {3u, 10u, 17u, 4u}) map.SetAt(k, k * 100);  // 3, 10 and 17 share a bucket
    // Setting an existing key replaces its value and moves it to the tail of the order, so 10 goes
    // from second place to last.
    auto* node = map.SetAt(10, 1);
    EXPECT_EQ(map.GetCount(), 4u);
    EXPECT_EQ(map.GetValue(node), 1u);
    EXPECT_EQ(Keys(map), (std::vector<uint32_t>{3, 17, 4, 10}));

    // Placed behind a given node instead of at the tail.
    map.SetAt(map.Find(3), 4, 44);
    EXPECT_EQ(Keys(map), (std::vector<uint32_t>{3, 4, 17, 10}));
    uint32_t v = 0;
    EXPECT_TRUE(map.Lookup(4, v));
    EXPECT_EQ(v, 44u);

    EXPECT_TRUE(map.RemoveKey(10));  // middle of a shared chain
    EXPECT_FALSE(map.RemoveKey(10));
    EXPECT_NE(map.Find(3), nullptr);
    EXPECT_NE(map.Find(17), nullptr);
    EXPECT_EQ(Keys(map), (std::vector<uint32_t>{3, 4, 17}));
    EXPECT_TRUE(map.RemoveKey(3));  // first in its chain
    EXPECT_NE(map.Find(17), nullptr);

    // RemoveAll keeps the bucket table, and a later SetAt reuses it.
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_TRUE(map.HasBuckets());
    EXPECT_EQ(map.Find(17), nullptr);
    map.SetAt(17, 1);
    EXPECT_EQ(Keys(map), (std::vector<uint32_t>{17}));
}

TEST(CLbListMapTest, RemovingWhileWalking) {
    CLbListMap<uint32_t, uint32_t> map(5, 3);
    for (uint32_t k = 0; k < 20; ++k) map.SetAt(k, k);
    // Removal during a walk takes three steps in this order: unlink from the bucket chain, unlink
    // from the order list, then free the node. GetNext has already moved pos past the node. Five
    // buckets for 20 keys give chains of four, so the unlinks hit the start, middle and end of
    // chains.
    for (auto* pos = map.GetHeadPosition(); pos != nullptr;) {
        auto* node = pos;
        uint32_t value = map.GetNext(pos);
        if (value % 3 != 0) {
            map.UnlinkFromBucket(node);
            map.UnlinkFromList(node);
            map.FreeNode(node);
        }
    }
    EXPECT_EQ(Keys(map), (std::vector<uint32_t>{0, 3, 6, 9, 12, 15, 18}));
    // Each kept key must still be found through its bucket, and each removed key must be gone.
    for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(map.Find(k) != nullptr, k % 3 == 0) << k;
}

// The first constructor argument selects case-insensitive keys. Keys that differ only in case then
// share one entry, and the second SetAt replaces its value.
TEST(CLbListMapTest, StringKeysWithAndWithoutCase) {
    struct Case {
        bool noCase;
        const char* first;
        const char* second;
        uint32_t entries;
    } cases[] = {
        {true, "abc", "ABC", 1},
        {true, "general:UserName", "GENERAL:username", 1},
        {false, "abc", "ABC", 2},
        {false, "general:UserName", "general:UserName", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        CLbListMap<CLbString, CLbString> map(c.noCase, 101, 11);
        map.SetAt(CLbString(c.first), CLbString("1"));
        map.SetAt(CLbString(c.second), CLbString("2"));
        EXPECT_EQ(map.GetCount(), c.entries);
        CLbString value;
        ASSERT_TRUE(map.Lookup(CLbString(c.second), value));
        EXPECT_EQ(std::string(value.GetUTF8()), "2");
        if (c.entries == 1) {
            // The stored key keeps the spelling given to the first SetAt, even though the value
            // came from the second.
            EXPECT_EQ(std::string(map.GetKey(map.GetHeadPosition()).GetUTF8()), c.first);
        }
    }
}

TEST(CLbListMapTest, EmptyKeyAndGuidKeys) {
    CLbListMap<CLbString, uint32_t> texts(101, 11);
    texts.SetAt(CLbString(""), 5);
    // The empty key hashes to 0 and lands in bucket 0, where it is stored and found like any other
    // key.
    EXPECT_EQ(texts.HashOf(CLbString("")), 0u);
    EXPECT_NE(texts.FindInBucket(0, CLbString("")), nullptr);

    const GUID a = {0x0748D919, 0xD117, 0x4e0b, {0x98, 0x35, 0x04, 0xF3, 0x79, 0x42, 0xA5, 0xE5}};
    GUID b = a;
    // A GUID key hashes to its first 32-bit field, so these two share a bucket and must be told
    // apart by a full compare.
    b.Data4[7] ^= 1;  // same first word, so the same bucket
    CLbListMap<GUID, CLbString> guids(101, 11);
    guids.SetAt(a, CLbString("a"));
    guids.SetAt(b, CLbString("b"));
    EXPECT_EQ(guids.GetCount(), 2u);
    EXPECT_EQ(guids.HashOf(a), 0x0748D919u);
    EXPECT_EQ(std::string(guids.GetValue(guids.Find(b)).GetUTF8()), "b");
}

// A settings text with many distinct keys must not pile them into the buckets the map began
// with: the map grows, and every key, value and the order survive the growth.
TEST(CLbListMapTest, GrowsWithItsContents) {
    // The map starts with 101 buckets, and 50000 keys must grow it to at least half that many.
    CLbListMap<CLbString, CLbString> map(true, 101, 11);
    const uint32_t kKeys = 50000;
    for (uint32_t i = 0; i < kKeys; ++i) {
        CLbString key("section:key");
        key += static_cast<unsigned long>(i);
        map.SetAt(key, CLbString(static_cast<unsigned long>(i * 7)));
    }
    EXPECT_EQ(map.GetCount(), kKeys);
    EXPECT_GE(map.GetBucketCount(), kKeys / 2);
    uint32_t expected = 0;
    // Checks order and identity together: keys are compared against their uppercase form, ignoring
    // case.
    for (auto* pos = map.GetHeadPosition(); pos != nullptr; ++expected) {
        CLbString key("SECTION:KEY");
        key += static_cast<unsigned long>(expected);
        EXPECT_EQ(map.GetKey(pos).Compare(key, true), 0);
        map.GetNext(pos);
    }
    EXPECT_EQ(expected, kKeys);
    // Every 997th key is looked up in mixed case and then removed, and afterwards it must not be
    // found.
    for (uint32_t i = 0; i < kKeys; i += 997) {
        CLbString key("Section:Key");
        key += static_cast<unsigned long>(i);
        CLbString value;
        ASSERT_TRUE(map.Lookup(key, value)) << i;
        EXPECT_EQ(std::string(value.GetUTF8()), std::to_string(i * 7));
        EXPECT_TRUE(map.RemoveKey(key));
        EXPECT_EQ(map.Find(key), nullptr);
    }
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0u);
    // After RemoveAll the same map is reused and still ignores case.
    map.SetAt(CLbString("a:b"), CLbString("c"));
    EXPECT_NE(map.Find(CLbString("A:B")), nullptr);
}

// A map given thousands of buckets that holds a few keys (a phone's connections) keeps a few
// buckets; filled, it reaches the count it was given, and every key stays found on the way.
TEST(CLbListMapTest, AFewKeysTakeAFewBucketsAndAFullMapTheGivenCount) {
    // 5003 buckets are asked for, yet three keys keep at most eight. Keys are multiples of 5003
    // and spread differently as the table changes size.
    CLbListMap<uint32_t, uint32_t> map(5003, 11);
    for (uint32_t k = 1; k <= 3; ++k) map.SetAt(k * 5003, k);
    EXPECT_LE(map.GetBucketCount(), 8u);
    for (uint32_t k = 4; k <= 5003; ++k) {
        map.SetAt(k * 5003, k);
        if (k % 500 != 0) continue;
        // After every 500 insertions, every 37th earlier key is looked up, so each resize is
        // checked for lost entries.
        for (uint32_t j = 1; j <= k; j += 37) ASSERT_NE(map.Find(j * 5003), nullptr) << j << " of " << k;
    }
    EXPECT_EQ(map.GetBucketCount(), 5003u);
    EXPECT_EQ(map.GetCount(), 5003u);
}

}  // namespace
