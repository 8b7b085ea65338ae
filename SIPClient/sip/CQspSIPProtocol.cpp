#include "SIPClient/sip/CQspSIPProtocol.h"

#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/CQspNetworkSettings.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"
#include "SIPClient/app/QspSettings.h"
#include "SIPClient/sip/transport/QspSIPTransportRules.h"

CQspSIPProtocol::CQspSIPProtocol() = default;

CQspSIPProtocol::~CQspSIPProtocol() = default;

void CQspSIPProtocol::InitMembers() {
    m_nConnectionId = 0;
    m_bListening = false;
    m_nFailedListens = 0;
    m_nRetryTimer = 0;
    m_bStopping = false;
    m_bClosing = false;
}

int32_t CQspSIPProtocol::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("SIP protocol thread starting...");
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pCodecManager = QspFindPeer<IQspCodecManager>(kModuleGUIDText_CQspCodecManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        m_pBurrows = QspFindPeer<IQspBurrows>(kModuleGUIDText_CQspBurrows);
        m_pHollo = QspFindPeer<IQspHollo>(kModuleGUIDText_CQspHollo);
        m_pHTTPCalls = QspFindPeer<IQspHTTPCalls>(kModuleGUIDText_CQspHTTPCalls);
        QspLogPeersFound("CQspSIPProtocol", m_pAudioManager, m_pCodecManager, m_pSIPUI, m_pRTPManager, m_pBurrows,
                         m_pHollo, m_pHTTPCalls);
    } else if (stage == 2) {
        LoadSettings();
        LoadRegistrationRecords();
        OpenSocket();
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspSIPProtocol::Done(uint32_t stage) {
    if (stage == 5) {
        m_bStopping = true;
        m_bClosing = true;
        if (m_nRetryTimer != 0 && CLbTimer::GetInstance() != nullptr) CLbTimer::GetInstance()->RemoveTimer(m_nRetryTimer);
        m_nRetryTimer = 0;
        if (m_nConnectionId != 0 && m_pConnectionServer != nullptr) m_pConnectionServer->Close(m_nConnectionId, 0);
        m_nConnectionId = 0;
        m_bListening = false;
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pCodecManager);
        QspReleasePeer(m_pSIPUI);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pBurrows);
        QspReleasePeer(m_pHollo);
        QspReleasePeer(m_pHTTPCalls);
    }
    return CLbLifeTime::Done(stage);
}

int32_t CQspSIPProtocol::NotifyTimeEvent(uint32_t id, uint32_t) {
    if (id != 0 && id == m_nRetryTimer) {
        m_nRetryTimer = 0;
        if (!m_bStopping && !m_bClosing) OpenSocket();
    }
    return 0;
}

void CQspSIPProtocol::LoadSettings() {
    if (m_pConnectionServer == nullptr) {
        CQspSIPClientModule* module = QspGetSIPClientModule();
        if (module != nullptr) m_pConnectionServer = &module->GetConnectionServer();
    }
    CLbIpAddress listen;
    CQspNetworkSettings::GetInstance().GetListenSIPAddress(&listen);
    m_LocalAddress = listen;
    // The socket takes datagrams on every local address; the listen address is what peers are told.
    m_ListenAddress.Set(0, listen.GetPort());
    m_bUseCompactSIPMessages = QspGetSettingBool("settings:UseCompactSIPMessages", false);
}

void CQspSIPProtocol::LoadRegistrationRecords() {
    m_Registrations.Load(
        [](int32_t n, CQspProxyInfo* info, bool* changed, bool* enabled) {
            const bool loaded = CQspNetworkSettings::GetInstance().LoadProxyInfo(n, *info, false, changed);
            *enabled = loaded;
            return loaded;
        },
        // The registration driver un-registers a record that goes away; until it exists the
        // record is simply let go.
        [](std::unique_ptr<TQspRegistrationInfo>) {}, LbGetTimeMs());
}

void CQspSIPProtocol::OpenSocket() {
    if (m_pConnectionServer == nullptr) {
        QspLogLine("SIP protocol: no connection server; the SIP socket stays closed");
        return;
    }
    m_bListening = false;
    m_nConnectionId = m_pConnectionServer->NewConnectionId();
    m_pConnectionServer->ListenPackets(m_nConnectionId, m_ListenAddress, m_proxyILbConnectionSink.GetInterface());
}

void CQspSIPProtocol::Diagnostic(const CLbString& text) {
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyAddDiagnosticInformation(text.GetUTF8());
}

