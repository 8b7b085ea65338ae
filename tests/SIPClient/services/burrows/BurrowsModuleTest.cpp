// The relay client module with fakes of the SIP module, the RTP manager and the UI, against
// a working fake relay on loopback: the NAT decision as the other modules hear it, port
// grants, packets relayed both ways through real sockets, the UDP redirect check and bind,
// and the waits that replaced the module thread's pauses. The connection server's events
// are queued and run on the test thread, as the module's own thread would; the clock and
// the timers are the test's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspRTPManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/services/burrows/CQspBurrows.h"
#include "SIPClient/services/relay/FakeRelayServer.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "support/ConnectionEventQueue.h"
#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"
#include "support/UnownedPeer.h"

namespace {

using namespace relaytest;
using Clock = std::chrono::steady_clock;

using EventQueue = vtest::ConnectionEventQueue<CQspBurrows>;

struct Packet {
    uint16_t relayPort;
    uint32_t line;
    uint32_t ip;
    uint16_t port;
    std::string data;
};

class FakeSIP : public vtest::Unowned<CLbIgnoringIQspSIPProtocol> {
public:
    int32_t NotifyNATMode(uint32_t mode) override {
        natModes.push_back(mode);
        return 0;
    }
    int32_t NotifyBurrows(uint32_t state) override {
        burrows.push_back(state);
        return 0;
    }
    int32_t NotifyBurrowsReady(uint32_t ip, bool startNew) override {
        readies.push_back({ip, startNew});
        return 0;
    }
    int32_t NotifyBurrowsSIPPort(uint16_t port) override {
        ports.push_back(port);
        return 0;
    }
    int32_t NotifyPacketArrivedFromBurrows(uint32_t ip, uint16_t port, uint8_t* data, uint32_t length) override {
        packets.push_back({0, 0, ip, port, std::string(reinterpret_cast<char*>(data), length)});
        LbHeapFree(&data);
        return 0;
    }
    int32_t NotifyEngagedVeilcode(const char* remote, GUID id, uint32_t code, const char* reason,
                                  const char* key) override {
        engaged.push_back({remote, std::to_string(code), reason, key});
        engagedIds.push_back(id);
        return 0;
    }
    std::vector<uint32_t> natModes, burrows;
    std::vector<std::pair<uint32_t, bool>> readies;
    std::vector<uint16_t> ports;
    std::vector<Packet> packets;
    std::vector<std::vector<std::string>> engaged;
    std::vector<GUID> engagedIds;
};

class FakeRTP : public vtest::Unowned<CLbIgnoringIQspRTPManager> {
public:
    int32_t NotifyBurrowsRTPPorts(uint32_t line, uint16_t base) override {
        ports.push_back({line, base});
        return 0;
    }
    int32_t NotifyPacketArrivedFromBurrows(uint16_t relayPort, uint32_t line, uint32_t ip, uint16_t port, uint8_t* data,
                                           uint32_t length) override {
        packets.push_back({relayPort, line, ip, port, std::string(reinterpret_cast<char*>(data), length)});
        LbHeapFree(&data);
        return 0;
    }
    std::vector<std::pair<uint32_t, uint16_t>> ports;
    std::vector<Packet> packets;
};

class FakeUI : public vtest::Unowned<CLbIgnoringIQspSIPUI> {
public:
    int32_t NotifyAddDiagnosticInformation(const char* text) override {
        diagnostics.push_back(text);
        return 0;
    }
    int32_t NotifyBurrows(uint32_t state) override {
        burrows.push_back(state);
        return 0;
    }
    bool Saw(const std::string& text) const {
        for (const std::string& d : diagnostics)
            if (d == text) return true;
        return false;
    }
    std::vector<std::string> diagnostics;
    std::vector<uint32_t> burrows;
};

// A peer of the relayed traffic: a UDP socket on loopback.
class UdpPeer {
public:
    UdpPeer() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~UdpPeer() { close(m_fd); }
    void SendTo(uint16_t to, const std::string& data) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(to);
        sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram if there is one now: its text and the port it came from.
    bool Receive(std::string* data, uint16_t* from) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char buffer[2048];
        sockaddr_in a{};
        socklen_t n = sizeof a;
        const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &n);
        if (got < 0) return false;
        data->assign(buffer, static_cast<size_t>(got));
        *from = ntohs(a.sin_port);
        return true;
    }
    uint16_t port = 0;

