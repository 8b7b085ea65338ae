// Dialogs and transactions against sipp on loopback. A small host runs CQspSIPCall over a
// real UDP socket on a port the system picks, with a real clock and short retransmission
// settings; sipp plays the other side from the scenarios in tests/data/sipp (txn_*.xml) and
// its own verdict (exit code 0) says our messages were sound SIP and came in the right order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SIPClient/sip/dialog/CQspSIPCall.h"
#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"

namespace {

using namespace std::chrono_literals;

struct TSippWire {
    uint64_t at;
    bool request;
    CQspSIPMessage::TMethod method;  // the CSeq method of a response
    uint32_t status;
    uint32_t cseq;
    int port;
    std::string text;
};

struct TUpdate {
    std::string callId;
    CQspSIPMessage::TMethod method;
    uint32_t status;
    bool server;
};

class CLoopbackHost : public IQspSIPCallHost {
public:
    vtest::LoopbackUdp socket;
    TQspSIPTimings timings;
    CQspDigestNonceCounter counter;
    std::map<std::string, std::unique_ptr<CQspSIPCall>> calls;
    std::vector<TSippWire> wire;
    std::vector<TUpdate> updates;
    uint32_t guids = 0, randoms = 7000;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    CLoopbackHost() {
        // Short settings keep the runs brief; the non-INVITE cap stays at T2.
        timings.nT1 = 250;
        timings.nTimerB = 2000;
        timings.nByeTimerF = 2000;
        timings.nProvisionalTimeOut = 8000;
    }

    uint64_t Now() const {
        return 1000 + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
    }
    std::string Self() const { return "127.0.0.1:" + std::to_string(socket.Port()); }

    const TQspSIPTimings& Timings() const override { return timings; }
    GUID NewGuid() override {
        GUID g{};
        g.Data1 = ++guids;
        g.Data2 = static_cast<uint16_t>(::getpid());
        return g;
    }
    uint32_t Random() override { return ++randoms; }
    uint64_t GetTimeMs() const override { return Now(); }
    void Send(const CQspSIPMessage& m, const CLbIpAddress& destination) override {
        std::string text;
        m.AppendText(&text);
        wire.push_back({Now(), m.m_bRequest, m.m_bRequest ? m.m_eMethod : m.m_eCSeqMethod, m.m_nStatusCode, m.m_nCSeq,
                        destination.GetPort(), text});
        if (destination.GetPort() != 0) socket.SendTo(text, destination.GetPort());
    }
    void OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& r, const TCallInfo&) override {
        updates.push_back({call.m_strCallID.GetUTF8(), r.Method(), r.Status(), r.IsServerTransaction()});
    }
    CQspSIPURL LocalVia(int32_t) const override { return CQspSIPURL(CLbString(("sip:" + Self()).c_str())); }
    CQspSIPURL LocalContact(int32_t) const override { return CQspSIPURL(CLbString(("sip:vantro@" + Self()).c_str())); }
    CLbString MakeSDP(CQspSIPCall&, const CQspSIPRequest&, bool) override {
        return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    }
    CQspDigestNonceCounter* NonceCounter(int32_t) override { return &counter; }
    bool GetLogin(int32_t, CLbString* user, CLbString* password) const override {
        *user = "alice";
        *password = "Circle Of Life";
        return true;
    }

    // An outgoing dialog towards the given next hops.
    CQspSIPCall& NewCall(const std::string& callId, const std::vector<int>& ports) {
        auto call = std::make_unique<CQspSIPCall>(this, 0, CLbString(callId.c_str()));
        for (int p : ports) call->m_destinations.push_back(CLbIpAddress(0x7f000001u, static_cast<uint16_t>(p)));
        call->m_local.SetURL(CQspSIPURL(CLbString("sip:alice@vantro.test")));
        CQspSIPCall& ref = *call;
        calls[callId] = std::move(call);
        return ref;
    }
    void Ask(CQspSIPCall& call, int32_t kind, const std::string& target = {}) {
        TCallInfo info;
        info.nKind = kind;
        if (!target.empty()) info.urls[4] = CQspSIPURL(CLbString(target.c_str()));
        call.NewRequest(info);
    }

