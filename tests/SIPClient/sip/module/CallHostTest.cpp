// The module as host of its dialogs, seen on the wire: our INVITE carries our offer, a 2xx the
// answer to the peer's offer (488 when it cannot be answered), the hold re-INVITE is sendonly,
// REGISTER asks for the configured Expires and 0 at close, responses follow the Via rule, and
// the dialogs run on the module's clock.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/sip/lines/LinesFixture.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

using Strings = std::vector<std::string>;
using vtest::HeaderOf;
using vtest::ResponseTo;
using vtest::IncomingInvite;

// Everything after the first blank line, which is the message body; a message with no blank line
// gives an empty string.
std::string Body(const std::string& message) {
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : message.substr(at + 4);
}

// Prefixing "\r\n" lets a line at the very start match too, and the index found in the prefixed
// text is also where the line starts in sdp. For example, "o=" in "v=0\r\no=…" is found at 5 in
// both. The result runs to the next CRLF (or to the end) without it, and is empty when no line
// starts that way.
std::string SDPLine(const std::string& sdp, const std::string& start) {
    const size_t at = ("\r\n" + sdp).find("\r\n" + start);
    if (at == std::string::npos) return std::string();
    return sdp.substr(at, sdp.find("\r\n", at) - at);
}

// The payload numbers of the m= line, in order.
Strings Payloads(const std::string& sdp) {
    // The m= line reads "m=audio <port> <proto> <payloads…>", so the first three words are
    // skipped; no m= line gives an empty list.
    std::istringstream in(SDPLine(sdp, "m=audio "));
    std::string word;
    Strings out;
    for (int i = 0; in >> word; ++i)
        if (i >= 3) out.push_back(word);
    return out;
}

// The o= session id and version.
std::pair<std::string, std::string> Origin(const std::string& sdp) {
    // The o= fields are username, session id and session version, in that order.
    std::istringstream in(SDPLine(sdp, "o="));
    std::string user, id, version;
    in >> user >> id >> version;
    return {id, version};
}

// Bob's offer from port 40000, with the address used in both o= and c=; the attribute lines must
// bring their own trailing CRLFs.
std::string OfferOf(const std::string& media, const std::string& attributes, const std::string& address = "127.0.0.1") {
    return "v=0\r\no=bob 7 7 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address +
           "\r\nt=0 0\r\nm=audio 40000 RTP/AVP " + media + "\r\n" + attributes;
}

// Tests the module through the lines fixture's fake wire: sent messages are read back from
// m_sip->sent, and incoming ones go in through Feed.
class CallHost : public vtest::LinesFixture {
protected:
    // Line 1 dialled to bob, through the start-up handshake: the INVITE as sent.
    std::string Dial() {
        // Call, RTP ready and the announcement played are the steps the outgoing call needs before
        // its INVITE goes out; an empty string means none was sent.
        m_sip->RequestCall(1, "sip:bob@127.0.0.1:5099", 0, "");
        m_sip->NotifyRTPReady(1, 40010, 40012);
        m_sip->NotifyAudioAdBeginPlayed(1);
        const Strings invites = m_sip->SentStartingWith("INVITE ");
        return invites.empty() ? std::string() : invites.back();
    }
    // An incoming call with the offer, ringing on line 1 and answered by selecting it.
    TQspLineInfo* Answer(const std::string& callId, const std::string& sdp) {
        Feed(IncomingInvite(callId, "alice", "", sdp));
        TQspLineInfo* line = m_sip->FindLineByCallID(CLbString(callId.c_str()));
        if (line == nullptr) return nullptr;
        m_sip->NotifyRTPReady(1, 40020, 40022);
        Tick();
        m_sip->RequestLineSelect(1);
        return line;
    }
    // A re-INVITE from bob inside the answered call "in-re".
    std::string ReInvite(const std::string& ourTag, const std::string& sdp, int cseq) {
        // The branch carries the CSeq, so each re-INVITE is a new transaction; the To tag must be
        // the one our 200 gave, or the request falls outside the dialog.
        return "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-re" +
               std::to_string(cseq) +
               "\r\nFrom: \"Bob B\" <sip:bob@127.0.0.1:5099>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>;tag=" + ourTag +
               "\r\nCall-ID: in-re\r\nCSeq: " + std::to_string(cseq) +
               " INVITE\r\nContact: <sip:bob@127.0.0.1:5099>\r\nContent-Type: application/sdp\r\nContent-Length: " +
               std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    }
};

