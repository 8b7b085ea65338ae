#pragma once
// The base that ignores every method of IQspCodecManager (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"

LB_DECLARE_IGNORING(IQspCodecManager, LB_METHODS_IQspCodecManager)
