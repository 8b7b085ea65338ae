// The INVITE usage of a dialog as one table: each row a start (reached through the usage's own
// events), one event with its facts, and what follows: the next state, what the dialog sends, the
// line's effect and what the message's body does to the media, the wish and the agreement after.
#include "SIPClient/sip/dialog/CQspInviteUsage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using US = EQspUsageState;
using UW = EQspMediaWish;
using USend = EQspUsageSend;
using UL = EQspLineEffect;
using UM = EQspMediaEffect;
using USdp = EQspSDPVerdict;

// The fake clock every driver starts at, in milliseconds. Because it sits well above zero, any
// real due time stays above zero too. That matters because the table reads a NextDue() of zero as
// nothing due. For example, a hold sent at this time is due to be given up at 100000 + 19500 =
// 119500.
constexpr uint64_t kUsageStart = 100000;
// Passed to every Step() call as the bound. A re-INVITE sent at 100000 therefore makes NextDue()
// 119500, and a step at that time gives it up.
constexpr uint64_t kUsageGiveUp = 19500;  // how long our re-INVITE may go unanswered
// Passed to OnFinalAnswer as the random draw for the 491 wait. By the expectations of the second
// test, the value 5 yields 2150 ms when we own the Call-ID. It yields 50 ms when the far end
// placed the call.
constexpr uint32_t kUsageRandom = 5;      // the 491 wait: 2150 ms for the Call-ID's owner
// The owner's wait that kUsageRandom produces. A 491 answered at the start time is thus due at
// 100000 + 2150 = 102150.
constexpr uint64_t kUsageWaitMs = 2150;

// Where a row starts, each reached through the events other rows check.
enum class EUsageStart {
    // Reached by OnCallPlaced and then OnCallOffered. Nothing has come back from the far end, so
    // the agreement is still none.
    kCalling,                 // our first INVITE went with our offer
    kCallEarlyAnswer,         // ... a provisional answer of the early dialog "a" answered it
    // The hang-up is made with no reason argument. The answer rows that start here check that a
    // later 2xx decides nothing.
    kCallingHungUp,           // ... and the person hung up before any answer
    kNewIncomingOffered,      // the far end's first INVITE carried an offer, not answered yet
    kNewIncomingOfferless,    // the far end's first INVITE carried none, not answered yet
    // Reached by answering the offerless INVITE 200. The usage stays waiting for the ACK that
    // carries the far end's answer.
    kOfferInAnswerNewCall,    // our 2xx to that offerless INVITE carried our offer
    // The 2xx comes from the early dialog "a" with a usable verdict, so wish and agreement are
    // both talk.
    kTalking,                 // our call, answered
    kHoldAsked,               // ... the person asked for hold
    kHeld,                    // ... held, the hold answered 2xx
    // Sent by a Step at the start time, which sets NextDue() to the give-up bound of 119500.
    kHoldOut,                 // ... our hold re-INVITE out
    kHoldOutTakenBack,        // ... and the person took the call back meanwhile
    kResumeOut,               // held, our resume re-INVITE out
    // The 491 arrives at the start time, so the retry is due at 102150.
    kHoldWaits491,            // the hold answered 491: its wait runs
    // The person takes the call back 300 ms into the wait, at 100300. That is still well before
    // the due time.
    kHoldWaits491Resumed,     // ... and the person took the call back
    // The hold is asked again 600 ms into the wait, at 100600. The due time of 102150 has not come
    // yet.
    kHoldWaits491Again,       // ... and held it again
    kResumeWaits491,          // the resume answered 491
    kResumeWaits491Held,      // ... and the person held the call again
    // The driver moves the clock to exactly the wait's due time and steps, so the retry goes and
    // gets its own give-up bound.
    kHoldSentAgain,           // the hold's retry after its 491 wait is out
    kOfferInAnswerMidCall,    // talking; the far end's offerless re-INVITE answered with our offer
    kOfferInAnswerHoldAsked,  // ... and the person asked for hold meanwhile
    kAnsweredTheirOffer,      // talking; the far end's re-INVITE with an offer answered
    kHangUpBehindHold,        // the hold out, then the person hung up
    kIncomingRefused,         // the far end's first INVITE, the person turned it away
    kEndedBehindHold,         // the hold out, then the far end's BYE ended the dialog
};

// Fire maps each event to one call on the usage. Hang-up, end and both CANCELs return an empty
// step, so their rows expect the defaults for send, line, media and reason.
enum class EUsageEvent {
    kAskHold,
    kAskTalk,
    kStepBeforeDue,  // Step a moment before NextDue() (or at once when none is due)
    // The clock jumps to exactly NextDue() before the step. Every row using this event starts with
    // something due.
    kStepAtDue,
    kAnswer,         // the final answer to our re-INVITE: status, verdict
    kPeerOffers,     // the far end's INVITE with an offer, our final answer: status
    kPeerAsksOffer,  // the far end's INVITE without one, our final answer: status
    kAck,            // the ACK of our 2xx: verdict
    kAckTimeout,     // no ACK by Timer H
    kHangUp,
    kCallProgress,  // a provisional answer to our first INVITE with a body: tag, verdict
    kCallAnswered,  // the 2xx to our first INVITE: tag, verdict
    kEnded,         // the dialog is over (our BYE answered, the far end's BYE)
    // Fire passes true to OnLateCancel, meaning the CANCEL matched a request the dialog already
    // answered.
    kLateCancel,    // a CANCEL of the far end's after our final answer to what it matched
    // Fire passes false. The rows expect a 481 for it.
    kStrayCancel,   // a CANCEL that matched nothing of the dialog's
};

