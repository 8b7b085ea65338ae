#pragma once
// The USB handset: keys and ringing of a handset plugged into the machine.
// Runs on its own queue thread; its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"

class CQspUSB : public CLbLifeTime, public CLbIgnoringIQspUSB {
public:
    CQspUSB();
    ~CQspUSB() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspUSB, GetRegisterListHead(), kModuleGUIDText_CQspUSB)

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
};
