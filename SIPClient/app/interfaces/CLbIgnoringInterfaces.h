#pragma once
// Bases that answer every method of an interface with 0 and otherwise do nothing, except that
// byte buffers handed over with a call are freed (the receiver owns them). A module derives
// from CLbIgnoring<Iface> for an interface whose methods it does not serve yet, or serves only
// in part, and overrides the methods it handles.
#include <cstdint>
#include <type_traits>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspHollo.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/app/interfaces/IQspSMSManagerSink.h"
#include "SIPClient/app/interfaces/IQspUSB.h"

template <class... A>
int32_t LbIgnoreCall(A... args) {
    auto release = [](auto value) {
        if constexpr (std::is_same_v<decltype(value), uint8_t*>) LbHeapFree(&value);
    };
    (release(args), ...);
    return 0;
}

#define LB_IGNORED_METHOD(Name, Params, Args) \
    int32_t Name Params override { return LbIgnoreCall Args; }
#define LB_IGNORED_METHOD0(Name) \
    int32_t Name() override { return 0; }

#define LB_DECLARE_IGNORING(Iface, List)                 \
    class CLbIgnoring##Iface : public Iface {            \
    public:                                              \
        List(LB_IGNORED_METHOD, LB_IGNORED_METHOD0)      \
                                                         \
    protected:                                           \
        ~CLbIgnoring##Iface() = default;                 \
    };

LB_DECLARE_IGNORING(ILbConnectionSink, LB_METHODS_ILbConnectionSink)
LB_DECLARE_IGNORING(IQspSIPProtocol, LB_METHODS_IQspSIPProtocol)
LB_DECLARE_IGNORING(IQspSIPUI, LB_METHODS_IQspSIPUI)
LB_DECLARE_IGNORING(IQspSMSManagerSink, LB_METHODS_IQspSMSManagerSink)
LB_DECLARE_IGNORING(IQspAudioManager, LB_METHODS_IQspAudioManager)
LB_DECLARE_IGNORING(IQspCodecManager, LB_METHODS_IQspCodecManager)
LB_DECLARE_IGNORING(IQspRTPManager, LB_METHODS_IQspRTPManager)
LB_DECLARE_IGNORING(IQspHTTPCalls, LB_METHODS_IQspHTTPCalls)
LB_DECLARE_IGNORING(IQspUSB, LB_METHODS_IQspUSB)
LB_DECLARE_IGNORING(IQspBurrows, LB_METHODS_IQspBurrows)
LB_DECLARE_IGNORING(IQspHollo, LB_METHODS_IQspHollo)