TEST_F(CallHost, OurInviteOffersOurCodecsOnTheLinePort) {
    Start();
    const std::string invite = Dial();
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(HeaderOf(invite, "Content-Type"), "application/sdp");
    const std::string sdp = Body(invite);
    // The mapped RTP port: the account has no internal-address rule here.
    EXPECT_EQ(SDPLine(sdp, "m="), "m=audio 40012 RTP/AVP 0 8 3 18 97 101");
    EXPECT_EQ(SDPLine(sdp, "c="), "c=IN IP4 127.0.0.1");
    EXPECT_NE(sdp.find("\r\na=sendrecv\r\n"), std::string::npos);
    // The header must count the body exactly, as a mismatch would cut or pad the SDP on the wire.
    EXPECT_EQ(HeaderOf(invite, "Content-Length"), std::to_string(sdp.size()));

    // Unanswered, it is sent again with the same body.
    Advance(2000);
    Tick();
    const Strings invites = m_sip->SentStartingWith("INVITE ");
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(Body(invites[1]), sdp);
}

TEST_F(CallHost, HoldReInviteIsSendonlyWithANewVersionOfTheSameSession) {
    Start();
    const std::string invite = Dial();
    ASSERT_FALSE(invite.empty());
    TQspLineInfo* line = m_sip->GetLineInfo(1);
    // The 200 carries bob's answer to our offer, and that is what connects the line.
    Feed(ResponseTo(invite, 200, "OK",
                    OfferOf("0 101", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n")));
    ASSERT_EQ(line->m_nState, eLineStateConnected);
    Advance(5000);
    // Putting the line on hold sends the re-INVITE at once, with no tick in between.
    m_sip->SetLineState(line, eLineStatePlacingOnHold);
    const Strings invites = m_sip->SentStartingWith("INVITE ");
    ASSERT_EQ(invites.size(), 2u);
    const std::string held = Body(invites[1]);
    EXPECT_NE(held.find("\r\na=sendonly\r\n"), std::string::npos);
    EXPECT_EQ(held.find("a=sendrecv"), std::string::npos);
    // The session id stays the same while the version changes, which is how a peer tells a
    // modified offer of the same session.
    EXPECT_EQ(Origin(held).first, Origin(Body(invite)).first);
    EXPECT_NE(Origin(held).second, Origin(Body(invite)).second);
    EXPECT_NE(HeaderOf(invites[1], "To").find("tag=bobtag"), std::string::npos) << "inside the dialog";
}

TEST_F(CallHost, AnswerListsOnlyCommonCodecsWithTheOffersNumbersAndIsRepeatedUnchanged) {
    Start();
    // G.722 is none of ours; telephone-event comes as 96, not our 101.
    TQspLineInfo* line = Answer("in-answer", OfferOf("9 3 0 96",
                                                     "a=rtpmap:9 G722/8000\r\na=rtpmap:3 GSM/8000\r\n"
                                                     "a=rtpmap:0 PCMU/8000\r\na=rtpmap:96 telephone-event/8000\r\n"));
    ASSERT_NE(line, nullptr);
    const Strings ok = m_sip->SentStartingWith("SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(HeaderOf(ok[0], "Content-Type"), "application/sdp");
    const std::string answer = Body(ok[0]);
    const Strings payloads = Payloads(answer);
    // Compared as a set, so only which codecs appear is checked, not their order.
    EXPECT_EQ(std::set<std::string>(payloads.begin(), payloads.end()), (std::set<std::string>{"3", "0", "96"}));
    EXPECT_NE(answer.find("a=rtpmap:96 telephone-event/8000"), std::string::npos);
    EXPECT_EQ(answer.find("a=rtpmap:101"), std::string::npos);
    // rfind at position 0 tests "starts with": the answer's port is the line's mapped RTP port,
    // 40022.
    EXPECT_EQ(SDPLine(answer, "m=").rfind("m=audio 40022 ", 0), 0u);

    // No ACK yet: the 200 is repeated with the very same answer.
    Advance(2000);
    Tick();
    const Strings again = m_sip->SentStartingWith("SIP/2.0 200");
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(Body(again.back()), answer);
}

TEST_F(CallHost, InviteWithoutOfferGetsOurOfferInThe200) {
    Start();
    TQspLineInfo* line = Answer("in-late", "");
    ASSERT_NE(line, nullptr);
    const Strings ok = m_sip->SentStartingWith("SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    // With no offer to answer, the 200 carries the full offer, as our own INVITE would.
    EXPECT_EQ(SDPLine(Body(ok[0]), "m="), "m=audio 40022 RTP/AVP 0 8 3 18 97 101");
}

TEST_F(CallHost, OfferThatCannotBeAnsweredAnymoreIsRefused488) {
    Start();
    Feed(IncomingInvite("in-gone", "alice", "", vtest::kOfferPcmu));
    TQspLineInfo* line = m_sip->FindLineByCallID("in-gone");
    ASSERT_NE(line, nullptr);
    m_sip->NotifyRTPReady(1, 40020, 40022);
    Tick();
    // The user turns off the only codec the offer has while the call rings.
    m_sip->RequestAllowCodec(0, false);
    m_sip->RequestLineSelect(1);
    EXPECT_TRUE(m_sip->SentStartingWith("SIP/2.0 200").empty());
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 488").size(), 1u);
    // The server INVITE transaction itself ends with 488, not only the sent text.
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 488u);
    EXPECT_NE(line->m_nState, eLineStateConnected);
}

TEST_F(CallHost, ReInviteIsAnsweredOr488WithTheCallKept) {
    Start();
    TQspLineInfo* line = Answer("in-re", vtest::kOfferPcmu);
    ASSERT_NE(line, nullptr);
    const Strings ok = m_sip->SentStartingWith("SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    const std::string to = HeaderOf(ok[0], "To");
    // The tag is taken to the end of the header, so this relies on the tag being To's last
    // parameter.
    const std::string ourTag = to.substr(to.find(";tag=") + 5);
    // The ACK completes the INVITE; the later clear keeps the re-INVITE checks from counting the
    // first 200.
    Feed(
        "ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-ack1\r\n"
        "From: \"Bob B\" <sip:bob@127.0.0.1:5099>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>;tag=" +
        ourTag + "\r\nCall-ID: in-re\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(line->m_nState, eLineStateConnected);
    m_sip->sent.clear();

    // The peer puts us on hold: the answer receives only.
    Feed(ReInvite(ourTag, OfferOf("0", "a=rtpmap:0 PCMU/8000\r\na=sendonly\r\n"), 2));
    Strings answers = m_sip->SentStartingWith("SIP/2.0 200");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(Body(answers[0]).find("\r\na=recvonly\r\n"), std::string::npos);
    EXPECT_EQ(Payloads(Body(answers[0])), Strings{"0"});

    // An offer with nothing in common is refused; the call stays.
    m_sip->sent.clear();
    Feed(ReInvite(ourTag, OfferOf("9", "a=rtpmap:9 G722/8000\r\n"), 3));
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 488").size(), 1u);
    EXPECT_TRUE(m_sip->SentStartingWith("SIP/2.0 200").empty());
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    // The 488 refuses the offer only: the dialog and its call object live on.
    EXPECT_FALSE(CallOf(line)->HasEnded());
}

// A new offer in the dialog is answered from the phone's own codecs, like the first one:
// neither the first offer nor a narrowing re-offer shrinks what a later one may use, and the
// media moves to the new codec and address.
TEST_F(CallHost, ReInviteMayChangeTheCodecAndTheMediaFollows) {
    Start();
    TQspLineInfo* line = Answer("in-re", vtest::kOfferPcmu);
    ASSERT_NE(line, nullptr);
    const Strings ok = m_sip->SentStartingWith("SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    const std::string to = HeaderOf(ok[0], "To");
    const std::string ourTag = to.substr(to.find(";tag=") + 5);
    ASSERT_EQ(line->m_nState, eLineStateConnected);

    struct Step {
        const char* media;
        const char* attributes;
        const char* address;
        Strings answered;
        int32_t codec;
    };
    // Each step's offer narrows or switches the codec and moves the address. Step two offers PCMU
    // right after a PCMA-only one, and step three gets all three back, so no earlier offer shrinks
    // what is allowed. The expected codec is the first one in the offer.
    const Step steps[] = {
        {"8", "a=rtpmap:8 PCMA/8000\r\n", "127.0.0.2", {"8"}, 8},
        {"0", "a=rtpmap:0 PCMU/8000\r\n", "127.0.0.3", {"0"}, 0},
        {"3 8 0", "a=rtpmap:3 GSM/8000\r\n", "127.0.0.4", {"3", "8", "0"}, 3},
    };
    // Each re-INVITE needs a higher CSeq than the one before in the dialog.
    int cseq = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.media);
        // All logs are cleared per step, so each Has check sees only that step's media and codec
        // calls.
        m_sip->sent.clear();
        rtp.log.Clear();
        codec.log.Clear();
        Feed(ReInvite(ourTag, OfferOf(step.media, step.attributes, step.address), cseq++));
        EXPECT_TRUE(m_sip->SentStartingWith("SIP/2.0 488").empty());
        const Strings answers = m_sip->SentStartingWith("SIP/2.0 200");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(Payloads(Body(answers[0])), step.answered);
        EXPECT_EQ(line->m_nCodecMagicNumber, step.codec);
        EXPECT_TRUE(rtp.log.Has("NotifyPeerMedia(1," + std::string(step.address) + ":40000,1,1,127.0.0.1:5099,0)"));
        EXPECT_TRUE(codec.log.Has("StartCodec(1," + std::to_string(step.codec) + ",0,0)"));
        EXPECT_EQ(line->m_nState, eLineStateConnected);
    }
}

struct ViaCase {
    const char* name;
    const char* via;
    // 5099 is the source port the fixture gives fed datagrams, which is what rport picks.
    uint16_t port;  // where the answer goes (the datagram came from 5099)
};
// Lets test output name the case instead of dumping the struct's bytes.
void PrintTo(const ViaCase& c, std::ostream* os) { *os << c.name; }

class ResponseDestination : public CallHost, public ::testing::WithParamInterface<ViaCase> {};

TEST_P(ResponseDestination, FollowsTheTopVia) {
    Start();
    // OPTIONS gets a 200 without any dialog, so the only thing varied is the Via.
    Feed(std::string("OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: ") + GetParam().via +
         "\r\nFrom: <sip:bob@127.0.0.1>;tag=o1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: opt-1\r\nCSeq: 1 OPTIONS\r\n"
         "Content-Length: 0\r\n\r\n");
    ASSERT_EQ(m_sip->sent.size(), 1u);
    EXPECT_EQ(m_sip->sent[0].text.rfind("SIP/2.0 200", 0), 0u);
    EXPECT_EQ(m_sip->sent[0].to.GetAddress(), 0x7F000001u);
    EXPECT_EQ(m_sip->sent[0].to.GetPort(), GetParam().port);
}

// A sent-by port is used as given, rport sends to the datagram's source instead, and a Via with no
// port falls back to SIP's default port 5060.
INSTANTIATE_TEST_SUITE_P(SIPModule, ResponseDestination,
                         ::testing::Values(ViaCase{"SentByPort", "SIP/2.0/UDP 127.0.0.1:5077;branch=z9hG4bK-o1", 5077},
                                           ViaCase{"RportGoesToTheSource",
                                                   "SIP/2.0/UDP 127.0.0.1:5077;rport;branch=z9hG4bK-o2", 5099},
                                           ViaCase{"NoPortMeans5060", "SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-o3", 5060}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallHost, DialogsRunOnTheModulesClock) {
    Start();
    EXPECT_EQ(m_sip->GetTimeMs(), kStart);
    // With fakeNow at zero, the module's clock must fall between two real readings taken around
    // it, so it reads real time.
    m_sip->fakeNow = 0;
    const uint64_t before = LbGetTimeMs();
    const uint64_t now = m_sip->GetTimeMs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, LbGetTimeMs());
}

class CallHostRegistration : public CallHost {
protected:
    // The account registers to the proxy, with a re-registration period of 1800 seconds that the
    // REGISTER's Expires must reflect.
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1\n"
               "ShouldRegister=1\nPassword=secret\n[settings]\nReregisterProxyInSeconds=1800\n";
    }
};

TEST_F(CallHostRegistration, RegisterAsksForTheConfiguredExpiresAndZeroAtClose) {
    Start();
    // The REGISTER goes out only after listening, the NAT mode and the wizard are reported, and
    // then a tick.
    m_sip->OnListening(0);
    m_sip->NotifyNATMode(0);
    m_sip->NotifyDoneAudioTuningWizard();
    Tick();
    Strings registers = m_sip->SentStartingWith("REGISTER ");
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(HeaderOf(registers[0], "Expires"), "1800");
    EXPECT_NE(HeaderOf(registers[0], "Contact").find(";expires=1800"), std::string::npos);
    Feed(ResponseTo(registers[0], 200, "OK"));

    m_sip->NotifyApplicationClose();
    // The unregister may wait for the close to progress; up to 8 steps of 250 ms are allowed, and
    // the loop stops as soon as a second REGISTER appears.
    for (int i = 0; i < 8 && m_sip->SentStartingWith("REGISTER ").size() < 2; ++i) {
        Advance(250);
        Tick();
    }
    registers = m_sip->SentStartingWith("REGISTER ");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(HeaderOf(registers[1], "Expires"), "0");
    // Both the header and the Contact's parameter must carry 0, so the binding is removed either
    // way the registrar reads it.
    EXPECT_NE(HeaderOf(registers[1], "Contact").find(";expires=0"), std::string::npos);
}

}  // namespace
