// Which payload numbers the RTP manager is told for each codec: media leaves with the numbers of
// the peer's SDP, and arrives with the numbers of our own SDP. When we answer an offer, our
// answer echoes the offer's numbers, so the peer sends speex with its own dynamic number (98
// here, where our configured number is 97 and 98 is iLBC's): the decoder must follow it. The
// line receives only what the offer and answer agreed: a number either side gave a codec we do
// not take (iLBC on our speex number) is never decoded with our codec of that number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/media/rtp/RtpTestSupport.h"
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

    // Places a call on line 1 and feeds the peer's 200 with this answer to our offer.
    TQspLineInfo* AnswerOurOffer(const std::string& answer) {
        TQspLineInfo* line = nullptr;
        const std::string invite = PlaceCallToBob(&line);
        if (invite.empty()) return nullptr;
        auto header = [&](const std::string& name) { return vtest::HeaderOf(invite, name); };
        Feed("SIP/2.0 200 OK\r\nVia: " + header("Via") + "\r\nFrom: " + header("From") + "\r\nTo: " + header("To") +
             ";tag=bobtag\r\nCall-ID: " + header("Call-ID") + "\r\nCSeq: " + header("CSeq") +
             "\r\nContact: <sip:bob@127.0.0.1:5099>\r\nContent-Type: application/sdp\r\nContent-Length: " +
             std::to_string(answer.size()) + "\r\n\r\n" + answer);
        return line;
    }

    // The receive map a line's RTP buffer holds after every payload-number notice the module
    // sent for the line: each number 0-127 probed with one packet, "number:codec" of those
    // handed on for decoding.
    std::string ReceiveMap(int line) {
        rtptest::ManualClock clock;
        rtptest::RecordingSink sink;
        CQspRTTPJitterBuffer buffer;
        buffer.Init(1, &sink, &clock, {});
        for (const auto& c : rtp.log.calls)
            if (c.name == "NotifyPayloadNumber" && c.args.size() == 4 && c.args[0] == std::to_string(line))
                buffer.SetPayloadNumbers(static_cast<uint32_t>(std::stoul(c.args[1])),
                                         static_cast<uint32_t>(std::stoul(c.args[2])),
                                         static_cast<uint32_t>(std::stoul(c.args[3])));
        buffer.Start();
        std::string map;
        for (uint8_t number = 0; number <= 127; ++number) {
            const size_t before = sink.payloads.size();
            // A source of its own each: every probe is a stream's first packet.
            const rtptest::Bytes packet = rtptest::MakeRtp(1, 160, 0x1000u + number, number, {0x55, 0xAA});
            buffer.Receive(packet.data(), static_cast<uint32_t>(packet.size()));
            if (sink.payloads.size() == before) continue;
            if (!map.empty()) map += ' ';
            map += std::to_string(number) + ":" + std::to_string(sink.payloads.back().codec);
        }
        return map;
    }
};

// An SDP body for the table below: the m= line's numbers and the a= lines.
std::string AudioBody(const std::string& numbers, const std::string& attributes) {
    return "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP " +
           numbers + "\r\n" + attributes;
}

struct TAgreementCase {
    const char* name;
    bool peerOffers;  // else the SDP answers our offer
    const char* settings;
    std::string sdp;
    const char* map;
};

