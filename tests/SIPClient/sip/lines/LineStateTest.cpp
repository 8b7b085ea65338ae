// The line state machine: what each state tells the media modules and the UI and which request
// it orders, the release of a line, the start-up handshakes of outgoing and incoming calls,
// and the line and call timers (forwarding, voice mail, auto-answer, hold by selection).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/sip/lines/LinesFixture.h"

namespace {

using vtest::LinesFixture;
using Strings = std::vector<std::string>;

struct FanOutCase {
    int32_t state;
    bool ring;
    Strings rtp;  // after SetState
    Strings codec;
};
void PrintTo(const FanOutCase& c, std::ostream* os) { *os << "state " << c.state; }

const Strings kStopRTP = {"StopRTP(1)"};
const Strings kStartRTP = {"StartRTP(1)"};
const Strings kStopCodec = {"StopCodec(1)"};
const Strings kNothing = {};

class StateFanOut : public LinesFixture, public ::testing::WithParamInterface<FanOutCase> {};

// Without a call on the line every order is dropped, so only the fan-out shows.
TEST_P(StateFanOut, TellsMediaAndUIInOrder) {
    Start();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    line->m_nState = GetParam().state == 1 ? 2 : 1;
    line->m_nCodecMagicNumber = 3;  // gsm
    const int32_t gsm = CQspCodecSettings::GetInstance().GetCodecIndexByMagicNumber(3);
    ASSERT_GE(gsm, 0);
    line->m_framesPerCodec.assign(static_cast<size_t>(gsm) + 1, 0);
    line->m_framesPerCodec[static_cast<size_t>(gsm)] = 2;
    ClearLogs();

    const int32_t s = GetParam().state;
    m_sip->SetLineState(line, s);
    const std::string state = std::to_string(s);
    EXPECT_EQ(line->m_nState, s);
    EXPECT_EQ(audio.log.Texts("Start"), Strings{"Start(1)"});
    EXPECT_EQ(audio.log.Texts("SetState"), Strings{"SetState(1," + state + ")"});
    EXPECT_EQ(hollo.log.Texts("NotifyLinesActive"), Strings{"NotifyLinesActive(1)"});
    EXPECT_EQ(ui.log.Texts("NotifyLineState"),
              Strings{"NotifyLineState(1,0," + state + "," + (GetParam().ring ? "1" : "0") + ")"});
    Strings rtpCalls;
    for (const auto& c : rtp.log.calls) rtpCalls.push_back(c.Text());
    Strings expectedRtp = {"SetState(1," + state + ")"};
    expectedRtp.insert(expectedRtp.end(), GetParam().rtp.begin(), GetParam().rtp.end());
    EXPECT_EQ(rtpCalls, expectedRtp);
    Strings codecCalls;
    for (const auto& c : codec.log.calls) codecCalls.push_back(c.Text());
    EXPECT_EQ(codecCalls, GetParam().codec);
    EXPECT_TRUE(m_sip->sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StateFanOut,
    ::testing::Values(FanOutCase{0, false, kStopRTP, kStopCodec}, FanOutCase{1, false, kStopRTP, kStopCodec},
                      FanOutCase{2, false, kStopRTP, kStopCodec}, FanOutCase{3, true, kStartRTP, kStopCodec},
                      FanOutCase{4, true, kNothing, kStopCodec}, FanOutCase{5, true, kNothing, kStopCodec},
                      FanOutCase{6, false, kStartRTP, kStopCodec}, FanOutCase{7, false, kNothing, kStopCodec},
                      FanOutCase{8, false, kNothing, kStopCodec}, FanOutCase{9, false, kNothing, kStopCodec},
                      FanOutCase{10, false, kNothing, {"StartCodec(1,3,2,0)"}},
                      FanOutCase{11, false, kNothing, kStopCodec}, FanOutCase{12, false, kNothing, kStopCodec},
                      FanOutCase{13, false, kNothing, kStopCodec}, FanOutCase{14, false, kNothing, kStopCodec},
                      FanOutCase{15, false, kNothing, kStopCodec},
                      FanOutCase{16, false, kNothing, {"StartCodec(1,3,2,0)"}},
                      FanOutCase{17, false, kNothing, kStopCodec}, FanOutCase{18, false, kNothing, kStopCodec},
                      FanOutCase{19, false, kStopRTP, kStopCodec}, FanOutCase{20, false, kStopRTP, kStopCodec},
                      FanOutCase{21, false, kStopRTP, kStopCodec}, FanOutCase{22, false, kStopRTP, kStopCodec},
                      FanOutCase{23, false, kStopRTP, kStopCodec}),
    [](const auto& info) { return "State" + std::to_string(info.param.state); });

// A 180, 181 or 182 after a 183 keeps the codec the session progress started, so the far end's
// early media is still decoded and heard until the final answer; the same answer without
// session progress before it stops the line's codec as ever.
TEST_F(LinesFixture, LaterProvisionalKeepsTheEarlyMediaCodec) {
    struct {
        int32_t before;
        int32_t after;
        Strings codec;
    } const cases[] = {
        {eLineStateTryingSessionProgress, eLineStateRinging, kNothing},
        {eLineStateTryingSessionProgress, eLineStateForwarding, kNothing},
        {eLineStateTryingSessionProgress, eLineStateQueued, kNothing},
        {eLineStateRinging, eLineStateQueued, kNothing},
        {eLineStateTrying, eLineStateRinging, kStopCodec},
        {eLineStateConnecting, eLineStateRinging, kStopCodec},
        {eLineStateTryingSessionProgress, eLineStateTrying, kStopCodec},
    };
    Start();
    for (const auto& c : cases) {
        TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
        line->m_nState = c.before;
        ClearLogs();
        m_sip->SetLineState(line, c.after);
        Strings codecCalls;
        for (const auto& call : codec.log.calls) codecCalls.push_back(call.Text());
        EXPECT_EQ(codecCalls, c.codec) << c.before << " to " << c.after;
        // The UI and the media modules hear of the new state either way.
        EXPECT_TRUE(ui.log.Has("NotifyLineState(1,0," + std::to_string(c.after) + ",0)")) << c.before;
        EXPECT_TRUE(rtp.log.Has("SetState(1," + std::to_string(c.after) + ")")) << c.before;
        m_sip->ReleaseLine(line);
    }
}

// The ring flag is off for an account that forwards, and with do-not-disturb.
TEST_F(LinesFixture, RingFlagFollowsForwardingAndDoNotDisturb) {
    Start();
    TQspLineInfo* forwarding = m_sip->AddLineRecord(1, 1, "");
    TQspLineInfo* plain = m_sip->AddLineRecord(2, 0, "");
    m_sip->SetLineState(forwarding, eLineStateIncomingForwarding);
    m_sip->SetLineState(plain, eLineStateIncomingForwarding);
    EXPECT_TRUE(ui.log.Has("NotifyLineState(1,1,5,0)"));
    EXPECT_TRUE(ui.log.Has("NotifyLineState(2,0,5,1)"));
    m_sip->RequestDND(true);
    m_sip->SetLineState(plain, eLineStateIncomingRinging);
    EXPECT_TRUE(ui.log.Has("NotifyLineState(2,0,4,0)"));
}

TEST_F(LinesFixture, SameStateOrClosedLineSendsNothing) {
    Start();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    m_sip->SetLineState(line, eLineStateConnected);
    ClearLogs();
    m_sip->SetLineState(line, eLineStateConnected);
    m_sip->ReleaseLine(line);
    ClearLogs();
    m_sip->SetLineState(line, eLineStateDialTone);
    EXPECT_EQ(line->m_nState, CQspSIPProtocol::kLineStateClosed);
    EXPECT_TRUE(ui.log.calls.empty());
    EXPECT_TRUE(audio.log.calls.empty());
    EXPECT_TRUE(rtp.log.calls.empty());
}

// The requests the states order on the line's call.
TEST_F(LinesFixture, ConnectingSendsTheInviteToTheCallsRemoteParty) {
    Start();
    TQspLineInfo* line = CallOnLine(1, 7);
    line->m_extraURL = CQspSIPURL(CLbString("sip:referrer@127.0.0.1"));
    m_sip->SetLineState(line, eLineStateConnecting);
    EXPECT_EQ(ClientKinds(CallOf(line)), (std::vector<int32_t>{TCallInfo::eInvite}));
    const auto invites = m_sip->SentStartingWith("INVITE sip:bob@127.0.0.1:5099 ");
    ASSERT_EQ(invites.size(), 1u);
}

TEST_F(LinesFixture, HoldAndResumeOrderReInvites) {
    Start();
    TQspLineInfo* line = CallOnLine(1, 16);
    m_sip->SetLineState(line, eLineStatePlacingOnHold);
    m_sip->SetLineState(line, eLineStateCallOnHold);
    m_sip->SetLineState(line, eLineStateReestablishing);
    EXPECT_EQ(ClientKinds(CallOf(line)), (std::vector<int32_t>{TCallInfo::eHold}));
    // The resume waits behind the hold until that has its answer: the wish is to talk.
    EXPECT_TRUE(CallOf(line)->Usage().IsReinviteOut());
    EXPECT_EQ(CallOf(line)->Usage().Wish(), EQspMediaWish::kTalk);
}

// The replaced call ends when the call that replaces it connects.
TEST_F(LinesFixture, ConnectedHangsUpTheReplacedLine) {
    Start();
    TQspLineInfo* old = CallOnLine(1, 16);
    TQspLineInfo* line = CallOnLine(2, 14);
    line->m_strReplaces = old->m_strCallID;
    m_sip->SetLineState(line, eLineStateConnected);
    EXPECT_TRUE(line->m_strReplaces.IsEmpty());
    Drain();
    EXPECT_EQ(old->m_nState, eLineStateHangingUp);
    EXPECT_EQ(ClientKinds(CallOf(old)), (std::vector<int32_t>{TCallInfo::eHangUp}));
    EXPECT_EQ(m_sip->SentStartingWith("BYE ").size(), 1u);
}

TEST_F(LinesFixture, ReleaseFreesTheNumberAndParksTheRecord) {
    Start();
    TQspLineInfo* line = CallOnLine(1, 16);
    m_sip->RequestLineSelect(1);
    ClearLogs();
    m_sip->ReleaseLine(line);
    EXPECT_EQ(line->m_nState, CQspSIPProtocol::kLineStateClosed);
    EXPECT_EQ(m_sip->GetSelectedLine(), -1);
    EXPECT_EQ(m_sip->GetLineInfo(1), nullptr);
    EXPECT_EQ(m_sip->GetLineInfo(CQspSIPProtocol::kFirstParkedLine), line);
    EXPECT_EQ(m_sip->FindLineByCallID(line->m_strCallID), line);
    EXPECT_TRUE(audio.log.Has("Focus(4294967295)"));
    EXPECT_TRUE(audio.log.Has("Stop(1)"));
    EXPECT_EQ(ui.log.Texts("NotifyLineHungUp"), Strings{"NotifyLineHungUp(1)"});
    EXPECT_EQ(rtp.log.Texts("NotifyLineHungUp"), Strings{"NotifyLineHungUp(1)"});
    EXPECT_TRUE(rtp.log.Has("StopRTP(1)"));
    EXPECT_TRUE(codec.log.Has("StopCodec(1)"));
    EXPECT_EQ(hollo.log.Texts("NotifyLinesActive"), Strings{"NotifyLinesActive(0)"});
    EXPECT_TRUE(ui.log.Texts("NotifyLineState").empty());

    // Released once only; the number takes a new call at once.
    ClearLogs();
    m_sip->ReleaseLine(line);
    EXPECT_TRUE(ui.log.calls.empty());
    TQspLineInfo* next = m_sip->AddLineRecord(1, 0, "");
    EXPECT_NE(next, line);
    EXPECT_EQ(m_sip->GetLineInfo(CQspSIPProtocol::kFirstParkedLine), line);

    // The record answers late retransmissions for 60 s, then goes.
    Advance(60000);
    Tick();
    EXPECT_TRUE(m_sip->IsLineRecord(line));
    Advance(1);
    Tick();
    EXPECT_FALSE(m_sip->IsLineRecord(line));
    EXPECT_EQ(m_sip->GetLineInfo(1), next);
}

// Outgoing: RequestCall sets 6 and starts RTP; the INVITE leaves only at 8.
TEST_F(LinesFixture, OutgoingHandshakeSendsTheInviteOnlyAtConnecting) {
    Start();
    m_sip->RequestCall(1, "sip:bob@127.0.0.1:5099", 0, "");
    TQspLineInfo* line = m_sip->GetLineInfo(1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_nState, eLineStateDialingWaitingForRTP);
    EXPECT_TRUE(rtp.log.Has("StartRTP(1)"));
    EXPECT_EQ(ui.log.Texts("NotifyCallRequested"), Strings{"NotifyCallRequested(1,0,sip:bob@127.0.0.1:5099," +
                                                           std::string(line->m_strCallID.GetUTF8()) + ")"});
    EXPECT_TRUE(m_sip->SentStartingWith("INVITE ").empty());
    m_sip->NotifyAudioAdBeginPlayed(1);  // not yet: RTP is not ready
    EXPECT_EQ(line->m_nState, eLineStateDialingWaitingForRTP);
    m_sip->NotifyRTPReady(1, 40010, 40012);
    EXPECT_EQ(line->m_nState, eLineStateDialing);
    EXPECT_EQ(line->m_nLocalRTPPort, 40010);
    EXPECT_TRUE(m_sip->SentStartingWith("INVITE ").empty());
    m_sip->NotifyAudioAdBeginPlayed(1);
    EXPECT_EQ(line->m_nState, eLineStateConnecting);
    EXPECT_EQ(m_sip->SentStartingWith("INVITE sip:bob@127.0.0.1:5099 ").size(), 1u);
    EXPECT_EQ(States(1), (Strings{"1", "6", "7", "8"}));
}

TEST_F(LinesFixture, IncomingRingsAfterRTPAndAnswersWhenSelected) {
    Start();
    TQspLineInfo* line = Incoming("in-answer");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_nLine, 1);
    EXPECT_EQ(line->m_nState, eLineStateIncomingWaitingForRTP);
    EXPECT_TRUE(rtp.log.Has("StartRTP(1)"));
    Tick();
    EXPECT_EQ(line->m_nState, eLineStateIncomingWaitingForRTP);  // waits for RTP
    m_sip->NotifyRTPReady(1, 40020, 40020);
    EXPECT_EQ(line->m_nState, eLineStateIncomingRinging);
    Tick();
    EXPECT_EQ(line->m_nState, eLineStateIncomingForwarding);
    EXPECT_TRUE(ui.log.Has("NotifyLineState(1,0,5,1)"));
    EXPECT_TRUE(m_sip->SentStartingWith("SIP/2.0 200").empty());
    m_sip->RequestLineSelect(1);
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 200u);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 200").size(), 1u);
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    EXPECT_EQ(States(1), (Strings{"3", "4", "5", "14", "16"}));
}