    // Receives and steps (every 50 ms) until cond holds or the deadline passes.
    bool RunUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        uint64_t lastStep = 0;
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            int from = 0;
            const std::string text = socket.Receive(10ms, &from);
            if (!text.empty()) Dispatch(text, from);
            const uint64_t now = Now();
            if (now >= lastStep + 50) {
                lastStep = now;
                for (auto& [id, call] : calls) call->Step(now, true);
            }
        }
        return true;
    }
    void Run(std::chrono::milliseconds span) {
        RunUntil([] { return false; }, span);
    }

    size_t Count(bool request, CQspSIPMessage::TMethod method, uint32_t status = 0) const {
        size_t n = 0;
        for (const TSippWire& w : wire)
            if (w.request == request && w.method == method && (request || w.status == status)) ++n;
        return n;
    }
    const TUpdate* LastUpdate(CQspSIPMessage::TMethod method) const {
        for (auto it = updates.rbegin(); it != updates.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }
    // The final status a request of ours ended with, waiting for it a while (the peer may
    // have sent it just before it ended); 0 when none came.
    uint32_t FinalStatus(CQspSIPMessage::TMethod method) {
        auto final = [&] {
            const TUpdate* u = LastUpdate(method);
            return u != nullptr && u->status >= 200;
        };
        RunUntil(final, std::chrono::seconds(10));
        return final() ? LastUpdate(method)->status : 0;
    }

private:
    void Dispatch(const std::string& text, int fromPort) {
        CQspSIPMessage m(text.data(), static_cast<uint32_t>(text.size()));
        if (m.IsInvalid()) return;
        const std::string callId = m.m_strCallID.GetUTF8();
        auto it = calls.find(callId);
        if (it == calls.end()) {
            // A request outside every dialog starts one; a stray ACK or CANCEL does not.
            if (!m.m_bRequest || m.m_eMethod == CQspSIPMessage::eAck || m.m_eMethod == CQspSIPMessage::eCancel) return;
            it = calls.emplace(callId, std::make_unique<CQspSIPCall>(this, 0, CLbString(callId.c_str()))).first;
        }
        it->second->OnMessage(m, CLbIpAddress(0x7f000001u, static_cast<uint16_t>(fromPort)), Now());
    }
};

