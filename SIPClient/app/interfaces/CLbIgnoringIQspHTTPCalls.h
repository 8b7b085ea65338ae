#pragma once
// The base that ignores every method of IQspHTTPCalls (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"

LB_DECLARE_IGNORING(IQspHTTPCalls, LB_METHODS_IQspHTTPCalls)
