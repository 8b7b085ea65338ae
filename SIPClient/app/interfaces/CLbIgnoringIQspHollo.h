#pragma once
// The base that ignores every method of IQspHollo (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspHollo.h"

LB_DECLARE_IGNORING(IQspHollo, LB_METHODS_IQspHollo)
