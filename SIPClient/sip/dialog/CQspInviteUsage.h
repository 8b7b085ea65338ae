#pragma once
// The INVITE usage of one dialog (RFC 5057): the offers and answers its INVITEs, 2xx answers and
// ACKs carry, kept as one stored state. What the person wants (talk or hold) is kept apart from
// what the last offer and answer agreed, so a hold or a resume is a wish: a re-INVITE goes when
// nothing is out and the two differ, and a wish that changes while something is out leaves less
// (or nothing) to send. Every body that arrives is read as an offer or an answer by the
// offer/answer state, never by the message that carried it, and every answer to our offer is
// judged by the same rows whichever message carries it (RFC 3264 4, RFC 6337).
//
// No sockets, timers or settings: the dialog passes in the time and the facts (a status, the
// module's verdict on an SDP body, a random number) and carries out what each call returns: what
// to send, and at most one effect for the line, which the module shows. NextDue says when Step
// must run next; the state changes only through one logged transition.
#include <cstdint>
#include <functional>
#include <string>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/sdp/QspSDP.h"

// What the person wants of the call; as what an exchange agreed for our side of the stream, kNone
// until the first offer and answer completed (a new call).
enum class EQspMediaWish { kNone, kTalk, kHold };

enum class EQspUsageState {
    kCalling,          // our first INVITE carried our offer: the first SDP that comes back answers it
    kCallEarlyAnswer,  // ... a provisional answer carried it: the 2xx of that dialog need carry none
    kSettled,          // nothing of ours or the far end's is out
    kOfferSent,        // our offer is out in a re-INVITE (its direction: Offered())
    kOfferSentAgain,   // the same, after a 491: a second 491 is a refusal like any other
    kGlareWait,        // a 491 answered our re-INVITE: no re-INVITE of ours before NextDue() (RFC 3261 14.1)
    kAnswering,        // the far end's INVITE is ours to answer
    kOfferInAnswer,    // our offer went in our 2xx to the far end's offerless INVITE: its ACK answers it
    kEnding,           // a hang-up was asked, or our BYE is due: nothing more is offered or judged
    kEnded,            // the dialog is over
};

// Whose offer is out (RFC 3264 4): what the next body is.
enum class EQspOfferAnswer { kNone, kOursOut, kTheirsOut, kDone };

// The module's reading of an SDP body as the answer to our offer.
enum class EQspSDPVerdict {
    kNoBody,    // the message carried none
    kUsable,    // it carries the call
    kNoAudio,   // it rejects the audio stream (m=audio 0): nothing may be sent to it
    kUnusable,  // unreadable, or none of the codecs of our offer
};
struct TQspSDPVerdict {
    EQspSDPVerdict kind = EQspSDPVerdict::kNoBody;
    CLbString reason;  // why it is not usable
};

// What the dialog sends for the usage.
enum class EQspUsageSend {
    kNothing,
    kReinvite,  // our offer in a re-INVITE, holding when Offered() is kHold
    kGiveUp,    // our re-INVITE, unanswered by its bound, ends as timed out (its outcome then follows)
    kBye,       // the dialog ends with a BYE, on the hang-up's own path
    kEnd,       // the dialog is over; nothing is sent (481)
};

// What the line shows of it.
enum class EQspLineEffect {
    kNone,
    kHeld,           // on hold
    kResumed,        // connected
    kHoldRefused,    // back to connected; the reason is shown
    kResumeRefused,  // back on hold; the reason is shown
    kFailed,         // the call fails; the reason is shown
};

// What the body of the message the step came from does to the media.
enum class EQspMediaEffect {
    kKeep,
    kApplyAnswer,  // the answer to our offer: the payload numbers of our offer hold
    kApplyOffer,   // the far end's offer, which our answer echoes
};

struct TQspUsageStep {
    EQspUsageSend send = EQspUsageSend::kNothing;
    EQspLineEffect line = EQspLineEffect::kNone;
    EQspMediaEffect media = EQspMediaEffect::kKeep;
    CLbString reason;  // of a refusal or a failure: "488 Not Acceptable Here", "no codec in common"
};

