// The two STUN clients driven by a fake clock: the external-port client's requests and time-outs,
// and the firewall classification against a simulated NAT between it and a simulated classic
// STUN server (two addresses, answering from whichever the request asks for).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/nat/CQspDiscoverExternalPortUsingSTUN.h"
#include "SIPClient/nat/CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN.h"
#include "SIPClient/nat/TSTUNMessage.h"
#include "platform/Socket.h"

namespace {

using CDiscovery = CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN;

CLbIpAddress IpAt(const char* ip, uint16_t port) { return CLbIpAddress(ntohl(vplat::InetAddr(ip)), port); }

std::string Text(const CLbIpAddress& a) { return a.GetAddressString(true).GetUTF8(); }

// A Binding Response to `request` as a classic server would send it.
std::vector<uint8_t> Answer(const TSTUNMessage& request, const CLbIpAddress& mapped, const CLbIpAddress& changed,
                            const CLbIpAddress& source) {
    TSTUNMessage response;
    response.type = TSTUNMessage::kBindingResponse;
    std::memcpy(response.transactionId, request.transactionId, 16);
    response.mappedAddress = mapped;
    response.changedAddress = changed;
    response.sourceAddress = source;
    uint32_t length = 0;
    uint8_t* data = response.Encode(&length);
    std::vector<uint8_t> bytes(data, data + length);
    LbHeapFree(&data);
    return bytes;
}

// ---------------------------------------------------------------- external port

struct Sent {
    uint64_t time;
    std::string destination;
    std::vector<uint8_t> bytes;
};

class ExternalPort : public testing::Test {
protected:
    void SetUp() override {
        m_client.SetSender([this](uint32_t id, const CLbIpAddress& to, uint8_t* data, uint32_t length) {
            EXPECT_EQ(7u, id);
            m_sent.push_back({m_now, Text(to), std::vector<uint8_t>(data, data + length)});
            LbHeapFree(&data);
        });
        m_client.SetCompletion([this](bool answered, const CLbIpAddress& mapped) {
            m_completions.push_back(answered ? Text(mapped) : "gave up");
        });
        m_servers.AddTail(IpAt("192.0.2.1", 3478));
        m_servers.AddTail(IpAt("192.0.2.9", 3478));
    }
    void Tick(uint64_t until) {
        for (; m_now <= until; m_now += 50) m_client.OnTimer(m_now, 7);
    }

    CQspDiscoverExternalPortUsingSTUN m_client;
    CLbIpAddressList m_servers;
    std::vector<Sent> m_sent;
    std::vector<std::string> m_completions;
    uint64_t m_now = 100000;
};

TEST_F(ExternalPort, AlternatesBetweenServersThenGivesUp) {
    m_client.StartWith(m_servers, 200, 5);
    ASSERT_TRUE(m_client.IsActive());
    m_client.OnTimer(m_now, 0);  // no socket yet: nothing
    EXPECT_TRUE(m_sent.empty());
    Tick(m_now + 3000);
    ASSERT_EQ(10u, m_sent.size());
    for (size_t i = 0; i < m_sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i % 2 == 0 ? "192.0.2.1:3478" : "192.0.2.9:3478", m_sent[i].destination);
        EXPECT_EQ(100000 + 200 * i, m_sent[i].time);
        TSTUNMessage request;
        ASSERT_TRUE(request.Decode(m_sent[i].bytes.data(), static_cast<uint32_t>(m_sent[i].bytes.size()), nullptr));
        EXPECT_EQ(TSTUNMessage::kBindingRequest, request.type);
        EXPECT_EQ(20u, m_sent[i].bytes.size()) << "no attributes";
        EXPECT_EQ(0, std::memcmp(m_sent[0].bytes.data() + 4, m_sent[i].bytes.data() + 4, 16)) << "one transaction";
    }
    // The eleventh due tick (at 2000 ms) gives up.
    EXPECT_FALSE(m_client.IsActive());
    EXPECT_TRUE(m_client.IsFinishedWithoutAnswer());
    EXPECT_EQ(std::vector<std::string>{"gave up"}, m_completions);
    EXPECT_EQ(0, m_client.GetMappedPort());
}

