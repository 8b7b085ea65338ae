#pragma once
#include <cstdint>

namespace vplat {

// Monotonic counter and its frequency (ticks per second); never goes back.
uint64_t QueryPerformanceCounter();
uint64_t QueryPerformanceFrequency();
// Monotonic milliseconds since an arbitrary origin (system start).
uint64_t MonotonicMs();

struct SystemTime {  // local wall-clock time, SYSTEMTIME field order
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
SystemTime GetLocalTime();

}  // namespace vplat
