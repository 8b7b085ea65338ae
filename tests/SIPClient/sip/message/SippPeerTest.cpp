// A real peer on loopback: sipp's built-in caller scenario sends INVITE, ACK and BYE to a
// socket this test opens. Each datagram must parse with the expected fields, and the answers
// (100 Trying, 200 OK with SDP, 200 OK to the BYE) are built and written by the message
// library, so sipp's own success says the written text is sound SIP too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "support/PeerProcess.h"

namespace {

using namespace std::chrono_literals;

// UDP socket bound to a loopback port the system picks. Port stays 0 if creating, binding or
// naming the socket fails, and the test checks for that before starting sipp.
class CLoopbackSocket {
public:
    CLoopbackSocket() {
        // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~CLoopbackSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int Port() const { return m_port; }

    // One datagram, or an empty text when none came before the deadline.
    std::string Receive(std::chrono::milliseconds deadline, sockaddr_in* from) {
        // A timeout and a poll error both return empty text.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return {};
        // 65536 bytes is enough for any UDP datagram.
        char buffer[65536];
        // from receives the sender's address, which the answers are then sent back to.
        socklen_t len = sizeof *from;
        ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &len);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // A failed Write fails the test and returns before anything is sent.
    void Send(const CQspSIPMessage& message, const sockaddr_in& to) {
        char* text = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(message.Write(&text, &length));
        ::sendto(m_fd, text, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        QspFreeSIPMessageText(text);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The next request of the given method (retransmissions of earlier ones are skipped).
bool ReceiveRequest(CLoopbackSocket& socket, CQspSIPMessage::TMethod method, std::string* text, sockaddr_in* from) {
    // Waits up to 15 seconds in 500 ms polls. Datagrams that do not parse, responses, and requests
    // with another method are skipped, so retransmitted INVITEs are passed over while waiting for
    // the ACK.
    auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        *text = socket.Receive(500ms, from);
        if (text->empty()) continue;
        CQspSIPMessage probe(text->data(), static_cast<uint32_t>(text->size()));
        if (!probe.IsInvalid() && probe.m_bRequest && probe.m_eMethod == method) return true;
    }
    return false;
}

// A response copying what RFC 3261 says a response copies from its request.
void Answer(CLoopbackSocket& socket, const CQspSIPMessage& request, uint32_t code, const sockaddr_in& to,
            const std::string& sdp = {}) {
    CQspSIPMessage response(code);
    // The lambda fills a list from the request's Vias and hands it to SetVias in one expression.
    response.SetVias([&] {
        CQspSIPURLList vias;
        request.GetVias(&vias);
        return vias;
    }());
    response.SetFrom(request.From());
    CQspContact callee = request.To();
    // The 100 carries no To tag. Final answers get a fixed tag, which the ACK check below expects
    // to see.
    if (code >= 200) callee.SetTag("vantro-tag-1");
    response.SetTo(callee);
    response.m_strCallID = request.m_strCallID;
    response.m_nCSeq = request.m_nCSeq;
    response.m_eCSeqMethod = request.m_eCSeqMethod;
    // Only the answer given SDP gets a Contact, the SDP flag and the body.
    if (!sdp.empty()) {
        CQspSIPURL contact;
        contact.Parse(("sip:vantro@127.0.0.1:" + std::to_string(ntohs(to.sin_port))).c_str());
        response.AddContact(contact);
        response.m_bBodyIsSDP = true;
        response.m_strTextBody = sdp.c_str();
    }
    socket.Send(response, to);
}

// Skips when sipp cannot be found. sipp runs its built-in uac scenario from its own free port
// against this socket: one call, one at a time, with user bob in the request URI and a 30 s
// timeout that counts as an error.
TEST(SippPeer, CallFromSippParsesAndOurAnswersSatisfyIt) {
    std::string sipp = vtest::FindProgram("sipp");
    if (sipp.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
    CLoopbackSocket socket;
    ASSERT_NE(socket.Port(), 0);
    int sippPort = vtest::FreePort(true);
    ASSERT_GT(sippPort, 0);
    vtest::TempDir dir;
    vtest::PeerProcess peer;
    ASSERT_TRUE(peer.Start({sipp,
                            "-sn",
                            "uac",
                            "127.0.0.1:" + std::to_string(socket.Port()),
                            "-i",
                            "127.0.0.1",
                            "-p",
                            std::to_string(sippPort),
                            "-s",
                            "bob",
                            "-m",
                            "1",
                            "-l",
                            "1",
                            "-d",
                            "100",
                            "-timeout",
                            "30s",
                            "-timeout_error",
                            "-nostdin",
                            "-max_recv_loops",
                            "1000"},
                           dir.File("sipp.log"), {}, dir.Path()));

    std::string text;
    sockaddr_in from{};
    // The request URI must name bob at this socket's port. The top Via must show UDP and sipp's
    // port, with a branch starting with z9hG4bK, and the body length must equal the SDP text's
    // length.
    ASSERT_TRUE(ReceiveRequest(socket, CQspSIPMessage::eInvite, &text, &from)) << peer.Output();
    CQspSIPMessage invite(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_FALSE(invite.IsInvalid()) << invite.GetInvalidReason();
    EXPECT_EQ(std::string(invite.m_requestURI.GetPart(eQspURLUser).GetUTF8()), "bob");
    EXPECT_EQ(std::string(invite.m_requestURI.GetPart(eQspURLHost).GetUTF8()), "127.0.0.1");
    EXPECT_EQ(std::string(invite.m_requestURI.GetPart(eQspURLPort).GetUTF8()), std::to_string(socket.Port()));
    EXPECT_FALSE(invite.From().GetTag().IsEmpty());
    EXPECT_TRUE(invite.To().GetTag().IsEmpty());
    EXPECT_FALSE(invite.m_strCallID.IsEmpty());
    EXPECT_EQ(invite.m_nCSeq, 1u);
    EXPECT_EQ(invite.m_eCSeqMethod, CQspSIPMessage::eInvite);
    EXPECT_EQ(invite.m_nMaxForwards, 70u);
    CQspSIPURL via;
    invite.GetTopVia(&via);
    EXPECT_EQ(std::string(via.GetPart(eQspURLTransport).GetUTF8()), "UDP");
    EXPECT_EQ(std::string(via.GetPart(eQspURLPort).GetUTF8()), std::to_string(sippPort));
    EXPECT_EQ(std::string(via.GetParameter("branch").GetUTF8()).rfind("z9hG4bK", 0), 0u);
    EXPECT_TRUE(invite.m_bBodyIsSDP);
    EXPECT_NE(std::string(invite.m_strTextBody.GetUTF8()).find("m=audio"), std::string::npos);
    EXPECT_EQ(invite.m_nBodyLength, static_cast<uint32_t>(invite.m_strTextBody.GetLength()));
    EXPECT_FALSE(invite.Contacts().IsEmpty());
    EXPECT_TRUE(invite.HasMandatoryHeaders());

    // A 100 Trying first, then a 200 OK carrying a minimal SDP with one audio stream.
    Answer(socket, invite, 100, from);
    Answer(socket, invite, 200, from,
           "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n");

    ASSERT_TRUE(ReceiveRequest(socket, CQspSIPMessage::eAck, &text, &from)) << peer.Output();
    CQspSIPMessage ack(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(std::string(ack.m_strCallID.GetUTF8()), invite.m_strCallID.GetUTF8());
    EXPECT_EQ(ack.m_eCSeqMethod, CQspSIPMessage::eAck);
    // The ACK carries the To tag from the 200, which shows that sipp read the written response.
    EXPECT_EQ(std::string(ack.To().GetTag().GetUTF8()), "vantro-tag-1");

    ASSERT_TRUE(ReceiveRequest(socket, CQspSIPMessage::eBye, &text, &from)) << peer.Output();
    CQspSIPMessage bye(text.data(), static_cast<uint32_t>(text.size()));
    // The BYE is sipp's second request in the call, so it has CSeq 2 and the INVITE's From tag.
    EXPECT_EQ(bye.m_nCSeq, 2u);
    EXPECT_EQ(bye.m_eCSeqMethod, CQspSIPMessage::eBye);
    EXPECT_EQ(std::string(bye.From().GetTag().GetUTF8()), invite.From().GetTag().GetUTF8());
    Answer(socket, bye, 200, from);

    // sipp's exit status is expected to be 0 within 20 s. Since sipp acts on the answers written
    // here, that status also judges their text.
    EXPECT_EQ(peer.WaitExit(20s), 0) << peer.Output();
}

}  // namespace
