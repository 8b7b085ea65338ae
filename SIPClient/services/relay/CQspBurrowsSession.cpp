/*
 * Runs the client side of one relay session over a TCP connection: it connects to the listed
 * servers in turn, logs in, exchanges framed messages, pings the server and tests a UDP redirect
 * path. Connection events (OnConnection, OnDataArrived, OnDataSendReady, OnClose) and the periodic
 * Tick drive the state m_eState from eIdle through eConnected, eVersionSeen, eChallengeAnswered
 * and eServerAuthenticated to eReady. Received bytes go through ProcessReceived, which checks each
 * frame and hands it to Dispatch and the handlers; port and packet messages go on to the host.
 * Drop returns to eIdle and may ask the host for a timer that comes back as OnConnectDue. Keys
 * derived from the password and the set of seen sequence numbers are shared by the send and
 * receive paths.
 */
#include "SIPClient/services/relay/CQspBurrowsSession.h"

#include <algorithm>
#include <cstring>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbMD5.h"
#include "Lb/LbUtils/CLbMarshal.h"
#include "Lb/LbUtils/CLbSHA1.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/services/messages/CQspServiceFrameReader.h"

namespace {

// Texts for the host's diagnostics, passed through Fail or OnDisconnect; kNotSupportedText instead
// becomes the error reason given to NotifyEngagedVeilcode.
const char kNoAuthText[] = "Burrows login failure: Client cannot authenticate server as trusted\r\n\r\n";
const char kNoClientAlgorithmText[] =
    "Burrows login failure: Client does not support an alternative algorithm than MD5 or SHA1 authentication\r\n\r\n";
const char kNoServerAlgorithmText[] =
    "Burrows login failure: Client did not issue an alternative algorithm than MD5 or SHA1\r\n\r\n";
const char kNotSupportedText[] = "Veilcode not supported on this server";
const char kLoginTooSlowText[] = "Burrows login failure: the server did not complete the login in time\r\n\r\n";

// Algorithm numbers as carried in Hello and Challenge. Any other value is not a hash here: Connect
// replaces it with MD5, and OnChallenge fails with kNoClientAlgorithmText.
constexpr uint32_t kAlgorithmNone = 0;
constexpr uint32_t kAlgorithmMD5 = 1;
constexpr uint32_t kAlgorithmSHA1 = 6;

bool IsHashAlgorithm(uint32_t algorithm) { return algorithm == kAlgorithmMD5 || algorithm == kAlgorithmSHA1; }

// Releases a received message on every path out of the dispatcher.
struct MessageHolder {
    // May be null (a message not accepted over TCP), so the destructor checks before releasing.
    CQspMarshalMessage* message;
    ~MessageHolder() {
        if (message != nullptr) message->Release();
    }
};

// Hashes the message a, ":", b and returns the raw digest bytes (Hash::DigestSize of them), not
// hex. For example, challenge "x" with password "p" hashes "x:p".
template <class Hash>
std::string DigestWith(const std::string& a, const std::string& b) {
    Hash hash;
    hash.Reset();
    uint32_t written = 0;
    // The hashes refuse empty writes; an empty part adds nothing to the message anyway.
    if (!a.empty()) hash.Write(a.data(), static_cast<uint32_t>(a.size()), &written);
    // The separator is always written, so the parts ("ab","c") and ("a","bc") give different
    // digests.
    hash.Write(":", 1, &written);
    if (!b.empty()) hash.Write(b.data(), static_cast<uint32_t>(b.size()), &written);
    hash.Flush();
    return std::string(reinterpret_cast<const char*>(hash.GetDigest()), Hash::DigestSize);
}

}  // namespace

// Produces a fresh random token: MD5 over a new GUID plus 48 random bytes, returned as 32
// lowercase hex characters (16 digest bytes, two digits each). It serves as the client challenge
// and as the session key sent in the challenge reply.
std::string QspMakeRandomHexToken() {
    GUID guid{};
    LbCreateGuid(&guid);
    uint8_t random[48];
    LbGetRandomBytes(random, sizeof random);
    CLbMD5 md5;
    md5.Reset();
    uint32_t written = 0;
    md5.Write(&guid, sizeof guid, &written);
    md5.Write(random, sizeof random, &written);
    md5.Flush();
    return QspBurrowsHex(std::string(reinterpret_cast<const char*>(md5.GetDigest()), CLbMD5::DigestSize));
}

