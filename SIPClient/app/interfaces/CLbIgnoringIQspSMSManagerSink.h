#pragma once
// The base that ignores every method of IQspSMSManagerSink (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspSMSManagerSink.h"

LB_DECLARE_IGNORING(IQspSMSManagerSink, LB_METHODS_IQspSMSManagerSink)
