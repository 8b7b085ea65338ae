#pragma once
// Proxy of ILbLifeTime: the registrar's staged walk calls it and each stage runs on the
// module's own thread.
#include <cstdint>

#include "Lb/LbUtils/ILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

#define LB_METHODS_ILbLifeTime(M, M0)  \
    M(Init, (uint32_t stage), (stage)) \
    M(Done, (uint32_t stage), (stage)) \
    M(Custom, (uint32_t value), (value))

LB_DECLARE_PROXY(ILbLifeTime, LB_METHODS_ILbLifeTime, kIIDText_ILbLifeTime)
