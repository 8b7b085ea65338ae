#pragma once
// The clock the elements read for auto-release and flashing: LbGetTimeMs unless a test installs
// its own. UI thread only.
#include <cstdint>

using QspElementClockFn = uint64_t (*)();

uint64_t QspElementNowMs();
// Null restores LbGetTimeMs; returns the clock replaced.
QspElementClockFn QspSetElementClock(QspElementClockFn clock);
