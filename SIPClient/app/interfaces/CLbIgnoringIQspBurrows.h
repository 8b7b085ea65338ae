#pragma once
// The base that ignores every method of IQspBurrows (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"

LB_DECLARE_IGNORING(IQspBurrows, LB_METHODS_IQspBurrows)
