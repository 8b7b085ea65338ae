/*
 * Holds the one out-of-line definition of the IQspSMSManagerSink proxy, keyed by its GUID text.
 */
#include "SIPClient/app/interfaces/IQspSMSManagerSink.h"

LB_DEFINE_PROXY(IQspSMSManagerSink, kIIDText_IQspSMSManagerSink)
