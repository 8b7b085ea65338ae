// The relay client's session against a fake relay server on loopback: the real connection
// server carries the bytes, the session runs on the test thread (its events are queued
// and pumped, as the module's queue thread would), the clock and the reconnect timer are
// the test's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbMarshal.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/services/messages/CQspServiceFrameReader.h"
#include "SIPClient/services/relay/CQspBurrowsPorts.h"
#include "SIPClient/services/relay/CQspBurrowsSession.h"
#include "SIPClient/services/relay/FakeRelayServer.h"

namespace {

using namespace std::chrono_literals;

// Passed as the cipher mode on both sides; with a nonzero mode the client enciphers what follows
// its key reply.
constexpr uint32_t kAES128 = 3;
// The diagnostic expected whenever the server's side of the login cannot be verified.
const char kNoAuth[] = "Burrows login failure: Client cannot authenticate server as trusted\r\n\r\n";
using namespace relaytest;

// Queues the connection server's events for the test thread, like a module's proxy.
class QueueSink : public CLbReference, public ILbConnectionSink {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    explicit QueueSink(CQspBurrowsSession** session) : m_session(session) {}
    // The client session neither listens nor accepts, so these events are only acknowledged.
    int32_t OnListening(uint32_t) override { return 0; }
    int32_t OnConnection(uint32_t id) override {
        return Post([this, id] { (*m_session)->OnConnection(id); });
    }
    int32_t OnAccept(uint32_t, uint32_t, CLbIpAddress, uintptr_t) override { return 0; }
    // The buffer pointer is queued as it is, not copied, and reaches the session only when RunOne
    // runs the call.
    int32_t OnDataArrived(uint32_t id, uint8_t* data, uint32_t length) override {
        return Post([this, id, data, length] { (*m_session)->OnDataArrived(id, data, length); });
    }
    // No datagrams are expected on this server; the buffer is freed here since nothing else
    // receives it.
    int32_t OnPacketArrivedFrom(uint32_t, CLbIpAddress, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    int32_t OnDataSendReady(uint32_t id) override {
        return Post([this, id] { (*m_session)->OnDataSendReady(id); });
    }
    int32_t OnClose(uint32_t id) override {
        return Post([this, id] { (*m_session)->OnClose(id); });
    }
    int32_t OnAdoptSocket(uint32_t, uintptr_t) override { return 0; }

    // Takes one call under the lock but runs it outside, so a call that leads to another Post
    // cannot deadlock; returns false once the queue is empty, which TearDown and RunUntil use to
    // drain it.
    bool RunOne() {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) return false;
            f = std::move(m_queue.front());
            m_queue.pop_front();
        }
        f();
        return true;
    }

private:
    int32_t Post(std::function<void()> f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(f));
        return 0;
    }
    // Points at the fixture's session pointer, so the sink can be built before the session and
    // queued calls use whichever session it holds when they run.
    CQspBurrowsSession** m_session;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

// One NotifyEngagedVeilcode call, its texts copied into owned strings.
struct Engaged {
    std::string remote;
    GUID guid;
    uint32_t code;
    std::string reason;
    std::string key;
};

// One packet as the host received it; SIP packets leave relayPort and line at zero.
struct Relayed {
    uint16_t relayPort;
    uint32_t line;
    uint32_t ip;
    uint16_t port;
    std::string data;
};

class BurrowsSession : public testing::Test, public IQspBurrowsSessionHost, public IQspBurrowsPortsHost {
protected:
    // Order matters: the session takes the server and sink, and the ports take the session.
    void SetUp() override {
        m_server = new CLbConnectionServer(5003);
        ASSERT_TRUE(m_server->Start(0));
        m_sink = new QueueSink(&m_pSession);
        m_pSession = new CQspBurrowsSession(this, m_server, m_sink);
        m_pPorts = new CQspBurrowsPorts(this, m_pSession);
        login.username = "alice";
        login.password = "secret pass";
        login.host = "relay.example";
        login.versionID = 0x1105;
        // The fake relay gets the same password, so it accepts the client's login.
        relay.password = login.password;
    }
    // Stops session and server first, then drains the queue so no queued call reaches a session
    // about to be deleted; sink and server are released by reference count, not deleted.
    void TearDown() override {
        m_pSession->Stop();
        m_server->Stop();
        while (m_sink->RunOne()) {}
        delete m_pPorts;
        delete m_pSession;
        m_sink->Unreference();
        m_server->Unreference();
    }

    // IQspBurrowsSessionHost
    uint64_t Now() override { return now; }
    // Only records the pause; tests fire the timer themselves with OnConnectDue.
    void ScheduleConnect(uint32_t ms) override { scheduled.push_back(ms); }
    // Shares the burrows list with NotifyBurrowsPortMode, so mode reports from the session and the
    // ports keep their relative order.
    void NotifyBurrows(uint32_t mode) override { burrows.push_back(mode); }
    void NotifyBurrowsReady(uint32_t ip, bool startNew) override {
        readyIP = ip;
        readyNew = startNew;
        ++readies;
    }
    void NotifyVeilcodeInfo() override { ++veilcodeInfos; }
    void NotifyEngagedVeilcode(const char* remote, const GUID& g, uint32_t code, const char* reason,
                               const char* key) override {
        engaged.push_back({remote, g, code, reason, key});
    }
    void AddDiagnosticInformation(const char* text) override { diagnostics.push_back(text); }
    // Copies each outgoing frame and frees the heap buffer it was handed.
    void SendDatagram(const CLbIpAddress& to, uint8_t* frame, uint32_t length) override {
        datagramsTo.push_back(to);
        datagrams.emplace_back(reinterpret_cast<char*>(frame), length);
        LbHeapFree(&frame);
    }
    // Passes session messages on to the ports object, which handles port grants and arriving
    // packets.
    void OnSessionMessage(CQspMarshalMessage* m) override {
        sessionMessages.push_back(m->GetMessageId());
        m_pPorts->OnSessionMessage(m);
    }
    // A new session clears the ports, so no port from the previous session is kept.
    void OnNewSession() override {
        ++newSessions;
        m_pPorts->Clear();
    }

