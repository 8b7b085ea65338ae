/*
 * Holds the one out-of-line definition of the IQspSIPUI proxy, keyed by its GUID text.
 */
#include "SIPClient/app/interfaces/IQspSIPUI.h"

LB_DEFINE_PROXY(IQspSIPUI, kIIDText_IQspSIPUI)