// Every value other than SHA1 hashes with MD5, None included, so callers test IsHashAlgorithm
// before relying on the result.
std::string QspBurrowsDigest(uint32_t algorithm, const std::string& a, const std::string& b) {
    return algorithm == kAlgorithmSHA1 ? DigestWith<CLbSHA1>(a, b) : DigestWith<CLbMD5>(a, b);
}

// Writes two lowercase digits per byte, high nibble first. For example, byte 0xA7 gives 10 -> 'a'
// and 7 -> '7', so "a7".
std::string QspBurrowsHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

CQspBurrowsSession::CQspBurrowsSession(IQspBurrowsSessionHost* host, CLbConnectionServer* server,
                                       ILbConnectionSink* sink)
    : m_pHost(host), m_pServer(server), m_pSink(sink),
      m_pBuffer(new CLbSocketBuffer(QSP_SERVICE_RECEIVE_LIMIT, QSP_SERVICE_SEND_LIMIT)) {
    // The sequence set starts empty. OnConnection resets it for each connection, so numbers only
    // need to be unique within one connection.
    m_receivedSequences.Init();
}

CQspBurrowsSession::~CQspBurrowsSession() {
    // The buffer is released by reference count, not deleted, and is created once per session, not
    // per connection.
    m_pBuffer->Unreference();
    // The keys are secrets: leave no copy behind in freed memory.
    std::fill(m_login.password.begin(), m_login.password.end(), '\0');
    std::fill(m_sendKey.begin(), m_sendKey.end(), '\0');
    std::fill(m_receiveKey.begin(), m_receiveKey.end(), '\0');
}

void CQspBurrowsSession::SetLogin(const TQspBurrowsLogin& login) {
    m_login = login;
    m_nDesiredCipherMode = login.cipherMode;
    // The desired mode is always stored. The active mode changes at once only when none is set or
    // the session is idle. Otherwise it takes effect on the next connection, where OnConnection
    // copies it.
    if (m_nCipherMode == 0 || m_eState == eIdle) m_nCipherMode = m_nDesiredCipherMode;
}

// ---- connecting and dropping ----

void CQspBurrowsSession::DropOrConnect(uint32_t pauseMs) {
    // If Drop scheduled a timer, the reconnect waits for OnConnectDue. Otherwise the next server
    // is tried at once.
    Drop(pauseMs);
    if (!m_bConnectScheduled) Connect();
}

void CQspBurrowsSession::Drop(uint32_t pauseMs) {
    // The state goes idle first, so events still arriving for the old connection are refused or
    // closed.
    m_eState = eIdle;
    if (m_nConnectionId != 0) {
        // Pending bytes are pushed out before closing, which lets a final message such as Stop's
        // Disconnect leave.
        m_pBuffer->FlushSend(m_pServer, m_nConnectionId);
        m_pServer->Close(m_nConnectionId, kCloseLingerMs);
        m_nConnectionId = 0;
        // After closing a live connection the pause is raised to at least kPauseAfterDropMs.
        // Reconnecting after such a drop therefore always waits, unless the session is stopping or
        // the relay is not wanted.
        if (!m_bStopping && m_bRelayWanted && pauseMs < kPauseAfterDropMs) pauseMs = kPauseAfterDropMs;
    }
    // The host is told after every drop, even when there was no connection to close.
    m_pHost->NotifyVeilcodeInfo();
    // Leftover partial frames are discarded so the next connection parses from a clean start.
    m_pBuffer->Clear();
    if (pauseMs != 0 && !m_bStopping) {
        m_bConnectScheduled = true;
        m_pHost->ScheduleConnect(pauseMs);
    }
}

void CQspBurrowsSession::OnConnectDue() {
    // A timer cancelled by Stop, or one made redundant by a connection that already exists, does
    // nothing.
    if (!m_bConnectScheduled) return;
    m_bConnectScheduled = false;
    if (m_nConnectionId == 0) Connect();
}

void CQspBurrowsSession::Connect() {
    if (m_bStopping || m_pServer == nullptr || m_servers.empty() || !m_bRelayWanted || m_nConnectionId != 0) return;
    m_pHost->NotifyBurrows(1);
    // The index moves on before the attempt: a list of several starts at its second entry.
    m_nServerIndex = m_nServerIndex + 1 >= m_servers.size() ? 0 : m_nServerIndex + 1;
    const CLbIpAddress address = m_servers[m_nServerIndex];
    if (address.IsEmpty()) return;
    m_nConnectionId = m_pServer->NewConnectionId();
    // Both the silence and login timers start when the connect is issued. A connect that never
    // completes is therefore caught by Tick's login deadline.
    m_nLastReceive = m_pHost->Now();
    m_nLoginStarted = m_nLastReceive;
    m_serverAddress = address;
    m_pServer->Connect(m_nConnectionId, address, m_pSink);
}

