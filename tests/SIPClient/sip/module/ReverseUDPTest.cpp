// A direct-dial peer behind NAT sends from a port other than the one its URIs name. With
// "settings:ObeyReverseUDPForDirectDialSIP" on and an account that dials IP addresses, the
// phone's next request in the dialog goes to the port the peer last sent from, when it goes to
// that peer's IP address; with it off, to the peer's remote target (its Contact); an account
// with a proxy sends where the dialog's next hop says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

using vtest::HeaderOf;

constexpr uint32_t kLoopback = 0x7F000001;

struct ReverseCase {
    const char* name;
    bool directDial;  // the account's flag
    bool obey;        // the setting
    bool outbound;    // the account sends through an outbound proxy (at 5098)
    uint16_t byePort;
    uint16_t ackPort;  // of our ACK to the peer's 200, in a call we placed
};
void PrintTo(const ReverseCase& c, std::ostream* os) { *os << c.name; }

const ReverseCase kCases[] = {
    // The peer's Contact names 5096, its other URIs no port (5060); it sent from 5099 first and
    // from 5097 last. Without the rule its requests go to its Contact, not to where it sent from.
    {"DirectDialObeys", true, true, false, 5097, 5097},
    {"SettingOff", true, false, false, 5096, 5096},
    // Through an outbound proxy the requests keep going there, whatever the setting.
    {"SettingOffOutboundProxy", true, false, true, 5098, 5098},
    // An account with a proxy on the same IP: requests go to the proxy's port.
    {"NotDirectDial", false, true, false, 5060, 5060},
};

class ReverseUDPFixture : public vtest::SIPModuleFixture {
protected:
    virtual const ReverseCase& Case() const = 0;

    std::string ExtraIni() const override {
        const ReverseCase& c = Case();
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) + "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\n" +
               (c.directDial ? "DirectDialIP=1\n" : "ProxyServer=127.0.0.1\n") +
               (c.outbound ? "OutboundSIPProxy=127.0.0.1:5098\nShouldUseOutboundSIPProxy=1\n" : "") +
               "ShouldRegister=0\n[settings]\nIncomingCallsStartOnLine1=1\nObeyReverseUDPForDirectDialSIP=" +
               (c.obey ? "1" : "0") + "\n";
    }

    // Where the one sent message that starts with `start` went.
    uint16_t PortOf(const std::string& start) const {
        uint16_t port = 0;
        int count = 0;
        for (const auto& s : m_sip->sent)
            if (s.text.rfind(start, 0) == 0) {
                EXPECT_EQ(s.to.GetAddress(), kLoopback) << s.text;
                port = s.to.GetPort();
                ++count;
            }
        EXPECT_EQ(count, 1) << start;
        return port;
    }

    // The peer calls from 5099 and acknowledges our answer from 5097; its Via and From name no
    // port, its Contact 5096. The call is up on line 1; our 200's To (with our tag) is kept.
    void AnswerThePeersCall() {
        Feed(
            "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-rev1\r\n"
            "From: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: rev-in\r\n"
            "CSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:5096>\r\nMax-Forwards: 70\r\n"
            "Content-Type: application/sdp\r\nContent-Length: " +
                std::to_string(std::string(vtest::kOfferPcmu).size()) + "\r\n\r\n" + vtest::kOfferPcmu,
            CLbIpAddress(kLoopback, 5099));
        TQspLineInfo* line = m_sip->FindLineByCallID("rev-in");
        ASSERT_NE(line, nullptr);
        m_sip->NotifyRTPReady(1, 40020, 40022);
        Tick();
        m_sip->RequestLineSelect(1);
        const std::vector<std::string> ok = m_sip->SentStartingWith("SIP/2.0 200");
        ASSERT_EQ(ok.size(), 1u);
        m_ourTo = HeaderOf(ok[0], "To");
        Feed(
            "ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-rev2\r\n"
            "From: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: " +
                m_ourTo + "\r\nCall-ID: rev-in\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
            CLbIpAddress(kLoopback, 5097));
        ASSERT_EQ(line->m_nState, eLineStateConnected);
    }

    std::string m_ourTo;  // the To of our 200 to the peer's INVITE: our tag
};

class ReverseUDP : public ReverseUDPFixture, public ::testing::WithParamInterface<ReverseCase> {
protected:
    const ReverseCase& Case() const override { return GetParam(); }
};

TEST_P(ReverseUDP, ByeOfACallThePeerPlaced) {
    const ReverseCase& c = GetParam();
    StartModule();
    ASSERT_NO_FATAL_FAILURE(AnswerThePeersCall());
    m_sip->RequestLineHangup(1);
    EXPECT_EQ(PortOf("BYE "), c.byePort);
}

