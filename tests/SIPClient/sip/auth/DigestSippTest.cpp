// A real registrar on loopback: a sipp server scenario challenges each REGISTER with a 401 and
// checks the retried request's credentials with its own digest code (verifyauth). The right
// password must earn a 200, a wrong one a 403, so sipp's check is known to bite.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SIPClient/sip/auth/QspDigest.h"
#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"

namespace {

using namespace std::chrono_literals;

// Serializes a message into a new string through AppendText, so the same text can be sent on the
// socket and printed when an expectation fails.
std::string Write(const CQspSIPMessage& message) {
    std::string text;
    message.AppendText(&text);
    return text;
}

// Builds a REGISTER from alice whose Via and Contact point at the test's own loopback port, so
// sipp's answers come back to it. The branch joins callId and cseq, so for "reg1@vantro" the first
// request gets branch "z9hG4bKreg1@vantro1" and its retry "z9hG4bKreg1@vantro2": two transactions
// under one Call-ID.
std::unique_ptr<CQspSIPMessage> MakeRegister(int localPort, const std::string& callId, uint32_t cseq) {
    auto reg = std::make_unique<CQspSIPMessage>(CQspSIPMessage::eRegister, CQspSIPURL(CLbString("sip:vantro.test")));
    CQspSIPURL via(CLbString(("sip:127.0.0.1:" + std::to_string(localPort)).c_str()));
    via.SetParameter("branch", CLbString(("z9hG4bK" + callId + std::to_string(cseq)).c_str()));
    via.SetParameter("rport", CLbString(), true);
    reg->AddVia(via);
    CQspContact from(CQspSIPURL(CLbString("sip:alice@vantro.test")));
    from.SetTag("f1");
    reg->SetFrom(from);
    reg->SetTo(CQspContact(CQspSIPURL(CLbString("sip:alice@vantro.test"))));
    reg->AddContact(CQspSIPURL(CLbString(("sip:alice@127.0.0.1:" + std::to_string(localPort)).c_str())));
    reg->m_strCallID = callId.c_str();
    reg->m_nCSeq = cseq;
    reg->m_eCSeqMethod = CQspSIPMessage::eRegister;
    reg->m_bMaxForwardsPresent = true;
    reg->m_nMaxForwards = 70;
    return reg;
}

// The next response, parsed; null when none came in time.
std::unique_ptr<CQspSIPMessage> ReceiveResponse(vtest::LoopbackUdp& socket) {
    // Waits up to 10 s in 500 ms reads. An empty read just loops again, and a datagram that fails
    // to parse or is a request is skipped, so only a valid response ends the wait early.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        std::string text = socket.Receive(500ms);
        if (text.empty()) continue;
        auto msg = std::make_unique<CQspSIPMessage>(text.data(), static_cast<uint32_t>(text.size()));
        if (!msg->IsInvalid() && !msg->m_bRequest) return msg;
    }
    return nullptr;
}

TEST(DigestWithSipp, RegistrarVerifiesOurCredentials) {
    const std::string sipp = vtest::FindProgram("sipp");
    if (sipp.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
    vtest::TempDir dir;
    vtest::LoopbackUdp socket;
    ASSERT_GT(socket.Port(), 0);
    // sipp is given a port found free beforehand, because the test must know where to send before
    // sipp starts.
    const int sippPort = vtest::FreePort(true);
    ASSERT_GT(sippPort, 0);
    vtest::PeerProcess peer;
    // "-m 2" matches the two cases below, so sipp ends by itself after them. WaitExit then reads
    // its exit status.
    ASSERT_TRUE(peer.Start({sipp, "-sf", std::string(VANTRO_SIPP_DIR) + "/register_auth_uas.xml", "-i", "127.0.0.1",
                            "-p", std::to_string(sippPort), "-m", "2", "-timeout", "30s", "-nostdin"},
                           dir.File("sipp.log"), {}, dir.Path()));

    // A REGISTER sent before sipp has bound its UDP port would be lost, so the test polls for the
    // bind for up to 20 s and prints sipp's output if it never comes.
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::UdpPortBound(sippPort); }, 20s)) << peer.Output();

    // One nonce counter serves both cases, while each case builds its own authenticator from it.
    CQspDigestNonceCounter counter;
    struct Case {
        const char* password;
        uint32_t want;
    } cases[] = {{"Circle Of Lie", 403}, {"Circle Of Life", 200}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // Each case has its own Call-ID ("reg1@vantro", then "reg2@vantro"), so sipp treats the
        // two registrations separately.
        const std::string callId = "reg" + std::to_string(++n) + "@vantro";
        ASSERT_TRUE(socket.SendTo(Write(*MakeRegister(socket.Port(), callId, 1)), sippPort));
        auto challenge = ReceiveResponse(socket);
        ASSERT_TRUE(challenge) << peer.Output();
        ASSERT_EQ(challenge->m_nStatusCode, 401u);

        CQspDigestAuthenticator auth(&counter);
        TQspDigestChallenge held;
        // The challenge must carry qop "auth", so the retry has to include a nonce count and a
        // cnonce for sipp to check.
        ASSERT_TRUE(QspReadDigestChallenge(*challenge, &held));
        EXPECT_STREQ(held.qop.GetUTF8(), "auth");
        ASSERT_TRUE(auth.Accept(held));
        // The retry keeps the Call-ID and raises CSeq to 2, as a REGISTER resent after a challenge
        // does.
        auto retry = MakeRegister(socket.Port(), callId, 2);
        auth.Apply(retry.get(), "alice", c.password);
        // A 401 is answered with non-proxy credentials. The proxy flag is false here, so Apply
        // must have put them under that header and not the proxy one.
        ASSERT_NE(retry->GetCredentials(false), nullptr);
        ASSERT_TRUE(socket.SendTo(Write(*retry), sippPort));
        auto answer = ReceiveResponse(socket);
        ASSERT_TRUE(answer) << peer.Output();
        // On a wrong status the retry's full text is printed, showing the credentials sipp judged.
        EXPECT_EQ(answer->m_nStatusCode, c.want) << Write(*retry);
    }
    // sipp exits with 0 only if its scenario ran through, which also covers both verifyauth
    // checks.
    EXPECT_EQ(peer.WaitExit(15s), 0) << peer.Output();
}

}  // namespace
