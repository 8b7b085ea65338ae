// The RTP manager on real loopback sockets through the connection server, with its peers
// (SIP module, codec manager, audio manager, UI, relay) as recording stand-ins reached through
// their proxies. The manager's own work runs on this test's thread, pumped until the awaited
// event arrives or a deadline passes; received datagrams are taken on the connection server's
// thread, and their payloads reach the codec stand-in there, which records them on this thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspBurrows.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspCodecManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/media/CQspRTPManager.h"
#include "SIPClient/nat/TSTUNMessage.h"
#include "SIPClient/sip/types/TFirewallType.h"
#include "SIPClient/sip/types/TLineState.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"
#include "support/UnownedPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kRtpLoopbackHost = 0x7F000001;
constexpr uint32_t kOtherLoopback = 0x7F000002;
constexpr uint8_t kPCMU = 0;
constexpr uint8_t kEvent = 101;
constexpr auto kRtpDeadline = std::chrono::seconds(10);

// ---- peers --------------------------------------------------------------------------------

template <class Base>
using Fake = vtest::Unowned<Base>;

struct RtpReady {
    uint32_t line;
    uint16_t local;
    uint16_t external;
    bool operator==(const RtpReady&) const = default;
};
struct Decoded {
    uint32_t line;
    uint32_t codec;
    uint32_t timestamp;
    Bytes data;
};
struct RelaySend {
    uint16_t fromPort;
    uint32_t address;
    uint16_t port;
    Bytes data;
};

struct Record {
    std::vector<RtpReady> ready;
    std::vector<Decoded> decoded;
    std::vector<std::pair<uint32_t, uint32_t>> veilcodeModes;
    std::vector<std::pair<uint32_t, uint32_t>> lineMessages;
    int forcedVoice = 0;
    std::vector<uint32_t> relayRequests;
    std::vector<uint16_t> relayCloses;
    std::vector<RelaySend> relaySends;
};

class RtpFakeSIP : public Fake<CLbIgnoringIQspSIPProtocol> {
public:
    Record* record = nullptr;
    int32_t NotifyRTPReady(uint32_t line, uint16_t local, uint16_t external) override {
        record->ready.push_back({line, local, external});
        return 0;
    }
};

class RtpFakeCodec : public Fake<CLbIgnoringIQspCodecManager> {
public:
    Record* record = nullptr;
    uint32_t ownerThread = 0;
    IQspCodecManager* proxy = nullptr;
    int32_t Decode(uint32_t line, uint32_t codec, uint32_t timestamp, uint8_t* data, uint32_t length) override {
        // Called on the receiving thread: the record is the test thread's, so it goes there.
        if (vplat::GetCurrentThreadId() != ownerThread) return proxy->Decode(line, codec, timestamp, data, length);
        record->decoded.push_back({line, codec, timestamp, Bytes(data, data + length)});
        LbHeapFree(&data);
        return 0;
    }
};

class RtpFakeAudio : public Fake<CLbIgnoringIQspAudioManager> {
public:
    Record* record = nullptr;
    int32_t NotifyVeilcodeAudioMode(uint32_t line, uint32_t mode) override {
        record->veilcodeModes.emplace_back(line, mode);
        return 0;
    }
    int32_t RequestForceLastWasVoice(uint32_t, bool) override {
        ++record->forcedVoice;
        return 0;
    }
};

class FakeUI : public Fake<CLbIgnoringIQspSIPUI> {
public:
    Record* record = nullptr;
    int32_t NotifyLineMessage(uint32_t line, uint32_t code, const char*) override {
        record->lineMessages.emplace_back(line, code);
        return 0;
    }
};

class FakeBurrows : public Fake<CLbIgnoringIQspBurrows> {
public:
    Record* record = nullptr;
    int32_t NotifyRequestRTPPorts(uint32_t line) override {
        record->relayRequests.push_back(line);
        return 0;
    }
    int32_t NotifyRequestClosePort(uint16_t port) override {
        record->relayCloses.push_back(port);
        return 0;
    }
    int32_t NotifySendPacket(uint16_t fromPort, uint32_t address, uint16_t port, uint8_t* data,
                             uint32_t length) override {
        record->relaySends.push_back({fromPort, address, port, Bytes(data, data + length)});
        LbHeapFree(&data);
        return 0;
    }
};

// A stand-in registered under a module's name, its calls posted to this thread.
template <class I, class Proxy, class F>
class RtpRegistered {
public:
    RtpRegistered(const char* name, Record* record, uint32_t thread) : m_name(name) {
        fake.record = record;
        if constexpr (std::is_same_v<F, RtpFakeCodec>) {
            fake.ownerThread = thread;
            fake.proxy = proxy.GetInterface();
        }
        CLbProxyRegistrar::GetInstance()->RegisterProxy(name, 0, thread, static_cast<I*>(&fake),
                                                        static_cast<ILbReference*>(static_cast<I*>(&fake)),
                                                        proxy.GetProxy(), proxy.GetInterface(), nullptr);
    }
    ~RtpRegistered() { Unregister(); }
    // The registrar lets go of the proxy by a posted call: drain it before the stand-in goes.
    void Unregister() {
        if (m_name != nullptr) CLbProxyRegistrar::GetInstance()->UnregisterProxy(m_name);
        m_name = nullptr;
    }
    F fake;
    Proxy proxy;

private:
    const char* m_name;
};

// ---- a plain UDP socket on loopback, playing the remote party -----------------------------

class UdpPeer {
public:
    explicit UdpPeer(uint32_t address = kRtpLoopbackHost, uint16_t port = 0) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        socklen_t len = sizeof a;
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        m_port = ntohs(a.sin_port);
    }
    ~UdpPeer() {
        if (m_fd >= 0) close(m_fd);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool Bound() const { return m_bound; }
    uint16_t Port() const { return m_port; }
    void SendTo(uint16_t port, const Bytes& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kRtpLoopbackHost);
        to.sin_port = htons(port);
        sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram if one is waiting.
    bool TryReceive(Bytes* out) const {
        uint8_t buffer[2048];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return false;
        out->assign(buffer, buffer + n);
        return true;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    uint16_t m_port = 0;
};

// An even port whose pair and the next pair are free on every address. The search starts
// where this process's id points, below the system's ephemeral range, so test processes
uint16_t RtpFreePairs() { return vtest::FreeUdpPortRun(4); }

Bytes Rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t pt, const Bytes& payload) {
    Bytes p(12);
    QspRTP::WriteHeader(p.data(), pt, false, seq, ts, ssrc);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

uint8_t* RtpHeapCopy(const Bytes& b) {
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(b.size()));
    std::memcpy(block, b.data(), b.size());
    return block;
}

// ---- fixture ------------------------------------------------------------------------------

class RtpManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/vantro-rtpm-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        m_base = RtpFreePairs();
        ASSERT_NE(m_base, 0) << "no free port pairs";
        std::string ini =
            "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\n"
            "ListenRTTPAddress=127.0.0.1\nListenRTTPBasePort=" +
            std::to_string(m_base) + "\n";
        QspParseIniText(ini.c_str(), &m_store.GetIniMap(), false, false);
        CQspNetworkSettings::GetInstance().LoadNetworkSettings();

        vplat::EnsureMessageQueue();
        m_thread = vplat::GetCurrentThreadId();
        ASSERT_TRUE(m_server.Start(0));
        m_timerThread = CLbTimer::GetInstance()->Start(10, 0);
        ASSERT_NE(m_timerThread, nullptr);
        m_sip = std::make_unique<RtpRegistered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, RtpFakeSIP>>(
            kModuleGUIDText_CQspSIPProtocol, &record, m_thread);
        m_codec = std::make_unique<RtpRegistered<IQspCodecManager, CLbProxyIQspCodecManager, RtpFakeCodec>>(
            kModuleGUIDText_CQspCodecManager, &record, m_thread);
        m_audio = std::make_unique<RtpRegistered<IQspAudioManager, CLbProxyIQspAudioManager, RtpFakeAudio>>(
            kModuleGUIDText_CQspAudioManager, &record, m_thread);
        m_ui = std::make_unique<RtpRegistered<IQspSIPUI, CLbProxyIQspSIPUI, FakeUI>>(kModuleGUIDText_CQspSIPUI, &record,
                                                                                     m_thread);
        m_burrows = std::make_unique<RtpRegistered<IQspBurrows, CLbProxyIQspBurrows, FakeBurrows>>(
            kModuleGUIDText_CQspBurrows, &record, m_thread);
    }

    void TearDown() override {
        for (CQspRTPManager* m : m_managers) m->Done(5);
        // Every socket reports its close before Stop returns; those reports are then drained.
        m_server.Stop();
        Drain();
        for (CQspRTPManager* m : m_managers) {
            LbUnregisterInterfaces(*m->GetRegisterListHead());
            m->Unreference();
        }
        Drain();
        m_sip->Unregister();
        m_codec->Unregister();
        m_audio->Unregister();
        m_ui->Unregister();
        m_burrows->Unregister();
        Drain();
        m_sip.reset();
        m_codec.reset();
        m_audio.reset();
        m_ui.reset();
        m_burrows.reset();
        if (m_timerThread != nullptr) CLbTimer::GetInstance()->Stop(m_timerThread);
        Drain();
        CQspSettingsStore::SetInstance(nullptr);
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    CQspRTPManager* NewManager() {
        auto* m = new CQspRTPManager();
        m->InitMembers();
        m->SetConnectionServer(&m_server);
        // Datagrams arrive paced like media, whatever this machine's load: at the times a test
        // scheduled, else each 20 ms after the last.
        m->SetArrivalClock([this] {
            std::lock_guard<std::mutex> hold(m_arrivalLock);
            ++m_arrivalReads;
            if (m_arrivals.empty()) return m_arrivalMs += 20;
            m_arrivalMs = m_arrivals.front();
            m_arrivals.pop_front();
            return m_arrivalMs;
        });
        // Our SDP goes out at the time a test sets, else (0) as the latest datagram came.
        m->SetEventClock([this] { return m_eventMs.load(); });
        LbRegisterInterfaces(*m->GetRegisterListHead(), 0, m_thread, nullptr);
        m->Init(1);
        m->Init(2);
        m_managers.push_back(m);
        return m;
    }

    // A manager through its first stage only, given no connection server: it finds the
    // program's, as in the running program.
    CQspRTPManager* NewManagerAtFirstStage() {
        auto* m = new CQspRTPManager();
        m->InitMembers();
        LbRegisterInterfaces(*m->GetRegisterListHead(), 0, m_thread, nullptr);
        m->Init(1);
        m_managers.push_back(m);
        return m;
    }
    CLbConnectionServer& Server() { return m_server; }

    static void Drain() {
        for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {}
    }

    // A value read from the line's record under the manager's lock (datagrams change it on the
    // connection server's thread).
    template <class F>
    static auto OnLine(CQspRTPManager* m, uint32_t line, F read) {
        decltype(read(static_cast<const CQspRTPManager::TRTPLine*>(nullptr))) value{};
        m->InspectLine(line, [&](const CQspRTPManager::TRTPLine* info) { value = read(info); });
        return value;
    }

    // Runs this thread's posted work until cond holds; false at the deadline.
    static bool PumpUntil(const std::function<bool()>& cond) {
        auto end = std::chrono::steady_clock::now() + kRtpDeadline;
        while (std::chrono::steady_clock::now() < end) {
            LbRunPendingWorkMessages();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The next datagram the peer gets, pumping meanwhile.
    static Bytes Next(const UdpPeer& peer) {
        Bytes out;
        EXPECT_TRUE(PumpUntil([&] { return peer.TryReceive(&out); })) << "nothing arrived at " << peer.Port();
        return out;
    }

    // A line with its pair listening, RTP toward the peer, PCMU and telephone events both ways.
    void Connect(CQspRTPManager* m, uint32_t line, const UdpPeer& peer) {
        size_t before = record.ready.size();
        m->StartRTP(line);
        ASSERT_TRUE(PumpUntil([&] { return record.ready.size() > before; }));
        m->NotifyPayloadNumber(line, kPCMU, 0, kPCMU);
        m->NotifyPayloadNumber(line, kEvent, CQspRTTPJitterBuffer::kTelephoneEventCodec, kEvent);
        m->NotifyPeerMedia(line, CLbIpAddress(kRtpLoopbackHost, peer.Port()), true, true, CLbIpAddress(), 0);
        m->SetState(line, eLineStateConnected);
    }

    Record record;
    // The arrival times of the next RTP datagrams the managers read, in order.
    void ScheduleArrivals(const std::vector<uint64_t>& times) {
        std::lock_guard<std::mutex> hold(m_arrivalLock);
        m_arrivals.assign(times.begin(), times.end());
    }
    // RTP datagrams whose arrival time has been read so far.
    uint64_t ArrivalReads() {
        std::lock_guard<std::mutex> hold(m_arrivalLock);
        return m_arrivalReads;
    }
    uint16_t m_base = 0;
    std::vector<CQspRTPManager*> m_managers;
    std::atomic<uint64_t> m_eventMs{0};

private:
    std::mutex m_arrivalLock;
    std::deque<uint64_t> m_arrivals;
    uint64_t m_arrivalMs = 1000;
    uint64_t m_arrivalReads = 0;
    std::string m_dir;
    CQspSettingsStore m_store;
    uint32_t m_thread = 0;
    CLbConnectionServer m_server{5003};
    CLbTimer::CLbTimerThread* m_timerThread = nullptr;
    std::unique_ptr<RtpRegistered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, RtpFakeSIP>> m_sip;
    std::unique_ptr<RtpRegistered<IQspCodecManager, CLbProxyIQspCodecManager, RtpFakeCodec>> m_codec;
    std::unique_ptr<RtpRegistered<IQspAudioManager, CLbProxyIQspAudioManager, RtpFakeAudio>> m_audio;
    std::unique_ptr<RtpRegistered<IQspSIPUI, CLbProxyIQspSIPUI, FakeUI>> m_ui;
    std::unique_ptr<RtpRegistered<IQspBurrows, CLbProxyIQspBurrows, FakeBurrows>> m_burrows;
};

TEST_F(RtpManagerTest, ReadyHandshakeThenAudioBothWaysAndAFreshSsrcPerCall) {
    CQspRTPManager* m = NewManager();
    m->StartRTP(1);
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 1; }));
    EXPECT_EQ(record.ready[0], (RtpReady{1, m_base, m_base}));
    // Asked again with the pair up: confirmed at once.
    m->StartRTP(1);
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 2; }));
    EXPECT_EQ(record.ready[1], (RtpReady{1, m_base, m_base}));

    UdpPeer peer;
    ASSERT_TRUE(peer.Bound());
    m->NotifyPayloadNumber(1, kPCMU, 0, kPCMU);
    m->NotifyPeerMedia(1, CLbIpAddress(kRtpLoopbackHost, peer.Port()), true, true, CLbIpAddress(), 0);
    m->SetState(1, eLineStateConnected);
    m->NotifyEncoded(1, 160, 0, RtpHeapCopy({1, 2, 3}), 3, true);
    Bytes sent = Next(peer);
    ASSERT_EQ(sent.size(), 15u);
    EXPECT_EQ(sent[1], 0x80 | kPCMU);
    EXPECT_EQ(QspRTP::Get16(&sent[2]), 1);
    EXPECT_EQ(QspRTP::Get32(&sent[4]), 160u);
    const uint32_t ssrc = QspRTP::Get32(&sent[8]);
    EXPECT_NE(ssrc, 0u);

    // The peer echoes it: it reaches the codec manager as the line's PCMU payload.
    peer.SendTo(m_base, sent);
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 1; }));
    EXPECT_EQ(record.decoded[0].line, 1u);
    EXPECT_EQ(record.decoded[0].codec, 0u);
    EXPECT_EQ(record.decoded[0].timestamp, 160u);
    EXPECT_EQ(record.decoded[0].data, (Bytes{1, 2, 3}));

    // The same state again changes nothing; leaving and re-entering it starts a new stream.
    m->SetState(1, eLineStateConnected);
    m->NotifyEncoded(1, 320, 0, RtpHeapCopy({4}), 1, false);
    Bytes second = Next(peer);
    EXPECT_EQ(QspRTP::Get32(&second[8]), ssrc);
    EXPECT_EQ(QspRTP::Get16(&second[2]), 2);
    m->SetState(1, eLineStateCallOnHold);
    m->SetState(1, eLineStateConnected);
    m->NotifyEncoded(1, 480, 0, RtpHeapCopy({5}), 1, false);
    Bytes third = Next(peer);
    EXPECT_NE(QspRTP::Get32(&third[8]), ssrc);
    EXPECT_EQ(QspRTP::Get16(&third[2]), 1);

    // Nothing is sent for a codec without a payload type, or outside a sending state.
    m->NotifyEncoded(1, 640, 8, RtpHeapCopy({6}), 1, false);
    m->SetState(1, eLineStatePlacingOnHold);
    m->NotifyEncoded(1, 640, 0, RtpHeapCopy({6}), 1, false);
    m->SetState(1, eLineStateConnected);
    m->NotifyEncoded(1, 800, 0, RtpHeapCopy({7}), 1, false);
    Bytes fourth = Next(peer);
    EXPECT_EQ(fourth.back(), 7);
}

// The RTP and RTCP sockets bind the listen RTP address the settings name (127.0.0.1 here),
// not every address.
TEST_F(RtpManagerTest, TheNamedListenAddressIsTheOneBound) {
    if (!vtest::UdpBindable("127.0.0.2", 0)) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    CQspRTPManager* m = NewManager();
    m->StartRTP(1);
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 1; }));
    for (int port : {static_cast<int>(m_base), m_base + 1}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(vtest::UdpBindable("127.0.0.1", port));
        EXPECT_TRUE(vtest::UdpBindable("127.0.0.2", port)) << "the socket holds every address";
    }
}

// The STUN server the RTP manager asks, with quick resends and two retries.
void UseStunServer(int port) {
    CLbString root(kQspDefaultRegistryRoot);
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("STUN:PrimarySTUNServer"),
                                 CLbString(("127.0.0.1:" + std::to_string(port)).c_str())));
    ASSERT_TRUE(
        LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString("STUN:ResendSTUNMessagesFrequencyInMilliseconds"), 50));
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString("STUN:MaxSTUNMessageRetries"), 2));
}

// Behind a NAT that maps each socket to one port, the line is reported ready only with the
// port a STUN server saw; when no server answers, with its own port after the retries.
TEST_F(RtpManagerTest, SingleMappedPortNatReportsTheExternalPortStunFinds) {
    UdpPeer server;
    ASSERT_TRUE(server.Bound());
    ASSERT_NO_FATAL_FAILURE(UseStunServer(server.Port()));
    CQspRTPManager* m = NewManager();
    m->NotifyNATMode(eFirewallSingleMappedPortSymmetricNAT);
    m->StartRTP(1);
    Bytes request = Next(server);
    TSTUNMessage asked;
    ASSERT_TRUE(asked.Decode(request.data(), static_cast<uint32_t>(request.size()), nullptr));
    EXPECT_EQ(asked.type, TSTUNMessage::kBindingRequest);
    EXPECT_TRUE(record.ready.empty()) << "not ready before the mapping is known";

    TSTUNMessage answer;
    answer.type = TSTUNMessage::kBindingResponse;
    std::memcpy(answer.transactionId, asked.transactionId, sizeof(answer.transactionId));
    answer.mappedAddress.Set(0xC0000207, 40000);
    answer.sourceAddress.Set(kRtpLoopbackHost, server.Port());
    answer.changedAddress.Set(kOtherLoopback, static_cast<uint16_t>(server.Port() + 1));
    uint32_t length = 0;
    uint8_t* bytes = answer.Encode(&length);
    ASSERT_NE(bytes, nullptr);
    server.SendTo(m_base, Bytes(bytes, bytes + length));
    LbHeapFree(&bytes);
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 1; }));
    EXPECT_EQ(record.ready[0], (RtpReady{1, m_base, 40000}));
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->foreignPackets; }), 0u)
        << "the server's answer is not taken for media";
}

TEST_F(RtpManagerTest, SingleMappedPortNatFallsBackToTheLocalPortWhenStunIsSilent) {
    UdpPeer server;
    ASSERT_TRUE(server.Bound());
    ASSERT_NO_FATAL_FAILURE(UseStunServer(server.Port()));
    CQspRTPManager* m = NewManager();
    m->NotifyNATMode(eFirewallPortRestrictedSingleMappedPortSymmetricFirewall);
    m->StartRTP(1);
    EXPECT_FALSE(Next(server).empty());
    EXPECT_FALSE(Next(server).empty());
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 1; }));
    EXPECT_EQ(record.ready[0], (RtpReady{1, m_base, m_base}));
}

TEST_F(RtpManagerTest, ReportsAndTelephoneEventsReachThePeer) {
    CQspRTPManager* m = NewManager();
    // The peer's RTCP port is its RTP port + 1.
    uint16_t pair = RtpFreePairs();
    ASSERT_NE(pair, 0);
    UdpPeer peer(kRtpLoopbackHost, pair), peerControl(kRtpLoopbackHost, static_cast<uint16_t>(pair + 1));
    ASSERT_TRUE(peer.Bound() && peerControl.Bound());
    Connect(m, 1, peer);
    // The first tick of a call sends the compound report.
    Bytes report = Next(peerControl);
    QspRTP::TControlView view;
    ASSERT_EQ(QspRTP::ParseControl(report.data(), report.size(), &view), QspRTP::ERTCPParse::Ok);
    EXPECT_TRUE(view.hasSenderReport);
    EXPECT_EQ(view.senderSSRC, m->GetLine(1)->buffer.GetOwnSSRC());

    m->RequestDTMF(1, 5);
    std::vector<Bytes> events;
    while (events.size() < 7) events.push_back(Next(peer));
    for (const Bytes& e : events) {
        ASSERT_EQ(e.size(), 16u);
        EXPECT_EQ(e[1] & 0x7F, kEvent);
        EXPECT_EQ(e[12], 5);
    }
    EXPECT_EQ(events.back()[13], 0x8A);
}

