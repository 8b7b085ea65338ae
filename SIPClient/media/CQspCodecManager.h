#pragma once
// The codec manager: encodes and decodes the audio frames of every line.
// Runs on its own queue thread; its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

class CQspCodecManager : public CLbLifeTime, public ILbTimerSink, public CLbIgnoringIQspCodecManager {
public:
    CQspCodecManager();
    ~CQspCodecManager() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspCodecManager, GetRegisterListHead(), kModuleGUIDText_CQspCodecManager)

    IQspRTPManager* m_pRTPManager = nullptr;
    IQspAudioManager* m_pAudioManager = nullptr;
};
