#pragma once
// Events, manual-reset or auto-reset. A successful wait on an auto-reset event
// consumes it, also a wait with a zero time-out.
#include <cstddef>
#include <cstdint>

#include "platform/PlatformTypes.h"

namespace vplat {

class Event;

Event* CreateEvent(bool manualReset, bool initialState);  // null on failure
void CloseEvent(Event* ev);                               // null accepted
bool SetEvent(Event* ev);
bool ResetEvent(Event* ev);
// kWaitObject0, kWaitTimeout, or kWaitFailed (null event).
uint32_t WaitForEvent(Event* ev, uint32_t timeoutMs);
// Waits until every event is signalled (each consumed in turn); kInfinite only is needed by the program,
// a finite time-out bounds the whole wait, and a wait that times out gives back the signals it took.
uint32_t WaitForAllEvents(Event* const* events, size_t count, uint32_t timeoutMs);

}  // namespace vplat