struct RedirectCase {
    const char* name;
    const char* user;
    const char* settings;
    const char* message;
    uint64_t wait;  // ms after RTP before the tick that redirects
    const char* target;
};
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class IncomingRedirect : public LinesFixture, public ::testing::WithParamInterface<RedirectCase> {
protected:
    std::string Settings() const override { return GetParam().settings; }
};

// 3, 4, 5, 19: the 302 names the forward-to or voice-mail address, and the line goes.
TEST_P(IncomingRedirect, RingsThenRedirects) {
    Start();
    TQspLineInfo* line = Incoming(std::string("in-") + GetParam().name, GetParam().user);
    ASSERT_NE(line, nullptr);
    m_sip->NotifyRTPReady(1, 40030, 40030);
    Tick();
    Advance(GetParam().wait);
    Tick();
    EXPECT_EQ(States(1), (Strings{"3", "4", "5", "19"}));
    EXPECT_TRUE(ui.log.Has(std::string("NotifyLineMessage(1,1,") + GetParam().message + ")"));
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 302u);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 302").size(), 1u);
    ASSERT_NE(CallOf(line), nullptr);
    EXPECT_TRUE(line->m_bClosed);
    EXPECT_TRUE(ui.log.Has("NotifyLineHungUp(1)"));
    std::string target;
    for (const auto& t : CallOf(line)->m_transactions)
        if (t.request->Status() == 302) target = t.info.urls[0].GetURL().GetUTF8();
    EXPECT_EQ(target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Lines, IncomingRedirect,
                         ::testing::Values(RedirectCase{"Forwarding", "carol", "", "Forwarding call to voice mail...",
                                                        0, "sip:fwd@127.0.0.1"},
                                           RedirectCase{"DoNotDisturbVoiceMail", "dave", "DNDEnabled=1\n",
                                                        "Forwarding call to voice mail...", 0, "sip:vm@127.0.0.1"},
                                           RedirectCase{"VoiceMailDeadline", "dave", "RingsUntilForwardToVoiceMail=5\n",
                                                        "Forwarding incoming call...", 30001, "sip:vm@127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinesFixture, VoiceMailDeadlineIsNotEarly) {
    Start();
    TQspLineInfo* line = Incoming("in-vm-early", "dave");
    m_sip->NotifyRTPReady(1, 40040, 40040);
    Tick();
    Advance(30000);  // rings x 6000 ms, not yet passed
    Tick();
    EXPECT_EQ(line->m_nState, eLineStateIncomingForwarding);
}

// Without voice mail and without forwarding, 19 hangs the line up.
TEST_F(LinesFixture, SendingToVoiceMailWithoutTargetHangsUp) {
    Start();
    TQspLineInfo* line = Incoming("in-novm");
    m_sip->NotifyRTPReady(1, 40050, 40050);
    Tick();
    Advance(180000);  // built-in MillisecondsUntilStopRingingWhenNoVoiceMail
    Tick();
    EXPECT_EQ(line->m_nState, eLineStateIncomingForwarding);
    Advance(1);
    Tick();
    EXPECT_EQ(line->m_nState, eLineStateSendingToVoiceMail);
    Drain();
    EXPECT_TRUE(m_sip->SentStartingWith("SIP/2.0 302").empty());
    EXPECT_GE(ServerInviteStatus(CallOf(line)), 400u);
    EXPECT_TRUE(line->m_bClosed);
}

class AutoAnswer : public LinesFixture {
protected:
    std::string Settings() const override { return "AutoAnswerEnabled=1\nSecondsUntilAutoAnswer=6\n"; }
};

TEST_F(AutoAnswer, SelectsARingingLineWhenNoneIsSelected) {
    Start();
    TQspLineInfo* line = Incoming("in-auto");
    m_sip->NotifyRTPReady(1, 40060, 40060);
    Tick();
    Advance(6000);
    Tick();
    EXPECT_EQ(line->m_nState, eLineStateIncomingForwarding);
    Advance(1);
    Tick();
    EXPECT_TRUE(ui.log.Has("NotifyRequestLineSelect(1,0)"));
    Drain();  // the module's own select request
    EXPECT_EQ(m_sip->GetSelectedLine(), 1);
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 200u);
    EXPECT_EQ(line->m_nState, eLineStateConnected);
}

// With another line selected and AutoConference off, auto-answer never answers, and once it is
// due the voice-mail deadline no longer fires.
TEST_F(AutoAnswer, NeverAnswersBesideASelectedLine) {
    Start();
    m_sip->RequestLineSelect(2);
    TQspLineInfo* line = Incoming("in-auto-busy");
    m_sip->NotifyRTPReady(1, 40070, 40070);
    Tick();
    Advance(400000);
    Tick();
    Drain();
    EXPECT_EQ(line->m_nState, eLineStateIncomingForwarding);
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 180u);
    EXPECT_FALSE(ui.log.Has("NotifyRequestLineSelect(1,0)"));
}

