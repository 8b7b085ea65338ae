#pragma once
// Process heap whose blocks are zero-filled on allocation and on growth.
#include <cstddef>

namespace vplat {

// A zero-filled block of at least `size` bytes (size 0 gives a distinct block); null when refused.
void* HeapAllocZero(size_t size);
// Resizes a block from HeapAllocZero; any growth is zero-filled. Null block = allocate.
// On refusal returns null and leaves the old block untouched.
void* HeapReAllocZero(void* block, size_t size);
// Returns a block to the heap; null is accepted.
void HeapFree(void* block);
// Usable size of a block (the size last asked for).
size_t HeapSize(const void* block);
// Hands the pages of freed blocks back to the system, in every arena (the blocks stay free for
// reuse, refilled on demand). For after a burst of short-lived allocations, such as start-up.
void HeapReleaseFreePages();

}  // namespace vplat