// One row of the table. The fields after the verdict are what must hold once the event is fired.
// Designated initializers must follow declaration order, so a row names its fields in this order
// and leaves out every field whose default is what it expects.
struct TUsageRow {
    const char* name;
    EUsageStart start;
    EUsageEvent event;
    // Read only by the answer, peer-offers and peer-asks-offer events. It is either the far end's
    // final status or ours.
    uint32_t status = 0;
    // The default of no body means an answer row that gives no verdict is judged as carrying no
    // SDP. An example is the retry answered 2xx.
    USdp verdict = USdp::kNoBody;
    // What follows.
    US state;
    // What the returned step asks the dialog to send. The default is nothing.
    USend send = USend::kNothing;
    UL line = UL::kNone;
    UM media = UM::kKeep;
    // The person's wish as the usage holds it after the event. It is compared with Wish().
    UW wish;
    // What both ends last agreed, compared with Agreed(). It is none until a first answer is
    // applied.
    UW agreed;
    // Compared with the step's reason as UTF-8. Refusals read as status and phrase, for example
    // "488 Refused". SDP failures read as the verdict's reason.
    const char* reason = "";  // of the line effect
    // Compared with NextDue() != 0. It is true whenever a re-INVITE bound or a 491 wait is
    // pending.
    bool due = false;         // NextDue() is set after the event
    // Only the call-progress and call-answered events read it. A tag of "b" stands for a second
    // fork, which differs from the "a" that Reach answers from.
    const char* tag = "a";    // the dialog an answer to our first INVITE comes from
    // Zero means no CANCEL was fired. Because m_answer starts at zero, the test compares it on
    // every row.
    uint32_t answer = 0;      // our answer to the far end's CANCEL
};

// Wraps one usage with a clock the test moves by hand and a log of its transitions. Each row
// builds a fresh driver, so nothing carries over between rows.
class CUsageDriver {
public:
    CUsageDriver() {
        // Collects each line the usage logs, one per line. The test prints it on failure and
        // compares it around a CANCEL to see whether anything moved.
        m_usage.SetLog([this](const CLbString& line) { m_log += std::string(line.GetUTF8()) + "\n"; });
    }
    CQspInviteUsage m_usage;
    // Only Reach, Fire and the second test move it. The usage sees it only through Step() and
    // OnFinalAnswer().
    uint64_t m_now = kUsageStart;
    std::string m_log;
    // Holds the status OnLateCancel returned. Only the CANCEL events set it.
    uint32_t m_answer = 0;  // the usage's answer to a request of the far end's

