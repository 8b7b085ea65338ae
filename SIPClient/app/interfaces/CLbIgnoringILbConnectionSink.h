#pragma once
// The base that ignores every method of ILbConnectionSink (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"

LB_DECLARE_IGNORING(ILbConnectionSink, LB_METHODS_ILbConnectionSink)
