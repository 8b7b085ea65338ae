#pragma once
// What the far end's final answer (or its silence) to a re-INVITE of ours (a hold or a resume of
// a call that is up) does to the call. The dialog decides it, in one place (CQspSIPCall); the
// SIP module moves the line accordingly.
#include <cstdint>

enum class EQspReinviteOutcome : int32_t {
    kNone,           // not our re-INVITE, or no final answer yet
    kAccepted,       // a 2xx: the call is held (or resumed) as asked
    kRefused,        // any other refusal: the session is as it was before (RFC 3261 14.1)
    kRetrying,       // a 491 (the far end's re-INVITE crossed ours): sent once more after a wait
    kEndingWithBye,  // a time-out or 408: the dialog ends, and the far end hears a BYE (RFC 3261 15)
    kEnded,          // a 481: the far end has no such dialog; nothing more is sent
    kHangingUp,      // a hang-up was asked meanwhile: its BYE ends the call whatever the answer
};
