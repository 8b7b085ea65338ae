/*
 * Emits the IQspHollo proxy's constructor and destructor, bound to its IID text.
 */
#include "SIPClient/app/interfaces/IQspHollo.h"

LB_DEFINE_PROXY(IQspHollo, kIIDText_IQspHollo)
