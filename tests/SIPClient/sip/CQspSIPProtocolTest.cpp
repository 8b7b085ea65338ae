// The SIP module's network edge on a real socket through the connection server, with the user
// interface as a recording stand-in reached through its proxy. The module runs on this test's
// thread, pumped until the awaited event arrives or a deadline passes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbNet/CLbDns.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/auth/QspDigest.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"

#include "support/UnownedPeer.h"

namespace {

using namespace std::chrono_literals;
// Upper bound for each PumpUntil wait; reaching it makes the waiting assertion fail instead of
// leaving the test hanging.
constexpr auto kDeadline = 20s;

class FakeUI : public vtest::Unowned<CLbIgnoringIQspSIPUI> {
public:
    int32_t NotifyAddDiagnosticInformation(const char* text) override {
        // A null text is kept as an empty entry, so there is still one entry for each call.
        diagnostics.emplace_back(text != nullptr ? text : "");
        return 0;
    }
    std::vector<std::string> diagnostics;
    bool Has(const std::string& text) const {
        for (const auto& d : diagnostics)
            if (d.find(text) != std::string::npos) return true;
        return false;
    }
    int Count(const std::string& text) const {
        int n = 0;
        // Counts entries that contain the text, not occurrences: an entry holding the text twice
        // adds one.
        for (const auto& d : diagnostics) n += d.find(text) != std::string::npos;
        return n;
    }
};

// One inbound message the module handed to dispatch: the parsed message, now owned here, the
// sender's address, and the account index (0 for alice, -1 when no account matches, as the INVITE
// to nobody shows).
struct Dispatched {
    std::unique_ptr<CQspSIPMessage> message;
    CLbIpAddress source;
    int32_t proxyId;
};

// The module with its dispatch recorded.
class RecordingSIPProtocol : public CQspSIPProtocol {
public:
    std::vector<Dispatched> dispatched;

protected:
    // Received messages stop here instead of reaching call handling; the moved message stays alive
    // for the test's assertions.
    void DispatchReceived(TQspInbound inbound) override {
        dispatched.push_back({std::move(inbound.message), inbound.source, inbound.proxyId});
    }
};

// A UDP port whose successor is free too, picked below the ephemeral range from this process's
// id so test programs running side by side do not reach for the same ports.
int FreePortWithNext() {
    // The start offset depends on the pid, e.g. pid 1234 gives 1234 * 7 = 8638, so the first
    // candidate is 22000 + 8638 = 30638; the modulo keeps bases within 22000..31999.
    const uint32_t start = (static_cast<uint32_t>(getpid()) * 7) % 10000;
    // Up to 2000 pairs are tried; each step advances by two, so consecutive candidate pairs do not
    // overlap.
    for (uint32_t step = 0; step < 2000; ++step) {
        const int base = 22000 + static_cast<int>((start + 2 * step) % 10000);
        // The pair counts only when each probe reports exactly the port asked for. The probes are
        // destroyed at the end of each iteration, before the base is returned.
        vtest::LoopbackUdp a(base), b(base + 1);
        if (a.Port() == base && b.Port() == base + 1) return base;
    }
    // 0 means no free pair was found; SetUp asserts against it.
    return 0;
}

// Binds 0.0.0.0:port without address reuse, so no other socket can take it.
class PortHolder {
public:
    explicit PortHolder(int port) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~PortHolder() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// Each test gets its own registry files in a fresh temporary folder, settings from INI text, a
// loopback-only resolver, a started connection server, a timer thread and the recording UI
// registered under the SIP UI module id; the module itself is made by StartModule.
class SIPProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char dir[] = "/tmp/vantro-sipm-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // The registry files are redirected into the temporary folder, so each test starts with
        // registry files of its own.
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        // Installs this test's store as the settings instance; TearDown clears it before m_store
        // is destroyed with the fixture.
        CQspSettingsStore::SetInstance(&m_store);
        m_port = FreePortWithNext();
        ASSERT_NE(m_port, 0) << "no free port pair";
        const std::string ini = "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
                                std::to_string(m_port) +
                                "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=vantro.test\n";
        QspParseIniText(ini.c_str(), &m_store.GetIniMap(), false, false);
        // The machine's name server is one on loopback where nothing answers: the domain's
        // service lookups fail at once and never leave this machine.
        const std::string resolv = m_dir + "/resolv.conf";
        std::ofstream(resolv) << "nameserver 127.0.0.1\n";
        LbSetDnsConfigPath(resolv.c_str());
        // The masking test puts this password in a Subject header and expects it absent from the
        // log.
        QspSetSettingPassword(CLbString("general:Password"), CLbString("s3cretPw"), true);
        // Loaded after the INI text and the resolver path are set.
        CQspNetworkSettings::GetInstance().LoadNetworkSettings();
        vplat::EnsureMessageQueue();
        // The module's posted work goes to this thread's queue, which the tests run themselves
        // through Drain and PumpUntil.
        m_thread = vplat::GetCurrentThreadId();
        ASSERT_TRUE(m_server.Start(0));
        // The listen retries in the taken-port test wait on timers, which need this running timer
        // thread.
        m_timerThread = CLbTimer::GetInstance()->Start(10, 0);
        ASSERT_NE(m_timerThread, nullptr);
        // FakeUI is registered on this thread under the SIP UI module id, so the module reaches it
        // through m_uiProxy. Both casts go through IQspSIPUI so the object and reference pointers
        // belong to that interface.
        CLbProxyRegistrar::GetInstance()->RegisterProxy(kModuleGUIDText_CQspSIPUI, 0, m_thread,
                                                        static_cast<IQspSIPUI*>(&m_ui),
                                                        static_cast<ILbReference*>(static_cast<IQspSIPUI*>(&m_ui)),
                                                        m_uiProxy.GetProxy(), m_uiProxy.GetInterface(), nullptr);
    }

