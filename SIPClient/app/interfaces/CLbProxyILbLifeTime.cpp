/*
 * Generates the ILbLifeTime proxy's members from its method list.
 */
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"

LB_DEFINE_PROXY(ILbLifeTime, kIIDText_ILbLifeTime)
