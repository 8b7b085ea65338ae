#pragma once
// The base that ignores every method of IQspSIPProtocol (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"

LB_DECLARE_IGNORING(IQspSIPProtocol, LB_METHODS_IQspSIPProtocol)
