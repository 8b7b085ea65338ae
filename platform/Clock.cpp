/*
 * Wraps clock_gettime in Windows-style calls: a monotonic nanosecond counter with a frequency of
 * 10^9, monotonic milliseconds, and local wall-clock time in SYSTEMTIME field order.
 */
#include "platform/Clock.h"

#include <ctime>

namespace vplat {

uint64_t QueryPerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds, so counter divided by the frequency below gives seconds.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t QueryPerformanceFrequency() { return 1000000000ull; }

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

SystemTime GetLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t secs = ts.tv_sec;
    tm local{};
    // localtime_r fills the caller's tm instead of a shared static one.
    localtime_r(&secs, &local);
    SystemTime st{};
    st.year = static_cast<uint16_t>(local.tm_year + 1900);
    st.month = static_cast<uint16_t>(local.tm_mon + 1);
    st.dayOfWeek = static_cast<uint16_t>(local.tm_wday);  // 0 = Sunday, as SYSTEMTIME has it
    st.day = static_cast<uint16_t>(local.tm_mday);
    st.hour = static_cast<uint16_t>(local.tm_hour);
    st.minute = static_cast<uint16_t>(local.tm_min);
    // A leap second reads as 60 in tm; SYSTEMTIME stops at 59.
    st.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Milliseconds come from the same reading as the seconds, so the two fields agree.
    st.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return st;
}

}  // namespace vplat
