#include "SIPClient/media/CQspRTPManager.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/interfaces/CLbPacketBacklogStub.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/types/TFirewallType.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

// States in which audio goes out: connected, or early media.
bool IsSending(uint32_t s) {
    return QspIsLineStateConnected(static_cast<int32_t>(s)) ||
           s == static_cast<uint32_t>(eLineStateTryingSessionProgress);
}

// The states in which our SDP has gone out: with our INVITE (connecting on), with our answer
// (answering on), until the call is over.
bool IsAfterOurSdp(uint32_t s) {
    return s >= static_cast<uint32_t>(eLineStateConnecting) && s <= static_cast<uint32_t>(eLineStateCallOnHold);
}

// The states of a call we place, before its answer: those in which forks' early dialogs come.
bool IsBeforeAnswer(uint32_t s) {
    return s >= static_cast<uint32_t>(eLineStateConnecting) && s <= static_cast<uint32_t>(eLineStateQueued);
}

CQspMediaSourceRule::TEndpoint Endpoint(const CLbIpAddress& a) { return {a.GetAddress(), a.GetPort()}; }

struct TVeilcodeMessage {
    uint32_t code;
    const char* key;
};
constexpr TVeilcodeMessage kVeilcodeMessages[] = {
    {10, "ui_messages:NeitherPartyEngagedVeilcode"},
    {11, "ui_messages:RemotePartyEngagedVeilcode"},
    {12, "ui_messages:RemotePartyDisengagedVeilcode"},
    {13, "ui_messages:BothPartiesEngagedVeilcode"},
};

CQspRTTPJitterBuffer::TSettings LoadBufferSettings() {
    CQspRTTPJitterBuffer::TSettings s;
    s.holdTimeMs = static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:HoldInJitterBufferInMilliseconds"), 80));
    s.keepAlive = QspGetSettingInt(CLbString("settings:SendRTPKeepAliveMessages"), 1) != 0;
    s.keepAliveIntervalMs = static_cast<uint32_t>(
        QspGetSettingInt(CLbString("settings:SendRTPKeepAliveMessagesFrequencyInMilliseconds"), 10000));
    s.keepAlivePayloadType =
        static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:RTPKeepAliveBogusPayloadType"), 13));
    return s;
}

}  // namespace

// ---- line record --------------------------------------------------------------------------

CQspRTPManager::TRTPLine::TRTPLine(CQspRTPManager* manager, uint32_t number) : owner(manager), line(number) {
    buffer.Init(number, manager, nullptr, LoadBufferSettings());
    CLbIpAddress sip;
    CQspNetworkSettings::GetInstance().GetListenSIPAddress(&sip);
    CLbString name("unknown@");
    name += sip.GetAddressString(false);
    buffer.SetCanonicalName(name);
    // STUN requests leave through the same connection server as the line's sockets.
    stun.SetSender([manager](uint32_t connectionId, const CLbIpAddress& to, uint8_t* data, uint32_t length) {
        if (manager->m_pConnectionServer != nullptr)
            manager->m_pConnectionServer->WriteTo(connectionId, to, data, length);
        else LbHeapFree(&data);
    });
}

CQspRTPManager::TRTPLine::~TRTPLine() = default;

// ---- the lock -----------------------------------------------------------------------------

CQspRTPManager::TCall::TCall(CQspRTPManager& owner) : m_owner(owner) {
    m_owner.m_lock.lock();
    ++m_owner.m_nCallDepth;
}

CQspRTPManager::TCall::~TCall() {
    if (m_owner.m_nCallDepth == 1) m_owner.Schedule();
    if (--m_owner.m_nCallDepth != 0 || m_owner.m_Payloads.empty()) {
        m_owner.m_lock.unlock();
        return;
    }
    std::vector<TPayload> payloads;
    payloads.swap(m_owner.m_Payloads);
    // The codec manager outlives every frame in flight: the components are let go only after
    // the threads that carry frames have stopped.
    IQspCodecManager* codec = m_owner.m_bTerminating ? nullptr : m_owner.m_pCodecDirect;
    m_owner.m_lock.unlock();
    for (TPayload& p : payloads) {
        if (codec != nullptr) codec->Decode(p.line, p.codec, p.timestamp, p.data, p.length);
        else LbHeapFree(&p.data);
    }
}

// ---- life cycle ---------------------------------------------------------------------------

CQspRTPManager::CQspRTPManager() = default;

CQspRTPManager::~CQspRTPManager() {
    // Without a stage 5 (a component that never ran) no socket is open; the records still go.
    m_bTerminating = true;
    RemoveAllLines();
}

