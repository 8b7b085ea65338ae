#include "platform/Heap.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vplat {

namespace {

// The header keeps the requested size and keeps the caller's bytes 16-byte aligned.
constexpr size_t kBlockHeader = 16;
constexpr size_t kSmallBlock = 1024;

inline size_t* HeaderOf(const void* block) {
    return reinterpret_cast<size_t*>(static_cast<char*>(const_cast<void*>(block)) - kBlockHeader);
}

}  // namespace

void* HeapAllocZero(size_t size) {
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    // glibc's calloc skips the per-thread cache that malloc serves small blocks from, so a
    // small block is cheaper cleared by hand; a large one keeps calloc's fresh zero pages.
    void* raw;
    if (size <= kSmallBlock) {
        raw = std::malloc(kBlockHeader + size);
        // Keeps the compiler from folding malloc and memset back into calloc.
        __asm__ volatile("" : : "r"(raw) : "memory");
        if (raw) std::memset(raw, 0, kBlockHeader + size);
    } else {
        raw = std::calloc(1, kBlockHeader + size);
    }
    if (!raw) return nullptr;
    *static_cast<size_t*>(raw) = size;
    return static_cast<char*>(raw) + kBlockHeader;
}

void* HeapReAllocZero(void* block, size_t size) {
    if (!block) return HeapAllocZero(size);
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    size_t* header = HeaderOf(block);
    const size_t oldSize = *header;
    void* raw = std::realloc(header, kBlockHeader + size);
    if (!raw) return nullptr;  // realloc leaves the old block as it was
    *static_cast<size_t*>(raw) = size;
    char* data = static_cast<char*>(raw) + kBlockHeader;
    if (size > oldSize) std::memset(data + oldSize, 0, size - oldSize);
    return data;
}

void HeapFree(void* block) {
    if (block) std::free(HeaderOf(block));
}

size_t HeapSize(const void* block) { return block ? *HeaderOf(block) : 0; }

void HeapReleaseFreePages() {
    // malloc gives back only the free space at a heap's top by itself; free runs between live
    // blocks stay resident until trimmed.
    malloc_trim(0);
}

}  // namespace vplat
