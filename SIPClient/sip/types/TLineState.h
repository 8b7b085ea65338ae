#pragma once
// The states of one call line: the one vocabulary of the SIP module, which owns every change, and
// of the media, service and UI components it reports them to. Values travel between components
// as 32-bit numbers and are shown and stored as such, so they never change. A released line
// carries 24 internally, which is never reported. Every predicate is a plain comparison: a value
// outside the table simply gets the comparison's answer.
//
// The names keep the protocol's words, which read oddly on the incoming side: an incoming call
// waits for its RTP stream (3), has it ready (4, "IncomingRinging", though the phone does not ring
// yet) and rings from the next line-timer pass on (5, "IncomingForwarding": the phone rings while
// the call waits to be answered or sent on). "Ringing" (11) is the far end ringing for a call of
// ours (180 received).
#include <cstdint>

enum TLineState : int32_t {
    eLineStateIdle = 0,
    eLineStateDialTone = 1,
    eLineStateDialToneDigits = 2,
    eLineStateIncomingWaitingForRTP = 3,
    eLineStateIncomingRinging = 4,
    eLineStateIncomingForwarding = 5,
    eLineStateDialingWaitingForRTP = 6,
    eLineStateDialing = 7,
    eLineStateConnecting = 8,
    eLineStateTrying = 9,
    eLineStateTryingSessionProgress = 10,
    eLineStateRinging = 11,
    eLineStateForwarding = 12,
    eLineStateQueued = 13,
    eLineStateAnswering = 14,
    eLineStateReestablishing = 15,
    eLineStateConnected = 16,
    eLineStatePlacingOnHold = 17,
    eLineStateCallOnHold = 18,
    eLineStateSendingToVoiceMail = 19,
    eLineStateBusy = 20,
    eLineStateReorder = 21,
    eLineStateIgnored = 22,
    eLineStateHangingUp = 23,
};

// No call, or a dial string being entered: 0..2.
bool QspIsLineStateFree(int32_t state);
// A dial string being entered: 1, 2.
bool QspIsLineStateDialTone(int32_t state);
// A new incoming call that does not ring yet: 3, 4.
bool QspIsLineStateIncoming(int32_t state);
// An incoming call ringing: 5.
bool QspIsLineStateIncomingForwarding(int32_t state);
// Any incoming call not yet answered, ringing or about to: 3..5.
bool QspIsLineStateIncomingCall(int32_t state);
// An outgoing INVITE under way, or a resume: 8..13 and 15.
bool QspIsLineStateCallSetup(int32_t state);
bool QspIsLineStateAnswering(int32_t state);  // 14
bool QspIsLineStateConnected(int32_t state);  // 16
bool QspIsLineStateInCall(int32_t state);     // 15..18
// The call is being held, or is held: 17, 18.
bool QspIsLineStateOnHold(int32_t state);
bool QspIsLineStateWaitingForRTP(int32_t state);  // 3, 6
bool QspIsLineStateUsingRTP(int32_t state);       // 4, 5, 7..18
// The call is going away: 19 <= state < 25.
bool QspIsLineStateEnding(int32_t state);
// No call any more: 0, or 19 and above (the line is free or its call is going away).
bool QspIsLineStateCallOver(int32_t state);
bool QspIsLineStateBusy(int32_t state);     // 20
bool QspIsLineStateReorder(int32_t state);  // 21
// A 180, 181 or 182 that follows session progress (183) or another of them: the early media
// session goes on until the final answer (RFC 3960 3), so the line's stream and codec are kept.
bool QspIsLineStateEarlyMediaGoingOn(int32_t before, int32_t now);

// One byte per codec index (count entries): true once a second non-zero entry is seen, so a
// per-call restriction still leaves a choice. A null array or entries at or past count: false.
bool QspIsMoreThanOneCodecFlagSet(const uint8_t* flags, int32_t count);
