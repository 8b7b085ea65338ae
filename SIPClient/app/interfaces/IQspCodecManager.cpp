/*
 * Emits the IQspCodecManager proxy's constructor and destructor, bound to its IID text.
 */
#include "SIPClient/app/interfaces/IQspCodecManager.h"

LB_DEFINE_PROXY(IQspCodecManager, kIIDText_IQspCodecManager)
