#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"

LB_DEFINE_PROXY(ILbConnectionSink, kIIDText_ILbConnectionSink)
