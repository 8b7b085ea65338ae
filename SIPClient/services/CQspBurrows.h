#pragma once
// The Burrows relay client: tunnels SIP and RTP through firewalls over TCP.
// Runs on its own queue thread; its peers are reached through their proxies.
//
// It owns the STUN firewall discovery: the discovery's timer, its two UDP sockets (opened on
// the first discovery request) and the routing of their datagrams; the type found goes to the
// SIP module as the NAT mode, the open durations to the SIP module and the RTP manager.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/nat/CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN.h"

class CLbConnectionServer;

class CQspBurrows : public CLbLifeTime,
                    public ILbTimerSink,
                    public CLbIgnoringILbConnectionSink,
                    public CLbIgnoringIQspBurrows,
                    private IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    // The discovery's tick when it asks for none, and the longest it may ask for.
    static constexpr uint32_t kSTUNIdleTickMs = 5000;
    // An external address change is passed on at most this often.
    static constexpr uint64_t kAddressChangeSpacingMs = 60000;

    CQspBurrows();
    ~CQspBurrows() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;
    int32_t OnClose(uint32_t connectionId) override;

    int32_t NotifyDiscoverNAT() override;
    int32_t NotifyReloadSettings() override;

    // The external address the last discovery found (empty before one finished).
    const CLbIpAddress& GetDiscoveredAddress() const { return m_discoveredAddress; }

private:
    // The discovery's sink.
    void OnFirewallTypeDiscovered(int32_t firewallType, const CLbIpAddress& mappedAddress) override;
    void SetTimerInterval(uint32_t ms) override;
    void SendSTUNPacket(const CLbIpAddress& destination, uint8_t* data, uint32_t length, bool secondSocket) override;
    void OnPortOpenDurationOkay(uint32_t ms) override;
    void OnMappedAddressChanged() override;

    void OpenSTUNSockets();
    void CloseSTUNSockets();

    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspBurrows, GetRegisterListHead(), kModuleGUIDText_CQspBurrows)

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;

    CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN m_STUNDiscovery;
    CLbConnectionServer* m_pConnectionServer = nullptr;
    uint32_t m_aSTUNConnectionIds[2] = {0, 0};
    CLbIpAddress m_aSTUNLocalAddresses[2];
    uint32_t m_nSTUNTimerId = 0;
    CLbIpAddress m_discoveredAddress;
    uint64_t m_nLastAddressChangeNotice = 0;
    bool m_bAddressChangeNoticed = false;
    bool m_bClosing = false;
};
