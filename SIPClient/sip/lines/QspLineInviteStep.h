#pragma once
// What the outcome of an INVITE transaction does to its line while the call is set up, decided
// from the facts alone so each path can be checked on its own: a new incoming call, progress of
// our call, the end, the answer, a redirect or a failure. What a re-INVITE (ours or the far
// end's) does to the call is the dialog's INVITE usage's (CQspInviteUsage), which the module
// shows. The SIP module carries the step out (the SDP, the peers, the requests); nothing here
// touches a line.
#include <cstdint>

// Which INVITE of ours: the call itself, or a re-INVITE (the INVITE usage's).
enum class EQspInviteKind { kCall, kReinvite, kOther };

struct TQspInviteFacts {
    uint32_t status = 0;     // 0: no answer yet
    bool ours = false;       // our INVITE (a client transaction)
    bool peers = false;      // the peer's INVITE (a server transaction)
    bool finalSent = false;  // the peer's INVITE has its final answer
    EQspInviteKind kind = EQspInviteKind::kOther;
    bool hasLine = false;  // the call has a line
    bool lineClosed = false;
    int32_t lineState = 0;
    bool otherInviteUp = false;  // another INVITE of the dialog set it up, and it has not ended
};

enum class EQspInviteStep {
    kIgnore,       // nothing for the line
    kRingNewLine,  // the peer's new INVITE: a line rings for it, when one is free and the offer is readable
    kProgress,     // a provisional answer: caller id (not while ending), then `state` when it is not -1
    kRelease,      // the call is over: the line says "hung up" and is released
    kStillEnding,  // a 2xx for a line being ended: nothing beyond the reports and the linked call
    kConnected,    // a 2xx: caller id, then what `answered` says
    kRedirect,     // a 3xx to our call: placed again at the target; a target that cannot be
                   // followed goes on as QspInviteFailureStep says
    kStayUp,       // a failed re-INVITE: the call stays
    kFail,         // the line tells the status and takes `state` (busy or reorder)
};

// What a 2xx does beyond the caller id.
enum class EQspInviteAnswer {
    kNothing,
    kOurCallAnswered,    // our call: connected (the INVITE usage judged and applied its answer)
    kAcceptedPeersCall,  // the peer's INVITE we answered: connected if it was ringing or answering
};

struct TQspInviteStep {
    EQspInviteStep step = EQspInviteStep::kIgnore;
    int32_t state = -1;  // the line's new state, -1 none
    EQspInviteAnswer answer = EQspInviteAnswer::kNothing;
    bool reportToReferrers = false;  // our call's progress goes to the calls that referred it
    bool settleLinkedCall = false;   // a final answer ends the call this one takes over from (or this one)
};

// The step for an outcome. Our INVITE with no answer yet does nothing; a released, busy or
// reorder line nothing either. Provisional answers move our call's setup on (100 trying, 180
// ringing, 181 forwarding, 182 queued, 183 session progress) while the line is in setup. A final
// answer on an ending line, or 487, releases it unless it is a 2xx. Our re-INVITE's final answer
// is the usage's: a 2xx names the caller again, a failure does nothing here.
TQspInviteStep QspInviteStep(const TQspInviteFacts& facts);
// A failure that is not followed as a redirect: a failed re-INVITE of a call that is up stays up;
// anything else fails the line, busy for 486 and 600, reorder otherwise.
TQspInviteStep QspInviteFailureStep(const TQspInviteFacts& facts);