    // IQspBurrowsPortsHost
    void NotifyBurrowsSIPPort(uint16_t port) override { sipPorts.push_back(port); }
    void NotifyBurrowsPortMode(uint32_t mode) override { burrows.push_back(mode); }
    // SIP packets are recorded with relay port and line zero.
    void NotifySIPPacketArrivedFromBurrows(uint32_t ip, uint16_t port, uint8_t* packet, uint32_t length) override {
        sipPackets.push_back({0, 0, ip, port, std::string(reinterpret_cast<char*>(packet), length)});
        LbHeapFree(&packet);
    }
    void NotifyBurrowsRTPPorts(uint32_t line, uint16_t base) override { rtpPorts.push_back({line, base}); }
    void NotifyRTPPacketArrivedFromBurrows(uint16_t relayPort, uint32_t line, uint32_t ip, uint16_t port,
                                           uint8_t* packet, uint32_t length) override {
        rtpPackets.push_back({relayPort, line, ip, port, std::string(reinterpret_cast<char*>(packet), length)});
        LbHeapFree(&packet);
    }

    CQspBurrowsSession& Session() { return *m_pSession; }
    CQspBurrowsPorts& Ports() { return *m_pPorts; }

    // Pumps the client's events and the given relays until `done` or a generous deadline.
    bool RunUntil(const std::function<bool()>& done, std::vector<FakeRelay*> relays = {}) {
        // With no relays given the fixture's relay is serviced; the deadline is wall-clock time,
        // independent of the test's clock.
        if (relays.empty()) relays.push_back(&relay);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Each pass drains every queued event, then lets each relay handle its side.
            while (m_sink->RunOne()) {}
            for (FakeRelay* r : relays) r->Service(2);
        }
        return true;
    }
    void Start(std::vector<CLbIpAddress> servers = {}) {
        // No servers means the fixture's relay; login, servers and the wish to relay are set
        // before DropOrConnect starts the connection.
        if (servers.empty()) servers.push_back(relay.Address());
        Session().SetLogin(login);
        Session().SetServers(servers);
        Session().SetRelayWanted(true);
        Session().DropOrConnect();
    }
    void LogIn() {
        Start();
        ASSERT_TRUE(RunUntil([&] { return Session().GetState() == CQspBurrowsSession::eReady; }));
    }
    // The client dropped the connection: the relay sees it go.
    bool DroppedByClient() {
        // Counts closes from this point on, so an earlier close does not satisfy the wait; the
        // session must also be idle.
        const int before = relay.clientClosed;
        return RunUntil(
            [&] { return relay.clientClosed > before && Session().GetState() == CQspBurrowsSession::eIdle; });
    }

    TQspBurrowsLogin login;
    FakeRelay relay;
    // The test's clock in milliseconds; the session reads it through Now and tests advance it by
    // hand.
    uint64_t now = 1000000;
    std::vector<uint32_t> scheduled;
    std::vector<uint32_t> burrows;
    std::vector<std::string> diagnostics;
    std::vector<Engaged> engaged;
    std::vector<uint32_t> sessionMessages;
    uint32_t readyIP = 0;
    bool readyNew = false;
    int readies = 0;
    int veilcodeInfos = 0;
    int newSessions = 0;
    std::vector<uint16_t> sipPorts;
    std::vector<std::pair<uint32_t, uint16_t>> rtpPorts;
    std::vector<Relayed> sipPackets;
    std::vector<Relayed> rtpPackets;
    std::vector<CLbIpAddress> datagramsTo;
    std::vector<std::string> datagrams;

private:
    CLbConnectionServer* m_server = nullptr;
    QueueSink* m_sink = nullptr;
    CQspBurrowsSession* m_pSession = nullptr;
    CQspBurrowsPorts* m_pPorts = nullptr;
};

// ---- login ----

struct LoginCase {
    uint32_t algorithm;
    uint32_t cipherMode;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << "algorithm " << c.algorithm << " cipher " << c.cipherMode; }

class BurrowsLogin : public BurrowsSession, public testing::WithParamInterface<LoginCase> {};

