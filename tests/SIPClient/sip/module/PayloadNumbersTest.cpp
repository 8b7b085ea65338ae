// Which payload numbers the RTP manager is told for each codec: media leaves with the numbers of
// the peer's SDP, and arrives with the numbers of our own SDP. When we answer an offer, our
// answer echoes the offer's numbers, so the peer sends speex with its own dynamic number (98
// here, where our configured number is 97 and 98 is iLBC's): the decoder must follow it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

using vtest::SIPModuleFixture;

// A speex offer as linphone makes it: wide band first, narrow band on 98, events on 100.
const char* const kSpeexOffer =
    "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 97 98 100\r\na=rtpmap:97 speex/16000\r\na=rtpmap:98 speex/8000\r\n"
    "a=rtpmap:100 telephone-event/8000\r\n";

constexpr int kSpeex = 97;  // the speex codec's internal number (and our offered number)
constexpr int kEvents = 101;

class PayloadNumbers : public SIPModuleFixture {
protected:
    // "NotifyPayloadNumber(line,send,codec,receive)" for the codec, the last one told.
    std::string Told(int line, int codec) {
        for (auto it = rtp.log.calls.rbegin(); it != rtp.log.calls.rend(); ++it)
            if (it->name == "NotifyPayloadNumber" && it->args.size() == 4 && it->args[0] == std::to_string(line) &&
                it->args[2] == std::to_string(codec))
                return it->Text();
        return {};
    }
    static std::string Expect(int line, int send, int codec, int receive) {
        return "NotifyPayloadNumber(" + std::to_string(line) + "," + std::to_string(send) + "," +
               std::to_string(codec) + "," + std::to_string(receive) + ")";
    }
};

TEST_F(PayloadNumbers, AnsweringAnOfferReceivesWithTheOffersNumbers) {
    StartModule();
    Feed(vtest::IncomingInvite("speex-in", "alice", "", kSpeexOffer));
    TQspLineInfo* line = m_sip->FindLineByCallID("speex-in");
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->m_nCodecMagicNumber, kSpeex);
    EXPECT_EQ(Told(line->m_nLine, kSpeex), Expect(line->m_nLine, 98, kSpeex, 98));
    EXPECT_EQ(Told(line->m_nLine, kEvents), Expect(line->m_nLine, 100, kEvents, 100));
}

TEST_F(PayloadNumbers, AnAnswerToOurOfferLeavesOurNumbersForReceiving) {
    StartModule();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    line->m_nState = eLineStateConnecting;
    CQspSIPCall* call = m_sip->AddCall(0, line->m_strCallID);
    CQspContact local(CQspSIPURL(CLbString("sip:alice@127.0.0.1")));
    local.SetTag("alicetag");
    call->m_local = local;
    TCallInfo info;
    info.nKind = TCallInfo::eInvite;
    info.urls[4] = CQspSIPURL(CLbString("sip:bob@127.0.0.1:5099"));
    call->NewRequest(info);
    const auto invites = m_sip->SentStartingWith("INVITE ");
    ASSERT_FALSE(invites.empty());
    const std::string& invite = invites.back();
    auto header = [&](const std::string& name) { return vtest::HeaderOf(invite, name); };
    const std::string answer =
        "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 98 100\r\na=rtpmap:98 speex/8000\r\na=rtpmap:100 telephone-event/8000\r\n";
    Feed("SIP/2.0 200 OK\r\nVia: " + header("Via") + "\r\nFrom: " + header("From") + "\r\nTo: " + header("To") +
         ";tag=bobtag\r\nCall-ID: " + header("Call-ID") + "\r\nCSeq: " + header("CSeq") +
         "\r\nContact: <sip:bob@127.0.0.1:5099>\r\nContent-Type: application/sdp\r\nContent-Length: " +
         std::to_string(answer.size()) + "\r\n\r\n" + answer);
    ASSERT_EQ(line->m_nState, eLineStateConnected);
    // The peer sends to us with the numbers we offered; we send with the ones it answered.
    EXPECT_EQ(Told(1, kSpeex), Expect(1, 98, kSpeex, kSpeex));
    EXPECT_EQ(Told(1, kEvents), Expect(1, 100, kEvents, kEvents));
}

}  // namespace