// While the far end takes none of our media (its hold offer was sendonly), our packets are
// neither sent nor numbered: the first after its resume follows the last before it, carries the
// marker, and its timestamp is as far on as the encoder counted.
TEST_F(RtpManagerTest, TheFarEndsHoldCostsNoSequenceNumbers) {
    CQspRTPManager* m = NewManager();
    UdpPeer peer;
    ASSERT_TRUE(peer.Bound());
    Connect(m, 1, peer);
    EXPECT_EQ(m->NotifyEncoded(1, 160, 0, RtpHeapCopy({1}), 1, true), 0);
    const Bytes before = Next(peer);
    const CLbIpAddress media(kRtpLoopbackHost, peer.Port());
    m->NotifyPeerMedia(1, media, true, false, CLbIpAddress(), 0);
    constexpr uint32_t kHeld = 150;  // 3 s of 20 ms packets
    // Each held back is said so: the encoder starts afresh for the far end's new decoder.
    uint32_t heldBack = 0;
    for (uint32_t i = 1; i <= kHeld; ++i)
        heldBack += m->NotifyEncoded(1, 160 + i * 160, 0, RtpHeapCopy({2}), 1, false) == kQspEncodedHeldBack;
    EXPECT_EQ(heldBack, kHeld);
    m->NotifyPeerMedia(1, media, true, true, CLbIpAddress(), 0);
    EXPECT_EQ(m->NotifyEncoded(1, 160 + (kHeld + 1) * 160, 0, RtpHeapCopy({3}), 1, false), 0);
    const Bytes after = Next(peer);
    ASSERT_EQ(after.size(), 13u);
    EXPECT_EQ(after.back(), 3) << "a packet of the hold went out";
    EXPECT_EQ(QspRTP::Get16(&after[2]), QspRTP::Get16(&before[2]) + 1);
    EXPECT_EQ(QspRTP::Get32(&after[4]), QspRTP::Get32(&before[4]) + (kHeld + 1) * 160);
    EXPECT_EQ(after[1], 0x80 | kPCMU);
}
// Our own hold keeps the stream we sent: its reports go on through the hold, as its own SSRC's
// (RFC 3550 6.2); the resume begins a new stream.
TEST_F(RtpManagerTest, OurOwnHoldKeepsReportingTheStream) {
    CQspRTPManager* m = NewManager();
    uint16_t pair = RtpFreePairs();
    ASSERT_NE(pair, 0);
    UdpPeer peer(kRtpLoopbackHost, pair), peerControl(kRtpLoopbackHost, static_cast<uint16_t>(pair + 1));
    ASSERT_TRUE(peer.Bound() && peerControl.Bound());
    Connect(m, 1, peer);
    m->NotifyEncoded(1, 160, 0, RtpHeapCopy({1}), 1, true);
    Next(peer);
    Next(peerControl);  // the call's first report
    const auto ssrc = [&] {
        return OnLine(m, 1, [](const CQspRTPManager::TRTPLine* i) { return i->buffer.GetOwnSSRC(); });
    };
    const uint32_t sent = ssrc();
    m->SetState(1, eLineStateCallOnHold);
    // The next report falls due a report interval after the first.
    const Bytes report = Next(peerControl);
    QspRTP::TControlView view;
    ASSERT_EQ(QspRTP::ParseControl(report.data(), report.size(), &view), QspRTP::ERTCPParse::Ok);
    EXPECT_TRUE(view.hasSenderReport);
    EXPECT_EQ(view.senderSSRC, sent);
    m->SetState(1, eLineStateConnected);
    EXPECT_NE(ssrc(), sent) << "the resume goes on with the stream of before the hold";
    EXPECT_NE(ssrc(), 0u);
}

// In a call the tick runs on the frames' own wake-ups, and its timer is set back each time:
// it must still run (its first run sends the compound report) while frames never stop.
TEST_F(RtpManagerTest, TheTickKeepsRunningWhileFramesFlow) {
    CQspRTPManager* m = NewManager();
    uint16_t pair = RtpFreePairs();
    ASSERT_NE(pair, 0);
    UdpPeer peer(kRtpLoopbackHost, pair), peerControl(kRtpLoopbackHost, static_cast<uint16_t>(pair + 1));
    ASSERT_TRUE(peer.Bound() && peerControl.Bound());
    Connect(m, 1, peer);
    Bytes report, media;
    const auto end = std::chrono::steady_clock::now() + kRtpDeadline;
    for (uint32_t timestamp = 160; std::chrono::steady_clock::now() < end; timestamp += 160) {
        m->NotifyEncoded(1, timestamp, 0, RtpHeapCopy({1}), 1, false);
        LbRunPendingWorkMessages();
        while (peer.TryReceive(&media)) {}
        if (peerControl.TryReceive(&report)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QspRTP::TControlView view;
    ASSERT_EQ(QspRTP::ParseControl(report.data(), report.size(), &view), QspRTP::ERTCPParse::Ok);
    EXPECT_TRUE(view.hasSenderReport);
}

// Between reports nothing else wakes the tick; a packet held behind a gap does, and is handed
// on once the hold time has passed, though nothing more arrives (the report is seconds away).
TEST_F(RtpManagerTest, APacketHeldBehindAGapIsHandedOnWithoutMoreTraffic) {
    CQspRTPManager* m = NewManager();
    uint16_t pair = RtpFreePairs();
    ASSERT_NE(pair, 0);
    UdpPeer peer(kRtpLoopbackHost, pair), peerControl(kRtpLoopbackHost, static_cast<uint16_t>(pair + 1));
    ASSERT_TRUE(peer.Bound() && peerControl.Bound());
    Connect(m, 1, peer);
    EXPECT_FALSE(Next(peerControl).empty());  // the first tick is behind us
    peer.SendTo(m_base, Rtp(20, 3200, 0x99, kPCMU, {0x01}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 1; }));
    const auto sent = std::chrono::steady_clock::now();
    peer.SendTo(m_base, Rtp(22, 3520, 0x99, kPCMU, {0x03}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 2; }));
    EXPECT_EQ(record.decoded[1].data, Bytes{0x03});
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
}

// A new offer and answer replaces the numbers the line receives: one it left out (97: speex
// in the first agreement, another codec at the far end now) is never decoded, from the followed
// source or any other, and a steady run of it from another port of the peer's address takes
// nothing: only agreed media is the peer's.
TEST_F(RtpManagerTest, ANumberTheNewAgreementLeftOutIsNeitherDecodedNorARun) {
    CQspRTPManager* m = NewManager();
    UdpPeer peer, otherPort;
    ASSERT_TRUE(peer.Bound() && otherPort.Bound());
    constexpr uint8_t kSpeex = 97;
    constexpr uint32_t kNone = CQspRTTPJitterBuffer::kNone;
    Connect(m, 1, peer);
    m->NotifyPayloadNumber(1, kSpeex, kSpeex, kSpeex);
    m->NotifyPayloadNumber(1, kNone, kNone, kNone);  // the first agreement: PCMU, events and speex
    peer.SendTo(m_base, Rtp(1, 160, 0x77, kSpeex, {0x01}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 1; }));
    EXPECT_EQ(record.decoded[0].codec, kSpeex);

    // The new one: PCMU and events; speex neither sent nor received.
    m->NotifyPayloadNumber(1, kPCMU, 0, kPCMU);
    m->NotifyPayloadNumber(1, kEvent, CQspRTTPJitterBuffer::kTelephoneEventCodec, kEvent);
    m->NotifyPayloadNumber(1, kNone, kSpeex, kNone);
    m->NotifyPayloadNumber(1, kNone, kNone, kNone);
    for (uint16_t i = 0; i < CQspMediaSourceRule::kRunPackets + 2; ++i)
        otherPort.SendTo(m_base, Rtp(static_cast<uint16_t>(100 + i), i * 160u, 0x55, kSpeex, {0xEE}));
    peer.SendTo(m_base, Rtp(2, 320, 0x77, kSpeex, {0x02}));
    peer.SendTo(m_base, Rtp(3, 480, 0x77, kPCMU, {0x03}));
    // The PCMU comes after all of them: whatever of them was decoded is recorded before it.
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() >= 2; }));
    ASSERT_EQ(record.decoded.size(), 2u);
    EXPECT_EQ(record.decoded[1].codec, 0u);
    EXPECT_EQ(record.decoded[1].data, Bytes{0x03});
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->sources.Source().port; }), peer.Port());
    m->NotifyEncoded(1, 160, 0, RtpHeapCopy({7}), 1, false);
    EXPECT_EQ(Next(peer).back(), 7);
}

// Early media: what the far end sends after its 183 keeps reaching the decoder when its 180
// follows (RFC 3960 3), until the final answer starts the call's own stream.
TEST_F(RtpManagerTest, EarlyMediaGoesOnThroughALaterRinging) {
    CQspRTPManager* m = NewManager();
    UdpPeer peer;
    ASSERT_TRUE(peer.Bound());
    Connect(m, 1, peer);
    m->SetState(1, eLineStateTryingSessionProgress);
    peer.SendTo(m_base, Rtp(1, 160, 0x77, kPCMU, {0x01}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 1; }));
    m->SetState(1, eLineStateRinging);
    peer.SendTo(m_base, Rtp(2, 320, 0x77, kPCMU, {0x02}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 2; })) << "early media stopped at the 180";
    EXPECT_EQ(record.decoded[1].data, Bytes{0x02});
    m->SetState(1, eLineStateConnected);
    peer.SendTo(m_base, Rtp(3, 480, 0x77, kPCMU, {0x03}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 3; }));
}