class SippTransactions : public ::testing::Test {
protected:
    void SetUp() override {
        sipp = vtest::FindProgram("sipp");
        if (sipp.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
        ASSERT_GT(host.socket.Port(), 0);
    }
    // sipp as the callee (or registrar) of the scenario, on a picked port.
    int StartServer(const char* scenario) {
        const int port = vtest::FreePort(true);
        EXPECT_GT(port, 0);
        EXPECT_TRUE(peer.Start({sipp, "-sf", std::string(VANTRO_SIPP_DIR) + "/" + scenario, "-i", "127.0.0.1", "-p",
                                std::to_string(port), "-m", "1", "-timeout", "30s", "-nostdin", "-trace_err"},
                               dir.File("sipp.log"), {}, dir.Path()));
        EXPECT_TRUE(vtest::WaitFor([&] { return vtest::UdpPortBound(port); }, 20s)) << peer.Output();
        return port;
    }
    // sipp as the caller of the scenario, sending to our socket.
    void StartClient(const char* scenario) {
        const int port = vtest::FreePort(true);
        ASSERT_GT(port, 0);
        ASSERT_TRUE(
            peer.Start({sipp, "-sf", std::string(VANTRO_SIPP_DIR) + "/" + scenario, host.Self(), "-i", "127.0.0.1",
                        "-p", std::to_string(port), "-m", "1", "-l", "1", "-timeout", "30s", "-nostdin", "-trace_err"},
                       dir.File("sipp.log"), {}, dir.Path()));
    }
    // Keeps our side running until sipp ends; its exit code.
    int FinishPeer(std::chrono::milliseconds deadline = 30s) {
        host.RunUntil([&] { return !peer.Running(); }, deadline);
        return peer.WaitExit(1s);
    }
    std::string Diagnose() {
        std::string out = peer.Output() + vtest::ReadFile(ErrorsFile());
        for (const TSippWire& w : host.wire) out += "\n--- sent at " + std::to_string(w.at) + "\n" + w.text;
        return out;
    }
    std::string ErrorsFile() {
        // sipp names its error trace after the scenario and its pid.
        std::string found;
        std::system(("ls " + dir.Path() + "/*_errors.log > " + dir.File("errs.txt") + " 2>/dev/null").c_str());
        std::string list = vtest::ReadFile(dir.File("errs.txt"));
        if (!list.empty()) found = list.substr(0, list.find('\n'));
        return found;
    }

    std::string sipp;
    vtest::TempDir dir;
    vtest::PeerProcess peer;
    CLoopbackHost host;
};

TEST_F(SippTransactions, UnansweredInviteIsResentThenTimesOut) {
    const int port = StartServer("txn_uas_noanswer.xml");
    CQspSIPCall& call = host.NewCall("noanswer@vantro", {port});
    host.Ask(call, TCallInfo::eInvite, "sip:bob@127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(host.FinalStatus(CQspSIPMessage::eInvite), 408u) << Diagnose();
    // 0, 0.25, 0.75, 1.75 s, then the deadline of the uncapped schedule: 1.75 + 2 s.
    ASSERT_EQ(host.Count(true, CQspSIPMessage::eInvite), 4u) << Diagnose();
    const uint64_t first = host.wire[0].at;
    const uint64_t want[] = {0, 250, 750, 1750};
    // The times are taken as each message leaves, after it was built: the first may leave
    // a little after its schedule started.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(host.wire[i].at - first + 50, want[i]) << i;
        EXPECT_LE(host.wire[i].at - first, want[i] + 150 * (i + 1)) << i;
    }
    EXPECT_TRUE(call.HasEnded());
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
}

TEST_F(SippTransactions, ChallengedInviteIsRetriedWithCredentials) {
    const int port = StartServer("txn_uas_auth.xml");
    CQspSIPCall& call = host.NewCall("auth@vantro", {port});
    host.Ask(call, TCallInfo::eInvite, "sip:bob@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(host.RunUntil(
        [&] {
            const TUpdate* u = host.LastUpdate(CQspSIPMessage::eInvite);
            return u != nullptr && u->status >= 200;
        },
        10s))
        << Diagnose();
    ASSERT_EQ(host.LastUpdate(CQspSIPMessage::eInvite)->status, 200u) << Diagnose();
    // INVITE, ACK of the 401, INVITE again with the next CSeq and Authorization, ACK.
    std::vector<const TSippWire*> invites;
    for (const TSippWire& w : host.wire)
        if (w.request && w.method == CQspSIPMessage::eInvite) invites.push_back(&w);
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(invites[1]->cseq, invites[0]->cseq + 1);
    EXPECT_EQ(invites[0]->text.find("Authorization:"), std::string::npos);
    EXPECT_NE(invites[1]->text.find("Authorization: Digest"), std::string::npos);
    EXPECT_EQ(host.Count(true, CQspSIPMessage::eAck), 2u);
    host.Ask(call, TCallInfo::eHangUp);
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
    EXPECT_EQ(host.FinalStatus(CQspSIPMessage::eBye), 200u);
}

