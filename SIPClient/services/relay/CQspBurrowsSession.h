#pragma once
// The relay client's TCP session: connecting to the relay servers in turn, the challenge
// and response login with its frame keys, the receive dispatcher, the send path, dropping
// and the silence guard. Single-threaded: the owner calls every entry point on its own
// thread (the module's queue thread, or a test's), and the connection server's events
// reach it through the owner's proxy.
//
// The owner (IQspBurrowsSessionHost) supplies the clock, the one-shot timer that replaces
// every pause (the thread never sleeps, so relayed SIP and RTP never stall behind a
// reconnect and a server cannot force a stall), and the calls out to the SIP module and
// the UI.
#include <cstdint>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbNet/CLbSocketBuffer.h"
#include "Lb/LbUtils/CLbNumberOccurranceTracker.h"
#include "Lb/LbUtils/LbTypes.h"
#include "SIPClient/services/messages/QspBurrowsMessages.h"

class CLbConnectionServer;
class ILbConnectionSink;

class IQspBurrowsSessionHost {
public:
    virtual uint64_t Now() = 0;
    // Calls CQspBurrowsSession::OnConnectDue once, `ms` from now; a newer request replaces
    // an older one.
    virtual void ScheduleConnect(uint32_t ms) = 0;
    // SIP module.
    virtual void NotifyBurrows(uint32_t mode) = 0;
    virtual void NotifyBurrowsReady(uint32_t externalIP, bool startNewSession) = 0;
    virtual void NotifyVeilcodeInfo() = 0;
    virtual void NotifyEngagedVeilcode(const char* remoteUserAtHost, const GUID& conversation, uint32_t errorCode,
                                       const char* reason, const char* cipherKey) = 0;
    // Sends a datagram from the client's first UDP socket; takes over `frame` (a library
    // heap block).
    virtual void SendDatagram(const CLbIpAddress& to, uint8_t* frame, uint32_t length) = 0;
    // UI diagnostics.
    virtual void AddDiagnosticInformation(const char* text) = 0;
    // A logged-in session's port, packet and redirect messages (302, 303); the message
    // stays the caller's. Those halves live beside the session. Packets (303) also arrive
    // here from the redirect datagrams.
    virtual void OnSessionMessage(CQspMarshalMessage* message) = 0;
    // A Ready with a new session: the port grants of the old one are void.
    virtual void OnNewSession() = 0;

protected:
    ~IQspBurrowsSessionHost() = default;
};

// What the login reads from the settings. Secrets stay in memory only: nothing here is logged.
struct TQspBurrowsLogin {
    std::string username;
    std::string password;
    std::string host;         // as configured, sent in Hello
    uint32_t algorithm = 1;   // 1 MD5, 6 SHA-1; anything else is taken as 1
    uint32_t cipherMode = 0;  // frame cipher mode wanted (0 none)
    uint16_t versionID = 0;   // the program's version id for Version
};

class CQspBurrowsSession {
public:
    enum EState : uint32_t {
        eIdle = 0,
        eConnected = 1,
        eVersionSeen = 2,
        eChallengeAnswered = 3,
        eServerAuthenticated = 4,
        eReady = 5,
    };
    // Silence on the TCP connection that ends it, and the keep-alive period.
    static constexpr uint64_t kSilenceLimitMs = 45000;
    static constexpr uint64_t kPingIntervalMs = 30000;
    // Pauses before the next attempt: after the client closed a live connection, after the
    // server closed it, and added by a Disconnect whose reason has the top bit set.
    static constexpr uint32_t kPauseAfterDropMs = 500;
    static constexpr uint32_t kPauseAfterServerCloseMs = 2000;
    static constexpr uint32_t kPauseAfterDisconnectMs = 5000;
    static constexpr uint32_t kCloseLingerMs = 2000;
    // From the connection attempt to Ready: a server that connects but never finishes the
    // login (or trickles a byte now and then to keep the silence guard quiet) is left.
    static constexpr uint64_t kLoginDeadlineMs = 30000;

    CQspBurrowsSession(IQspBurrowsSessionHost* host, CLbConnectionServer* server, ILbConnectionSink* sink);
    ~CQspBurrowsSession();
    CQspBurrowsSession(const CQspBurrowsSession&) = delete;
    CQspBurrowsSession& operator=(const CQspBurrowsSession&) = delete;

    // The connection server and the sink its events go to, when they are known only after
    // construction (the module's come with its start).
    void Attach(CLbConnectionServer* server, ILbConnectionSink* sink) {
        m_pServer = server;
        m_pSink = sink;
    }

    // Settings. A changed cipher mode takes effect at once only while idle or unciphered.
    void SetLogin(const TQspBurrowsLogin& login);
    void SetServers(const std::vector<CLbIpAddress>& servers) { m_servers = servers; }
    const std::vector<CLbIpAddress>& GetServers() const { return m_servers; }
    // Whether a relay is wanted (a relay firewall type is in effect).
    void SetRelayWanted(bool wanted) { m_bRelayWanted = wanted; }

    // Drops the connection (when there is one) and, unless stopping, starts the next
    // attempt: at once, or after `pauseMs` (raised to the drop pause when a live connection
    // was closed) through the host's timer.
    void DropOrConnect(uint32_t pauseMs = 0);
    // The host's timer came due.
    void OnConnectDue();
    // Stop: a logged-in session says goodbye, then the connection closes; nothing more.
    void Stop();

    // Connection events; each returns false when `id` is not this session's connection.
    bool OnConnection(uint32_t id);
    // Takes over `data` (a library heap block).
    bool OnDataArrived(uint32_t id, uint8_t* data, uint32_t length);
    bool OnDataSendReady(uint32_t id);
    bool OnClose(uint32_t id);