// Forked early media (RFC 3960): each fork's 183 names its media. The newest fork's stream is
// heard while it sends, though an older one goes on too; a fork that falls quiet gives way to
// another that still sends, so early media never falls silent; once one fork answers, only its
// media is heard and ours goes to it, however steadily another fork goes on.
TEST_F(RtpManagerTest, ForkedEarlyMediaFollowsASendingForkThenTheAnswer) {
    CQspRTPManager* m = NewManager();
    UdpPeer forkA, forkB;
    ASSERT_TRUE(forkA.Bound() && forkB.Bound());
    m->StartRTP(1);
    ASSERT_TRUE(PumpUntil([&] { return !record.ready.empty(); }));
    m->NotifyPayloadNumber(1, kPCMU, 0, kPCMU);
    m->SetState(1, eLineStateTrying);
    const CLbIpAddress sdpA(kRtpLoopbackHost, forkA.Port()), sdpB(kRtpLoopbackHost, forkB.Port());
    uint16_t seqA = 100, seqB = 900;
    auto send = [&](const UdpPeer& fork, uint8_t byte) {
        uint16_t& seq = &fork == &forkA ? seqA : seqB;
        ++seq;
        fork.SendTo(m_base, Rtp(seq, seq * 160u, &fork == &forkA ? 0xAAu : 0xBBu, kPCMU, {byte}));
    };
    auto heard = [&](uint8_t byte) {
        return PumpUntil([&] { return !record.decoded.empty() && record.decoded.back().data == Bytes{byte}; });
    };
    auto foreign = [&] { return OnLine(m, 1, [](auto* l) { return l->foreignPackets; }); };
    auto heardAny = [&](uint8_t byte) {
        for (const Decoded& d : record.decoded)
            if (d.data == Bytes{byte}) return true;
        return false;
    };

    // Fork A's 183, then fork B's.
    m->NotifyPeerMedia(1, sdpA, true, true, CLbIpAddress(), 0);
    m->SetState(1, eLineStateTryingSessionProgress);
    send(forkA, 0xA1);
    ASSERT_TRUE(heard(0xA1));
    m->NotifyPeerMedia(1, sdpB, true, true, CLbIpAddress(), 0);
    send(forkB, 0xB1);
    ASSERT_TRUE(heard(0xB1));
    send(forkB, 0xB2);
    send(forkA, 0xA2);
    send(forkB, 0xB3);
    ASSERT_TRUE(heard(0xB3));
    EXPECT_FALSE(heardAny(0xA2));

    // Fork B falls quiet while fork A sends: A is heard again once it is plainly the one sending.
    const uint32_t dropped = foreign();
    for (uint32_t i = 1; i < CQspMediaSourceRule::kRunPackets; ++i) send(forkA, 0xA3);
    ASSERT_TRUE(PumpUntil([&] { return foreign() == dropped + CQspMediaSourceRule::kRunPackets - 1; }));
    EXPECT_FALSE(heardAny(0xA3));
    send(forkA, 0xA4);
    ASSERT_TRUE(heard(0xA4)) << "silence while fork A sends";
    // Fork B again: the newest fork's media is heard at once.
    send(forkB, 0xB4);
    ASSERT_TRUE(heard(0xB4));

    // Fork A answers: fork B's stream is not heard any more, however steady, and ours goes to A.
    m->NotifyPeerMedia(1, sdpA, true, true, CLbIpAddress(), 0);
    m->SetState(1, eLineStateConnected);
    const uint32_t beforeAnswer = foreign();
    for (uint32_t i = 0; i < CQspMediaSourceRule::kRunPackets + CQspMediaSourceRule::kRunPackets; ++i)
        send(forkB, 0xB5);
    ASSERT_TRUE(PumpUntil([&] {
        return foreign() == beforeAnswer + CQspMediaSourceRule::kRunPackets + CQspMediaSourceRule::kRunPackets;
    }));
    EXPECT_FALSE(heardAny(0xB5));
    send(forkA, 0xA5);
    ASSERT_TRUE(heard(0xA5));
    m->NotifyEncoded(1, 160, 0, RtpHeapCopy({9}), 1, false);
    EXPECT_EQ(Next(forkA).back(), 9);
}

// Two forks behind one NAT (an office ring group): their 183s name inner addresses, their media
// comes from two ports of one address. The first fork's source is learned for it and heard; the
// second fork answers: from then on the first is neither heard nor sent our RTP, and the
// answer's source is followed after its run.
TEST_F(RtpManagerTest, ForksBehindOneNatTheLoserIsNeitherHeardNorSentToAfterTheAnswer) {
    // Nothing goes to the inner SDP addresses from this test: no reports nor keep-alives.
    QspSetSettingInt(CLbString("settings:SendRTCPMessages"), 0, false);
    QspSetSettingInt(CLbString("settings:SendRTPKeepAliveMessages"), 0, false);
    CQspRTPManager* m = NewManager();
    m->SetLocalNetworks([](std::vector<vplat::IPv4Network>* out) {
        *out = {vplat::IPv4Network{0x7F000000, 0xFF000000}};
        return true;
    });
    UdpPeer natA, natB;
    ASSERT_TRUE(natA.Bound() && natB.Bound());
    m->StartRTP(1);
    ASSERT_TRUE(PumpUntil([&] { return !record.ready.empty(); }));
    m->NotifyPayloadNumber(1, kPCMU, 0, kPCMU);
    m->SetState(1, eLineStateTrying);
    const CLbIpAddress sdpA(0x0A4D0005, 4000), sdpB(0x0A4D0006, 4002);
    uint16_t seqA = 100, seqB = 900;
    uint64_t sent = 0;
    auto send = [&](const UdpPeer& nat, uint8_t byte) {
        uint16_t& seq = &nat == &natA ? seqA : seqB;
        ++seq;
        ++sent;
        nat.SendTo(m_base, Rtp(seq, seq * 160u, &nat == &natA ? 0xAAu : 0xBBu, kPCMU, {byte}));
    };
    auto count = [&](uint8_t byte) {
        return std::count_if(record.decoded.begin(), record.decoded.end(),
                             [&](const Decoded& d) { return d.data == Bytes{byte}; });
    };
    const uint64_t readsBefore = ArrivalReads();
    auto judged = [&] { return PumpUntil([&] { return ArrivalReads() == readsBefore + sent; }); };

    m->NotifyPeerMedia(1, sdpA, true, true, CLbIpAddress(), 0);
    m->SetState(1, eLineStateTryingSessionProgress);
    for (uint32_t i = 0; i < CQspMediaSourceRule::kRunPackets; ++i) send(natA, 0xA1);
    ASSERT_TRUE(PumpUntil([&] { return count(0xA1) == 1; }));
    m->NotifyPeerMedia(1, sdpB, true, true, CLbIpAddress(), 0);
    for (int i = 0; i < 10; ++i) {
        send(natA, 0xA2);
        send(natB, 0xB2);
    }
    ASSERT_TRUE(PumpUntil([&] { return count(0xA2) == 10; }));
    ASSERT_TRUE(judged());
    EXPECT_EQ(count(0xB2), 0);

    // The second fork answers.
    m->NotifyPeerMedia(1, sdpB, true, true, CLbIpAddress(), 0);
    m->SetState(1, eLineStateConnected);
    for (int i = 0; i < 20; ++i) {
        send(natA, 0xA3);
        send(natB, 0xB3);
    }
    ASSERT_TRUE(judged());
    ASSERT_TRUE(PumpUntil([&] { return count(0xB3) >= 20 - static_cast<int>(CQspMediaSourceRule::kRunPackets) + 1; }))
        << count(0xB3) << " of the answer's 20 heard";
    EXPECT_EQ(count(0xA3), 0) << "the losing fork heard after the answer";
    EXPECT_EQ(count(0xB3), 20 - static_cast<int>(CQspMediaSourceRule::kRunPackets) + 1);
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->peerRTP.GetPort(); }), natB.Port());
    m->NotifyEncoded(1, 160, 0, RtpHeapCopy({9}), 1, false);
    EXPECT_EQ(Next(natB).back(), 9);
}

// Symmetric RTP: the stream locks to the source of the SDP (at once) and then hears nobody
// else, not even the peer's own address from another port.
TEST_F(RtpManagerTest, TheSdpSourceLocksAtOnceAndOthersAreDroppedAndCounted) {
    CQspRTPManager* m = NewManager();
    UdpPeer peer, samePlaceOtherPort, stranger(kOtherLoopback);
    ASSERT_TRUE(peer.Bound() && samePlaceOtherPort.Bound());
    if (!stranger.Bound()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    Connect(m, 1, peer);

    peer.SendTo(m_base, Rtp(10, 1600, 0x77, kPCMU, {0x11}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 1; }));
    EXPECT_TRUE(OnLine(m, 1, [](auto* l) { return l->sources.Heard(); }));
    // Steady, well-formed, negotiated media from elsewhere does not move a lock.
    for (uint16_t i = 0; i < 5; ++i) {
        samePlaceOtherPort.SendTo(m_base, Rtp(static_cast<uint16_t>(100 + i), 16000 + i * 160u, 0x55, kPCMU, {0xEE}));
        stranger.SendTo(m_base, Rtp(static_cast<uint16_t>(200 + i), 32000 + i * 160u, 0x51, kPCMU, {0xEE}));
    }
    peer.SendTo(m_base, Rtp(11, 1760, 0x77, kPCMU, {0x22}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 2; }));
    EXPECT_EQ(record.decoded[1].data, Bytes{0x22});
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->foreignPackets; }), 10u);
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->peerRTP.GetPort(); }), peer.Port());
    m->NotifyEncoded(1, 160, 0, RtpHeapCopy({1}), 1, false);
    EXPECT_EQ(Next(peer).back(), 1);

    // RTCP from a third address does not move the peer's RTCP port either.
    stranger.SendTo(static_cast<uint16_t>(m_base + 1), Bytes{0x80, 201, 0, 1, 0, 0, 0, 0x51});
    peer.SendTo(m_base, Rtp(12, 1920, 0x77, kPCMU, {0x33}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 3; }));
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->peerRTCP.GetPort(); }), peer.Port() + 1);
}

// Our reports go where the followed stream's own reports come from (RFC 3550 6.4: their SSRC
// is the stream played); a report from another port of the peer's address moves nothing.
TEST_F(RtpManagerTest, OnlyThePeersOwnReportsMoveOurs) {
    CQspRTPManager* m = NewManager();
    UdpPeer peer, peerReports, stranger, third(kOtherLoopback);
    ASSERT_TRUE(peer.Bound() && peerReports.Bound() && stranger.Bound());
    if (!third.Bound()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    Connect(m, 1, peer);
    peer.SendTo(m_base, Rtp(10, 1600, 0x77, kPCMU, {0x11}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 1; }));
    // An empty receiver report (RFC 3550 6.4.2) from the SSRC.
    auto report = [](uint32_t ssrc) {
        return Bytes{0x80,
                     201,
                     0,
                     1,
                     static_cast<uint8_t>(ssrc >> 24),
                     static_cast<uint8_t>(ssrc >> 16),
                     static_cast<uint8_t>(ssrc >> 8),
                     static_cast<uint8_t>(ssrc)};
    };
    auto reportsTo = [&] { return OnLine(m, 1, [](auto* l) { return l->peerRTCP.GetPort(); }); };
    // A report from a third address is dropped and counted: once it is, every datagram sent to
    // the RTCP port before it has been judged.
    auto judged = [&] {
        const uint32_t before = OnLine(m, 1, [](auto* l) { return l->foreignPackets; });
        third.SendTo(static_cast<uint16_t>(m_base + 1), report(0x5));
        return PumpUntil([&] { return OnLine(m, 1, [](auto* l) { return l->foreignPackets; }) == before + 1; });
    };
    stranger.SendTo(static_cast<uint16_t>(m_base + 1), report(0x51));
    ASSERT_TRUE(judged());
    EXPECT_EQ(reportsTo(), peer.Port() + 1) << "a stranger's report moved ours";
    peerReports.SendTo(static_cast<uint16_t>(m_base + 1), report(0x77));
    ASSERT_TRUE(PumpUntil([&] { return reportsTo() == peerReports.Port(); }));
    stranger.SendTo(static_cast<uint16_t>(m_base + 1), report(0x51));
    ASSERT_TRUE(judged());
    EXPECT_EQ(reportsTo(), peerReports.Port()) << "a stranger's report took the peer's place";
}

