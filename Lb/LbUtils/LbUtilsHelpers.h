#pragma once
// Library heap, clock, identifiers, random numbers, byte helpers and the start and end
// of the library's helpers.
#include <cstddef>
#include <cstdint>

#include "Lb/LbUtils/LbTypes.h"

// Library heap. Every block is zero-filled on allocation and on growth. The caller's bytes
// sit behind a 16-byte header whose first 32-bit word is the block's link in its thread's
// allocation record (always 0: tracking is never switched on in this program).
void* LbHeapAlloc(size_t size);                 // null when the heap refuses
void* LbHeapReAlloc(void* block, size_t size);  // null block = LbHeapAlloc; null on refusal (old block kept)
void* LbHeapCalloc(size_t count, size_t size);  // null also when count * size overflows
void LbHeapFree(void** block);                  // frees *block when not null; *block becomes null

// Typed form, so callers need no cast: LbHeapFree(&buffer).
template <class T>
inline void LbHeapFree(T** block) {
    void* raw = const_cast<void*>(static_cast<const void*>(*block));
    LbHeapFree(&raw);
    *block = nullptr;
}

char* LbStrDup(const char* text);  // library heap copy with its NUL; null gives null

// Monotonic milliseconds since system start; never goes back. Not wall-clock time.
uint64_t LbGetTimeMs();

// Random bytes first, then a new version-4 GUID from the platform; S_OK or E_FAIL.
HRESULT LbCreateGuid(GUID* guid);
// Pseudo-random bytes overwritten by cryptographic ones when the system provides them.
void LbGetRandomBytes(void* buffer, uint32_t count);
// low + r mod (high - low), modulus 1 when high equals low; unsigned 32-bit arithmetic.
uint32_t LbGetRandomInRange(uint32_t high, uint32_t low);

// destination[i] = source[count - 1 - i]; the areas must not overlap. Null pointers write nothing.
void LbReverseMemCopy(void* destination, const void* source, size_t count);

// Kind of operating system in the old numbering (5 = current NT family).
uint32_t LbGetOsKind();

// Interlocked adjustment of a 32-bit count; return the new value.
int32_t LbInterlockedIncrementCount(volatile int32_t* count);
int32_t LbInterlockedDecrementCount(volatile int32_t* count);

// Start and end of the helpers; calls nest, the last Uninitialize ends them.
bool LbHelpersInitialize();
void LbHelpersUninitialize();
// Thread-local slot reserved for allocation records; 0xFFFFFFFF while the helpers are not started.
uint32_t LbHelpersGetTlsIndex();

// Frees the calling thread's library state (its error stack) and returns exitCode. Threads cannot be ended from inside on this platform without skipping their
// destructors, so a thread procedure ends with `return LbEndThread(code);`.
uint32_t LbEndThread(uint32_t exitCode);