TEST_P(BurrowsLogin, ServerSeesVersionHelloReplyAndReadyFromSequenceTwo) {
    login.algorithm = GetParam().algorithm;
    login.cipherMode = GetParam().cipherMode;
    relay.algorithm = GetParam().algorithm;
    relay.cipherMode = GetParam().cipherMode;
    LogIn();
    ASSERT_TRUE(RunUntil([&] { return relay.frames.size() >= 4; }));

    EXPECT_EQ(relay.Ids(), (std::vector<uint32_t>{2, 200, 100, 201}));
    // The first four frames carry sequences 2 to 5, so the client numbers from 2.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(relay.frames[i].sequence, i + 2);
    // Only what follows the client's own key reply is enciphered.
    EXPECT_FALSE(relay.frames[2].enciphered);
    EXPECT_EQ(relay.frames[3].enciphered, GetParam().cipherMode != 0);

    const auto* version = As<CQspMarshal_Burrows_Version>(relay.frames[0].message);
    EXPECT_EQ(version->m_byProtocolMajor, 1);
    EXPECT_EQ(version->m_wVersionID, 0x1105);
    const auto* hello = As<CQspMarshal_Burrows_ClientToServer_Hello>(relay.frames[1].message);
    EXPECT_EQ(hello->m_dwLoginHow, 1u);
    EXPECT_EQ(std::string(hello->m_cUsername.GetUTF8()), "alice");
    EXPECT_EQ(std::string(hello->m_cHost.GetUTF8()), "relay.example");
    EXPECT_EQ(hello->m_dwAlgorithm, GetParam().algorithm);
    // The client's challenge is 32 lower-case hex characters.
    EXPECT_EQ(relay.clientChallenge.size(), 32u);
    EXPECT_EQ(relay.clientChallenge.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(readies, 1);
    EXPECT_EQ(readyIP, 0x0A000001u);
    EXPECT_TRUE(readyNew);
    EXPECT_EQ(newSessions, 1);
    EXPECT_EQ(Session().GetUDPRedirectPort(), 40123);
    EXPECT_TRUE(diagnostics.empty());

    // The session works in its cipher mode: a key reply arrives and is handed on.
    CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey key;
    // Cleared before the fields are set, so the others are empty.
    key.Clear();
    key.m_cRemoteUserAtHost = "bob@example";
    key.m_dwErrorCode = 7;
    relay.Send(&key);
    ASSERT_TRUE(RunUntil([&] { return engaged.size() == 1; }));
    EXPECT_EQ(engaged[0].remote, "bob@example");
    EXPECT_EQ(engaged[0].code, 7u);
    EXPECT_EQ(Session().GetState(), CQspBurrowsSession::eReady);
}

// Both algorithms, each with the cipher off and on.
INSTANTIATE_TEST_SUITE_P(Algorithms, BurrowsLogin,
                         testing::Values(LoginCase{1, 0}, LoginCase{6, 0}, LoginCase{1, kAES128},
                                         LoginCase{6, kAES128}));

TEST_F(BurrowsSession, WithoutCredentialsLogsInUncheckedAndAnnouncesNoAlgorithm) {
    // An empty password makes the client log in unchecked and announce algorithm 0; its challenge
    // reply then carries no blob and no key.
    login.password.clear();
    relay.algorithm = 0;
    LogIn();
    const auto* hello = As<CQspMarshal_Burrows_ClientToServer_Hello>(relay.frames[1].message);
    EXPECT_EQ(hello->m_dwLoginHow, 0u);
    EXPECT_EQ(hello->m_dwAlgorithm, 0u);
    const auto* reply = As<CQspMarshal_Burrows_ChallengeReply>(relay.frames[2].message);
    EXPECT_EQ(reply->m_pReplyChallengeBlob.m_dwLength, 0u);
    EXPECT_TRUE(reply->m_cSessionEncryptionKey.IsEmpty());
}

TEST_F(BurrowsSession, AnUnknownAlgorithmSettingIsAnnouncedAsMD5) {
    // 3 is no algorithm the client knows, so the Hello falls back to 1, the MD5 of the test name.
    login.algorithm = 3;
    LogIn();
    EXPECT_EQ(As<CQspMarshal_Burrows_ClientToServer_Hello>(relay.frames[1].message)->m_dwAlgorithm, 1u);
}

// ---- failures: each ends the connection, some with a text for the user ----

struct FailureCase {
    const char* name;
    std::function<void(FakeRelay&)> arrange;     // before the login
    std::function<void(FakeRelay&)> afterReady;  // once logged in (null: fails in the login)
    const char* text;                            // expected diagnostics, or null
    uint32_t pause;                              // the reconnect pause asked for
};

// Encodes with an explicit sequence, so a case can send the same number twice.
std::string Fresh(FakeRelay& r, CQspMarshalMessage* m, uint32_t seq = 0) { return r.Encode(m, seq); }

std::vector<FailureCase> FailureCases() {
    // Builds an afterReady step that sends a Disconnect with this reason and phrase; it captures
    // by copy because it runs after FailureCases returns.
    auto disconnect = [](uint32_t reason, const char* phrase) {
        return [=](FakeRelay& r) {
            CQspMarshal_Burrows_Disconnect d;
            d.Clear();
            d.m_dwReason = reason;
            d.m_cReasonPhrease = phrase;
            r.Send(&d);
        };
    };
    // Reasons 101 and 200 drop silently, 150 gives the login text and 300 the disconnect text;
    // with the top bit set the pause grows from 500 to 5000 while the low bits still pick the
    // text, so 120 gives the login text.
    return {
        {"ReplyOneByteLonger", [](FakeRelay& r) { r.replyExtraBytes = 1; }, nullptr, kNoAuth, 500},
        {"ReplyWrongDigest", [](FakeRelay& r) { r.replyWrongDigest = true; }, nullptr, kNoAuth, 500},
        {"ClientAlgorithmUnknown", [](FakeRelay& r) { r.algorithm = 4; }, nullptr,
         "Burrows login failure: Client does not support an alternative algorithm than MD5 or SHA1 "
         "authentication\r\n\r\n",
         500},
        {"RepeatedSequence", nullptr,
         [](FakeRelay& r) {
             CQspMarshal_Burrows_Ping p;
             p.Clear();
             // Both frames carry sequence 90 in one write, so the second repeats the first's
             // number.
             r.SendRaw(Fresh(r, &p, 90) + Fresh(r, &p, 90));
         },
         nullptr, 500},
        {"PlainAfterEnciphered", [](FakeRelay& r) { r.cipherMode = kAES128; },
         [](FakeRelay& r) {
             CQspMarshal_Burrows_Ping p;
             p.Clear();
             // Once enciphered, the relay falls back to plain frames.
             r.cipherMode = 0;
             r.Send(&p);
         },
         nullptr, 500},
        {"ChallengeReplyOutOfPlace", nullptr,
         [](FakeRelay& r) {
             CQspMarshal_Burrows_ChallengeReply c;
             c.Clear();
             r.Send(&c);
         },
         kNoAuth, 500},
        {"IdNotTakenOverTCP", nullptr,
         [](FakeRelay& r) {
             CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply b;
             b.Clear();
             r.Send(&b);
         },
         nullptr, 500},
        {"HeaderBeyondTheCap", nullptr,
         [](FakeRelay& r) { r.SendRaw(std::string("\x00\x00\x00\x01\x7f\xff\xff\xff", 8)); }, nullptr, 500},
        {"DisconnectLoginReason", nullptr, disconnect(150, "bad password"),
         "Burrows login failure: bad password\r\n\r\n", 500},
        {"DisconnectOtherReason", nullptr, disconnect(300, "maintenance"),
         "Burrows disconnect failure: maintenance\r\n\r\n", 500},
        {"DisconnectReason101", nullptr, disconnect(101, "x"), nullptr, 500},
        {"DisconnectReason200", nullptr, disconnect(200, "BYE"), nullptr, 500},
        {"DisconnectTopBitWaitsLonger", nullptr, disconnect(0x80000000u | 101, "later"), nullptr, 5000},
        {"DisconnectTopBitLoginReason", nullptr, disconnect(0x80000000u | 120, "locked"),
         "Burrows login failure: locked\r\n\r\n", 5000},
    };
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BurrowsFailure : public BurrowsSession, public testing::WithParamInterface<FailureCase> {};

TEST_P(BurrowsFailure, DropsWithItsTextAndSchedulesTheNextAttempt) {
    const FailureCase& c = GetParam();
    // arrange runs before Start; the client's cipher mode follows the relay's so both agree, which
    // PlainAfterEnciphered needs.
    if (c.arrange) c.arrange(relay);
    login.cipherMode = relay.cipherMode;
    Start();
    // Cases with afterReady fail only after a finished login; the rest fail during it.
    if (c.afterReady) {
        ASSERT_TRUE(RunUntil([&] { return Session().GetState() == CQspBurrowsSession::eReady; }));
        c.afterReady(relay);
    }
    ASSERT_TRUE(DroppedByClient());
    if (c.text != nullptr) {
        EXPECT_EQ(diagnostics, std::vector<std::string>{c.text});
    } else {
        // The streamed message is evaluated only when the check fails, so diagnostics[0] is read
        // only when it exists.
        EXPECT_TRUE(diagnostics.empty()) << diagnostics[0];
    }
    ASSERT_FALSE(scheduled.empty());
    EXPECT_EQ(scheduled.back(), c.pause);
    EXPECT_TRUE(Session().IsConnectScheduled());
    // Each drop is expected to tell the host through NotifyVeilcodeInfo at least once.
    EXPECT_GE(veilcodeInfos, 1);
}

// Each row becomes a test named after its case.
INSTANTIATE_TEST_SUITE_P(Table, BurrowsFailure, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ---- receiving ----

TEST_F(BurrowsSession, TwoFramesInOneReadAreBothTakenAndHalfAFrameWaits) {
    LogIn();
    CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey key;
    key.Clear();
    key.m_cRemoteUserAtHost = "bob@example";
    // Two whole frames in one write must both be decoded.
    relay.SendRaw(relay.Encode(&key) + relay.Encode(&key));
    ASSERT_TRUE(RunUntil([&] { return engaged.size() == 2; }));

    const std::string third = relay.Encode(&key);
    // Five bytes of a frame, then the rest: the session keeps the part until the frame completes.
    relay.SendRaw(third.substr(0, 5));
    ASSERT_TRUE(RunUntil([&] { return relay.frames.size() >= 4; }));  // let the half arrive
    relay.SendRaw(third.substr(5));
    ASSERT_TRUE(RunUntil([&] { return engaged.size() == 3; }));
    EXPECT_EQ(Session().GetState(), CQspBurrowsSession::eReady);
}

TEST_F(BurrowsSession, TheSameSequenceIsAcceptedAgainOnTheNextConnection) {
    LogIn();
    relay.CloseClient();
    ASSERT_TRUE(RunUntil([&] { return Session().GetState() == CQspBurrowsSession::eIdle; }));
    // The relay closed and the session went idle; the test fires the reconnect timer itself.
    Session().OnConnectDue();
    ASSERT_TRUE(RunUntil([&] { return readies == 2; }));  // the relay numbers from 2 again
    EXPECT_EQ(relay.accepted, 2);
}

TEST_F(BurrowsSession, BytesTheBufferCannotTakeDropTheConnection) {
    LogIn();
    // More than the receive buffer holds in one arrival: the framing could not survive
    // losing them, so the connection starts over.
    const uint32_t size = QSP_SERVICE_RECEIVE_LIMIT + 1;
    // One byte over the limit, handed straight to OnDataArrived on the test thread as the
    // connection server would.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(size));
    std::memset(block, 0, size);
    Session().OnDataArrived(Session().GetConnectionId(), block, size);
    ASSERT_TRUE(DroppedByClient());
    EXPECT_EQ(scheduled.back(), CQspBurrowsSession::kPauseAfterDropMs);
}

// ---- reconnecting ----

TEST_F(BurrowsSession, AfterTheServerDropsItWaitsThenLogsInAgainWithItsSession) {
    LogIn();
    // Clearing the frames makes frames[0] the first frame of the new connection.
    relay.frames.clear();
    relay.CloseClient();
    ASSERT_TRUE(RunUntil([&] { return Session().GetState() == CQspBurrowsSession::eIdle; }));
    ASSERT_FALSE(scheduled.empty());
    EXPECT_EQ(scheduled.back(), CQspBurrowsSession::kPauseAfterServerCloseMs);
    EXPECT_EQ(relay.accepted, 1);  // nothing happens before the timer

    Session().OnConnectDue();
    ASSERT_TRUE(RunUntil([&] { return readies == 2 && relay.frames.size() >= 4; }));
    EXPECT_EQ(relay.frames[0].sequence, 2u);
    const auto* hello = As<CQspMarshal_Burrows_ClientToServer_Hello>(relay.frames[1].message);
    // The new Hello names the session the relay gave on the first login.
    EXPECT_EQ(std::memcmp(&hello->m_tExistingSessionID, &relay.sessionID, sizeof(GUID)), 0);
}

TEST_F(BurrowsSession, ServersAreTriedFromTheSecondOnwardsInTurn) {
    FakeRelay a, b, c;
    // Each relay closes at once, so every attempt fails and the next server is tried.
    for (FakeRelay* r : {&a, &b, &c}) r->closeOnAccept = true;
    Session().SetLogin(login);
    Session().SetServers({a.Address(), b.Address(), c.Address()});
    Session().SetRelayWanted(true);
    Session().DropOrConnect();

    std::vector<uint16_t> order;
    // Each turn waits for one more accept anywhere, records the server the session chose, waits
    // for the retry to be scheduled and fires it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int before = a.accepted + b.accepted + c.accepted;
        ASSERT_TRUE(RunUntil([&] { return a.accepted + b.accepted + c.accepted > before; }, {&a, &b, &c}));
        order.push_back(Session().GetServerAddress().GetPort());
        ASSERT_TRUE(RunUntil([&] { return Session().IsConnectScheduled(); }, {&a, &b, &c}));
        Session().OnConnectDue();
    }
    // The first attempt goes to the second server and turns wrap: b, c, a, b.
    EXPECT_EQ(order, (std::vector<uint16_t>{b.Address().GetPort(), c.Address().GetPort(), a.Address().GetPort(),
                                            b.Address().GetPort()}));
}

TEST_F(BurrowsSession, StaysIdleWithoutServersOrWithoutARelayWanted) {
    Session().SetLogin(login);
    Session().SetRelayWanted(true);
    Session().DropOrConnect();  // no servers
    EXPECT_EQ(Session().GetConnectionId(), 0u);
    Session().SetServers({relay.Address()});
    Session().SetRelayWanted(false);
    Session().DropOrConnect();
    EXPECT_EQ(Session().GetConnectionId(), 0u);
    // Neither case reports a mode.
    EXPECT_TRUE(burrows.empty());
}

// ---- the guard and keep-alive on the test's clock ----

TEST_F(BurrowsSession, PingsAfterThirtySecondsAndDropsAfterFortyFiveOfSilence) {
    LogIn();
    const size_t sent = relay.frames.size();
    // 29999 ms of silence sends nothing; the ping goes at exactly 30000.
    now += 29999;
    Session().Tick();
    now += 1;
    Session().Tick();
    ASSERT_TRUE(RunUntil([&] { return relay.frames.size() > sent; }));
    EXPECT_EQ(relay.frames.back().id, CQspMarshal_Burrows_Ping::kMessageID);
    EXPECT_EQ(relay.frames.size(), sent + 1);

    now += 15000;  // 45000 since the last byte from the relay: not yet
    Session().Tick();
    EXPECT_EQ(Session().GetState(), CQspBurrowsSession::eReady);
    // One millisecond past 45000 the session drops.
    now += 1;
    Session().Tick();
    ASSERT_TRUE(DroppedByClient());
    EXPECT_EQ(scheduled.back(), CQspBurrowsSession::kPauseAfterDropMs);
}

// A server that takes the connection but never finishes the login, trickling a byte of a frame
// every twenty seconds so that the silence guard never fires, is left at the login deadline.
TEST_F(BurrowsSession, ALoginThatTricklesIsLeftAtItsDeadline) {
    // The relay never answers the Hello, so the login stays at eVersionSeen.
    relay.ignoreHello = true;
    Start();
    ASSERT_TRUE(
        RunUntil([&] { return relay.frames.size() >= 2 && Session().GetState() == CQspBurrowsSession::eVersionSeen; }));
    CQspMarshal_Burrows_Ping ping;
    ping.Clear();
    const std::string frame = relay.Encode(&ping);
    size_t next = 0;
    // A byte every 20000 ms keeps the 45000 ms silence guard from firing; the loop runs one step
    // past the login deadline.
    for (uint64_t elapsed = 20000; elapsed <= CQspBurrowsSession::kLoginDeadlineMs + 20000; elapsed += 20000) {
        // The frame's last byte is never sent, so no frame completes and the login cannot move on.
        ASSERT_LT(next, frame.size() - 1);
        now += 20000;
        relay.SendRaw(frame.substr(next++, 1));
        // Waits until the session has stamped the byte with the current clock, so Tick sees fresh
        // data.
        ASSERT_TRUE(RunUntil([&] { return Session().GetLastReceive() == now; }));
        Session().Tick();
        if (elapsed <= CQspBurrowsSession::kLoginDeadlineMs) {
            EXPECT_EQ(Session().GetState(), CQspBurrowsSession::eVersionSeen) << elapsed;
        }
    }
    ASSERT_TRUE(DroppedByClient());
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0], "Burrows login failure: the server did not complete the login in time\r\n\r\n");
    EXPECT_EQ(scheduled.back(), CQspBurrowsSession::kPauseAfterDropMs);
}

