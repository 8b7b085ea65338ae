// The STUN clients on real sockets: the external-port client against the classic STUN server
// and against coturn on loopback, and the firewall classification across network namespaces
// made by the test (a plain link, a masquerading router, a server behind a UDP drop).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "SIPClient/nat/CQspDiscoverExternalPortUsingSTUN.h"
#include "SIPClient/nat/QspSTUNSettings.h"
#include "StunTestNetwork.h"

namespace {

using namespace stuntest;
using CDiscovery = CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN;

// Drives the external-port client from one socket until it finishes.
struct ExternalPortRun {
    explicit ExternalPortRun(int fd) : fd(fd) {
        client.SetSender([this](uint32_t, const CLbIpAddress& to, uint8_t* data, uint32_t length) {
            SendTo(this->fd, to, data, length);
            ++sent;
            LbHeapFree(&data);
        });
        client.SetCompletion([this](bool ok, const CLbIpAddress& mapped) {
            done = true;
            answered = ok;
            this->mapped = mapped;
        });
    }
    void Run(uint32_t deadlineMs) {
        const uint64_t end = LbGetTimeMs() + deadlineMs;
        while (!done && LbGetTimeMs() < end) {
            client.OnTimer(LbGetTimeMs(), 1);
            std::vector<uint8_t> data;
            CLbIpAddress from;
            if (Receive(fd, 20, &data, &from))
                client.HandlePacket(data.data(), static_cast<uint32_t>(data.size()), from);
        }
    }
    int fd;
    CQspDiscoverExternalPortUsingSTUN client;
    int sent = 0;
    bool done = false;
    bool answered = false;
    CLbIpAddress mapped;
};

TEST(ExternalPortOnLoopback, ClassicServerReportsTheSocketsPort) {
    vtest::TempDir dir;
    LoopbackStund stund;
    if (!stund.Start(dir))
        GTEST_SKIP() << "the classic STUN server (" << kStund
                     << ", package stun-server) could not be started on 127.0.0.1 and 127.0.0.2";
    int fd = UdpSocket("127.0.0.1", 0);
    ASSERT_GE(fd, 0);
    ExternalPortRun run(fd);
    CLbIpAddressList servers;
    servers.AddTail(Addr("127.0.0.1", stund.m_port));
    run.client.StartWith(servers, 200, 5);
    run.Run(5000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.answered);
    EXPECT_EQ(LocalOf(fd).GetPort(), run.client.GetMappedPort());
    EXPECT_EQ("127.0.0.1", std::string(run.mapped.GetAddressString(false).GetUTF8()));
    ::close(fd);
}

TEST(ExternalPortOnLoopback, SilentServersAreAskedInTurnThenGivenUp) {
    // Two ports nobody answers on: five requests each, 200 ms apart, then the client gives up.
    int silentA = UdpSocket("127.0.0.1", 0), silentB = UdpSocket("127.0.0.1", 0);
    int fd = UdpSocket("127.0.0.1", 0);
    ASSERT_TRUE(silentA >= 0 && silentB >= 0 && fd >= 0);
    ExternalPortRun run(fd);
    CLbIpAddressList servers;
    servers.AddTail(LocalOf(silentA));
    servers.AddTail(LocalOf(silentB));
    const uint64_t start = LbGetTimeMs();
    run.client.StartWith(servers, 200, 5);
    run.Run(10000);
    ASSERT_TRUE(run.done);
    EXPECT_FALSE(run.answered);
    EXPECT_TRUE(run.client.IsFinishedWithoutAnswer());
    EXPECT_EQ(10, run.sent);
    EXPECT_GE(LbGetTimeMs() - start, 2000u);
    int a = 0, b = 0;
    std::vector<uint8_t> data;
    CLbIpAddress from;
    while (Receive(silentA, 0, &data, &from)) ++a;
    while (Receive(silentB, 0, &data, &from)) ++b;
    EXPECT_EQ(5, a);
    EXPECT_EQ(5, b);
    ::close(silentA);
    ::close(silentB);
    ::close(fd);
}

// coturn speaks RFC 5389 and has one address here. It does answer a classic Binding Request with
// MAPPED and CHANGED addresses (CHANGED naming itself), so the external port is learnt; but every
// request with CHANGE-REQUEST gets a 420 without UNKNOWN-ATTRIBUTES, which is not a valid classic
// answer and is ignored like any error response. The classification then sees an open address
// answer only when asked without a change and settles on "restricted firewall": one address
// cannot tell more, and this records that limit.
TEST(CoturnOnLoopback, ChangeRequestsAreIgnoredSoTheTypeIsLimited) {
    if (vtest::FindProgram("turnserver").empty()) GTEST_SKIP() << "coturn (turnserver) is not installed";
    vtest::TempDir dir;
    vtest::PeerProcess coturn;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        uint16_t candidate = static_cast<uint16_t>(vtest::FreePort(true, true));
        if (!coturn.Start(
                {"turnserver", "-n", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(candidate),
                 "--stun-only", "--no-tls", "--no-dtls", "--no-cli", "--log-file=stdout", "--simple-log",
                 "--pidfile=" + dir.File("turn.pid"), "--userdb=" + dir.File("turndb")},
                dir.File("coturn.log")))
            GTEST_SKIP() << "coturn could not be started";
        int probe = UdpSocket("127.0.0.1", 0);
        if (probe >= 0 && ServerAnswers(probe, Addr("127.0.0.1", candidate), 5000)) port = candidate;
        if (probe >= 0) ::close(probe);
        if (port == 0) coturn.Stop();
    }
    ASSERT_NE(0, port) << "coturn never answered; its log:\n" << coturn.Output();

