/*
 * Emits the IQspBurrows proxy's constructor and destructor, bound to its IID text.
 */
#include "SIPClient/app/interfaces/IQspBurrows.h"

LB_DEFINE_PROXY(IQspBurrows, kIIDText_IQspBurrows)
