#pragma once
// The relay client module. It decides, from the firewall type its STUN discovery finds and
// the relay settings, whether SIP (and RTP) must go through a relay server; while they must,
// it keeps one logged-in TCP session to a relay server (CQspBurrowsSession) and carries the
// SIP module's and the RTP manager's packets through the ports the server grants
// (CQspBurrowsPorts). Its two UDP sockets serve the discovery and the datagram path to the
// relay.
//
// Runs on its own queue thread; every entry point arrives through the module's proxies, and
// the peers are reached through theirs. The thread never sleeps: every wait (before the next
// connection attempt, before answering a port request that cannot be granted, before
// reopening the UDP sockets) is a one-shot timer. The tick stops while it has nothing to do
// (no relay session to guard): the discovery's steps are then woken at the moment they are due
// (a resend, a time-out, the end of an idle period); work that comes in arms the tick again.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbParkingTick.h"
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/services/burrows/CQspRelayedPacketBacklog.h"
#include "SIPClient/services/relay/CQspBurrowsPorts.h"
#include "SIPClient/services/relay/CQspBurrowsSession.h"
#include "SIPClient/nat/CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN.h"

class CLbConnectionServer;

class CQspBurrows : public CLbLifeTime,
                    public ILbTimerSink,
                    public CLbIgnoringILbConnectionSink,
                    public IQspBurrows,
                    private IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink,
                    private IQspBurrowsSessionHost,
                    private IQspBurrowsPortsHost {
public:
    // The tick when the discovery asks for none, and the longest it may ask for.
    static constexpr uint32_t kTickMs = 5000;
    // An external address change is passed on at most this often.
    static constexpr uint64_t kAddressChangeSpacingMs = 60000;
    // A port request that cannot be granted is answered "none" after this wait, so that a
    // requester that asks again at once does not spin.
    static constexpr uint32_t kRefusedPortAnswerMs = 200;
    // Closed UDP sockets are opened again after this wait; after this many reopenings
    // without a successful listen both ports move up by one.
    static constexpr uint32_t kUDPReopenMs = 500;
    static constexpr uint32_t kUDPReopenLimit = 10;

    // What the module reaches outside itself; tests put their own in. Empty members use the
    // application's: its connection server, the module's own proxies, the millisecond clock,
    // the application timer, and the listen-SIP address with the ports derived from it.
    struct TEnvironment {
        CLbConnectionServer* connectionServer = nullptr;
        ILbConnectionSink* connectionSink = nullptr;
        std::function<uint64_t()> now;
        // (period, repeat) -> timer id whose events reach NotifyTimeEvent; and its removal.
        std::function<uint32_t(uint32_t ms, bool repeat)> addTimer;
        std::function<void(uint32_t id)> removeTimer;
        // The SIP-side and RTP-side local addresses of the UDP sockets.
        std::function<void(CLbIpAddress* sipSide, CLbIpAddress* rtpSide)> localAddresses;
        // The address both UDP sockets bind (port unused): all-zero binds every local address.
        std::function<void(CLbIpAddress* bind)> bindAddress;
    };

    CQspBurrows();
    ~CQspBurrows() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t OnListening(uint32_t connectionId) override;
    int32_t OnConnection(uint32_t connectionId) override;
    int32_t OnDataArrived(uint32_t connectionId, uint8_t* data, uint32_t length) override;
    int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;
    int32_t OnDataSendReady(uint32_t connectionId) override;
    int32_t OnClose(uint32_t connectionId) override;

    int32_t NotifyDiscoverNAT() override;
    int32_t NotifyReloadSettings() override;
    int32_t NotifyNATMode(uint32_t firewallType) override;
    int32_t NotifyRequestSIPPort() override;
    int32_t NotifyRequestRTPPorts(uint32_t line) override;
    int32_t NotifyRequestClosePort(uint16_t port) override;
    int32_t NotifySendPacket(uint16_t fromPort, uint32_t address, uint16_t port, uint8_t* data,
                             uint32_t length) override;
    int32_t RequestEngageVeilcode(const char* remoteUserAtHost, GUID conversation) override;

    // For tests: the environment and the peers (normally found at stage 1; referenced here).
    void SetEnvironment(TEnvironment environment) { m_Environment = std::move(environment); }
    void SetPeers(IQspSIPProtocol* sip, IQspRTPManager* rtp, IQspSIPUI* ui);
    // Runs after every piece of work on the module's thread (a work-done hook there): stops the
    // tick when nothing needs it, arms it again when something does.
    void AfterWork();

    // Inspection for tests and diagnostics.
    const CQspBurrowsSession& GetSession() const { return m_Session; }
    const CQspBurrowsPorts& GetPorts() const { return m_Ports; }
    CQspRelayedPacketBacklog& GetSIPBacklog() { return m_SIPBacklog; }
    uint32_t GetEffectiveFirewallType() const { return m_nEffectiveFirewallType; }
    bool IsNATModeKnown() const { return m_bNATModeKnown; }
    bool IsUDPListening() const { return m_bUDPListening; }
    bool IsTickStopped() const { return m_Tick.IsParked(); }
    const CLbIpAddress& GetNATFirewallAddress() const { return m_NATFirewallAddress; }
    const CLbIpAddress& GetSIPSideAddress() const { return m_SIPSideAddress; }
    const CLbIpAddress& GetRTPSideAddress() const { return m_RTPSideAddress; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspBurrows, GetRegisterListHead(), kModuleGUIDText_CQspBurrows)

    CLbConnectionServer* ConnectionServer() const;
    ILbConnectionSink* ConnectionSink();
    uint32_t AddTimer(uint32_t ms, bool repeat);
    void RemoveTimer(uint32_t id);
    // Arms a one-shot wake-up for a deferred step; every wake-up runs whatever is due.
    void WakeIn(uint32_t ms);
    void RunDue();

    void ReloadSettingsAndConnect();
    // The external address the SIP and RTP sides tell peers: the settings', else the one found.
    void PublishNATFirewallAddress();
    void ReopenUDPSockets();
    void OpenUDPSockets();
    void CloseUDPSockets();
    void CloseStray(uint32_t id);
    void Tick();
    // True when only the discovery has timed work, or none: `due` is then when its next step is
    // (kNeverDue: not until work comes in).
    bool TickQuietUntil(uint64_t* due);
    void StopTickWhileQuiet(uint64_t due);
    static constexpr uint64_t kNeverDue = ~0ull;
    void ResumeTick();
    static void OnWorkDone(void* context);
    void Diagnostic(const char* text);

    // The discovery's sink.
    void OnFirewallTypeDiscovered(int32_t firewallType, const CLbIpAddress& mappedAddress) override;
    void SetTimerInterval(uint32_t ms) override;
    void SendSTUNPacket(const CLbIpAddress& destination, uint8_t* data, uint32_t length, bool secondSocket) override;
    void OnPortOpenDurationOkay(uint32_t ms) override;
    void OnMappedAddressChanged() override;

    // The session's host.
    uint64_t Now() override;
    void ScheduleConnect(uint32_t ms) override;
    void NotifyBurrows(uint32_t mode) override;
    void NotifyBurrowsReady(uint32_t externalIP, bool startNewSession) override;
    void NotifyVeilcodeInfo() override;
    void NotifyEngagedVeilcode(const char* remoteUserAtHost, const GUID& conversation, uint32_t errorCode,
                               const char* reason, const char* cipherKey) override;
    void SendDatagram(const CLbIpAddress& to, uint8_t* frame, uint32_t length) override;
    void AddDiagnosticInformation(const char* text) override;
    void OnSessionMessage(CQspMarshalMessage* message) override;
    void OnNewSession() override;

    // The ports' host.
    void NotifyBurrowsSIPPort(uint16_t port) override;
    void NotifyBurrowsPortMode(uint32_t mode) override;
    void NotifySIPPacketArrivedFromBurrows(uint32_t sourceIP, uint16_t sourcePort, uint8_t* packet,
                                           uint32_t length) override;
    void NotifyBurrowsRTPPorts(uint32_t line, uint16_t portBase) override;
    void NotifyRTPPacketArrivedFromBurrows(uint16_t relayPort, uint32_t line, uint32_t sourceIP, uint16_t sourcePort,
                                           uint8_t* packet, uint32_t length) override;

    TEnvironment m_Environment;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    CLbParkingTick m_Tick{kTickMs};        // stopped while quiet
    uint64_t m_qwParkWakeDue = kNeverDue;  // while stopped: when its wake is set for
    bool m_bWorkHooked = false;
    bool m_bStopping = false;

    std::string m_Host;
    bool m_bSettingsRead = false;
    // Init's second stage has read the settings and attached the session. The modules start side
    // by side, so the SIP module may ask for the NAT mode before: the discovery then waits for
    // the start (before it neither the relay servers nor the use setting are known, and the mode
    // told would leave the relay out).
    bool m_bStarted = false;
    bool m_bDiscoveryWaitingForStart = false;
    int32_t m_nUseSetting = -1;
    int32_t m_nForceRTPSetting = -1;
    bool m_bNATModeKnown = false;
    uint32_t m_nEffectiveFirewallType = 0;
    uint32_t m_nDiscoveredFirewallType = 0;
    CLbIpAddress m_SIPSideAddress;
    CLbIpAddress m_RTPSideAddress;
    CLbIpAddress m_BindAddress;  // what the UDP sockets bind: the named listen address, else any
    uint32_t m_aUDPConnectionIds[2] = {0, 0};
    bool m_bUDPListening = false;
    uint32_t m_nUDPReopenCount = 0;

    // Deferred steps (0: none due).
    uint64_t m_qwConnectDue = 0;
    uint64_t m_qwUDPReopenDue = 0;
    uint64_t m_qwSIPPortAnswerDue = 0;
    struct TRefusedRTPPorts {
        uint32_t line;
        uint64_t due;
    };
    std::vector<TRefusedRTPPorts> m_RefusedRTPPorts;
    std::vector<uint32_t> m_WakeTimerIds;

    CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN m_Discovery;
    uint32_t m_nPortOpenDuration = 0;
    CLbIpAddress m_NATFirewallAddress;
    uint64_t m_qwLastAddressChangeReport = 0;
    bool m_bAddressChangeReported = false;

    CQspBurrowsSession m_Session;
    CQspBurrowsPorts m_Ports;
    // Relayed packets handed on and not yet taken, bounded per receiving module.
    CQspRelayedPacketBacklog m_SIPBacklog{"SIP module"};
    CQspRelayedPacketBacklog m_RTPBacklog{"RTP manager"};
};