    int fd = UdpSocket("127.0.0.1", 0);
    ASSERT_GE(fd, 0);
    ExternalPortRun run(fd);
    CLbIpAddressList servers;
    servers.AddTail(Addr("127.0.0.1", port));
    run.client.StartWith(servers, 200, 5);
    run.Run(5000);
    EXPECT_TRUE(run.answered);
    EXPECT_EQ(LocalOf(fd).GetPort(), run.client.GetMappedPort());
    ::close(fd);

    ClassificationOwner owner(UdpSocket("127.0.0.1", 0));
    ASSERT_GE(owner.m_fd, 0);
    TQspSTUNSettings settings;
    settings.primaryServer = ("127.0.0.1:" + std::to_string(port)).c_str();
    owner.m_discovery.ConfigureWith(settings, CLbIpAddressList());
    owner.m_discovery.Restart();
    owner.RunUntilDiscovered(10000);
    EXPECT_EQ(std::vector<int32_t>{eFirewallRestrictedFirewall}, owner.m_types);
}

// ------------------------------------------------------------ network namespaces

// Client namespace "c" and server namespace "s" (two addresses, the classic server on its
// usual ports), either linked directly or through a router "r".
class Namespaced : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !Namespaces::Sh("ip netns list"))
            GTEST_SKIP() << "network namespaces need root and iproute2";
        if (::access(kStund, X_OK) != 0) GTEST_SKIP() << "the classic STUN server (package stun-server) is missing";
    }

    // Builds the namespaces; false (and a skip) when the machine does not allow them.
    bool Build(bool router) {
        m_ns = std::make_unique<Namespaces>(router ? "n" : "d");
        bool ok = m_ns->Add("c") && m_ns->Add("s");
        if (ok && router) {
            ok = m_ns->Add("r") && m_ns->Link("c", "198.18.1.2", "r", "198.18.1.1") &&
                 m_ns->Link("r", "198.18.2.2", "s", "198.18.2.1") &&
                 m_ns->In("s", "ip addr add 198.18.2.3/24 dev " + m_ns->Device("s", "r")) &&
                 m_ns->In("c", "ip route add default via 198.18.1.1") &&
                 m_ns->In("r", "sysctl -w net.ipv4.ip_forward=1") &&
                 m_ns->In("r", "iptables -t nat -A POSTROUTING -o " + m_ns->Device("r", "s") + " -j MASQUERADE");
            m_client = "198.18.1.2";
            m_server = "198.18.2.1";
            m_other = "198.18.2.3";
        } else if (ok) {
            ok = m_ns->Link("c", "198.18.0.2", "s", "198.18.0.1") &&
                 m_ns->In("s", "ip addr add 198.18.0.3/24 dev " + m_ns->Device("s", "c"));
            m_client = "198.18.0.2";
            m_server = "198.18.0.1";
            m_other = "198.18.0.3";
        }
        if (!ok) return false;
        // Fresh namespaces: the usual ports are free there.
        if (!m_stund.Start({"ip", "netns", "exec", m_ns->Name("s"), kStund, "-h", m_server, "-a", m_other},
                           m_dir.File("stund.log")))
            return false;
        int probe = UdpSocket(m_client, 0, m_ns->Name("c"));
        bool ready = probe >= 0 && ServerAnswers(probe, Addr(m_server, 3478), 5000);
        if (probe >= 0) ::close(probe);
        return ready;
    }

    // Classifies from a socket of the client namespace against the server namespace.
    std::unique_ptr<ClassificationOwner> Classify(const TQspSTUNSettings& settings, uint32_t deadlineMs,
                                                  size_t reports = 1) {
        auto owner = std::make_unique<ClassificationOwner>(UdpSocket(m_client, 0, m_ns->Name("c")));
        EXPECT_GE(owner->m_fd, 0);
        owner->m_discovery.SetLocalAddresses([](CLbIpAddressList* list, uint16_t) { list->RemoveAll(); });
        owner->m_discovery.ConfigureWith(settings, CLbIpAddressList());
        owner->m_discovery.Restart();
        owner->RunUntilDiscovered(deadlineMs, reports);
        return owner;
    }
    TQspSTUNSettings Settings() const {
        TQspSTUNSettings s;
        s.primaryServer = m_server.c_str();
        return s;
    }

    vtest::TempDir m_dir;
    vtest::PeerProcess m_stund;  // stopped in TearDown, before its namespace goes
    std::unique_ptr<Namespaces> m_ns;
    std::string m_client, m_server, m_other;

    void TearDown() override {
        m_stund.Stop();
        m_ns.reset();
    }
};

