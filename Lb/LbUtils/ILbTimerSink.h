#pragma once
// Receiver of timer events. event: 0 = the timer is due, 1 = removed by RemoveTimer,
// 2 = released by the service (a one-shot timer after it fired, or at service end).
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"

// {0748D919-D117-4e0b-9835-04F37942A5E5}
constexpr IID IID_ILbTimerSink = {0x0748D919, 0xD117, 0x4e0b, {0x98, 0x35, 0x04, 0xF3, 0x79, 0x42, 0xA5, 0xE5}};
constexpr const char* kIIDText_ILbTimerSink = "{0748D919-D117-4e0b-9835-04F37942A5E5}";

class ILbTimerSink : public ILbReference {
public:
    enum : uint32_t { kEventFired = 0, kEventRemoved = 1, kEventReleased = 2 };

    virtual int32_t NotifyTimeEvent(uint32_t id, uint32_t event) = 0;

protected:
    ~ILbTimerSink() = default;
};
