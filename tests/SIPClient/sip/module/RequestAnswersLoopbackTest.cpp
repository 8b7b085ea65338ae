// How the phone answers requests it cannot take, over its real socket on loopback: a Require
// naming an extension it lacks gets 420 with Unsupported (RFC 3261 8.2.2.3), an offer with no
// codec in common gets 488 with a Warning (20.43); what it does support is taken as before.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SIPClient/sip/SIPModuleFixture.h"
#include "support/LoopbackUdp.h"

namespace {

using namespace std::chrono_literals;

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

}  // namespace
