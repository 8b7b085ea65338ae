#pragma once
// The RTP manager: owns the media transport of every call line. Per line it opens an RTP and
// an RTCP socket (even port and the next) through the connection server, tells the SIP module
// when they listen, carries encoded frames from the codec manager to the peer and received
// payloads back to it, and routes all of that through the Burrows relay in relay mode. The
// packet work itself is each line's CQspRTTPJitterBuffer.
//
// Runs on its own queue thread, where its control calls, timers and socket set-up events
// arrive. The per-frame work is done on the thread that has the frame: encoded frames on the
// encoding (audio) thread, received datagrams on the socket reactor's thread. So every entry
// takes the manager's lock, and received payloads are handed to the codec manager only once it
// is let go: no other component is called under it except through posts and sends.
//
// Whose media a line takes is CQspMediaSourceRule's decision (symmetric RTP with a probation
// run, sendonly peers heard, forks while the call is set up, a NAT's inner SDP address): the
// manager feeds it each RTP datagram's source, SSRC, sequence, timestamp and arrival time, each
// RTCP compound's reporter, the peer's SDP facts and, from the line's state, whether our SDP
// has gone out and whether it holds the call; and obeys it. Datagrams it drops are counted; each change of source is logged with
// both addresses, and our media goes to the followed source (the reverse-mapping rule).
#include "SIPClient/nat/CQspDiscoverExternalPortUsingSTUN.h"
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbListMap.h"
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/media/rtp/CQspMediaSourceRule.h"
#include "SIPClient/media/rtp/CQspRTTPJitterBuffer.h"
#include "SIPClient/sip/types/TFirewallType.h"
#include "platform/Socket.h"

class CLbConnectionServer;

