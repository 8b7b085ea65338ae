#pragma once
// The time and chance a jitter buffer depends on, injected so tests drive it step by step.
#include <cstdint>

#include "SIPClient/media/rtp/QspRTPPacket.h"

class IQspRTPClock {
public:
    // Monotonic milliseconds: arrival times, hold times and send intervals.
    virtual uint64_t NowMs() = 0;
    // Wall-clock time for sender reports.
    virtual QspRTP::TNtpTime NowNTP() = 0;
    // Blocks the caller for the pacing of telephone-event packets.
    virtual void Wait(uint32_t ms) = 0;
    // A uniformly drawn 32-bit value (SSRC bytes).
    virtual uint32_t Random32() = 0;

protected:
    ~IQspRTPClock() = default;
};

// The process's clocks: the library's millisecond clock, UTC from the system, the library's
// random source.
class CQspRTPSystemClock final : public IQspRTPClock {
public:
    uint64_t NowMs() override;
    QspRTP::TNtpTime NowNTP() override;
    void Wait(uint32_t ms) override;
    uint32_t Random32() override;

    static CQspRTPSystemClock& GetInstance();
};