    // Shutdown goes in steps with posted work drained between them, so queued messages run while
    // the objects they refer to still exist. The DNS path is reset first so later tests get the
    // default resolver configuration.
    void TearDown() override {
        LbSetDnsConfigPath(nullptr);
        if (m_sip != nullptr) m_sip->Done(5);
        m_server.Stop();
        Drain();
        if (m_sip != nullptr) {
            // Interfaces are unregistered before the module's reference is dropped.
            LbUnregisterInterfaces(*m_sip->GetRegisterListHead());
            m_sip->Unreference();
        }
        Drain();
        CLbProxyRegistrar::GetInstance()->UnregisterProxy(kModuleGUIDText_CQspSIPUI);
        Drain();
        if (m_timerThread != nullptr) CLbTimer::GetInstance()->Stop(m_timerThread);
        Drain();
        CQspSettingsStore::SetInstance(nullptr);
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // The connection server is attached and the interfaces registered on this thread before Init
    // runs in its two phases, 1 then 2. Listening is not awaited here; tests pump until
    // IsListening.
    void StartModule() {
        m_sip = new RecordingSIPProtocol();
        m_sip->InitMembers();
        m_sip->SetConnectionServer(&m_server);
        LbRegisterInterfaces(*m_sip->GetRegisterListHead(), 0, m_thread, nullptr);
        m_sip->Init(1);
        m_sip->Init(2);
    }

    static void Drain() {
        // At most 50 rounds, stopping early once a round runs nothing, so work that keeps
        // reposting itself cannot hang teardown.
        for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {}
    }
    // Runs this thread's posted work until cond holds; false at the deadline. *longest gets the
    // longest single run of posted work.
    static bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds* longest = nullptr) {
        // cond is checked after each run of posted work, with a 2 ms sleep between rounds. longest
        // records the slowest single LbRunPendingWorkMessages call, which the retry test compares
        // with the retry delay.
        auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end) {
            const auto before = std::chrono::steady_clock::now();
            LbRunPendingWorkMessages();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
            if (longest != nullptr && took > *longest) *longest = took;
            if (cond()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    FakeUI m_ui;
    RecordingSIPProtocol* m_sip = nullptr;
    int m_port = 0;

private:
    std::string m_dir;
    CQspSettingsStore m_store;
    uint32_t m_thread = 0;
    CLbConnectionServer m_server{5003};
    CLbTimer::CLbTimerThread* m_timerThread = nullptr;
    CLbProxyIQspSIPUI m_uiProxy;
};

// Needs the sipp program and is skipped without it. sipp sends two requests to the module's port;
// both must be dispatched, stamped and logged.
TEST_F(SIPProtocolTest, SippRequestsAreLoggedStampedAndDispatchedToTheirAccount) {
    const std::string sipp = vtest::FindProgram("sipp");
    if (sipp.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
    StartModule();
    ASSERT_TRUE(PumpUntil([&] { return m_sip->IsListening(); }));
    const std::string established = "Established SIP protocol listen on: 127.0.0.1:" + std::to_string(m_port);
    EXPECT_TRUE(m_ui.Has(established));

    vtest::TempDir dir;
    const int sippPort = vtest::FreePort(true);
    ASSERT_GT(sippPort, 0);
    vtest::PeerProcess peer;
    ASSERT_TRUE(peer.Start(
        {sipp, "127.0.0.1:" + std::to_string(m_port), "-sf", std::string(VANTRO_SIPP_DIR) + "/options_invite_uac.xml",
         "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-timeout", "30s", "-nostdin"},
        dir.File("sipp.log"), {}, dir.Path()));
    // Waits for both messages at the module first, then for sipp's exit status; sipp's output is
    // printed on failure.
    ASSERT_TRUE(PumpUntil([&] { return m_sip->dispatched.size() >= 2; })) << peer.Output();
    EXPECT_EQ(peer.WaitExit(15s), 0) << peer.Output();

    const Dispatched& options = m_sip->dispatched[0];
    ASSERT_TRUE(options.message->m_bRequest);
    EXPECT_EQ(options.message->m_eMethod, CQspSIPMessage::eOptions);
    EXPECT_EQ(options.proxyId, 0) << "alice is account 0";
    EXPECT_EQ(options.source.GetPort(), sippPort);
    CQspSIPURL via;
    options.message->GetTopVia(&via);
    EXPECT_STREQ(via.GetParameter("received").GetUTF8(), "127.0.0.1");
    EXPECT_EQ(std::string(via.GetParameter("rport").GetUTF8()), std::to_string(sippPort));
    EXPECT_EQ(m_sip->GetResponseDestination(*options.message).GetAddressString(true).GetUTF8(),
              "127.0.0.1:" + std::to_string(sippPort));

    const Dispatched& invite = m_sip->dispatched[1];
    EXPECT_EQ(invite.message->m_eMethod, CQspSIPMessage::eInvite);
    EXPECT_EQ(invite.proxyId, -1) << "no account is called nobody";
    invite.message->GetTopVia(&via);
    EXPECT_STREQ(via.GetParameter("received").GetUTF8(), "127.0.0.1");
    // The INVITE's Via carries no rport, so none is added.
    EXPECT_FALSE(via.HasParameter("rport", true)) << "not asked for";
    const char* body = nullptr;
    uint32_t bodyLength = 0;
    invite.message->GetBody(&body, &bodyLength);
    // The SDP body is kept intact through parsing.
    EXPECT_NE(std::string(body, bodyLength).find("m=audio"), std::string::npos);

    // Each message went to the log as its three texts.
    EXPECT_EQ(m_ui.Count("\r\nRECEIVE TIME: "), 2);
    // Each received message logs a RECEIVE line naming its source, so two messages give two of
    // each.
    EXPECT_EQ(m_ui.Count("RECEIVE << 127.0.0.1:" + std::to_string(sippPort) + "\r\n"), 2);
    EXPECT_TRUE(m_ui.Has("OPTIONS sip:alice@vantro.test SIP/2.0"));
    EXPECT_TRUE(m_ui.Has("INVITE sip:nobody@127.0.0.1:" + std::to_string(m_port) + " SIP/2.0"));
}

TEST_F(SIPProtocolTest, HostileDatagramsAreDroppedAndNothingReadsPastThem) {
    StartModule();
    ASSERT_TRUE(PumpUntil([&] { return m_sip->IsListening(); }));
    // A request whose last byte ends the datagram (no NUL follows in the block), a garbage
    // datagram and a request without Call-ID.
    const std::string good =
        "OPTIONS sip:alice@vantro.test SIP/2.0\r\nVia: SIP/2.0/UDP 10.1.1.1;branch=z9hG4bK9\r\n"
        "From: <sip:x@y>;tag=1\r\nTo: <sip:alice@vantro.test>\r\nCall-ID: edge\r\nCSeq: 1 OPTIONS\r\n\r\n";
    const std::string noCallId =
        "OPTIONS sip:alice@vantro.test SIP/2.0\r\nVia: SIP/2.0/UDP 10.1.1.1;branch=z9hG4bK8\r\n"
        "From: <sip:x@y>;tag=1\r\nTo: <sip:alice@vantro.test>\r\nCSeq: 1 OPTIONS\r\n\r\n";
    // Order: garbage, a request missing Call-ID, then the good request; only the last should be
    // dispatched.
    for (const std::string& datagram : {std::string("\x01\x02garbage\xff", 11), noCallId, good}) {
        // Each block is exactly the datagram's length with no terminator after it. No LbHeapFree
        // follows in this loop, so the block is handed to the module with the call.
        auto* block = static_cast<uint8_t*>(LbHeapAlloc(datagram.size()));
        ASSERT_NE(block, nullptr);
        std::memcpy(block, datagram.data(), datagram.size());
        m_sip->OnPacketArrivedFrom(m_sip->GetSocketConnectionId(), CLbIpAddress(0x7F000001, 4000), block,
                                   static_cast<uint32_t>(datagram.size()));
    }
    // Checked without pumping: dispatch happens inside OnPacketArrivedFrom, while the log lines
    // arrive through posted work pumped for below.
    ASSERT_EQ(m_sip->dispatched.size(), 1u);
    EXPECT_STREQ(m_sip->dispatched[0].message->m_strCallID.GetUTF8(), "edge");
    EXPECT_TRUE(PumpUntil([&] { return m_ui.Count("\r\nRECEIVE TIME: ") == 3; })) << "every datagram is logged";
}

// The REGISTER carries the password in Subject and a digest response in Authorization. The peer
// must get them verbatim, while the log must show neither and still show the username.
TEST_F(SIPProtocolTest, SentMessagesAreLoggedWithSecretsMasked) {
    StartModule();
    ASSERT_TRUE(PumpUntil([&] { return m_sip->IsListening(); }));
    vtest::LoopbackUdp peer;
    ASSERT_GT(peer.Port(), 0);

    CQspSIPMessage reg(CQspSIPMessage::eRegister, CQspSIPURL(CLbString("sip:vantro.test")));
    CQspSIPURL via(CLbString("sip:127.0.0.1"));
    via.SetParameter("branch", "z9hG4bK77");
    reg.AddVia(via);
    reg.SetFrom(CQspContact(CQspSIPURL(CLbString("sip:alice@vantro.test"))));
    reg.SetTo(CQspContact(CQspSIPURL(CLbString("sip:alice@vantro.test"))));
    reg.m_strCallID = "send-test";
    reg.m_nCSeq = 1;
    reg.m_eCSeqMethod = CQspSIPMessage::eRegister;
    reg.m_strSubject = "pw s3cretPw";
    reg.SetAuthorization("alice", "r", "n", "0123456789abcdef0123456789abcdef", "sip:vantro.test", "", "MD5", "", "",
                         "");
    m_sip->SendMessage(reg, CLbIpAddress(0x7F000001, static_cast<uint16_t>(peer.Port())));

    std::string wire;
    ASSERT_TRUE(PumpUntil([&] {
        // Receive(0ms) polls without waiting, so the pump keeps running the module's work between
        // polls.
        wire = peer.Receive(0ms);
        return !wire.empty();
    }));
    EXPECT_NE(wire.find("0123456789abcdef0123456789abcdef"), std::string::npos) << "the peer gets the real digest";
    ASSERT_TRUE(PumpUntil([&] { return m_ui.Has("REGISTER sip:vantro.test"); }));
    EXPECT_TRUE(m_ui.Has("\r\nSEND TIME: "));
    EXPECT_TRUE(m_ui.Has("SEND >> 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"));
    EXPECT_FALSE(m_ui.Has("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(m_ui.Has("s3cretPw"));
    EXPECT_TRUE(m_ui.Has("username=\"alice\""));

    // Nothing leaves without a destination.
    m_sip->SendMessage(reg, CLbIpAddress());
    EXPECT_TRUE(peer.Receive(100ms).empty());
}

// The listen address the settings name (127.0.0.1 here) is the one the socket binds: the same
// port on another loopback address stays free for others.
TEST_F(SIPProtocolTest, TheNamedListenAddressIsTheOneBound) {
    if (!vtest::UdpBindable("127.0.0.2", 0)) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    StartModule();
    ASSERT_TRUE(PumpUntil([&] { return m_sip->IsListening(); }));
    EXPECT_FALSE(vtest::UdpBindable("127.0.0.1", m_port));
    EXPECT_TRUE(vtest::UdpBindable("127.0.0.2", m_port)) << "the SIP socket holds every address";
}

TEST_F(SIPProtocolTest, TakenPortMovesOnAfterEightFailedListensWhileTheThreadKeepsServing) {
    // The port is held on every address before the module starts, so each listen there fails and
    // the module must move to m_port + 1, which FreePortWithNext found free.
    PortHolder holder(m_port);
    ASSERT_TRUE(holder.Bound());
    StartModule();
    std::chrono::milliseconds longest{0};
    const std::string next = "Established SIP protocol listen on: 127.0.0.1:" + std::to_string(m_port + 1);
    ASSERT_TRUE(PumpUntil([&] { return m_ui.Has(next); }, &longest)) << "still not listening";
    EXPECT_TRUE(m_sip->IsListening());
    EXPECT_EQ(m_ui.Count("Attempting SIP protocol listen on: 127.0.0.1:" + std::to_string(m_port) + "\r\n"), 7)
        << "the first listen plus seven retries on the taken port";
    // One attempt on the next port: it succeeds at once.
    EXPECT_EQ(m_ui.Count("Attempting SIP protocol listen on: 127.0.0.1:" + std::to_string(m_port + 1) + "\r\n"), 1);
    // The retries waited on a timer: no single run of the thread's work blocked for a retry delay.
    EXPECT_LT(longest.count(), static_cast<long>(CQspSIPProtocol::kListenRetryMs));
}

}  // namespace