TEST_F(SippTransactions, HangUpWhileRingingCancelsAndAcknowledges487) {
    const int port = StartServer("txn_uas_cancel.xml");
    CQspSIPCall& call = host.NewCall("cancel@vantro", {port});
    host.Ask(call, TCallInfo::eInvite, "sip:bob@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(host.RunUntil([&] { return host.LastUpdate(CQspSIPMessage::eInvite) != nullptr; }, 10s)) << Diagnose();
    EXPECT_EQ(host.LastUpdate(CQspSIPMessage::eInvite)->status, 180u);
    host.Ask(call, TCallInfo::eHangUp);
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
    EXPECT_EQ(host.FinalStatus(CQspSIPMessage::eInvite), 487u);
    EXPECT_GE(host.Count(true, CQspSIPMessage::eCancel), 1u);
    EXPECT_GE(host.Count(true, CQspSIPMessage::eAck), 1u);
    EXPECT_EQ(host.Count(true, CQspSIPMessage::eBye), 0u);
    EXPECT_TRUE(call.HasEnded());
}

TEST_F(SippTransactions, AnswerCrossingTheCancelGetsAckThenBye) {
    const int port = StartServer("txn_uas_crossing.xml");
    CQspSIPCall& call = host.NewCall("crossing@vantro", {port});
    host.Ask(call, TCallInfo::eInvite, "sip:bob@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(host.RunUntil([&] { return host.LastUpdate(CQspSIPMessage::eInvite) != nullptr; }, 10s)) << Diagnose();
    host.Ask(call, TCallInfo::eHangUp);
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
    // The order on the wire: CANCEL, then the ACK of the answer, then BYE.
    std::vector<CQspSIPMessage::TMethod> order;
    for (const TSippWire& w : host.wire)
        if (w.request && (order.empty() || order.back() != w.method)) order.push_back(w.method);
    EXPECT_EQ(order, (std::vector<CQspSIPMessage::TMethod>{CQspSIPMessage::eInvite, CQspSIPMessage::eCancel,
                                                           CQspSIPMessage::eAck, CQspSIPMessage::eBye}))
        << Diagnose();
    EXPECT_EQ(host.FinalStatus(CQspSIPMessage::eBye), 200u);
}

TEST_F(SippTransactions, TimeOutOnFirstAddressMovesToTheNext) {
    vtest::LoopbackUdp silent;  // bound, never read: nothing answers there
    ASSERT_GT(silent.Port(), 0);
    const int port = StartServer("txn_uas_register.xml");
    CQspSIPCall& call = host.NewCall("register@vantro", {silent.Port(), port});
    call.m_remote.SetURL(CQspSIPURL(CLbString("sip:vantro.test")));
    host.Ask(call, TCallInfo::eRegister);
    ASSERT_TRUE(host.RunUntil([&] { return host.LastUpdate(CQspSIPMessage::eRegister) != nullptr; }, 10s))
        << Diagnose();
    EXPECT_EQ(host.LastUpdate(CQspSIPMessage::eRegister)->status, 200u);
    ASSERT_GE(host.wire.size(), 2u);
    EXPECT_EQ(host.wire.front().port, silent.Port());
    EXPECT_EQ(host.wire.back().port, port);
    // The registrar's grant is read from our binding's Contact.
    EXPECT_EQ(call.Transaction(call.TransactionCount() - 1).GrantedExpires(), 120u);
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
}

TEST_F(SippTransactions, CancelGets200And487RepeatedUntilAck) {
    // A wide first interval: the ACK sipp sends after the repeated pair is far ahead of the
    // next repeat.
    host.timings.nT1 = 1000;
    StartClient("txn_uac_cancel.xml");
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
    ASSERT_EQ(host.calls.size(), 1u);
    const TUpdate* invite = host.LastUpdate(CQspSIPMessage::eInvite);
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(invite->status, 487u);
    // 487 and the CANCEL's 200 go together, more than once while the ACK is held back, and
    // stop after it.
    const size_t pairs = host.Count(false, CQspSIPMessage::eInvite, 487);
    EXPECT_EQ(pairs, 2u) << Diagnose();
    EXPECT_EQ(host.Count(false, CQspSIPMessage::eCancel, 200), pairs);
    EXPECT_TRUE(host.calls.begin()->second->Transaction(0).IsAcknowledged());
    const size_t sent = host.wire.size();
    host.Run(1500ms);
    EXPECT_EQ(host.wire.size(), sent);
}

// sipp answers every repeated response by sending its last request again, so against our
// (correctly) repeated 180 a retransmitting sipp would ping-pong forever; a plain socket
// plays the caller that retransmits its INVITE.
TEST_F(SippTransactions, RetransmittedInviteGetsTheStoredAnswer) {
    vtest::LoopbackUdp caller;
    ASSERT_GT(caller.Port(), 0);
    const std::string invite =
        "INVITE sip:vantro@" + host.Self() +
        " SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(caller.Port()) +
        ";branch=z9hG4bK-again-1\r\n"
        "From: <sip:caller@127.0.0.1>;tag=c1\r\nTo: <sip:vantro@127.0.0.1>\r\nCall-ID: again@caller\r\n"
        "CSeq: 4 INVITE\r\nContact: <sip:caller@127.0.0.1:" +
        std::to_string(caller.Port()) +
        ">\r\n"
        "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    auto receiveStatuses = [&](size_t count) {
        std::vector<std::string> lines;
        host.RunUntil(
            [&] {
                const std::string text = caller.Receive(std::chrono::milliseconds(1));
                if (!text.empty()) lines.push_back(text);
                return lines.size() >= count;
            },
            5s);
        std::vector<std::string> out;
        for (const std::string& l : lines) out.push_back(l.substr(0, l.find("\r\n")));
        return std::make_pair(out, lines);
    };
    ASSERT_TRUE(caller.SendTo(invite, host.socket.Port()));
    auto first = receiveStatuses(2);
    ASSERT_EQ(first.first, (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}));
    ASSERT_TRUE(caller.SendTo(invite, host.socket.Port()));
    auto again = receiveStatuses(1);
    ASSERT_EQ(again.second.size(), 1u);
    EXPECT_EQ(again.second[0], first.second[1]);  // the stored 180, byte for byte
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls.begin()->second->TransactionCount(), 1u);
    size_t reports = 0;
    for (const TUpdate& u : host.updates)
        if (u.method == CQspSIPMessage::eInvite) ++reports;
    EXPECT_EQ(reports, 1u);
}

