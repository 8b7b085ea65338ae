#include "SIPClient/sip/CQspSIPProtocol.h"

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/CQspNetworkSettings.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"

namespace {

// How much of a received datagram the log shows: its first line, printable bytes only, so that
// nothing a peer sends can forge or garble log lines.
constexpr uint32_t kLoggedBytes = 80;

CLbString PrintableFirstLine(const uint8_t* data, uint32_t length) {
    CLbString text;
    for (uint32_t i = 0; i < length && i < kLoggedBytes; ++i) {
        uint8_t c = data[i];
        if (c == '\r' || c == '\n') break;
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text;
}

}  // namespace

CQspSIPProtocol::CQspSIPProtocol() = default;

CQspSIPProtocol::~CQspSIPProtocol() = default;

void CQspSIPProtocol::InitMembers() {
    m_nConnectionId = 0;
    m_nReopens = 0;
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
        OpenSocket();
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspSIPProtocol::Done(uint32_t stage) {
    if (stage == 5) {
        m_bClosing = true;
        if (m_nConnectionId != 0 && m_pConnectionServer != nullptr) m_pConnectionServer->Close(m_nConnectionId, 0);
        m_nConnectionId = 0;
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

// No timer runs yet.
int32_t CQspSIPProtocol::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }

void CQspSIPProtocol::LoadSettings() {
    CQspSIPClientModule* module = QspGetSIPClientModule();
    m_pConnectionServer = module != nullptr ? &module->GetConnectionServer() : nullptr;
    CLbIpAddress listen;
    CQspNetworkSettings::GetInstance().GetListenSIPAddress(&listen);
    // The socket takes datagrams on every local address; the listen address is what peers are told.
    m_ListenAddress.Set(0, listen.GetPort());
}

void CQspSIPProtocol::OpenSocket() {
    if (m_pConnectionServer == nullptr) {
        QspLogLine("SIP protocol: no connection server; the SIP socket stays closed");
        return;
    }
    m_nConnectionId = m_pConnectionServer->NewConnectionId();
    m_pConnectionServer->ListenPackets(m_nConnectionId, m_ListenAddress, m_proxyILbConnectionSink.GetInterface());
}

int32_t CQspSIPProtocol::OnListening(uint32_t connectionId) {
    if (connectionId != m_nConnectionId) return 0;
    m_nReopens = 0;
    CLbString line("SIP protocol listening on UDP port ");
    line += static_cast<int>(m_ListenAddress.GetPort());
    QspLogLine(line);
    return 0;
}

int32_t CQspSIPProtocol::OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) {
    if (connectionId == m_nConnectionId && data != nullptr) {
        CLbString line("SIP datagram from ");
        line += from.GetAddressString(true);
        line += ", ";
        line += static_cast<int>(length);
        line += " bytes: ";
        line += PrintableFirstLine(data, length);
        QspLogLine(line);
    }
    LbHeapFree(&data);
    return 0;
}

int32_t CQspSIPProtocol::OnClose(uint32_t connectionId) {
    if (connectionId != m_nConnectionId || m_bClosing) return 0;
    m_nConnectionId = 0;
    if (++m_nReopens > kMaxReopens) {
        QspLogLine("SIP protocol: the SIP socket keeps closing; it is not opened again");
        return 0;
    }
    QspLogLine("SIP protocol: the SIP socket closed; opening it again");
    OpenSocket();
    return 0;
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