void CQspBurrowsSession::Stop() {
    // The goodbye is only sent after login and must go before m_bStopping is set, because
    // SendMessage refuses to send while stopping.
    if (m_eState == eReady) {
        CQspMarshal_Burrows_Disconnect bye;
        bye.Clear();
        QspSetClientDisconnect(&bye);
        SendMessage(&bye);
    }
    m_bStopping = true;
    m_bConnectScheduled = false;
    // With m_bStopping set, Drop schedules nothing and skips its minimum pause.
    Drop(0);
}

// ---- connection events ----

bool CQspBurrowsSession::OnConnection(uint32_t id) {
    // False tells the caller the id is not this session's. A completed connect that is no longer
    // wanted is closed but still counts as handled.
    if (id == 0 || id != m_nConnectionId) return false;
    if (m_bStopping || m_eState != eIdle) {
        m_pServer->Close(id, kCloseLingerMs);
        return true;
    }
    // Per-connection state is reset here. The fresh GUIDs mean replies to tests from an earlier
    // connection no longer match.
    m_byServerMajor = m_byServerMinor = 0;
    m_bServerSupportsCallKeys = false;
    m_bExpectEnciphered = false;
    m_nLastReceive = m_pHost->Now();
    m_eState = eConnected;
    // EncodeFrame increments before use, so the first frame of a connection carries sequence 2.
    m_nSendSequence = 1;
    m_wUDPRedirectPort = 0;
    m_bRedirectCheckConfirmed = m_bRedirectBindConfirmed = false;
    m_nCheckAttempts = m_nBindAttempts = 0;
    m_nLastRedirectTest = 0;
    LbCreateGuid(&m_checkGUID);
    LbCreateGuid(&m_bindGUID);
    m_nCipherMode = m_nDesiredCipherMode;
    m_receivedSequences.Reset();
    m_receiveKey.clear();
    m_sendKey.clear();

    CQspMarshal_Burrows_Version version;
    version.Clear();
    QspSetClientVersion(&version, m_login.versionID);
    SendMessage(&version);
    // The send failed and dropped the connection, so no Hello is sent on it.
    if (m_nConnectionId == 0) return true;

    // Credentials are used only when both username and password are set. Otherwise None is
    // announced and OnChallengeReply does not check the server's proof.
    const bool withCredentials = !m_login.username.empty() && !m_login.password.empty();
    // An unknown algorithm is replaced by MD5 in the stored login, so later connections announce
    // MD5 too.
    if (!IsHashAlgorithm(m_login.algorithm)) m_login.algorithm = kAlgorithmMD5;
    m_nAnnouncedAlgorithm = withCredentials ? m_login.algorithm : kAlgorithmNone;
    // A new challenge for each connection. The server must return digest(challenge:password),
    // which OnChallengeReply checks.
    m_clientChallenge = QspMakeRandomHexToken();

    CQspMarshal_Burrows_ClientToServer_Hello hello;
    hello.Clear();
    hello.m_dwLoginHow = withCredentials ? 1 : 0;
    hello.m_cUsername = m_login.username.c_str();
    hello.m_cHost = m_login.host.c_str();
    hello.m_tExistingSessionID = m_sessionID;
    hello.m_dwAlgorithm = m_nAnnouncedAlgorithm;
    hello.m_dwDesiredSessionTimeoutInSeconds = 0;
    hello.m_pChallengeBlob.Assign(m_clientChallenge.data(), static_cast<uint32_t>(m_clientChallenge.size()));
    SendMessage(&hello);
    return true;
}

bool CQspBurrowsSession::OnDataArrived(uint32_t id, uint8_t* data, uint32_t length) {
    // The session owns `data` from here on: every path frees it.
    if (id == 0 || id != m_nConnectionId) {
        LbHeapFree(&data);
        return false;
    }
    // Data on a connection that is stopping or already dropped closes it, and the bytes are
    // discarded.
    if (m_bStopping || m_eState == eIdle) {
        LbHeapFree(&data);
        m_pServer->Close(id, kCloseLingerMs);
        return true;
    }
    // Any bytes, even part of a frame, reset the silence timer checked by Tick.
    m_nLastReceive = m_pHost->Now();
    const bool appended = m_pBuffer->ExternalAsyncRecv(data, length);
    LbHeapFree(&data);
    // Bytes that do not fit would break the framing for good: start over on a new connection.
    if (!appended) {
        DropOrConnect();
        return true;
    }
    ProcessReceived();
    return true;
}

