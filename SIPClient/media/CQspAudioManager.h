#pragma once
// The audio manager: sound devices, tones, mixing and conferencing.
// Runs on its own queue thread; its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

class CQspAudioManager : public CLbLifeTime, public ILbTimerSink, public CLbIgnoringIQspAudioManager {
public:
    CQspAudioManager();
    ~CQspAudioManager() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspAudioManager, GetRegisterListHead(), kModuleGUIDText_CQspAudioManager)

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspCodecManager* m_pCodecManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    IQspHollo* m_pHollo = nullptr;
};