    // The periodic tick: the login deadline, the silence guard, the redirect tests and both
    // keep-alives.
    void Tick();

    // Queues one message on the connection; nothing while idle or stopping.
    void SendMessage(ILbMarshal* message);
    // Sends one message as a datagram to the server's redirect port.
    void SendMessageUDP(ILbMarshal* message);
    // A relayed packet: as a datagram once the redirect check is confirmed, else on the
    // connection (where a full send buffer loses it).
    void SendRelayed(ILbMarshal* message);
    // A datagram on the client's UDP socket that is not STUN. Taken only from the server's
    // redirect port while logged in, and only Ping, packets and the bind-test reply; any
    // fault loses the datagram and leaves the connection alone. True when it was taken.
    bool OnDatagram(const CLbIpAddress& source, const uint8_t* data, uint32_t length);
    // How long the NAT keeps an idle UDP mapping; the UDP keep-alive comes at a third of it.
    void SetPortOpenDuration(uint32_t ms) { m_nPortOpenDuration = ms; }

    // Call keys: never requested from the server, always answered "not supported".
    void RequestEngageVeilcode(const char* remoteUserAtHost, const GUID& conversation);

    // A datagram claiming to come from the relay: taken only from the session's server at
    // its redirect port, and only while logged in.
    bool AcceptsDatagramFrom(const CLbIpAddress& source) const;

    EState GetState() const { return m_eState; }
    uint32_t GetConnectionId() const { return m_nConnectionId; }
    const CLbIpAddress& GetServerAddress() const { return m_serverAddress; }
    bool ServerSupportsCallKeys() const { return m_bServerSupportsCallKeys; }
    uint16_t GetUDPRedirectPort() const { return m_wUDPRedirectPort; }
    bool IsConnectScheduled() const { return m_bConnectScheduled; }
    bool IsRedirectCheckConfirmed() const { return m_bRedirectCheckConfirmed; }
    bool IsRedirectBindConfirmed() const { return m_bRedirectBindConfirmed; }
    // When the connection last brought bytes (the session's clock).
    uint64_t GetLastReceive() const { return m_nLastReceive; }

    // Redirect tests: at most one message per this spacing, and this many of each kind.
    static constexpr uint64_t kRedirectTestSpacingMs = 1500;
    static constexpr uint32_t kRedirectTestAttempts = 10;
    static constexpr uint64_t kMinimumUDPKeepAliveMs = 30000;

private:
    void Connect();
    void Drop(uint32_t pauseMs);
    bool EncodeFrame(ILbMarshal* message, uint8_t** frame, uint32_t* length);
    void RunRedirectTests(uint64_t now);
    void ProcessReceived();
    bool Dispatch(uint32_t messageID, CQspMarshalMessage* message);
    void Fail(const char* text);
    void OnVersion(const CQspMarshal_Burrows_Version& message);
    void OnChallenge(const CQspMarshal_Burrows_ServerToClient_Challenge& message);
    void OnChallengeReply(const CQspMarshal_Burrows_ChallengeReply& message);
    void OnReady(const CQspMarshal_Burrows_ServerToClient_Ready& message);
    void OnDisconnect(const CQspMarshal_Burrows_Disconnect& message);
    void OnReplyTestUDPRedirectPortCheck(
        const CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck& message);
    void OnNotifyServerSupport(const CQspMarshal_Burrows_ServerToClient_NotifyServerSupport& message);
    void OnReplyVeilcodeSecureConversationKey(
        const CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey& message);

    IQspBurrowsSessionHost* m_pHost;
    CLbConnectionServer* m_pServer;
    ILbConnectionSink* m_pSink;

    TQspBurrowsLogin m_login;
    std::vector<CLbIpAddress> m_servers;
    bool m_bRelayWanted = false;
    bool m_bStopping = false;
    bool m_bConnectScheduled = false;
    uint32_t m_nDesiredCipherMode = 0;
    uint32_t m_nCipherMode = 0;

    // The connection record.
    EState m_eState = eIdle;
    CLbIpAddress m_serverAddress;
    uint32_t m_nConnectionId = 0;
    CLbSocketBuffer* m_pBuffer;
    uint8_t m_byServerMajor = 0;
    uint8_t m_byServerMinor = 0;
    bool m_bServerSupportsCallKeys = false;
    bool m_bExpectEnciphered = false;
    uint64_t m_nLastSend = 0;
    uint64_t m_nLastReceive = 0;
    uint64_t m_nLoginStarted = 0;
    uint32_t m_nSendSequence = 1;
    uint32_t m_nAnnouncedAlgorithm = 0;
    std::string m_clientChallenge;
    std::string m_receiveKey;
    std::string m_sendKey;
    uint32_t m_nServerIndex = 0;
    GUID m_sessionID{};
    uint16_t m_wUDPRedirectPort = 0;
    bool m_bRedirectCheckConfirmed = false;
    bool m_bRedirectBindConfirmed = false;
    uint32_t m_nCheckAttempts = 0;
    uint32_t m_nBindAttempts = 0;
    uint64_t m_nLastRedirectTest = 0;
    GUID m_checkGUID{};
    GUID m_bindGUID{};
    uint64_t m_nLastUDPSend = 0;
    uint32_t m_nPortOpenDuration = 0;
    CLbNumberOccurranceTracker m_receivedSequences;
};

// 32 lower-case hexadecimal digits of fresh randomness (a new GUID and 48 random bytes
// through MD5): challenges and session keys.
std::string QspMakeRandomHexToken();
// The raw digest (MD5 for algorithm 1, SHA-1 for 6) of `a` ":" `b`.
std::string QspBurrowsDigest(uint32_t algorithm, const std::string& a, const std::string& b);
std::string QspBurrowsHex(const std::string& bytes);
