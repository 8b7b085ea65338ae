/*
 * Emits the ILbTimerSink proxy's constructor and destructor, binding its IID text.
 */
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

LB_DEFINE_PROXY(ILbTimerSink, kIIDText_ILbTimerSink)