// Calls waiting behind an active one: when it ends, the one that has waited longest is
// answered and the others ring on, through the ticks that follow.
TEST_F(AutoAnswer, EndingTheActiveCallAnswersOnlyTheLongestWaitingCall) {
    Start();
    TQspLineInfo* active = CallOnLine(1, eLineStateConnected);
    m_sip->RequestLineSelect(1);
    std::vector<TQspLineInfo*> waiting;
    for (int i = 0; i < 3; ++i) {
        TQspLineInfo* line = Incoming("in-wait-" + std::to_string(i));
        ASSERT_NE(line, nullptr);
        m_sip->NotifyRTPReady(static_cast<uint32_t>(line->m_nLine), static_cast<uint16_t>(40100 + 2 * i),
                              static_cast<uint16_t>(40100 + 2 * i));
        Tick();
        Advance(1000);
        waiting.push_back(line);
    }
    Advance(6000);
    Tick();
    Drain();
    for (TQspLineInfo* line : waiting) EXPECT_EQ(ServerInviteStatus(CallOf(line)), 180u);

    // We end the active call; the far end takes our BYE.
    m_sip->sent.clear();
    m_sip->RequestLineHangup(static_cast<uint32_t>(active->m_nLine));
    Drain();
    const auto byes = m_sip->SentStartingWith("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    const size_t head = byes[0].find("\r\n");
    Feed("SIP/2.0 200 OK" + byes[0].substr(head));
    for (int i = 0; i < 8; ++i) {
        Advance(250);
        Tick();
        Drain();
    }
    EXPECT_EQ(ServerInviteStatus(CallOf(waiting[0])), 200u);
    EXPECT_EQ(m_sip->GetSelectedLine(), waiting[0]->m_nLine);
    for (size_t i = 1; i < waiting.size(); ++i) {
        EXPECT_EQ(ServerInviteStatus(CallOf(waiting[i])), 180u) << i;
        EXPECT_EQ(waiting[i]->m_nState, eLineStateIncomingForwarding) << i;
    }
}

// Nothing waits for a tick: a call whose answer is due at once is answered as soon as its RTP is
// ready, and a forwarding account's call is redirected, by the module's own work alone (the test
// never ticks, and no timer runs).
class AutoAnswerAtOnce : public LinesFixture {
protected:
    std::string Settings() const override { return "AutoAnswerEnabled=1\nSecondsUntilAutoAnswer=0\n"; }
};

TEST_F(AutoAnswerAtOnce, RingingCallMovesOnWithoutATick) {
    Start();
    TQspLineInfo* answered = Incoming("in-now");
    Advance(1);
    m_sip->NotifyRTPReady(1, 40090, 40090);
    Drain();
    EXPECT_EQ(ServerInviteStatus(CallOf(answered)), 200u);
    EXPECT_EQ(answered->m_nState, eLineStateConnected);

    TQspLineInfo* forwarded = Incoming("in-fwd", "carol");
    ASSERT_NE(forwarded, nullptr);
    m_sip->NotifyRTPReady(static_cast<uint32_t>(forwarded->m_nLine), 40092, 40092);
    Drain();
    EXPECT_EQ(ServerInviteStatus(CallOf(forwarded)), 302u);
}

class AutoAnswerConference : public LinesFixture {
protected:
    std::string Settings() const override {
        return "AutoAnswerEnabled=1\nSecondsUntilAutoAnswer=6\nAutoConferenceEnabled=1\n";
    }
};

TEST_F(AutoAnswerConference, AnswersBesideASelectedLine) {
    Start();
    m_sip->RequestLineSelect(2);
    TQspLineInfo* line = Incoming("in-auto-conf");
    m_sip->NotifyRTPReady(1, 40080, 40080);
    Tick();
    Advance(6001);
    Tick();
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 200u);
}

