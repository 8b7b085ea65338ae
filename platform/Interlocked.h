#pragma once
// Interlocked operations on plain 32-bit variables; each returns the new value
// (Exchange returns the old one).
#include <atomic>
#include <cstdint>

namespace vplat {

inline int32_t InterlockedIncrement(volatile int32_t* p) {
    return std::atomic_ref<int32_t>(*const_cast<int32_t*>(p)).fetch_add(1) + 1;
}
inline int32_t InterlockedDecrement(volatile int32_t* p) {
    return std::atomic_ref<int32_t>(*const_cast<int32_t*>(p)).fetch_sub(1) - 1;
}
inline int32_t InterlockedExchange(volatile int32_t* p, int32_t v) {
    return std::atomic_ref<int32_t>(*const_cast<int32_t*>(p)).exchange(v);
}

}  // namespace vplat
