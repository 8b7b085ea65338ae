#pragma once
// The RTP manager: the RTP and RTCP streams of the call lines.
// Runs on its own queue thread; its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

class CQspRTPManager : public CLbLifeTime, public ILbTimerSink, public CLbIgnoringILbConnectionSink, public CLbIgnoringIQspRTPManager {
public:
    CQspRTPManager();
    ~CQspRTPManager() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspRTPManager, GetRegisterListHead(), kModuleGUIDText_CQspRTPManager)

    IQspAudioManager* m_pAudioManager = nullptr;
    IQspCodecManager* m_pCodecManager = nullptr;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspBurrows* m_pBurrows = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
};