private:
    int m_fd = -1;
};

uint16_t FreeUdpPort() {
    UdpPeer probe;
    return probe.port;
}

uint8_t* HeapBytes(const std::string& text) {
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(static_cast<uint32_t>(text.size())));
    std::memcpy(block, text.data(), text.size());
    return block;
}

class BurrowsModule : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_TRUE(m_connections.Start(0));
        m_sipSide = CLbIpAddress(kLoopback, FreeUdpPort());
        m_rtpSide = CLbIpAddress(kLoopback, FreeUdpPort());
        relay.forward = true;
        relay.externalIP = kLoopback;
        relay.redirectPort = 0;  // no redirect path unless a test opens one
    }
    void TearDown() override {
        if (m_burrows != nullptr) {
            m_burrows->Done(5);
            m_connections.Stop();
            while (m_events.RunOne(*m_burrows, 0)) {}
            m_burrows->Unreference();
        }
        SettingsFixture::TearDown();
    }

    // Starts the module with these settings lines under [burrows]; the relay's address is
    // the host unless `host` is given.
    void Start(const std::string& burrowsSettings, const char* host = nullptr, bool waitListening = true) {
        Create(burrowsSettings, host);
        m_burrows->Init(2);
        if (waitListening) {
            ASSERT_TRUE(RunUntil([&] { return m_burrows->IsUDPListening(); }));
        }
    }
    // The module with its settings and peers, through Init's first stage only.
    void Create(const std::string& burrowsSettings, const char* host = nullptr) {
        const std::string relayHost = host != nullptr ? host : "127.0.0.1:" + std::to_string(relay.Address().GetPort());
        Load(("[burrows]\nBurrowsHost=" + relayHost + "\nBurrowsUsername=alice\n" + burrowsSettings +
              "\n[hosts]\nAutoDetectNetworkSettings=0\nNATFirewallAddress=192.0.2.9\n")
                 .c_str());
        QspSetSettingPassword(CLbString("burrows:BurrowsPassword"), CLbString("relay secret"), false);
        relay.password = "relay secret";
        m_burrows = new CQspBurrows();
        CQspBurrows::TEnvironment env;
        env.connectionServer = &m_connections;
        env.connectionSink = &m_events;
        env.now = [this] { return m_now; };
        env.addTimer = [this](uint32_t ms, bool repeat) {
            m_timers[++m_lastTimer] = {m_now + ms, ms, repeat};
            return m_lastTimer;
        };
        env.removeTimer = [this](uint32_t id) { m_timers.erase(id); };
        env.localAddresses = [this](CLbIpAddress* sip, CLbIpAddress* rtp) {
            *sip = m_sipSide;
            *rtp = m_rtpSide;
        };
        env.bindAddress = [this](CLbIpAddress* bind) { *bind = m_bind; };
        m_burrows->SetEnvironment(std::move(env));
        m_burrows->SetPeers(&sip, &rtp, &ui);
        m_burrows->Init(1);
    }

    // Advances the clock and fires the timers that came due.
    void Advance(uint64_t ms) {
        m_now += ms;
        for (bool fired = true; fired;) {
            fired = false;
            for (auto& [id, t] : m_timers) {
                if (t.due > m_now) continue;
                const uint32_t timer = id;
                if (t.repeat) {
                    t.due += t.period;
                } else {
                    m_timers.erase(id);
                }
                m_burrows->NotifyTimeEvent(timer, 0);
                fired = true;
                break;
            }
        }
    }
    bool HasTimer(uint32_t period, bool repeat) const {
        for (const auto& [id, t] : m_timers)
            if (t.period == period && t.repeat == repeat) return true;
        return false;
    }

    bool RunUntil(const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            relay.Service(1);
            if (done()) return true;
            while (m_events.RunOne(*m_burrows, 1)) {}
        }
        return done();
    }
    void LogIn() {
        m_burrows->NotifyNATMode(0);  // forced onto the relay by UseBurrows=1
        ASSERT_TRUE(RunUntil([&] { return m_burrows->GetSession().GetState() == CQspBurrowsSession::eReady; }));
    }
    uint16_t GrantSIPPort() {
        m_burrows->NotifyRequestSIPPort();
        EXPECT_TRUE(RunUntil([&] { return !sip.ports.empty(); }));
        return sip.ports.empty() ? 0 : sip.ports.back();
    }

    struct Timer {
        uint64_t due;
        uint32_t period;
        bool repeat;
    };
    FakeRelay relay;
    FakeSIP sip;
    FakeRTP rtp;
    FakeUI ui;
    CLbConnectionServer m_connections{5003};
    EventQueue m_events;
    CQspBurrows* m_burrows = nullptr;
    uint64_t m_now = 50000000;
    std::map<uint32_t, Timer> m_timers;
    uint32_t m_lastTimer = 0;
    CLbIpAddress m_sipSide;
    CLbIpAddress m_rtpSide;
    CLbIpAddress m_bind;  // what the UDP sockets bind: all-zero (every address) unless a test names one
};

