// How the phone answers requests it cannot take, over its real socket on loopback: a Require
// naming an extension it lacks gets 420 with Unsupported (RFC 3261 8.2.2.3), an offer with no
// codec in common gets 488 with a Warning (20.43); what it does support is taken as before.
// Answers go to the port a request came from, and a Require of any shape draws an answer of a
// few hundred bytes that leaves the socket open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "SIPClient/sip/SIPModuleFixture.h"
#include "support/LoopbackUdp.h"
#include "support/RequireLines.h"

namespace {

using namespace std::chrono_literals;
using vtest::RequireLines;

// An offer of AMR only: nothing the phone can speak.
constexpr const char* kOfferAmrOnly =
    "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\n";

struct TCase {
    const char* name;
    const char* method;
    const char* require;  // "" for no Require header
    const char* sdp;      // INVITE only
    uint32_t status;      // the first answer that is not 100
    const char* unsupported;
    bool warning;
};
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

class RequestAnswers : public vtest::SIPModuleFixture, public ::testing::WithParamInterface<TCase> {
protected:
    std::string Request(const TCase& c, int peerPort) const {
        const std::string method = c.method;
        const std::string sdp = method == "INVITE" ? c.sdp : "";
        const std::string port = std::to_string(peerPort);
        std::string text = method + " sip:alice@127.0.0.1:" + std::to_string(m_port) +
                           " SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:" +
                           port + ";branch=z9hG4bK-" + c.name +
                           ";rport\r\n"
                           "From: \"Bob\" <sip:bob@127.0.0.1:" +
                           port +
                           ">;tag=bobtag\r\n"
                           "To: <sip:alice@127.0.0.1>\r\n"
                           "Call-ID: " +
                           c.name + "@127.0.0.1\r\nCSeq: 1 " + method + "\r\nContact: <sip:bob@127.0.0.1:" + port +
                           ">\r\nMax-Forwards: 70\r\n";
        if (*c.require) text += std::string("Require: ") + c.require + "\r\n";
        if (!sdp.empty()) text += "Content-Type: application/sdp\r\n";
        return text + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    }
};

TEST_P(RequestAnswers, AnswerFirstAfterTrying) {
    const TCase& c = GetParam();
    StartModule(true);
    vtest::LoopbackUdp peer;
    ASSERT_GT(peer.Port(), 0);
    ASSERT_TRUE(peer.SendTo(Request(c, peer.Port()), m_port));
    std::string answer;
    ASSERT_TRUE(PumpUntil([&] {
        const std::string got = peer.Receive(0ms);
        if (!got.empty() && got.rfind("SIP/2.0 100 ", 0) != 0) answer = got;
        return !answer.empty();
    })) << "no answer to "
        << c.method;
    EXPECT_EQ(answer.substr(0, 11), "SIP/2.0 " + std::to_string(c.status)) << answer;
    EXPECT_EQ(vtest::HeaderOf(answer, "Unsupported"), c.unsupported) << answer;
    const std::string warning =
        c.warning ? "305 127.0.0.1:" + std::to_string(m_port) + " \"Incompatible media format\"" : "";
    EXPECT_EQ(vtest::HeaderOf(answer, "Warning"), warning) << answer;
    // The phone sends no Supported header that could disagree with its 420.
    EXPECT_EQ(vtest::HeaderOf(answer, "Supported"), "") << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Module, RequestAnswers,
    ::testing::Values(TCase{"Invite100rel", "INVITE", "100rel", vtest::kOfferPcmu, 420, "100rel", false},
                      TCase{"InvitePrecondition", "INVITE", "precondition", vtest::kOfferPcmu, 420, "precondition",
                            false},
                      TCase{"InviteTimer", "INVITE", "timer", vtest::kOfferPcmu, 420, "timer", false},
                      TCase{"InviteSeveral", "INVITE", "replaces, x-nosuch, 100rel", vtest::kOfferPcmu, 420,
                            "x-nosuch, 100rel", false},
                      TCase{"InviteReplacesRings", "INVITE", "replaces", vtest::kOfferPcmu, 180, "", false},
                      TCase{"InviteRings", "INVITE", "", vtest::kOfferPcmu, 180, "", false},
                      TCase{"OptionsUnknownTag", "OPTIONS", "x-nosuch", "", 420, "x-nosuch", false},
                      TCase{"Options", "OPTIONS", "", "", 200, "", false},
                      TCase{"InviteNoSharedCodec", "INVITE", "", kOfferAmrOnly, 488, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

class LoopbackAnswers : public vtest::SIPModuleFixture {
protected:
    // An OPTIONS from the peer's port, its top Via naming viaPort, with extra header lines.
    std::string Options(const std::string& callId, int viaPort, const std::string& extra = "",
                        const std::string& rport = ";rport") const {
        const std::string port = std::to_string(viaPort);
        return "OPTIONS sip:alice@127.0.0.1:" + std::to_string(m_port) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-" + callId + rport +
               "\r\nFrom: <sip:bob@127.0.0.1:" + port +
               ">;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId +
               "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    // The first answer the peer gets that is not a 100; empty when none comes in time.
    std::string AnswerTo(vtest::LoopbackUdp& peer, std::chrono::milliseconds deadline = 20s) {
        std::string answer;
        PumpUntil(
            [&] {
                const std::string got = peer.Receive(0ms);
                if (!got.empty() && got.rfind("SIP/2.0 100 ", 0) != 0) answer = got;
                return !answer.empty();
            },
            deadline);
        return answer;
    }
};

// RFC 3581 4: the answer goes to the port the request came from, whatever rport value the
// request carried (a sender must not aim our answers at another port).
TEST_F(LoopbackAnswers, GoToTheSourcePortWhateverTheRportSays) {
    StartModule(true);
    vtest::LoopbackUdp peer, elsewhere;
    ASSERT_GT(peer.Port(), 0);
    ASSERT_GT(elsewhere.Port(), 0);
    for (const std::string& rport : {std::string(";rport"), ";rport=" + std::to_string(elsewhere.Port())}) {
        SCOPED_TRACE(rport);
        const std::string callId = "rport-" + std::to_string(rport.size());
        ASSERT_TRUE(peer.SendTo(Options(callId, peer.Port(), "", rport), m_port));
        const std::string answer = AnswerTo(peer, 10s);
        EXPECT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u)
            << "the peer got no answer; at the port its Via named: " << elsewhere.Receive(0ms);
        EXPECT_NE(vtest::HeaderOf(answer, "Via").find(";rport=" + std::to_string(peer.Port())), std::string::npos)
            << answer;
    }
}

// Require values a hostile peer may send, up to a full datagram: the 420 stays a few hundred
// bytes (its Unsupported bounded), and the socket that sent it stays open for everyone else.
struct RequireShape {
    const char* name;
    // The Require header lines; each value under the 8 KB line limit.
    std::function<std::string()> lines;
};
void PrintTo(const RequireShape& c, std::ostream* os) { *os << c.name; }

class RequireShapes : public LoopbackAnswers, public ::testing::WithParamInterface<RequireShape> {};

TEST_P(RequireShapes, DrawASmallAnswerAndLeaveTheSocketOpen) {
    StartModule(true);
    vtest::LoopbackUdp peer;
    ASSERT_GT(peer.Port(), 0);
    const std::string request = Options("shape", peer.Port(), GetParam().lines());
    ASSERT_LE(request.size(), 65507u) << "must fit one datagram";
    ASSERT_TRUE(peer.SendTo(request, m_port));
    const std::string answer = AnswerTo(peer);
    ASSERT_EQ(answer.rfind("SIP/2.0 420 ", 0), 0u) << "no 420 to " << request.size() << " bytes; the socket was opened "
                                                   << m_sip->GetSocketOpenCount() << " times";
    EXPECT_LE(vtest::HeaderOf(answer, "Unsupported").size(), 256u);
    EXPECT_LE(answer.size(), 1024u) << answer.substr(0, 300);
    // The same socket answers the next request.
    ASSERT_TRUE(peer.SendTo(Options("after", peer.Port()), m_port));
    EXPECT_EQ(AnswerTo(peer).rfind("SIP/2.0 200 ", 0), 0u);
    EXPECT_EQ(m_sip->GetSocketOpenCount(), 1u);
    EXPECT_TRUE(m_sip->IsListening());
}

INSTANTIATE_TEST_SUITE_P(
    Module, RequireShapes,
    ::testing::Values(
        RequireShape{"FewTags", [] { return std::string("Require: x-a, 100rel\r\nRequire: timer\r\n"); }},
        // 15,920 distinct tags in 64 KB: the Unsupported that echoed them all was 80 KB.
        RequireShape{"DistinctTagsFullDatagram",
                     [] { return RequireLines(64000, [](int i) { return "t" + std::to_string(i); }); }},
        RequireShape{"DistinctTags41K",
                     [] { return RequireLines(41000, [](int i) { return "x-" + std::to_string(i); }); }},
        RequireShape{"OneTagOverAndOver", [] { return RequireLines(64000, [](int) { return std::string("x-a"); }); }},
        RequireShape{"LongTags",
                     [] { return RequireLines(60000, [](int i) { return std::string(3900, char('a' + i % 26)); }); }},
        RequireShape{"SupportedAmongMany",
                     [] {
                         return RequireLines(64000, [](int i) {
                             return i % 2 == 0 ? std::string("replaces") : "y" + std::to_string(i);
                         });
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
