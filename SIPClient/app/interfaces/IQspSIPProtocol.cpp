/*
 * Holds the one out-of-line definition of the IQspSIPProtocol proxy, keyed by its GUID text.
 */
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"

LB_DEFINE_PROXY(IQspSIPProtocol, kIIDText_IQspSIPProtocol)
