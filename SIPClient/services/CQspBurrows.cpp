/*
 * Hosts the STUN firewall discovery for the relay module. It opens two UDP sockets on ports picked
 * in advance, routes datagrams from STUN servers on them into the discovery, and serves the
 * discovery's sink: its timer, its sends and its results for the SIP module and RTP manager.
 * Start-up stage 2 takes the connection server and configures the discovery. m_bClosing, set first
 * at shut-down stage 5, makes ticks, packets and requests that arrive during teardown do nothing.
 */
#include "SIPClient/services/CQspBurrows.h"

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "platform/Socket.h"

namespace {

// A UDP port that is free now on every address: the connection server does not report the
// port it bound, and the discovery must know its sockets' ports.
uint16_t PickFreeUdpPort() {
    // Binding to port 0 on the any-address makes the system choose a free port, which is read back
    // before the socket closes; 0 means none could be had.
    vplat::SocketHandle s = vplat::SocketCreate(vplat::SocketKind::Datagram);
    if (s == vplat::kInvalidSocket) return 0;
    CLbIpAddress any(0, 0);
    uint16_t port = 0;
    vplat::SockAddrIn bound{};
    if (vplat::SocketBind(s, any.GetSockAddr()) == 0 && vplat::SocketGetSockName(s, &bound) == 0) {
        CLbIpAddress address;
        address.GetSockAddr() = bound;
        port = address.GetPort();
    }
    vplat::SocketClose(s);
    return port;
}

}  // namespace

CQspBurrows::CQspBurrows() : m_STUNDiscovery(this) {}

CQspBurrows::~CQspBurrows() = default;

