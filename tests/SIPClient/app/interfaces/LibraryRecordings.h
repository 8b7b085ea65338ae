#pragma once
// Recording sinks of the library's timer and socket events, shared by the programs' test
// files so each interface has one recording class.
#include "RecordingSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

namespace {

VANTRO_DECLARE_RECORDING(ILbTimerSink, LB_METHODS_ILbTimerSink)
VANTRO_DECLARE_RECORDING(ILbConnectionSink, LB_METHODS_ILbConnectionSink)

}  // namespace
