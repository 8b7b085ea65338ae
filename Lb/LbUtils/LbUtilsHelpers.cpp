/*
 * Builds the library heap on the platform heap: each caller's block sits 16 bytes into a
 * zero-filled platform block, and every global new and delete is routed through it. The file also
 * supplies the clock, random bytes and GUIDs. A counted start and end reserves and frees one
 * thread-local slot under a lock. Aligned allocations above 16 bytes keep the real block's address
 * just before the returned pointer, so an aligned delete must be given the same alignment as its
 * new.
 */
#include "Lb/LbUtils/LbUtilsHelpers.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "platform/Interlocked.h"
#include "platform/Random.h"
#include "platform/Tls.h"

namespace {

// 16 bytes keep the caller's part as aligned as the heap's own blocks (max_align_t).
// The first word is the allocation-record link, 0 while tracking is off.
constexpr size_t kHeaderSize = 16;
static_assert(kHeaderSize >= sizeof(uint32_t) && kHeaderSize % alignof(std::max_align_t) == 0);

// Valid only for pointers that LbHeapAlloc or LbHeapReAlloc returned.
unsigned char* BaseOf(void* block) { return static_cast<unsigned char*>(block) - kHeaderSize; }

volatile int32_t g_nHelpersUseCount = 0;
uint32_t g_dwTlsIndex = vplat::kTlsOutOfIndexes;

CLbLock& HelpersLock() {
    static CLbLock lock;
    return lock;
}

uint64_t CounterFrequency() {
    // The frequency is read once; a zero is replaced by 1000 so LbGetTimeMs never divides by zero.
    static const uint64_t frequency = [] {
        uint64_t f = vplat::QueryPerformanceFrequency();
        return f ? f : 1000;
    }();
    return frequency;
}

// Seeds the C generator once with the clock, at helper start or first use, whichever comes
// first (not during static initialisation, where the platform clock may not be ready yet).
void SeedRandomOnce() {
    static std::once_flag seeded;
    std::call_once(seeded, [] { std::srand(static_cast<unsigned>(LbGetTimeMs() & 0xFFFFFFFFu)); });
}

}  // namespace

void* LbHeapAlloc(size_t size) {
    // Adding the header to a larger size would wrap around to a small request.
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    void* base = vplat::HeapAllocZero(size + kHeaderSize);
    if (!base) return nullptr;
    return static_cast<unsigned char*>(base) + kHeaderSize;
}

void* LbHeapReAlloc(void* block, size_t size) {
    if (!block) return LbHeapAlloc(size);
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    // The header is reallocated together with the data, so the returned pointer keeps its 16-byte
    // offset.
    void* base = vplat::HeapReAllocZero(BaseOf(block), size + kHeaderSize);
    if (!base) return nullptr;
    return static_cast<unsigned char*>(base) + kHeaderSize;
}

void* LbHeapCalloc(size_t count, size_t size) {
    // Refuses when count * size would overflow; a zero count or size asks for a block holding only
    // the header.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return LbHeapAlloc(count * size);
}

void LbHeapFree(void** block) {
    if (!block) return;
    // A null *block is allowed and is still set to null.
    if (*block) vplat::HeapFree(BaseOf(*block));
    *block = nullptr;
}