int32_t CQspBurrows::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspBurrows protocol thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspBurrows", m_pSIPProtocol, m_pRTPManager, m_pSIPUI);
    } else if (stage == 2) {
        CQspSIPClientModule* module = QspGetSIPClientModule();
        m_pConnectionServer = module != nullptr ? &module->GetConnectionServer() : nullptr;
        m_STUNDiscovery.Configure();
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspBurrows::Done(uint32_t stage) {
    if (stage == 5) {
        m_bClosing = true;
        // The discovery's members are reset and its timer removed before the sockets close.
        m_STUNDiscovery.InitMembers();
        if (m_nSTUNTimerId != 0 && CLbTimer::GetInstance() != nullptr) CLbTimer::GetInstance()->RemoveTimer(m_nSTUNTimerId);
        m_nSTUNTimerId = 0;
        CloseSTUNSockets();
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

int32_t CQspBurrows::NotifyTimeEvent(uint32_t id, uint32_t) {
    // Only the timer this class registered drives the state machine; id 0 never matches, because 0
    // marks no timer.
    if (id != 0 && id == m_nSTUNTimerId && !m_bClosing) m_STUNDiscovery.RunStateMachine(LbGetTimeMs());
    return 0;
}

int32_t CQspBurrows::NotifyDiscoverNAT() {
    if (m_bClosing) return 0;
    // The sockets open first so the restarted discovery can send at once.
    OpenSTUNSockets();
    m_STUNDiscovery.Restart();
    return 0;
}

int32_t CQspBurrows::NotifyReloadSettings() {
    if (!m_bClosing) m_STUNDiscovery.Configure();
    return 0;
}

void CQspBurrows::OpenSTUNSockets() {
    if (m_pConnectionServer == nullptr) return;
    for (int i = 0; i < 2; ++i) {
        // An open slot is kept, and a slot whose port pick failed stays closed until the next
        // call. Slots 0 and 1 are the first and second sockets of SendSTUNPacket.
        if (m_aSTUNConnectionIds[i] != 0) continue;
        uint16_t port = PickFreeUdpPort();
        if (port == 0) continue;
        m_aSTUNLocalAddresses[i] = CLbIpAddress(0, port);
        m_aSTUNConnectionIds[i] = m_pConnectionServer->NewConnectionId();
        m_pConnectionServer->ListenPackets(m_aSTUNConnectionIds[i], m_aSTUNLocalAddresses[i],
                                           m_proxyILbConnectionSink.GetInterface());
    }
}

void CQspBurrows::CloseSTUNSockets() {
    for (uint32_t& id : m_aSTUNConnectionIds) {
        if (id != 0 && m_pConnectionServer != nullptr) m_pConnectionServer->Close(id, 0);
        id = 0;
    }
}

int32_t CQspBurrows::OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) {
    for (int i = 0; i < 2 && data != nullptr && !m_bClosing; ++i) {
        // A datagram reaches the discovery only from a STUN server address on one of the two
        // sockets, together with that socket's local address.
        if (connectionId != 0 && connectionId == m_aSTUNConnectionIds[i] && m_STUNDiscovery.IsSTUNServerAddress(from)) {
            m_STUNDiscovery.HandlePacket(data, length, from, m_aSTUNLocalAddresses[i]);
        }
    }
    // The block is freed here whether or not a socket matched.
    LbHeapFree(&data);
    return 0;
}

int32_t CQspBurrows::OnClose(uint32_t connectionId) {
    // A socket that failed is opened again at the next discovery request.
    for (uint32_t& id : m_aSTUNConnectionIds) {
        if (id != 0 && id == connectionId) id = 0;
    }
    return 0;
}

// Stand-in until the relay client is built: with no STUN server to ask (none configured, no
// relay host), the classifier ends at its first tick as "STUN:ForceFirewallType" when set, else as not
// discovered; the external address is then the one in the settings.
void CQspBurrows::OnFirewallTypeDiscovered(int32_t firewallType, const CLbIpAddress& mappedAddress) {
    m_discoveredAddress = mappedAddress;
    // An empty mapped address falls back to the NAT firewall address from the network settings.
    if (m_discoveredAddress.IsEmpty()) CQspNetworkSettings::GetInstance().GetNATFirewallAddress(&m_discoveredAddress);
    CLbString line("CQspBurrows: firewall type ");
    line += static_cast<int>(firewallType);
    QspLogLine(line);
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyNATMode(static_cast<uint32_t>(firewallType));
}

void CQspBurrows::SetTimerInterval(uint32_t ms) {
    CLbTimer* timer = CLbTimer::GetInstance();
    if (timer == nullptr || m_bClosing) return;
    if (m_nSTUNTimerId != 0) timer->RemoveTimer(m_nSTUNTimerId);
    // Worked: 0 ms or 9000 ms gives the 5000 ms idle tick, and 200 ms stays 200. The old timer is
    // removed first, so only one runs.
    uint32_t interval = ms == 0 || ms > kSTUNIdleTickMs ? kSTUNIdleTickMs : ms;
    m_nSTUNTimerId = timer->AddTimer(m_proxyILbTimerSink.GetInterface(), interval, true);
}

void CQspBurrows::SendSTUNPacket(const CLbIpAddress& destination, uint8_t* data, uint32_t length, bool secondSocket) {
    uint32_t id = m_aSTUNConnectionIds[secondSocket ? 1 : 0];
    // With no open socket the block is freed here; otherwise it goes to WriteTo on that socket's
    // connection.
    if (id == 0 || m_pConnectionServer == nullptr) {
        LbHeapFree(&data);
        return;
    }
    m_pConnectionServer->WriteTo(id, destination, data, length);
}

void CQspBurrows::OnPortOpenDurationOkay(uint32_t ms) {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyKeepAliveDurationOkay(ms);
    if (m_pRTPManager != nullptr) m_pRTPManager->NotifyKeepAliveDurationOkay(ms);
}

void CQspBurrows::OnMappedAddressChanged() {
    uint64_t now = LbGetTimeMs();
    // The first change is always passed on; later ones only 60000 ms after the last one passed.
    // Worked: passed at 10000, a change at 40000 is dropped for good, and one at 75000 is passed.
    if (m_bAddressChangeNoticed && now - m_nLastAddressChangeNotice < kAddressChangeSpacingMs) return;
    m_bAddressChangeNoticed = true;
    m_nLastAddressChangeNotice = now;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyIPAddressChanged();
}