// ---- the NAT decision as the other modules hear it ----

TEST_F(BurrowsModule, TheDecisionIsTakenOnceUntilTheNextDiscovery) {
    Start("UseBurrows=4294967295\nForceRTPBurrows=0");
    m_burrows->NotifyNATMode(3);
    m_burrows->NotifyNATMode(8);  // the effective type again: nothing new
    EXPECT_EQ(sip.natModes, (std::vector<uint32_t>{8}));
    m_burrows->NotifyDiscoverNAT();
    m_burrows->NotifyNATMode(2);
    m_burrows->NotifyNATMode(1);
    EXPECT_EQ(sip.natModes, (std::vector<uint32_t>{8, 9, 1}));
    // Leaving the relay types tells the UI the relay is off.
    EXPECT_EQ(ui.burrows, (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_burrows->GetEffectiveFirewallType(), 1u);
    // With automatic detection off the configured external address is published.
    EXPECT_STREQ(m_burrows->GetNATFirewallAddress().GetAddressString(false).GetUTF8(), "192.0.2.9");
}

TEST_F(BurrowsModule, WithoutAServerTheRelayIsNotUsedAndTheUserIsTold) {
    Start("UseBurrows=1", "");
    m_burrows->NotifyNATMode(4);
    EXPECT_EQ(sip.natModes, (std::vector<uint32_t>{4}));
    EXPECT_TRUE(ui.Saw("Burrows is disabled since an Burrows server could not be located.\r\n\r\n"));
    EXPECT_EQ(m_burrows->GetSession().GetConnectionId(), 0u);
}

// The modules start side by side: the SIP module's request for the NAT mode can be queued
// before this module's start has read the settings. The mode told must still be the relay's.
TEST_F(BurrowsModule, ARequestForTheNATModeBeforeTheStartIsAnsweredAfterIt) {
    Create("UseBurrows=1\n[STUN]\nForceFirewallType=0");
    m_burrows->NotifyDiscoverNAT();
    EXPECT_TRUE(sip.natModes.empty()) << "told NAT mode " << sip.natModes.front() << " before the settings were read";
    m_burrows->Init(2);
    EXPECT_EQ(sip.natModes, (std::vector<uint32_t>{9}));
    EXPECT_TRUE(RunUntil([&] { return m_burrows->GetSession().GetState() == CQspBurrowsSession::eReady; }));
}

// ---- ports and packets through a working relay ----

// A listen address the settings name is the one both UDP sockets bind, not every address.
TEST_F(BurrowsModule, TheUDPSocketsBindTheNamedListenAddress) {
    if (!vtest::UdpBindable("127.0.0.2", 0)) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    m_bind = CLbIpAddress(kLoopback, 0);
    Start("UseBurrows=1");
    for (const CLbIpAddress& side : {m_sipSide, m_rtpSide}) {
        SCOPED_TRACE(side.GetPort());
        EXPECT_FALSE(vtest::UdpBindable("127.0.0.1", side.GetPort()));
        EXPECT_TRUE(vtest::UdpBindable("127.0.0.2", side.GetPort())) << "the socket holds every address";
    }
}

TEST_F(BurrowsModule, ForcedOntoTheRelayItLogsInAndCarriesSIPAndRTPBothWays) {
    Start("UseBurrows=1\nChallengeAlgorithm=6\nEncryptBurrowsMessages=3");
    relay.algorithm = 6;
    relay.cipherMode = 3;
    LogIn();
    EXPECT_EQ(sip.natModes, (std::vector<uint32_t>{9}));
    ASSERT_EQ(sip.readies.size(), 1u);
    EXPECT_EQ(sip.readies[0].first, kLoopback);

    const uint16_t sipPort = GrantSIPPort();
    ASSERT_NE(sipPort, 0);
    EXPECT_EQ(sip.burrows.back(), 2u);  // SIP goes through the relay now
    UdpPeer proxy;
    proxy.SendTo(sipPort, "REGISTER sip:x SIP/2.0");
    ASSERT_TRUE(RunUntil([&] { return !sip.packets.empty(); }));
    EXPECT_EQ(sip.packets[0].data, "REGISTER sip:x SIP/2.0");
    EXPECT_EQ(sip.packets[0].ip, kLoopback);
    EXPECT_EQ(sip.packets[0].port, proxy.port);
    m_burrows->NotifySendPacket(sipPort, kLoopback, proxy.port, HeapBytes("SIP/2.0 200 OK"), 14);
    std::string got;
    uint16_t from = 0;
    ASSERT_TRUE(RunUntil([&] { return proxy.Receive(&got, &from); }));
    EXPECT_EQ(got, "SIP/2.0 200 OK");
    EXPECT_EQ(from, sipPort);

    m_burrows->NotifyRequestRTPPorts(2);
    ASSERT_TRUE(RunUntil([&] { return !rtp.ports.empty(); }));
    ASSERT_EQ(rtp.ports[0].first, 2u);
    const uint16_t base = rtp.ports[0].second;
    ASSERT_NE(base, 0);
    EXPECT_EQ(base % 2, 0);
    UdpPeer phone;
    phone.SendTo(static_cast<uint16_t>(base + 1), "rtcp");
    ASSERT_TRUE(RunUntil([&] { return !rtp.packets.empty(); }));
    EXPECT_EQ(rtp.packets[0].relayPort, base + 1);
    EXPECT_EQ(rtp.packets[0].line, 2u);
    EXPECT_EQ(rtp.packets[0].data, "rtcp");
    m_burrows->NotifySendPacket(base, kLoopback, phone.port, HeapBytes("rtp"), 3);
    ASSERT_TRUE(RunUntil([&] { return phone.Receive(&got, &from); }));
    EXPECT_EQ(got, "rtp");
    EXPECT_EQ(from, base);
    // A port never granted sends nothing.
    m_burrows->NotifySendPacket(static_cast<uint16_t>(base + 2), kLoopback, phone.port, HeapBytes("x"), 1);

    // Closing the pair gives both ports back.
    const size_t before = relay.GrantedSockets();
    m_burrows->NotifyRequestClosePort(base);
    ASSERT_TRUE(RunUntil([&] { return relay.GrantedSockets() == before - 2; }));
    EXPECT_EQ(relay.rtpOut.load(), 1);
    EXPECT_EQ(relay.sipOut.load(), 1);
    // The user's diagnostics never carry the relay password.
    for (const std::string& d : ui.diagnostics) EXPECT_EQ(d.find("relay secret"), std::string::npos) << d;
}

// A peer floods the relayed SIP port while the SIP module's thread is busy: what waits for it
// is bounded in packets and in bytes, the rest is dropped and counted, and everything kept is
// delivered once the thread runs.
TEST_F(BurrowsModule, PacketsWaitingForABusyModuleAreBounded) {
    Start("UseBurrows=1");
    LogIn();
    const uint16_t sipPort = GrantSIPPort();
    ASSERT_NE(sipPort, 0);
    // The SIP module behind its proxy, on this thread: nothing it is sent runs until the test
    // runs the thread's queue.
    vplat::EnsureMessageQueue();
    CLbProxyIQspSIPProtocol sipProxy;
    sipProxy.Bind(static_cast<IQspSIPProtocol*>(&sip), static_cast<ILbReference*>(static_cast<IQspSIPProtocol*>(&sip)),
                  0, vplat::GetCurrentThreadId());
    m_burrows->SetPeers(sipProxy.GetInterface(), &rtp, &ui);
    CQspRelayedPacketBacklog& backlog = m_burrows->GetSIPBacklog();
    struct {
        uint32_t packets;
        uint32_t size;
        uint32_t kept;
    } cases[] = {
        {CQspRelayedPacketBacklog::kMaxPackets + 500, 100, CQspRelayedPacketBacklog::kMaxPackets},
        {100, 60000, static_cast<uint32_t>(CQspRelayedPacketBacklog::kMaxBytes / 60000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        sip.packets.clear();
        const uint64_t droppedBefore = backlog.GetDropped();
        for (uint32_t i = 0; i < c.packets; ++i) {
            CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived p;
            p.Clear();
            p.m_wReceivedOnPort = sipPort;
            p.m_dwSourceIP = kLoopback;
            p.m_wSourcePort = 5060;
            const std::string data(c.size, 'n');
            p.m_pPacket.Assign(data.data(), c.size);
            relay.Send(&p);
            relay.Service(0);
        }
        ASSERT_TRUE(RunUntil([&] { return backlog.GetCount() + (backlog.GetDropped() - droppedBefore) == c.packets; }));
        EXPECT_EQ(backlog.GetCount(), c.kept);
        EXPECT_LE(backlog.GetBytes(), CQspRelayedPacketBacklog::kMaxBytes);
        EXPECT_EQ(backlog.GetDropped() - droppedBefore, c.packets - c.kept);
        EXPECT_TRUE(sip.packets.empty());
        while (LbRunPendingWorkMessages() > 0) {}
        EXPECT_EQ(sip.packets.size(), c.kept);
        EXPECT_EQ(backlog.GetCount(), 0u);
        EXPECT_EQ(backlog.GetBytes(), 0u);
    }
    m_burrows->SetPeers(&sip, &rtp, &ui);
    while (LbRunPendingWorkMessages() > 0) {}
}

TEST_F(BurrowsModule, TheRedirectCheckAndBindMovePacketsToDatagrams) {
    relay.OpenRedirect();
    Start("UseBurrows=1");
    LogIn();
    const uint16_t sipPort = GrantSIPPort();
    ASSERT_NE(sipPort, 0);
    // The check goes out from the module's own socket on a tick; the relay answers it over
    // TCP with the address it saw, and the client binds the redirect to it.
    Advance(CQspBurrows::kTickMs);
    ASSERT_TRUE(RunUntil([&] { return m_burrows->GetSession().IsRedirectCheckConfirmed(); }));
    ASSERT_EQ(relay.datagrams.size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return relay.frames.back().id == 207; }));
    // The bind test asks the relay for a datagram; it arrives at the module's socket.
    Advance(CQspBurrows::kTickMs);
    ASSERT_TRUE(RunUntil([&] { return m_burrows->GetSession().IsRedirectBindConfirmed(); }));
    ASSERT_TRUE(RunUntil([&] { return relay.frames.back().id == 209; }));

    UdpPeer proxy;
    proxy.SendTo(sipPort, "OPTIONS sip:x SIP/2.0");
    ASSERT_TRUE(RunUntil([&] { return !sip.packets.empty(); }));
    EXPECT_EQ(sip.packets[0].data, "OPTIONS sip:x SIP/2.0");
    const size_t datagrams = relay.datagrams.size();
    m_burrows->NotifySendPacket(sipPort, kLoopback, proxy.port, HeapBytes("SIP/2.0 200 OK"), 14);
    ASSERT_TRUE(RunUntil([&] { return relay.datagrams.size() == datagrams + 1; }));
    EXPECT_EQ(relay.datagrams.back().id, 205u);
    std::string got;
    uint16_t from = 0;
    ASSERT_TRUE(RunUntil([&] { return proxy.Receive(&got, &from); }));
    EXPECT_EQ(got, "SIP/2.0 200 OK");
}

// ---- waits that are timers, not pauses of the module's thread ----

TEST_F(BurrowsModule, RefusedPortsAreAnsweredAfterAWaitAndRequestsMeanwhileAreOne) {
    Start("UseBurrows=0");
    m_burrows->NotifyRequestSIPPort();
    m_burrows->NotifyRequestSIPPort();
    m_burrows->NotifyRequestRTPPorts(1);
    m_burrows->NotifyRequestRTPPorts(1);
    m_burrows->NotifyRequestRTPPorts(3);
    EXPECT_TRUE(sip.ports.empty());
    EXPECT_TRUE(rtp.ports.empty());
    Advance(CQspBurrows::kRefusedPortAnswerMs - 1);
    EXPECT_TRUE(sip.ports.empty());
    Advance(1);
    EXPECT_EQ(sip.ports, std::vector<uint16_t>{0});
    EXPECT_EQ(rtp.ports, (std::vector<std::pair<uint32_t, uint16_t>>{{1, 0}, {3, 0}}));
}

TEST_F(BurrowsModule, AfterTheServerClosesItReconnectsWhenTheWaitIsOver) {
    Start("UseBurrows=1");
    LogIn();
    relay.CloseClient();
    ASSERT_TRUE(RunUntil([&] { return m_burrows->GetSession().GetState() == CQspBurrowsSession::eIdle; }));
    EXPECT_TRUE(m_burrows->GetSession().IsConnectScheduled());
    EXPECT_TRUE(HasTimer(CQspBurrowsSession::kPauseAfterServerCloseMs, false));
    Advance(CQspBurrowsSession::kPauseAfterServerCloseMs);
    ASSERT_TRUE(RunUntil([&] { return sip.readies.size() == 2; }));
    EXPECT_EQ(relay.accepted, 2);
}

TEST_F(BurrowsModule, FortyFiveSecondsOfSilenceEndTheConnection) {
    Start("UseBurrows=1");
    LogIn();
    const int closed = relay.clientClosed;
    Advance(40000);  // keep-alives go out, nothing comes back
    EXPECT_EQ(m_burrows->GetSession().GetState(), CQspBurrowsSession::eReady);
    Advance(2 * CQspBurrows::kTickMs);
    ASSERT_TRUE(RunUntil([&] { return relay.clientClosed > closed; }));
}

TEST_F(BurrowsModule, ABusyUDPPortIsRetriedOnATimerThenTheNextOneIsTaken) {
    // The module moves on to the port after each side's own: both sides take a claimed pair
    // below the system's ephemeral range, where no other test's port-0 socket can land on the
    // second port meanwhile.
    const uint16_t sipPair = vtest::FreeUdpPortRun(2);
    const uint16_t rtpPair = vtest::FreeUdpPortRun(2);
    ASSERT_NE(sipPair, 0);
    ASSERT_NE(rtpPair, 0);
    m_sipSide = CLbIpAddress(kLoopback, sipPair);
    m_rtpSide = CLbIpAddress(kLoopback, rtpPair);
    // Another program holds the SIP-side port on every address.
    const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_sipSide.GetPort());
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const uint16_t busy = m_sipSide.GetPort();
    Start("UseBurrows=0", nullptr, false);
    int waits = 0;
    while (!m_burrows->IsUDPListening() && waits < 20) {
        ASSERT_TRUE(
            RunUntil([&] { return HasTimer(CQspBurrows::kUDPReopenMs, false) || m_burrows->IsUDPListening(); }));
        if (m_burrows->IsUDPListening()) break;
        Advance(CQspBurrows::kUDPReopenMs);
        ++waits;
    }
    close(blocker);
    EXPECT_TRUE(m_burrows->IsUDPListening());
    EXPECT_GT(waits, static_cast<int>(CQspBurrows::kUDPReopenLimit));
    EXPECT_EQ(m_burrows->GetSIPSideAddress().GetPort(), busy + 1);
    EXPECT_EQ(m_burrows->GetRTPSideAddress().GetPort(), m_rtpSide.GetPort() + 1);
}