char* LbStrDup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(LbHeapAlloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

uint64_t LbGetTimeMs() {
    // Split so that counter * 1000 cannot overflow with a high-frequency counter.
    const uint64_t f = CounterFrequency();
    const uint64_t c = vplat::QueryPerformanceCounter();
    // With f = 10,000,000 and c = 25,000,000, this gives 2 * 1000 + 5,000,000 * 1000 / 10,000,000
    // = 2500 ms.
    return (c / f) * 1000 + (c % f) * 1000 / f;
}

HRESULT LbCreateGuid(GUID* guid) {
    if (!guid) return E_POINTER;
    // If NewGuid fails, E_FAIL is returned and the guid keeps the random bytes written here.
    LbGetRandomBytes(guid, sizeof(GUID));
    uint8_t bytes[16];
    if (!vplat::NewGuid(bytes)) return E_FAIL;
    std::memcpy(guid, bytes, sizeof(GUID));
    return S_OK;
}

void LbGetRandomBytes(void* buffer, uint32_t count) {
    if (!buffer) return;
    SeedRandomOnce();
    unsigned char* p = static_cast<unsigned char*>(buffer);
    // The rand fill comes first, so the buffer holds generated bytes even where the system
    // provides no cryptographic ones.
    for (uint32_t i = 0; i < count; ++i) p[i] = static_cast<unsigned char>(std::rand() & 0xFF);
    vplat::CryptoRandom(buffer, count);
}

uint32_t LbGetRandomInRange(uint32_t high, uint32_t low) {
    uint32_t r = 0;
    LbGetRandomBytes(&r, sizeof(r));
    // With high = 10 and low = 3, the modulus is 7 and the results run from 3 to 9; high itself
    // never comes out.
    uint32_t modulus = high - low;
    if (modulus == 0) modulus = 1;
    return low + r % modulus;
}

void LbReverseMemCopy(void* destination, const void* source, size_t count) {
    if (!destination || !source) return;
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    // A count of 0 writes nothing.
    for (size_t i = 0; i < count; ++i) d[i] = s[count - 1 - i];
}

uint32_t LbGetOsKind() { return 5; }

// The platform's interlocked operations return the new value everywhere we run, so no
// spin-locked fallback is needed.
int32_t LbInterlockedIncrementCount(volatile int32_t* count) { return vplat::InterlockedIncrement(count); }
int32_t LbInterlockedDecrementCount(volatile int32_t* count) { return vplat::InterlockedDecrement(count); }

bool LbHelpersInitialize() {
    SeedRandomOnce();
    // Only the first of nested calls reserves the slot; the lock pairs with the one in
    // LbHelpersGetTlsIndex.
    if (LbInterlockedIncrementCount(&g_nHelpersUseCount) == 1) {
        CLbSafeLock guard(HelpersLock());
        g_dwTlsIndex = vplat::TlsAlloc();
    }
    return true;
}

void LbHelpersUninitialize() {
    // Only the call that brings the count to zero tears down.
    if (LbInterlockedDecrementCount(&g_nHelpersUseCount) != 0) return;
    // A failure while releasing the sinks is caught, so the slot is still freed below.
    try {
        LbReleaseErrorSinks();
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("LbUtilsHelpers.cpp"))
    CLbSafeLock guard(HelpersLock());
    if (g_dwTlsIndex != vplat::kTlsOutOfIndexes) {
        vplat::TlsFree(g_dwTlsIndex);
        g_dwTlsIndex = vplat::kTlsOutOfIndexes;
    }
}

uint32_t LbHelpersGetTlsIndex() {
    CLbSafeLock guard(HelpersLock());
    return g_dwTlsIndex;
}

uint32_t LbEndThread(uint32_t exitCode) {
    // Allocation records are only made while tracking is on, which nothing does here,
    // so the error stack is the thread's only library state.
    LbErrorStackThreadDetach();
    return exitCode;
}

// ---------------------------------------------------------------------------------------
// Global allocation: every object and every standard-library allocation comes from the
// library heap and therefore starts zero-filled.

namespace {

// Keeps calling the installed new-handler until the allocation succeeds, and throws bad_alloc once
// no handler is set.
void* AllocOrThrow(size_t size) {
    for (;;) {
        if (void* p = LbHeapAlloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Alignments above the header's own: over-allocate and keep the heap block's address
// in the word just before the aligned pointer.
void* AlignedAlloc(size_t size, std::align_val_t al) {
    size_t align = static_cast<size_t>(al);
    // Alignments up to 16 are already met because of the header's size.
    if (align <= kHeaderSize) return LbHeapAlloc(size);
    if (size > SIZE_MAX - align - sizeof(void*)) return nullptr;
    void* raw = LbHeapAlloc(size + align + sizeof(void*));
    if (!raw) return nullptr;
    // With raw = 0x1010, align 64 and 8-byte pointers, p = (0x1010 + 8 + 63) & ~63 = 0x1040, and
    // raw is stored at 0x1038. The extra align + 8 bytes always cover this shift.
    uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(uintptr_t)(align - 1);
    std::memcpy(reinterpret_cast<void*>(p - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(p);
}

void* AlignedAllocOrThrow(size_t size, std::align_val_t al) {
    for (;;) {
        if (void* p = AlignedAlloc(size, al)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Takes its own copy of p because LbHeapFree needs the address of a pointer.
void FreeBlock(void* p) noexcept { LbHeapFree(&p); }

void AlignedFree(void* p, std::align_val_t al) noexcept {
    if (!p) return;
    // Must take the same branch as AlignedAlloc did for this alignment, or the stored address
    // would be read from the wrong place.
    if (static_cast<size_t>(al) <= kHeaderSize) {
        LbHeapFree(&p);
        return;
    }
    void* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
    LbHeapFree(&raw);
}

}  // namespace

// Throwing forms go through the new-handler loop.
void* operator new(size_t size) { return AllocOrThrow(size); }
void* operator new[](size_t size) { return AllocOrThrow(size); }
// Nothrow forms return null on refusal without calling the new-handler.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return LbHeapAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return LbHeapAlloc(size); }
void* operator new(size_t size, std::align_val_t al) { return AlignedAllocOrThrow(size, al); }
void* operator new[](size_t size, std::align_val_t al) { return AlignedAllocOrThrow(size, al); }
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept { return AlignedAlloc(size, al); }
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return AlignedAlloc(size, al);
}

// The size passed to sized deletes is ignored, because the heap knows each block's size.
void operator delete(void* p) noexcept { FreeBlock(p); }
void operator delete[](void* p) noexcept { FreeBlock(p); }
void operator delete(void* p, size_t) noexcept { FreeBlock(p); }
void operator delete[](void* p, size_t) noexcept { FreeBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { FreeBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { FreeBlock(p); }
void operator delete(void* p, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete[](void* p, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete(void* p, size_t, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete[](void* p, size_t, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete(void* p, std::align_val_t al, const std::nothrow_t&) noexcept { AlignedFree(p, al); }
void operator delete[](void* p, std::align_val_t al, const std::nothrow_t&) noexcept { AlignedFree(p, al); }