    // Steps the usage at the driver's current clock with the fixed give-up bound. A re-INVITE sent
    // here is therefore due at m_now + 19500.
    TQspUsageStep Step() { return m_usage.Step(m_now, kUsageGiveUp); }
    // Builds a verdict of the given kind. Only the unusable and no-audio kinds get a reason, and
    // those reasons are the strings the rows expect back in a step. Usable and no-body verdicts
    // carry an empty reason.
    static TQspSDPVerdict Verdict(USdp kind) {
        TQspSDPVerdict v;
        v.kind = kind;
        if (kind == USdp::kUnusable) v.reason = "no codec in common";
        if (kind == USdp::kNoAudio) v.reason = "no RTP/AVP audio stream with a port";
        return v;
    }
    // Feeds the usage the final answer to our re-INVITE at the current clock. The reason phrase is
    // "OK" only for 200 and "Refused" for anything else, so a 302 row expects "302 Refused". The
    // verdict defaults to usable, and kUsageRandom fixes the 491 wait.
    TQspUsageStep Answer(uint32_t status, USdp verdict = USdp::kUsable) {
        TQspSDPVerdict v;
        v.kind = verdict;
        if (verdict == USdp::kUnusable) v.reason = "no codec in common";
        if (verdict == USdp::kNoAudio) v.reason = "no RTP/AVP audio stream with a port";
        return m_usage.OnFinalAnswer(status, status == 200 ? "OK" : "Refused", v, m_now, kUsageRandom);
    }
    // Delivers the far end's INVITE and then our final answer to it. The step returned is the one
    // from our answer, and the INVITE itself returns nothing the caller checks.
    TQspUsageStep PeerInvite(bool offer, uint32_t status) {
        m_usage.OnPeerInvite(offer);
        return m_usage.OnOurAnswer(status);
    }
    // Builds each start from an earlier one, reached only through the usage's own public calls. A
    // start is therefore whatever those calls leave behind, and other rows check each of those
    // calls on its own.
    void Reach(EUsageStart start) {
        switch (start) {
        case EUsageStart::kNewIncomingOffered:
            // The INVITE is only received here. With no answer yet, a later peer-offers event
            // supplies the final status.
            m_usage.OnPeerInvite(true);
            return;
        case EUsageStart::kNewIncomingOfferless:
            m_usage.OnPeerInvite(false);
            return;
        case EUsageStart::kOfferInAnswerNewCall:
            // Our 2xx to the offerless INVITE carries our offer, so the usage waits for the ACK.
            PeerInvite(false, 200);
            return;
        case EUsageStart::kCalling:
            // Placing the call and then sending its offer must come in this order before any
            // answer from the far end can be judged.
            m_usage.OnCallPlaced();
            m_usage.OnCallOffered();
            return;
        case EUsageStart::kCallEarlyAnswer:
            Reach(EUsageStart::kCalling);
            // The provisional answer comes from the early dialog "a". The 2xx rows use the same
            // tag for the same fork and "b" for another.
            m_usage.OnCallProgress("a", Verdict(USdp::kUsable));
            return;
        case EUsageStart::kCallingHungUp:
            Reach(EUsageStart::kCalling);
            m_usage.HangUp();
            return;
        case EUsageStart::kTalking:
            Reach(EUsageStart::kCalling);
            // The call is answered from the same dialog "a" with a usable SDP, which makes talk
            // the agreement.
            m_usage.OnCallAnswered("a", Verdict(USdp::kUsable));
            return;
        case EUsageStart::kHoldAsked:
            Reach(EUsageStart::kTalking);
            // The wish only. No Step runs, so nothing has been sent yet.
            m_usage.Ask(UW::kHold);
            return;
        case EUsageStart::kHoldOutTakenBack:
            Reach(EUsageStart::kHoldOut);
            // The person takes the call back while the hold is still out. The hold's answer then
            // decides what comes next.
            m_usage.Ask(UW::kTalk);
            return;
        case EUsageStart::kHeld:
            Reach(EUsageStart::kHoldOut);
            // Answered with the driver's default usable verdict, so the hold is agreed.
            Answer(200);
            return;
        case EUsageStart::kHoldOut:
            Reach(EUsageStart::kTalking);
            m_usage.Ask(UW::kHold);
            // This step sends the hold re-INVITE at the start time and sets its give-up bound.
            Step();
            return;
        case EUsageStart::kResumeOut:
            Reach(EUsageStart::kHeld);
            m_usage.Ask(UW::kTalk);
            // Sends the resume from held, at the start time as well.
            Step();
            return;
        case EUsageStart::kHoldWaits491:
            Reach(EUsageStart::kHoldOut);
            // A 491 answered at the start time, so the wait runs until 102150.
            Answer(491);
            return;
        case EUsageStart::kHoldWaits491Resumed:
            Reach(EUsageStart::kHoldWaits491);
            // Advances 300 ms into the wait before the person asks for talk, so the due time is
            // still ahead.
            m_now += 300;
            m_usage.Ask(UW::kTalk);
            return;
        case EUsageStart::kHoldWaits491Again:
            Reach(EUsageStart::kHoldWaits491Resumed);
            // Another 300 ms, which makes 100600. That keeps the hold asked again inside the same
            // wait.
            m_now += 300;
            m_usage.Ask(UW::kHold);
            return;
        case EUsageStart::kResumeWaits491:
            Reach(EUsageStart::kResumeOut);
            // The resume's 491 starts the same kind of wait as the hold's.
            Answer(491);
            return;
        case EUsageStart::kResumeWaits491Held:
            Reach(EUsageStart::kResumeWaits491);
            // The hold is asked during the resume's wait. The table expects the line to be held at
            // once with nothing sent.
            m_usage.Ask(UW::kHold);
            return;
        case EUsageStart::kHoldSentAgain:
            Reach(EUsageStart::kHoldWaits491);
            // Jumps to the wait's due time, 102150, so the following Step sends the retry.
            m_now = m_usage.NextDue();
            Step();
            return;
        case EUsageStart::kOfferInAnswerMidCall:
            Reach(EUsageStart::kTalking);
            // Mid-call, the far end's INVITE carries no offer. Our 2xx carries our offer and
            // awaits the ACK.
            PeerInvite(false, 200);
            return;
        case EUsageStart::kOfferInAnswerHoldAsked:
            Reach(EUsageStart::kOfferInAnswerMidCall);
            // The hold is asked while our offer waits for the ACK. The table expects it to wait
            // until the ACK is handled.
            m_usage.Ask(UW::kHold);
            return;
        case EUsageStart::kAnsweredTheirOffer:
            Reach(EUsageStart::kTalking);
            // The far end's INVITE carries an offer, which our 200 answers. Only the ACK is still
            // to come.
            PeerInvite(true, 200);
            return;
        case EUsageStart::kHangUpBehindHold:
            Reach(EUsageStart::kHoldOut);
            // The hang-up comes while the hold re-INVITE is still out.
            m_usage.HangUp();
            return;
        case EUsageStart::kIncomingRefused:
            Reach(EUsageStart::kNewIncomingOffered);
            // The person turns the new call away before our final answer goes. Reason strings
            // appear only in the log.
            m_usage.HangUp("the call refused");
            return;
        case EUsageStart::kEndedBehindHold:
            Reach(EUsageStart::kHoldOut);
            // The dialog ends while the hold is still out, which leaves a 2xx or 481 for it
            // arriving afterwards.
            m_usage.OnEnded("the far end's BYE");
            return;
        }
    }
    // Fires the row's single event and returns its step. The verdict is built locally for the ACK
    // and first-INVITE events. The re-INVITE answer path passes the row's verdict kind on to
    // Answer instead.
    TQspUsageStep Fire(const TUsageRow& row) {
        TQspSDPVerdict verdict;
        verdict.kind = row.verdict;
        if (row.verdict == USdp::kUnusable) verdict.reason = "no codec in common";
        if (row.verdict == USdp::kNoAudio) verdict.reason = "no RTP/AVP audio stream with a port";
        switch (row.event) {
        case EUsageEvent::kAskHold:
            return m_usage.Ask(UW::kHold);
        case EUsageEvent::kAskTalk:
            return m_usage.Ask(UW::kTalk);
        case EUsageEvent::kStepBeforeDue:
            // Moves the clock to 10 ms before the due time, for example 119490 for a hold sent at
            // 100000. With nothing due, the clock stays put and the step runs at the current time.
            if (m_usage.NextDue() != 0) m_now = m_usage.NextDue() - 10;
            return Step();
        case EUsageEvent::kStepAtDue:
            // Stepping at exactly the due time fires the give-up or the retry, which a step 10 ms
            // earlier must not do.
            m_now = m_usage.NextDue();
            return Step();
        case EUsageEvent::kAnswer:
            // Passes the row's verdict kind straight through. A row without a verdict therefore
            // answers with no body, unlike Answer's own default of usable.
            return Answer(row.status, row.verdict);
        case EUsageEvent::kPeerOffers:
            return PeerInvite(true, row.status);
        case EUsageEvent::kPeerAsksOffer:
            return PeerInvite(false, row.status);
        case EUsageEvent::kAck:
            // The ACK's body is judged by the verdict. It is an answer only when our offer went in
            // our 2xx.
            return m_usage.OnAck(verdict);
        case EUsageEvent::kAckTimeout:
            return m_usage.OnAckTimeout();
        case EUsageEvent::kHangUp:
            m_usage.HangUp();
            // HangUp's own result is not read. The empty step makes the row expect no send, line,
            // media or reason.
            return {};
        case EUsageEvent::kCallProgress:
            return m_usage.OnCallProgress(row.tag, verdict);
        case EUsageEvent::kCallAnswered:
            return m_usage.OnCallAnswered(row.tag, verdict);
        case EUsageEvent::kEnded:
            m_usage.OnEnded("the dialog ended");
            // The end returns nothing to check. The row looks only at the state, wish, agreement
            // and due time after it.
            return {};
        case EUsageEvent::kLateCancel:
            // The usage's status for the CANCEL is kept so the test can compare it with the row's
            // answer.
            m_answer = m_usage.OnLateCancel(true);
            return {};
        case EUsageEvent::kStrayCancel:
            m_answer = m_usage.OnLateCancel(false);
            return {};
        }
        // Reached only by a value outside the enumerators. It returns an empty step.
        return {};
    }
};

