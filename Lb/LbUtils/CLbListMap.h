#pragma once
// Pooled hash map: each node sits in a bucket chain and in one insertion-order list.
// Keys are 32-bit words, GUIDs or CLbString texts (optionally without case). The bucket count
// given at construction is the size the map grows to as it fills (a map holding a few keys
// keeps a few buckets), and past it the map grows with the contents. Setting an
// existing key moves it to where a new key would go, so the order is that of the last set.
// No locking inside: the owner's lock guards a shared map.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"

// Hashes of text keys over their UTF-8 bytes; they read at most the first and last 8 bytes.
uint32_t LbHashKey(const char* text, uint32_t length);
uint32_t LbHashKeyNoCase(const char* text, uint32_t length);
inline uint32_t LbHashKey(const CLbString& key) {
    return LbHashKey(key.GetUTF8(), static_cast<uint32_t>(key.GetLength()));
}
inline uint32_t LbHashKeyNoCase(const CLbString& key) {
    return LbHashKeyNoCase(key.GetUTF8(), static_cast<uint32_t>(key.GetLength()));
}

// Hash and equality per key kind.
template <typename K>
inline uint32_t LbMapKeyHash(const K& key, bool) {
    static_assert(std::is_integral_v<K> || std::is_enum_v<K>, "map keys are words, GUIDs or CLbString");
    return static_cast<uint32_t>(key);
}
inline uint32_t LbMapKeyHash(const GUID& key, bool) { return key.Data1; }
// Text keys are placed by a hash of every byte: the short hashes above read only 16 bytes and
// mix them weakly, so keys such as "section:key00001" ... "section:key99999" would share a few
// thousand buckets whatever the map's size. The empty text still hashes to 0.
uint32_t LbHashKeyWhole(const char* text, uint32_t length, bool noCase);
inline uint32_t LbMapKeyHash(const CLbString& key, bool noCase) {
    return LbHashKeyWhole(key.GetUTF8(), static_cast<uint32_t>(key.GetLength()), noCase);
}

template <typename K>
inline bool LbMapKeyEqual(const K& a, const K& b, bool) {
    return a == b;
}
inline bool LbMapKeyEqual(const CLbString& a, const CLbString& b, bool noCase) { return a.Compare(b, noCase) == 0; }

#define LB_UNIT_PATH_LISTMAP "W:\\Works\\Library\\Lb\\Source\\Lb\\LbNet\\..\\LbUtils\\CLbListMapInternal.cpp"

// The two bucket links; a bucket head is just this pair, and the first node of a chain points
// back at its head, so a node leaves its chain without knowing its bucket.
struct STLbBucketLink {
    STLbBucketLink* pBucketPrev;
    STLbBucketLink* pBucketNext;
};

template <typename K, typename V>
struct STLbMapNode : STLbBucketLink {
    STLbPoolBlock* pBlock;
    STLbMapNode* pOrderPrev;
    STLbMapNode* pOrderNext;
    K key;
    V value;
};

template <typename K, typename V>
class CLbListMap {
public:
    using Node = STLbMapNode<K, V>;

    CLbListMap() : CLbListMap(false, 101, 1) {}
    CLbListMap(uint32_t buckets, uint32_t nodesPerBlock) : CLbListMap(false, buckets, nodesPerBlock) {}
    CLbListMap(bool noCase, uint32_t buckets, uint32_t nodesPerBlock)
        : m_nCount(0), m_bNoCase(noCase), m_nBlockSize(nodesPerBlock > 0 ? nodesPerBlock : 1), m_pHead(nullptr),
          m_pTail(nullptr), m_nBuckets(buckets > 0 ? buckets : 1), m_nGivenBuckets(m_nBuckets), m_pBuckets(nullptr),
          m_pPool(nullptr) {}
    CLbListMap(const CLbListMap&) = delete;
    CLbListMap& operator=(const CLbListMap&) = delete;
    ~CLbListMap() {
        RemoveAll();
        LbPoolRelease(&m_pPool);
        delete[] m_pBuckets;
    }

    void SetBlockSize(uint32_t n) {
        if (m_pPool == nullptr && m_nCount == 0 && n > 0) m_nBlockSize = n;
    }
    uint32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    bool IsNoCase() const { return m_bNoCase; }
    // Takes effect only while the map is empty: the chains depend on the hash.
    void SetNoCase(bool noCase) {
        if (m_nCount == 0) m_bNoCase = noCase;
    }
    uint32_t GetBucketCount() const { return m_nBuckets; }
    bool HasBuckets() const { return m_pBuckets != nullptr; }
    uint32_t HashOf(const K& key) const { return LbMapKeyHash(key, m_bNoCase); }
    Node* GetHeadPosition() const { return m_pHead; }
    Node* GetTailPosition() const { return m_pTail; }