bool CQspBurrowsSession::OnDataSendReady(uint32_t id) {
    if (id == 0 || id != m_nConnectionId) return false;
    if (m_bStopping) return true;
    // A send event after the state went idle on a live id starts a reconnect.
    if (m_eState == eIdle) {
        DropOrConnect();
        return true;
    }
    m_nLastSend = m_pHost->Now();
    // No new frame is passed; the call only continues sending what the buffer already holds.
    // Failure means reconnecting.
    if (!m_pBuffer->ExternalAsyncSend(m_pServer, m_nConnectionId, nullptr, 0, QSP_SERVICE_SEND_CHUNK)) DropOrConnect();
    return true;
}

bool CQspBurrowsSession::OnClose(uint32_t id) {
    if (id == 0 || id != m_nConnectionId) return false;
    if (m_bStopping) return true;
    // The server's side is gone: closing it again is harmless, and the wait is a timer.
    m_nConnectionId = 0;
    // Because the id is already zero, Drop neither closes again nor applies its kPauseAfterDropMs
    // minimum, so the wait is exactly kPauseAfterServerCloseMs.
    DropOrConnect(kPauseAfterServerCloseMs);
    return true;
}

void CQspBurrowsSession::Tick() {
    if (m_bStopping || m_nConnectionId == 0) return;
    const uint64_t now = m_pHost->Now();
    // The login deadline covers every state but eReady, including a connect still pending. The
    // `now > m_nLoginStarted` test keeps a clock that went back from wrapping the unsigned
    // difference.
    if (m_eState != eReady && now > m_nLoginStarted && now - m_nLoginStarted > kLoginDeadlineMs) {
        Fail(kLoginTooSlowText);
        return;
    }
    if (m_eState == eIdle) return;
    // Too long without any received bytes counts as a dead connection.
    if (now > m_nLastReceive && now - m_nLastReceive > kSilenceLimitMs) {
        DropOrConnect();
        return;
    }
    if (m_eState != eReady) return;
    if (m_wUDPRedirectPort != 0) RunRedirectTests(now);
    CQspMarshal_Burrows_Ping ping;
    ping.Clear();
    // UDP keepalives go at a third of the port-open duration, but never more often than
    // kMinimumUDPKeepAliveMs. For example, a duration of 30000 gives 10000 unless the minimum is
    // larger.
    const uint64_t udpInterval = std::max<uint64_t>(m_nPortOpenDuration / 3, kMinimumUDPKeepAliveMs);
    if (m_wUDPRedirectPort != 0 && now > m_nLastUDPSend && now - m_nLastUDPSend > udpInterval) SendMessageUDP(&ping);
    // The TCP ping goes only when nothing has been sent on TCP for kPingIntervalMs. UDP sends do
    // not update m_nLastSend, so they do not hold this ping back.
    if (m_nLastSend == 0 || now - m_nLastSend >= kPingIntervalMs) SendMessage(&ping);
}

// The check proves datagrams from the client reach the server; the bind test then proves
// the server's datagrams reach the client. At most one test message per tick.
void CQspBurrowsSession::RunRedirectTests(uint64_t now) {
    // m_nLastRedirectTest is zero after connecting, so the first test can go on the first ready
    // tick.
    if (now - m_nLastRedirectTest <= kRedirectTestSpacingMs) return;
    if (!m_bRedirectCheckConfirmed) {
        // Once the check attempts run out unconfirmed, no bind test is ever sent either, because
        // the bind branch requires a confirmed check.
        if (m_nCheckAttempts >= kRedirectTestAttempts) return;
        CQspMarshal_Burrows_ClientToServer_RequestTestUDPRedirectPortCheck check;
        check.Clear();
        check.m_tTestGUID = m_checkGUID;
        SendMessageUDP(&check);
        ++m_nCheckAttempts;
        m_nLastRedirectTest = now;
    } else if (!m_bRedirectBindConfirmed && m_nBindAttempts < kRedirectTestAttempts) {
        CQspMarshal_Burrows_ClientToServer_RequestBindTestUDPRedirectPortReply bind;
        bind.Clear();
        bind.m_tTestGUID = m_bindGUID;
        SendMessage(&bind);
        ++m_nBindAttempts;
        m_nLastRedirectTest = now;
    }
}

// ---- send ----