// Two connected calls: selecting one puts the other on hold; selecting it again resumes it.
TEST_F(LinesFixture, SelectionHoldsAndResumes) {
    Start();
    TQspLineInfo* a = CallOnLine(1, 16);
    TQspLineInfo* b = CallOnLine(2, 16);
    m_sip->RequestLineSelect(1);
    EXPECT_EQ(a->m_nState, eLineStateConnected);
    EXPECT_EQ(b->m_nState, eLineStatePlacingOnHold);  // line 2 was not selected
    ASSERT_TRUE(AnswerHold(b));                       // its hold was answered
    m_sip->RequestLineSelect(2);
    EXPECT_EQ(a->m_nState, eLineStatePlacingOnHold);
    EXPECT_EQ(b->m_nState, eLineStateReestablishing);
    EXPECT_EQ(ClientKinds(CallOf(a)), (std::vector<int32_t>{TCallInfo::eHold}));
    EXPECT_EQ(ClientKinds(CallOf(b)), (std::vector<int32_t>{TCallInfo::eHold, TCallInfo::eResume}));
}

// In a conference the lines of the conference stay connected while none is selected.
TEST_F(LinesFixture, ConferencedLinesAreNotHeld) {
    Start();
    TQspLineInfo* a = CallOnLine(1, 16);
    TQspLineInfo* b = CallOnLine(2, 16);
    m_sip->SetLineState(b, eLineStatePlacingOnHold);
    ASSERT_TRUE(AnswerHold(b));
    m_sip->RequestEnableConferencing(true);
    EXPECT_EQ(m_sip->GetSelectedLine(), -1);
    EXPECT_TRUE(a->m_bInConference);
    EXPECT_TRUE(b->m_bInConference);
    m_sip->CheckLineTimers();
    EXPECT_EQ(a->m_nState, eLineStateConnected);
    EXPECT_EQ(b->m_nState, eLineStateReestablishing);
}

