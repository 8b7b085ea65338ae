#pragma once
// The Burrows relay client: tunnels SIP and RTP through firewalls over TCP.
// Runs on its own queue thread; its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

class CQspBurrows : public CLbLifeTime, public ILbTimerSink, public CLbIgnoringILbConnectionSink, public CLbIgnoringIQspBurrows {
public:
    CQspBurrows();
    ~CQspBurrows() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspBurrows, GetRegisterListHead(), kModuleGUIDText_CQspBurrows)

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
};