class CQspInviteUsage {
public:
    // The wait before the retry after a 491 (RFC 3261 14.1), in 10 ms steps: 2.1-4 s for the
    // Call-ID's owner, 0-2 s for the other end.
    static uint64_t GlareWaitMs(bool ownsCallID, uint32_t random);
    // The text a line shows when the far end never acknowledged our 2xx.
    static constexpr const char* kNoAckReason = "no ACK";
    // ... when our 2xx carried the offer of a new call and its ACK no answer.
    static constexpr const char* kNoAnswerInAckReason = "no answer in the ACK";
    // ... when the 2xx to our first INVITE carried no answer, and no provisional one did.
    static constexpr const char* kNoAnswerReason = "answer without SDP";

    // Each transition is told here ("invite usage: settled -> offer sent: hold asked").
    void SetLog(std::function<void(const CLbString&)> log) { m_log = std::move(log); }

    EQspUsageState State() const { return m_state; }
    EQspMediaWish Wish() const { return m_wish; }
    EQspMediaWish Agreed() const { return m_agreed; }
    // The direction of our offer that is out, or of the last one (kNone before any).
    EQspMediaWish Offered() const { return m_offered; }
    EQspOfferAnswer OfferAnswer() const { return m_offerAnswer; }
    // When Step must run: the end of the 491 wait, or the bound of our re-INVITE; 0 for none.
    uint64_t NextDue() const;
    // Our re-INVITE waits for its final answer: a re-INVITE of the far end crosses it (RFC 3261 14.2).
    bool IsReinviteOut() const {
        return m_state == EQspUsageState::kOfferSent || m_state == EQspUsageState::kOfferSentAgain;
    }
    // Our offer is out, in a re-INVITE or in our 2xx whose ACK is due: an INVITE of the far end
    // crosses it and is answered 491 (RFC 3261 14.2, RFC 3264 4).
    bool IsOfferPending() const { return IsReinviteOut() || m_state == EQspUsageState::kOfferInAnswer; }
    // A hang-up was asked or the dialog is over: the dialog is closing (the one store of it).
    bool IsEnding() const { return m_state == EQspUsageState::kEnding || m_state == EQspUsageState::kEnded; }
    // The dialog is over (the one store of it).
    bool HasEnded() const { return m_state == EQspUsageState::kEnded; }
    static const char* Name(EQspUsageState state);

    // The session as agreed (its m= lines in order, the payload numbers bound for its life) and
    // our offer as it went: the SDP writer writes from them, the answer is read against them.
    TQspSDPSession& Session() { return m_session; }
    const TQspSDPSession& Session() const { return m_session; }
    TQspSDPOffer& OurOffer() { return m_ourOffer; }
    const TQspSDPOffer& OurOffer() const { return m_ourOffer; }
    // The far end's offer as read, until our answer to it is written (null: none waits).
    const TQspSDPRead* TheirOffer() const { return m_hasTheirOffer ? &m_theirOffer : nullptr; }
    void KeepTheirOffer(const TQspSDPRead& offer) {
        m_theirOffer = offer;
        m_hasTheirOffer = true;
    }
    void DropTheirOffer() { m_hasTheirOffer = false; }

