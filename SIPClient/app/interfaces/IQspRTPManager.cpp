/*
 * Emits the IQspRTPManager proxy's constructor and destructor, bound to its IID text.
 */
#include "SIPClient/app/interfaces/IQspRTPManager.h"

LB_DEFINE_PROXY(IQspRTPManager, kIIDText_IQspRTPManager)