TEST_F(ExternalPort, TakesOnlyItsOwnAnswerFromItsServers) {
    m_client.StartWith(m_servers, 200, 5);
    Tick(m_now);
    ASSERT_EQ(1u, m_sent.size());
    TSTUNMessage request;
    ASSERT_TRUE(request.Decode(m_sent[0].bytes.data(), static_cast<uint32_t>(m_sent[0].bytes.size()), nullptr));
    const CLbIpAddress mapped = IpAt("203.0.113.5", 40001);
    const CLbIpAddress changed = IpAt("192.0.2.2", 3479);
    std::vector<uint8_t> good = Answer(request, mapped, changed, IpAt("192.0.2.1", 3478));

    // From an address that is not a server, with a foreign transaction, or without a CHANGED-ADDRESS.
    EXPECT_FALSE(m_client.HandlePacket(good.data(), static_cast<uint32_t>(good.size()), IpAt("192.0.2.1", 3479)));
    TSTUNMessage other;
    other.type = TSTUNMessage::kBindingRequest;
    std::vector<uint8_t> foreign = Answer(other, mapped, changed, changed);
    EXPECT_FALSE(m_client.HandlePacket(foreign.data(), static_cast<uint32_t>(foreign.size()), IpAt("192.0.2.1", 3478)));
    std::vector<uint8_t> noChanged = good;
    noChanged[1 + 20 + 12 - 1] = 0;  // turn CHANGED-ADDRESS (second attribute) into an unknown one
    noChanged[20 + 12] = 0x7f;
    EXPECT_FALSE(
        m_client.HandlePacket(noChanged.data(), static_cast<uint32_t>(noChanged.size()), IpAt("192.0.2.1", 3478)));
    EXPECT_TRUE(m_client.IsActive());

    EXPECT_TRUE(m_client.HandlePacket(good.data(), static_cast<uint32_t>(good.size()), IpAt("192.0.2.1", 3478)));
    EXPECT_FALSE(m_client.IsActive());
    EXPECT_EQ(40001, m_client.GetMappedPort());
    EXPECT_EQ(std::vector<std::string>{"203.0.113.5:40001"}, m_completions);
    // Once answered, nothing more is sent or taken.
    Tick(m_now + 2000);
    EXPECT_EQ(1u, m_sent.size());
    EXPECT_FALSE(m_client.HandlePacket(good.data(), static_cast<uint32_t>(good.size()), IpAt("192.0.2.1", 3478)));
}

TEST_F(ExternalPort, WithoutServersStaysStopped) {
    m_client.StartWith(CLbIpAddressList(), 200, 5);
    EXPECT_FALSE(m_client.IsActive());
    Tick(m_now + 1000);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_TRUE(m_completions.empty());
}

// ---------------------------------------------------------------- classification

// The situation between the client and the server.
struct TNetwork {
    const char* name;
    bool publicAddress;                                          // the client's own address is the one the server sees
    bool keepsPort;                                              // the mapped port is the socket's port
    bool perDestination;                                         // a new mapped port for every destination (symmetric)
    enum { kOpen, kAddress, kAddressAndPort, kNothing } filter;  // what answers get through
    int32_t expected;
};