TEST_F(Namespaced, NoNatIsOpen) {
    if (!Build(false)) GTEST_SKIP() << "could not make the network namespaces (ip netns, veth)";
    auto owner = Classify(Settings(), 10000);
    EXPECT_EQ(std::vector<int32_t>{eFirewallOpenIP}, owner->m_types);
    EXPECT_EQ(m_client, std::string(owner->m_mapped.GetAddressString(false).GetUTF8()));
}

// Linux masquerading keeps the source port and lets in only answers from an address and port
// the client has sent to: a port restricted cone.
TEST_F(Namespaced, MasqueradeIsPortRestrictedCone) {
    if (!Build(true)) GTEST_SKIP() << "could not make the network namespaces (ip netns, veth, iptables)";
    auto owner = Classify(Settings(), 15000);
    EXPECT_EQ(std::vector<int32_t>{eFirewallPortRestrictedConeNAT}, owner->m_types);
    EXPECT_EQ("198.18.2.2", std::string(owner->m_mapped.GetAddressString(false).GetUTF8()));
}

TEST_F(Namespaced, ForcedTypeFinishesAtOnceThenTellsTheAddress) {
    if (!Build(false)) GTEST_SKIP() << "could not make the network namespaces (ip netns, veth)";
    TQspSTUNSettings settings = Settings();
    settings.forcedFirewallType = 3;
    auto owner = Classify(settings, 10000, 2);
    // The type at once, then again with the address test I saw; no change request went out.
    EXPECT_EQ((std::vector<int32_t>{3, 3}), owner->m_types);
    EXPECT_EQ(m_client, std::string(owner->m_mapped.GetAddressString(false).GetUTF8()));
}

// A loopback web server that answers every request with one fixed body.
class FixedReplyServer {
public:
    explicit FixedReplyServer(std::string body) : m_body(std::move(body)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = SockAddr("127.0.0.1", 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_fd, 4) != 0) return;
        m_port = LocalOf(m_fd).GetPort();
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0) continue;
                char request[4096];
                (void)::recv(c, request, sizeof(request), 0);
                std::string reply =
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(m_body.size()) +
                    "\r\nConnection: close\r\n\r\n" + m_body;
                (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                ++m_requests;
                ::close(c);
            }
        });
    }
    ~FixedReplyServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/ip"; }
    std::atomic<int> m_requests{0};

private:
    std::string m_body;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(Namespaced, DroppedUdpIsBlockedThenTheAddressComesByHttp) {
    if (!Build(false)) GTEST_SKIP() << "could not make the network namespaces (ip netns, veth)";
    if (!m_ns->In("s", "iptables -A INPUT -p udp -j DROP")) GTEST_SKIP() << "iptables cannot filter in the namespace";
    FixedReplyServer web("<html>Your ip is 192.0.2.7</html>");
    TQspSTUNSettings settings = Settings();
    settings.backupNATIPServer = web.Url().c_str();
    const uint64_t start = LbGetTimeMs();
    auto owner = Classify(settings, 15000);
    EXPECT_EQ(std::vector<int32_t>{eFirewallBlockedNAT}, owner->m_types);
    EXPECT_EQ("192.0.2.7", std::string(owner->m_mapped.GetAddressString(false).GetUTF8()));
    EXPECT_EQ(1, web.m_requests.load());
    EXPECT_GE(LbGetTimeMs() - start, 1000u) << "five requests 200 ms apart before giving up";
    EXPECT_GE(owner->m_sent, 5);
}

}  // namespace