TEST_F(SippTransactions, OptionsAndUnknownMethod) {
    StartClient("txn_uac_options.xml");
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
    EXPECT_EQ(host.Count(false, CQspSIPMessage::eOptions, 200), 1u);
    EXPECT_TRUE(host.updates.empty());
}

TEST_F(SippTransactions, ByeWithWrongTagGets481AndTheRightOneEndsTheCall) {
    StartClient("txn_uac_bye.xml");
    ASSERT_TRUE(host.RunUntil([&] { return host.LastUpdate(CQspSIPMessage::eInvite) != nullptr; }, 10s)) << Diagnose();
    ASSERT_EQ(host.calls.size(), 1u);
    CQspSIPCall& call = *host.calls.begin()->second;
    host.Ask(call, TCallInfo::eAnswer200);
    EXPECT_EQ(FinishPeer(), 0) << Diagnose();
    EXPECT_EQ(host.Count(false, CQspSIPMessage::eBye, 481), 1u) << Diagnose();
    EXPECT_GE(host.Count(false, CQspSIPMessage::eBye, 200), 1u);
    EXPECT_TRUE(call.HasEnded());
    // Only the right BYE reached the module.
    size_t byeReports = 0;
    for (const TUpdate& u : host.updates)
        if (u.method == CQspSIPMessage::eBye) ++byeReports;
    EXPECT_EQ(byeReports, 1u);
}

}  // namespace
