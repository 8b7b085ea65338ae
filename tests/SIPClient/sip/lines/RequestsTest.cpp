// The line requests: refusals of RequestCall, the codec dial-prefix rules, select and hang-up,
// ignore and voice mail, DTMF in band or as RFC 2833 events, the conference rules, blind and
// attended transfer (the Replaces value escaped exactly once), and the setters.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "SIPClient/sip/lines/LinesFixture.h"
#include "SIPClient/app/text/QspSIPCharacters.h"

namespace {

using vtest::LinesFixture;
using Strings = std::vector<std::string>;
using Flags = std::vector<uint8_t>;

struct RefusalCase {
    const char* name;
    uint32_t line;
    const char* target;
    uint32_t proxy;
    int32_t existingState;  // -1: no record before
    int32_t stateAfter;     // -1: no record after
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CallRefusals : public LinesFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal tells both the UI and RTP exactly once that the line hung up. It starts no RTP,
// sends no call request notification and no SIP message. The line record ends in the state the
// case names. A call that was already on the line keeps the account it was made on.
TEST_P(CallRefusals, AnswerWithHungUpAndSendNothing) {
    Start();
    const RefusalCase& c = GetParam();
    // The existing call is made on account 2 while every refused request names account 0, so the
    // account check below can tell whether the request overwrote the call's account.
    TQspLineInfo* existing =
        c.existingState >= 0 ? CallOnLine(static_cast<int32_t>(c.line), c.existingState, 2) : nullptr;
    // Setting up the existing call can log notifications of its own, so the logs are cleared and
    // only what RequestCall itself does is counted.
    ClearLogs();
    m_sip->RequestCall(c.line, c.target, c.proxy, "");
    const std::string hungUp = "NotifyLineHungUp(" + std::to_string(c.line) + ")";
    EXPECT_EQ(ui.log.Texts("NotifyLineHungUp"), Strings{hungUp});
    EXPECT_EQ(rtp.log.Texts("NotifyLineHungUp"), Strings{hungUp});
    EXPECT_FALSE(rtp.log.Has("StartRTP(" + std::to_string(c.line) + ")"));
    EXPECT_EQ(ui.log.Count("NotifyCallRequested"), 0);
    EXPECT_TRUE(m_sip->sent.empty());
    TQspLineInfo* after = m_sip->GetLineInfo(static_cast<int32_t>(c.line));
    if (c.stateAfter < 0) {
        EXPECT_EQ(after, nullptr);
    } else {
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->m_nState, c.stateAfter);
    }
    // A call in progress keeps its account.
    if (existing != nullptr) {
        EXPECT_EQ(existing->m_nProxyID, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CallRefusals,
                         ::testing::Values(RefusalCase{"LineAboveHiddenTotal", 11, "sip:bob@127.0.0.1", 0, -1, -1},
                                           RefusalCase{"LineZero", 0, "sip:bob@127.0.0.1", 0, -1, -1},
                                           RefusalCase{"UnknownAccount", 1, "sip:bob@127.0.0.1", 7, -1, -1},
                                           RefusalCase{"LineInCall", 1, "sip:bob@127.0.0.1", 0, eLineStateConnected,
                                                       eLineStateConnected},
                                           RefusalCase{"LineRinging", 1, "sip:bob@127.0.0.1", 0,
                                                       eLineStateIncomingForwarding, eLineStateIncomingForwarding},
                                           RefusalCase{"TargetWithoutHost", 1, "1234", 0, -1, eLineStateDialTone},
                                           RefusalCase{"EmptyTarget", 1, "", 0, -1, eLineStateDialTone}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rules of the codec sections, read in (proxy, prefix) pairs.
struct PrefixCase {
    const char* name;
    const char* rules;  // INI lines of the codec sections
    const char* dialled;
    int32_t proxy;
    // The module's allowed codecs, one flag per codec index; these are the base the rules start
    // from.
    Flags allowed;
    Flags expected;  // empty: the module's allowed codecs apply
};
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class DialPrefixes : public LinesFixture, public ::testing::WithParamInterface<PrefixCase> {
protected:
    // Appends the case's codec sections to the fixture's INI, so each case runs with only its own
    // rules.
    std::string ExtraIni() const override { return LinesFixture::ExtraIni() + GetParam().rules; }
};

// Codec indices: 0 g711u, 1 g711a, 2 gsm, 3 g729, 4 iLBC, 5 Speex.
TEST_P(DialPrefixes, NarrowTheCallsCodecs) {
    Start();
    // Seeded with a value no rule produces, so an expected empty vector proves the call cleared
    // the output instead of leaving it untouched.
    Flags flags = {9};
    m_sip->ApplyCodecDialPrefixes(CLbString(GetParam().dialled), GetParam().proxy, GetParam().allowed, &flags);
    EXPECT_EQ(flags, GetParam().expected);
}

// Every codec but iLBC (index 4) is allowed.
const Flags kAll = {1, 1, 1, 1, 0, 1};
const Flags kOnlyG711u = {1, 0, 0, 0, 0, 0};

// A rule value is read as proxy;prefix pairs, and an empty proxy field matches any account.
// "1;99;0;00" gives (1,99) and then (0,00), and 0044123 on account 0 matches the second pair.
// "1;99;;;0;00" stops at the empty middle pair, so (0,00) is never read. Forcing g729 on adds
// index 3, giving {1,0,0,1,0,0}. Forcing g711u off clears index 0 unless it is the only codec
// left. A proxy field "x" matches no account.
INSTANTIATE_TEST_SUITE_P(
    Lines, DialPrefixes,
    ::testing::Values(
        PrefixCase{"NoRules", "", "0044123", 0, kAll, {}},
        PrefixCase{"EmptyDialled", "[g729]\nDialPrefixesForceOn=\";00\"\n", "", 0, kOnlyG711u, {}},
        PrefixCase{
            "ForceOnAnyAccount", "[g729]\nDialPrefixesForceOn=\";00\"\n", "0044123", 3, kOnlyG711u, {1, 0, 0, 1, 0, 0}},
        PrefixCase{"PrefixDoesNotMatch", "[g729]\nDialPrefixesForceOn=\";00\"\n", "0144123", 0, kOnlyG711u, {}},
        PrefixCase{"OtherAccount", "[g729]\nDialPrefixesForceOn=\"1;00\"\n", "0044123", 0, kOnlyG711u, {}},
        PrefixCase{
            "ThisAccount", "[g729]\nDialPrefixesForceOn=\"1;00\"\n", "0044123", 1, kOnlyG711u, {1, 0, 0, 1, 0, 0}},
        PrefixCase{"SecondPairMatches",
                   "[g729]\nDialPrefixesForceOn=\"1;99;0;00\"\n",
                   "0044123",
                   0,
                   kOnlyG711u,
                   {1, 0, 0, 1, 0, 0}},
        PrefixCase{
            "EmptyPairEndsTheList", "[g729]\nDialPrefixesForceOn=\"1;99;;;0;00\"\n", "0044123", 0, kOnlyG711u, {}},
        PrefixCase{"CaseAndSpacesIgnored",
                   "[gsm]\nDialPrefixesForceOn=\" ; A b \"\n",
                   "ab7",
                   0,
                   kOnlyG711u,
                   {1, 0, 1, 0, 0, 0}},
        PrefixCase{"ForceOff", "[g711u]\nDialPrefixesForceOff=\";00\"\n", "0044123", 0, kAll, {0, 1, 1, 1, 0, 1}},
        PrefixCase{"ForceOffKeepsTheLastCodec",
                   "[g711u]\nDialPrefixesForceOff=\";00\"\n",
                   "0044123",
                   0,
                   kOnlyG711u,
                   {1, 0, 0, 0, 0, 0}},
        // An account that asks for one codec instead of another gets it, whatever the codec order.
        PrefixCase{"OnBeforeOff",
                   "[g711u]\nDialPrefixesForceOff=\";00\"\n[g729]\nDialPrefixesForceOn=\";00\"\n",
                   "0044",
                   0,
                   kOnlyG711u,
                   {0, 0, 0, 1, 0, 0}},
        PrefixCase{"ProxyFieldNotANumber", "[g729]\nDialPrefixesForceOn=\"x;00\"\n", "0044123", 0, kOnlyG711u, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no rules in the INI, the line's codec flags stay empty, so the module's allowed codecs
// apply to the call.
TEST_F(LinesFixture, RequestCallAppliesTheDialPrefixesToTheLine) {
    Start();
    m_sip->RequestCall(1, "sip:bob@127.0.0.1", 0, "");
    ASSERT_NE(m_sip->GetLineInfo(1), nullptr);
    EXPECT_TRUE(m_sip->GetLineInfo(1)->m_codecFlags.empty());
}

class DialPrefixesOnCall : public LinesFixture {
protected:
    // g711u is forced off for prefix 00 on any account.
    std::string ExtraIni() const override {
        return LinesFixture::ExtraIni() + "[g711u]\nDialPrefixesForceOff=\";00\"\n";
    }
};

// The user part 0044123 starts with 00, so g711u is dropped from the allowed codecs, giving
// {0,1,1,1,0,1}. The call goes on to wait for RTP.
TEST_F(DialPrefixesOnCall, NarrowTheLinesCodecs) {
    Start();
    m_sip->RequestCall(1, "sip:0044123@127.0.0.1", 0, "");
    ASSERT_NE(m_sip->GetLineInfo(1), nullptr);
    EXPECT_EQ(m_sip->GetLineInfo(1)->m_codecFlags, (Flags{0, 1, 1, 1, 0, 1}));
    EXPECT_EQ(m_sip->GetLineInfo(1)->m_nState, eLineStateDialingWaitingForRTP);
}

// Selecting a free line opens it at dial tone and moves the audio focus to it. Selecting no line
// afterwards releases that dial-tone line and tells the UI it hung up.
TEST_F(LinesFixture, SelectingNoLineHangsUpADialToneLine) {
    Start();
    m_sip->RequestLineSelect(2);
    TQspLineInfo* line = m_sip->GetLineInfo(2);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_nState, eLineStateDialTone);
    EXPECT_TRUE(audio.log.Has("Focus(2)"));
    // The cast gives 4294967295, which the module takes as "no line"; GetSelectedLine then reports
    // -1.
    m_sip->RequestLineSelect(static_cast<uint32_t>(-1));
    Drain();
    EXPECT_EQ(m_sip->GetSelectedLine(), -1);
    EXPECT_TRUE(line->m_bClosed);
    EXPECT_EQ(m_sip->GetLineInfo(2), nullptr);
    EXPECT_TRUE(ui.log.Has("NotifyLineHungUp(2)"));
    // Selecting a line above the hidden total does nothing.
    m_sip->RequestLineSelect(11);
    EXPECT_EQ(m_sip->GetSelectedLine(), -1);
}

struct HangUpCase {
    const char* name;
    int32_t state;
    bool released;  // at once, without a request
    // Checked only when the line is not released, since a released line's state is not looked at.
    int32_t stateAfter;
    bool ordered;  // a hang-up request goes to the call
};
void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HangUp : public LinesFixture, public ::testing::WithParamInterface<HangUpCase> {};

// Shows which states release the line at once, which move it to hanging up, and which ones start a
// transaction on the call.
TEST_P(HangUp, EndsTheLineByItsState) {
    Start();
    TQspLineInfo* line = CallOnLine(1, GetParam().state);
    m_sip->RequestLineHangup(1);
    // m_bClosed is a flag, so it is compared as nonzero to turn it into a bool.
    EXPECT_EQ(line->m_bClosed != 0, GetParam().released);
    if (!GetParam().released) {
        EXPECT_EQ(line->m_nState, GetParam().stateAfter);
    }
    // A non-empty ClientKinds list means the hang-up started a client transaction on the line's
    // SIP call.
    EXPECT_EQ(!ClientKinds(CallOf(line)).empty(), GetParam().ordered);
}

// Dial tone, dialing, busy and reorder lines are closed at once and send no request. Connected and
// on-hold calls move to hanging up and start a transaction. An ignored line or one already hanging
// up stays as it is, and nothing is sent.
INSTANTIATE_TEST_SUITE_P(
    Lines, HangUp,
    ::testing::Values(HangUpCase{"DialTone", eLineStateDialTone, true, kQspLineStateClosed, false},
                      HangUpCase{"Dialing", eLineStateDialing, true, kQspLineStateClosed, false},
                      HangUpCase{"Busy", eLineStateBusy, true, kQspLineStateClosed, false},
                      HangUpCase{"Reorder", eLineStateReorder, true, kQspLineStateClosed, false},
                      HangUpCase{"Connected", eLineStateConnected, false, eLineStateHangingUp, true},
                      HangUpCase{"OnHold", eLineStateCallOnHold, false, eLineStateHangingUp, true},
                      HangUpCase{"Ignored", eLineStateIgnored, false, eLineStateIgnored, false},
                      HangUpCase{"HangingUp", eLineStateHangingUp, false, eLineStateHangingUp, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinesFixture, HangUpWithoutRecordOnlyTellsTheUI) {
    Start();
    m_sip->RequestLineHangup(4);
    EXPECT_EQ(ui.log.Texts("NotifyLineHungUp"), Strings{"NotifyLineHungUp(4)"});
}

// A call that is ringing and has not been answered is declined with one 603. No CANCEL is sent,
// and the line is closed.
TEST_F(LinesFixture, HangingUpARingingCallDeclinesIt) {
    Start();
    TQspLineInfo* line = Incoming("in-decline");
    m_sip->NotifyRTPReady(1, 40100, 40100);
    Tick();
    m_sip->RequestLineHangup(1);
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 603u);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 603").size(), 1u);
    EXPECT_TRUE(m_sip->SentStartingWith("CANCEL ").empty());
    EXPECT_TRUE(line->m_bClosed);
}

TEST_F(LinesFixture, HangingUpAnAnsweredCallSendsBye) {
    Start();
    TQspLineInfo* line = Incoming("in-bye");
    m_sip->NotifyRTPReady(1, 40110, 40110);
    Tick();
    // Selecting the ringing line answers it, so the line is Connected before the hang-up. The
    // hang-up then sends a BYE to the caller's contact on port 5099.
    m_sip->RequestLineSelect(1);
    ASSERT_EQ(line->m_nState, eLineStateConnected);
    m_sip->RequestLineHangup(1);
    EXPECT_EQ(line->m_nState, eLineStateHangingUp);
    EXPECT_EQ(m_sip->SentStartingWith("BYE sip:bob@127.0.0.1:5099").size(), 1u);
}

// On a connected line, Ignore and voice mail change nothing and show no message. On a ringing
// incoming call, Ignore shows message code 3, records state 22 last, and answers 486.
TEST_F(LinesFixture, IgnoreAndVoiceMailOnlyForIncomingCalls) {
    Start();
    TQspLineInfo* connected = CallOnLine(2, 16);
    m_sip->RequestIgnore(2);
    m_sip->RequestSendToVoiceMail(2);
    EXPECT_EQ(connected->m_nState, eLineStateConnected);
    EXPECT_EQ(ui.log.Count("NotifyLineMessage"), 0);

    TQspLineInfo* line = Incoming("in-ignore");
    m_sip->NotifyRTPReady(1, 40120, 40120);
    Tick();
    m_sip->RequestIgnore(1);
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,3,Forwarding incoming call...)"));
    EXPECT_EQ(States(1).back(), "22");
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 486u);
}

// Sending a ringing call to voice mail shows message code 1 and answers with a 302 redirect.
TEST_F(LinesFixture, SendToVoiceMailRedirects) {
    Start();
    TQspLineInfo* line = Incoming("in-tovm", "dave");
    m_sip->NotifyRTPReady(1, 40130, 40130);
    m_sip->RequestSendToVoiceMail(1);
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,1,Forwarding incoming call...)"));
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 302u);
}

// The digit flag moves a free line between dial tone and dial tone with digits, in both
// directions, but leaves a connected call as it is.
TEST_F(LinesFixture, DigitsMoveOnlyAFreeLine) {
    Start();
    m_sip->RequestLineSelect(1);
    m_sip->RequestDigitDialed(1, true);
    EXPECT_EQ(m_sip->GetLineInfo(1)->m_nState, eLineStateDialToneDigits);
    m_sip->RequestDigitDialed(1, false);
    EXPECT_EQ(m_sip->GetLineInfo(1)->m_nState, eLineStateDialTone);
    TQspLineInfo* connected = CallOnLine(2, 16);
    m_sip->RequestDigitDialed(2, true);
    EXPECT_EQ(connected->m_nState, eLineStateConnected);
}

// The line's state and event flag, the two request flags, and the audio and RTP calls expected in
// that order.
struct DTMFCase {
    const char* name;
    bool telephoneEvent;
    int32_t state;
    bool playLocally;
    bool doNotSend;
    Strings audio;
    Strings rtp;
};
void PrintTo(const DTMFCase& c, std::ostream* os) { *os << c.name; }

class DTMF : public LinesFixture, public ::testing::WithParamInterface<DTMFCase> {};

TEST_P(DTMF, GoesInBandOrAsEvents) {
    Start();
    TQspLineInfo* line = CallOnLine(1, GetParam().state);
    // Stands for whether telephone events were agreed on the call; the case decides it directly.
    line->m_bTelephoneEvent = GetParam().telephoneEvent ? 1 : 0;
    ClearLogs();
    m_sip->RequestDTMF(1, 5, GetParam().playLocally, GetParam().doNotSend);
    // Every logged call is compared, so an extra or reordered call to audio or RTP fails the case.
    Strings audioCalls, rtpCalls;
    for (const auto& c : audio.log.calls) audioCalls.push_back(c.Text());
    for (const auto& c : rtp.log.calls) rtpCalls.push_back(c.Text());
    EXPECT_EQ(audioCalls, GetParam().audio);
    EXPECT_EQ(rtpCalls, GetParam().rtp);
}

// With events agreed, only the local tone is played (last argument 1) and RTP sends the event.
// Without them, the tone is also recorded into the audio (last argument 0) and RTP still sends the
// event. Turning off play-locally drops PlayTone. Do-not-send drops the RTP call. A call on hold
// only plays the tone.
INSTANTIATE_TEST_SUITE_P(
    Lines, DTMF,
    ::testing::Values(
        DTMFCase{"EventsOnly", true, eLineStateConnected, true, false, {"PlayTone(1,5,1)"}, {"RequestDTMF(1,5)"}},
        DTMFCase{"InBandToo",
                 false,
                 eLineStateConnected,
                 true,
                 false,
                 {"PlayTone(1,5,0)", "RecordTone(1,5)"},
                 {"RequestDTMF(1,5)"}},
        DTMFCase{
            "InBandNotPlayed", false, eLineStateConnected, false, false, {"RecordTone(1,5)"}, {"RequestDTMF(1,5)"}},
        DTMFCase{"PlayedNotSent", true, eLineStateConnected, true, true, {"PlayTone(1,5,1)"}, {}},
        DTMFCase{"OnHoldOnlyPlayed", false, eLineStateCallOnHold, true, false, {"PlayTone(1,5,0)"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinesFixture, DTMFWithoutLineDoesNothing) {
    Start();
    m_sip->RequestDTMF(3, 5, true, false);
    EXPECT_TRUE(audio.log.calls.empty());
    EXPECT_TRUE(rtp.log.calls.empty());
}

struct ConferenceCase {
    const char* name;
    // Replaces the fixture's settings text for the case.
    std::string settings;
    std::vector<int32_t> states;  // lines 1, 2, ...
    std::vector<int32_t> security;
    bool on;
    bool result;
    std::vector<uint8_t> inConference;
};
void PrintTo(const ConferenceCase& c, std::ostream* os) { *os << c.name; }

class Conference : public LinesFixture, public ::testing::WithParamInterface<ConferenceCase> {
protected:
    // Hands the case's settings to the fixture, so the secure-line rule differs per case.
    std::string Settings() const override { return GetParam().settings; }
};

TEST_P(Conference, FollowsTheRules) {
    Start();
    const ConferenceCase& c = GetParam();
    std::vector<TQspLineInfo*> lines;
    // security must have as many entries as states, since it is indexed in step with them.
    for (size_t i = 0; i < c.states.size(); ++i) {
        lines.push_back(CallOnLine(static_cast<int32_t>(i + 1), c.states[i]));
        lines.back()->m_nSecurityState = c.security[i];
    }
    m_sip->RequestLineSelect(1);
    ClearLogs();
    m_sip->RequestEnableConferencing(c.on);
    EXPECT_EQ(m_sip->m_bConferencing, c.result);
    std::vector<uint8_t> flags;
    for (TQspLineInfo* l : lines) flags.push_back(l->m_bInConference);
    EXPECT_EQ(flags, c.inConference);
    EXPECT_TRUE(ui.log.Has(std::string("NotifyEnableConferencing(") + (c.result ? "1" : "0") + ")"));
    EXPECT_TRUE(audio.log.Has(std::string("RequestEnableConferencing(") + (c.result ? "1" : "0") + ")"));
    // Each line that joins is announced once to the UI and once to audio, so both counts equal the
    // number of joined lines.
    int perLine = 0;
    for (uint8_t f : c.inConference) perLine += f;
    EXPECT_EQ(ui.log.Count("NotifyEnableConferencingForLine"), perLine);
    EXPECT_EQ(audio.log.Count("RequestEnableConferencingForLine"), perLine);
    if (c.result) {
        EXPECT_EQ(m_sip->GetSelectedLine(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Conference,
    ::testing::Values(
        ConferenceCase{"TwoCalls", "", {16, 18}, {0, 0}, true, true, {1, 1}},
        ConferenceCase{"OneCall", "", {16, 1}, {0, 0}, true, false, {0, 0}},
        ConferenceCase{"RingingDoesNotCount", "", {16, 5}, {0, 0}, true, false, {0, 0}},
        ConferenceCase{"ThreeCalls", "", {15, 16, 17}, {0, 0, 0}, true, true, {1, 1, 1}},
        ConferenceCase{"Off", "", {16, 18}, {0, 0}, false, false, {0, 0}},
        ConferenceCase{
            "SecuredNeedsTwoSecured", "AutoConferenceSecureLines=1\n", {16, 16}, {2, 0}, true, false, {0, 0}},
        ConferenceCase{
            "SecuredLinesOnly", "AutoConferenceSecureLines=1\n", {16, 16, 16}, {2, 2, 0}, true, true, {1, 1, 0}},
        ConferenceCase{"SecuredNotAllowed", "AutoConferenceSecureLines=0\n", {16, 16}, {2, 2}, true, false, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two lines already in the conference keep it on without anything new to add.
TEST_F(LinesFixture, ConferenceStaysOnWithTwoMembers) {
    Start();
    CallOnLine(1, 16);
    CallOnLine(2, 16);
    m_sip->RequestEnableConferencing(true);
    ASSERT_TRUE(m_sip->m_bConferencing);
    ClearLogs();
    // Asking again with both members already in changes nothing and notifies no one.
    m_sip->RequestEnableConferencing(true);
    EXPECT_TRUE(m_sip->m_bConferencing);
    EXPECT_TRUE(ui.log.calls.empty());
    EXPECT_TRUE(audio.log.calls.empty());
    // A member leaving ends it on the next pass.
    m_sip->ReleaseLine(m_sip->GetLineInfo(2));
    m_sip->CheckLineTimers();
    Drain();
    EXPECT_FALSE(m_sip->m_bConferencing);
}

// A blind transfer sends one REFER whose second URL is the target. A target with no host starts no
// second transaction.
TEST_F(LinesFixture, BlindTransferRefersToTheTarget) {
    Start();
    TQspLineInfo* line = CallOnLine(1, 16);
    m_sip->RequestTransfer(1, "sip:carol@127.0.0.1");
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,9,Transferring call...)"));
    CQspSIPCall* call = CallOf(line);
    ASSERT_EQ(ClientKinds(call), (std::vector<int32_t>{TCallInfo::eRefer}));
    // The second URL of the transaction info holds the transfer target.
    EXPECT_EQ(std::string(call->m_transactions.back().info.urls[1].GetURL().GetUTF8()), "sip:carol@127.0.0.1");
    // No target, no REFER.
    m_sip->RequestTransfer(1, "carol");
    EXPECT_EQ(ClientKinds(call).size(), 1u);
}

TEST_F(LinesFixture, AttendedTransferEscapesReplacesOnce) {
    Start();
    // The Call-ID holds a literal percent and the local tag holds a ';'. Escaping once turns '%'
    // into %25, so escaping twice would show %2525.
    TQspLineInfo* target = m_sip->AddLineRecord(1, 0, "a-b%41@127.0.0.1");
    target->m_nState = eLineStateConnected;
    CQspSIPCall* targetCall = m_sip->AddCall(0, target->m_strCallID);
    CQspContact local(CQspSIPURL(CLbString("sip:alice@127.0.0.1")));
    local.SetTag("our;tag");
    targetCall->m_local = local;
    CQspContact remote(CQspSIPURL(CLbString("sip:carol@127.0.0.1:5098")));
    remote.SetTag("carols");
    targetCall->m_remote = remote;
    TQspLineInfo* transferee = CallOnLine(2, 18);

    m_sip->RequestMonitoredTransfer(1, 2);
    EXPECT_EQ(transferee->m_strReplacedCallID, target->m_strCallID);
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(2,9,Transferring call...)"));
    CQspSIPCall* call = CallOf(transferee);
    ASSERT_EQ(ClientKinds(call), (std::vector<int32_t>{TCallInfo::eRefer}));
    const CQspSIPURL& referTo = call->m_transactions.back().info.urls[1];
    const std::string value = "a-b%41@127.0.0.1;to-tag=carols;from-tag=our;tag";
    // GetHeader returns the value as it stands, with the peer's tag as to-tag and ours as
    // from-tag.
    EXPECT_EQ(std::string(referTo.GetHeader(CLbString("Replaces")).GetUTF8()), value);
    const std::string text = referTo.GetURL().GetUTF8();
    const std::string escaped = QspEscapeSIPURLPart(CLbString(value.c_str()), eQspURLHeaders).GetUTF8();
    EXPECT_EQ(text, "sip:carol@127.0.0.1:5098?Replaces=" + escaped);
    // One unescape gives the value back: nothing was escaped twice.
    EXPECT_EQ(std::string(QspUnescape(CLbString(escaped.c_str())).GetUTF8()), value);
    EXPECT_EQ(text.find("%2525"), std::string::npos);
}

// The Refer-To of an attended transfer read as a strict peer reads it (RFC 3261 25.1: a URI
// header value holds only hnv-unreserved, unreserved and %-escapes, and the reader stops at
// any other byte), then as a Replaces header (RFC 3891): Call-ID and both tags come back
// whole, whatever `word` and token bytes they hold.
struct StrictReadCase {
    const char* name;
    const char* callId;
    const char* ourTag;
    const char* peerTag;
};
void PrintTo(const StrictReadCase& c, std::ostream* os) { *os << c.name; }

class AttendedTransferReferTo : public LinesFixture, public ::testing::WithParamInterface<StrictReadCase> {};

// A byte passes if it is alphanumeric, one of the listed marks, or a '%' with two hex digits after
// it. A '%' too near the end fails.
bool IsStrictHeaderByte(const std::string& text, size_t i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (std::isalnum(ch) != 0) return true;
    if (std::string_view("-_.!~*'()[]/?:+$").find(static_cast<char>(ch)) != std::string_view::npos) return true;
    return ch == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0;
}

// The value of the URI header `name` as a strict reader takes it: up to the first byte a
// header value may not hold, unescaped.
std::string StrictHeaderValue(const std::string& uri, const std::string& name, std::string* rest) {
    // Gives an empty value, and leaves rest untouched, when there is no query or no such header.
    const size_t q = uri.find('?');
    if (q == std::string::npos) return std::string();
    const size_t at = uri.find(name + "=", q);
    if (at == std::string::npos) return std::string();
    size_t i = at + name.size() + 1;
    std::string value;
    // Decodes each %XX and stops at the first byte outside the strict set, '&' included. For
    // example, "?Replaces=a%3Bb&x=1" gives "a;b" with rest "&x=1".
    while (i < uri.size() && IsStrictHeaderByte(uri, i)) {
        if (uri[i] == '%') {
            value += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 3;
        } else {
            value += uri[i++];
        }
    }
    *rest = uri.substr(i);
    return value;
}

// The escapes of the URI header `name` whose byte could have stood as it is: a reader that
// takes the value without unescaping it (baresip 1.0) reads only those wrongly.
std::string NeedlessEscapes(const std::string& uri, const std::string& name) {
    const size_t at = uri.find(name + "=", uri.find('?'));
    if (at == std::string::npos) return std::string();
    std::string needless;
    // Walks the value up to '&', leaving the last two bytes out, and decodes each %XX. It lists an
    // escape whose byte could have stood bare. %41 decodes to 'A' and is listed. %25 (percent) and
    // %3B (';') are not listed.
    for (size_t i = at + name.size() + 1; i + 2 < uri.size() && uri[i] != '&'; ++i) {
        if (uri[i] != '%') continue;
        const std::string byte(1, static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
        if (byte[0] != '%' && IsStrictHeaderByte(byte, 0)) needless += uri.substr(i, 3) + " ";
    }
    return needless;
}

TEST_P(AttendedTransferReferTo, ReadsBackWholeByAStrictParser) {
    const StrictReadCase& c = GetParam();
    Start();
    TQspLineInfo* target = m_sip->AddLineRecord(1, 0, c.callId);
    target->m_nState = eLineStateCallOnHold;
    CQspSIPCall* targetCall = m_sip->AddCall(0, target->m_strCallID);
    CQspContact local(CQspSIPURL(CLbString("sip:alice@127.0.0.1")));
    local.SetTag(c.ourTag);
    targetCall->m_local = local;
    CQspContact remote(CQspSIPURL(CLbString("sip:erin@127.0.0.1:5098")));
    remote.SetTag(c.peerTag);
    targetCall->m_remote = remote;
    TQspLineInfo* transferee = CallOnLine(2, eLineStateCallOnHold);

    m_sip->RequestMonitoredTransfer(1, 2);
    CQspSIPCall* call = CallOf(transferee);
    ASSERT_EQ(ClientKinds(call), (std::vector<int32_t>{TCallInfo::eRefer}));
    const std::string uri = call->m_transactions.back().info.urls[1].GetURL().GetUTF8();
    std::string rest;
    const std::string value = StrictHeaderValue(uri, "Replaces", &rest);
    // An empty rest means the whole Replaces value, up to the end of the URI, holds only strict
    // bytes.
    EXPECT_EQ(rest, "") << "a strict reader stops early in " << uri;
    EXPECT_EQ(NeedlessEscapes(uri, "Replaces"), "") << uri;

    // RFC 3891: callid *(SEMI replaces-param); the tags name the target's side first.
    std::vector<std::string> fields;
    // Splits on every ';'. For the last field, semi is npos, so substr takes the rest.
    // "id;to-tag=p;from-tag=t" gives three fields. A ';' inside the Call-ID or a tag would give
    // more, and the size check would fail.
    for (size_t start = 0;;) {
        const size_t semi = value.find(';', start);
        fields.push_back(value.substr(start, semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    ASSERT_EQ(fields.size(), 3u) << value;
    EXPECT_EQ(fields[0], c.callId);
    EXPECT_EQ(fields[1], std::string("to-tag=") + c.peerTag);
    EXPECT_EQ(fields[2], std::string("from-tag=") + c.ourTag);
}

// PercentAndDashes holds literal "%41" and "%25x", which must come back as written, not decoded.
// ReservedInWord holds bytes outside the strict set, which must be escaped to reach the reader.
INSTANTIATE_TEST_SUITE_P(
    Lines, AttendedTransferReferTo,
    ::testing::Values(StrictReadCase{"OwnCallId", "E2E13052-5f1c@127.0.0.1", "9a2c-77", "erin.tag"},
                      StrictReadCase{"WordMarks", "a~b!c*d+e(f)g_h.i'j`k@host", "t~1!*", "p+`'_.-"},
                      StrictReadCase{"PercentAndDashes", "-7f%41-@-h-", "%25x", "-y-"},
                      StrictReadCase{"ReservedInWord", "<a>:/[b]?{c}\"q\"\\@h", "tag", "ptag"},
                      StrictReadCase{"NoAt", "xYz~123", "t", "p"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinesFixture, AttendedTransferNeedsTwoOpenCalls) {
    Start();
    CallOnLine(2, 16);
    m_sip->RequestMonitoredTransfer(1, 2);
    m_sip->RequestMonitoredTransfer(2, 2);
    EXPECT_TRUE(ClientKinds(CallOf(m_sip->GetLineInfo(2))).empty());
    EXPECT_EQ(ui.log.Count("NotifyLineMessage"), 0);
}

// The audio requests are passed to audio and the audio state to the UI. The codec, voice-mail
// delay and secure-line setters are checked through their getters and the UI log.
TEST_F(LinesFixture, ForwardersAndSetters) {
    Start();
    m_sip->RequestMute(true);
    m_sip->RequestTalkPushed(true);
    m_sip->RequestSpeakerVolumeLevel(7);
    m_sip->RequestMicrophoneVolumeLevel(8);
    m_sip->RequestSilenceDetectionLevel(9);
    m_sip->NotifyAudioState(3);
    for (const char* text : {"RequestMute(1)", "RequestTalkPushed(1)", "RequestSpeakerVolumeLevel(7)",
                             "RequestMicrophoneVolumeLevel(8)", "RequestSilenceDetectionLevel(9)"})
        EXPECT_TRUE(audio.log.Has(text)) << text;
    EXPECT_TRUE(ui.log.Has("NotifyAudioState(3)"));

    ASSERT_EQ(m_sip->GetAllowedCodecs().size(), 6u);
    // RequestAllowCodec takes a codec number, not an index. 18 maps to index 3, and an unknown
    // number like 55 leaves the list unchanged.
    m_sip->RequestAllowCodec(18, false);  // g729
    EXPECT_EQ(m_sip->GetAllowedCodecs()[3], 0);
    m_sip->RequestAllowCodec(18, true);
    EXPECT_EQ(m_sip->GetAllowedCodecs()[3], 1);
    m_sip->RequestAllowCodec(55, true);  // no such codec
    EXPECT_EQ(m_sip->GetAllowedCodecs(), (Flags{1, 1, 1, 1, 0, 1}));

    m_sip->RequestDurationUntilForwardToVoiceMail(1234);
    EXPECT_EQ(m_sip->GetVoiceMailDelayMs(), 1234u);
    m_sip->RequestSecureLine(2, true);
    EXPECT_TRUE(ui.log.Has("NotifySecureMode(2,0,,)"));
}

struct NATCase {
    const char* name;
    const char* kestrel;  // "hosts:UseKestrelNAT"
    uint32_t type;
    // The value NotifyUseKestrelNAT must be sent to RTP.
    bool flag;
};
void PrintTo(const NATCase& c, std::ostream* os) { *os << c.name; }

class NATMode : public LinesFixture, public ::testing::WithParamInterface<NATCase> {
protected:
    // Adds the case's UseKestrelNAT value in a [hosts] section.
    std::string ExtraIni() const override {
        return LinesFixture::ExtraIni() + "[hosts]\nUseKestrelNAT=" + GetParam().kestrel + "\n";
    }
};

// The NAT type goes to the UI, HTTP and RTP, and the firewall type getter reports it. RTP gets the
// Kestrel flag exactly once.
TEST_P(NATMode, IsPassedOnWithTheKestrelFlag) {
    Start();
    m_sip->NotifyNATMode(GetParam().type);
    const std::string type = std::to_string(GetParam().type);
    EXPECT_EQ(m_sip->GetFirewallType(), static_cast<int32_t>(GetParam().type));
    EXPECT_TRUE(ui.log.Has("NotifyNATMode(0," + type + ")"));
    EXPECT_TRUE(http.log.Has("NotifyNATMode(0," + type + ")"));
    EXPECT_TRUE(rtp.log.Has("NotifyNATMode(" + type + ")"));
    EXPECT_EQ(rtp.log.Texts("NotifyUseKestrelNAT"),
              Strings{std::string("NotifyUseKestrelNAT(") + (GetParam().flag ? "1" : "0") + ")"});
    // In Kestrel mode the SIP port follows the address (6000 for 127.0.0.1).
    const std::string port = GetParam().flag ? "6000" : std::to_string(m_port);
    EXPECT_TRUE(ui.log.Has("NotifyAddDiagnosticInformation(SIP: 127.0.0.1:" + port + "\r\n)"));
}

// "4294967295", which is 2^32-1, lets the NAT type decide: types 1 and 8 turn the flag on, while 0
// and 4 leave it off. "1" turns it on even for type 0, and "0" keeps it off even for type 1.
INSTANTIATE_TEST_SUITE_P(Lines, NATMode,
                         ::testing::Values(NATCase{"AutoFullCone", "4294967295", 1, true},
                                           NATCase{"AutoOpen", "4294967295", 0, false},
                                           NATCase{"AutoBurrows", "4294967295", 8, true},
                                           NATCase{"AutoSymmetric", "4294967295", 4, false},
                                           NATCase{"On", "1", 0, true}, NATCase{"Off", "0", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
