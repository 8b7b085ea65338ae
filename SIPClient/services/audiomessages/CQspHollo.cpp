/*
 * Client for the audio-message service over one TCP connection. Settings give a host, which is
 * resolved by SRV and then by plain lookup; DropOrConnect walks the address list in turn, and the
 * rest of the file calls it both to drop and to reconnect. After connecting, m_dwState climbs from
 * 1 (version and hello sent) to 2 (server version seen, ready sent) and then to 3 (play list
 * requested), and each handler refuses to run out of that order. Framed messages are parsed from
 * the socket buffer and dispatched. The play list is downloaded head first into the cache folder,
 * and each finished file moves to the tail and is announced. The tick drives delayed drops, the
 * silence limit, reconnects after m_qwDisconnectTime, downloads and pings.
 */
#include "SIPClient/services/audiomessages/CQspHollo.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbNet/CLbDns.h"
#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbFileFuncs.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/program/QspProgramNames.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/services/audiomessages/QspHolloTexts.h"
#include "SIPClient/services/messages/CQspServiceFrameReader.h"
#include "SIPClient/services/messages/QspHolloMessages.h"

namespace {

// In a Disconnect message this bit asks for a delayed drop; the other 31 bits are the reason
// number.
constexpr uint32_t kReasonTopBit = 0x80000000u;
// Local application data in the platform's folder numbering; on this platform it is the
// user's cache directory.
constexpr int kCacheSpecialFolder = 0x20;
// Passed through QspBuildNumberToVersionID into the Version message sent on every new connection.
constexpr const char* kClientBuildText = "1105c";

// Compares the GUIDs byte for byte over the whole struct.
bool SameGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

CQspHollo::CQspHollo() : m_SocketBuffer(QSP_SERVICE_RECEIVE_LIMIT, QSP_SERVICE_SEND_LIMIT) {}

CQspHollo::~CQspHollo() {
    QspReleasePeer(m_pAudioManager);
    QspReleasePeer(m_pSIPUI);
}

// Drops any peers already held and takes a reference of its own on each non-null new one; Init
// stage 1 then looks up only the peers left null here.
void CQspHollo::SetPeers(IQspAudioManager* audioManager, IQspSIPUI* ui) {
    QspReleasePeer(m_pAudioManager);
    QspReleasePeer(m_pSIPUI);
    m_pAudioManager = audioManager;
    m_pSIPUI = ui;
    if (m_pAudioManager != nullptr) m_pAudioManager->AddRef();
    if (m_pSIPUI != nullptr) m_pSIPUI->AddRef();
}

// When m_Environment holds a clock, it replaces LbGetTimeMs in every timing decision in this file.
uint64_t CQspHollo::Now() const { return m_Environment.now ? m_Environment.now() : LbGetTimeMs(); }

CLbConnectionServer* CQspHollo::ConnectionServer() const {
    if (m_Environment.connectionServer != nullptr) return m_Environment.connectionServer;
    IQspProgram* program = QspGetProgram();
    return program != nullptr ? &program->GetConnectionServer() : nullptr;
}

// The cache folder comes from the first source that gives one: the folder injected in
// m_Environment, then the platform's cache folder plus "/vantro", then the program directory.
// "/Hollo Cache" is appended to the result. Worked: a cache folder of /home/u/.cache gives
// /home/u/.cache/vantro/Hollo Cache.
CLbString CQspHollo::GetCacheFolder() const {
    if (!m_Environment.cacheFolder.IsEmpty()) return QspHolloPath(m_Environment.cacheFolder.GetUTF8());
    CLbString base = LbGetSpecialFolderPath(kCacheSpecialFolder);
    if (base.IsEmpty()) {
        IQspProgram* program = QspGetProgram();
        if (program != nullptr) base = program->GetProgramDirectory();
    } else {
        base += "/vantro";
    }
    return QspHolloPath((base + "/Hollo Cache").GetUTF8());
}

// ---- life time ----

int32_t CQspHollo::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspHollo protocol thread starting...");
        if (m_pAudioManager == nullptr)
            m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        if (m_pSIPUI == nullptr) m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspHollo", m_pAudioManager, m_pSIPUI);
    } else if (stage == 2) {
        // Resolves and connects before the tick starts, so the first tick already sees the
        // connection attempt.
        ReloadSettingsAndConnect();
        CLbTimer* timer = CLbTimer::GetInstance();
        m_tick.Start(timer, m_proxyILbTimerSink.GetInterface());
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspHollo::Done(uint32_t stage) {
    if (stage == 5) {
        // The pending play reports and a farewell are sent only when the handshake is complete,
        // because SendMessage sends nothing while m_dwState is 0.
        if (m_dwState == 3) {
            SendPlayReports();
            CQspMarshal_Hollo_Disconnect bye;
            bye.Clear();
            QspSetClientDisconnect(&bye);
            SendMessage(&bye);
        }
        // m_bStopping is set only after the farewell, because SendMessage refuses once it is set.
        // With it set, DropOrConnect closes the socket and does not connect again.
        m_bStopping = true;
        m_tick.Stop();
        DropOrConnect();
        m_PlayList.clear();
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

// ---- settings and server choice ----

int32_t CQspHollo::NotifyReloadSettings() {
    if (!m_bStopping) ReloadSettingsAndConnect();
    return 0;
}

void CQspHollo::ReloadSettingsAndConnect() {
    const bool use = QspGetSettingInt("hollo:UseHollo", 1) != 0;
    const CLbString host = QspGetSettingString("hollo:HolloHost", "");
    CLbIpAddressList dnsServers;
    CQspNetworkSettings::GetInstance().GetDnsServers(&dnsServers);
    // The server list is rebuilt only when the host or the use flag changed; other reloads just
    // rescan the cache.
    if (host.Compare(m_cServerHost, true) != 0 || use != m_bUseService) {
        m_ServerAddresses.RemoveAll();
        m_cServerHost = host;
        m_bUseService = use;
        if (!host.IsEmpty()) {
            // The SRV name is tried first, and a plain host lookup on QSP_HOLLO_DEFAULT_PORT is
            // used only when SRV yields no address.
            LbDnsResolveSRV("_hollo._tcp.", host.GetUTF8(), dnsServers, &m_ServerAddresses, 0, 800);
            if (m_ServerAddresses.IsEmpty())
                LbResolveHost(host.GetUTF8(), &m_ServerAddresses, QSP_HOLLO_DEFAULT_PORT, true);
        }
        // Clearing the retry time lets DropOrConnect connect at once. If a connection was open, it
        // is only dropped here, and the tick reconnects after the retry delay.
        m_qwDisconnectTime = 0;
        DropOrConnect();
    }
    // Without deleting anything, cached .vox files that match the play list or the ring tone
    // setting are announced again.
    ScanCache(false);
}

int32_t CQspHollo::NotifyKeepAliveDurationOkay(uint32_t duration) {
    m_dwKeepAliveSufficient = duration;
    return 0;
}

// ---- connection ----

void CQspHollo::DropOrConnect() {
    CLbConnectionServer* server = ConnectionServer();
    // A pending delayed drop ends here, whichever branch follows.
    m_qwDelayedDropTime = 0;
    if (m_dwConnectionId != 0) {
        CQspMarshal_Hollo_Disconnect bye;
        bye.Clear();
        QspSetClientDisconnect(&bye);
        // A failing send of the farewell must not start another drop.
        m_bDropping = true;
        SendMessage(&bye);
        m_bDropping = false;
        if (server != nullptr) {
            m_SocketBuffer.FlushSend(server, m_dwConnectionId);
            // The queued bytes are flushed before the close, so the farewell can still go out.
            server->Close(m_dwConnectionId, 5000);
        }
        m_dwConnectionId = 0;
        // The state is cleared only after the farewell, because SendMessage needs a nonzero state.
        m_dwState = 0;
        m_SocketBuffer.Clear();
        // This returns without connecting. Because m_qwDisconnectTime is now set, the next attempt
        // waits until RunTick sees QSP_HOLLO_RETRY_AFTER_MS pass.
        m_qwDisconnectTime = Now();
        return;
    }
    m_dwState = 0;
    m_SocketBuffer.Clear();
    // Callers that want an immediate connect clear m_qwDisconnectTime first; otherwise a recent
    // disconnect blocks this.
    if (!m_bUseService || m_bStopping || m_ServerAddresses.IsEmpty() || m_qwDisconnectTime != 0 || server == nullptr)
        return;
    // The server index advances round-robin and wraps to 0. Worked: with 3 addresses, index 0
    // becomes 1, and index 2 becomes 0.
    m_dwServerIndex = m_dwServerIndex + 1 >= m_ServerAddresses.GetCount() ? 0 : m_dwServerIndex + 1;
    auto* pos = m_ServerAddresses.GetHeadPosition();
    CLbIpAddress address;
    // Takes the address at m_dwServerIndex by walking that many steps along the list.
    for (uint32_t i = 0; pos != nullptr && i <= m_dwServerIndex; ++i) address = m_ServerAddresses.GetNext(pos);
    // An all-zero address is not connected to; the state stays 0 until a later call.
    if (address.GetAddress() == 0 && address.GetPort() == 0) return;
    m_dwConnectionId = server->NewConnectionId();
    m_qwLastReceive = Now();
    m_ServerAddress = address;
    // A sink injected in m_Environment receives the connection's events in place of this object's
    // proxy.
    ILbConnectionSink* sink = m_Environment.connectionSink != nullptr ? m_Environment.connectionSink
                                                                      : m_proxyILbConnectionSink.GetInterface();
    server->Connect(m_dwConnectionId, address, sink);
}

int32_t CQspHollo::OnConnection(uint32_t connectionId) {
    // A connect for a stale or unknown id, or one arriving mid-handshake, is closed and ignored.
    if (m_bStopping || connectionId != m_dwConnectionId || m_dwState != 0) {
        CLbConnectionServer* server = ConnectionServer();
        if (server != nullptr) server->Close(connectionId, 2000);
        return 0;
    }
    m_byServerProtocolMajor = m_byServerProtocolMinor = 0;
    m_qwLastReceive = Now();
    m_dwState = 1;
    // SendMessage increments before encoding, so the first frame on a connection carries sequence
    // 2.
    m_dwSendSequence = 1;
    m_ReceivedSequences.Init();
    m_bPlayListComplete = false;
    // The play list survives reconnects, but requests made on the old connection are forgotten so
    // RequestNextFileData asks again.
    for (auto& entry : m_PlayList) entry->m_bRequestOutstanding = false;
    CQspMarshal_Hollo_Version version;
    version.Clear();
    QspSetClientVersion(&version, QspBuildNumberToVersionID(kClientBuildText));
    SendMessage(&version);
    CQspMarshal_Hollo_ClientToServer_Hello hello;
    hello.Clear();
    QspSetClientHello(&hello, m_cServerHost);
    // State 1 now waits for the server's Version, which OnVersion requires.
    SendMessage(&hello);
    return 0;
}

// This client expects no datagrams; any that arrive are only freed.
int32_t CQspHollo::OnPacketArrivedFrom(uint32_t, CLbIpAddress, uint8_t* data, uint32_t) {
    LbHeapFree(&data);
    return 0;
}

int32_t CQspHollo::OnClose(uint32_t connectionId) {
    // Only the current connection's close counts; later ones and closes during shutdown are
    // ignored.
    if (m_bStopping || connectionId != m_dwConnectionId || connectionId == 0) return 0;
    // The id is cleared before DropOrConnect so it takes the connect branch. That branch is held
    // back by the disconnect time just set, so the tick reconnects later.
    m_dwConnectionId = 0;
    m_qwDisconnectTime = Now();
    DropOrConnect();
    return 0;
}

void CQspHollo::SendMessage(CQspMarshalMessage* message) {
    // Nothing is sent before the handshake starts, while stopping, or during a delayed drop. The
    // sequence advances only for frames that get past this check.
    if (m_bStopping || m_dwState == 0 || m_qwDelayedDropTime != 0) return;
    ++m_dwSendSequence;
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    // Audio-message frames are never enciphered.
    if (LbMarshalEncode(message, &frame, &length, m_dwSendSequence, 0, nullptr) && frame != nullptr && length != 0) {
        m_qwLastSend = Now();
        if (!m_SocketBuffer.ExternalAsyncSend(ConnectionServer(), m_dwConnectionId, frame, length,
                                              QSP_SERVICE_SEND_CHUNK)) {
            // The frame is nulled after a failed send so the final delete[] does nothing; in every
            // other case that delete[] frees it.
            delete[] frame;
            frame = nullptr;
            if (!m_bDropping) DropOrConnect();
        }
    }
    delete[] frame;
}

int32_t CQspHollo::OnDataSendReady(uint32_t connectionId) {
    // Events from old connections or during shutdown are ignored.
    if (m_bStopping || connectionId != m_dwConnectionId || connectionId == 0) return 0;
    if (m_dwState != 0) {
        m_qwLastSend = Now();
        // The remaining queued bytes keep going out. A refusal, or a send-ready event while the
        // state is 0, drops the connection and may reconnect.
        if (m_SocketBuffer.ExternalAsyncSend(ConnectionServer(), m_dwConnectionId, nullptr, 0, QSP_SERVICE_SEND_CHUNK))
            return 0;
    }
    DropOrConnect();
    return 0;
}

int32_t CQspHollo::OnDataArrived(uint32_t connectionId, uint8_t* data, uint32_t length) {
    if (!m_bStopping) {
        if (connectionId == m_dwConnectionId && connectionId != 0 && m_dwState != 0) {
            m_qwLastReceive = Now();
            // Bytes that do not fit would break the framing for good: drop instead.
            if (m_SocketBuffer.ExternalAsyncRecv(data, length)) ProcessReceived();
            else DropOrConnect();
        } else {
            // Data from any connection other than the current, handshaking one closes that
            // connection.
            CLbConnectionServer* server = ConnectionServer();
            if (server != nullptr) server->Close(connectionId, 2000);
        }
    }
    // The received block is freed in every branch.
    LbHeapFree(&data);
    return 0;
}

void CQspHollo::ProcessReceived() {
    CQspServiceFrameReader reader;
    // The loop stops once a handler has dropped the connection (id 0) or started a delayed drop,
    // so frames left in the buffer are not handled.
    while (!m_bStopping && m_pAudioManager != nullptr && m_pSIPUI != nullptr && m_dwConnectionId != 0 &&
           m_qwDelayedDropTime == 0) {
        // Each pass parses from the start of the receive buffer, because the previous frame has
        // already been consumed.
        const auto result = reader.Parse(reinterpret_cast<const uint8_t*>(m_SocketBuffer.GetReceiveData()),
                                         m_SocketBuffer.GetReceiveLength());
        if (result == CQspServiceFrameReader::eIncomplete) return;
        if (result == CQspServiceFrameReader::eDrop || !reader.OpenPayload(nullptr) ||
            m_ReceivedSequences.CheckAndMark(reader.GetSequence()) || !QspIsHolloAccepted(reader.GetMessageID())) {
            QspLogPeerLine(
                "audio messages: a malformed, repeated or unknown frame from the server; connection dropped");
            DropOrConnect();
            return;
        }
        CQspMarshalMessage* message = QspCreateHolloMessage(reader.GetMessageID());
        // A message counts only if it was created for the id and read in full.
        const bool read = message != nullptr && reader.ReadMessage(message);
        const uint32_t frameLength = reader.GetFrameLength();
        // The message holds its own copies: the frame's bytes can go before it is handled.
        m_SocketBuffer.ConsumeReceived(frameLength);
        if (!read) {
            if (message != nullptr) message->Release();
            QspLogPeerLine("audio messages: a message from the server does not read; connection dropped");
            DropOrConnect();
            return;
        }
        // The dispatched handler may drop the connection; the loop condition then ends the parse.
        Dispatch(reader.GetMessageID(), message);
        message->Release();
    }
}

// Routes each accepted message id to its handler. A Ping needs nothing further, because
// OnDataArrived already refreshed the receive time. An id with no handler drops the connection,
// and only that case returns false.
bool CQspHollo::Dispatch(uint32_t messageID, CQspMarshalMessage* message) {
    switch (messageID) {
    case CQspMarshal_Hollo_Ping::kMessageID:
        return true;
    case CQspMarshal_Hollo_Version::kMessageID:
        OnVersion(static_cast<CQspMarshal_Hollo_Version*>(message));
        return true;
    case CQspMarshal_Hollo_Disconnect::kMessageID:
        OnDisconnect(static_cast<CQspMarshal_Hollo_Disconnect*>(message));
        return true;
    case CQspMarshal_Hollo_ServerToClient_Ready::kMessageID:
        OnReady();
        return true;
    case CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin::kMessageID:
        OnPlayListBegin(static_cast<CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin*>(message));
        return true;
    case CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry::kMessageID:
        OnPlayListEntry(static_cast<CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry*>(message));
        return true;
    case CQspMarshal_Hollo_ServerToClient_NotifyPlayListEnd::kMessageID:
        OnPlayListEnd();
        return true;
    case CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData::kMessageID:
        OnVOXFileData(static_cast<CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData*>(message));
        return true;
    default:
        DropOrConnect();
        return false;
    }
}

void CQspHollo::OnVersion(CQspMarshal_Hollo_Version* message) {
    // A Version is valid only right after the hello; anywhere else it drops the connection.
    if (m_dwState != 1) {
        DropOrConnect();
        return;
    }
    m_dwState = 2;
    m_byServerProtocolMajor = message->m_byProtocolMajor;
    m_byServerProtocolMinor = message->m_byProtocolMinor;
    CQspMarshal_Hollo_ClientToServer_Ready ready;
    ready.Clear();
    SendMessage(&ready);
}

void CQspHollo::OnReady() {
    // Ready is valid only after the client's own Ready. Entering state 3 allows play-list
    // messages, downloads and reports.
    if (m_dwState != 2) {
        DropOrConnect();
        return;
    }
    m_dwState = 3;
    CQspMarshal_Hollo_ClientToServer_RequestPlayList request;
    request.Clear();
    SendMessage(&request);
}

void CQspHollo::OnDisconnect(CQspMarshal_Hollo_Disconnect* message) {
    if (m_dwState != 0) {
        // Worked: a reason of 0x80000096 gives 150 with the top bit set. That reports a login
        // failure to the UI and delays the drop.
        const uint32_t reason = message->m_dwReason & ~kReasonTopBit;
        // Reasons 101 and 200 are not reported. Reasons 100 to 199 read as login failures, and all
        // others read as disconnect failures.
        if (reason != 101 && reason != 200 && m_pSIPUI != nullptr) {
            const char* lead = reason >= 100 && reason <= 199 ? "Hollo login failure: " : "Hollo disconnect failure: ";
            const CLbString text = CLbString(lead) + message->m_cReasonPhrease + "\r\n\r\n";
            m_pSIPUI->NotifyAddDiagnosticInformation(text.GetUTF8());
        }
        if ((message->m_dwReason & kReasonTopBit) != 0) {
            // The server asks for a pause before the drop; the tick drops when it is over.
            m_qwDelayedDropTime = Now() + QSP_HOLLO_DISCONNECT_PAUSE_MS;
            // The connection stays open but inert: SendMessage and ProcessReceived both stop while
            // m_qwDelayedDropTime is set.
            return;
        }
    }
    // With the state at 0, or with no top bit set, the drop is immediate.
    DropOrConnect();
}

int32_t CQspHollo::NotifyTimeEvent(uint32_t id, uint32_t event) {
    // The parking tick sees every event first, even during shutdown, so it can track its timer's
    // removal.
    m_tick.OnTimeEvent(id, event);
    if (m_bStopping) return 0;
    // A timer's removal or release is no tick (stopping the tick while quiet removes it).
    if (id != 0 && event != ILbTimerSink::kEventFired) return 0;
    RunTick();
    // Only the timer's own ticks stop it (a direct call has id 0).
    if (id != 0) ParkTickIfQuiet();
    return 0;
}

void CQspHollo::ParkTickIfQuiet() {
    // The tick parks only when fully idle: no connection, no handshake and no delayed drop.
    if (!m_tick.IsTicking() || m_bStopping) return;
    if (m_qwDelayedDropTime != 0 || m_dwState != 0 || m_dwConnectionId != 0) return;
    uint64_t wait = CLbParkingTick::kNoWake;
    if (m_qwDisconnectTime != 0) {
        // The tick reconnects once now is past this.
        const uint64_t due = m_qwDisconnectTime + QSP_HOLLO_RETRY_AFTER_MS + 1;
        const uint64_t now = Now();
        wait = due > now ? due - now : 0;
    }
    m_tick.Park(wait);
}

void CQspHollo::RunTick() {
    const uint64_t now = Now();
    // A pending delayed drop excludes every other tick duty until it fires.
    if (m_qwDelayedDropTime != 0) {
        if (now >= m_qwDelayedDropTime) DropOrConnect();
        return;
    }
    // A connection that has been silent beyond QSP_HOLLO_SILENCE_LIMIT_MS is dropped and may
    // reconnect.
    if (m_dwState != 0 && now > m_qwLastReceive + QSP_HOLLO_SILENCE_LIMIT_MS) {
        DropOrConnect();
        return;
    }
    // The retry time is cleared first so DropOrConnect is allowed to connect; the new connection
    // starts in state 0.
    if (m_qwDisconnectTime != 0 && now > m_qwDisconnectTime + QSP_HOLLO_RETRY_AFTER_MS) {
        m_qwDisconnectTime = 0;
        DropOrConnect();
    }
    if (m_dwState == 3) {
        RequestNextFileData();
        // The state is checked again because RequestNextFileData can drop the connection. A ping
        // goes when nothing has been sent yet or QSP_HOLLO_PING_AFTER_MS has passed since the last
        // send.
        if (m_dwState == 3 && (m_qwLastSend == 0 || now >= m_qwLastSend + QSP_HOLLO_PING_AFTER_MS)) {
            CQspMarshal_Hollo_Ping ping;
            ping.Clear();
            SendMessage(&ping);
        }
    }
}

// ---- play list ----

STPlayListEntry* CQspHollo::FindEntry(const GUID& fileID, size_t* index) const {
    for (size_t i = 0; i < m_PlayList.size(); ++i) {
        if (SameGUID(m_PlayList[i]->m_tFileID, fileID)) {
            if (index != nullptr) *index = i;
            return m_PlayList[i].get();
        }
    }
    return nullptr;
}

// Moves one entry to the end and keeps the others in their order. Downloads work only on the head,
// so this takes a finished entry out of their way.
void CQspHollo::MoveToTail(size_t index) {
    auto entry = std::move(m_PlayList[index]);
    m_PlayList.erase(m_PlayList.begin() + static_cast<std::ptrdiff_t>(index));
    m_PlayList.push_back(std::move(entry));
}

void CQspHollo::OnPlayListBegin(CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin* message) {
    if (m_dwState != 3) {
        DropOrConnect();
        return;
    }
    // Index 0 to 3 hold the begin, end, during-after-N-seconds and during-every-N-seconds
    // parameters, which AnnounceFile passes on in that order.
    m_dwPlayParameters[0] = message->m_dwPlayBeginAdEveryNCalls;
    m_dwPlayParameters[1] = message->m_dwPlayEndAdEveryNCalls;
    m_dwPlayParameters[2] = message->m_dwPlayDuringAdAfterNSecondsIntoCall;
    m_dwPlayParameters[3] = message->m_dwPlayDuringAdEveryNSecondsAfterFirstPlay;
    // Every entry is marked stale. Entries this listing names again are replaced by new records in
    // OnPlayListEntry, and any still marked at the list's end are erased by OnPlayListEnd.
    for (auto& entry : m_PlayList) entry->m_bStale = true;
}

void CQspHollo::OnPlayListEntry(CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry* message) {
    if (m_dwState != 3) {
        DropOrConnect();
        return;
    }
    const uint32_t type = message->m_dwFileType;
    // Types outside the plain-to-announcement range are ignored without a drop.
    if (type < QSP_HOLLO_FILE_TYPE_PLAIN || type > QSP_HOLLO_FILE_TYPE_ANNOUNCEMENT) return;
    const bool slowLink = QspGetSettingInt("settings:Bandwidth", 0) == 0;
    const uint32_t format = message->m_dwFileFormat;
    // A Bandwidth setting of 0 accepts only GSM files, and any other value accepts only u-law; an
    // entry of the other format is ignored.
    if (!(format == QSP_HOLLO_FORMAT_ULAW && !slowLink) && !(format == QSP_HOLLO_FORMAT_GSM && slowLink)) return;
    auto tooLong = [](const CLbString& text, uint32_t limit) {
        return static_cast<uint32_t>(text.GetLength()) > limit;
    };
    if (tooLong(message->m_cFriendlyName, QSP_HOLLO_MAX_NAME_LENGTH) ||
        tooLong(message->m_cMessageText, QSP_HOLLO_MAX_TEXT_LENGTH) ||
        tooLong(message->m_cMessageURL, QSP_HOLLO_MAX_TEXT_LENGTH)) {
        QspLogPeerLine("audio messages: a play-list entry with an oversized name, text or address is ignored");
        return;
    }
    uint32_t unreported[3] = {};
    size_t index = 0;
    STPlayListEntry* existing = FindEntry(message->m_tFileID, &index);
    // Only a new entry of nonzero size is refused when the list is full; replacing or removing an
    // entry still works.
    if (existing == nullptr && message->m_dwFileSizeInBytes != 0 && m_PlayList.size() >= QSP_HOLLO_MAX_ENTRIES) {
        QspLogPeerLine(("audio messages: the play list holds " + std::to_string(m_PlayList.size()) +
                        " entries; a further entry is ignored")
                           .c_str());
        return;
    }
    if (STPlayListEntry* old = existing) {
        // Plays not yet reported move from the old record to its replacement, so none are lost
        // when the server repeats an entry.
        std::memcpy(unreported, old->m_dwUnreported, sizeof unreported);
        m_PlayList.erase(m_PlayList.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // A size of 0 only removes the entry.
    if (message->m_dwFileSizeInBytes == 0) return;
    auto entry = std::make_unique<STPlayListEntry>();
    entry->m_tGroupID = message->m_tFileGroupID;
    entry->m_tFileID = message->m_tFileID;
    entry->m_cFriendlyName = message->m_cFriendlyName;
    entry->m_dwFileType = type;
    entry->m_dwFileFormat = format;
    entry->m_dwFileSize = message->m_dwFileSizeInBytes;
    entry->m_dwWeight = message->m_dwWeight;
    entry->m_dwPlaysRemaining[0] = message->m_dwPlaysRemainingBegin;
    entry->m_dwPlaysRemaining[1] = message->m_dwPlaysRemainingDuring;
    entry->m_dwPlaysRemaining[2] = message->m_dwPlaysRemainingEnd;
    entry->m_cMessageText = message->m_cMessageText;
    entry->m_cMessageURL = message->m_cMessageURL;
    entry->m_dwMessageDisplayTime = message->m_dwMessageDisplayTimeInSeconds;
    entry->m_dwMessageFlags = message->m_dwMessageFlags;
    std::memcpy(entry->m_dwUnreported, unreported, sizeof unreported);
    // The partial file is named by the file id in the cache folder; ScanCache matches finished
    // .vox files by the same id text.
    entry->m_cPath = GetCacheFolder() + "/" + CLbString(entry->m_tFileID) + ".voxtmp";
    if (type == QSP_HOLLO_FILE_TYPE_ANNOUNCEMENT) {
        const CLbString stored = QspGetSettingString(QspAnnounceSettingKey(entry->m_tFileID), "");
        // For an announcement, remaining plays saved by NotifyReportPlayed take the place of the
        // server's counts.
        if (!stored.IsEmpty()) QspParseRemainingPlays(stored, entry->m_dwPlaysRemaining);
    }
    size_t at = 0;
    while (at < m_PlayList.size() && !m_PlayList[at]->YieldsTo(*entry)) ++at;
    // The new entry is inserted after every entry that does not YieldsTo it, before the first that
    // does.
    m_PlayList.insert(m_PlayList.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

void CQspHollo::OnPlayListEnd() {
    if (m_dwState != 3) {
        DropOrConnect();
        return;
    }
    m_bPlayListComplete = true;
    // Entries not repeated in this listing are erased.
    std::erase_if(m_PlayList, [](const std::unique_ptr<STPlayListEntry>& entry) { return entry->m_bStale; });
    // Stray partial files are deleted and cached files announced before the first download
    // request.
    ScanCache(true);
    SendPlayReports();
    RequestNextFileData();
}

void CQspHollo::ScanCache(bool deleteFiles) {
    const CLbString folder = GetCacheFolder();
    CLbList<CLbString> names;
    if (deleteFiles) {
        LbFindFiles((folder + "/*.voxtmp").GetUTF8(), names, false, true);
        for (auto* pos = names.GetHeadPosition(); pos != nullptr;) {
            const CLbString name = names.GetNext(pos);
            // An entry downloading right now keeps its file.
            bool open = false;
            for (auto& entry : m_PlayList)
                if (entry->IsFileOpen() && entry->m_cPath.Compare(folder + "/" + name, true) == 0) open = true;
            if (!open) LbDeleteFile((folder + "/" + name).GetUTF8());
        }
        names.RemoveAll();
    }
    const CLbString ringTone = QspGetSettingString("hollo:RingTone", "");
    const CLbString ringToneName = QspGetSettingString("hollo:RingToneFriendlyName", "");
    LbFindFiles((folder + "/*.vox").GetUTF8(), names, false, true);
    for (auto* pos = names.GetHeadPosition(); pos != nullptr;) {
        const CLbString name = names.GetNext(pos);
        CLbString root, directory, base, suffix;
        LbSplitPath(name.GetUTF8(), root, directory, base, suffix);
        if (suffix.Compare("vox", true) != 0) continue;  // the suffix comes without its dot
        const CLbString path = folder + "/" + name;
        bool matched = false;
        for (size_t i = 0; i < m_PlayList.size(); ++i) {
            // The base name is compared with the entry's file id text.
            if (CLbString(m_PlayList[i]->m_tFileID).Compare(base, true) != 0) continue;
            STPlayListEntry* entry = m_PlayList[i].get();
            if (entry->IsFileOpen()) entry->AbortDownload();
            entry->m_bRequestOutstanding = false;
            entry->m_cPath = path;
            // The cached file is taken as complete and the entry moves behind the downloads, so it
            // is not fetched again.
            entry->m_dwBytesReceived = QSP_HOLLO_COMPLETE;
            MoveToTail(i);
            AnnounceFile(*entry);
            matched = true;
            break;
        }
        if (matched) continue;
        // A .vox file named by the ring tone setting is announced as the ring tone, with its id
        // parsed from that setting.
        if (!ringTone.IsEmpty() && ringTone.Compare(base, true) == 0) {
            GUID id{};
            CLbNumeric(ringTone).ParseGUID(&id);
            if (m_pAudioManager != nullptr)
                m_pAudioManager->NotifyAudioVoxAvailable(id, QSP_HOLLO_FILE_TYPE_RING_TONE, 0, 0, 0, 0, path.GetUTF8());
            if (m_pSIPUI != nullptr)
                m_pSIPUI->NotifyRingTone(id, ringToneName.IsEmpty() ? "(unknown)" : ringToneName.GetUTF8());
        } else if (deleteFiles) {
            // During a full scan, a .vox file that matches neither an entry nor the ring tone is
            // deleted.
            LbDeleteFile(path.GetUTF8());
        }
    }
}

void CQspHollo::AnnounceFile(const STPlayListEntry& entry) {
    if (m_pAudioManager != nullptr) {
        // The current play parameters are sent before each file, so the audio manager always has
        // them along with the file.
        m_pAudioManager->NotifyVoxSettings(m_dwPlayParameters[0], m_dwPlayParameters[1], m_dwPlayParameters[2],
                                           m_dwPlayParameters[3]);
        m_pAudioManager->NotifyAudioVoxAvailable(entry.m_tFileID, entry.m_dwFileType, entry.m_dwWeight,
                                                 entry.m_dwPlaysRemaining[0], entry.m_dwPlaysRemaining[1],
                                                 entry.m_dwPlaysRemaining[2], entry.m_cPath.GetUTF8());
    }
    if (entry.m_dwFileType == QSP_HOLLO_FILE_TYPE_RING_TONE && m_pSIPUI != nullptr)
        m_pSIPUI->NotifyRingTone(entry.m_tFileID, entry.m_cFriendlyName.GetUTF8());
}

bool CQspHollo::CacheHasRoomFor(const STPlayListEntry& entry) {
    const CLbString folder = GetCacheFolder();
    // The base library walks up to the missing parents only over its own separator.
    CLbString native = folder;
    native.ReplaceChar('/', '\\');
    // The folder is created, if missing, before its free space is asked for and its files are
    // counted.
    LbCreateDirectory(native.GetUTF8());
    uint64_t freeBytes = 0;
    const bool known = m_Environment.freeSpace ? m_Environment.freeSpace(folder.GetUTF8(), &freeBytes)
                                               : LbGetDiskFreeSpace(folder.GetUTF8(), &freeBytes, nullptr, nullptr);
    // Free space must be at least 30 times the file size. Worked: a 100000-byte file needs 3000000
    // free bytes.
    if (!known || freeBytes < 30ull * entry.m_dwFileSize) return false;
    uint64_t cacheBytes = 0;
    uint32_t cacheFiles = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder.GetUTF8(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string suffix = it->path().extension().string();
        if (suffix != ".vox" && suffix != ".voxtmp") continue;
        std::error_code sizeError;
        const uintmax_t size = it->file_size(sizeError);
        if (!sizeError) cacheBytes += size;
        // A file whose size cannot be read still counts as a file, adding 0 bytes.
        ++cacheFiles;
    }
    const uint64_t decoded = QspHolloDecodedSize(entry.m_dwFileFormat, entry.m_dwFileSize);
    // The limit is the smaller of QSP_HOLLO_MAX_CACHE_BYTES and (free + cached bytes) /
    // QSP_HOLLO_CACHE_SHARE_DIVISOR. The decoded size of the new file must fit under it, and the
    // file count must stay below QSP_HOLLO_MAX_CACHE_FILES.
    const uint64_t share = (freeBytes + cacheBytes) / QSP_HOLLO_CACHE_SHARE_DIVISOR;
    const uint64_t limit = share < QSP_HOLLO_MAX_CACHE_BYTES ? share : QSP_HOLLO_MAX_CACHE_BYTES;
    if (cacheFiles < QSP_HOLLO_MAX_CACHE_FILES && cacheBytes + decoded <= limit) return true;
    QspLogPeerLine(("audio messages: the cache (" + std::to_string(cacheFiles) + " files, " +
                    std::to_string(cacheBytes) + " bytes) has no room for " + std::to_string(decoded) +
                    " more bytes; not downloaded")
                       .c_str());
    return false;
}

void CQspHollo::RequestNextFileData() {
    // Downloads wait for a complete play list and the ready state, and only the head entry is
    // fetched.
    if (m_dwState != 3 || !m_bPlayListComplete || m_PlayList.empty()) return;
    STPlayListEntry* head = m_PlayList.front().get();
    // A complete head ends the session: plays are reported and the connection is dropped, and the
    // next connect waits out the retry delay.
    if (head->IsComplete()) {
        SendPlayReports();
        m_qwDisconnectTime = Now();
        DropOrConnect();
        return;
    }
    if (head->m_bRequestOutstanding) return;
    // Room is checked only before a download's first byte.
    if (head->m_dwBytesReceived == 0 && !CacheHasRoomFor(*head)) return;
    const uint64_t now = Now();
    // While a call is active, at most one request goes out per QSP_HOLLO_IN_CALL_PACE_MS, and the
    // piece sizes are the per-format in-call ones.
    if (m_dwLinesActive != 0) {
        if (m_qwLastTrickleRequest != 0 && now < m_qwLastTrickleRequest + QSP_HOLLO_IN_CALL_PACE_MS) return;
        m_qwLastTrickleRequest = now;
    }
    GUID requestID{};
    LbCreateGuid(&requestID);
    uint32_t piece = QSP_HOLLO_PIECE;
    if (m_dwLinesActive != 0)
        piece =
            head->m_dwFileFormat == QSP_HOLLO_FORMAT_GSM ? QSP_HOLLO_PIECE_GSM_IN_CALL : QSP_HOLLO_PIECE_ULAW_IN_CALL;
    const uint32_t missing = head->m_dwFileSize - head->m_dwBytesReceived;
    // The piece is clipped to the bytes still missing. Worked: a 10000-byte file with 8000
    // received asks for at most 2000.
    if (piece > missing) piece = missing;
    head->m_bRequestOutstanding = true;
    // A fresh request id lets OnVOXFileData reject answers to earlier requests.
    head->m_tRequestID = requestID;
    CQspMarshal_Hollo_ClientToServer_RequestVOXFileData request;
    request.Clear();
    request.m_tRequestID = requestID;
    request.m_tFileID = head->m_tFileID;
    request.m_dwDataOffsetInFile = head->m_dwBytesReceived;
    request.m_dwBytesRequested = piece;
    SendMessage(&request);
}

void CQspHollo::OnVOXFileData(CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData* message) {
    if (m_dwState != 3) {
        DropOrConnect();
        return;
    }
    if (m_PlayList.empty()) return;
    STPlayListEntry* head = m_PlayList.front().get();
    // An answer that is not for the head's outstanding request is ignored without a drop.
    if (head->IsComplete() || !head->m_bRequestOutstanding || !SameGUID(message->m_tRequestID, head->m_tRequestID))
        return;
    // The request is cleared before the checks, so a refused answer lets the next tick ask again
    // from the same offset.
    head->m_bRequestOutstanding = false;
    head->m_tRequestID = GUID{};
    const uint32_t length = message->m_pBlob.m_dwLength;
    // The overrun test is done in 64 bits. Worked: 4294967000 received plus a 1000-byte piece
    // would wrap in 32 bits and pass.
    if (message->m_dwReadStatus != 0 || length == 0 || message->m_pBlob.m_pData == nullptr ||
        static_cast<uint64_t>(head->m_dwBytesReceived) + length > head->m_dwFileSize)
        return;
    if (!head->IsFileOpen()) {
        // A fresh download always starts at the file's first byte.
        head->m_dwBytesReceived = 0;
        if (!head->OpenDownload()) return;
    }
    if (!head->WritePiece(message->m_pBlob.m_pData, length)) {
        // After a failed write the download is aborted; the next answer reopens the file from byte
        // 0.
        head->AbortDownload();
        return;
    }
    head->m_dwBytesReceived += length;
    if (head->m_dwBytesReceived >= head->m_dwFileSize) {
        if (!head->FinishDownload()) return;
        // A finished file leaves the head and is announced, and the next entry becomes the head.
        MoveToTail(0);
        AnnounceFile(*m_PlayList.back());
    }
    // The next piece is asked for at once, without waiting for a tick.
    RequestNextFileData();
}

// ---- announcements, reports and text ads ----

int32_t CQspHollo::NotifyLinesActive(uint32_t active) {
    // The number of active lines decides the in-call pacing and piece size in RequestNextFileData.
    m_dwLinesActive = active;
    return 0;
}

int32_t CQspHollo::NotifyReportPlayed(GUID fileID, uint32_t begin, uint32_t during, uint32_t end) {
    if (m_bStopping) return 0;
    STPlayListEntry* entry = FindEntry(fileID);
    if (entry == nullptr) return 0;
    const uint32_t counts[3] = {begin, during, end};
    // Plays are added to the unreported counts until SendPlayReports sends them.
    for (int i = 0; i < 3; ++i) entry->m_dwUnreported[i] += counts[i];
    if (entry->m_dwFileType == QSP_HOLLO_FILE_TYPE_ANNOUNCEMENT) {
        // Remaining plays fall to at least 0. Worked: 2 remaining with 3 played gives 0. They are
        // saved so OnPlayListEntry restores them when the entry arrives again.
        for (int i = 0; i < 3; ++i)
            entry->m_dwPlaysRemaining[i] =
                entry->m_dwPlaysRemaining[i] > counts[i] ? entry->m_dwPlaysRemaining[i] - counts[i] : 0;
        QspSetSettingString(QspAnnounceSettingKey(fileID), QspFormatRemainingPlays(entry->m_dwPlaysRemaining), false);
    }
    SendPlayReports();
    return 0;
}

void CQspHollo::SendPlayReports() {
    if (m_dwState == 0) {
        // With no connection at all, the retry wait is skipped and a connect starts, so the counts
        // go out once the handshake finishes. A connection still opening is left to finish.
        if (m_dwConnectionId == 0) {
            m_qwDisconnectTime = 0;
            DropOrConnect();
        }
        return;
    }
    // Reports go only in the ready state.
    if (m_dwState != 3) return;
    for (auto& entry : m_PlayList) {
        const uint32_t* plays = entry->m_dwUnreported;
        if (plays[0] == 0 && plays[1] == 0 && plays[2] == 0) continue;
        CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile report;
        report.Clear();
        report.m_tGroupID = entry->m_tGroupID;
        report.m_tFileID = entry->m_tFileID;
        report.m_dwSuccessfulPlaysBegin = plays[0];
        report.m_dwSuccessfulPlaysDuring = plays[1];
        report.m_dwSuccessfulPlaysEnd = plays[2];
        SendMessage(&report);
        // Counts are cleared as each report is handed to SendMessage.
        std::memset(entry->m_dwUnreported, 0, sizeof entry->m_dwUnreported);
    }
}

int32_t CQspHollo::NotifyDisplayTextAd(GUID fileID) {
    if (m_bStopping || m_pSIPUI == nullptr) return 0;
    const STPlayListEntry* entry = FindEntry(fileID);
    // A text ad is shown only for a known entry that has both a text and an address.
    if (entry == nullptr || entry->m_cMessageText.IsEmpty() || entry->m_cMessageURL.IsEmpty()) return 0;
    const CLbString ini = QspBuildTextAdIni(entry->m_cMessageText, entry->m_cMessageURL, entry->m_dwMessageDisplayTime,
                                            entry->m_dwMessageFlags);
    m_pSIPUI->NotifyMessagesAvailable(ini.GetUTF8(), true);
    return 0;
}