// Internal numbers: PCMU 0, PCMA 8, GSM 3, speex 97 (offered on 97), telephone events 101
// (offered on 101); this build carries no iLBC.
const TAgreementCase kAgreementCases[] = {
    {"OfferILBCOnOurSpeexNumberILBCOff", true, "",
     AudioBody("0 97 101", "a=rtpmap:97 iLBC/8000\r\na=rtpmap:101 telephone-event/8000\r\n"), "0:0 101:101"},
    {"OfferGSMOnOurSpeexNumber", true, "",
     AudioBody("0 97 101", "a=rtpmap:97 GSM/8000\r\na=rtpmap:101 telephone-event/8000\r\n"), "0:0 97:3 101:101"},
    {"OfferSpeexOn98BesideWideBandSpeexOn97", true, "", kSpeexOffer, "98:97 100:101"},
    {"OfferComfortNoiseAndACodecWeLack", true, "",
     AudioBody("96 8 13 101",
               "a=rtpmap:96 opus/48000/2\r\na=rtpmap:13 CN/8000\r\na=rtpmap:101 telephone-event/8000\r\n"),
     "8:8 101:101"},
    {"OfferAnsweredWithBasicSDPOneCodecNoEvents", true, "[settings]\nUseBasicSDPMessages=1\n",
     AudioBody("8 0 101", "a=rtpmap:101 telephone-event/8000\r\n"), "8:8"},
    {"OfferWithEventsForcedInBand", true, "[settings]\nDTMFForceSendInBand=1\n",
     AudioBody("0 101", "a=rtpmap:101 telephone-event/8000\r\n"), "0:0"},
    {"AnswerEchoesOurNumbers", false, "", AudioBody("0 101", "a=rtpmap:101 telephone-event/8000\r\n"), "0:0 101:101"},
    {"AnswerGivesSpeexAndEventsOtherNumbers", false, "",
     AudioBody("98 100", "a=rtpmap:98 speex/8000\r\na=rtpmap:100 telephone-event/8000\r\n"),
     "97:97 98:97 100:101 101:101"},
    {"AnswerSwapsOurGSMAndSpeexNumbers", false, "[gsm]\nMagicNumber=98\n",
     AudioBody("97 98", "a=rtpmap:97 gsm/8000\r\na=rtpmap:98 speex/8000\r\n"), "97:97 98:3"},
    {"AnswerPutsILBCWeDidNotOfferOnOurSpeexNumber", false, "",
     AudioBody("0 97 101", "a=rtpmap:97 iLBC/8000\r\na=rtpmap:101 telephone-event/8000\r\n"), "0:0 101:101"},
    {"AnswerHasEventsWeDidNotOffer", false, "[settings]\nUseBasicSDPMessages=1\n",
     AudioBody("0 101", "a=rtpmap:101 telephone-event/8000\r\n"), "0:0"},
};

void PrintTo(const TAgreementCase& c, std::ostream* out) { *out << c.name; }

class PayloadAgreement : public PayloadNumbers, public testing::WithParamInterface<TAgreementCase> {};

// The receive map after one offer and answer, through the module's notices and a real buffer.
TEST_P(PayloadAgreement, TheLineReceivesOnlyWhatTheOfferAndAnswerAgreed) {
    const TAgreementCase& c = GetParam();
    AddIni(c.settings);
    StartModule();
    TQspLineInfo* line = nullptr;
    if (c.peerOffers) {
        Feed(vtest::IncomingInvite("row", "alice", "", c.sdp));
        line = m_sip->FindLineByCallID("row");
    } else {
        line = AnswerOurOffer(c.sdp);
    }
    ASSERT_NE(line, nullptr);
    ASSERT_GE(line->m_nCodecMagicNumber, 0);
    EXPECT_EQ(ReceiveMap(line->m_nLine), c.map) << c.sdp;
}

INSTANTIATE_TEST_SUITE_P(Table, PayloadAgreement, testing::ValuesIn(kAgreementCases),
                         [](const testing::TestParamInfo<TAgreementCase>& info) { return info.param.name; });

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
    const std::string answer =
        "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 98 100\r\na=rtpmap:98 speex/8000\r\na=rtpmap:100 telephone-event/8000\r\n";
    TQspLineInfo* line = AnswerOurOffer(answer);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->m_nState, eLineStateConnected);
    // The peer sends to us with the numbers we offered; we send with the ones it answered.
    EXPECT_EQ(Told(1, kSpeex), Expect(1, 98, kSpeex, kSpeex));
    EXPECT_EQ(Told(1, kEvents), Expect(1, 100, kEvents, kEvents));
}

}  // namespace