void CQspRTPManager::InitMembers() {
    // The C library's generator is shared with code that draws from it without seeding.
    std::srand(static_cast<unsigned>(LbGetTimeMs()));
}

int32_t CQspRTPManager::Init(uint32_t stage) {
    TCall call(*this);
    if (stage == 1) {
        QspLogLine("CQspRTPManager::Init protocol thread starting...");
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pCodecManager = QspFindPeer<IQspCodecManager>(kModuleGUIDText_CQspCodecManager);
        m_pCodecDirect = QspDirectPeer(m_pCodecManager);
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pBurrows = QspFindPeer<IQspBurrows>(kModuleGUIDText_CQspBurrows);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspRTPManager", m_pAudioManager, m_pCodecManager, m_pSIPProtocol, m_pBurrows, m_pSIPUI);
        // Taken now, not with the settings: the other components' stage 2 runs beside this
        // one's, so the SIP module may register and a call ask for its ports before this
        // component's stage 2 has come, and a pair asked for without a server never opened.
        if (m_pConnectionServer == nullptr) {
            IQspProgram* program = QspGetProgram();
            if (program != nullptr) m_pConnectionServer = &program->GetConnectionServer();
        }
    } else if (stage == 2) {
        LoadSettings();
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspRTPManager::Done(uint32_t stage) {
    TCall call(*this);
    if (stage == 5) {
        m_bTerminating = true;
        if (m_nTimerId != 0) CLbTimer::GetInstance()->RemoveTimer(m_nTimerId);
        m_nTimerId = 0;
        if (m_nEventTimerId != 0) CLbTimer::GetInstance()->RemoveTimer(m_nEventTimerId);
        m_nEventTimerId = 0;
        RemoveAllLines();
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pCodecManager);
        m_pCodecDirect = nullptr;
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pBurrows);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

void CQspRTPManager::LoadSettings() {
    m_bObeyReverseUDPMappingRules = QspGetSettingInt(CLbString("settings:ObeyReverseUDPMappingRules"), 1) != 0;
    for (auto* node = m_Lines.GetHeadPosition(); node != nullptr; node = node->pOrderNext) {
        node->value->sources.SetFollowSource(m_bObeyReverseUDPMappingRules);
        Aim(node->value);
    }
    m_bSendRTCPMessages = QspGetSettingInt(CLbString("settings:SendRTCPMessages"), 1) != 0;
    m_nEncryptionMode = static_cast<uint32_t>(QspGetSettingInt(CLbString("veilcode:EncryptVeilcodeMessages"), 5));
}

// ---- lines --------------------------------------------------------------------------------

CQspRTPManager::TRTPLine* CQspRTPManager::FindLine(uint32_t line) const {
    TRTPLine* info = nullptr;
    if (line == CQspRTTPJitterBuffer::kNone || !m_Lines.Lookup(line, info)) return nullptr;
    return info;
}

CQspRTPManager::TRTPLine* CQspRTPManager::EnsureLine(uint32_t line) {
    if (m_bTerminating || line == CQspRTTPJitterBuffer::kNone) return nullptr;
    TRTPLine* info = FindLine(line);
    if (info != nullptr) return info;
    info = new (std::nothrow) TRTPLine(this, line);
    if (info == nullptr) return nullptr;
    if (m_Lines.SetAt(line, info) == nullptr) {
        delete info;
        return nullptr;
    }
    info->sources.SetFollowSource(m_bObeyReverseUDPMappingRules);
    info->sources.SetOurSdp(false, false);
    // The tick serves the lines only (an idle phone sleeps); the first one comes a period on.
    if (m_Lines.GetCount() == 1) m_nLastTickMs = CQspRTPSystemClock::GetInstance().NowMs();
    return info;
}

void CQspRTPManager::RemoveLine(uint32_t line) {
    TRTPLine* info = FindLine(line);
    if (info == nullptr) return;
    CancelRestart(info);
    StopLine(info, false);
    m_Lines.RemoveKey(line);
    delete info;
    if (m_Lines.IsEmpty() && m_nTimerId != 0) {
        CLbTimer::GetInstance()->RemoveTimer(m_nTimerId);
        m_nTimerId = 0;
    }
}

void CQspRTPManager::RemoveAllLines() {
    while (auto* node = m_Lines.GetHeadPosition()) RemoveLine(node->key);
    m_Lines.RemoveAll();
    m_Connections.RemoveAll();
    m_Restarts.RemoveAll();
}

void CQspRTPManager::StopLine(TRTPLine* info, bool keepPorts) {
    if (IsRelayMode()) {
        info->relayRequested = false;
        if (info->relayPort != 0 && m_pBurrows != nullptr) m_pBurrows->NotifyRequestClosePort(info->relayPort);
        info->relayPort = 0;
    }
    for (uint32_t* id : {&info->rtpConnection, &info->rtcpConnection}) {
        if (*id == 0) continue;
        m_Connections.RemoveKey(*id);
        if (m_pConnectionServer != nullptr) m_pConnectionServer->Close(*id, 0);
        *id = 0;
    }
    if (!keepPorts) {
        info->localPort = 0;
        info->mappedPort = 0;
    }
    info->rtpListening = false;
    info->rtcpListening = false;
    info->reportDueMs = 0;
    info->buffer.Reset();
}

void CQspRTPManager::CancelRestart(TRTPLine* info) {
    if (info->restartTimer == 0) return;
    m_Restarts.RemoveKey(info->restartTimer);
    CLbTimer::GetInstance()->RemoveTimer(info->restartTimer);
    info->restartTimer = 0;
}

void CQspRTPManager::ReportReady(TRTPLine* info) {
    if (m_pSIPProtocol == nullptr) return;
    uint16_t external = info->mappedPort != 0 ? info->mappedPort : info->localPort;
    m_pSIPProtocol->NotifyRTPReady(info->line, info->localPort, external);
}

// ---- IQspRTPManager -----------------------------------------------------------------------

int32_t CQspRTPManager::StartRTP(uint32_t line) {
    TCall call(*this);
    TRTPLine* info = EnsureLine(line);
    if (info == nullptr) return 0;
    if (info->rtpConnection == 0 && info->rtcpConnection == 0) {
        if (IsRelayMode()) {
            if (!info->relayRequested) {
                info->relayRequested = true;
                if (m_pBurrows != nullptr) m_pBurrows->NotifyRequestRTPPorts(line);
            }
            return 0;
        }
        CLbIpAddress listen;
        CQspNetworkSettings::GetInstance().GetListenRTTPAddress(&listen);
        if (m_bUseKestrelNAT) listen.SetPort(QspGetDefaultPortForAddress(listen, 2));
        const uint16_t base = listen.GetPort() != 0 ? listen.GetPort() : kFallbackRTPPort;
        if (info->localPort == 0) {
            info->localPort = base;
        } else if (!info->ready) {
            // The last pair never came up: try the next one, starting over at the top.
            info->localPort = info->localPort <= 65531 ? static_cast<uint16_t>(info->localPort + 2) : base;
        }
        if (info->localPort == 65535) info->localPort = base;  // RTCP needs the next port
        if (m_pConnectionServer == nullptr) {
            // The line would wait for its ports with nothing to say why.
            CLbString text("CQspRTPManager: no connection server, line ");
            text += static_cast<int>(line);
            text += " cannot open its ports";
            QspLogLine(text);
            return 0;
        }
        info->rtpConnection = m_pConnectionServer->NewConnectionId();
        info->rtcpConnection = m_pConnectionServer->NewConnectionId();
        info->rtpListening = false;
        info->rtcpListening = false;
        m_Connections.SetAt(info->rtpConnection, info);
        m_Connections.SetAt(info->rtcpConnection, info);
        ILbConnectionSink* sink = &m_socketSink;
        // The listen address the settings name, else every local address.
        CLbIpAddress bind;
        CQspNetworkSettings::GetInstance().GetRTTPBindAddress(&bind);
        m_pConnectionServer->ListenPackets(info->rtpConnection, CLbIpAddress(bind.GetAddress(), info->localPort), sink);
        m_pConnectionServer->ListenPackets(
            info->rtcpConnection, CLbIpAddress(bind.GetAddress(), static_cast<uint16_t>(info->localPort + 1)), sink);
    } else if (info->rtpListening && info->rtcpListening && info->reportDueMs == 0 && !IsRelayMode()) {
        ReportReady(info);
    }
    return 0;
}

int32_t CQspRTPManager::StopRTP(uint32_t line) {
    TCall call(*this);
    TRTPLine* info = FindLine(line);
    if (info == nullptr) return 0;
    CancelRestart(info);
    StopLine(info, false);
    return 0;
}

int32_t CQspRTPManager::SetState(uint32_t line, uint32_t state) {
    TCall call(*this);
    TRTPLine* info = EnsureLine(line);
    if (info == nullptr || info->state == state) return 0;
    const uint32_t before = info->state;
    info->state = state;
    info->sources.SetCallPhase(IsBeforeAnswer(state), QspIsLineStateInCall(static_cast<int32_t>(state)));
    // Our SDP goes out with our INVITE or our answer; while we hold, every SDP of ours says
    // sendonly or inactive (the module writes it so): the peer agreed to send nothing.
    info->ourSdpSent = info->ourSdpSent || IsAfterOurSdp(state);
    // Dated now, as it goes: by the latest datagram a call we receive with nothing come yet has
    // no date, and the peer's chance would open at its INVITE, run out before our answer.
    info->sources.SetOurSdp(info->ourSdpSent, QspIsLineStateOnHold(static_cast<int32_t>(state)), EventMs());
    Aim(info);
    if (state > static_cast<uint32_t>(eLineStateHangingUp)) return 0;
    if (IsSending(state)) info->buffer.Start();
    // A 180 after a 183 leaves the early media stream as it is: it is still received. Our own
    // hold keeps the stream, so its reports go on (RFC 3550 6.2); the resume starts a new one.
    else if (!QspIsLineStateEarlyMediaGoingOn(static_cast<int32_t>(before), static_cast<int32_t>(state)) &&
             !QspIsLineStateOnHold(static_cast<int32_t>(state)))
        info->buffer.Reset();
    return 0;
}

int32_t CQspRTPManager::NotifyLineHungUp(uint32_t line) {
    TCall call(*this);
    RemoveLine(line);
    return 0;
}

int32_t CQspRTPManager::RequestDTMF(uint32_t line, uint32_t digit) {
    TCall call(*this);
    TRTPLine* info = FindLine(line);
    if (info == nullptr) return 0;
    int32_t toneLength = QspGetSettingInt(CLbString("settings:DTMFToneLengthInSamples"), 800);
    info->buffer.SendDTMF(static_cast<uint8_t>(digit), toneLength > 0 ? static_cast<uint32_t>(toneLength) : 0);
    if (info->buffer.IsSendingEvents() && m_nEventTimerId == 0 && !m_bTerminating)
        m_nEventTimerId = CLbTimer::GetInstance()->AddTimer(m_proxyILbTimerSink.GetInterface(), kEventTickMs, true);
    return 0;
}

int32_t CQspRTPManager::NotifyEncoded(uint32_t line, uint32_t timestamp, uint32_t codec, uint8_t* data, uint32_t length,
                                      bool marker) {
    TCall call(*this);
    TRTPLine* info = codec != CQspRTTPJitterBuffer::kNone ? FindLine(line) : nullptr;
    bool heldBack = false;
    if (info != nullptr && IsSending(info->state))
        heldBack =
            info->buffer.SendRTP(codec, timestamp, data, length, marker) == CQspRTTPJitterBuffer::ESend::HeldBack;
    LbHeapFree(&data);
    TickWithFrames();
    return heldBack ? kQspEncodedHeldBack : 0;
}

int32_t CQspRTPManager::NotifyPayloadNumber(uint32_t line, uint32_t sendPayloadType, uint32_t codec,
                                            uint32_t receivePayloadType) {
    TCall call(*this);
    static_assert(kQspNoPayloadNumber == CQspRTTPJitterBuffer::kNone, "the buffer's none is the interface's");
    TRTPLine* info = FindLine(line);
    if (info != nullptr) info->buffer.SetPayloadNumbers(sendPayloadType, codec, receivePayloadType);
    return 0;
}

int32_t CQspRTPManager::NotifyPreferredCodecMagicNumber(uint32_t line, uint32_t magicNumber) {
    TCall call(*this);
    TRTPLine* info = FindLine(line);
    if (info == nullptr) return 0;
    int32_t samples = 0;
    if (magicNumber != CQspRTTPJitterBuffer::kNone) {
        CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
        codecs.GetCodecCount();  // builds the number maps
        int32_t index = codecs.GetCodecIndexByMagicNumber(static_cast<int32_t>(magicNumber));
        if (index >= 0) samples = codecs.GetCodecDTMFSamplesPerFrame(index);
    }
    info->buffer.SetPreferredCodec(magicNumber, samples > 0 ? static_cast<uint32_t>(samples) : 0);
    return 0;
}

int32_t CQspRTPManager::NotifyPeerMedia(uint32_t line, CLbIpAddress media, bool sends, bool receives,
                                        CLbIpAddress signalling, uint64_t sdpReadMs) {
    TCall call(*this);
    TRTPLine* info = FindLine(line);
    if (info == nullptr) return 0;
    CQspMediaSourceRule::TPeerMedia peer;
    peer.sdp = Endpoint(media);
    peer.sends = sends;
    peer.receives = receives;
    peer.anyAddress = media.GetAddress() != 0 && IsInnerAddressElsewhere(media);
    peer.signalling = signalling.GetAddress();
    peer.readMs = m_arrivalClock ? 0 : sdpReadMs;
    info->peerSdpCame = info->peerSdpCame || media.GetAddress() != 0;
    info->sources.SetPeerMedia(peer);
    Aim(info);
    return 0;
}

void CQspRTPManager::Aim(TRTPLine* info) {
    const CQspMediaSourceRule::TEndpoint to = info->sources.Destination();
    const CQspMediaSourceRule::TEndpoint reports = info->sources.ControlDestination();
    info->peerRTP = CLbIpAddress(to.address, to.port);
    info->peerRTCP = CLbIpAddress(reports.address, reports.port);
}

uint64_t CQspRTPManager::EventMs() const {
    if (m_eventClock) return m_eventClock();
    if (m_arrivalClock) return 0;
    const uint64_t posted = CLbHeapStub::DeliveringPostedMs();
    return posted != 0 ? posted : CQspRTPSystemClock::GetInstance().NowMs();
}

bool CQspRTPManager::IsInnerAddressElsewhere(const CLbIpAddress& address) const {
    if (!address.IsInner()) return false;
    // A list that cannot be read names no network of ours.
    std::vector<vplat::IPv4Network> own;
    if (!m_localNetworks || !m_localNetworks(&own)) own.clear();
    return std::none_of(own.begin(), own.end(),
                        [&](const vplat::IPv4Network& n) { return n.Contains(address.GetAddress()); });
}

int32_t CQspRTPManager::SetSecurityKey(uint32_t line, const char* key) {
    TCall call(*this);
    TRTPLine* info = FindLine(line);
    if (info == nullptr) return 0;
    info->buffer.SetSecurityKey(key);
    // Payloads travel unenciphered on this path, whatever key the call agreed: never claim
    // otherwise to the user.
    if (m_pAudioManager != nullptr) NotifyVeilcodeState(line, 0);
    return 0;
}

int32_t CQspRTPManager::NotifyReloadSettings() {
    TCall call(*this);
    LoadSettings();
    return 0;
}

int32_t CQspRTPManager::NotifyNATMode(uint32_t mode) {
    TCall call(*this);
    if (mode == m_nNATMode) return 0;
    m_nNATMode = mode;
    if (IsRelayMode()) {
        for (auto* node = m_Lines.GetHeadPosition(); node != nullptr; node = node->pOrderNext) {
            CancelRestart(node->value);
            StopLine(node->value, true);
        }
    }
    return 0;
}

int32_t CQspRTPManager::NotifyUseKestrelNAT(bool on) {
    TCall call(*this);
    m_bUseKestrelNAT = on;
    return 0;
}

int32_t CQspRTPManager::NotifyBurrowsRTPPorts(uint32_t line, uint16_t port) {
    TCall call(*this);
    TRTPLine* info = IsRelayMode() ? FindLine(line) : nullptr;
    if (info == nullptr || m_pBurrows == nullptr) return 0;
    if (port != 0 && info->relayRequested) {
        if (info->relayPort != 0 && info->relayPort != port) m_pBurrows->NotifyRequestClosePort(info->relayPort);
        info->relayPort = port;
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyRTPReady(line, port, port);
    } else if (port != 0) {
        // A grant nobody asked for goes back.
        m_pBurrows->NotifyRequestClosePort(port);
    } else if (info->relayRequested) {
        m_pBurrows->NotifyRequestRTPPorts(line);
    }
    return 0;
}

int32_t CQspRTPManager::NotifyPacketArrivedFromBurrows(uint16_t flags, uint32_t line, uint32_t, uint16_t, uint8_t* data,
                                                       uint32_t length) {
    TCall call(*this);
    TRTPLine* info = IsRelayMode() && !m_bTerminating ? FindLine(line) : nullptr;
    if (info != nullptr && data != nullptr) {
        if ((flags & 1) != 0) info->buffer.ReceiveControl(data, length);
        else info->buffer.Receive(data, length);
    }
    LbHeapFree(&data);
    TickWithFrames();
    return 0;
}

int32_t CQspRTPManager::NotifyKeepAliveDurationOkay(uint32_t duration) {
    TCall call(*this);
    uint32_t configured = static_cast<uint32_t>(
        QspGetSettingInt(CLbString("settings:SendRTPKeepAliveMessagesFrequencyInMilliseconds"), 10000));
    uint32_t interval = duration / 3 > configured ? duration / 3 : configured;
    for (auto* node = m_Lines.GetHeadPosition(); node != nullptr; node = node->pOrderNext)
        node->value->buffer.SetKeepAliveInterval(interval);
    return 0;
}

// ---- jitter-buffer sink -------------------------------------------------------------------

int32_t CQspRTPManager::NotifyPayloadReady(uint32_t line, uint32_t codec, uint32_t timestamp, uint8_t* data,
                                           uint32_t length) {
    TCall call(*this);
    TRTPLine* info = m_bTerminating ? nullptr : FindLine(line);
    if (info != nullptr && m_pCodecDirect != nullptr &&
        (QspIsLineStateConnected(info->state) || QspIsLineStateCallSetup(info->state))) {
        m_Payloads.push_back(TPayload{line, codec, timestamp, data, length});
        return 0;
    }
    LbHeapFree(&data);
    return 0;
}

bool CQspRTPManager::CanSend(const TRTPLine& info) const {
    if (!IsSending(info.state) || info.peerRTP.IsEmpty()) return false;
    if (IsRelayMode()) return info.relayPort != 0 && m_pBurrows != nullptr;
    return info.rtpConnection != 0 && m_pConnectionServer != nullptr;
}

bool CQspRTPManager::CanSendRTP(uint32_t line) {
    TCall call(*this);
    const TRTPLine* info = FindLine(line);
    return info != nullptr && CanSend(*info);
}

int32_t CQspRTPManager::SendRTPPacket(uint32_t line, uint8_t* data, uint32_t length) {
    TCall call(*this);
    TRTPLine* info = FindLine(line);
    if (info == nullptr || !CanSend(*info)) {
        LbHeapFree(&data);
    } else if (IsRelayMode()) {
        m_pBurrows->NotifySendPacket(info->relayPort, info->peerRTP.GetAddress(), info->peerRTP.GetPort(), data,
                                     length);
    } else {
        m_pConnectionServer->WriteTo(info->rtpConnection, info->peerRTP, data, length);
    }
    return 0;
}

int32_t CQspRTPManager::SendRTCPPacket(uint32_t line, uint8_t* data, uint32_t length) {
    TCall call(*this);
    TRTPLine* info = FindLine(line);
    if (info != nullptr && QspIsLineStateInCall(info->state) && info->rtcpConnection != 0 &&
        !info->peerRTCP.IsEmpty() && m_bSendRTCPMessages) {
        if (!IsRelayMode()) {
            if (m_pConnectionServer != nullptr) {
                m_pConnectionServer->WriteTo(info->rtcpConnection, info->peerRTCP, data, length);
                return 0;
            }
        } else if (info->relayPort != 0 && m_pBurrows != nullptr) {
            m_pBurrows->NotifySendPacket(static_cast<uint16_t>(info->relayPort + 1), info->peerRTCP.GetAddress(),
                                         info->peerRTCP.GetPort(), data, length);
            return 0;
        }
    }
    LbHeapFree(&data);
    return 0;
}

int32_t CQspRTPManager::NotifyVeilcodeState(uint32_t line, uint32_t state) {
    TCall call(*this);
    if (m_pAudioManager != nullptr) {
        m_pAudioManager->NotifyVeilcodeAudioMode(line, state);
        m_pAudioManager->RequestForceLastWasVoice(line, true);
    }
    if (m_pSIPUI == nullptr) return 0;
    if (state < sizeof kVeilcodeMessages / sizeof kVeilcodeMessages[0]) {
        const TVeilcodeMessage& m = kVeilcodeMessages[state];
        m_pSIPUI->NotifyLineMessage(line, m.code, QspGetSettingString(CLbString(m.key), CLbString()).GetUTF8());
    } else {
        m_pSIPUI->NotifyLineMessage(line, 0, "");
    }
    return 0;
}

// ---- sockets ------------------------------------------------------------------------------

int32_t CQspRTPManager::OnListening(uint32_t connectionId) {
    TCall call(*this);
    if (m_bTerminating) return 0;
    TRTPLine* info = nullptr;
    if (!m_Connections.Lookup(connectionId, info)) {
        if (m_pConnectionServer != nullptr) m_pConnectionServer->Close(connectionId, kUnknownCloseDelayMs);
        return 0;
    }
    if (connectionId == info->rtpConnection) info->rtpListening = true;
    if (connectionId == info->rtcpConnection) info->rtcpListening = true;
    if (!info->rtpListening || !info->rtcpListening) return 0;
    info->ready = true;
    // Re-applied so that a line already in a sending state starts its buffer on the new pair.
    uint32_t state = info->state;
    info->state = 0;
    SetState(info->line, state);
    info->stun.Stop();
    if (IsRelayMode()) return 0;
    // The tick tells the line: once the pair has listened a while, and behind a NAT that maps
    // each socket to one external port (the peer must be told that port) once the discovery has
    // an answer or gives up.
    info->reportDueMs = CQspRTPSystemClock::GetInstance().NowMs() + kListenFirstMs;
    if (m_nNATMode >= eFirewallSingleMappedPortSymmetricNAT &&
        m_nNATMode <= eFirewallPortRestrictedSingleMappedPortSymmetricFirewall) {
        CLbIpAddressList dns;
        CQspNetworkSettings::GetInstance().GetDnsServers(&dns);
        info->stun.Start(dns);
    }
    return 0;
}

int32_t CQspRTPManager::OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) {
    TCall call(*this);
    TRTPLine* info = nullptr;
    if (m_bTerminating || IsRelayMode() || data == nullptr) {
        LbHeapFree(&data);
        return 0;
    }
    if (!m_Connections.Lookup(connectionId, info)) {
        if (m_pConnectionServer != nullptr) m_pConnectionServer->Close(connectionId, kUnknownCloseDelayMs);
        LbHeapFree(&data);
        return 0;
    }
    // The STUN server's answer comes from the server, not the peer: offered before the filter.
    if (info->stun.HandlePacket(data, length, from)) {
        LbHeapFree(&data);
        return 0;
    }
    if (connectionId == info->rtcpConnection) {
        QspRTP::TControlView report;
        if (QspRTP::ParseControl(data, length, &report) != QspRTP::ERTCPParse::Ok ||
            !info->sources.JudgeControl(Endpoint(from), report.reporterSSRC)) {
            ++info->foreignPackets;
        } else {
            Aim(info);
            info->buffer.ReceiveControl(data, length);
        }
    } else if (AcceptMedia(info, from, data, length)) {
        info->buffer.Receive(data, length);
    }
    LbHeapFree(&data);
    TickWithFrames();
    return 0;
}

bool CQspRTPManager::AcceptMedia(TRTPLine* info, const CLbIpAddress& from, const uint8_t* data, uint32_t length) {
    CQspMediaSourceRule::TPacket packet;
    packet.from = Endpoint(from);
    QspRTP::TPacketView view;
    packet.rtp = QspRTP::ParsePacket(data, length, &view) == QspRTP::EParse::Ok;
    if (packet.rtp) {
        packet.ssrc = view.ssrc;
        packet.sequence = view.sequence;
        packet.timestamp = view.timestamp;
    }
    // Before the peer's SDP no payload number is agreed (a call we place, before its answer), yet
    // when a stream began is a fact the rule needs: then any RTP of a number no RTCP packet type
    // can take (RFC 5761 4) is media, or a stream going since before the answer looks new at it.
    packet.media = packet.rtp && (info->peerSdpCame ? info->buffer.IsNegotiatedMedia(data, length, nullptr, nullptr)
                                                    : view.payloadType < 64 || view.payloadType > 95);
    // When it was read off the socket, as the SDPs are dated: a backlog this thread takes late
    // keeps its pace, and stays younger than an SDP read before it.
    const uint64_t readMs = CLbPacketBacklogStub::DeliveringReadMs();
    packet.arrivalMs = m_arrivalClock ? m_arrivalClock()
                       : readMs != 0  ? readMs
                                      : CQspRTPSystemClock::GetInstance().NowMs();
    const CQspMediaSourceRule::TEndpoint before = info->sources.Source();
    const CQspMediaSourceRule::EVerdict verdict = info->sources.Judge(packet);
    if (verdict == CQspMediaSourceRule::EVerdict::kDrop) {
        ++info->foreignPackets;
        return false;
    }
    if (info->sources.Source() == before) return true;
    // Our media goes where theirs comes from (a NAT in between maps it elsewhere than the SDP).
    const bool follow = verdict == CQspMediaSourceRule::EVerdict::kFollow && !from.IsEqual(info->peerRTP);
    CLbString text("RTP manager: line ");
    text += static_cast<int>(info->line);
    text += " takes its media from ";
    text += from.GetAddressString(true);
    text += " in place of ";
    text += CLbIpAddress(before.address, before.port).GetAddressString(true);
    if (follow) text += ", and sends its own there";
    QspLogPeerLine(text.GetUTF8());
    if (follow && m_pAudioManager != nullptr) m_pAudioManager->RequestForceLastWasVoice(info->line, true);
    // Where ours and our reports go is the rule's answer, as for every other change.
    Aim(info);
    return true;
}

int32_t CQspRTPManager::OnClose(uint32_t connectionId) {
    TCall call(*this);
    TRTPLine* info = nullptr;
    if (m_bTerminating || !m_Connections.Lookup(connectionId, info)) return 0;
    m_Connections.RemoveKey(connectionId);
    if (connectionId == info->rtpConnection) info->rtpConnection = 0;
    if (connectionId == info->rtcpConnection) info->rtcpConnection = 0;
    info->stun.Stop();
    if (!QspIsLineStateWaitingForRTP(info->state) && !QspIsLineStateUsingRTP(info->state)) return 0;
    if (info->restartTimer != 0) return 0;  // the pair's other socket already asked
    uint32_t timer = CLbTimer::GetInstance()->AddTimer(m_proxyILbTimerSink.GetInterface(), kRestartDelayMs, false);
    if (timer == 0 || m_Restarts.SetAt(timer, info->line) == nullptr) {
        if (timer != 0) CLbTimer::GetInstance()->RemoveTimer(timer);
        Restart(info);
        return 0;
    }
    info->restartTimer = timer;
    return 0;
}

void CQspRTPManager::Restart(TRTPLine* info) {
    info->restartTimer = 0;
    StopLine(info, true);
    // A line past set-up that never listened tries the same pair again; one still waiting for
    // its first pair moves on to the next.
    if (QspIsLineStateUsingRTP(info->state) && !info->ready)
        info->localPort = info->localPort >= 2 ? info->localPort - 2 : 0;
    StartRTP(info->line);
}

// ---- timers -------------------------------------------------------------------------------

int32_t CQspRTPManager::NotifyTimeEvent(uint32_t id, uint32_t event) {
    TCall call(*this);
    if (event != ILbTimerSink::kEventFired || m_bTerminating) return 0;
    if (id == m_nTimerId) {
        m_nTimerId = 0;  // a one-shot: done once fired
        Tick();
        return 0;
    }
    if (id == m_nEventTimerId) {
        PumpEvents();
        return 0;
    }
    uint32_t line = 0;
    if (!m_Restarts.Lookup(id, line)) return 0;
    m_Restarts.RemoveKey(id);
    TRTPLine* info = FindLine(line);
    if (info != nullptr && info->restartTimer == id) Restart(info);
    return 0;
}

void CQspRTPManager::PumpEvents() {
    const uint64_t now = CQspRTPSystemClock::GetInstance().NowMs();
    bool more = false;
    for (auto* node = m_Lines.GetHeadPosition(); node != nullptr; node = node->pOrderNext)
        more = node->value->buffer.PumpEvents(now) || more;
    if (!more && m_nEventTimerId != 0) {
        CLbTimer::GetInstance()->RemoveTimer(m_nEventTimerId);
        m_nEventTimerId = 0;
    }
}

void CQspRTPManager::TickWithFrames() {
    if (m_nTimerId == 0 || m_bTerminating) return;
    const uint64_t now = CQspRTPSystemClock::GetInstance().NowMs();
    if (now + kTickEarlyMs < m_nTimerDue) return;
    // The timer stays: it fires later with nothing left to do, or for a line without frames.
    Tick();
}

void CQspRTPManager::Schedule() {
    CLbTimer* timer = CLbTimer::GetInstance();
    uint64_t due = CQspRTTPJitterBuffer::kNever;
    if (!m_bTerminating) {
        for (auto* node = m_Lines.GetHeadPosition(); node != nullptr; node = node->pOrderNext) {
            const TRTPLine* info = node->value;
            due = std::min(due, info->buffer.NextDue());
            // A discovery runs on the tick, and the tick tells a line its pair is ready.
            if (info->stun.IsActive()) due = 0;
            else if (info->reportDueMs != 0 && !IsRelayMode()) due = std::min(due, info->reportDueMs);
        }
    }
    if (due == CQspRTTPJitterBuffer::kNever) {
        if (m_nTimerId != 0) timer->RemoveTimer(m_nTimerId);
        m_nTimerId = 0;
        return;
    }
    due = std::max(due, m_nLastTickMs + kTickMs);
    if (m_nTimerId != 0 && m_nTimerDue <= due) return;
    if (m_nTimerId != 0) timer->RemoveTimer(m_nTimerId);
    const uint64_t now = CQspRTPSystemClock::GetInstance().NowMs();
    const uint64_t wait = due > now ? due - now : 1;
    m_nTimerId = timer->AddTimer(m_proxyILbTimerSink.GetInterface(), wait, false);
    m_nTimerDue = now + wait;
}

void CQspRTPManager::Tick() {
    const uint64_t now = CQspRTPSystemClock::GetInstance().NowMs();
    m_nLastTickMs = now;
    for (auto* node = m_Lines.GetHeadPosition(); node != nullptr; node = node->pOrderNext) {
        TRTPLine* info = node->value;
        info->buffer.OnTimer(now);
        info->stun.OnTimer(now, info->rtpConnection);
        if (IsRelayMode() || info->reportDueMs == 0 || info->stun.IsActive() || now < info->reportDueMs) continue;
        if (info->stun.GetMappedPort() != 0) info->mappedPort = info->stun.GetMappedPort();
        info->stun.Stop();
        info->reportDueMs = 0;
        ReportReady(info);
    }
}
