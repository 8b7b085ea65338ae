#pragma once
// The base that ignores every method of IQspRTPManager (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"

LB_DECLARE_IGNORING(IQspRTPManager, LB_METHODS_IQspRTPManager)