// We call the peer at its address without a port; it answers from 5097 with its Contact at
// 5096. Our ACK follows the rule.
TEST_P(ReverseUDP, AckOfACallWePlaced) {
    const ReverseCase& c = GetParam();
    StartModule();
    m_sip->NotifyNATMode(0);
    m_sip->NotifyDoneAudioTuningWizard();
    m_sip->RequestLineSelect(1);
    ASSERT_EQ(m_sip->RequestCall(1, "sip:bob@127.0.0.1", 0, ""), 0);
    m_sip->NotifyRTPReady(1, 40020, 40022);
    m_sip->NotifyAudioAdBeginPlayed(1);
    for (int i = 0; i < 4 && m_sip->SentStartingWith("INVITE ").empty(); ++i) Tick();
    const std::vector<std::string> invites = m_sip->SentStartingWith("INVITE ");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(PortOf("INVITE "), c.outbound ? 5098 : 5060);
    Feed("SIP/2.0 200 OK\r\nVia: " + HeaderOf(invites[0], "Via") + "\r\nFrom: " + HeaderOf(invites[0], "From") +
             "\r\nTo: " + HeaderOf(invites[0], "To") + ";tag=bobtag\r\nCall-ID: " + HeaderOf(invites[0], "Call-ID") +
             "\r\nCSeq: " + HeaderOf(invites[0], "CSeq") +
             "\r\nContact: <sip:bob@127.0.0.1:5096>\r\nContent-Type: application/sdp\r\nContent-Length: " +
             std::to_string(std::string(vtest::kOfferPcmu).size()) + "\r\n\r\n" + vtest::kOfferPcmu,
         CLbIpAddress(kLoopback, 5097));
    EXPECT_EQ(PortOf("ACK "), c.ackPort);
}

INSTANTIATE_TEST_SUITE_P(Accounts, ReverseUDP, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a message of the dialog's peer moves where our requests go: a datagram that merely
// carries the call's Call-ID, from another port of the peer's address, leaves the BYE going to
// where the peer last sent from (5097); a request of the peer inside the dialog from a new port
// moves it there.
struct SourceCase {
    const char* name;
    const char* text;    // sent from 5095; "$TO" is our 200's To (with our tag)
    const char* answer;  // the start of the answer it gets; "" when it is dropped
    uint16_t byePort;
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

const SourceCase kSources[] = {
    {"OptionsWithoutTags",
     "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK-f1\r\n"
     "From: <sip:mallory@127.0.0.1>;tag=forged\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: rev-in\r\n"
     "CSeq: 7 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
     "SIP/2.0 ", 5097},
    {"OptionsWithWrongTags",
     "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK-f2\r\n"
     "From: <sip:bob@127.0.0.1>;tag=forged\r\nTo: <sip:alice@127.0.0.1>;tag=wrong\r\nCall-ID: rev-in\r\n"
     "CSeq: 7 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
     "SIP/2.0 481", 5097},
    {"ByeWithWrongTags",
     "BYE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK-f3\r\n"
     "From: <sip:bob@127.0.0.1>;tag=forged\r\nTo: <sip:alice@127.0.0.1>;tag=wrong\r\nCall-ID: rev-in\r\n"
     "CSeq: 7 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
     "SIP/2.0 481", 5097},
    {"AckWithWrongTags",
     "ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK-f4\r\n"
     "From: <sip:bob@127.0.0.1>;tag=forged\r\nTo: <sip:alice@127.0.0.1>;tag=wrong\r\nCall-ID: rev-in\r\n"
     "CSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
     "", 5097},
    {"ReferWithWrongTags",
     "REFER sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK-f5\r\n"
     "From: <sip:bob@127.0.0.1>;tag=forged\r\nTo: <sip:alice@127.0.0.1>;tag=wrong\r\nCall-ID: rev-in\r\n"
     "CSeq: 7 REFER\r\nRefer-To: <sip:carol@127.0.0.1>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
     "SIP/2.0 403", 5097},
    {"OkWithWrongBranch",
     "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-forged\r\n"
     "From: $TO\r\nTo: <sip:bob@127.0.0.1>;tag=bobtag\r\nCall-ID: rev-in\r\nCSeq: 2 BYE\r\n"
     "Content-Length: 0\r\n\r\n",
     "", 5097},
    // The peer's own tags with a CSeq the dialog has had: refused as out of order.
    {"PeersTagsOldCSeq",
     "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK-f6\r\n"
     "From: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: $TO\r\nCall-ID: rev-in\r\n"
     "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
     "SIP/2.0 500", 5097},
    // The control: the peer's request inside the dialog, from a port it moved to.
    {"PeersRequestInTheDialog",
     "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK-f7\r\n"
     "From: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: $TO\r\nCall-ID: rev-in\r\n"
     "CSeq: 2 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
     "SIP/2.0 200", 5095},
};

class PeerSource : public ReverseUDPFixture, public ::testing::WithParamInterface<SourceCase> {
protected:
    const ReverseCase& Case() const override { return kCases[0]; }  // direct dial, the setting on
};

TEST_P(PeerSource, OnlyTheDialogsPeerMovesTheBye) {
    const SourceCase& c = GetParam();
    StartModule();
    ASSERT_NO_FATAL_FAILURE(AnswerThePeersCall());
    std::string text = c.text;
    const size_t to = text.find("$TO");
    if (to != std::string::npos) text.replace(to, 3, m_ourTo);
    const size_t before = m_sip->sent.size();
    Feed(text, CLbIpAddress(kLoopback, 5095));
    std::string answer;
    for (size_t i = before; i < m_sip->sent.size(); ++i)
        if (m_sip->sent[i].text.rfind("SIP/2.0 ", 0) == 0) answer = m_sip->sent[i].text;
    if (*c.answer == 0) EXPECT_EQ(answer, "");
    else EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    TQspLineInfo* line = m_sip->FindLineByCallID("rev-in");
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->m_nState, eLineStateConnected) << "the call is still up";

    m_sip->RequestLineHangup(1);
    EXPECT_EQ(PortOf("BYE "), c.byePort);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, PeerSource, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