// A connection attempt the server never answers is given up at the same deadline.
TEST_F(BurrowsSession, AConnectionThatNeverCompletesIsLeftAtTheLoginDeadline) {
    // No events are pumped, so the session sees only a pending attempt and the deadline alone ends
    // it.
    Start({CLbIpAddress(kLoopback, 9)});
    EXPECT_NE(Session().GetConnectionId(), 0u);
    now += CQspBurrowsSession::kLoginDeadlineMs + 1;
    Session().Tick();
    EXPECT_EQ(Session().GetConnectionId(), 0u);
    EXPECT_EQ(diagnostics.size(), 1u);
}

// ---- stopping, call keys, datagrams ----

TEST_F(BurrowsSession, StoppingWhileReadySaysByeFirst) {
    LogIn();
    // Stop sends Disconnect reason 200 "BYE" before closing and schedules no reconnect.
    Session().Stop();
    ASSERT_TRUE(RunUntil([&] { return relay.clientClosed == 1; }));
    ASSERT_EQ(relay.frames.back().id, CQspMarshal_Burrows_Disconnect::kMessageID);
    const auto* bye = As<CQspMarshal_Burrows_Disconnect>(relay.frames.back().message);
    EXPECT_EQ(bye->m_dwReason, 200u);
    EXPECT_EQ(std::string(bye->m_cReasonPhrease.GetUTF8()), "BYE");
    EXPECT_FALSE(Session().IsConnectScheduled());
}