    // We sent the dialog's first INVITE: the Call-ID is ours.
    void OnCallPlaced() { m_placedByUs = true; }
    // Our first INVITE went with our offer (our INVITE without one leaves the 2xx to offer).
    void OnCallOffered();
    // A provisional answer to our first INVITE, from the early dialog of `tag`, with a body: the
    // first usable one is the answer to our offer (RFC 3261 13.2.1); the media is the module's.
    TQspUsageStep OnCallProgress(const std::string& tag, const TQspSDPVerdict& verdict);
    // The 2xx to our first INVITE, from the dialog of `tag`: the call talks. Its body is the
    // answer unless that dialog answered early; without one the call ends with a BYE and why.
    TQspUsageStep OnCallAnswered(const std::string& tag, const TQspSDPVerdict& verdict);
    // The person's wish. Where nothing is out and it is what was agreed, the line's effect says
    // so at once; where it differs, Step sends it (after the 491 wait, never during it).
    TQspUsageStep Ask(EQspMediaWish wish);
    // Sends a re-INVITE where the wish differs from the agreement and nothing is out (in the 491
    // wait, once it is over), or gives up our re-INVITE past its bound. `giveUpAfterMs`: how long
    // a re-INVITE of ours may go unanswered from its sending.
    TQspUsageStep Step(uint64_t now, uint64_t giveUpAfterMs);
    // The final answer to our re-INVITE (our own time-out reads as 408); `verdict` reads its body.
    // A 2xx ends the exchange by the answer's rows; a first 491 waits before the retry; a 408 ends
    // the call with a BYE, a 481 without one (RFC 3261 12.2.1.2, 14.1, 15); any other refusal
    // leaves the session as it was.
    TQspUsageStep OnFinalAnswer(uint32_t status, const CLbString& phrase, const TQspSDPVerdict& verdict, uint64_t now,
                                uint32_t random);
    // The far end's INVITE (the first or a re-INVITE), taken to be answered.
    void OnPeerInvite(bool hasOffer);
    // Our final answer to it: a 2xx answers its offer with the wish, or carries our offer when it
    // had none (the ACK then answers). `offers`: our 2xx to an offerless INVITE carries a body.
    TQspUsageStep OnOurAnswer(uint32_t status, bool offers = true);
    // The ACK of our 2xx and its body: the answer where our 2xx carried the offer, else nothing
    // (RFC 3264 4: an SDP that answers no offer changes nothing). A new call's ACK without the
    // answer leaves no session: it ends with a BYE; mid-call the session stays as it was.
    TQspUsageStep OnAck(const TQspSDPVerdict& verdict);
    // No ACK came for our 2xx (Timer H): the call ends with a BYE (RFC 3261 13.3.1.4).
    TQspUsageStep OnAckTimeout();
    // A CANCEL of the far end's that finds no INVITE of theirs awaiting our final answer
    // (RFC 3261 9.2): `matched`, it matched a request of theirs, which keeps its answer. It may
    // cross our offer (in a re-INVITE, or in our 2xx whose ACK is due) as any request may, and is
    // answered here as they are: 200 where it matched, 481 where nothing. It takes nothing back:
    // what is out stays out, the session stays as agreed.
    uint32_t OnLateCancel(bool matched) const { return matched ? 200 : 481; }
    // A hang-up, or a refusal of the call (`why`): nothing more is offered; a re-INVITE still out
    // decides nothing. The dialog's BYE (or its refusal's answer) is on its way.
    void HangUp(const char* why = "hang-up");
    // The dialog is over (`why`: its BYE answered, the far end's BYE, the INVITE failed ...).
    void OnEnded(const char* why);

private:
    void Transition(EQspUsageState to, const char* why);
    bool Differs() const { return (m_wish == EQspMediaWish::kHold) != (m_agreed == EQspMediaWish::kHold); }
    // Our re-INVITE goes with the wish.
    TQspUsageStep SendOffer(EQspUsageState to, uint64_t now, uint64_t giveUpAfterMs);
    // The answer to our offer, whichever message carried it.
    // `noBody`: why a new call without one fails (null: a body-less answer is taken as usable).
    TQspUsageStep TakeAnswer(const TQspSDPVerdict& verdict, const char* noBody = nullptr);
    // The exchange is over and `m_agreed` holds: what the line shows. `refused`: our offer was
    // turned down (or its stream rejected) with `reason`.
    TQspUsageStep Settle(bool refused, const CLbString& reason);
    TQspUsageStep Fail(EQspUsageSend send, const CLbString& reason, const char* why);

    EQspUsageState m_state = EQspUsageState::kSettled;
    EQspMediaWish m_wish = EQspMediaWish::kTalk;
    EQspMediaWish m_agreed = EQspMediaWish::kNone;
    EQspMediaWish m_offered = EQspMediaWish::kNone;
    EQspOfferAnswer m_offerAnswer = EQspOfferAnswer::kNone;
    // kGlareWait: when the wait is over; kOfferSent(Again): when our re-INVITE is given up.
    uint64_t m_nDue = 0;
    bool m_placedByUs = false;
    std::string m_earlyTag;  // kCallEarlyAnswer: the early dialog that answered
    TQspSDPSession m_session;
    TQspSDPOffer m_ourOffer;
    TQspSDPRead m_theirOffer;
    bool m_hasTheirOffer = false;
    std::function<void(const CLbString&)> m_log;
};
