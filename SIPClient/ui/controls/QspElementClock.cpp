/*
 * Answers the element clock: the installed test function, else LbGetTimeMs.
 */
#include "SIPClient/ui/controls/QspElementClock.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {
QspElementClockFn g_clock = nullptr;
}

uint64_t QspElementNowMs() { return g_clock ? g_clock() : LbGetTimeMs(); }

// Returns the clock it replaces, so a test can restore it.
QspElementClockFn QspSetElementClock(QspElementClockFn clock) {
    QspElementClockFn previous = g_clock;
    g_clock = clock;
    return previous;
}