    Node* AllocNode() {
        void* raw = nullptr;
        STLbPoolBlock* block = nullptr;
        try {
            if (m_pBuckets == nullptr) {
                const uint32_t buckets = m_nGivenBuckets < kFirstBuckets ? m_nGivenBuckets : kFirstBuckets;
                m_pBuckets = new (std::nothrow) STLbBucketLink[buckets]();
                if (m_pBuckets == nullptr) return nullptr;
                m_nBuckets = buckets;
            }
            // An empty map's first block is small (see kFirstBlockNodes). Holding fewer nodes than
            // the block size, it never looks empty to LbPoolGive: it stays until the map goes.
            const uint32_t blockSize = m_pPool == nullptr && m_nCount == 0 && m_nBlockSize > kFirstBlockNodes
                                           ? kFirstBlockNodes
                                           : m_nBlockSize;
            raw = LbPoolTake(&m_pPool, blockSize, sizeof(Node), &block);
            if (raw == nullptr) return nullptr;
            std::memset(raw, 0, sizeof(Node));
            Node* node = new (raw) Node{{nullptr, nullptr}, block, nullptr, nullptr, K(), V()};
            ++m_nCount;
            return node;
        } catch (...) {
            if (raw != nullptr) LbPoolGive(&m_pPool, m_nBlockSize, sizeof(Node), raw, block);
            LbReportUnhandledException(LB_UNIT_PATH_LISTMAP, __LINE__);
        }
        return nullptr;
    }

    void FreeNode(Node* node) {
        if (node == nullptr) return;
        try {
            STLbPoolBlock* block = node->pBlock;
            node->~Node();
            --m_nCount;
            LbPoolGive(&m_pPool, m_nBlockSize, sizeof(Node), node, block);
        } catch (...) {
            LbReportUnhandledException(LB_UNIT_PATH_LISTMAP, __LINE__);
        }
    }

    Node* FindInBucket(uint32_t hash, const K& key) const {
        if (m_pBuckets == nullptr) return nullptr;
        for (STLbBucketLink* l = m_pBuckets[hash % m_nBuckets].pBucketNext; l != nullptr; l = l->pBucketNext) {
            Node* node = static_cast<Node*>(l);
            if (LbMapKeyEqual(node->key, key, m_bNoCase)) return node;
        }
        return nullptr;
    }
    Node* Find(const K& key) const { return FindInBucket(HashOf(key), key); }

    // True with a copy of the value when the key is present.
    bool Lookup(const K& key, V& value) const {
        Node* node = Find(key);
        if (node == nullptr) return false;
        value = node->value;
        return true;
    }

    void LinkToBucket(uint32_t hash, Node* node) {
        if (m_pBuckets == nullptr || node == nullptr) return;
        UnlinkFromBucket(node);
        STLbBucketLink* head = &m_pBuckets[hash % m_nBuckets];
        node->pBucketPrev = head;
        node->pBucketNext = head->pBucketNext;
        if (head->pBucketNext != nullptr) head->pBucketNext->pBucketPrev = node;
        head->pBucketNext = node;
    }

    void UnlinkFromBucket(Node* node) {
        if (node == nullptr) return;
        if (node->pBucketPrev != nullptr) node->pBucketPrev->pBucketNext = node->pBucketNext;
        if (node->pBucketNext != nullptr) node->pBucketNext->pBucketPrev = node->pBucketPrev;
        node->pBucketPrev = node->pBucketNext = nullptr;
    }

    Node* InsertAfter(Node* node, Node* after) {
        if (node == nullptr) return nullptr;
        if (after == nullptr) after = m_pTail;
        node->pOrderPrev = after;
        node->pOrderNext = after != nullptr ? after->pOrderNext : m_pHead;
        if (node->pOrderNext != nullptr) node->pOrderNext->pOrderPrev = node;
        else m_pTail = node;
        if (after != nullptr) after->pOrderNext = node;
        else m_pHead = node;
        return node;
    }

