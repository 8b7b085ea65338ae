#include "platform/Tls.h"

#include <limits.h>
#include <pthread.h>

#include <atomic>

namespace vplat {

namespace {

// Keys handed out and not yet freed. pthread leaves the use of a stale or foreign key
// undefined, so every access checks here first; lock-free because the heap and the error
// stack read their slots on every call.
constexpr uint32_t kMaxKeys = PTHREAD_KEYS_MAX;
std::atomic<bool> g_allocated[kMaxKeys];

bool IsAllocated(uint32_t index) { return index < kMaxKeys && g_allocated[index].load(std::memory_order_acquire); }

}  // namespace

uint32_t TlsAlloc() {
    pthread_key_t key;
    // No destructor: the owner of a stored value frees it at thread end.
    if (pthread_key_create(&key, nullptr) != 0) return kTlsOutOfIndexes;
    const auto index = static_cast<uint32_t>(key);
    if (index >= kMaxKeys) {
        pthread_key_delete(key);
        return kTlsOutOfIndexes;
    }
    g_allocated[index].store(true, std::memory_order_release);
    return index;
}

bool TlsFree(uint32_t index) {
    if (index >= kMaxKeys || !g_allocated[index].exchange(false)) return false;
    return pthread_key_delete(static_cast<pthread_key_t>(index)) == 0;
}

void* TlsGetValue(uint32_t index) {
    if (!IsAllocated(index)) return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(index));
}

bool TlsSetValue(uint32_t index, void* value) {
    if (!IsAllocated(index)) return false;
    return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

}  // namespace vplat