int32_t CQspSIPProtocol::OnListening(uint32_t connectionId) {
    if (m_bStopping) return 0;
    if (connectionId != m_nConnectionId) {
        if (m_pConnectionServer != nullptr) m_pConnectionServer->Close(connectionId, 0);
        return 0;
    }
    m_bListening = true;
    m_nFailedListens = 0;
    CLbString text("Established SIP protocol listen on: ");
    text += m_ListenAddress.GetAddressString(true);
    text += "\r\n\r\n";
    Diagnostic(text);
    CLbString line("SIP protocol listening on UDP port ");
    line += static_cast<int>(m_ListenAddress.GetPort());
    QspLogLine(line);
    return 0;
}

int32_t CQspSIPProtocol::OnClose(uint32_t connectionId) {
    if (m_bStopping || m_bClosing || connectionId != m_nConnectionId) return 0;
    m_nConnectionId = 0;
    m_bListening = false;
    if (++m_nFailedListens >= kListenFailuresBeforePortBump) {
        // The port is likely held by another program: move on to the next one.
        m_ListenAddress.SetPort(static_cast<uint16_t>(m_ListenAddress.GetPort() + 1));
        m_LocalAddress.SetPort(m_ListenAddress.GetPort());
        m_nFailedListens = 0;
    }
    CLbString text("Attempting SIP protocol listen on: ");
    text += m_ListenAddress.GetAddressString(true);
    text += "\r\n\r\n";
    Diagnostic(text);
    // A timer, not a sleep, so the thread keeps serving its queue while the port is busy.
    CLbTimer* timer = CLbTimer::GetInstance();
    m_nRetryTimer = timer != nullptr ? timer->AddTimer(m_proxyILbTimerSink.GetInterface(), kListenRetryMs, false) : 0;
    if (m_nRetryTimer == 0) QspLogLine("SIP protocol: no timer for the listen retry; the SIP socket stays closed");
    return 0;
}

int32_t CQspSIPProtocol::OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) {
    if (!m_bStopping && data != nullptr && length != 0) {
        if (connectionId == m_nConnectionId && connectionId != 0) {
            if (!QspIsFirewallTypeBurrows(m_nFirewallType)) ReceiveMessage(from, data, length);
        } else if (!m_bClosing && m_pConnectionServer != nullptr && connectionId != 0) {
            m_pConnectionServer->Close(connectionId, 2000);
        }
    }
    LbHeapFree(&data);
    return 0;
}

int32_t CQspSIPProtocol::NotifyPacketArrivedFromBurrows(uint32_t address, uint16_t port, uint8_t* data,
                                                        uint32_t length) {
    if (!m_bStopping && data != nullptr && length != 0) ReceiveMessage(CLbIpAddress(address, port), data, length);
    LbHeapFree(&data);
    return 0;
}

int32_t CQspSIPProtocol::NotifyApplicationClose() {
    m_bClosing = true;
    return 0;
}

int32_t CQspSIPProtocol::NotifySettingsChanged() {
    LoadRegistrationRecords();
    return 0;
}

void CQspSIPProtocol::LogMessage(bool sent, const CLbIpAddress& peer, const char* text, uint32_t length) {
    if (m_pSIPUI == nullptr) return;
    std::vector<CLbString> passwords;
    passwords.push_back(m_Registrations.DefaultProxyInfo().GetPassword());
    for (const auto& [id, record] : m_Registrations.Records()) passwords.push_back(record->proxyInfo.GetPassword());
    const TQspSIPLogTexts texts =
        QspSIPLogTexts(sent, LbGetTimeMs(), peer, QspMaskSecretsForLog(text, length, passwords));
    m_pSIPUI->NotifyAddDiagnosticInformation(texts.time.GetUTF8());
    m_pSIPUI->NotifyAddDiagnosticInformation(texts.peer.GetUTF8());
    m_pSIPUI->NotifyAddDiagnosticInformation(texts.message.GetUTF8());
}

void CQspSIPProtocol::SendMessage(const CQspSIPMessage& message, const CLbIpAddress& destination) {
    char* text = nullptr;
    uint32_t length = 0;
    if (m_bUseCompactSIPMessages) {
        // The writer's compact switch lives on the message; flip it for this write only.
        auto& writable = const_cast<CQspSIPMessage&>(message);
        const bool compact = writable.m_bCompact;
        writable.m_bCompact = true;
        const bool written = writable.Write(&text, &length);
        writable.m_bCompact = compact;
        if (!written) return;
    } else if (!message.Write(&text, &length)) {
        return;
    }
    LogMessage(true, destination, text, length);
    if (length == 0) {
        QspFreeSIPMessageText(text);
        return;
    }
    // The written text is released by its own function; hand Transmit a library-heap copy.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(length));
    if (block != nullptr) std::memcpy(block, text, length);
    QspFreeSIPMessageText(text);
    if (block != nullptr) Transmit(destination, block, length);
}