    void UnlinkFromList(Node* node) {
        if (node == nullptr) return;
        if (node->pOrderPrev != nullptr) node->pOrderPrev->pOrderNext = node->pOrderNext;
        else if (m_pHead == node) m_pHead = node->pOrderNext;
        if (node->pOrderNext != nullptr) node->pOrderNext->pOrderPrev = node->pOrderPrev;
        else if (m_pTail == node) m_pTail = node->pOrderPrev;
        node->pOrderPrev = node->pOrderNext = nullptr;
    }

    // Stores a copy of the value under the key, behind `after` (at the tail when null).
    // Null when memory runs out; the map is then unchanged.
    Node* SetAt(Node* after, const K& key, const V& value) {
        Node* fresh = nullptr;
        try {
            uint32_t hash = HashOf(key);
            Node* node = FindInBucket(hash, key);
            if (node != nullptr) {
                node->value = value;
                if (node == after) return node;
                UnlinkFromList(node);
                return InsertAfter(node, after);
            }
            fresh = AllocNode();
            if (fresh == nullptr) return nullptr;
            fresh->key = key;
            fresh->value = value;
            LinkToBucket(hash, fresh);
            node = fresh;
            fresh = nullptr;
            InsertAfter(node, after);
            if (m_nCount > (m_nBuckets < m_nGivenBuckets ? 1 : kMaxLoad) * m_nBuckets) Grow();
            return node;
        } catch (...) {
            // A new node that could not be filled is dropped; the map stays as it was.
            FreeNode(fresh);
            LbReportUnhandledException(LB_UNIT_PATH_LISTMAP, __LINE__);
        }
        return nullptr;
    }
    Node* SetAt(const K& key, const V& value) { return SetAt(nullptr, key, value); }

    // Removes a key the way every owner does: find, leave both chains, free.
    bool RemoveKey(const K& key) {
        Node* node = Find(key);
        if (node == nullptr) return false;
        UnlinkFromBucket(node);
        UnlinkFromList(node);
        FreeNode(node);
        return true;
    }

    V GetNext(Node*& pos) const {
        if (pos == nullptr) return V();
        Node* node = pos;
        pos = node->pOrderNext;
        return node->value;
    }
    static const K& GetKey(Node* node) { return node->key; }
    static V& GetValue(Node* node) { return node->value; }

    void RemoveAll() {
        try {
            Node* node = m_pHead;
            m_pHead = m_pTail = nullptr;
            while (node != nullptr) {
                Node* next = node->pOrderNext;
                FreeNode(node);
                node = next;
            }
            if (m_pBuckets != nullptr)
                std::memset(static_cast<void*>(m_pBuckets), 0, sizeof(STLbBucketLink) * m_nBuckets);
        } catch (...) {
            LbReportUnhandledException(LB_UNIT_PATH_LISTMAP, __LINE__);
        }
    }

private:
    // Chains stay short however many keys arrive: past this many nodes per bucket the bucket
    // array is made about twice as large and every node is linked again.
    static constexpr uint32_t kMaxLoad = 2;
    // Most maps hold a handful of keys (a button's images, the connections of a phone) while
    // their given bucket count is in the hundreds or thousands, every bucket a zero-filled
    // resident head: the array starts this small and doubles, one node per bucket, up to the
    // given count.
    static constexpr uint32_t kFirstBuckets = 8;
    // Likewise for nodes: a button's image maps hold one to three image sets, and a first block
    // of eleven nodes left most of its zero-filled slots unused.
    static constexpr uint32_t kFirstBlockNodes = 3;

    void Grow() {
        if (m_nBuckets > 0x3FFFFFFFu) return;
        uint32_t buckets = m_nBuckets * 2 + 1;
        if (m_nBuckets < m_nGivenBuckets && buckets > m_nGivenBuckets) buckets = m_nGivenBuckets;
        auto* fresh = new (std::nothrow) STLbBucketLink[buckets]();
        // Without memory the map keeps its buckets: slower, still correct.
        if (fresh == nullptr) return;
        delete[] m_pBuckets;
        m_pBuckets = fresh;
        m_nBuckets = buckets;
        for (Node* node = m_pHead; node != nullptr; node = node->pOrderNext) {
            node->pBucketPrev = node->pBucketNext = nullptr;
            LinkToBucket(HashOf(node->key), node);
        }
    }

    uint32_t m_nCount;
    bool m_bNoCase;
    uint32_t m_nBlockSize;
    Node* m_pHead;
    Node* m_pTail;
    uint32_t m_nBuckets;       // of the bucket array (the given count until it is made)
    uint32_t m_nGivenBuckets;  // at construction
    STLbBucketLink* m_pBuckets;
    STLbPoolBlock* m_pPool;
};