// A peer whose media leaves from another port of its SDP's address (a NAT that kept the
// address): only a steady stream in sequence locks, our media follows it, later strangers are
// dropped however steady, and a new offer or answer starts over.
TEST_F(RtpManagerTest, ASteadyStreamFromTheSdpAddressLocksAfterItsRun) {
    CQspRTPManager* m = NewManager();
    UdpPeer sdpPlace, real, intruder;
    ASSERT_TRUE(sdpPlace.Bound() && real.Bound() && intruder.Bound());
    Connect(m, 1, sdpPlace);

    // Not negotiated, or not RTP at all: never a candidate.
    real.SendTo(m_base, Rtp(1, 160, 0x99, 13, {0}));
    real.SendTo(m_base, Bytes{0x01, 0x02});
    // A changing SSRC is no steady stream.
    for (uint16_t i = 0; i < 4; ++i) real.SendTo(m_base, Rtp(i, i * 160u, 0x1000u + i, kPCMU, {0xEE}));
    // The steady stream: its run makes the lock, later packets are heard.
    constexpr uint32_t kSent = CQspMediaSourceRule::kRunPackets + 2;
    for (uint16_t i = 0; i < kSent; ++i)
        real.SendTo(m_base,
                    Rtp(static_cast<uint16_t>(50 + i), 8000 + i * 160u, 0x42, kPCMU, {static_cast<uint8_t>(i)}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 3; }));
    EXPECT_EQ(record.decoded.front().data, Bytes{CQspMediaSourceRule::kRunPackets - 1});
    EXPECT_TRUE(OnLine(m, 1, [](auto* l) { return l->sources.Heard(); }));
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->sources.Source().port; }), real.Port());
    const uint32_t beforeLock = 2 + 4 + CQspMediaSourceRule::kRunPackets - 1;
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->foreignPackets; }), beforeLock);
    ASSERT_TRUE(PumpUntil([&] { return record.forcedVoice >= 1; }));
    m->NotifyEncoded(1, 160, 0, RtpHeapCopy({7}), 1, false);
    EXPECT_EQ(Next(real).back(), 7);

    // Another source is dropped and counted now while the peer sends, however steady.
    for (uint16_t i = 0; i < CQspMediaSourceRule::kRunPackets + 2; ++i) {
        intruder.SendTo(m_base, Rtp(static_cast<uint16_t>(300 + i), i * 160u, 0x66, kPCMU, {0xEE}));
        real.SendTo(m_base, Rtp(static_cast<uint16_t>(50 + kSent + i), 8000 + (kSent + i) * 160u, 0x42, kPCMU, {0x60}));
    }
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 3 + CQspMediaSourceRule::kRunPackets + 2; }));
    EXPECT_EQ(record.decoded.back().data, Bytes{0x60});
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->foreignPackets; }),
              beforeLock + CQspMediaSourceRule::kRunPackets + 2);
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->sources.Source().port; }), real.Port());

    // The same answer again keeps the lock; the SDP's own source takes it at once.
    m->NotifyPeerMedia(1, CLbIpAddress(kRtpLoopbackHost, sdpPlace.Port()), true, true, CLbIpAddress(), 0);
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->sources.Source().port; }), real.Port());
    sdpPlace.SendTo(m_base, Rtp(500, 0, 0x77, kPCMU, {0x77}));
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 3 + CQspMediaSourceRule::kRunPackets + 3; }));
    EXPECT_EQ(record.decoded.back().data, Bytes{0x77});
    EXPECT_EQ(OnLine(m, 1, [](auto* l) { return l->sources.Source().port; }), sdpPlace.Port());
}

// Who may take a call's media. A stranger who sends first, or sends to a peer that never does,
// must not be heard nor get our microphone; the peer's own stream takes the lock from its
// SDP's source at once, and from another port of that address (a NAT) after a run in
// sequence. Another address is followed only for an SDP naming an inner address behind a NAT
// (none of the phone's networks), and nothing at all for a peer that only receives.
namespace sources {

// The three senders: two ports of the peer's address and one of another address.
enum Who { kNear, kNearOther, kFar, kNobody };
constexpr const char* kWhoNames[] = {"127.0.0.1:near", "127.0.0.1:other", "127.0.0.2", "nobody"};
// What the SDP names: the near socket, or an inner address (never sent to: the line sends no
// reports nor keep-alives, and our media only once the lock has moved to a loopback source).
enum Sdp { kSdpNear, kSdpInnerElsewhere, kSdpInnerOwnNetwork };
constexpr uint32_t kInnerSdpAddress = 0x0A4D0001;  // 10.77.0.1
constexpr uint16_t kInnerSdpPort = 40000;

struct Burst {
    Who from;
    uint16_t packets;
    bool inSequence;  // else each number far from the last: no stream
    uint16_t heard;   // its last packets that reach the decoder
};
struct Case {
    const char* what;
    Sdp sdp;
    bool peerSends;
    std::vector<Burst> bursts;
    Who mediaTo;  // where ours goes after the bursts; kNobody: still the inner SDP address
};

constexpr uint16_t kRun = CQspMediaSourceRule::kRunPackets;
const Case kCases[] = {
    {"the SDP's own source", kSdpNear, true, {{kNear, 5, true, 5}}, kNear},
    {"the SDP's address from another port", kSdpNear, true, {{kNearOther, kRun + 2, true, 3}}, kNearOther},
    {"another address, public SDP (a peer that never sends)", kSdpNear, true, {{kFar, 3 * kRun, true, 0}}, kNear},
    {"another address, inner SDP elsewhere (a NAT)", kSdpInnerElsewhere, true, {{kFar, kRun + 2, true, 3}}, kFar},
    {"another address, inner SDP on our own network", kSdpInnerOwnNetwork, true, {{kFar, 3 * kRun, true, 0}}, kNobody},
    {"a recvonly peer", kSdpNear, false, {{kNear, 5, true, 0}, {kNearOther, 3 * kRun, true, 0}}, kNear},
    {"numbers that jump", kSdpNear, true, {{kNearOther, 3 * kRun, false, 0}}, kNear},
    {"an attacker first, then the peer", kSdpNear, true, {{kFar, 3 * kRun, true, 0}, {kNear, 5, true, 5}}, kNear},
    {"an attacker first, then the peer behind a NAT",
     kSdpNear,
     true,
     {{kFar, 3 * kRun, true, 0}, {kNearOther, kRun + 2, true, 3}},
     kNearOther},
    {"the SDP's own source takes over at once",
     kSdpNear,
     true,
     {{kNearOther, kRun + 2, true, 3}, {kNear, 3, true, 3}},
     kNear},
};

}  // namespace sources

TEST_F(RtpManagerTest, OnlyThePeersOwnSourcesTakeTheMedia) {
    using namespace sources;
    {
        UdpPeer probe(kOtherLoopback);
        if (!probe.Bound()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    }
    // Nothing goes to an inner SDP address from this test: no reports nor keep-alives.
    QspSetSettingInt(CLbString("settings:SendRTCPMessages"), 0, false);
    QspSetSettingInt(CLbString("settings:SendRTPKeepAliveMessages"), 0, false);
    CQspRTPManager* m = NewManager();
    uint32_t ssrc = 0x5000;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        vplat::IPv4Network loopback{0x7F000000, 0xFF000000}, inner{0x0A4D0000, 0xFFFF0000};
        m->SetLocalNetworks([&](std::vector<vplat::IPv4Network>* out) {
            *out = {loopback};
            if (c.sdp == kSdpInnerOwnNetwork) out->push_back(inner);
            return true;
        });
        UdpPeer near, nearOther, far(kOtherLoopback);
        ASSERT_TRUE(near.Bound() && nearOther.Bound() && far.Bound());
        const UdpPeer* senders[] = {&near, &nearOther, &far};
        const CLbIpAddress sdp = c.sdp == kSdpNear ? CLbIpAddress(kRtpLoopbackHost, near.Port())
                                                   : CLbIpAddress(kInnerSdpAddress, kInnerSdpPort);
        // A fresh line; its pair moves on while the last one's ports are let go.
        m->NotifyLineHungUp(1);
        record.decoded.clear();
        const size_t readyBefore = record.ready.size();
        m->SetState(1, eLineStateDialingWaitingForRTP);
        m->StartRTP(1);
        ASSERT_TRUE(PumpUntil([&] { return record.ready.size() > readyBefore; }));
        const uint16_t port = record.ready.back().local;
        m->NotifyPayloadNumber(1, kPCMU, 0, kPCMU);
        m->NotifyPeerMedia(1, sdp, c.peerSends, true, CLbIpAddress(), 0);
        m->SetState(1, eLineStateConnected);

        LbResetPeerLogLimit();
        testing::internal::CaptureStderr();
        uint32_t sent = 0;
        std::vector<Bytes> expected;
        for (size_t b = 0; b < c.bursts.size(); ++b) {
            const Burst& burst = c.bursts[b];
            ++ssrc;
            for (uint16_t i = 0; i < burst.packets; ++i) {
                const uint16_t seq = static_cast<uint16_t>(burst.inSequence ? i : i * 1000u);
                const Bytes payload{static_cast<uint8_t>(b << 6 | i)};
                senders[burst.from]->SendTo(port,
                                            Rtp(static_cast<uint16_t>(1000 + seq), 160u * seq, ssrc, kPCMU, payload));
                if (i >= burst.packets - burst.heard) expected.push_back(payload);
                ++sent;
            }
        }
        auto foreign = [&] { return OnLine(m, 1, [](auto* l) { return l->foreignPackets; }); };
        const bool accounted = PumpUntil([&] { return record.decoded.size() + foreign() == sent; });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(accounted) << record.decoded.size() << " decoded and " << foreign() << " dropped of " << sent;
        if (!accounted) continue;
        std::vector<Bytes> heard;
        for (const Decoded& d : record.decoded) heard.push_back(d.data);
        EXPECT_EQ(heard, expected);

        // Our media goes to the lock's source, or stays with the SDP; a move is logged with both.
        const CLbIpAddress peer = OnLine(m, 1, [](auto* l) { return l->peerRTP; });
        const CLbIpAddress to =
            c.mediaTo == kNobody
                ? sdp
                : CLbIpAddress(c.mediaTo == kFar ? kOtherLoopback : kRtpLoopbackHost, senders[c.mediaTo]->Port());
        EXPECT_EQ(peer.GetAddressString(true).GetUTF8(), std::string(to.GetAddressString(true).GetUTF8()))
            << "media to " << kWhoNames[c.mediaTo];
        // Each burst heard from another source than the last moved the lock.
        std::string lock = sdp.GetAddressString(true).GetUTF8();
        size_t moves = 0;
        for (const Burst& burst : c.bursts) {
            if (burst.heard == 0) continue;
            const std::string source =
                CLbIpAddress(burst.from == kFar ? kOtherLoopback : kRtpLoopbackHost, senders[burst.from]->Port())
                    .GetAddressString(true)
                    .GetUTF8();
            if (source == lock) continue;
            EXPECT_NE(log.find("takes its media from " + source + " in place of " + lock), std::string::npos) << log;
            lock = source;
            ++moves;
        }
        if (moves == 0) {
            EXPECT_EQ(log.find("takes its media from"), std::string::npos) << log;
        }
        if (peer.IsLoopback()) {
            m->NotifyEncoded(1, 160, 0, RtpHeapCopy({0x5A}), 1, false);
            const Bytes ours = Next(*senders[c.mediaTo == kNobody ? kNear : c.mediaTo]);
            EXPECT_TRUE(!ours.empty() && ours.back() == 0x5A);
        }
    }
}