// ---- the tick while there is nothing to do ----

// An idle phone's relay client sets no timer; a discovery is woken exactly when each step is
// due, so a server that never answers still ends in the reported type at the usual times.
TEST_F(BurrowsModule, WithoutASessionTheTickStopsAndTheDiscoveryIsWokenWhenDue) {
    Start("UseBurrows=0\n[STUN]\nPrimarySTUNServer=127.0.0.1:9\nForceFirewallType=3");
    m_burrows->AfterWork();
    EXPECT_TRUE(m_burrows->IsTickStopped());
    EXPECT_TRUE(m_timers.empty());

    m_burrows->NotifyDiscoverNAT();  // test I goes out at once, and the forced type is told
    EXPECT_EQ(sip.natModes, (std::vector<uint32_t>{3}));
    m_burrows->AfterWork();
    EXPECT_TRUE(m_burrows->IsTickStopped());
    EXPECT_TRUE(HasTimer(200, false));
    for (int sent = 1; sent < 5; ++sent) Advance(200);
    Advance(200);  // the fifth request is 200 ms unanswered: the type stands, nothing new is told
    EXPECT_EQ(sip.natModes, (std::vector<uint32_t>{3}));

    // The idle-period test: five unanswered requests, the one-second wait, five more, then done.
    for (int step = 0; step < 5; ++step) Advance(200);
    Advance(1000);
    for (int step = 0; step < 6; ++step) Advance(200);
    EXPECT_TRUE(m_burrows->IsTickStopped());
    EXPECT_TRUE(m_timers.empty());
}

