#pragma once
// The base that ignores every method of IQspUSB (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspUSB.h"

LB_DECLARE_IGNORING(IQspUSB, LB_METHODS_IQspUSB)