// Whose RTP the line takes, through the manager on real sockets, in the shapes real peers and
// strangers send: each stream's datagrams carry (stream, sequence offset) as their payload,
// their arrival times are scheduled (20 ms apart unless a burst), and what reaches the decoder
// and where our RTP goes are checked. lostMs is the speech lost at a stream's start.
namespace shapes {

enum Place { kSdpSock, kNatSock, kNatNewSock, kMovedSock, kFarSock, kFar2Sock, kSipSock, kStrangerSock, kPlaces };
constexpr Place kInnerSdp = kPlaces;  // the SDP's inner address, which nobody sends from
constexpr Place kNowhere = static_cast<Place>(kPlaces + 1);
constexpr Place kInnerSdpB = static_cast<Place>(kPlaces + 2);  // a second fork's inner address
constexpr Place kNoSip = kNowhere;
constexpr uint32_t kThirdLoopback = 0x7F000003;
constexpr uint32_t kPlaceHosts[kPlaces] = {kRtpLoopbackHost, kRtpLoopbackHost, kRtpLoopbackHost, kRtpLoopbackHost,
                                           kOtherLoopback,   kOtherLoopback,   kThirdLoopback,   kRtpLoopbackHost};
constexpr uint32_t kShapeInnerHost = 0x0A4D0001;  // 10.77.0.1, on none of the test's networks

enum Shape { kInOrder, kDoubled, kSwapOneInEight, kSwapFirstSix };
struct Stream {
    Place from;
    uint32_t ssrc;
    uint64_t startMs;
    uint16_t packets;
    uint32_t gapMs = 20;
    Shape shape = kInOrder;
    uint16_t firstSeq = 1000;
    bool rtcp = false;    // a receiver report on the RTP port in place of each packet
    int64_t sentMs = -1;  // when its packets were sent, by their timestamps; -1: on its schedule
};
struct Notice {
    uint64_t atMs;
    Place sdp;  // kSdpSock, kMovedSock, kInnerSdp or kInnerSdpB; kNowhere: no SDP yet
    bool sends = true;
    bool receives = true;
    Place sip = kNoSip;
    uint32_t state = 0;  // not 0: the line's new state, in place of an SDP
};
// The line enters a state at a time.
Notice StateAt(uint64_t atMs, uint32_t state) { return {atMs, kNowhere, true, true, kNoSip, state}; }
struct Expect {
    int lostMs;  // -1: never heard
    bool heardAtEnd;
};
struct Case {
    const char* what;
    std::vector<Notice> notices;
    std::vector<Stream> streams;
    std::vector<Expect> expect;
    Place followed;                             // the source at the end; kNowhere when nobody is heard
    Place mediaTo;                              // where ours goes; kNowhere: nowhere
    uint32_t firstState = eLineStateConnected;  // the line's state from the first notice on
    bool datedStates = false;                   // the line's states are dated as the program does
    bool numbersWithSdp = false;                // the payload numbers are agreed with the first SDP
};

const Case kShapeCases[] = {
    {"in order", {{0, kSdpSock}}, {{kNatSock, 1, 0, 30}}, {{180, true}}, kNatSock, kNatSock},
    {"every packet doubled", {{0, kSdpSock}}, {{kNatSock, 1, 0, 30, 20, kDoubled}}, {{180, true}}, kNatSock, kNatSock},
    {"one packet in eight swapped",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 40, 20, kSwapOneInEight}},
     {{200, true}},
     kNatSock,
     kNatSock},
    {"the first six in swapped pairs",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 40, 20, kSwapFirstSix}},
     {{240, true}},
     kNatSock,
     kNatSock},
    {"a re-mapping",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 50}, {kNatNewSock, 1, 1000, 30, 20, kInOrder, 1050}},
     {{180, true}, {180, true}},
     kNatNewSock,
     kNatNewSock},
    // The old port's packets after the move (from 500 ms) are a stranger's, however many.
    {"a move by SDP, the old port's last packets",
     {{0, kSdpSock}, {500, kMovedSock}},
     {{kSdpSock, 1, 0, 25}, {kSdpSock, 1, 500, 12, 20, kInOrder, 1025}, {kMovedSock, 1, 800, 30, 20, kInOrder, 1040}},
     {{0, true}, {-1, false}, {0, true}},
     kMovedSock,
     kMovedSock},
    {"a move by SDP, the old port going on while the new one is quiet",
     {{0, kSdpSock}, {500, kMovedSock}},
     {{kSdpSock, 1, 0, 25}, {kSdpSock, 1, 500, 35, 20, kInOrder, 1025}, {kMovedSock, 2, 1300, 10}},
     {{0, true}, {-1, false}, {0, true}},
     kMovedSock,
     kMovedSock},
    {"an SSRC change",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 30}, {kNatSock, 2, 600, 20}},
     {{180, true}, {0, true}},
     kNatSock,
     kNatSock},
    {"sendonly", {{0, kSdpSock, true, false}}, {{kSdpSock, 1, 0, 20}}, {{0, true}}, kSdpSock, kNowhere},
    {"sendonly behind a NAT", {{0, kSdpSock, true, false}}, {{kNatSock, 1, 0, 30}}, {{180, true}}, kNatSock, kNowhere},
    {"recvonly",
     {{0, kSdpSock, false, true}},
     {{kSdpSock, 1, 0, 20}, {kNatSock, 2, 0, 30}},
     {{-1, false}, {-1, false}},
     kNowhere,
     kSdpSock},
    {"inactive", {{0, kSdpSock, false, false}}, {{kSdpSock, 1, 0, 20}}, {{-1, false}}, kNowhere, kNowhere},
    {"an outsider first",
     {{0, kSdpSock}},
     {{kFarSock, 1, 0, 40}, {kSdpSock, 2, 300, 10}},
     {{-1, false}, {0, true}},
     kSdpSock,
     kSdpSock},
    {"a burst into the peer's stream, inner SDP",
     {{0, kInnerSdp}},
     {{kNatSock, 1, 0, 40}, {kFarSock, 9, 100, 10, 1}},
     {{180, true}, {-1, false}},
     kNatSock,
     kNatSock},
    {"an unchanged re-INVITE, inner SDP",
     {{0, kInnerSdp}, {400, kInnerSdp}},
     {{kNatSock, 1, 0, 50}, {kFarSock, 2, 410, 30}},
     {{180, true}, {-1, false}},
     kNatSock,
     kNatSock},
    {"interleaved sources, inner SDP",
     {{0, kInnerSdp}},
     {{kNatSock, 1, 0, 60}, {kFarSock, 2, 10, 60}, {kFar2Sock, 3, 15, 60}},
     {{180, true}, {-1, false}, {-1, false}},
     kNatSock,
     kNatSock},
    {"the SIP source's address, inner SDP",
     {{0, kInnerSdp, true, true, kSipSock}},
     {{kFarSock, 1, 0, 60}, {kSipSock, 2, 40, 60}},
     {{180, false}, {180, true}},
     kSipSock,
     kSipSock},
    // The peer's RTCP on the RTP port is passed on but says nothing of who sends media.
    {"RTCP from the SDP's own port, the peer behind a NAT",
     {{0, kSdpSock}},
     {{kSdpSock, 1, 0, 20, 100, kInOrder, 1000, true}, {kNatSock, 2, 10, 40}},
     {{-1, false}, {180, true}},
     kNatSock,
     kNatSock},
    // A stranger on the peer's address takes the call in the peer's pause; the peer's next
    // packet takes it back, and ours with it.
    {"a pause, a stranger on the peer's address",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 25}, {kStrangerSock, 2, 500, 45}, {kNatSock, 1, 800, 30, 20, kInOrder, 1025}},
     {{180, true}, {180, false}, {0, true}},
     kNatSock,
     kNatSock},
    // A B2BUA switching streams: the old SSRC's packets after the new one's first never reach
    // the decoder.
    {"two SSRCs overlapping 0.5 s",
     {{0, kSdpSock}},
     {{kSdpSock, 1, 0, 50}, {kSdpSock, 2, 500, 50, 20, kInOrder, 7000}},
     {{0, false}, {0, true}},
     kSdpSock,
     kSdpSock},
    // Forks whose SDPs name inner addresses, both 183s before the media, from two NATs: the
    // answer's stream is found afresh once the loser (cancelled 100 ms after the answer) stops.
    {"forks behind two NATs, inner SDPs, the second answers",
     {{0, kNowhere},
      {0, kInnerSdp},
      StateAt(0, eLineStateTryingSessionProgress),
      {5, kInnerSdpB},
      {1000, kInnerSdpB},
      StateAt(1000, eLineStateConnected)},
     {{kNatSock, 1, 20, 49},
      {kFarSock, 2, 25, 49, 20, kInOrder, 5000},
      {kNatSock, 1, 1000, 5, 20, kInOrder, 1049},
      {kFarSock, 2, 1005, 100, 20, kInOrder, 5049}},
     {{180, true}, {-1, false}, {-1, false}, {460, true}},
     kFarSock,
     kFarSock,
     eLineStateTrying},
    {"forks with inner SDPs, the other fork sending nothing",
     {{0, kNowhere},
      {0, kInnerSdp},
      StateAt(0, eLineStateTryingSessionProgress),
      {5, kInnerSdpB},
      {1000, kInnerSdp},
      StateAt(1000, eLineStateConnected)},
     {{kNatSock, 1, 20, 49}, {kNatSock, 1, 1000, 100, 20, kInOrder, 1049}},
     {{180, true}, {180, true}},
     kNatSock,
     kNatSock,
     eLineStateTrying},
    // A later fork's 183 (public SDPs, each fork NAT'd on its own address) that sends nothing
    // silences no earlier fork's early media.
    {"a later fork's 183 that sends nothing",
     {{0, kNowhere}, {0, kFarSock}, StateAt(0, eLineStateTryingSessionProgress), {30, kSipSock}},
     {{kFar2Sock, 1, 10, 140}},
     {{200, true}},
     kFar2Sock,
     kFar2Sock,
     eLineStateTrying},
    {"a later fork's recvonly 183",
     {{0, kNowhere}, {0, kFarSock}, StateAt(0, eLineStateTryingSessionProgress), {30, kSipSock, false, true}},
     {{kFar2Sock, 1, 10, 140}},
     {{200, true}},
     kFar2Sock,
     kFar2Sock,
     eLineStateTrying},
    // A stranger streaming to our port before our SDP went out is never followed.
    {"a call we receive: an outsider since before the INVITE",
     {{0, kInnerSdp, true, true, kSipSock}, StateAt(2000, eLineStateAnswering), StateAt(2000, eLineStateConnected)},
     {{kFarSock, 9, 0, 200}, {kSipSock, 1, 2020, 100}},
     {{-1, false}, {180, true}},
     kSipSock,
     kSipSock,
     eLineStateIncomingRinging},
    // Answered a second after its INVITE, with nothing come before: the caller's chance opens
    // with our answer, and an outsider streaming from then on waits for the caller's address.
    {"a call we receive answered after 1 s: an outsider from our answer on",
     {{0, kInnerSdp, true, true, kSipSock}, StateAt(1000, eLineStateAnswering), StateAt(1000, eLineStateConnected)},
     {{kFarSock, 9, 1000, 150}, {kSipSock, 1, 1500, 100}},
     {{-1, false}, {180, true}},
     kSipSock,
     kSipSock,
     eLineStateIncomingRinging,
     true},
    // Nothing is agreed before the answer, yet an outsider streaming since then began before it.
    {"a call we place: an outsider from 900 ms before the answer, numbers agreed with it",
     {{0, kNowhere}, StateAt(0, eLineStateTrying), {1000, kInnerSdp}, StateAt(1000, eLineStateConnected)},
     {{kFarSock, 9, 100, 150}, {kNatSock, 1, 1040, 100}},
     {{-1, false}, {180, true}},
     kNatSock,
     kNatSock,
     eLineStateDialingWaitingForRTP,
     true,
     true},
    {"a call we place: an outsider since before our offer",
     {{0, kNowhere},
      StateAt(200, eLineStateTrying),
      {1000, kInnerSdp, true, true, kSipSock},
      StateAt(1000, eLineStateConnected)},
     {{kFarSock, 9, 0, 150}, {kSipSock, 1, 1009, 100}},
     {{-1, false}, {180, true}},
     kSipSock,
     kSipSock,
     eLineStateDialingWaitingForRTP},
    // Streams that sent beside the peer are no new mapping of it.
    {"two stale streams beside the peer, then its NAT re-maps",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 50},
      {kStrangerSock, 2, 5, 100, 20, kInOrder, 3000},
      {kMovedSock, 3, 10, 100, 20, kInOrder, 6000},
      {kNatNewSock, 1, 1013, 50, 20, kInOrder, 1050}},
     {{180, true}, {-1, false}, {-1, false}, {180, true}},
     kNatNewSock,
     kNatNewSock},
    // The peer resumes live however far its sequence moved; old packets of a left mapping do
    // not take the call back.
    {"a peer back after a 2 s outage, a stranger holding the call",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 50},
      {kStrangerSock, 2, 1100, 150, 20, kInOrder, 3000},
      {kNatSock, 1, 3000, 50, 20, kInOrder, 1150}},
     {{180, true}, {180, false}, {0, true}},
     kNatSock,
     kNatSock},
    {"a re-mapping with a new SSRC, then the old mapping's late packets",
     {{0, kSdpSock}},
     {{kNatSock, 1, 0, 50},
      {kNatNewSock, 2, 1020, 60, 20, kInOrder, 7000},
      {kNatSock, 1, 1220, 5, 20, kInOrder, 1050, false, 1000}},
     {{180, true}, {180, true}, {-1, false}},
     kNatNewSock,
     kNatNewSock},
    // While we hold, the peer agreed to send nothing.
    {"while we hold, a sender on another port of the peer's address",
     {{0, kSdpSock},
      StateAt(1000, eLineStatePlacingOnHold),
      StateAt(1000, eLineStateCallOnHold),
      StateAt(2000, eLineStateReestablishing),
      StateAt(2000, eLineStateConnected)},
     {{kNatSock, 1, 0, 50}, {kStrangerSock, 2, 1100, 70}, {kNatSock, 1, 2050, 50, 20, kInOrder, 1050}},
     {{180, true}, {-1, false}, {0, true}},
     kNatSock,
     kNatSock},
    // An SSRC is held off only while another goes on interleaved with it.
    {"a B2BUA back from music on hold to its first leg",
     {{0, kSdpSock}},
     {{kSdpSock, 1, 0, 50}, {kSdpSock, 2, 1000, 50, 20, kInOrder, 5000}, {kSdpSock, 1, 2000, 50, 20, kInOrder, 1050}},
     {{0, true}, {0, true}, {0, true}},
     kSdpSock,
     kSdpSock},
    {"an active-talker bridge, two SSRCs in 0.3 s turns",
     {{0, kSdpSock}},
     {{kSdpSock, 1, 0, 15},
      {kSdpSock, 2, 300, 15, 20, kInOrder, 5000},
      {kSdpSock, 1, 600, 15, 20, kInOrder, 1015},
      {kSdpSock, 2, 900, 15, 20, kInOrder, 5015}},
     {{0, true}, {0, true}, {0, true}, {0, true}},
     kSdpSock,
     kSdpSock},
};