// A relay session needs the tick (its login deadline, silence guard and keep-alives): the
// connection attempt arms it again, before the server has even answered.
TEST_F(BurrowsModule, ASessionArmsTheStoppedTick) {
    Start("UseBurrows=1");
    m_burrows->AfterWork();
    EXPECT_TRUE(m_burrows->IsTickStopped());
    m_burrows->NotifyNATMode(0);
    ASSERT_NE(m_burrows->GetSession().GetConnectionId(), 0u);
    ASSERT_EQ(m_burrows->GetSession().GetState(), CQspBurrowsSession::eIdle);
    m_burrows->AfterWork();
    EXPECT_FALSE(m_burrows->IsTickStopped());
    LogIn();
    m_burrows->AfterWork();
    EXPECT_FALSE(m_burrows->IsTickStopped());
    EXPECT_TRUE(HasTimer(CQspBurrows::kTickMs, true));
}

// ---- call keys ----

TEST_F(BurrowsModule, AKeyRequestIsAnsweredNotSupported) {
    Start("UseBurrows=1");
    const GUID conversation{0xABCDEF01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    m_burrows->RequestEngageVeilcode("bob@example.org", conversation);
    LogIn();
    m_burrows->RequestEngageVeilcode("bob@example.org", conversation);
    const std::vector<std::string> expected = {"bob@example.org", "1", "Veilcode not supported on this server", ""};
    ASSERT_EQ(sip.engaged.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sip.engaged[i], expected);
        EXPECT_EQ(std::memcmp(&sip.engagedIds[i], &conversation, sizeof(GUID)), 0);
    }
    for (const Frame& f : relay.frames) EXPECT_NE(f.id, 210u);  // nothing asked of the server
}

}  // namespace