TEST_F(BurrowsSession, KeyRequestsAreAnsweredNotSupportedIdleOrReady) {
    // The answer comes at once, before the login and after, since its count is checked without
    // pumping.
    const GUID conversation{0xCAFE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    Session().RequestEngageVeilcode("bob@example", conversation);
    LogIn();
    Session().RequestEngageVeilcode("bob@example", conversation);
    ASSERT_EQ(engaged.size(), 2u);
    for (const Engaged& e : engaged) {
        EXPECT_EQ(e.remote, "bob@example");
        EXPECT_EQ(std::memcmp(&e.guid, &conversation, sizeof(GUID)), 0);
        EXPECT_EQ(e.code, 1u);
        EXPECT_EQ(e.reason, "Veilcode not supported on this server");
        EXPECT_EQ(e.key, "");
    }
    // Nothing about it went to the relay.
    for (const Frame& f : relay.frames) EXPECT_NE(f.id, 210u);
}

TEST_F(BurrowsSession, SupportIsMarkedBeforeReadyAndAKeyReplyBeforeReadyIsIgnored) {
    Start();
    // Once the relay has the Hello its Challenge is on the way: what follows reaches the
    // client before the relay's Ready, which waits for the client's.
    ASSERT_TRUE(RunUntil([&] { return relay.frames.size() >= 2; }));
    CQspMarshal_Burrows_ServerToClient_NotifyServerSupport support;
    support.Clear();
    // With this flag set, ServerSupportsCallKeys reports true.
    support.m_dwSupportFlags = 1;
    CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey key;
    key.Clear();
    relay.Send(&support);
    relay.Send(&key);
    ASSERT_TRUE(RunUntil([&] { return Session().GetState() == CQspBurrowsSession::eReady; }));
    EXPECT_TRUE(Session().ServerSupportsCallKeys());
    EXPECT_TRUE(engaged.empty());
}

TEST_F(BurrowsSession, DatagramsAreTakenOnlyFromTheServersRedirectPortWhileLoggedIn) {
    // 40123 is the redirect port the relay reports, as GetUDPRedirectPort shows in the login test;
    // both address and port must match.
    const CLbIpAddress fromRelay(kLoopback, 40123);
    EXPECT_FALSE(Session().AcceptsDatagramFrom(fromRelay));
    LogIn();
    EXPECT_TRUE(Session().AcceptsDatagramFrom(fromRelay));
    EXPECT_FALSE(Session().AcceptsDatagramFrom(CLbIpAddress(kLoopback, 40124)));
    EXPECT_FALSE(Session().AcceptsDatagramFrom(CLbIpAddress(kLoopback + 1, 40123)));
}

// ---- relay ports and packets ----

uint8_t* HeapBytes(const std::string& s) {
    // A heap copy of the text, the form the packet calls take.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(s.size()));
    std::memcpy(block, s.data(), s.size());
    return block;
}

TEST_F(BurrowsSession, PortsAskedBeforeLoginAreRefusedAtOnce) {
    Ports().RequestSIPPort();
    Ports().RequestRTPPorts(2);
    // Refusals come at once, as port 0 for the request.
    EXPECT_EQ(sipPorts, std::vector<uint16_t>{0});
    EXPECT_EQ(rtpPorts, (std::vector<std::pair<uint32_t, uint16_t>>{{2, 0}}));
    EXPECT_FALSE(Ports().SendPacket(41000, 1, 2, HeapBytes("x"), 1));
    EXPECT_TRUE(scheduled.empty());  // no pause on the thread either
}

// Grants nobody asked for, or a second grant for one request, are ignored: a server sending
// them by the thousand fills no table and hands the modules no ports.
TEST_F(BurrowsSession, OnlyGrantsThatWereAskedForAreTaken) {
    LogIn();
    Ports().RequestRTPPorts(3);
    ASSERT_TRUE(RunUntil([&] { return !rtpPorts.empty(); }));
    const size_t frames = relay.frames.size();
    for (uint32_t i = 0; i < 2000; ++i) {
        CQspMarshal_Burrows_ServerToClient_ReplyPortRequest grant;
        grant.Clear();
        grant.m_tOriginalRequestID =
            i % 2 == 0 ? QspGetBurrowsPortPairRequestID(i % 7) : QspGetBurrowsSinglePortRequestID();
        grant.m_wPortBase = static_cast<uint16_t>(50000 + 2 * i);
        relay.Send(&grant);
    }
    // The answer to a request made now comes behind them all.
    Ports().RequestRTPPorts(99);
    ASSERT_TRUE(RunUntil([&] { return rtpPorts.size() == 2; }));
    EXPECT_TRUE(sipPorts.empty());
    // The expected bases step by two, and GetPortCount counts both ports of each of the two pairs.
    EXPECT_EQ(rtpPorts, (std::vector<std::pair<uint32_t, uint16_t>>{{3, 42000}, {99, 42002}}));
    EXPECT_EQ(Ports().GetPortCount(), 4u);
    EXPECT_GT(relay.frames.size(), frames);
}

TEST_F(BurrowsSession, GrantedPortsCarryPacketsBothWays) {
    LogIn();
    Ports().RequestSIPPort();
    Ports().RequestRTPPorts(3);
    ASSERT_TRUE(RunUntil([&] { return !sipPorts.empty() && !rtpPorts.empty(); }));
    EXPECT_EQ(sipPorts, std::vector<uint16_t>{41000});
    EXPECT_EQ(burrows.back(), 2u);
    EXPECT_EQ(rtpPorts, (std::vector<std::pair<uint32_t, uint16_t>>{{3, 42000}}));
    uint32_t line = 0;
    // The upper port of a pair maps to the same line.
    ASSERT_TRUE(Ports().LookupLine(42001, &line));
    EXPECT_EQ(line, 3u);

    // In: SIP on the SIP port, RTP on either port of the pair, nothing for a stranger port.
    auto arrive = [&](uint16_t on, const char* text) {
        CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived p;
        p.Clear();
        p.m_wReceivedOnPort = on;
        p.m_dwSourceIP = 0x0A000009;
        p.m_wSourcePort = 5060;
        p.m_pPacket.Assign(text, static_cast<uint32_t>(std::strlen(text)));
        relay.Send(&p);
    };
    arrive(41000, "INVITE sip:bob");
    arrive(42001, "rtcp");
    arrive(50000, "nobody");
    arrive(42000, "rtp");
    // The arrivals travel in order on one connection, so by the second RTP packet the SIP packet
    // and the stranger have been handled.
    ASSERT_TRUE(RunUntil([&] { return rtpPackets.size() == 2; }));
    ASSERT_EQ(sipPackets.size(), 1u);
    EXPECT_EQ(sipPackets[0].data, "INVITE sip:bob");
    EXPECT_EQ(sipPackets[0].ip, 0x0A000009u);
    EXPECT_EQ(sipPackets[0].port, 5060);
    EXPECT_EQ(rtpPackets[0].relayPort, 42001);
    EXPECT_EQ(rtpPackets[0].line, 3u);
    EXPECT_EQ(rtpPackets[1].data, "rtp");

    // Out: only from our own ports.
    EXPECT_FALSE(Ports().SendPacket(43000, 0x0A000009, 4000, HeapBytes("stranger"), 8));
    EXPECT_TRUE(Ports().SendPacket(42000, 0x0A000009, 4000, HeapBytes("voice"), 5));
    ASSERT_TRUE(RunUntil([&] { return relay.frames.back().id == 205; }));
    const auto* sent = As<CQspMarshal_Burrows_ClientToServer_RequestSendPacket>(relay.frames.back().message);
    EXPECT_EQ(sent->m_wSendFromPort, 42000);
    EXPECT_EQ(sent->m_dwDestinationIP, 0x0A000009u);
    EXPECT_EQ(sent->m_wDestinationPort, 4000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sent->m_pPacket.m_pData), sent->m_pPacket.m_dwLength), "voice");
    EXPECT_EQ(std::count_if(relay.frames.begin(), relay.frames.end(), [](const Frame& f) { return f.id == 205; }), 1);
}