class Classification : public testing::Test, public IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
protected:
    const CLbIpAddress S = IpAt("192.0.2.1", 3478);
    const CLbIpAddress C = IpAt("192.0.2.2", 3479);
    const CLbIpAddress kLocal = IpAt("10.0.0.2", 5060);

    void SetUp() override {
        m_discovery.SetClock([this] { return m_now; });
        m_discovery.SetLocalAddresses([](CLbIpAddressList* list, uint16_t) { list->RemoveAll(); });
        m_discovery.SetHttpDiscovery([this](CLbIpAddress* out, const CLbString& url) {
            m_httpCalls.push_back(url.GetUTF8());
            out->Set(ntohl(vplat::InetAddr("192.0.2.7")), 0);
            return true;
        });
        m_settings.primaryServer = "192.0.2.1";
        m_settings.backupNATIPServer = "http://127.0.0.1:1/ip";
    }

    // Sink.
    void OnFirewallTypeDiscovered(int32_t type, const CLbIpAddress& mapped) override {
        m_types.push_back(type);
        m_discoveredAddress = mapped;
    }
    void SetTimerInterval(uint32_t ms) override { m_interval = ms; }
    void SendSTUNPacket(const CLbIpAddress& to, uint8_t* data, uint32_t length, bool second) override {
        EXPECT_FALSE(second);
        TSTUNMessage request;
        EXPECT_TRUE(request.Decode(data, length, nullptr));
        LbHeapFree(&data);
        m_requests.push_back({m_now, Text(to), m_discovery.GetState(), request.changeIP != 0, request.changePort != 0,
                              Text(request.responseAddress)});
        if (m_net.filter == TNetwork::kNothing) return;
        CLbIpAddress mapped = Mapped(to);
        m_contacted.insert(Text(to));
        m_contactedIPs.insert(to.GetAddress());
        // The server answers from the address the request asks for.
        CLbIpAddress from(request.changeIP ? (to.GetAddress() == S.GetAddress() ? C : S).GetAddress() : to.GetAddress(),
                          request.changePort ? (to.GetPort() == S.GetPort() ? C : S).GetPort() : to.GetPort());
        bool through = m_net.filter == TNetwork::kOpen ||
                       (m_net.filter == TNetwork::kAddress && m_contactedIPs.count(from.GetAddress()) != 0) ||
                       (m_net.filter == TNetwork::kAddressAndPort && m_contacted.count(Text(from)) != 0);
        if (m_dropAnswers || !through) return;
        m_pending.push_back({from, Answer(request, m_mappedOverride.IsEmpty() ? mapped : m_mappedOverride, C, from)});
    }
    void OnPortOpenDurationOkay(uint32_t ms) override { m_durations.push_back({m_now, ms}); }
    void OnMappedAddressChanged() override { ++m_mappedChanges; }

    CLbIpAddress Mapped(const CLbIpAddress& to) {
        if (m_net.publicAddress && m_net.keepsPort) return kLocal;
        uint32_t ip = m_net.publicAddress ? kLocal.GetAddress() : ntohl(vplat::InetAddr("203.0.113.9"));
        if (!m_net.perDestination) return CLbIpAddress(ip, m_net.keepsPort ? kLocal.GetPort() : 40000);
        auto it = m_ports.find(Text(to));
        if (it == m_ports.end()) {
            uint16_t port =
                m_ports.empty() && m_net.keepsPort ? kLocal.GetPort() : static_cast<uint16_t>(41000 + m_ports.size());
            it = m_ports.emplace(Text(to), port).first;
        }
        return CLbIpAddress(ip, it->second);
    }

    // Ticks at the interval the object asks for, delivering answers after each tick, until
    // `until` or until the object stops ticking.
    void Run(uint64_t until) {
        while (m_now < until && m_interval != 0) {
            m_now += m_interval;
            m_discovery.RunStateMachine(m_now);
            Deliver();
        }
    }
    void Deliver() {
        while (!m_pending.empty()) {
            auto [from, bytes] = m_pending.front();
            m_pending.pop_front();
            if (m_discovery.IsSTUNServerAddress(from))
                m_discovery.HandlePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), from, kLocal);
        }
    }
    void Start(const TNetwork& net) {
        m_net = net;
        CLbIpAddressList dns;
        m_discovery.ConfigureWith(m_settings, dns);
        m_discovery.Restart();
        EXPECT_EQ(CDiscovery::kFastTickMs, m_interval);
    }

    struct Request {
        uint64_t time;
        std::string destination;
        uint32_t state;
        bool changeIP, changePort;
        std::string responseAddress;
    };

    uint64_t m_now = 1000000;
    TQspSTUNSettings m_settings;
    CDiscovery m_discovery{this};
    TNetwork m_net{};
    uint32_t m_interval = 0;
    CLbIpAddress m_mappedOverride;
    bool m_dropAnswers = false;
    std::set<std::string> m_contacted;
    std::set<uint32_t> m_contactedIPs;
    std::map<std::string, uint16_t> m_ports;
    std::deque<std::pair<CLbIpAddress, std::vector<uint8_t>>> m_pending;
    std::vector<Request> m_requests;
    std::vector<int32_t> m_types;
    CLbIpAddress m_discoveredAddress;
    std::vector<std::pair<uint64_t, uint32_t>> m_durations;
    std::vector<std::string> m_httpCalls;
    int m_mappedChanges = 0;
};