bool CQspBurrowsSession::EncodeFrame(ILbMarshal* message, uint8_t** frame, uint32_t* frameLength) {
    // Frames are enciphered only when a mode is set and a send key exists. Before the challenge is
    // answered the key is empty, so frames go plain.
    const uint32_t mode = (m_nCipherMode != 0 && !m_sendKey.empty()) ? m_nCipherMode : 0;
    // A failed encode still uses up a number, so the next frame's sequence skips it.
    ++m_nSendSequence;
    *frame = nullptr;
    *frameLength = 0;
    if (!LbMarshalEncode(message, frame, frameLength, m_nSendSequence, mode, m_sendKey.c_str()) || *frame == nullptr ||
        *frameLength == 0) {
        // The frame is released with delete[], which is also how every caller frees a successful
        // frame.
        delete[] * frame;
        *frame = nullptr;
        return false;
    }
    return true;
}

void CQspBurrowsSession::SendMessageUDP(ILbMarshal* message) {
    // Datagrams are sent only after login and once the server has assigned a redirect port.
    if (m_bStopping || m_eState != eReady || m_wUDPRedirectPort == 0) return;
    uint8_t* frame = nullptr;
    uint32_t frameLength = 0;
    if (!EncodeFrame(message, &frame, &frameLength)) return;
    // The frame is copied into a library heap block for SendDatagram, and the encoder's own frame
    // is deleted below. If allocation fails, the message is lost silently.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(frameLength));
    if (block != nullptr) {
        std::memcpy(block, frame, frameLength);
        // The destination is the server's IP with the redirect port, not the TCP port.
        CLbIpAddress to(m_serverAddress.GetAddress(), m_wUDPRedirectPort);
        m_pHost->SendDatagram(to, block, frameLength);
        m_nLastUDPSend = m_pHost->Now();
    }
    delete[] frame;
}

void CQspBurrowsSession::SendRelayed(ILbMarshal* message) {
    // Once the check has shown that client datagrams reach the server, relayed messages go by UDP.
    // Until then they go over TCP.
    if (m_bRedirectCheckConfirmed) SendMessageUDP(message);
    else SendMessage(message);
}

void CQspBurrowsSession::SendMessage(ILbMarshal* message) {
    if (m_bStopping || m_eState == eIdle || m_nConnectionId == 0) return;
    uint8_t* frame = nullptr;
    uint32_t frameLength = 0;
    if (!EncodeFrame(message, &frame, &frameLength)) return;
    // Only relayed-packet frames are discarded for lack of room. Any other message is queued, and
    // a failed queue drops the connection.
    if (message->GetMessageId() == CQspMarshal_Burrows_ClientToServer_RequestSendPacket::kMessageID &&
        !m_pBuffer->HasSendRoom(frameLength)) {
        delete[] frame;  // a full buffer loses relayed packets, not the session
        return;
    }
    m_nLastSend = m_pHost->Now();
    const bool queued =
        m_pBuffer->ExternalAsyncSend(m_pServer, m_nConnectionId, frame, frameLength, QSP_SERVICE_SEND_CHUNK);
    delete[] frame;
    if (!queued) DropOrConnect();
}

// ---- receive ----

void CQspBurrowsSession::ProcessReceived() {
    CQspServiceFrameReader reader;
    // Loops while whole frames remain. Each frame is removed from the buffer only after its
    // handler returns.
    while (!m_bStopping && m_nConnectionId != 0) {
        const auto* data = reinterpret_cast<const uint8_t*>(m_pBuffer->GetReceiveData());
        const CQspServiceFrameReader::EResult result = reader.Parse(data, m_pBuffer->GetReceiveLength());
        if (result == CQspServiceFrameReader::eIncomplete) return;
        if (result == CQspServiceFrameReader::eDrop) {
            DropOrConnect();
            return;
        }
        // Once any enciphered frame has arrived, a plain frame on the same connection drops it.
        if (reader.IsEnciphered()) {
            m_bExpectEnciphered = true;
        } else if (m_bExpectEnciphered) {
            DropOrConnect();
            return;
        }
        // CheckAndMark reports a number already seen, so a repeated frame drops the connection, as
        // does a payload that will not open with the receive key.
        if (!reader.OpenPayload(m_receiveKey.c_str()) || m_receivedSequences.CheckAndMark(reader.GetSequence())) {
            DropOrConnect();
            return;
        }
        const uint32_t messageID = reader.GetMessageID();
        // Only IDs accepted over TCP are built. Any other ID leaves the holder null and drops the
        // connection.
        MessageHolder holder{QspIsBurrowsAcceptedOverTCP(messageID) ? QspCreateBurrowsMessage(messageID) : nullptr};
        if (holder.message == nullptr || !reader.ReadMessage(holder.message)) {
            DropOrConnect();
            return;
        }
        const uint32_t frameLength = reader.GetFrameLength();
        // The id is kept so a handler that dropped and reconnected is noticed. The buffer then
        // belongs to the new connection and must not be consumed.
        const uint32_t connection = m_nConnectionId;
        if (!Dispatch(messageID, holder.message)) {
            DropOrConnect();
            return;
        }
        // A handler that dropped the connection took the buffer's bytes with it.
        if (m_nConnectionId != connection || m_bStopping) return;
        m_pBuffer->ConsumeReceived(frameLength);
    }
}