TEST_F(BurrowsSession, ClosingAPortTellsTheServerEvenWithoutItsPartner) {
    LogIn();
    Ports().RequestSIPPort();
    Ports().RequestRTPPorts(1);
    Ports().RequestRTPPorts(2);
    ASSERT_TRUE(RunUntil([&] { return rtpPorts.size() == 2 && !sipPorts.empty(); }));
    auto closes = [&] {
        std::vector<uint16_t> ports;
        for (const Frame& f : relay.frames)
            if (f.id == 204)
                ports.push_back(As<CQspMarshal_Burrows_ClientToServer_RequestClosePort>(f.message)->m_wPort);
        return ports;
    };
    Ports().RequestClosePort(42000);  // the whole pair of line 1
    Ports().RequestClosePort(42003);  // the upper port of line 2 first...
    Ports().RequestClosePort(42002);  // ...then its base, whose partner is gone
    Ports().RequestClosePort(42000);  // no longer ours: nothing
    Ports().RequestClosePort(41000);
    // Four closes, as the repeated close of 42000 sends nothing.
    ASSERT_TRUE(RunUntil([&] { return closes().size() == 4; }));
    EXPECT_EQ(closes(), (std::vector<uint16_t>{42000, 42003, 42002, 41000}));
    EXPECT_EQ(Ports().GetPortCount(), 0u);
    EXPECT_EQ(Ports().GetSIPRelayPort(), 0);
}