// clang-format off
const TUsageRow kUsageRows[] = {
    // A hold and a resume, answered.
    {.name = "talk asked while talking: connected, nothing to send",
     .start = EUsageStart::kTalking, .event = EUsageEvent::kAskTalk, .state = US::kSettled, .line = UL::kResumed,
     .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "hold asked: a wish, sent by the next step",
     .start = EUsageStart::kTalking, .event = EUsageEvent::kAskHold, .state = US::kSettled, .wish = UW::kHold,
     .agreed = UW::kTalk},
    {.name = "the step sends the hold",
     .start = EUsageStart::kHoldAsked, .event = EUsageEvent::kStepBeforeDue, .state = US::kOfferSent,
     .send = USend::kReinvite, .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "a far end's INVITE crossing the hold finds it out",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kPeerOffers, .status = 491, .state = US::kOfferSent,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "the hold answered 2xx",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kUsable,
     .state = US::kSettled, .line = UL::kHeld, .wish = UW::kHold, .agreed = UW::kHold},
    {.name = "the hold answered 2xx without SDP changes no media",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kNoBody,
     .state = US::kSettled, .line = UL::kHeld, .wish = UW::kHold, .agreed = UW::kHold},
    {.name = "the resume answered 2xx: its answer is applied",
     .start = EUsageStart::kResumeOut, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kUsable,
     .state = US::kSettled, .line = UL::kResumed, .media = UM::kApplyAnswer, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "the hold answered with no codec of our offer ends the call",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kUnusable,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kHold, .agreed = UW::kTalk,
     .reason = "no codec in common"},
    {.name = "the resume answered with the stream rejected: back on hold",
     .start = EUsageStart::kResumeOut, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kNoAudio,
     .state = US::kSettled, .line = UL::kResumeRefused, .wish = UW::kHold, .agreed = UW::kHold,
     .reason = "no RTP/AVP audio stream with a port"},
    {.name = "the hold answered with the stream rejected stays held",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kNoAudio,
     .state = US::kSettled, .line = UL::kHeld, .wish = UW::kHold, .agreed = UW::kHold},
    // Refusals leave the session as it was (RFC 3261 14.1); the wish gives way.
    {.name = "the hold refused 488",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kAnswer, .status = 488, .state = US::kSettled,
     .line = UL::kHoldRefused, .wish = UW::kTalk, .agreed = UW::kTalk, .reason = "488 Refused"},
    {.name = "the resume refused 500",
     .start = EUsageStart::kResumeOut, .event = EUsageEvent::kAnswer, .status = 500, .state = US::kSettled,
     .line = UL::kResumeRefused, .wish = UW::kHold, .agreed = UW::kHold, .reason = "500 Refused"},
    {.name = "a redirect of the resume is a refusal",
     .start = EUsageStart::kResumeOut, .event = EUsageEvent::kAnswer, .status = 302, .state = US::kSettled,
     .line = UL::kResumeRefused, .wish = UW::kHold, .agreed = UW::kHold, .reason = "302 Refused"},
    {.name = "the hold refused after the person took it back: quietly connected",
     .start = EUsageStart::kHoldOutTakenBack, .event = EUsageEvent::kAnswer, .status = 488, .state = US::kSettled,
     .line = UL::kResumed, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "the hold answered 2xx after the person took it back: the resume goes next",
     .start = EUsageStart::kHoldOutTakenBack, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kUsable,
     .state = US::kSettled, .wish = UW::kTalk, .agreed = UW::kHold},
    // 408 and 481 (RFC 3261 12.2.1.2, 15); our own time-out.
    {.name = "the hold answered 408 ends the call with a BYE",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kAnswer, .status = 408, .state = US::kEnding,
     .send = USend::kBye, .line = UL::kFailed, .wish = UW::kHold, .agreed = UW::kTalk, .reason = "408 Refused"},
    {.name = "the resume answered 481 ends the call without one",
     .start = EUsageStart::kResumeOut, .event = EUsageEvent::kAnswer, .status = 481, .state = US::kEnded,
     .send = USend::kEnd, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kHold, .reason = "481 Refused"},
    {.name = "our re-INVITE unanswered by its bound is given up",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kStepAtDue, .state = US::kOfferSent,
     .send = USend::kGiveUp, .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "... and not before",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kStepBeforeDue, .state = US::kOfferSent,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    // Glare: a 491 waits, the retry goes once at its due time; a second 491 is a refusal.
    {.name = "the hold answered 491 waits",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kAnswer, .status = 491, .state = US::kGlareWait,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "nothing goes before the wait is over",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kStepBeforeDue, .state = US::kGlareWait,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "the retry goes at its due time",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kStepAtDue, .state = US::kOfferSentAgain,
     .send = USend::kReinvite, .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "the retry answered 491 is refused",
     .start = EUsageStart::kHoldSentAgain, .event = EUsageEvent::kAnswer, .status = 491, .state = US::kSettled,
     .line = UL::kHoldRefused, .wish = UW::kTalk, .agreed = UW::kTalk, .reason = "491 Refused"},
    {.name = "the retry answered 2xx",
     .start = EUsageStart::kHoldSentAgain, .event = EUsageEvent::kAnswer, .status = 200, .state = US::kSettled,
     .line = UL::kHeld, .wish = UW::kHold, .agreed = UW::kHold},
    {.name = "the person takes the call back during the wait: connected at once, nothing to send",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kAskTalk, .state = US::kGlareWait,
     .line = UL::kResumed, .wish = UW::kTalk, .agreed = UW::kTalk, .due = true},
    {.name = "... and at the due time nothing goes",
     .start = EUsageStart::kHoldWaits491Resumed, .event = EUsageEvent::kStepAtDue, .state = US::kSettled,
     .wish = UW::kTalk, .agreed = UW::kTalk},
    // The fault of a wish during the wait going at once: it waits for the due time.
    {.name = "hold, 491, resume, hold: the hold waits",
     .start = EUsageStart::kHoldWaits491Resumed, .event = EUsageEvent::kAskHold, .state = US::kGlareWait,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "... nothing before the due time",
     .start = EUsageStart::kHoldWaits491Again, .event = EUsageEvent::kStepBeforeDue, .state = US::kGlareWait,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "... it goes at the due time",
     .start = EUsageStart::kHoldWaits491Again, .event = EUsageEvent::kStepAtDue, .state = US::kOfferSentAgain,
     .send = USend::kReinvite, .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    {.name = "resume, 491, hold: on hold at once",
     .start = EUsageStart::kResumeWaits491, .event = EUsageEvent::kAskHold, .state = US::kGlareWait,
     .line = UL::kHeld, .wish = UW::kHold, .agreed = UW::kHold, .due = true},
    {.name = "resume, 491, hold, resume: the resume waits",
     .start = EUsageStart::kResumeWaits491Held, .event = EUsageEvent::kAskTalk, .state = US::kGlareWait,
     .wish = UW::kTalk, .agreed = UW::kHold, .due = true},
    {.name = "the far end's own retry during our wait is answered with the wish: nothing left to send",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kPeerOffers, .status = 200, .state = US::kSettled,
     .line = UL::kHeld, .media = UM::kApplyOffer, .wish = UW::kHold, .agreed = UW::kHold},
    {.name = "the far end's INVITE we refuse leaves the wait as it was",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kPeerOffers, .status = 488, .state = US::kGlareWait,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true},
    // Our first INVITE's offer: the first SDP that comes back is the answer (RFC 3261 13.2.1),
    // judged by the same rows as any answer to our offer.
    {.name = "a 183's usable SDP answers our offer",
     .start = EUsageStart::kCalling, .event = EUsageEvent::kCallProgress, .verdict = USdp::kUsable,
     .state = US::kCallEarlyAnswer, .wish = UW::kTalk, .agreed = UW::kNone},
    {.name = "a 183's unusable SDP is not taken: the 2xx may still answer",
     .start = EUsageStart::kCalling, .event = EUsageEvent::kCallProgress, .verdict = USdp::kUnusable,
     .state = US::kCalling, .wish = UW::kTalk, .agreed = UW::kNone},
    {.name = "the 2xx without SDP after the 183's answer: talking",
     .start = EUsageStart::kCallEarlyAnswer, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kNoBody,
     .state = US::kSettled, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "the 2xx repeating the 183's answer: applied again",
     .start = EUsageStart::kCallEarlyAnswer, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kUsable,
     .state = US::kSettled, .media = UM::kApplyAnswer, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "another fork's 2xx without SDP: its dialog has no answer: BYE and why",
     .start = EUsageStart::kCallEarlyAnswer, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kNoBody,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kNone,
     .reason = "answer without SDP", .tag = "b"},
    {.name = "another fork's 2xx with its own answer",
     .start = EUsageStart::kCallEarlyAnswer, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kUsable,
     .state = US::kSettled, .media = UM::kApplyAnswer, .wish = UW::kTalk, .agreed = UW::kTalk, .tag = "b"},
    {.name = "the 2xx carries the answer",
     .start = EUsageStart::kCalling, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kUsable,
     .state = US::kSettled, .media = UM::kApplyAnswer, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "the 2xx without SDP and no answer before: BYE and why",
     .start = EUsageStart::kCalling, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kNoBody,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kNone,
     .reason = "answer without SDP"},
    {.name = "the 2xx with no codec of our offer: BYE and why",
     .start = EUsageStart::kCalling, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kUnusable,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kNone,
     .reason = "no codec in common"},
    {.name = "the 2xx rejecting the stream: BYE and why",
     .start = EUsageStart::kCalling, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kNoAudio,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kNone,
     .reason = "no RTP/AVP audio stream with a port"},
    {.name = "the 2xx behind a hang-up decides nothing: the BYE does",
     .start = EUsageStart::kCallingHungUp, .event = EUsageEvent::kCallAnswered, .verdict = USdp::kUsable,
     .state = US::kEnding, .wish = UW::kTalk, .agreed = UW::kNone},
    {.name = "no hold goes before the call is answered",
     .start = EUsageStart::kCalling, .event = EUsageEvent::kAskHold, .state = US::kCalling, .wish = UW::kHold,
     .agreed = UW::kNone},
    // A hang-up behind our re-INVITE: its answer decides nothing, the BYE does.
    {.name = "a hang-up behind the hold",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kHangUp, .state = US::kEnding, .wish = UW::kHold,
     .agreed = UW::kTalk},
    {.name = "the hold answered 2xx behind the hang-up",
     .start = EUsageStart::kHangUpBehindHold, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kUsable,
     .state = US::kEnding, .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "the hold answered 408 behind the hang-up",
     .start = EUsageStart::kHangUpBehindHold, .event = EUsageEvent::kAnswer, .status = 408, .state = US::kEnding,
     .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "a hang-up during the wait: the retry never goes",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kHangUp, .state = US::kEnding, .wish = UW::kHold,
     .agreed = UW::kTalk},
    // Ending and ended are the usage's states alone: the dialog's IsClosing and HasEnded read them.
    {.name = "the BYE answered behind the hold: ended, nothing more due",
     .start = EUsageStart::kHangUpBehindHold, .event = EUsageEvent::kEnded, .state = US::kEnded, .wish = UW::kHold,
     .agreed = UW::kTalk},
    {.name = "the far end's BYE while the hold is out: ended, its bound gone",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kEnded, .state = US::kEnded, .wish = UW::kHold,
     .agreed = UW::kTalk},
    {.name = "the far end's BYE during the 491 wait: the retry never goes",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kEnded, .state = US::kEnded, .wish = UW::kHold,
     .agreed = UW::kTalk},
    {.name = "the hold answered 2xx after the end decides nothing",
     .start = EUsageStart::kEndedBehindHold, .event = EUsageEvent::kAnswer, .status = 200, .verdict = USdp::kUsable,
     .state = US::kEnded, .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "the hold answered 481 after the end: no second end",
     .start = EUsageStart::kEndedBehindHold, .event = EUsageEvent::kAnswer, .status = 481, .state = US::kEnded,
     .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "a resume asked after the end is never offered",
     .start = EUsageStart::kEndedBehindHold, .event = EUsageEvent::kAskTalk, .state = US::kEnded, .wish = UW::kTalk,
     .agreed = UW::kTalk},
    {.name = "a step after the end sends nothing",
     .start = EUsageStart::kEndedBehindHold, .event = EUsageEvent::kStepBeforeDue, .state = US::kEnded,
     .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "a hang-up after the end: still ended",
     .start = EUsageStart::kEndedBehindHold, .event = EUsageEvent::kHangUp, .state = US::kEnded, .wish = UW::kHold,
     .agreed = UW::kTalk},
    {.name = "no ACK after the end: nothing to send",
     .start = EUsageStart::kEndedBehindHold, .event = EUsageEvent::kAckTimeout, .state = US::kEnded,
     .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "a new call turned away is ending before our refusal goes",
     .start = EUsageStart::kNewIncomingOffered, .event = EUsageEvent::kHangUp, .state = US::kEnding,
     .wish = UW::kTalk, .agreed = UW::kNone},
    {.name = "... our refusal then decides nothing",
     .start = EUsageStart::kIncomingRefused, .event = EUsageEvent::kPeerOffers, .status = 486, .state = US::kEnding,
     .wish = UW::kTalk, .agreed = UW::kNone},
    {.name = "... and its end ends it",
     .start = EUsageStart::kIncomingRefused, .event = EUsageEvent::kEnded, .state = US::kEnded, .wish = UW::kTalk,
     .agreed = UW::kNone},
    // The far end's offers: answered with the wish.
    {.name = "a new call's offer answered",
     .start = EUsageStart::kNewIncomingOffered, .event = EUsageEvent::kPeerOffers, .status = 200,
     .state = US::kSettled, .media = UM::kApplyOffer, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "a new call refused",
     .start = EUsageStart::kNewIncomingOffered, .event = EUsageEvent::kPeerOffers, .status = 486,
     .state = US::kSettled, .wish = UW::kTalk, .agreed = UW::kNone},
    {.name = "their re-INVITE while held is answered held",
     .start = EUsageStart::kHeld, .event = EUsageEvent::kPeerOffers, .status = 200, .state = US::kSettled,
     .line = UL::kHeld, .media = UM::kApplyOffer, .wish = UW::kHold, .agreed = UW::kHold},
    {.name = "their new offer while ours waits for its ACK crosses it (491): ours stays out",
     .start = EUsageStart::kOfferInAnswerMidCall, .event = EUsageEvent::kPeerOffers, .status = 491,
     .state = US::kOfferInAnswer, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "... and so for a new call's",
     .start = EUsageStart::kOfferInAnswerNewCall, .event = EUsageEvent::kPeerOffers, .status = 491,
     .state = US::kOfferInAnswer, .wish = UW::kTalk, .agreed = UW::kNone},
    // Our offer in our 2xx: the ACK carries the answer, judged as any answer to our offer.
    {.name = "an offerless INVITE answered: our offer waits for the ACK",
     .start = EUsageStart::kNewIncomingOfferless, .event = EUsageEvent::kPeerAsksOffer, .status = 200,
     .state = US::kOfferInAnswer, .wish = UW::kTalk, .agreed = UW::kNone},
    {.name = "new call: the ACK's answer is applied with our numbers",
     .start = EUsageStart::kOfferInAnswerNewCall, .event = EUsageEvent::kAck, .verdict = USdp::kUsable,
     .state = US::kSettled, .media = UM::kApplyAnswer, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "new call: the ACK answers with no codec of ours: BYE",
     .start = EUsageStart::kOfferInAnswerNewCall, .event = EUsageEvent::kAck, .verdict = USdp::kUnusable,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kNone,
     .reason = "no codec in common"},
    {.name = "new call: the ACK rejects the stream: BYE",
     .start = EUsageStart::kOfferInAnswerNewCall, .event = EUsageEvent::kAck, .verdict = USdp::kNoAudio,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kNone,
     .reason = "no RTP/AVP audio stream with a port"},
    {.name = "new call: an ACK without the answer leaves no session: BYE and why",
     .start = EUsageStart::kOfferInAnswerNewCall, .event = EUsageEvent::kAck, .verdict = USdp::kNoBody,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kNone,
     .reason = "no answer in the ACK"},
    {.name = "mid-call: the ACK answers with no codec of ours: BYE",
     .start = EUsageStart::kOfferInAnswerMidCall, .event = EUsageEvent::kAck, .verdict = USdp::kUnusable,
     .state = US::kEnding, .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kTalk,
     .reason = "no codec in common"},
    {.name = "mid-call: the ACK rejects the stream: on hold, nothing sent to it",
     .start = EUsageStart::kOfferInAnswerMidCall, .event = EUsageEvent::kAck, .verdict = USdp::kNoAudio,
     .state = US::kSettled, .line = UL::kResumeRefused, .wish = UW::kHold, .agreed = UW::kHold,
     .reason = "no RTP/AVP audio stream with a port"},
    {.name = "mid-call: the ACK's answer is applied",
     .start = EUsageStart::kOfferInAnswerMidCall, .event = EUsageEvent::kAck, .verdict = USdp::kUsable,
     .state = US::kSettled, .line = UL::kResumed, .media = UM::kApplyAnswer, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "mid-call: an ACK without SDP changes nothing",
     .start = EUsageStart::kOfferInAnswerMidCall, .event = EUsageEvent::kAck, .verdict = USdp::kNoBody,
     .state = US::kSettled, .line = UL::kResumed, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "a hold asked while our offer waits for the ACK waits too",
     .start = EUsageStart::kOfferInAnswerHoldAsked, .event = EUsageEvent::kStepBeforeDue,
     .state = US::kOfferInAnswer, .wish = UW::kHold, .agreed = UW::kTalk},
    {.name = "... and goes once the ACK answered",
     .start = EUsageStart::kOfferInAnswerHoldAsked, .event = EUsageEvent::kAck, .verdict = USdp::kUsable,
     .state = US::kSettled, .wish = UW::kHold, .agreed = UW::kTalk},
    // An SDP in an ACK that answers nothing (RFC 3264 4).
    {.name = "an ACK's SDP after their offer was answered is ignored",
     .start = EUsageStart::kAnsweredTheirOffer, .event = EUsageEvent::kAck, .verdict = USdp::kUsable,
     .state = US::kSettled, .wish = UW::kTalk, .agreed = UW::kTalk},
    {.name = "an ACK's unusable SDP after their offer was answered is ignored",
     .start = EUsageStart::kAnsweredTheirOffer, .event = EUsageEvent::kAck, .verdict = USdp::kUnusable,
     .state = US::kSettled, .wish = UW::kTalk, .agreed = UW::kTalk},
    // No ACK for our 2xx (RFC 3261 13.3.1.4).
    {.name = "no ACK for our offer in our 2xx: BYE",
     .start = EUsageStart::kOfferInAnswerMidCall, .event = EUsageEvent::kAckTimeout, .state = US::kEnding,
     .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kTalk, .reason = "no ACK"},
    {.name = "no ACK for our answer: BYE",
     .start = EUsageStart::kAnsweredTheirOffer, .event = EUsageEvent::kAckTimeout, .state = US::kEnding,
     .send = USend::kBye, .line = UL::kFailed, .wish = UW::kTalk, .agreed = UW::kTalk, .reason = "no ACK"},
    {.name = "no ACK while hanging up: the BYE is under way",
     .start = EUsageStart::kHangUpBehindHold, .event = EUsageEvent::kAckTimeout, .state = US::kEnding,
     .wish = UW::kHold, .agreed = UW::kTalk},
    // A CANCEL after our final answer, crossing whatever is out: answered, it takes nothing back
    // (RFC 3261 9.2).
    {.name = "a CANCEL of the far end's request we answered, our hold out: 200, the hold stays out",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kLateCancel, .state = US::kOfferSent, .wish = UW::kHold,
     .agreed = UW::kTalk, .due = true, .answer = 200},
    {.name = "a CANCEL matching nothing, our hold out: 481",
     .start = EUsageStart::kHoldOut, .event = EUsageEvent::kStrayCancel, .state = US::kOfferSent, .wish = UW::kHold,
     .agreed = UW::kTalk, .due = true, .answer = 481},
    {.name = "a CANCEL of their re-INVITE we answered with our offer: 200, our offer waits for the ACK",
     .start = EUsageStart::kOfferInAnswerMidCall, .event = EUsageEvent::kLateCancel, .state = US::kOfferInAnswer,
     .wish = UW::kTalk, .agreed = UW::kTalk, .answer = 200},
    {.name = "a CANCEL crossing our 2xx to a new call: 200, the call stays",
     .start = EUsageStart::kOfferInAnswerNewCall, .event = EUsageEvent::kLateCancel, .state = US::kOfferInAnswer,
     .wish = UW::kTalk, .agreed = UW::kNone, .answer = 200},
    {.name = "a CANCEL matching nothing while our offer waits for the ACK: 481",
     .start = EUsageStart::kOfferInAnswerNewCall, .event = EUsageEvent::kStrayCancel, .state = US::kOfferInAnswer,
     .wish = UW::kTalk, .agreed = UW::kNone, .answer = 481},
    {.name = "a CANCEL during the 491 wait: the wait runs on",
     .start = EUsageStart::kHoldWaits491, .event = EUsageEvent::kLateCancel, .state = US::kGlareWait,
     .wish = UW::kHold, .agreed = UW::kTalk, .due = true, .answer = 200},
    {.name = "a CANCEL of their answered offer while talking: 200",
     .start = EUsageStart::kAnsweredTheirOffer, .event = EUsageEvent::kLateCancel, .state = US::kSettled,
     .wish = UW::kTalk, .agreed = UW::kTalk, .answer = 200},
    {.name = "a CANCEL while ending: 200, the BYE goes on",
     .start = EUsageStart::kHangUpBehindHold, .event = EUsageEvent::kLateCancel, .state = US::kEnding,
     .wish = UW::kHold, .agreed = UW::kTalk, .answer = 200},
};
// clang-format on

std::string UsageRowName(const TUsageRow& row) { return row.name; }

// Each row gets a fresh driver, is brought to its start, and fires one event. Every field of the
// row is then checked, so a row's defaults also assert that nothing else happened.
TEST(InviteUsage, EachEventFromEachStateAsTheTableSays) {
    for (const TUsageRow& row : kUsageRows) {
        // Labels each failure with the row's name, since the loop runs every row in one test.
        SCOPED_TRACE(UsageRowName(row));
        CUsageDriver d;
        d.Reach(row.start);
        // The log up to the start, kept so a CANCEL row can show that the event logged nothing
        // further.
        const std::string before = d.m_log;
        const TQspUsageStep step = d.Fire(row);
        // The whole log, from the start through the event, is printed with each failure so the
        // transitions that led to the state can be seen.
        const std::string trace = "transitions:\n" + d.m_log;
        // Prints the state's name next to the numeric mismatch.
        EXPECT_EQ(d.m_usage.State(), row.state) << CQspInviteUsage::Name(d.m_usage.State()) << "\n" << trace;
        EXPECT_EQ(step.send, row.send) << trace;
        EXPECT_EQ(step.line, row.line) << trace;
        EXPECT_EQ(step.media, row.media) << trace;
        EXPECT_EQ(std::string(step.reason.GetUTF8()), row.reason) << trace;
        EXPECT_EQ(d.m_usage.Wish(), row.wish) << trace;
        EXPECT_EQ(d.m_usage.Agreed(), row.agreed) << trace;
        // Only compares whether something is due, not when. The second test checks the times.
        EXPECT_EQ(d.m_usage.NextDue() != 0, row.due) << trace;
        // Zero on rows that fire no CANCEL, since the fresh driver never set it.
        EXPECT_EQ(d.m_answer, row.answer) << trace;
        // A CANCEL row must leave the log exactly as Reach left it, so the CANCEL is answered
        // without changing any state.
        if (row.answer != 0) EXPECT_EQ(d.m_log, before) << "a CANCEL moved the usage";
    }
}

// The 491 wait, the give-up bound and the offers' directions as times and values: the wait is
// 2.1-4 s for the Call-ID's owner and 0-2 s for the other end (RFC 3261 14.1), counted from the
// 491; the give-up from the re-INVITE's sending; the offer holds as the wish did when it went.
TEST(InviteUsage, TheWaitAndTheBoundAreCountedFromTheirEvents) {
    // The Call-ID owner's wait at the lowest random value. The expectations here and for 190 and
    // 191 are consistent with the draw wrapping back to 2100 after 190.
    EXPECT_EQ(CQspInviteUsage::GlareWaitMs(true, 0), 2100u);
    EXPECT_EQ(CQspInviteUsage::GlareWaitMs(true, 190), 4000u);
    EXPECT_EQ(CQspInviteUsage::GlareWaitMs(true, 191), 2100u);
    // The far end's share of the wait can be zero. The 200 case below gives 2000 ms.
    EXPECT_EQ(CQspInviteUsage::GlareWaitMs(false, 0), 0u);
    EXPECT_EQ(CQspInviteUsage::GlareWaitMs(false, 200), 2000u);

    CUsageDriver d;
    d.Reach(EUsageStart::kHoldOut);
    // The hold that went out offers hold and leaves our offer out.
    EXPECT_EQ(d.m_usage.Offered(), UW::kHold);
    EXPECT_EQ(d.m_usage.OfferAnswer(), EQspOfferAnswer::kOursOut);
    EXPECT_TRUE(d.m_usage.IsReinviteOut());
    // Sent at the start time, the bound is 100000 + 19500 = 119500.
    EXPECT_EQ(d.m_usage.NextDue(), kUsageStart + kUsageGiveUp);
    d.m_now += 700;
    // The 491 comes 700 ms after the hold went, at 100700.
    d.Answer(491);
    // Once the 491 has answered it, the re-INVITE is no longer out, even though its retry is
    // pending.
    EXPECT_FALSE(d.m_usage.IsReinviteOut());
    // The wait counts from the 491, not from the sending: 100700 + 2150 = 102850.
    EXPECT_EQ(d.m_usage.NextDue(), kUsageStart + 700 + kUsageWaitMs);
    // The far end placed the call: its share of the wait.
    CUsageDriver theirs;
    // Here the far end placed the call, so the usage does not own the Call-ID and takes the other
    // end's share of the wait.
    theirs.m_usage.OnPeerInvite(true);
    theirs.m_usage.OnOurAnswer(200);
    theirs.m_usage.Ask(UW::kHold);
    theirs.Step();
    theirs.Answer(491);
    // With random value 5 the far end's share is 50 ms, counted from the 491 at the start time:
    // 100050.
    EXPECT_EQ(theirs.m_usage.NextDue(), kUsageStart + 50);
    // The retry is given up from its own sending.
    d.m_now = d.m_usage.NextDue() + 40;
    ASSERT_EQ(d.Step().send, USend::kReinvite);
    // The retry gets a fresh bound from its own sending: 102890 + 19500 = 122390.
    EXPECT_EQ(d.m_usage.NextDue(), d.m_now + kUsageGiveUp);
    // A resume offers talk; the wish moving meanwhile does not change what is out.
    CUsageDriver r;
    r.Reach(EUsageStart::kResumeOut);
    // The wish turns to hold while the resume is still out.
    r.m_usage.Ask(UW::kHold);
    // What is out is still the resume, whatever the wish became later.
    EXPECT_EQ(r.m_usage.Offered(), UW::kTalk);
    const TQspUsageStep answered = r.Answer(200);
    // The resume's answer makes talk the agreement. The wish is already hold again, so the line is
    // given no effect.
    EXPECT_EQ(answered.line, UL::kNone) << "the line stays placing on hold";
    // With the resume answered and the wish differing from the agreement, the very next step sends
    // the hold without waiting.
    EXPECT_EQ(r.Step().send, USend::kReinvite) << "the hold goes at once";
    // The new re-INVITE offers the wish as it stood when it was sent.
    EXPECT_EQ(r.m_usage.Offered(), UW::kHold);
}

}  // namespace
