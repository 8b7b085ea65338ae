#pragma once
// The base that ignores every method of IQspSIPUI (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"

LB_DECLARE_IGNORING(IQspSIPUI, LB_METHODS_IQspSIPUI)
