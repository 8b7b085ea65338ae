#pragma once
// The user-interface component: owns the main window and every other window of the program,
// on the registrar queue thread. Its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "platform/PlatformTypes.h"

class CQspSIPUI : public CLbLifeTime,
                  public ILbTimerSink,
                  public CLbIgnoringIQspSIPUI,
                  public CLbIgnoringIQspSMSManagerSink {
public:
    // Registration state that NotifyRegister reports once an account is registered.
    static constexpr uint32_t kRegistered = 2;

    CQspSIPUI();
    ~CQspSIPUI() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t NotifyRegister(uint32_t state) override;

    // Places a call to the dial string on the first line; nothing for an empty one.
    void Dial(const char* dialString);
    vplat::HWND GetMainWindow() const { return m_hMainWindow; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSMSManagerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPUI, GetRegisterListHead(), kModuleGUIDText_CQspSIPUI)

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspHTTPCalls* m_pHTTPCalls = nullptr;
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspUSB* m_pUSB = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspBurrows* m_pBurrows = nullptr;
    IQspHollo* m_pHollo = nullptr;

    vplat::HWND m_hMainWindow = 0;
};