// A conference of two that loses a member leaves the other call talking: it becomes the
// selected line (the window is told to select it too) and is neither held nor re-offered,
// whichever member was selected when the other left.
struct LeftTalkingCase {
    const char* name;
    int32_t selectedBefore;  // the line selected in the conference (-1: the conference itself)
};
void PrintTo(const LeftTalkingCase& c, std::ostream* os) { *os << c.name; }

class ConferenceLeftTalking : public LinesFixture, public ::testing::WithParamInterface<LeftTalkingCase> {};

TEST_P(ConferenceLeftTalking, TheRemainingCallIsSelectedNotHeld) {
    Start();
    CallOnLine(1, 16);
    TQspLineInfo* remaining = CallOnLine(2, 16);
    m_sip->RequestEnableConferencing(true);
    ASSERT_TRUE(m_sip->m_bConferencing);
    if (GetParam().selectedBefore != -1) m_sip->RequestLineSelect(static_cast<uint32_t>(GetParam().selectedBefore));
    ClearLogs();

    m_sip->ReleaseLine(m_sip->GetLineInfo(1));
    for (int pass = 0; pass < 3; ++pass) {
        m_sip->CheckLineTimers();
        Drain();
        Advance(250);
    }
    EXPECT_FALSE(m_sip->m_bConferencing);
    EXPECT_EQ(m_sip->GetSelectedLine(), 2);
    EXPECT_EQ(remaining->m_nState, eLineStateConnected);
    EXPECT_TRUE(ui.log.Has("NotifyRequestLineSelect(2,0)"));
    EXPECT_TRUE(audio.log.Has("Focus(2)"));
    EXPECT_TRUE(CallOf(remaining)->m_pending.empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, ConferenceLeftTalking,
                         ::testing::Values(LeftTalkingCase{"NoneSelected", -1}, LeftTalkingCase{"LeaverSelected", 1},
                                           LeftTalkingCase{"RemainingSelected", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A conference turned off with two calls still in it picks neither: both wait on hold.
TEST_F(LinesFixture, AConferenceTurnedOffWithTwoCallsSelectsNone) {
    Start();
    CallOnLine(1, 16);
    CallOnLine(2, 16);
    m_sip->RequestEnableConferencing(true);
    ClearLogs();
    m_sip->RequestEnableConferencing(false);
    EXPECT_FALSE(m_sip->m_bConferencing);
    EXPECT_EQ(m_sip->GetSelectedLine(), -1);
    EXPECT_EQ(ui.log.Count("NotifyRequestLineSelect"), 0);
}

}  // namespace
