// Outcome handlers driven by messages fed to the module: what responses to our INVITE do to
// the line, incoming calls and their refusals, REFER checks, NOTIFY bodies and REGISTER
// back-off. Sends are captured; the module's requests to itself are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

using vtest::SIPModuleFixture;

const char* const kOfferPcmu =
    "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

// Forwards to the fixture's header reader so the many lookups below stay short.
std::string Header(const std::string& message, const std::string& name) { return vtest::HeaderOf(message, name); }

// A response to a captured request, with the request's Via, From, Call-ID and CSeq.
std::string Respond(const std::string& request, int status, const std::string& reason, const std::string& toTag,
                    const std::string& extra = "", const std::string& body = "") {
    // The To of the response starts from the request's To.
    std::string to = Header(request, "To");
    if (!toTag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + toTag;
    // Via, From, Call-ID and CSeq are copied unchanged so the module can match the response to its
    // transaction. The extra headers are pasted in raw, so each one must end in its own CRLF.
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\nVia: " + Header(request, "Via") +
                       "\r\nFrom: " + Header(request, "From") + "\r\nTo: " + to +
                       "\r\nCall-ID: " + Header(request, "Call-ID") + "\r\nCSeq: " + Header(request, "CSeq") + "\r\n" +
                       extra;
    // Content-Type is written only with a body and is always application/sdp, so responses to
    // NOTIFY or REFER carry none.
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    // The length counts the body's bytes, so an empty body gives "Content-Length: 0" followed by
    // the blank line.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// The extra lines are passed through as headers; one test uses them to add a Via with rport and
// received.
std::string Invite(const std::string& callId, const std::string& sdp, const std::string& user = "alice",
                   const std::string& extra = "") {
    return vtest::IncomingInvite(callId, user, extra, sdp);
}

// Fixture for calls we place: PlaceCall fills line and call, which the tests then inspect.
class ModuleOutcomes : public SIPModuleFixture {
protected:
    // Line 1 with our INVITE out to bob; returns the INVITE as sent.
    std::string PlaceCall() { return PlaceCallToBob(&line, &call); }

    // Null until PlaceCall runs, so each test that dereferences it places a call first.
    TQspLineInfo* line = nullptr;
    CQspSIPCall* call = nullptr;
};

// A run of provisional statuses fed in order, with the line state expected after the last one.
struct ProvisionalCase {
    const char* name;
    std::vector<int> statuses;
    int32_t state;
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ProvisionalCase& c, std::ostream* os) { *os << c.name; }

class ProvisionalResponses : public ModuleOutcomes, public ::testing::WithParamInterface<ProvisionalCase> {};

// Feeds each status of the case to the INVITE just sent, then checks the one state the line ends
// in.
TEST_P(ProvisionalResponses, MoveTheLineWhileItIsSettingUp) {
    StartModule();
    const std::string invite = PlaceCall();
    ASSERT_FALSE(invite.empty());
    for (int status : GetParam().statuses) {
        // Only a 183 carries SDP, because session progress is where an early answer arrives.
        const std::string body = status == 183 ? kOfferPcmu : "";
        // A 100 gets no To tag, as it opens no dialog; every other status is tagged "bobtag".
        Feed(Respond(invite, status, "Progress", status == 100 ? "" : "bobtag", "", body));
    }
    EXPECT_EQ(line->m_nState, GetParam().state);
}

// Ringing and SessionProgress follow a 100 to show that the 100 does not stop the later move. The
// 199 case checks a provisional code that has no state of its own. The lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(SIPModule, ProvisionalResponses,
                         ::testing::Values(ProvisionalCase{"Trying", {100}, 9},
                                           ProvisionalCase{"Ringing", {100, 180}, 11},
                                           ProvisionalCase{"Forwarding", {181}, 12},
                                           ProvisionalCase{"Queued", {182}, 13},
                                           ProvisionalCase{"SessionProgress", {100, 183}, 10},
                                           ProvisionalCase{"OtherProvisionalChangesNothing", {199}, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 183 with SDP starts the media before the answer, and the 200 then connects the line and is
// acknowledged once.
TEST_F(ModuleOutcomes, SessionProgressAndAnswerReadTheSDPAndConnect) {
    StartModule();
    const std::string invite = PlaceCall();
    Feed(Respond(invite, 183, "Session Progress", "bobtag", "", kOfferPcmu));
    EXPECT_EQ(line->m_nState, eLineStateTryingSessionProgress);
    // From the account's proxy, no Contact: SIP shows no address of the callee's.
    EXPECT_TRUE(rtp.log.Has("NotifyPeerMedia(1,127.0.0.1:40000,1,1,0.0.0.0,0)"));
    // Payload 0 is chosen from "0 101" because 101 is the telephone-event, not a voice codec.
    EXPECT_TRUE(codec.log.Has("StartCodec(1,0,0,0)"));
    EXPECT_TRUE(audio.log.Has("RequestForceLastWasVoice(1,1)"));
    // This 200 carries a Contact, which gives the dialog a remote target for the ACK checked
    // below.
    Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@127.0.0.1:5099>\r\n", kOfferPcmu));
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    // No display name in the answer: the number stands for it.
    EXPECT_TRUE(ui.log.Has("NotifyLineCallerID(1,bob@127.0.0.1,bob@127.0.0.1," +
                           std::string(line->m_strCallID.GetUTF8()) + ")"));
    // Exactly one ACK is expected for the one 200.
    EXPECT_EQ(m_sip->SentStartingWith("ACK ").size(), 1u);
    // A late 180 does not move a connected line back.
    Feed(Respond(invite, 180, "Ringing", "bobtag"));
    EXPECT_EQ(line->m_nState, eLineStateConnected);
}

// The 200's SDP is the answer for its dialog, whatever an early answer said before it: from
// the same dialog or from another fork (the To tag of the 200), any codec of our offer carries
// the call, and the media follows the 200.
class AnswerAfterEarlyMedia : public ModuleOutcomes, public ::testing::WithParamInterface<const char*> {};

// Two SDPs from the same callee: the early one offers only PCMA on port 40002, the final one only
// PCMU on 40004.
TEST_P(AnswerAfterEarlyMedia, TheAnswerInThe200WinsAndTheMediaFollowsIt) {
    const std::string early =
        "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40002 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
    const std::string final =
        "v=0\r\no=bob 2 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    StartModule();
    const std::string invite = PlaceCall();
    ASSERT_FALSE(invite.empty());
    Feed(Respond(invite, 183, "Session Progress", "bobtag", "", early));
    // The early answer starts the codec it names, payload 8.
    EXPECT_TRUE(codec.log.Has("StartCodec(1,8,0,0)"));
    // Both logs are cleared so the checks below see only what the 200 caused.
    codec.log.Clear();
    rtp.log.Clear();
    // The parameter is the To tag of the 200: "bobtag" for the same dialog as the 183, "forktag"
    // for another fork.
    Feed(Respond(invite, 200, "OK", GetParam(), "Contact: <sip:bob@127.0.0.1:5099>\r\n", final));
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    // The line's codec now matches the 200's payload 0, not the early 8.
    EXPECT_EQ(line->m_nCodecMagicNumber, 0);
    // The notice takes the port of the 200's SDP, and its SIP source is the Contact of the 200,
    // since the 183 had none.
    EXPECT_TRUE(rtp.log.Has("NotifyPeerMedia(1,127.0.0.1:40004,1,1,127.0.0.1:5099,0)"));
    EXPECT_TRUE(codec.log.Has("StartCodec(1,0,0,0)"));
    // No BYE is sent, even when the 200 comes from another fork than the early answer.
    EXPECT_TRUE(m_sip->SentStartingWith("BYE ").empty());
}

INSTANTIATE_TEST_SUITE_P(SIPModule, AnswerAfterEarlyMedia, ::testing::Values("bobtag", "forktag"),
                         [](const auto& info) { return std::string(info.param); });

// The media learns from the answer, in one notice, the address and port it names (kept for a
// holding peer, who still sends from there), whether the peer sends and receives, and where
// the peer's SIP shows it: the answers come from the account's proxy, which is no callee, so
// only a Contact the proxy rewrote to a public address shows one.
TEST_F(ModuleOutcomes, TheAnswerTellsTheMediaItsAddressDirectionAndSipSource) {
    // Each row gives an SDP direction line to append and the sends,receives flags the notice
    // should show; the empty row checks the default.
    const struct {
        const char* attribute;
        const char* facts;  // sends, receives
    } cases[] = {{"", "1,1"},
                 {"a=sendrecv\r\n", "1,1"},
                 {"a=sendonly\r\n", "1,0"},
                 {"a=recvonly\r\n", "0,1"},
                 {"a=inactive\r\n", "0,0"}};
    StartModule();
    const std::string invite = PlaceCall();
    ASSERT_FALSE(invite.empty());
    // The o= version goes up by one for each 183. The loop uses versions 1 to 5, leaving 6 for the
    // last SDP.
    int version = 1;
    for (const auto& c : cases) {
        // Failures name the attribute that was being tried.
        SCOPED_TRACE(c.attribute);
        rtp.log.Clear();
        // The attribute is appended after the rtpmap line, as a media-level attribute.
        const std::string sdp = "v=0\r\no=bob 1 " + std::to_string(version++) +
                                " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" +
                                c.attribute;
        Feed(Respond(invite, 183, "Session Progress", "bobtag", "", sdp));
        EXPECT_EQ(
            rtp.log.Texts("NotifyPeerMedia"),
            std::vector<std::string>{std::string("NotifyPeerMedia(1,127.0.0.1:40000,") + c.facts + ",0.0.0.0,0)"});
    }
    // Cleared so only the Contact case's notice is compared.
    rtp.log.Clear();
    const std::string sdp = "v=0\r\no=bob 1 " + std::to_string(version) +
                            " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    Feed(Respond(invite, 183, "Session Progress", "bobtag", "Contact: <sip:bob@198.51.100.9:5070>\r\n", sdp));
    EXPECT_EQ(rtp.log.Texts("NotifyPeerMedia"),
              std::vector<std::string>{"NotifyPeerMedia(1,127.0.0.1:40000,1,1,198.51.100.9:5070,0)"});
}

// A final failure status with its reason phrase and the line state expected after it.
struct FailureCase {
    const char* name;
    int status;
    const char* reason;
    int32_t state;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureResponses : public ModuleOutcomes, public ::testing::WithParamInterface<FailureCase> {};

// A 180 is fed first so the failure ends a ringing dialog. The UI log is then cleared so only the
// failure's message counts.
TEST_P(FailureResponses, ShowTheTextThenTheTone) {
    StartModule();
    const std::string invite = PlaceCall();
    Feed(Respond(invite, 180, "Ringing", "bobtag"));
    ui.log.Clear();
    Feed(Respond(invite, GetParam().status, GetParam().reason, "bobtag"));
    EXPECT_EQ(line->m_nState, GetParam().state);
    // Exactly one message, built as "Call failed: " plus status and reason; 486 with "Busy Here"
    // gives "Call failed: 486 Busy Here".
    EXPECT_EQ(ui.log.Texts("NotifyLineMessage"),
              std::vector<std::string>{"NotifyLineMessage(1,7,Call failed: " + std::to_string(GetParam().status) + " " +
                                       GetParam().reason + ")"});
}

// The two busy statuses expect one state, the others another. A 302 with no Contact has nowhere to
// go and is expected to end like the other failures.
INSTANTIATE_TEST_SUITE_P(SIPModule, FailureResponses,
                         ::testing::Values(FailureCase{"BusyHere", 486, "Busy Here", 20},
                                           FailureCase{"BusyEverywhere", 600, "Busy Everywhere", 20},
                                           FailureCase{"NotFound", 404, "Not Found", 21},
                                           FailureCase{"ServerError", 503, "Service Unavailable", 21},
                                           FailureCase{"RedirectWithoutContact", 302, "Moved Temporarily", 21}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 302 with a Contact closes this line and asks for a new call to the Contact.
TEST_F(ModuleOutcomes, RedirectRedialsFromTheSameLine) {
    StartModule();
    const std::string invite = PlaceCall();
    Feed(Respond(invite, 302, "Moved Temporarily", "bobtag", "Contact: <sip:carol@127.0.0.1:5098>\r\n"));
    EXPECT_TRUE(line->m_bClosed);
    // The request to call again is checked only after Drain; the line's closing is checked before
    // it.
    Drain();
    EXPECT_EQ(m_sip->requests.Texts("RequestCall"),
              std::vector<std::string>{"RequestCall(1,sip:carol@127.0.0.1:5098,0,)"});
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,5,Forwarding)"));
}

// A 487 closes the line with a hung-up message, not a failure text.
TEST_F(ModuleOutcomes, CancelConfirmedEndsTheLineAsHungUp) {
    StartModule();
    const std::string invite = PlaceCall();
    Feed(Respond(invite, 487, "Request Terminated", "bobtag"));
    EXPECT_TRUE(line->m_bClosed);
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,4,Hung up)"));
}

// A caller behind a NAT reached through a proxy: where its SIP came from, for the media, is
// the address the proxy stamped on the caller's own (bottom) Via, not the proxy's.
TEST_F(ModuleOutcomes, ACallThroughAProxyNamesTheCallersAddressAsTheProxySawIt) {
    StartModule();
    // The added Via carries the caller's private address, the rport 40312 and the received address
    // 198.51.100.9.
    Feed(Invite("in-nat", kOfferPcmu, "alice",
                "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-caller;rport=40312;received=198.51.100.9\r\n"));
    EXPECT_EQ(rtp.log.Texts("NotifyPeerMedia"),
              std::vector<std::string>{"NotifyPeerMedia(6,127.0.0.1:40000,1,1,198.51.100.9,0)"});
}

// A call we place through a proxy: where the callee is, for the media, is its Contact as the
// proxy rewrote it in the 183 and the 200, not the proxy the responses came from.
TEST_F(ModuleOutcomes, ACallWePlaceNamesTheCalleesContactAsTheProxyRewroteIt) {
    StartModule();
    const std::string invite = PlaceCall();
    ASSERT_FALSE(invite.empty());
    Feed(Respond(invite, 183, "Session Progress", "bobtag", "Contact: <sip:bob@198.51.100.9:40312>\r\n", kOfferPcmu));
    Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@198.51.100.9:40312>\r\n", kOfferPcmu));
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    // Both responses give a notice, and the two are identical.
    EXPECT_EQ(rtp.log.Texts("NotifyPeerMedia"),
              std::vector<std::string>(2, "NotifyPeerMedia(1,127.0.0.1:40000,1,1,198.51.100.9:40312,0)"));
}

// An incoming call takes the highest free line and reads the codec and telephone-event support
// from the offer.
TEST_F(ModuleOutcomes, IncomingInviteTakesTheHighestFreeLineAndReadsTheOffer) {
    StartModule();
    Feed(Invite("in-1", kOfferPcmu));
    TQspLineInfo* in = m_sip->FindLineByCallID("in-1");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->m_nLine, 6);
    EXPECT_EQ(in->m_nState, eLineStateIncomingWaitingForRTP);
    EXPECT_EQ(in->m_nProxyID, 0);
    EXPECT_EQ(in->m_nCodecMagicNumber, 0);
    // Set because the offer lists payload 101 as telephone-event.
    EXPECT_TRUE(in->m_bTelephoneEvent);
    EXPECT_TRUE(ui.log.Has("NotifyLineCallerID(6,Bob B,bob@127.0.0.1,in-1)"));
    EXPECT_TRUE(rtp.log.Has("NotifyPeerMedia(6,127.0.0.1:40000,1,1,127.0.0.1:5099,0)"));
    // The call is rung with exactly one 180.
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 180").size(), 1u);

    // The next call takes line 5; a retransmission makes no second line.
    Feed(Invite("in-1", kOfferPcmu));
    Feed(Invite("in-2", kOfferPcmu));
    ASSERT_NE(m_sip->FindLineByCallID("in-2"), nullptr);
    // The second call takes the next line down.
    EXPECT_EQ(m_sip->FindLineByCallID("in-2")->m_nLine, 5);
    // Two lines in all: in-1 once and in-2.
    EXPECT_EQ(m_sip->LineCount(), 2u);
}

// An SDP offer that the module cannot answer, with a name for the test.
struct RefusedOfferCase {
    const char* name;
    const char* sdp;
};
void PrintTo(const RefusedOfferCase& c, std::ostream* os) { *os << c.name; }

class RefusedOffers : public ModuleOutcomes, public ::testing::WithParamInterface<RefusedOfferCase> {};

// A refused offer gets a 488, with no 180, no line and no line-state notice.
TEST_P(RefusedOffers, AreAnswered488AndRingNoLine) {
    StartModule();
    Feed(Invite("bad-offer", GetParam().sdp));
    EXPECT_EQ(m_sip->FindLineByCallID("bad-offer"), nullptr);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 488").size(), 1u);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 180").size(), 0u);
    EXPECT_EQ(ui.log.Count("NotifyLineState"), 0);
}

// Cases: an IPv6 connection address, a host name instead of an address, only the G722 payload, and
// only a video stream.
INSTANTIATE_TEST_SUITE_P(
    SIPModule, RefusedOffers,
    ::testing::Values(
        RefusedOfferCase{"IPv6Connection",
                         "v=0\r\no=b 1 1 IN IP6 ::1\r\ns=-\r\nc=IN IP6 ::1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"},
        RefusedOfferCase{
            "HostNameConnection",
            "v=0\r\no=b 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 media.example.com\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"},
        RefusedOfferCase{"NoCommonCodec",
                         "v=0\r\no=b 1 1 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\nm=audio 4000 RTP/AVP "
                         "9\r\na=rtpmap:9 G722/8000\r\n"},
        RefusedOfferCase{
            "NoAudio",
            "v=0\r\no=b 1 1 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\nm=video 4000 RTP/AVP 31\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleOutcomes, DisabledCodecIsNeverChosen) {
    // The setting is added before StartModule so the module starts with PCMU disabled; the
    // PCMU-only offer then has no codec in common and gets a 488.
    AddIni("[g711u]\nEnabled=0\n");
    StartModule();
    Feed(Invite("only-pcmu", kOfferPcmu));
    EXPECT_EQ(m_sip->FindLineByCallID("only-pcmu"), nullptr);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 488").size(), 1u);
}

TEST_F(ModuleOutcomes, AllLinesTakenOrDoNotDisturbRejectIncomingCalls) {
    // One line in total, so a single busy line leaves none free.
    AddIni("[settings]\nTotalLines=1\nTotalLinesIncludingHidden=1\n");
    StartModule();
    EXPECT_TRUE(m_sip->HasFreeLine());
    EXPECT_FALSE(m_sip->ShouldRejectIncomingCall(0));
    // DND switched on with RequestDND returning 0 makes even a free line turn calls away.
    EXPECT_TRUE(m_sip->RequestDND(true) == 0 && m_sip->ShouldRejectIncomingCall(0))
        << "do not disturb without voice mail or forwarding turns calls away";
    // DND is switched off so the rejection below comes only from the taken line.
    m_sip->RequestDND(false);
    m_sip->AddLineRecord(1, 0, "busy-line");
    EXPECT_FALSE(m_sip->HasFreeLine());
    EXPECT_TRUE(m_sip->ShouldRejectIncomingCall(0));
    // The INVITE is answered 486 and no line is made for it.
    Feed(Invite("second", kOfferPcmu));
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 486").size(), 1u);
    EXPECT_EQ(m_sip->FindLineByCallID("second"), nullptr);
}

TEST_F(ModuleOutcomes, IncomingCallsStartOnLineOneWhenAsked) {
    AddIni("[settings]\nIncomingCallsStartOnLine1=1\n");
    StartModule();
    EXPECT_EQ(m_sip->ChooseLineForIncomingCall(false), 1);
    m_sip->AddLineRecord(1, 0, "");
    EXPECT_EQ(m_sip->ChooseLineForIncomingCall(false), 2);
}

// A BYE whose Call-ID matches no dialog.
TEST_F(ModuleOutcomes, RequestsInUnknownDialogsGet481) {
    StartModule();
    Feed(
        "BYE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-bye\r\n"
        "From: <sip:bob@127.0.0.1>;tag=a\r\nTo: <sip:alice@127.0.0.1>;tag=b\r\nCall-ID: nowhere\r\n"
        "CSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n");
    // It is answered 481 and no call object is created for it.
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 481").size(), 1u);
    EXPECT_TRUE(m_sip->Calls().empty()) << "no dialog is made for it";
}

// A message-summary body (RFC 3842): 2 new and 8 old voice messages, with 1 and 0 urgent.
const char* const kSummary =
    "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\nVoice-Message: 2/8 (1/0)\r\n";

// The Call-ID is also used as the branch suffix, so each NOTIFY is its own transaction. The length
// is counted from the summary text.
std::string SummaryNotify(const std::string& user, const std::string& callId) {
    return "NOTIFY sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-" + callId +
           "\r\nFrom: <sip:vm@127.0.0.1>;tag=vm\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 NOTIFY\r\nEvent: message-summary\r\nSubscription-State: active\r\n"
           "Content-Type: application/simple-message-summary\r\nContent-Length: " +
           std::to_string(std::strlen(kSummary)) + "\r\n\r\n" + kSummary;
}

TEST_F(ModuleOutcomes, MessageSummaryReachesTheUIOnlyForOurAccounts) {
    StartModule();
    // The NOTIFY is addressed to alice, our account, so it is answered 200 and its counts reach
    // the UI once.
    Feed(SummaryNotify("alice", "mwi-1"));
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 200").size(), 1u);
    EXPECT_EQ(ui.log.Texts("NotifyMWIInformation"), std::vector<std::string>{"NotifyMWIInformation(0,2,8,1,1,0)"});
    // The user "mallory" is not ours.
    Feed(SummaryNotify("mallory", "mwi-2"));
    // "alice1" starts with "alice", so this checks that a prefix match of the user is not enough.
    Feed(SummaryNotify("alice1", "mwi-3"));
    EXPECT_EQ(ui.log.Count("NotifyMWIInformation"), 1) << "a summary for someone else changes nothing";
}

TEST_F(ModuleOutcomes, HostileMessageSummaryIsRefusedWithoutHarm) {
    StartModule();
    // The message count is longer than any integer type can hold.
    const std::string body = "Messages-Waiting: yes\r\nVoice-Message: 99999999999999999999/1\r\n";
    Feed(
        "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-h\r\n"
        "From: <sip:vm@127.0.0.1>;tag=vm\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: mwi-h\r\nCSeq: 1 NOTIFY\r\n"
        "Event: message-summary\r\nContent-Type: application/simple-message-summary\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    // The UI is told nothing.
    EXPECT_EQ(ui.log.Count("NotifyMWIInformation"), 0);
}

// Fixture for REFERs sent to us inside an answered incoming call.
class ModuleRefer : public ModuleOutcomes {
protected:
    // An incoming call on line 6, answered: a confirmed dialog. Returns our tag.
    std::string Answered() {
        Feed(Invite("xfer", kOfferPcmu));
        CQspSIPCall* in = m_sip->FindCallByCallID("xfer");
        // Each step that fails returns an empty tag, which the tests assert against.
        if (in == nullptr) return std::string();
        TCallInfo answer;
        answer.nKind = TCallInfo::eAnswer200;
        // The 200 is sent by asking the call itself to answer.
        in->NewRequest(answer);
        const auto ok = m_sip->SentStartingWith("SIP/2.0 200");
        if (ok.empty()) return std::string();
        // Our tag is read from the To of the last 200 sent.
        const std::string to = Header(ok.back(), "To");
        const size_t tag = to.find(";tag=");
        // Adding 5 skips ";tag=" and keeps the tag value.
        return tag == std::string::npos ? std::string() : to.substr(tag + 5);
    }
    std::string Refer(const std::string& callId, const std::string& fromTag, const std::string& toTag,
                      const std::string& referTo, int cseq = 2) {
        // The CSeq number also goes into the branch, so two REFERs with the same CSeq share a
        // branch and read as a retransmission. An empty toTag leaves the To untagged, as outside a
        // dialog.
        std::string text = "REFER sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-r" +
                           std::to_string(cseq) + "\r\nFrom: <sip:bob@127.0.0.1:5099>;tag=" + fromTag +
                           "\r\nTo: <sip:alice@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) +
                           "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " REFER\r\n";
        // Refer-To is omitted when empty and written raw otherwise, so a CRLF inside it adds a
        // further header.
        if (!referTo.empty()) text += "Refer-To: " + referTo + "\r\n";
        return text + "Contact: <sip:bob@127.0.0.1:5099>\r\nContent-Length: 0\r\n\r\n";
    }
};

// A REFER from the dialog peer with both tags right is accepted 202, and the module asks for a
// call to the target.
TEST_F(ModuleRefer, FromTheDialogPeerPlacesTheReferredCall) {
    StartModule();
    const std::string ours = Answered();
    ASSERT_FALSE(ours.empty());
    Feed(Refer("xfer", "bobtag", ours, "<sip:carol@127.0.0.1:5098>"));
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 202").size(), 1u);
    EXPECT_EQ(m_sip->requests.Texts("RequestCall"),
              std::vector<std::string>{"RequestCall(5,sip:carol@127.0.0.1:5098,0,)"});
    EXPECT_EQ(m_sip->requests.Texts("RequestLineSelect"), std::vector<std::string>{"RequestLineSelect(5)"});
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(6,9,Call transfer status: sip:carol@127.0.0.1:5098)"));
    // A retransmission is answered again and not carried out twice.
    Feed(Refer("xfer", "bobtag", ours, "<sip:carol@127.0.0.1:5098>"));
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 202").size(), 2u);
    // The retransmission gets a second 202, but RequestCall is still asked for only once.
    EXPECT_EQ(m_sip->requests.Count("RequestCall"), 1);
}

// Progress of a call placed for a referrer is reported back in the referrer's dialog.
TEST_F(ModuleRefer, ReferredCallReportsItsProgressToTheReferrer) {
    StartModule();
    ASSERT_FALSE(Answered().empty());
    // The referred call, placed on line 1, with the answered call as its referrer.
    const std::string invite = PlaceCall();
    // Marks the answered call "xfer" as the referrer of the line that PlaceCall just made.
    line->m_referringCallIDs.push_back(CLbString("xfer"));
    Feed(Respond(invite, 180, "Ringing", "caroltag"));
    // The 180 gives exactly one NOTIFY so far.
    auto notifies = m_sip->SentStartingWith("NOTIFY ");
    ASSERT_EQ(notifies.size(), 1u);
    // The dialog sends its next request once this one is answered.
    Feed(Respond(notifies[0], 200, "OK", ""));
    // The 200 gives the second NOTIFY, which can go out because the first one was answered.
    Feed(Respond(invite, 200, "OK", "caroltag", "Contact: <sip:carol@127.0.0.1:5098>\r\n", kOfferPcmu));
    notifies = m_sip->SentStartingWith("NOTIFY ");
    ASSERT_EQ(notifies.size(), 2u);
    // RFC 3515: the refer event package, a sipfrag body, and the subscription ends with the
    // final status.
    EXPECT_EQ(Header(notifies[0], "Call-ID"), "xfer");
    EXPECT_EQ(Header(notifies[0], "Event"), "refer");
    EXPECT_EQ(Header(notifies[0], "Subscription-State"), "active");
    EXPECT_EQ(Header(notifies[0], "Content-Type"), "message/sipfrag");
    // The sipfrag body holds the status line of the referred call's response.
    EXPECT_NE(notifies[0].find("\r\n\r\nSIP/2.0 180 Ringing\r\n"), std::string::npos) << notifies[0];
    EXPECT_EQ(Header(notifies[1], "Event"), "refer");
    EXPECT_EQ(Header(notifies[1], "Subscription-State"), "terminated; reason=noresource");
    EXPECT_NE(notifies[1].find("\r\n\r\nSIP/2.0 200 OK\r\n"), std::string::npos) << notifies[1];
    // Once the final status has been reported, the line keeps no referrer.
    EXPECT_TRUE(line->m_referringCallIDs.empty());
}

// A REFER that must be refused: its Call-ID, its From tag, whether the To carries our tag (false
// uses "wrongtag"), its Refer-To and the status expected.
struct BadReferCase {
    const char* name;
    const char* callId;
    const char* fromTag;
    bool ourTag;
    const char* referTo;
    int status;
};
void PrintTo(const BadReferCase& c, std::ostream* os) { *os << c.name; }

class BadRefers : public ModuleRefer, public ::testing::WithParamInterface<BadReferCase> {};

// Each bad REFER gets exactly one response with the expected status, no 202 and no new call.
TEST_P(BadRefers, AreRefusedAndMoveNothing) {
    StartModule();
    const std::string ours = Answered();
    ASSERT_FALSE(ours.empty());
    const BadReferCase& c = GetParam();
    Feed(Refer(c.callId, c.fromTag, c.ourTag ? ours : "wrongtag", c.referTo));
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 " + std::to_string(c.status)).size(), 1u);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 202").size(), 0u);
    EXPECT_EQ(m_sip->requests.Count("RequestCall"), 0);
}

// Dialog mismatches and non-SIP targets get 403; sips without TLS gets 416; a missing or garbled
// Refer-To gets 400; an unknown Require gets 420; an encoded CRLF in Replaces gets 400.
INSTANTIATE_TEST_SUITE_P(
    SIPModule, BadRefers,
    ::testing::Values(BadReferCase{"OutsideAnyDialog", "stranger", "x", true, "<sip:carol@127.0.0.1>", 403},
                      BadReferCase{"WrongPeerTag", "xfer", "mallorytag", true, "<sip:carol@127.0.0.1>", 403},
                      BadReferCase{"WrongLocalTag", "xfer", "bobtag", false, "<sip:carol@127.0.0.1>", 403},
                      BadReferCase{"TelTarget", "xfer", "bobtag", true, "<tel:+15551234>", 403},
                      BadReferCase{"HttpTarget", "xfer", "bobtag", true, "<http://evil.example/>", 403},
                      BadReferCase{"SecureTargetWithoutTLS", "xfer", "bobtag", true, "<sips:carol@127.0.0.1>", 416},
                      BadReferCase{"NoReferTo", "xfer", "bobtag", true, "", 400},
                      // The header after Refer-To: an extension the phone does not have.
                      BadReferCase{"RequiresAnUnknownExtension", "xfer", "bobtag", true,
                                   "<sip:carol@127.0.0.1>\r\nRequire: x-nosuch", 420},
                      BadReferCase{"GarbledReferTo", "xfer", "bobtag", true, "<:::>", 400},
                      BadReferCase{"ReplacesWithALineBreak", "xfer", "bobtag", true,
                                   "<sip:carol@127.0.0.1?Replaces=abc%0D%0AX-Injected%3A%201>", 400}),
    [](const auto& info) { return std::string(info.param.name); });

// The call is only ringing and the REFER's To has no tag, so there is no confirmed dialog and the
// REFER gets 403.
TEST_F(ModuleRefer, UnconfirmedDialogRefusesTransfer) {
    StartModule();
    Feed(Invite("ringing", kOfferPcmu));
    Feed(Refer("ringing", "bobtag", "", "<sip:carol@127.0.0.1>"));
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 403").size(), 1u);
}

// The transferee's reports of our blind transfer, by NOTIFY in the call (RFC 3515). Before we
// asked for a transfer such a NOTIFY is of no subscription of ours: 481, and the call goes on.
class ModuleTransferReports : public ModuleOutcomes {
protected:
    // A call we placed, answered; its Call-ID.
    std::string Connected() {
        // The 200 comes with a Contact and SDP, so the call we placed is connected.
        const std::string invite = PlaceCall();
        Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@127.0.0.1:5099>\r\n", kOfferPcmu));
        return line->m_strCallID.GetUTF8();
    }
    // Our REFER to carol, accepted; its CSeq number.
    std::string Transferred() {
        m_sip->RequestTransfer(1, "sip:carol@127.0.0.1:5098");
        const auto refers = m_sip->SentStartingWith("REFER ");
        if (refers.empty()) return std::string();
        Feed(Respond(refers.back(), 202, "Accepted", "bobtag"));
        const std::string cseq = Header(refers.back(), "CSeq");
        // Keeps the number before the space, so a CSeq of "2 REFER" yields "2".
        return cseq.substr(0, cseq.find(' '));
    }
    // An in-dialog NOTIFY from bob carrying a sipfrag body. The CSeq also goes into the branch so
    // each call is a new transaction, and the Event is written as given, so it may carry an id
    // parameter.
    void Notify(int cseq, const std::string& event, const std::string& frag) {
        Feed("NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-n" +
             std::to_string(cseq) +
             "\r\nFrom: <sip:bob@127.0.0.1:5099>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>;tag=alicetag\r\n"
             "Call-ID: " +
             std::string(line->m_strCallID.GetUTF8()) + "\r\nCSeq: " + std::to_string(cseq) +
             " NOTIFY\r\nEvent: " + event +
             "\r\nContent-Type: message/sipfrag\r\nContent-Length: " + std::to_string(frag.size()) + "\r\n\r\n" + frag);
    }
};

// A refer NOTIFY before any transfer is answered 481 and changes nothing.
TEST_F(ModuleTransferReports, SipfragNotifyReportsTransferProgress) {
    StartModule();
    Connected();
    Notify(9, "refer", "SIP/2.0 200 OK\r\n");
    Drain();
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 481").size(), 1u);
    EXPECT_EQ(m_sip->requests.Count("RequestLineHangup"), 0);
    EXPECT_EQ(ui.log.Count("NotifyLineMessage"), 0);
    EXPECT_EQ(line->m_nState, eLineStateConnected);

    const std::string refer = Transferred();
    ASSERT_FALSE(refer.empty());
    // The id parameter names our REFER's CSeq.
    Notify(10, "refer;id=" + refer, "SIP/2.0 180 Ringing\r\n");
    // A 180 in the sipfrag is shown as a status message, but the call is not hung up.
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,9,Call transfer status: Ringing)"));
    Drain();
    EXPECT_EQ(m_sip->requests.Count("RequestLineHangup"), 0);
    // A report with no id is still taken as one for the transfer.
    Notify(11, "refer", "SIP/2.0 200 OK\r\n");
    Drain();
    // Still only the one 481 from before the transfer.
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 481").size(), 1u);
    // A 200 report hangs up the transferred line.
    EXPECT_EQ(m_sip->requests.Texts("RequestLineHangup"), std::vector<std::string>{"RequestLineHangup(1)"});
}

TEST_F(ModuleTransferReports, FailedTransferGivesTheCallBack) {
    StartModule();
    Connected();
    ASSERT_FALSE(Transferred().empty());
    Notify(12, "refer", "SIP/2.0 486 Busy Here\r\n");
    Drain();
    EXPECT_EQ(m_sip->requests.Texts("RequestLineSelect"), std::vector<std::string>{"RequestLineSelect(1)"});
    EXPECT_TRUE(ui.log.Has("NotifyRequestLineSelect(1,0)"));
    EXPECT_EQ(m_sip->requests.Count("RequestLineHangup"), 0);
}

// A blind transfer the far end refuses (many PBXs and phones refuse REFER), or never answers,
// leaves the person's call as it was: no BYE, nobody else called; the line says why, with the
// status as given, and is given back as after a transfer that failed later (selected, which
// resumes a call the transfer held).
struct RefusedReferCase {
    const char* name;
    // Zero means no response is fed and the REFER is left to time out.
    int status;  // 0: never answered
    const char* reason;
    const char* shown;
};
void PrintTo(const RefusedReferCase& c, std::ostream* os) { *os << c.name; }

class RefusedTransfer : public ModuleOutcomes, public ::testing::WithParamInterface<RefusedReferCase> {};

TEST_P(RefusedTransfer, KeepsTheCallAndSaysWhy) {
    const RefusedReferCase& c = GetParam();
    StartModule();
    // The module's clock starts at a fixed value so time-outs are counted from a known point.
    m_sip->fakeNow = 5000000;
    const std::string invite = PlaceCall();
    Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@127.0.0.1:5099>\r\n", kOfferPcmu));
    ASSERT_EQ(line->m_nState, eLineStateConnected);
    // The person's call, selected (the line's pass would hold it otherwise).
    m_sip->RequestLineSelect(1);
    // Cleared so the select check later sees only what the refusal caused.
    m_sip->requests.Clear();
    m_sip->RequestTransfer(1, "sip:carol@127.0.0.1:5098");
    const auto refers = m_sip->SentStartingWith("REFER ");
    ASSERT_EQ(refers.size(), 1u);
    const std::string shown = std::string("NotifyLineMessage(1,9,") + c.shown + ")";
    if (c.status != 0) {
        Feed(Respond(refers[0], c.status, c.reason, "bobtag"));
    } else {
        // The REFER's own time-out, on the module's clock.
        for (int step = 0; step < 200 && !ui.log.Has(shown); ++step) {
            m_sip->fakeNow += 250;
            Tick();
        }
    }
    Drain();
    EXPECT_TRUE(ui.log.Has(shown)) << ::testing::PrintToString(ui.log.Texts("NotifyLineMessage"));
    EXPECT_TRUE(m_sip->SentStartingWith("BYE ").empty());
    // The one INVITE expected is the call's own, so nobody else is called.
    EXPECT_EQ(m_sip->SentStartingWith("INVITE ").size(), 1u) << "only the call's own INVITE";
    EXPECT_EQ(m_sip->requests.Count("RequestCall"), 0);
    EXPECT_EQ(m_sip->requests.Count("RequestLineHangup"), 0);
    // The line is given back by exactly one select.
    EXPECT_EQ(m_sip->requests.Texts("RequestLineSelect"), std::vector<std::string>{"RequestLineSelect(1)"});
    EXPECT_TRUE(ui.log.Has("NotifyRequestLineSelect(1,0)"));
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    EXPECT_FALSE(line->m_bClosed);
}

// Refusals show their own status and reason; the case that is never answered shows "408 Timeout".
INSTANTIATE_TEST_SUITE_P(
    SIPModule, RefusedTransfer,
    ::testing::Values(RefusedReferCase{"Forbidden", 403, "Forbidden", "Call transfer status: 403 Forbidden"},
                      RefusedReferCase{"NotImplemented", 501, "Not Implemented",
                                       "Call transfer status: 501 Not Implemented"},
                      RefusedReferCase{"Declined", 603, "Decline", "Call transfer status: 603 Decline"},
                      RefusedReferCase{"NeverAnswered", 0, "", "Call transfer status: 408 Timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

// A transferee that took our REFER but never sends a final report (its call to the target is
// never answered) leaves the attempt running until Timer B (64*T1) has passed: then the
// window hears that it failed, and the call stays as it was. A final report ends it sooner.
TEST_F(ModuleOutcomes, TransferWithoutAFinalReportEndsAfterTimerB) {
    // The line is put on hold and given a replaced Call-ID so the test can see which is kept and
    // which is cleared.
    StartModule();
    m_sip->fakeNow = 5000000;
    const std::string invite = PlaceCall();
    Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@127.0.0.1:5099>\r\n", kOfferPcmu));
    line->m_nState = eLineStateCallOnHold;
    line->m_strReplacedCallID = "the-other-call";
    m_sip->RequestTransfer(1, "sip:carol@127.0.0.1:5098");
    const auto refers = m_sip->SentStartingWith("REFER ");
    ASSERT_EQ(refers.size(), 1u);
    // The 202 puts the transfer in progress, waiting for reports.
    Feed(Respond(refers[0], 202, "Accepted", "bobtag"));
    const std::string frag = "SIP/2.0 100 Trying\r\n";
    Feed(
        "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-nt\r\n"
        "From: <sip:bob@127.0.0.1:5099>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>;tag=alicetag\r\nCall-ID: " +
        std::string(line->m_strCallID.GetUTF8()) +
        "\r\nCSeq: 12 NOTIFY\r\nEvent: refer\r\nContent-Type: message/sipfrag\r\nContent-Length: " +
        std::to_string(frag.size()) + "\r\n\r\n" + frag);
    // The 100 report is shown but does not end the transfer.
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,9,Call transfer status: Trying)"));
    const std::string failed = "NotifyLineMessage(1,9,Call transfer status: Timeout)";

    // Timer B is 64 times the module's T1; a T1 of 500 would make it 32000.
    const uint64_t timerB = 64 * m_sip->Timings().nT1;
    // The clock has not moved since it was set, so this is one unit short of Timer B.
    m_sip->fakeNow += timerB - 1;
    Tick();
    Drain();
    EXPECT_FALSE(ui.log.Has(failed)) << "given up before Timer B";
    // Two more units put the clock one past Timer B.
    m_sip->fakeNow += 2;
    Tick();
    Drain();
    // Counts the exact timeout messages, to show it is said no more than once.
    const auto said = [&] {
        const auto texts = ui.log.Texts("NotifyLineMessage");
        return std::count(texts.begin(), texts.end(), failed);
    };
    EXPECT_EQ(said(), 1);
    // The held state stays as it was; only the replaced Call-ID is cleared.
    EXPECT_EQ(line->m_nState, eLineStateCallOnHold);
    EXPECT_FALSE(line->m_bClosed);
    EXPECT_TRUE(line->m_strReplacedCallID.IsEmpty());
    EXPECT_EQ(m_sip->requests.Count("RequestLineHangup"), 0);
    EXPECT_EQ(m_sip->requests.Count("RequestLineSelect"), 0);
    EXPECT_TRUE(m_sip->SentStartingWith("BYE ").empty());
    // Said once only.
    m_sip->fakeNow += timerB;
    Tick();
    Drain();
    EXPECT_EQ(said(), 1);
}

}  // namespace