TEST_F(Classification, ClassifiesEachKindOfNetwork) {
    const TNetwork cases[] = {
        {"no NAT, no firewall", true, true, false, TNetwork::kOpen, eFirewallOpenIP},
        {"no NAT, firewall", true, true, false, TNetwork::kAddressAndPort, eFirewallRestrictedFirewall},
        {"full cone", false, true, false, TNetwork::kOpen, eFirewallFullConeNAT},
        {"restricted cone", false, true, false, TNetwork::kAddress, eFirewallRestrictedConeNAT},
        {"port restricted cone", false, true, false, TNetwork::kAddressAndPort, eFirewallPortRestrictedConeNAT},
        {"symmetric", false, true, true, TNetwork::kAddressAndPort, eFirewallSymmetricNAT},
        {"one mapped port, open", false, false, false, TNetwork::kOpen, eFirewallSingleMappedPortSymmetricNAT},
        {"one mapped port, filtered", false, false, false, TNetwork::kAddressAndPort,
         eFirewallPortRestrictedSingleMappedPortSymmetricNAT},
        {"own address, other port, open", true, false, false, TNetwork::kOpen,
         eFirewallSingleMappedPortSymmetricFirewall},
        {"own address, other port, filtered", true, false, false, TNetwork::kAddressAndPort,
         eFirewallPortRestrictedSingleMappedPortSymmetricFirewall},
        {"own address, port per destination", true, false, true, TNetwork::kOpen, eFirewallSymmetricFirewall},
        {"everything dropped", false, true, false, TNetwork::kNothing, eFirewallBlockedNAT},
    };
    for (const TNetwork& net : cases) {
        SCOPED_TRACE(net.name);
        m_types.clear();
        m_requests.clear();
        m_contacted.clear();
        m_contactedIPs.clear();
        m_ports.clear();
        m_pending.clear();
        m_httpCalls.clear();
        Start(net);
        Run(m_now + 10000);
        ASSERT_EQ(std::vector<int32_t>{net.expected}, m_types);
        EXPECT_EQ(net.filter == TNetwork::kNothing ? 1u : 0u, m_httpCalls.size());
        if (net.filter != TNetwork::kNothing) EXPECT_EQ(Text(Mapped(S)), Text(m_discoveredAddress));
        else EXPECT_EQ("192.0.2.7", Text(m_discoveredAddress));
    }
}

TEST_F(Classification, RequestsFollowTheTests) {
    // A port restricted cone walks test I, 5 (change IP and port), 6 (other IP, same port) and
    // 8 (change port); each unanswered test is sent five times 200 ms apart.
    Start({"port restricted cone", false, true, false, TNetwork::kAddressAndPort, 0});
    Run(m_now + 3000);
    ASSERT_EQ(std::vector<int32_t>{eFirewallPortRestrictedConeNAT}, m_types);
    std::vector<std::string> seen;
    for (const Request& r : m_requests) {
        seen.push_back(std::to_string(r.state) + " " + r.destination + (r.changeIP ? " ip" : "") +
                       (r.changePort ? " port" : ""));
    }
    std::vector<std::string> expected = {"1 192.0.2.1:3478"};
    for (int i = 0; i < 5; ++i) expected.push_back("5 192.0.2.1:3478 ip port");
    expected.push_back("6 192.0.2.2:3478");
    for (int i = 0; i < 5; ++i) expected.push_back("8 192.0.2.1:3478 port");
    expected.push_back("13 192.0.2.1:3478");  // the duration loop starts
    ASSERT_GE(seen.size(), expected.size());
    seen.resize(expected.size());
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(200u, m_requests[2].time - m_requests[1].time);
}

