/*
 * Supplies the real clock behind the RTP code: millisecond ticks from LbGetTimeMs, UTC wall-clock
 * time in NTP form, a blocking sleep and random words, all through one shared instance.
 */
#include <time.h>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/rtp/IQspRTPClock.h"

uint64_t CQspRTPSystemClock::NowMs() { return LbGetTimeMs(); }

QspRTP::TNtpTime CQspRTPSystemClock::NowNTP() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    // The UTC calendar fields go to CivilTimeToNTP with the sub-second part cut to whole
    // milliseconds, e.g. tv_nsec 123456789 gives 123.
    return QspRTP::CivilTimeToNTP(static_cast<uint32_t>(utc.tm_year + 1900), static_cast<uint32_t>(utc.tm_mon + 1),
                                  static_cast<uint32_t>(utc.tm_mday), static_cast<uint32_t>(utc.tm_hour),
                                  static_cast<uint32_t>(utc.tm_min), static_cast<uint32_t>(utc.tm_sec),
                                  static_cast<uint32_t>(now.tv_nsec / 1000000));
}

void CQspRTPSystemClock::Wait(uint32_t ms) {
    timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time still to go back into delay, so each retry sleeps
    // only the remainder.
    while (nanosleep(&delay, &delay) != 0) {}
}

uint32_t CQspRTPSystemClock::Random32() { return LbGetRandomInRange(0xFFFFFFFFu, 0); }

CQspRTPSystemClock& CQspRTPSystemClock::GetInstance() {
    // Constructed on the first call; Init falls back to this instance when given no clock.
    static CQspRTPSystemClock clock;
    return clock;
}