// False for a message out of place; true otherwise (handlers drop the connection
// themselves where they must say why).
bool CQspBurrowsSession::Dispatch(uint32_t messageID, CQspMarshalMessage* message) {
    switch (messageID) {
    // A ping needs no work: its arrival already reset the silence timer.
    case CQspMarshal_Burrows_Ping::kMessageID:
        return true;
    case CQspMarshal_Burrows_Version::kMessageID:
        if (m_eState != eConnected) return false;
        OnVersion(*static_cast<CQspMarshal_Burrows_Version*>(message));
        return true;
    // The challenge reply, disconnect, redirect check reply, support notice and key reply pass in
    // any state; their handlers check the state themselves where needed.
    case CQspMarshal_Burrows_ChallengeReply::kMessageID:
        OnChallengeReply(*static_cast<CQspMarshal_Burrows_ChallengeReply*>(message));
        return true;
    case CQspMarshal_Burrows_Disconnect::kMessageID:
        OnDisconnect(*static_cast<CQspMarshal_Burrows_Disconnect*>(message));
        return true;
    case CQspMarshal_Burrows_ServerToClient_Challenge::kMessageID:
        if (m_eState != eVersionSeen) return false;
        OnChallenge(*static_cast<CQspMarshal_Burrows_ServerToClient_Challenge*>(message));
        return true;
    case CQspMarshal_Burrows_ServerToClient_Ready::kMessageID:
        if (m_eState != eServerAuthenticated) return false;
        OnReady(*static_cast<CQspMarshal_Burrows_ServerToClient_Ready*>(message));
        return true;
    case CQspMarshal_Burrows_ServerToClient_ReplyPortRequest::kMessageID:
    case CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived::kMessageID:
        // Port replies and relayed packets reach the host only after login; before it they drop
        // the connection.
        if (m_eState != eReady) return false;
        m_pHost->OnSessionMessage(message);
        return true;
    case CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck::kMessageID:
        OnReplyTestUDPRedirectPortCheck(
            *static_cast<CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck*>(message));
        return true;
    case CQspMarshal_Burrows_ServerToClient_NotifyServerSupport::kMessageID:
        OnNotifyServerSupport(*static_cast<CQspMarshal_Burrows_ServerToClient_NotifyServerSupport*>(message));
        return true;
    case CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey::kMessageID:
        OnReplyVeilcodeSecureConversationKey(
            *static_cast<CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey*>(message));
        return true;
    default:
        return false;
    }
}

void CQspBurrowsSession::Fail(const char* text) {
    // The diagnostic is recorded before the drop so the host learns why.
    m_pHost->AddDiagnosticInformation(text);
    DropOrConnect();
}

void CQspBurrowsSession::OnVersion(const CQspMarshal_Burrows_Version& message) {
    // The server's version is recorded but not checked here. Moving to eVersionSeen is what lets
    // Dispatch accept the challenge.
    m_eState = eVersionSeen;
    m_byServerMajor = message.m_byProtocolMajor;
    m_byServerMinor = message.m_byProtocolMinor;
}