TEST_F(Classification, ForcedTypeIsToldAtOnceThenWithTheAddress) {
    m_settings.forcedFirewallType = 3;
    // Answering: test I's answer finishes with the type again, now with the address, and the
    // duration loop starts.
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    EXPECT_EQ(std::vector<int32_t>{3}, m_types);
    m_discovery.RunStateMachine(m_now);
    Deliver();
    EXPECT_EQ((std::vector<int32_t>{3, 3}), m_types);
    EXPECT_EQ(Text(Mapped(S)), Text(m_discoveredAddress));
    EXPECT_EQ(CDiscovery::kStateDurationWait, m_discovery.GetState());
    ASSERT_EQ(2u, m_requests.size());
    EXPECT_EQ(CDiscovery::kStateDurationTestI, m_requests[1].state);
    EXPECT_TRUE(m_httpCalls.empty());

    // Silent: the type was told before the first request; the retries only add the address.
    m_types.clear();
    m_requests.clear();
    Start({"silent", false, true, false, TNetwork::kNothing, 0});
    EXPECT_EQ(std::vector<int32_t>{3}, m_types);
    EXPECT_TRUE(m_requests.empty());
    Run(m_now + 3000);
    EXPECT_EQ((std::vector<int32_t>{3, 3}), m_types);
}

// The servers' names are looked up at the first request, not when the settings are read: a
// DNS server that does not answer holds up neither the settings nor a forced type's notice.
TEST_F(Classification, ServerNamesAreLookedUpAtTheFirstRequest) {
    std::vector<std::string> lookedUp;
    m_discovery.SetServerResolver(
        [&](CLbIpAddressList* out, const TQspSTUNSettings& settings, const CLbIpAddressList&) {
            lookedUp.push_back(settings.primaryServer.GetUTF8());
            out->AddTail(IpAt("192.0.2.1", 3478));
        });
    m_settings.primaryServer = "stun.example.net";
    m_settings.forcedFirewallType = 3;
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    EXPECT_TRUE(lookedUp.empty());
    EXPECT_EQ(std::vector<int32_t>{3}, m_types) << "told before any look-up";
    m_discovery.RunStateMachine(m_now);
    EXPECT_EQ(std::vector<std::string>{"stun.example.net"}, lookedUp);
    ASSERT_EQ(1u, m_requests.size());
    EXPECT_EQ("192.0.2.1:3478", m_requests[0].destination);
    // The same settings again: the names are not looked up again.
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    m_discovery.RunStateMachine(m_now);
    EXPECT_EQ(1u, lookedUp.size());
}

