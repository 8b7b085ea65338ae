#pragma once
// The HTTP calls client: messages check, provisioning, login, balance and upgrade notices.
// Runs on its own queue thread; its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

class CQspHTTPCalls : public CLbLifeTime, public ILbTimerSink, public CLbIgnoringIQspHTTPCalls {
public:
    CQspHTTPCalls();
    ~CQspHTTPCalls() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspHTTPCalls, GetRegisterListHead(), kModuleGUIDText_CQspHTTPCalls)

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
};