// The sequence offsets of a stream in the order they are sent.
std::vector<uint16_t> SendOrder(const Stream& s) {
    std::vector<uint16_t> order;
    for (uint16_t i = 0; i < s.packets; ++i) {
        order.push_back(i);
        if (s.shape == kDoubled) order.push_back(i);
    }
    if (s.shape == kSwapOneInEight)
        for (size_t i = 3; i + 1 < order.size(); i += 8) std::swap(order[i], order[i + 1]);
    if (s.shape == kSwapFirstSix)
        for (size_t i = 0; i + 1 < order.size() && i < 6; i += 2) std::swap(order[i], order[i + 1]);
    return order;
}

struct Event {
    uint64_t atMs;
    size_t notice;  // SIZE_MAX: a packet
    size_t stream;
    uint16_t offset;
};

}  // namespace shapes

TEST_F(RtpManagerTest, TheSourceRuleThroughTheManagerInEveryShape) {
    using namespace shapes;
    {
        UdpPeer probe2(kOtherLoopback), probe3(kThirdLoopback);
        if (!probe2.Bound() || !probe3.Bound()) GTEST_SKIP() << "127.0.0.2 or 127.0.0.3 cannot be bound here";
    }
    // Nothing goes to an inner SDP address from this test: no reports nor keep-alives.
    QspSetSettingInt(CLbString("settings:SendRTCPMessages"), 0, false);
    QspSetSettingInt(CLbString("settings:SendRTPKeepAliveMessages"), 0, false);
    CQspRTPManager* m = NewManager();
    m->SetLocalNetworks([](std::vector<vplat::IPv4Network>* out) {
        *out = {vplat::IPv4Network{0x7F000000, 0xFF000000}};
        return true;
    });
    for (const Case& c : kShapeCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<UdpPeer>> socks;
        for (uint32_t host : kPlaceHosts) socks.push_back(std::make_unique<UdpPeer>(host));
        for (const auto& sock : socks) ASSERT_TRUE(sock->Bound());
        auto place = [&](Place p) {
            if (p == kInnerSdp) return CLbIpAddress(kShapeInnerHost, 40000);
            if (p == kInnerSdpB) return CLbIpAddress(kShapeInnerHost + 1, 40002);
            if (p >= kPlaces) return CLbIpAddress();
            return CLbIpAddress(kPlaceHosts[p], socks[p]->Port());
        };
        constexpr uint64_t kBase = 100000;
        auto notify = [&](const Notice& n) {
            if (n.state != 0) {
                m_eventMs = c.datedStates ? kBase + n.atMs : 0;
                m->SetState(1, n.state);
                m_eventMs = 0;
                return;
            }
            m->NotifyPeerMedia(1, place(n.sdp), n.sends, n.receives,
                               n.sip == kNoSip ? CLbIpAddress() : CLbIpAddress(kPlaceHosts[n.sip], 5060), 0);
            if (c.numbersWithSdp && n.sdp != kNowhere) m->NotifyPayloadNumber(1, kPCMU, 0, kPCMU);
        };
        // A fresh line.
        m->NotifyLineHungUp(1);
        record.decoded.clear();
        const size_t readyBefore = record.ready.size();
        m->SetState(1, eLineStateDialingWaitingForRTP);
        m->StartRTP(1);
        ASSERT_TRUE(PumpUntil([&] { return record.ready.size() > readyBefore; }));
        const uint16_t port = record.ready.back().local;
        if (!c.numbersWithSdp) m->NotifyPayloadNumber(1, kPCMU, 0, kPCMU);
        notify(c.notices[0]);
        notify(StateAt(c.notices[0].atMs, c.firstState));

        std::vector<Event> events;
        for (size_t n = 1; n < c.notices.size(); ++n) events.push_back({c.notices[n].atMs, n, 0, 0});
        for (size_t s = 0; s < c.streams.size(); ++s) {
            const std::vector<uint16_t> order = SendOrder(c.streams[s]);
            const uint32_t copies = c.streams[s].shape == kDoubled ? 2 : 1;
            for (size_t i = 0; i < order.size(); ++i)
                events.push_back({c.streams[s].startMs + (i / copies) * c.streams[s].gapMs, SIZE_MAX, s, order[i]});
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            if (a.atMs != b.atMs) return a.atMs < b.atMs;
            return a.notice != SIZE_MAX && b.notice == SIZE_MAX;
        });
        std::vector<uint64_t> times;
        for (const Event& e : events)
            if (e.notice == SIZE_MAX) times.push_back(kBase + e.atMs);
        const uint64_t readsBefore = ArrivalReads();
        ScheduleArrivals(times);
        uint64_t sent = 0;
        auto send = [&](size_t s, uint16_t offset, Bytes payload) {
            const Stream& st = c.streams[s];
            const uint16_t seq = static_cast<uint16_t>(st.firstSeq + offset);
            if (st.rtcp) {
                // An empty receiver report (RFC 3550 6.4.2).
                socks[st.from]->SendTo(port, Bytes{0x80, 201, 0, 1, static_cast<uint8_t>(st.ssrc >> 24),
                                                   static_cast<uint8_t>(st.ssrc >> 16),
                                                   static_cast<uint8_t>(st.ssrc >> 8), static_cast<uint8_t>(st.ssrc)});
            } else {
                // The timestamp of an 8 kHz stream sent on its schedule.
                const uint64_t sentMs = st.sentMs < 0 ? st.startMs : static_cast<uint64_t>(st.sentMs);
                const uint32_t ts = static_cast<uint32_t>((sentMs + offset * st.gapMs) * 8);
                socks[st.from]->SendTo(port, Rtp(seq, ts, st.ssrc, kPCMU, payload));
            }
            ++sent;
        };
        for (const Event& e : events) {
            if (e.notice != SIZE_MAX) {
                // Every datagram before the offer or answer has been judged.
                ASSERT_TRUE(PumpUntil([&] { return ArrivalReads() == readsBefore + sent; }));
                notify(c.notices[e.notice]);
                continue;
            }
            send(e.stream, e.offset, Bytes{static_cast<uint8_t>(e.stream), static_cast<uint8_t>(e.offset)});
            // No more in flight than the socket's buffer surely holds.
            if (sent % 64 == 0) {
                ASSERT_TRUE(PumpUntil([&] { return ArrivalReads() == readsBefore + sent; }));
            }
        }
        auto foreign = [&] { return OnLine(m, 1, [](auto* l) { return l->foreignPackets; }); };
        ASSERT_TRUE(PumpUntil([&] { return ArrivalReads() == readsBefore + sent; }));
        if (c.followed != kNowhere) {
            // One more packet from the source followed at the end: once it is decoded, all that
            // was played before it has been.
            size_t last = 0;
            for (size_t s = 0; s < c.streams.size(); ++s)
                if (c.streams[s].from == c.followed) last = s;
            ScheduleArrivals({kBase + events.back().atMs + 20});
            send(last, c.streams[last].packets, Bytes{0xFF, 0xFF});
            const bool marked = PumpUntil([&] {
                return !record.decoded.empty() && record.decoded.back().data == Bytes{0xFF, 0xFF};
            });
            if (!marked) {
                // The source the call should follow at the end is not heard: the next shape.
                ADD_FAILURE() << "not heard at the end; " << record.decoded.size() << " decoded, " << foreign()
                              << " dropped of " << sent;
                continue;
            }
        } else {
            EXPECT_TRUE(PumpUntil([&] { return foreign() == sent; })) << foreign() << " dropped of " << sent;
            EXPECT_TRUE(record.decoded.empty());
        }
        for (size_t s = 0; s < c.streams.size(); ++s) {
            int lowest = -1, highest = -1;
            for (const Decoded& d : record.decoded) {
                if (d.data.size() != 2 || d.data[0] != s) continue;
                if (lowest < 0 || d.data[1] < lowest) lowest = d.data[1];
                highest = std::max(highest, static_cast<int>(d.data[1]));
            }
            const int lost = lowest < 0 ? -1 : lowest * static_cast<int>(c.streams[s].gapMs);
            EXPECT_EQ(lost, c.expect[s].lostMs) << "speech lost at the start of stream " << s;
            EXPECT_EQ(highest == c.streams[s].packets - 1, c.expect[s].heardAtEnd) << "stream " << s;
        }
        // Our media goes where the rule says, and arrives there.
        const CLbIpAddress to = OnLine(m, 1, [](auto* l) { return l->peerRTP; });
        const CLbIpAddress want = c.mediaTo == kNowhere ? CLbIpAddress() : place(c.mediaTo);
        EXPECT_EQ(std::string(to.GetAddressString(true).GetUTF8()), want.GetAddressString(true).GetUTF8());
        if (c.mediaTo != kNowhere && c.mediaTo != kInnerSdp) {
            m->NotifyEncoded(1, 160, 0, RtpHeapCopy({0x5A}), 1, false);
            const Bytes ours = Next(*socks[c.mediaTo]);
            EXPECT_TRUE(!ours.empty() && ours.back() == 0x5A);
        }
    }
}