// A look-up handed to another thread (held here until the test runs it) leaves the ticks free:
// nothing is sent, counted or concluded meanwhile, the next step is due a fast tick later (not
// at once, which would spin the owner), and the first request goes out once it is done. A
// look-up still running when the object goes, or when the names change, is dropped.
TEST_F(Classification, LookupOnAnotherThreadHoldsNothingUp) {
    std::vector<std::function<void()>> held;
    auto runner = [&](std::function<void()> job) { held.push_back(std::move(job)); };
    auto resolver = [](CLbIpAddressList* out, const TQspSTUNSettings& settings, const CLbIpAddressList&) {
        out->AddTail(IpAt(settings.primaryServer == "old.example.net" ? "192.0.2.9" : "192.0.2.1", 3478));
    };
    m_discovery.SetLookupRunner(runner);
    m_discovery.SetServerResolver(resolver);
    m_settings.primaryServer = "stun.example.net";
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    Run(m_now + 3000);
    ASSERT_EQ(1u, held.size());
    EXPECT_TRUE(m_requests.empty());
    EXPECT_TRUE(m_types.empty()) << "no server yet is not no server";
    EXPECT_TRUE(m_httpCalls.empty());
    uint64_t due = 0;
    ASSERT_TRUE(m_discovery.GetNextStepDue(&due));
    EXPECT_EQ(m_now + CDiscovery::kFastTickMs, due);

    held[0]();
    Run(m_now + 3000);
    ASSERT_FALSE(m_requests.empty());
    EXPECT_EQ("192.0.2.1:3478", m_requests[0].destination);
    EXPECT_EQ(std::vector<int32_t>{eFirewallFullConeNAT}, m_types);

    // The names change while a look-up runs: its answer is not used.
    held.clear();
    m_requests.clear();
    m_settings.primaryServer = "old.example.net";
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    m_discovery.RunStateMachine(m_now);
    m_settings.primaryServer = "stun.example.net";
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    m_discovery.RunStateMachine(m_now);
    ASSERT_EQ(2u, held.size());
    held[0]();
    Run(m_now + 500);
    EXPECT_TRUE(m_requests.empty());
    held[1]();
    Run(m_now + 100);
    ASSERT_FALSE(m_requests.empty());
    EXPECT_EQ("192.0.2.1:3478", m_requests[0].destination);

    // Addresses need no look-up elsewhere: the first request goes out at the first tick.
    held.clear();
    m_requests.clear();
    m_settings.primaryServer = "192.0.2.1";
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    m_discovery.RunStateMachine(m_now);
    EXPECT_TRUE(held.empty());
    ASSERT_EQ(1u, m_requests.size());
    m_settings.primaryServer = "stun.example.net";

    // The object goes first; the look-up ends later on its own.
    held.clear();
    {
        CDiscovery gone(this);
        gone.SetClock([this] { return m_now; });
        gone.SetLookupRunner(runner);
        gone.SetServerResolver(resolver);
        CLbIpAddressList dns;
        gone.ConfigureWith(m_settings, dns);
        gone.Restart();
        gone.RunStateMachine(m_now);
    }
    ASSERT_EQ(1u, held.size());
    held[0]();
}

// An external address the owner knows already stands in for the web request, with no server
// named and with every server silent.
TEST_F(Classification, KnownAddressAsksNoWebServer) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "silent server" : "no server");
        m_types.clear();
        m_httpCalls.clear();
        m_settings.primaryServer = named ? "192.0.2.1" : "";
        m_discovery.SetKnownExternalAddress(IpAt("198.51.100.4", 0));
        Start({"silent", false, true, false, TNetwork::kNothing, 0});
        Run(m_now + 3000);
        ASSERT_EQ(std::vector<int32_t>{named ? eFirewallBlockedNAT : eFirewallNotDiscoveredNAT}, m_types);
        EXPECT_TRUE(m_httpCalls.empty());
        EXPECT_EQ("198.51.100.4", Text(m_discoveredAddress));
    }
}

TEST_F(Classification, NoServerFinishesAsNotDiscovered) {
    m_settings.primaryServer.Empty();
    Start({"none", false, true, false, TNetwork::kOpen, 0});
    m_discovery.RunStateMachine(m_now);
    EXPECT_EQ(std::vector<int32_t>{eFirewallNotDiscoveredNAT}, m_types);
    EXPECT_EQ(1u, m_httpCalls.size());
    EXPECT_TRUE(m_requests.empty());

    // A forced type wins here too (told at the restart, and again when the servers run out).
    m_types.clear();
    m_settings.forcedFirewallType = 9;
    Start({"none", false, true, false, TNetwork::kOpen, 0});
    m_discovery.RunStateMachine(m_now);
    EXPECT_EQ((std::vector<int32_t>{9, 9}), m_types);
}