void CQspBurrowsSession::OnChallenge(const CQspMarshal_Burrows_ServerToClient_Challenge& message) {
    // The state moves on first, so a second challenge is out of place in Dispatch.
    m_eState = eChallengeAnswered;
    const std::string sessionKey = QspMakeRandomHexToken();
    CQspMarshal_Burrows_ChallengeReply reply;
    reply.Clear();
    if (IsHashAlgorithm(message.m_dwAlgorithm)) {
        // An empty challenge drops the connection without a diagnostic.
        if (message.m_pChallengeBlob.m_pData == nullptr || message.m_pChallengeBlob.m_dwLength == 0) {
            DropOrConnect();
            return;
        }
        const std::string challenge(reinterpret_cast<const char*>(message.m_pChallengeBlob.m_pData),
                                    message.m_pChallengeBlob.m_dwLength);
        // The proof is digest(server challenge:password); the fresh session key rides in the same
        // reply.
        const std::string digest = QspBurrowsDigest(message.m_dwAlgorithm, challenge, m_login.password);
        reply.m_pReplyChallengeBlob.Assign(digest.data(), static_cast<uint32_t>(digest.size()));
        reply.m_cSessionEncryptionKey = sessionKey.c_str();
        // The reply itself still travels in plain: the key applies from the next frame on.
        SendMessage(&reply);
        // Our send key is the hex of digest(session key:password). The server can derive the same
        // key from the reply.
        m_sendKey = QspBurrowsHex(QspBurrowsDigest(message.m_dwAlgorithm, sessionKey, m_login.password));
    } else if (message.m_dwAlgorithm == kAlgorithmNone) {
        // With no algorithm the reply is empty and frames stay plain.
        SendMessage(&reply);
        m_sendKey.clear();
    } else {
        Fail(kNoClientAlgorithmText);
    }
}

void CQspBurrowsSession::OnChallengeReply(const CQspMarshal_Burrows_ChallengeReply& message) {
    if (m_eState != eChallengeAnswered) {
        Fail(kNoAuthText);
        return;
    }
    m_eState = eServerAuthenticated;
    // The server proves the password by returning digest(our challenge:password) under the
    // announced algorithm. The length and every byte must match.
    if (IsHashAlgorithm(m_nAnnouncedAlgorithm)) {
        if (m_clientChallenge.empty()) {
            Fail(kNoAuthText);
            return;
        }
        const std::string expected = QspBurrowsDigest(m_nAnnouncedAlgorithm, m_clientChallenge, m_login.password);
        const TQspMarshalBlock& got = message.m_pReplyChallengeBlob;
        if (got.m_pData == nullptr || got.m_dwLength != expected.size() ||
            std::memcmp(got.m_pData, expected.data(), expected.size()) != 0) {
            Fail(kNoAuthText);
            return;
        }
        m_receiveKey.clear();
        // Without a key from the server, the receive key stays empty.
        if (!message.m_cSessionEncryptionKey.IsEmpty())
            m_receiveKey = QspBurrowsHex(
                QspBurrowsDigest(m_nAnnouncedAlgorithm, message.m_cSessionEncryptionKey.GetUTF8(), m_login.password));
    } else if (m_nAnnouncedAlgorithm != kAlgorithmNone) {
        Fail(kNoServerAlgorithmText);
        return;
    }
    CQspMarshal_Burrows_ClientToServer_Ready ready;
    ready.Clear();
    // With a send key and a cipher mode set, this Ready is the first enciphered frame.
    SendMessage(&ready);
}

void CQspBurrowsSession::OnReady(const CQspMarshal_Burrows_ServerToClient_Ready& message) {
    m_eState = eReady;
    // The redirect port may be zero, which turns off UDP sends, tests and datagram acceptance.
    m_wUDPRedirectPort = message.m_wServerAssignedUDPRedirectPort;
    m_pHost->NotifyBurrowsReady(message.m_dwServerExternalIPAddress, message.m_bStartNewSession != 0);
    // The session ID is offered again in the next Hello as the existing session.
    m_sessionID = message.m_tServerAssignedSessionID;
    if (message.m_bStartNewSession != 0) m_pHost->OnNewSession();
    // From here on, frames from the server must be enciphered whenever ours are.
    if (m_nCipherMode != 0 && !m_sendKey.empty()) m_bExpectEnciphered = true;
}

void CQspBurrowsSession::OnDisconnect(const CQspMarshal_Burrows_Disconnect& message) {
    // The top bit asks for a pause before reconnecting; the low 31 bits are the reason. For
    // example, 0x800000C8 gives reason 200 with a pause: nothing is reported, and the reconnect
    // waits kPauseAfterDisconnectMs.
    const uint32_t reason = message.m_dwReason & 0x7FFFFFFFu;
    const bool pause = (message.m_dwReason & 0x80000000u) != 0;
    // Reasons 101 and 200 are not reported. Reasons from 100 to 199 are reported as login
    // failures, all others as disconnect failures.
    if (reason != 101 && reason != 200) {
        std::string text = reason >= 100 && reason <= 199 ? "Burrows login failure: " : "Burrows disconnect failure: ";
        text += message.m_cReasonPhrease.GetUTF8();
        text += "\r\n\r\n";
        m_pHost->AddDiagnosticInformation(text.c_str());
    }
    DropOrConnect(pause ? kPauseAfterDisconnectMs : 0);
}

