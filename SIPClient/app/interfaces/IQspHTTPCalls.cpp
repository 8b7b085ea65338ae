/*
 * Emits the IQspHTTPCalls proxy's constructor and destructor, bound to its IID text.
 */
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"

LB_DEFINE_PROXY(IQspHTTPCalls, kIIDText_IQspHTTPCalls)
