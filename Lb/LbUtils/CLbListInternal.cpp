#include <cstring>
#include <new>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbListMap.h"

namespace {

// Node slots start at the alignment of max_align_t inside a block.
size_t SlotSize(size_t nodeSize) { return LbPoolSlotBytes(nodeSize); }
size_t HeaderSize() { return SlotSize(sizeof(STLbPoolBlock)); }

// Free nodes hold the link of the free chain in their first bytes. A block's slots that were
// never handed out are linked one at a time, as the chain reaches them: a list that takes two
// nodes of a block of eleven writes two links, not eleven.
void* FreeLink(void* node) {
    void* next = nullptr;
    std::memcpy(&next, node, sizeof next);
    return next;
}
void SetFreeLink(void* node, void* next) { std::memcpy(node, &next, sizeof next); }

uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t HashKey(const char* text, uint32_t length, bool noCase) {
    unsigned char first[8] = {0}, last[8] = {0};
    uint32_t m = length < 8 ? length : 8;
    if (text != nullptr && m > 0) {
        std::memcpy(first, text, m);
        std::memcpy(last, text + (length - m), m);
    }
    if (noCase) {
        for (int i = 0; i < 8; ++i) {
            if (first[i] >= 'a' && first[i] <= 'z') first[i] = static_cast<unsigned char>(first[i] - 32);
            if (last[i] >= 'a' && last[i] <= 'z') last[i] = static_cast<unsigned char>(last[i] - 32);
        }
    }
    uint32_t a = ReadLe32(first), b = ReadLe32(first + 4), c = ReadLe32(last), d = ReadLe32(last + 4);
    uint32_t h = (a << 8) ^ b ^ a;
    h = h ^ ((h << 8) ^ c);
    return ((h << 8) ^ d) ^ h;
}

}  // namespace

void* LbPoolTake(STLbPoolBlock** pool, uint32_t n, size_t nodeSize, STLbPoolBlock** block) {
    if (n == 0) n = 1;
    if (*pool == nullptr) {
        size_t slot = SlotSize(nodeSize);
        // Not cleared: the header and the free links are written below, and the containers
        // clear a node as they hand it out where their element needs it.
        auto* raw = static_cast<unsigned char*>(::operator new(HeaderSize() + slot * n, std::nothrow));
        if (raw == nullptr) return nullptr;
        auto* fresh = new (raw) STLbPoolBlock{n, 0, nullptr, nullptr, nullptr};
        unsigned char* first = raw + HeaderSize();
        SetFreeLink(first, nullptr);
        fresh->pFreeHead = first;
        *pool = fresh;
    }
    STLbPoolBlock* b = *pool;
    void* node = b->pFreeHead;
    void* next = FreeLink(node);
    --b->nFree;
    if (next == nullptr && b->nFree != 0) {
        // The end of the chain with nodes still free: the slots never handed out follow it.
        next = static_cast<unsigned char*>(node) + SlotSize(nodeSize);
        SetFreeLink(next, nullptr);
    }
    b->pFreeHead = next;
    if (b->nFree == 0) {
        // A full block leaves the chain; only its nodes still point at it.
        *pool = b->pNext;
        if (*pool != nullptr) (*pool)->pPrev = nullptr;
        b->pNext = b->pPrev = nullptr;
    }
    *block = b;
    return node;
}

void LbPoolGive(STLbPoolBlock** pool, uint32_t n, size_t, void* node, STLbPoolBlock* block) {
    if (node == nullptr || block == nullptr) return;
    if (n == 0) n = 1;
    SetFreeLink(node, block->pFreeHead);
    block->pFreeHead = node;
    ++block->nFree;
    if (block->nFree == 1) {
        block->pPrev = nullptr;
        block->pNext = *pool;
        if (*pool != nullptr) (*pool)->pPrev = block;
        *pool = block;
    }
    if (block->nFree == n) {
        // The last block with free nodes stays as a spare, and a lent block stays where it
        // is; any other empty block goes back.
        if ((*pool == block && block->pNext == nullptr) || block->bLent != 0) return;
        if (block->pPrev != nullptr) block->pPrev->pNext = block->pNext;
        else *pool = block->pNext;
        if (block->pNext != nullptr) block->pNext->pPrev = block->pPrev;
        ::operator delete(static_cast<void*>(block));
    }
}

void LbPoolRelease(STLbPoolBlock** pool) {
    STLbPoolBlock* block = *pool;
    *pool = nullptr;
    while (block != nullptr) {
        STLbPoolBlock* next = block->pNext;
        if (block->bLent == 0) ::operator delete(static_cast<void*>(block));
        block = next;
    }
}

void LbPoolLend(STLbPoolBlock** pool, uint32_t n, size_t, void* storage) {
    if (*pool != nullptr || storage == nullptr) return;
    if (n == 0) n = 1;
    auto* raw = static_cast<unsigned char*>(storage);
    auto* lent = new (raw) STLbPoolBlock{n, 1, nullptr, nullptr, nullptr};
    unsigned char* first = raw + HeaderSize();
    SetFreeLink(first, nullptr);
    lent->pFreeHead = first;
    *pool = lent;
}

uint32_t LbHashKey(const char* text, uint32_t length) { return HashKey(text, length, false); }

uint32_t LbHashKeyNoCase(const char* text, uint32_t length) { return HashKey(text, length, true); }

uint32_t LbHashKeyWhole(const char* text, uint32_t length, bool noCase) {
    if (length == 0) return 0;
    uint32_t h = 2166136261u;  // FNV-1a over every byte
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (noCase && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        h = (h ^ c) * 16777619u;
    }
    // Spread the bits so that the bucket (hash modulo the bucket count) depends on all of them.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}