void CQspSIPProtocol::Transmit(const CLbIpAddress& destination, uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0 || m_nConnectionId == 0 || m_pConnectionServer == nullptr ||
        destination.IsEmpty()) {
        LbHeapFree(&buffer);
        return;
    }
    CLbIpAddress to(destination);
    if (to.GetPort() == 0) to.SetPort(5060);
    if (QspIsFirewallTypeBurrows(m_nFirewallType)) {
        // Through the relay, once it has given us its SIP address.
        if (m_pBurrows != nullptr && m_BurrowsAddress.GetPort() != 0) {
            m_pBurrows->NotifySendPacket(m_BurrowsAddress.GetPort(), to.GetAddress(), to.GetPort(), buffer, length);
            return;
        }
        LbHeapFree(&buffer);
        return;
    }
    m_pConnectionServer->WriteTo(m_nConnectionId, to, buffer, length);
}

void CQspSIPProtocol::ReceiveMessage(const CLbIpAddress& source, const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return;
    // The parser and the log read a NUL-terminated copy, so nothing looks past the datagram.
    std::string text(reinterpret_cast<const char*>(data), length);
    LogMessage(false, source, text.c_str(), length);

    auto message = std::make_unique<CQspSIPMessage>(text.c_str(), length);
    if (message->IsInvalid()) {
        CLbString line("SIP protocol: dropped a datagram from ");
        line += source.GetAddressString(true);
        line += ": ";
        line += message->GetInvalidReason();
        QspLogLine(line);
        return;
    }
    if (message->m_strCallID.IsEmpty()) return;
    int32_t proxyId = -1;
    if (message->m_bRequest) {
        // Before anything can answer: responses must find their way back through a NAT.
        QspStampReceivedOnTopVia(message.get(), source);
        bool byName = false;
        proxyId = FindProxyIDForRequest(source, message->To().URL(), message->m_requestURI, &byName);
    }
    DispatchReceived(std::move(message), source, proxyId);
}

void CQspSIPProtocol::DispatchReceived(std::unique_ptr<CQspSIPMessage> message, const CLbIpAddress& source,
                                       int32_t proxyId) {
    // No calls or transactions take messages yet: note what came and let it go.
    CLbString line("SIP protocol: received ");
    if (message->m_bRequest) {
        line += CQspSIPMessage::GetMethodText(message->m_eMethod);
        line += proxyId < 0 ? " for no account" : " for account ";
        if (proxyId >= 0) line += static_cast<int>(proxyId);
    } else {
        line += static_cast<int>(message->m_nStatusCode);
    }
    line += " from ";
    line += source.GetAddressString(true);
    QspLogLine(line);
}

CQspContact CQspSIPProtocol::GetLocalContact(int32_t proxyId) {
    return QspGetAccountContact(*FindProxyInfo(proxyId, false), m_nFirewallType, m_BurrowsAddress, m_LocalAddress);
}

CQspSIPURL CQspSIPProtocol::GetLocalSIPURL(int32_t proxyId, bool addRport, const CLbIpAddress& destination) {
    return QspGetLocalSIPURL(*FindProxyInfo(proxyId, false), m_nFirewallType, m_BurrowsAddress, m_ExternalAddress,
                             m_LocalAddress, addRport, destination, m_nMappedPort);
}

CLbIpAddress CQspSIPProtocol::GetResponseDestination(const CQspSIPMessage& response) {
    CLbIpAddress destination = QspResponseDestinationFromVia(response, QspGetSystemSIPResolver());
    if (!destination.IsEmpty() && destination.GetPort() == 0) destination.SetPort(5060);
    return destination;
}

// Calls are not placed yet; the request is recorded so the dial path can be followed.
int32_t CQspSIPProtocol::RequestCall(uint32_t line, const char* address, uint32_t, const char*) {
    CLbString text("SIP protocol: call requested on line ");
    text += static_cast<int>(line);
    text += ": ";
    text += address != nullptr ? address : "";
    QspLogLine(text);
    return 0;
}
