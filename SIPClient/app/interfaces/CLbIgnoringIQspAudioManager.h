#pragma once
// The base that ignores every method of IQspAudioManager (see CLbIgnoring.h).
#include "SIPClient/app/interfaces/CLbIgnoring.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"

LB_DECLARE_IGNORING(IQspAudioManager, LB_METHODS_IQspAudioManager)
