/*
 * Holds the one out-of-line definition of the IQspUSB proxy, keyed by its GUID text.
 */
#include "SIPClient/app/interfaces/IQspUSB.h"

LB_DEFINE_PROXY(IQspUSB, kIIDText_IQspUSB)