class CQspRTPManager : public CLbLifeTime,
                       public ILbTimerSink,
                       public IQspRTTPJitterBufferSink,
                       public CLbIgnoringILbConnectionSink,
                       public IQspRTPManager {
public:
    // The periodic work (release of reordered packets, keep-alives, reports, STUN) runs at
    // most this often, and never later than a tick of this period would have run it; its timer
    // is set only for the time work is due, so a call whose frames flow in order wakes nobody
    // between reports.
    static constexpr uint32_t kTickMs = 60;
    // Frames come every few milliseconds: work due within this much runs with a frame instead
    // of on a wake-up of its own.
    static constexpr uint32_t kTickEarlyMs = 20;
    // Telephone-event packets go out at the packet interval: a finer tick runs while any line
    // has events to send.
    static constexpr uint32_t kEventTickMs = 10;
    // A new pair listens this long before the line is told it is ready (and our SDP names it):
    // a stream already sending to the port shows itself before anybody could know where to send,
    // which is no peer's (a stranger spraying our ports; two packet times of 20 ms media).
    static constexpr uint32_t kListenFirstMs = 2 * CQspMediaSourceRule::kOpeningMs;
    // Pause between a socket failure and the new pair, so the system lets the port go.
    static constexpr uint32_t kRestartDelayMs = 50;
    static constexpr int32_t kUnknownCloseDelayMs = 2000;
    static constexpr uint16_t kFallbackRTPPort = 5000;
    // The media side of one call line: its socket pair, the peer's addresses, the jitter buffer.
    struct TRTPLine {
        TRTPLine(CQspRTPManager* owner, uint32_t line);
        ~TRTPLine();
        TRTPLine(const TRTPLine&) = delete;
        TRTPLine& operator=(const TRTPLine&) = delete;

        CQspRTPManager* owner;
        uint32_t line;
        uint32_t state = 0;
        CLbIpAddress peerRTP;  // the source rule's answers, kept for the send paths
        CLbIpAddress peerRTCP;
        uint32_t rtpConnection = 0;
        uint32_t rtcpConnection = 0;
        bool rtpListening = false;
        bool rtcpListening = false;
        bool ready = false;
        uint64_t reportDueMs = 0;  // the line is told its pair is ready then; 0 = told, or not open
        uint16_t localPort = 0;
        uint16_t mappedPort = 0;
        bool relayRequested = false;
        uint16_t relayPort = 0;
        uint32_t restartTimer = 0;    // a restart due after a socket failure; 0 = none
        uint32_t foreignPackets = 0;  // datagrams dropped for coming from another source
        CQspMediaSourceRule sources;  // whose RTP the line takes
        bool ourSdpSent = false;      // our offer or answer has gone out
        bool peerSdpCame = false;     // the peer's SDP with an address has come
        CQspRTTPJitterBuffer buffer;
        // Learns the RTP socket's external port in the single-mapped-port NAT modes.
        CQspDiscoverExternalPortUsingSTUN stun;
    };

    CQspRTPManager();
    ~CQspRTPManager() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();
    // The connection server the sockets go through: the application module's unless one is
    // given here before stage 1.
    void SetConnectionServer(CLbConnectionServer* server) { m_pConnectionServer = server; }
    // Where the phone's own networks are read from when a peer's SDP names an inner address:
    // the system's interfaces unless a test gives another list here before any SDP.
    using TNetworkLister = std::function<bool(std::vector<vplat::IPv4Network>*)>;
    void SetLocalNetworks(TNetworkLister lister) { m_localNetworks = std::move(lister); }
    // The arrival time of each RTP datagram (milliseconds, monotonic), read once per datagram
    // on the receiving thread: the system's clock unless a test gives another before any call.
    using TArrivalClock = std::function<uint64_t()>;
    void SetArrivalClock(TArrivalClock clock) { m_arrivalClock = std::move(clock); }
    // When the line's own SDP goes out (the state that sends it is entered), on the arrivals'
    // clock: the system's unless a test gives another; with an arrival clock and none of this,
    // or where this gives 0, as the latest datagram came.
    void SetEventClock(TArrivalClock clock) { m_eventClock = std::move(clock); }

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    // IQspRTPManager
    int32_t StartRTP(uint32_t line) override;
    int32_t StopRTP(uint32_t line) override;
    int32_t SetState(uint32_t line, uint32_t state) override;
    int32_t NotifyLineHungUp(uint32_t line) override;
    int32_t RequestDTMF(uint32_t line, uint32_t digit) override;
    int32_t NotifyEncoded(uint32_t line, uint32_t timestamp, uint32_t codec, uint8_t* data, uint32_t length,
                          bool marker) override;
    int32_t NotifyPayloadNumber(uint32_t line, uint32_t sendPayloadType, uint32_t codec,
                                uint32_t receivePayloadType) override;
    int32_t NotifyPreferredCodecMagicNumber(uint32_t line, uint32_t magicNumber) override;
    int32_t NotifyPeerMedia(uint32_t line, CLbIpAddress media, bool sends, bool receives, CLbIpAddress signalling,
                            uint64_t sdpReadMs) override;
    int32_t SetSecurityKey(uint32_t line, const char* key) override;
    int32_t NotifyReloadSettings() override;
    int32_t NotifyNATMode(uint32_t mode) override;
    int32_t NotifyUseKestrelNAT(bool on) override;
    int32_t NotifyBurrowsRTPPorts(uint32_t line, uint16_t port) override;
    int32_t NotifyPacketArrivedFromBurrows(uint16_t flags, uint32_t line, uint32_t address, uint16_t port,
                                           uint8_t* data, uint32_t length) override;
    int32_t NotifyKeepAliveDurationOkay(uint32_t duration) override;

    // IQspRTTPJitterBufferSink
    int32_t NotifyPayloadReady(uint32_t line, uint32_t codec, uint32_t timestamp, uint8_t* data,
                               uint32_t length) override;
    int32_t SendRTPPacket(uint32_t line, uint8_t* data, uint32_t length) override;
    bool CanSendRTP(uint32_t line) override;
    int32_t SendRTCPPacket(uint32_t line, uint8_t* data, uint32_t length) override;
    int32_t NotifyVeilcodeState(uint32_t line, uint32_t state) override;
    uint32_t GetVeilcodeMode() override { return m_nEncryptionMode; }

    // ILbConnectionSink
    int32_t OnListening(uint32_t connectionId) override;
    int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;
    int32_t OnClose(uint32_t connectionId) override;

    // Inspection (diagnostics and tests); null for an unknown line. The socket thread changes a
    // line's record as datagrams arrive: read it through InspectLine while any may come.
    const TRTPLine* GetLine(uint32_t line) const { return FindLine(line); }
    // Calls `look` with the line's record (null for an unknown line) under the manager's lock.
    template <class F>
    void InspectLine(uint32_t line, F look) {
        TCall call(*this);
        look(static_cast<const TRTPLine*>(FindLine(line)));
    }

private:
    // The sink given to the line's sockets: datagrams are taken on the socket thread, every
    // other socket event goes through the proxy to the manager's thread as before.
    class TSocketSink final : public ILbConnectionSink {
    public:
        explicit TSocketSink(CQspRTPManager* owner) : m_pOwner(owner) {}
        TSocketSink(const TSocketSink&) = delete;
        TSocketSink& operator=(const TSocketSink&) = delete;

        HRESULT QueryInterface(const IID& iid, void** out) override { return Proxy()->QueryInterface(iid, out); }
        int32_t AddRef() override { return Proxy()->Reference(); }
        int32_t Release() override { return Proxy()->Unreference(); }
        int32_t Reference() override { return Proxy()->Reference(); }
        int32_t Unreference() override { return Proxy()->Unreference(); }
        int32_t SelfDelete() override { return 0; }
        int32_t DebugReference(const char* text, int32_t number) override {
            return Proxy()->DebugReference(text, number);
        }
        int32_t DebugUnreference(const char* text, int32_t number) override {
            return Proxy()->DebugUnreference(text, number);
        }
        int32_t OnListening(uint32_t id) override { return Proxy()->OnListening(id); }
        int32_t OnConnection(uint32_t id) override { return Proxy()->OnConnection(id); }
        int32_t OnAccept(uint32_t id, uint32_t listening, CLbIpAddress peer, uintptr_t socket) override {
            return Proxy()->OnAccept(id, listening, peer, socket);
        }
        int32_t OnDataArrived(uint32_t id, uint8_t* data, uint32_t length) override {
            return Proxy()->OnDataArrived(id, data, length);
        }
        int32_t OnPacketArrivedFrom(uint32_t id, CLbIpAddress from, uint8_t* data, uint32_t length) override {
            return m_pOwner->OnPacketArrivedFrom(id, from, data, length);
        }
        int32_t OnDataSendReady(uint32_t id) override { return Proxy()->OnDataSendReady(id); }
        int32_t OnClose(uint32_t id) override { return Proxy()->OnClose(id); }
        int32_t OnAdoptSocket(uint32_t id, uintptr_t socket) override { return Proxy()->OnAdoptSocket(id, socket); }

    private:
        ILbConnectionSink* Proxy() { return m_pOwner->m_proxyILbConnectionSink.GetInterface(); }
        CQspRTPManager* m_pOwner;
    };

    // A payload for the codec manager, handed on once the lock is let go.
    struct TPayload {
        uint32_t line, codec, timestamp;
        uint8_t* data;
        uint32_t length;
    };
    // Holds the lock for one entry; the outermost one hands the collected payloads on after
    // letting it go.
    class TCall {
    public:
        explicit TCall(CQspRTPManager& owner);
        ~TCall();
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;

    private:
        CQspRTPManager& m_owner;
    };

    void LoadSettings();
    TRTPLine* FindLine(uint32_t line) const;
    TRTPLine* EnsureLine(uint32_t line);
    void RemoveLine(uint32_t line);
    void RemoveAllLines();
    // Closes the line's sockets (and hands back its relay port); keepPorts leaves the local and
    // mapped ports for a restart on the same or the next pair.
    void StopLine(TRTPLine* info, bool keepPorts);
    void CancelRestart(TRTPLine* info);
    void Restart(TRTPLine* info);
    void ReportReady(TRTPLine* info);
    void Tick();
    // After a frame's work: the tick, when it is nearly due.
    void TickWithFrames();
    // Sets the tick's one-shot timer for the time the lines next have work (none when they
    // have none); a timer already set for that time or earlier stays.
    void Schedule();
    void PumpEvents();
    // The source rule's verdict on an RTP datagram, obeyed: true when it goes on to the buffer.
    bool AcceptMedia(TRTPLine* info, const CLbIpAddress& from, const uint8_t* data, uint32_t length);
    // Our media and reports go where the rule says (it is told the reverse-mapping setting):
    // peerRTP and peerRTCP are written here only.
    void Aim(TRTPLine* info);
    // An inner address (RFC 1918, RFC 6598, link-local) on none of the phone's own networks.
    bool IsInnerAddressElsewhere(const CLbIpAddress& address) const;
    // When the notice being handled was given, on the arrivals' clock, for our SDP going out
    // (see SetEventClock): the poster's time, as a busy thread may take it late.
    uint64_t EventMs() const;
    bool IsRelayMode() const { return QspIsFirewallTypeBurrowsWithRTP(static_cast<int32_t>(m_nNATMode)); }
    // Our RTP of the line goes out now: a sending state, somewhere to send it (the peer takes our
    // media) and a way out (the socket or the relay's port).
    bool CanSend(const TRTPLine& info) const;

    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspRTPManager, GetRegisterListHead(), kModuleGUIDText_CQspRTPManager)

    std::recursive_mutex m_lock;
    uint32_t m_nCallDepth = 0;
    std::vector<TPayload> m_Payloads;  // for the codec manager, from the entry holding the lock
    TSocketSink m_socketSink{this};
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspCodecManager* m_pCodecManager = nullptr;
    // The codec manager itself: received payloads are decoded on the receiving thread.
    IQspCodecManager* m_pCodecDirect = nullptr;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    IQspBurrows* m_pBurrows = nullptr;
    bool m_bTerminating = false;
    uint32_t m_nTimerId = 0;
    uint64_t m_nTimerDue = 0;  // when the tick's timer fires; meaningful while it is set
    uint64_t m_nLastTickMs = 0;
    uint32_t m_nEventTimerId = 0;
    CLbListMap<uint32_t, TRTPLine*> m_Lines{101, 11};        // owned
    CLbListMap<uint32_t, TRTPLine*> m_Connections{101, 11};  // connection id -> its line
    CLbListMap<uint32_t, uint32_t> m_Restarts{101, 11};      // restart timer id -> line
    bool m_bObeyReverseUDPMappingRules = true;
    bool m_bSendRTCPMessages = true;
    uint32_t m_nEncryptionMode = 5;
    uint32_t m_nNATMode = 0;
    bool m_bUseKestrelNAT = false;
    CLbConnectionServer* m_pConnectionServer = nullptr;
    TNetworkLister m_localNetworks = vplat::LocalIPv4Networks;
    TArrivalClock m_arrivalClock;
    TArrivalClock m_eventClock;
};