TEST_F(Classification, DurationLoopSchedule) {
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    Run(m_now + 1000);
    ASSERT_EQ(std::vector<int32_t>{eFirewallFullConeNAT}, m_types);
    Run(m_now + 200000);
    // Each period survived is reported; the periods grow by 15 s below a minute, then by 30 s.
    std::vector<uint32_t> reported;
    for (auto& d : m_durations) reported.push_back(d.second);
    ASSERT_GE(reported.size(), 5u);
    EXPECT_EQ((std::vector<uint32_t>{1000, 16000, 31000, 46000, 61000}),
              std::vector<uint32_t>(reported.begin(), reported.begin() + 5));
    // Every probe after an idle period goes to the other address with the server's port, asks
    // for an answer from the other IP and names the mapped address as where to answer; it
    // leaves at least the period after the request before it.
    uint64_t lastTestI = 0;
    size_t probes = 0;
    for (size_t i = 0; i < m_requests.size(); ++i) {
        const Request& r = m_requests[i];
        if (r.state == CDiscovery::kStateDurationTestI) lastTestI = r.time;
        if (r.state != CDiscovery::kStateDurationProbe) continue;
        EXPECT_EQ("192.0.2.2:3478", r.destination);
        EXPECT_TRUE(r.changeIP);
        EXPECT_FALSE(r.changePort);
        EXPECT_EQ("203.0.113.9:5060", r.responseAddress);
        if (probes < reported.size()) {
            EXPECT_GE(r.time - lastTestI, reported[probes]);
            EXPECT_LT(r.time - lastTestI, reported[probes] + CDiscovery::kWaitTickMs + CDiscovery::kFastTickMs);
        }
        ++probes;
    }
    EXPECT_GE(probes, reported.size());
    EXPECT_EQ(0, m_mappedChanges);

    // A changed external address is reported; a probe that is not answered ends the loop.
    m_mappedOverride = IpAt("203.0.113.10", 5060);
    uint32_t before = static_cast<uint32_t>(m_durations.size());
    for (int i = 0; i < 1000 && m_mappedChanges == 0; ++i) Run(m_now + 1000);
    EXPECT_EQ(1, m_mappedChanges);
    m_dropAnswers = true;
    Run(m_now + 400000);
    EXPECT_EQ(CDiscovery::kStateIdle, m_discovery.GetState());
    EXPECT_EQ(0u, m_interval);
    EXPECT_LE(m_durations.size(), before + 1u);
}

TEST(KeepAliveDuration, Steps) {
    const std::pair<uint64_t, uint64_t> cases[] = {
        {1000, 16000},        {59999, 74999},        {60000, 90000},           {299999, 329999},
        {300000, 360000},     {599999, 659999},      {600000, 900000},         {1800000, 3600000},
        {86399999, 88199999}, {86400000, 172800000}, {4233600000, 4233600000}, {4200000000, 4233600000},
    };
    for (auto [from, to] : cases) EXPECT_EQ(to, CDiscovery::NextKeepAliveDuration(from)) << from;
}

TEST_F(Classification, IgnoresAnswersThatAreNotItsOwn) {
    Start({"full cone", false, true, false, TNetwork::kOpen, 0});
    m_dropAnswers = true;
    m_discovery.RunStateMachine(m_now);
    ASSERT_EQ(1u, m_requests.size());
    TSTUNMessage foreign;
    foreign.type = TSTUNMessage::kBindingRequest;
    std::vector<uint8_t> wrongTransaction = Answer(foreign, IpAt("203.0.113.9", 5060), C, S);
    EXPECT_FALSE(
        m_discovery.HandlePacket(wrongTransaction.data(), static_cast<uint32_t>(wrongTransaction.size()), S, kLocal));
    EXPECT_EQ(CDiscovery::kStateTestI, m_discovery.GetState());
    EXPECT_TRUE(m_discovery.IsSTUNServerAddress(S));
    EXPECT_FALSE(m_discovery.IsSTUNServerAddress(IpAt("192.0.2.1", 0)));
    EXPECT_FALSE(m_discovery.IsSTUNServerAddress(IpAt("192.0.2.3", 3478)));
    m_discovery.Stop();
    EXPECT_EQ(0u, m_interval);
    EXPECT_FALSE(
        m_discovery.HandlePacket(wrongTransaction.data(), static_cast<uint32_t>(wrongTransaction.size()), S, kLocal));
}

}  // namespace