// Outside a session, or for another test, the check reply is ignored, not a fault.
void CQspBurrowsSession::OnReplyTestUDPRedirectPortCheck(
    const CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck& message) {
    // A repeated matching reply binds again.
    if (m_eState != eReady || std::memcmp(&message.m_tTestGUID, &m_checkGUID, sizeof(GUID)) != 0) return;
    m_bRedirectCheckConfirmed = true;
    CQspMarshal_Burrows_ClientToServer_RequestBindRedirectPortUDPToIP bind;
    bind.Clear();
    // The redirect port is bound to the address and port the server saw the check come from.
    bind.m_dwOnlyAllowFromIPAddress = message.m_dwSourceIPAddress;
    bind.m_wOnlyAllowFromPort = message.m_wSourcePort;
    SendMessage(&bind);
}

bool CQspBurrowsSession::OnDatagram(const CLbIpAddress& source, const uint8_t* data, uint32_t length) {
    // False means the datagram is not this session's. It must come from the server's IP and the
    // redirect port after login.
    if (m_bStopping || !AcceptsDatagramFrom(source) || data == nullptr) return false;
    CQspServiceFrameReader reader;
    // One datagram is one whole frame; anything else is not ours to repair.
    if (reader.Parse(data, length) != CQspServiceFrameReader::eFrame || reader.GetFrameLength() != length) return false;
    // As on TCP, a plain frame is refused once enciphered ones are expected.
    if (!reader.IsEnciphered() && m_bExpectEnciphered) return false;
    const uint32_t messageID = reader.GetMessageID();
    if (!QspIsBurrowsHandledOverUDP(messageID) || !reader.OpenPayload(m_receiveKey.c_str())) return false;
    MessageHolder holder{QspCreateBurrowsMessage(messageID)};
    if (holder.message == nullptr || !reader.ReadMessage(holder.message)) return false;
    // Marked only once the datagram proved whole, so a forged one cannot burn a number.
    if (m_receivedSequences.CheckAndMark(reader.GetSequence())) return false;
    switch (messageID) {
    case CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived::kMessageID:
        // Relayed packets go to the host the same way as over TCP.
        m_pHost->OnSessionMessage(holder.message);
        break;
    case CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply::kMessageID:
        // The bind reply is matched against this connection's bind GUID. Anything it must answer
        // goes back over TCP.
        QspAnswerBurrowsBindTestReply(
            true, m_bindGUID,
            *static_cast<CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply*>(holder.message),
            &m_bRedirectBindConfirmed, [this](ILbMarshal* forward) { SendMessage(forward); });
        break;
    default:
        break;
    }
    return true;
}

void CQspBurrowsSession::OnNotifyServerSupport(const CQspMarshal_Burrows_ServerToClient_NotifyServerSupport& message) {
    // The flag counts only before login. Once set, it stays until the next connection resets it.
    if (m_eState != eReady && (message.m_dwSupportFlags & 1u) != 0) m_bServerSupportsCallKeys = true;
}

void CQspBurrowsSession::OnReplyVeilcodeSecureConversationKey(
    const CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey& message) {
    // Key replies outside a logged-in session are ignored.
    if (m_eState != eReady) return;
    m_pHost->NotifyEngagedVeilcode(message.m_cRemoteUserAtHost.GetUTF8(), message.m_tConversationSessionGUID,
                                   message.m_dwErrorCode, message.m_cErrorReason.GetUTF8(),
                                   message.m_cCipherKey.GetUTF8());
}

void CQspBurrowsSession::RequestEngageVeilcode(const char* remoteUserAtHost, const GUID& conversation) {
    // Never asks the server: it answers at once through the host with error code 1,
    // kNotSupportedText and an empty cipher key.
    m_pHost->NotifyEngagedVeilcode(remoteUserAtHost, conversation, 1, kNotSupportedText, "");
}

bool CQspBurrowsSession::AcceptsDatagramFrom(const CLbIpAddress& source) const {
    // Both the IP and the port must match. A datagram from the server's TCP port or any other port
    // is refused.
    return m_eState == eReady && m_wUDPRedirectPort != 0 && source.GetAddress() == m_serverAddress.GetAddress() &&
           source.GetPort() == m_wUDPRedirectPort;
}
