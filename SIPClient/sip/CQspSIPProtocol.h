#pragma once
// The SIP protocol component: owns the SIP socket, the per-account registration records and,
// in time, the lines, calls and transactions. Runs on its own queue thread; its peers are
// reached through their proxies.
//
// Network edge:
// - Listening: the socket is opened through the connection server; when it fails the next try
//   is a 750 ms timer (the thread keeps serving its queue), and after every eight failures in a
//   row the port moves up by one.
// - Receiving: each datagram is copied NUL-terminated, logged (secrets masked), parsed; a
//   request gets "received"/"rport" on its top Via; then DispatchReceived takes it.
// - Sending: SendMessage writes, logs (secrets masked) and transmits a message.
#include <cstdint>
#include <memory>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/transport/CQspRegistrationRecords.h"

class CLbConnectionServer;

class CQspSIPProtocol : public CLbLifeTime,
                        public ILbTimerSink,
                        public CLbIgnoringILbConnectionSink,
                        public CLbIgnoringIQspSIPProtocol {
public:
    using TRegistrationInfo = TQspRegistrationInfo;

    // Failed listens in a row after which the port moves up by one.
    static constexpr int kListenFailuresBeforePortBump = 8;
    static constexpr uint32_t kListenRetryMs = 750;

    CQspSIPProtocol();
    ~CQspSIPProtocol() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();
    // Tests run the component without the application module.
    void SetConnectionServer(CLbConnectionServer* server) { m_pConnectionServer = server; }

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t OnListening(uint32_t connectionId) override;
    int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;
    int32_t OnClose(uint32_t connectionId) override;

    int32_t RequestCall(uint32_t line, const char* address, uint32_t accountId, const char* text) override;
    int32_t NotifyApplicationClose() override;
    int32_t NotifySettingsChanged() override;
    int32_t NotifyPacketArrivedFromBurrows(uint32_t address, uint16_t port, uint8_t* data, uint32_t length) override;

    // Registration records and the account look-ups built on them.
    void LoadRegistrationRecords();
    CQspProxyInfo* FindProxyInfo(int32_t proxyId, bool exact) { return m_Registrations.FindProxyInfo(proxyId, exact); }
    int32_t FindProxyIDForRequest(const CLbIpAddress& source, const CQspSIPURL& to, const CQspSIPURL& requestURI,
                                  bool* byName) {
        return m_Registrations.FindProxyIDForRequest(source, to, requestURI, byName);
    }
    CQspContact GetLocalContact(int32_t proxyId);
    CQspSIPURL GetLocalSIPURL(int32_t proxyId, bool addRport, const CLbIpAddress& destination);
    CLbString GetDisplayNameForProxy(int32_t proxyId) { return FindProxyInfo(proxyId, false)->GetDisplayName(); }
    CLbString GetAuthorizationUsernameForProxy(int32_t proxyId) {
        return FindProxyInfo(proxyId, false)->GetAuthorizationUsername();
    }
    CLbString GetPasswordForProxy(int32_t proxyId) { return FindProxyInfo(proxyId, false)->GetPassword(); }
    // Where a response goes by its top Via; 0.0.0.0 when that does not resolve (the caller's
    // dialog then supplies the fallbacks).
    CLbIpAddress GetResponseDestination(const CQspSIPMessage& response);

    // Writes, logs and transmits a message (marked compact first when the settings ask for
    // compact header names); dropped without socket or destination.
    void SendMessage(CQspSIPMessage& message, const CLbIpAddress& destination);
    // Sends one datagram and frees the buffer (library heap) in every case.
    void Transmit(const CLbIpAddress& destination, uint8_t* buffer, uint32_t length);
    // Logs, parses, stamps the top Via of a request and dispatches. The data need not be
    // NUL-terminated; nothing past length is read.
    void ReceiveMessage(const CLbIpAddress& source, const uint8_t* data, uint32_t length);

    uint32_t GetSocketConnectionId() const { return m_nConnectionId; }
    bool IsListening() const { return m_bListening; }
    const CLbIpAddress& GetListenAddress() const { return m_ListenAddress; }
    int32_t GetFirewallType() const { return m_nFirewallType; }

protected:
    // Takes a parsed message that passed the transport: responses as they are, requests with
    // the account that claims them (proxyId, -1 when none). Calls and transactions hook in here.
    virtual void DispatchReceived(std::unique_ptr<CQspSIPMessage> message, const CLbIpAddress& source,
                                  int32_t proxyId);

private:
    void LoadSettings();
    void OpenSocket();
    void Diagnostic(const CLbString& text);
    void LogMessage(bool sent, const CLbIpAddress& peer, const char* text, uint32_t length);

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
    CLbIpAddress m_ListenAddress;     // what the SIP socket binds: any local address, the SIP port
    CLbIpAddress m_LocalAddress;      // the listen address peers are told
    CLbIpAddress m_ExternalAddress;   // the NAT's outside address, when known
    CLbIpAddress m_BurrowsAddress;    // the relay's address for SIP; none until the relay reports one
    int32_t m_nFirewallType = 0;
    uint16_t m_nMappedPort = 0;       // the SIP socket's port as the NAT maps it, 0 unknown
    uint32_t m_nConnectionId = 0;     // 0 while no socket is open or opening
    bool m_bListening = false;
    int m_nFailedListens = 0;
    uint32_t m_nRetryTimer = 0;
    bool m_bStopping = false;
    bool m_bClosing = false;
    bool m_bUseCompactSIPMessages = false;
    CQspRegistrationRecords m_Registrations;
};
