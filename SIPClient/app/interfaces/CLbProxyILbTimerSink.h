#pragma once
// Proxy of ILbTimerSink: the timer thread calls it and the tick runs on the module's thread.
#include <cstdint>

#include "Lb/LbUtils/ILbTimerSink.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

#define LB_METHODS_ILbTimerSink(M, M0) M(NotifyTimeEvent, (uint32_t id, uint32_t event), (id, event))

LB_DECLARE_PROXY(ILbTimerSink, LB_METHODS_ILbTimerSink, kIIDText_ILbTimerSink)