// ---- the UDP redirect path ----

// Reads a datagram the client sent (plain: these sessions use no cipher).
Frame ReadDatagram(const std::string& bytes) {
    // Parses one frame, opens it with an empty key and reads the message created for its id.
    CQspServiceFrameReader reader;
    Frame f;
    EXPECT_EQ(reader.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              CQspServiceFrameReader::eFrame);
    EXPECT_TRUE(reader.OpenPayload(""));
    f.id = reader.GetMessageID();
    f.sequence = reader.GetSequence();
    f.message = Own(QspCreateBurrowsMessage(f.id));
    EXPECT_TRUE(f.message != nullptr && reader.ReadMessage(f.message.get()));
    return f;
}

TEST_F(BurrowsSession, RedirectCheckThenBindMoveRelayedPacketsToDatagrams) {
    LogIn();
    const CLbIpAddress redirect(kLoopback, 40123);
    Session().Tick();  // the first check goes out on the first tick
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_TRUE(datagramsTo[0].IsEqual(redirect));
    Frame check = ReadDatagram(datagrams[0]);
    ASSERT_EQ(check.id, 206u);
    const GUID checkGUID =
        As<CQspMarshal_Burrows_ClientToServer_RequestTestUDPRedirectPortCheck>(check.message)->m_tTestGUID;
    // 1500 ms is not enough for a second check.
    now += 1500;
    Session().Tick();
    EXPECT_EQ(datagrams.size(), 1u);  // not more often than every 1.5 s

    // A reply for another test changes nothing; the right one confirms and binds.
    CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck reply;
    reply.Clear();
    // First sent with the cleared GUID, which matches no check and is ignored.
    reply.m_dwSourceIPAddress = 0xC0A80001;
    reply.m_wSourcePort = 3333;
    relay.Send(&reply);
    reply.m_tTestGUID = checkGUID;
    relay.Send(&reply);
    // The matching reply confirms the check, and the client asks to bind the redirect port to the
    // source address the reply reported.
    ASSERT_TRUE(RunUntil([&] { return Session().IsRedirectCheckConfirmed() && relay.frames.back().id == 207; }));
    const auto* bindIP =
        As<CQspMarshal_Burrows_ClientToServer_RequestBindRedirectPortUDPToIP>(relay.frames.back().message);
    EXPECT_EQ(bindIP->m_dwOnlyAllowFromIPAddress, 0xC0A80001u);
    EXPECT_EQ(bindIP->m_wOnlyAllowFromPort, 3333);

    // Past 1500 ms the next tick starts the bind test over the connection.
    now += 1501;
    Session().Tick();
    ASSERT_TRUE(RunUntil([&] { return relay.frames.back().id == 208; }));
    const GUID bindGUID =
        As<CQspMarshal_Burrows_ClientToServer_RequestBindTestUDPRedirectPortReply>(relay.frames.back().message)
            ->m_tTestGUID;

    // The bind reply comes as a datagram, only from the redirect port.
    CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply bound;
    bound.Clear();
    bound.m_tTestGUID = bindGUID;
    const std::string boundFrame = relay.Encode(&bound);
    // From port 40124 the datagram is refused and the bind stays unconfirmed.
    EXPECT_FALSE(Session().OnDatagram(CLbIpAddress(kLoopback, 40124),
                                      reinterpret_cast<const uint8_t*>(boundFrame.data()), boundFrame.size()));
    EXPECT_FALSE(Session().IsRedirectBindConfirmed());
    EXPECT_TRUE(Session().OnDatagram(redirect, reinterpret_cast<const uint8_t*>(boundFrame.data()), boundFrame.size()));
    EXPECT_TRUE(Session().IsRedirectBindConfirmed());
    // Once the bind reply arrived the client sends a 209 frame.
    ASSERT_TRUE(RunUntil([&] { return relay.frames.back().id == 209; }));

    // Relayed packets now leave as datagrams.
    Ports().RequestSIPPort();
    ASSERT_TRUE(RunUntil([&] { return !sipPorts.empty(); }));
    const size_t before = datagrams.size();
    ASSERT_TRUE(Ports().SendPacket(41000, 0x0A000009, 5060, HeapBytes("REGISTER"), 8));
    // The packet leaves at once as a datagram, without pumping.
    ASSERT_EQ(datagrams.size(), before + 1);
    EXPECT_EQ(ReadDatagram(datagrams.back()).id, 205u);
}

