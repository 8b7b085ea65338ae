/*
 * Emits the IQspAudioManager proxy's constructor and destructor, bound to its IID text.
 */
#include "SIPClient/app/interfaces/IQspAudioManager.h"

LB_DEFINE_PROXY(IQspAudioManager, kIIDText_IQspAudioManager)
