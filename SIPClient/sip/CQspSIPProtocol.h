#pragma once
// The SIP protocol component: owns the SIP socket and, in time, the lines, calls and
// registrations. Runs on its own queue thread; its peers are reached through their proxies.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"

class CLbConnectionServer;

class CQspSIPProtocol : public CLbLifeTime,
                        public ILbTimerSink,
                        public CLbIgnoringILbConnectionSink,
                        public CLbIgnoringIQspSIPProtocol {
public:
    // Reopening a socket that keeps closing at once (its port taken, say) stops after this many.
    static constexpr int kMaxReopens = 3;

    CQspSIPProtocol();
    ~CQspSIPProtocol() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t OnListening(uint32_t connectionId) override;
    int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;
    int32_t OnClose(uint32_t connectionId) override;

    int32_t RequestCall(uint32_t line, const char* address, uint32_t accountId, const char* text) override;

    uint32_t GetSocketConnectionId() const { return m_nConnectionId; }

private:
    void LoadSettings();
    void OpenSocket();

    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPProtocol, GetRegisterListHead(), kModuleGUIDText_CQspSIPProtocol)

    IQspAudioManager* m_pAudioManager = nullptr;
    IQspCodecManager* m_pCodecManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspBurrows* m_pBurrows = nullptr;
    IQspHollo* m_pHollo = nullptr;
    IQspHTTPCalls* m_pHTTPCalls = nullptr;

    CLbConnectionServer* m_pConnectionServer = nullptr;
    CLbIpAddress m_ListenAddress;   // what the SIP socket binds: any local address, the SIP port
    uint32_t m_nConnectionId = 0;   // 0 while no socket is open or opening
    int m_nReopens = 0;             // reopens since the socket last came up
    bool m_bClosing = false;
};