TEST_F(BurrowsSession, RedirectCheckGivesUpAfterTenAttempts) {
    LogIn();
    // 14 ticks 1501 ms apart; only 10 carry a check.
    for (int i = 0; i < 14; ++i) {
        Session().Tick();
        now += 1501;
    }
    int checks = 0;
    for (const std::string& d : datagrams) checks += ReadDatagram(d).id == 206 ? 1 : 0;
    EXPECT_EQ(checks, 10);
    for (const Frame& f : relay.frames) EXPECT_NE(f.id, 208u);  // the bind test never starts
}

TEST_F(BurrowsSession, DatagramsDeliverPacketsAndFaultsLeaveTheConnectionUp) {
    LogIn();
    Ports().RequestSIPPort();
    ASSERT_TRUE(RunUntil([&] { return !sipPorts.empty(); }));
    const CLbIpAddress redirect(kLoopback, 40123);
    CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived p;
    p.Clear();
    p.m_wReceivedOnPort = 41000;
    p.m_pPacket.Assign("SIP/2.0 200 OK", 14);
    const std::string good = relay.Encode(&p);
    auto deliver = [&](const std::string& bytes) {
        return Session().OnDatagram(redirect, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    EXPECT_TRUE(deliver(good));
    ASSERT_EQ(sipPackets.size(), 1u);
    EXPECT_EQ(sipPackets[0].data, "SIP/2.0 200 OK");

    CQspMarshal_Burrows_ServerToClient_ReplyPortRequest notOverUDP;
    notOverUDP.Clear();
    const std::string truncated = relay.Encode(&p).substr(0, 20);
    std::string badMagic = relay.Encode(&p);
    // Changes byte 8 of the frame.
    badMagic[8] ^= 0x55;
    // Refused: the same frame again, a cut frame, a changed byte, a message not taken over UDP,
    // and a frame with one byte too many.
    const std::vector<std::string> faults = {good /* repeated sequence */, truncated, badMagic,
                                             relay.Encode(&notOverUDP), relay.Encode(&p) + "x"};
    for (const std::string& f : faults) EXPECT_FALSE(deliver(f));
    EXPECT_EQ(sipPackets.size(), 1u);
    // None of these faults drops the connection.
    EXPECT_EQ(Session().GetState(), CQspBurrowsSession::eReady);
}

}  // namespace
