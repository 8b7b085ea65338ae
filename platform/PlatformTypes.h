#pragma once
// Basic types shared by the platform layer and the library above it.
#include <cstddef>
#include <cstdint>

namespace vplat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;      // wait without a time limit
constexpr uint32_t kWaitObject0 = 0;             // wait result: signalled
constexpr uint32_t kWaitTimeout = 258;           // wait result: time-out
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;    // wait result: anything else

// Window handle: an opaque non-zero number, never reused within a process.
using HWND = uintptr_t;

}  // namespace vplat