TEST_F(RtpManagerTest, SocketFailureRestartsOnTheNextPair) {
    UdpPeer blocker(0, m_base);  // the first pair's RTP port is taken
    ASSERT_TRUE(blocker.Bound());
    CQspRTPManager* m = NewManager();
    m->SetState(1, eLineStateDialingWaitingForRTP);
    m->StartRTP(1);
    ASSERT_TRUE(PumpUntil([&] { return !record.ready.empty(); }));
    EXPECT_EQ(record.ready[0], (RtpReady{1, static_cast<uint16_t>(m_base + 2), static_cast<uint16_t>(m_base + 2)}));
    EXPECT_EQ(m->GetLine(1)->localPort, m_base + 2);
}

// The program a component finds at start: only its connection server is asked for here.
class RtpProgram : public IQspProgram {
public:
    explicit RtpProgram(CLbConnectionServer& server) : m_server(server) { QspSetProgram(this); }
    ~RtpProgram() override { QspSetProgram(nullptr); }
    RtpProgram(const RtpProgram&) = delete;
    RtpProgram& operator=(const RtpProgram&) = delete;
    CLbConnectionServer& GetConnectionServer() override { return m_server; }
    CLbString GetProgramDirectory() const override { return CLbString(); }
    bool IsHeadless() const override { return true; }
    void SetHeadless(bool) override {}
    bool PostQuit() override { return false; }
    bool IsCloseRequested() const override { return false; }
    CLbString TakePendingDialString() override { return CLbString(); }
    void SetCommandResult(bool, const std::string&) override {}
    bool LoadNetworkSettings() override { return false; }
    bool CleanRegistry() override { return false; }

private:
    CLbConnectionServer& m_server;
};

// The components' second stages run side by side: the SIP module may register and a call ask
// for its ports before the RTP manager's stage 2 has come. The pair still opens and is reported.
TEST_F(RtpManagerTest, PortsAskedForBeforeTheSecondStageStillOpen) {
    RtpProgram program(Server());
    CQspRTPManager* m = NewManagerAtFirstStage();
    m->SetState(1, eLineStateDialingWaitingForRTP);
    m->StartRTP(1);
    m->Init(2);
    ASSERT_TRUE(PumpUntil([&] { return !record.ready.empty(); })) << "the line waits for its ports for ever";
    EXPECT_EQ(record.ready[0], (RtpReady{1, m_base, m_base}));
}

TEST_F(RtpManagerTest, TwoManagersCallEachOther) {
    CQspRTPManager* a = NewManager();
    CQspRTPManager* b = NewManager();
    a->StartRTP(1);
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 1; }));
    // Both read the same base port: the second finds it taken and moves on.
    b->SetState(2, eLineStateIncomingWaitingForRTP);
    b->StartRTP(2);
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 2; }));
    EXPECT_EQ(record.ready[1], (RtpReady{2, static_cast<uint16_t>(m_base + 2), static_cast<uint16_t>(m_base + 2)}));

    for (auto [m, line, peerPort] : {std::tuple{a, 1u, m_base + 2}, std::tuple{b, 2u, static_cast<int>(m_base)}}) {
        m->NotifyPayloadNumber(line, kPCMU, 0, kPCMU);
        m->NotifyPeerMedia(line, CLbIpAddress(kRtpLoopbackHost, static_cast<uint16_t>(peerPort)), true, true,
                           CLbIpAddress(), 0);
        m->SetState(line, eLineStateConnected);
    }
    a->NotifyEncoded(1, 160, 0, RtpHeapCopy({0xA1}), 1, true);
    b->NotifyEncoded(2, 160, 0, RtpHeapCopy({0xB2}), 1, true);
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 2; }));
    for (const Decoded& d : record.decoded) EXPECT_EQ(d.data, Bytes{static_cast<uint8_t>(d.line == 1 ? 0xB2 : 0xA1)});
}

TEST_F(RtpManagerTest, RelayModeGoesThroughBurrows) {
    CQspRTPManager* m = NewManager();
    m->NotifyNATMode(eFirewallBurrowsWithRTP);
    m->StartRTP(2);
    m->StartRTP(2);  // asked once only
    ASSERT_TRUE(PumpUntil([&] { return record.relayRequests.size() == 1; }));
    m->NotifyBurrowsRTPPorts(2, 7000);
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 1; }));
    EXPECT_EQ(record.ready[0], (RtpReady{2, 7000, 7000}));
    m->NotifyBurrowsRTPPorts(2, 7002);  // a new grant replaces the old one
    ASSERT_TRUE(PumpUntil([&] { return record.ready.size() == 2 && record.relayCloses.size() == 1; }));
    EXPECT_EQ(record.relayCloses[0], 7000);

    m->NotifyPayloadNumber(2, kPCMU, 0, kPCMU);
    m->NotifyPeerMedia(2, CLbIpAddress(0x0A000005, 4000), true, true, CLbIpAddress(), 0);
    m->SetState(2, eLineStateConnected);
    m->NotifyEncoded(2, 160, 0, RtpHeapCopy({9}), 1, false);
    ASSERT_TRUE(PumpUntil([&] { return record.relaySends.size() == 1; }));
    EXPECT_EQ(record.relaySends[0].fromPort, 7002);
    EXPECT_EQ(record.relaySends[0].address, 0x0A000005u);
    EXPECT_EQ(record.relaySends[0].port, 4000);
    EXPECT_EQ(record.relaySends[0].data.size(), 13u);

    m->NotifyPacketArrivedFromBurrows(0, 2, 0x0A000005, 4000, RtpHeapCopy(Rtp(3, 480, 0x99, kPCMU, {0x42})), 13);
    ASSERT_TRUE(PumpUntil([&] { return record.decoded.size() == 1; }));
    EXPECT_EQ(record.decoded[0].data, Bytes{0x42});

    m->StopRTP(2);
    m->NotifyBurrowsRTPPorts(2, 7004);  // not asked for: handed back
    m->NotifyBurrowsRTPPorts(2, 0);     // nothing pending: no new request
    ASSERT_TRUE(PumpUntil([&] { return record.relayCloses.size() == 3; }));
    EXPECT_EQ(record.relayCloses[1], 7002);
    EXPECT_EQ(record.relayCloses[2], 7004);
    m->StartRTP(2);
    m->NotifyBurrowsRTPPorts(2, 0);  // refused: asked again
    ASSERT_TRUE(PumpUntil([&] { return record.relayRequests.size() == 3; }));
}

TEST_F(RtpManagerTest, SecurityKeyNeverClaimsEnciphering) {
    CQspRTPManager* m = NewManager();
    m->SetState(4, eLineStateConnected);
    m->SetSecurityKey(4, "a shared call key");
    m->SetSecurityKey(4, "");
    ASSERT_TRUE(PumpUntil([&] { return record.lineMessages.size() == 2 && record.veilcodeModes.size() == 2; }));
    for (auto [line, mode] : record.veilcodeModes) {
        EXPECT_EQ(line, 4u);
        EXPECT_EQ(mode, 0u);
    }
    for (auto [line, code] : record.lineMessages) EXPECT_EQ(code, 10u);
    EXPECT_EQ(m->GetLine(4)->buffer.GetSecurityKey().Compare(CLbString(""), false), 0);
    EXPECT_EQ(m->GetVeilcodeMode(), 5u);
}

TEST_F(RtpManagerTest, PeerAddressZeroKeepsTheRtcpAddress) {
    CQspRTPManager* m = NewManager();
    m->SetState(1, eLineStateDialingWaitingForRTP);
    m->NotifyPeerMedia(1, CLbIpAddress(kRtpLoopbackHost, 4000), true, true, CLbIpAddress(), 0);
    m->NotifyPeerMedia(1, CLbIpAddress(0, 6000), true, true, CLbIpAddress(), 0);
    EXPECT_EQ(m->GetLine(1)->peerRTP.GetPort(), 6000);
    EXPECT_EQ(m->GetLine(1)->peerRTCP.GetAddress(), kRtpLoopbackHost);
    EXPECT_EQ(m->GetLine(1)->peerRTCP.GetPort(), 4001);
    m->NotifyLineHungUp(1);
    EXPECT_EQ(m->GetLine(1), nullptr);
}

}  // namespace
