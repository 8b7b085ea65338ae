#pragma once
// Pooled doubly linked list: nodes come from blocks of n nodes owned by the list, so a list
// touches the heap once per n insertions and keeps one spare block when it empties.
// No locking inside: the owner's lock guards a shared list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Lb/LbUtils/LbErrorSink.h"

// Header of one pool block; n nodes follow it.
struct STLbPoolBlock {
    uint32_t nFree;
    uint32_t bLent;        // memory of the container's owner: the pool never frees it
    STLbPoolBlock* pNext;  // chain of blocks that still have free nodes
    STLbPoolBlock* pPrev;
    void* pFreeHead;
};

// Bytes of a pool block of n nodes of nodeSize bytes, header included. Node slots start at
// the alignment of max_align_t, which a block's memory must have.
constexpr size_t LbPoolSlotBytes(size_t nodeSize) {
    return (nodeSize + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}
constexpr size_t LbPoolBlockBytes(uint32_t n, size_t nodeSize) {
    return LbPoolSlotBytes(sizeof(STLbPoolBlock)) + LbPoolSlotBytes(nodeSize) * (n > 0 ? n : 1);
}

// Raw node memory, not cleared, from the pool whose head is *pool (blocks of n nodes of
// nodeSize bytes). Null when memory runs out. *block receives the node's block.
void* LbPoolTake(STLbPoolBlock** pool, uint32_t n, size_t nodeSize, STLbPoolBlock** block);
// Returns node memory (its object already destroyed) to its block; frees a block that
// becomes entirely free unless it is the last block with free nodes.
void LbPoolGive(STLbPoolBlock** pool, uint32_t n, size_t nodeSize, void* node, STLbPoolBlock* block);
// Frees every block left in the chain (the container holds no node any more).
void LbPoolRelease(STLbPoolBlock** pool);
// Makes `storage` (LbPoolBlockBytes(n, nodeSize) bytes) the first block of an empty pool,
// used before any heap block and never freed: it stays in the chain when it empties.
void LbPoolLend(STLbPoolBlock** pool, uint32_t n, size_t nodeSize, void* storage);

// Build paths the containers name in their catch-all reports.
#define LB_UNIT_PATH_LIST LB_UNIT_PATH_UTILS("CLbListInternal.cpp")

// Whether a list clears a node's memory before it makes the element there. The element is
// value-initialised either way, which zeroes a scalar; a class whose constructors set every
// member it reads says so with `static constexpr bool kLbListSetsAllMembers = true` and is
// not cleared first (a Via list makes one per hop of every message).
template <typename T>
constexpr bool LbListClearsNodes() {
    if constexpr (std::is_scalar_v<T>) return false;
    else if constexpr (requires { T::kLbListSetsAllMembers; }) return !T::kLbListSetsAllMembers;
    else return true;
}

template <typename T>
struct STLbListNode {
    STLbPoolBlock* pBlock;
    STLbListNode* pPrev;
    STLbListNode* pNext;
    T value;
};

template <typename T>
class CLbList {
public:
    using Node = STLbListNode<T>;

    CLbList() : CLbList(1) {}
    explicit CLbList(int nodesPerBlock)
        : m_nCount(0), m_nBlockSize(nodesPerBlock > 0 ? static_cast<uint32_t>(nodesPerBlock) : 1), m_pHead(nullptr),
          m_pTail(nullptr), m_pPool(nullptr) {}
    CLbList(const CLbList& other) : CLbList(static_cast<int>(other.m_nBlockSize)) { AddTailList(&other); }
    ~CLbList() {
        RemoveAll();
        LbPoolRelease(&m_pPool);
    }

    CLbList& operator=(const CLbList& other) {
        if (&other == this) return *this;
        RemoveAll();
        AddTailList(&other);
        return *this;
    }

    // Takes effect only while the list owns no block yet.
    void SetBlockSize(uint32_t n) {
        if (m_pPool == nullptr && m_nCount == 0 && n > 0) m_nBlockSize = n;
    }
    // Bytes of one block of this list's nodes.
    static constexpr size_t BlockBytes(uint32_t n) { return LbPoolBlockBytes(n, sizeof(Node)); }
    // Lends the list the memory of its first block (BlockBytes(GetBlockSize()) bytes aligned to
    // max_align_t), which must outlive the list: its first nodes need no heap block. Takes
    // effect only while the list owns no block yet.
    void LendFirstBlock(void* storage) {
        if (m_pPool == nullptr && m_nCount == 0 && storage != nullptr)
            LbPoolLend(&m_pPool, m_nBlockSize, sizeof(Node), storage);
    }
    uint32_t GetBlockSize() const { return m_nBlockSize; }
    uint32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    Node* GetHeadPosition() const { return m_pHead; }
    Node* GetTailPosition() const { return m_pTail; }
    const STLbPoolBlock* GetPool() const { return m_pPool; }

    // A node with an empty element, not linked; null when memory runs out.
    Node* NewNode() {
        void* raw = nullptr;
        STLbPoolBlock* block = nullptr;
        try {
            raw = LbPoolTake(&m_pPool, m_nBlockSize, sizeof(Node), &block);
            if (raw == nullptr) return nullptr;
            if constexpr (LbListClearsNodes<T>()) std::memset(raw, 0, sizeof(Node));
            Node* node = new (raw) Node{block, nullptr, nullptr, T()};
            ++m_nCount;
            return node;
        } catch (...) {
            if (raw != nullptr) LbPoolGive(&m_pPool, m_nBlockSize, sizeof(Node), raw, block);
            LbReportUnhandledException(LB_UNIT_PATH_LIST, 745);
        }
        return nullptr;
    }

    // Destroys the element of an unlinked node and gives the node back to its block.
    void FreeNode(Node* node) {
        if (node == nullptr) return;
        try {
            STLbPoolBlock* block = node->pBlock;
            node->~Node();
            --m_nCount;
            LbPoolGive(&m_pPool, m_nBlockSize, sizeof(Node), node, block);
        } catch (...) {
            LbReportUnhandledException(LB_UNIT_PATH_LIST, 815);
        }
    }

    Node* AddTail(const T& element) {
        Node* node = nullptr;
        try {
            node = NewNode();
            if (node == nullptr) return nullptr;
            node->value = element;
            node->pPrev = m_pTail;
            if (m_pTail != nullptr) m_pTail->pNext = node;
            else m_pHead = node;
            m_pTail = node;
            return node;
        } catch (...) {
            if (node != nullptr && node != m_pTail) FreeNode(node);
            LbReportUnhandledException(LB_UNIT_PATH_LIST, 221);
        }
        return nullptr;
    }

    // Links a new element with T's default value at the tail, made in place (no copy); null
    // when memory runs out.
    Node* AddTailDefault() {
        Node* node = NewNode();
        if (node == nullptr) return nullptr;
        node->pPrev = m_pTail;
        if (m_pTail != nullptr) m_pTail->pNext = node;
        else m_pHead = node;
        m_pTail = node;
        return node;
    }

    // Links a new element in front of `before` (at the tail when null); null when memory runs out.
    Node* InsertBefore(Node* before, const T& element) {
        if (before == nullptr) return AddTail(element);
        Node* node = nullptr;
        try {
            node = NewNode();
            if (node == nullptr) return nullptr;
            node->value = element;
            node->pNext = before;
            node->pPrev = before->pPrev;
            if (before->pPrev != nullptr) before->pPrev->pNext = node;
            else m_pHead = node;
            before->pPrev = node;
            return node;
        } catch (...) {
            if (node != nullptr && node->pNext == nullptr) FreeNode(node);
            LbReportUnhandledException(LB_UNIT_PATH_LIST, 262);
        }
        return nullptr;
    }

    void AddTailList(const CLbList* other) {
        if (other == nullptr || other == this) return;
        for (Node* n = other->m_pHead; n != nullptr; n = n->pNext) AddTail(n->value);
    }

    // The element at pos (a copy; an empty element when pos is null); pos moves on.
    T GetNext(Node*& pos) const {
        if (pos == nullptr) return T();
        Node* node = pos;
        pos = node->pNext;
        return node->value;
    }
    // The element at pos in place (null when pos is null); pos moves on.
    T* GetNextPtr(Node*& pos) {
        if (pos == nullptr) return nullptr;
        Node* node = pos;
        pos = node->pNext;
        return &node->value;
    }
    T* GetPrevPtr(Node*& pos) {
        if (pos == nullptr) return nullptr;
        Node* node = pos;
        pos = node->pPrev;
        return &node->value;
    }
    static T& GetAt(Node* node) { return node->value; }

    // The first node after `after` (from the head when null) whose element equals value.
    Node* Find(const T& value, Node* after = nullptr) const {
        for (Node* n = after != nullptr ? after->pNext : m_pHead; n != nullptr; n = n->pNext)
            if (n->value == value) return n;
        return nullptr;
    }

    T RemoveHead() {
        if (m_pHead == nullptr) return T();
        T value = std::move(m_pHead->value);
        RemoveAt(m_pHead);
        return value;
    }

    void RemoveAt(Node* node) {
        if (node == nullptr) return;
        try {
            if (node->pPrev != nullptr) node->pPrev->pNext = node->pNext;
            else m_pHead = node->pNext;
            if (node->pNext != nullptr) node->pNext->pPrev = node->pPrev;
            else m_pTail = node->pPrev;
            FreeNode(node);
        } catch (...) {
            LbReportUnhandledException(LB_UNIT_PATH_LIST, 593);
        }
    }

    void RemoveAll() {
        try {
            Node* node = m_pHead;
            m_pHead = m_pTail = nullptr;
            while (node != nullptr) {
                Node* next = node->pNext;
                FreeNode(node);
                node = next;
            }
        } catch (...) {
            LbReportUnhandledException(LB_UNIT_PATH_LIST, 636);
        }
    }

private:
    uint32_t m_nCount;
    uint32_t m_nBlockSize;
    Node* m_pHead;
    Node* m_pTail;
    STLbPoolBlock* m_pPool;
};
