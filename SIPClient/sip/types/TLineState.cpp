/*
 * Implements each line-state predicate as a plain range or equality test on the TLineState
 * numbers, plus a test for a second set codec flag.
 */
#include "SIPClient/sip/types/TLineState.h"

bool QspIsLineStateFree(int32_t s) { return s >= eLineStateIdle && s <= eLineStateDialToneDigits; }
bool QspIsLineStateDialTone(int32_t s) { return s == eLineStateDialTone || s == eLineStateDialToneDigits; }
bool QspIsLineStateIncoming(int32_t s) {
    return s == eLineStateIncomingWaitingForRTP || s == eLineStateIncomingRinging;
}
bool QspIsLineStateIncomingForwarding(int32_t s) { return s == eLineStateIncomingForwarding; }
bool QspIsLineStateIncomingCall(int32_t s) {
    return s >= eLineStateIncomingWaitingForRTP && s <= eLineStateIncomingForwarding;
}
bool QspIsLineStateCallSetup(int32_t s) {
    return (s >= eLineStateConnecting && s <= eLineStateQueued) || s == eLineStateReestablishing;
}
bool QspIsLineStateAnswering(int32_t s) { return s == eLineStateAnswering; }
bool QspIsLineStateConnected(int32_t s) { return s == eLineStateConnected; }
// The range starts at 15, so a resume in progress (Reestablishing) counts both as call setup and
// as in call.
bool QspIsLineStateInCall(int32_t s) { return s >= eLineStateReestablishing && s <= eLineStateCallOnHold; }
bool QspIsLineStateOnHold(int32_t s) { return s == eLineStatePlacingOnHold || s == eLineStateCallOnHold; }
bool QspIsLineStateWaitingForRTP(int32_t s) {
    return s == eLineStateIncomingWaitingForRTP || s == eLineStateDialingWaitingForRTP;
}
// Answering (14) falls in 7..18, so an answer being sent already counts as using RTP.
bool QspIsLineStateUsingRTP(int32_t s) {
    return s == eLineStateIncomingRinging || s == eLineStateIncomingForwarding ||
           (s >= eLineStateDialing && s <= eLineStateCallOnHold);
}
// 24 is the released line's internal state, which still counts as ending.
bool QspIsLineStateEnding(int32_t s) { return s >= eLineStateSendingToVoiceMail && s < 25; }
// Unlike QspIsLineStateEnding, there is no upper bound and idle is included, so 24 and any larger
// value count as over.
bool QspIsLineStateCallOver(int32_t s) { return s == eLineStateIdle || s >= eLineStateSendingToVoiceMail; }
bool QspIsLineStateBusy(int32_t s) { return s == eLineStateBusy; }
bool QspIsLineStateReorder(int32_t s) { return s == eLineStateReorder; }
// Example: 10 -> 11 (a 180 after a 183) keeps the early media. 9 -> 11 (a 180 after plain trying)
// does not, and neither does 11 -> 16 once the call is answered.
bool QspIsLineStateEarlyMediaGoingOn(int32_t before, int32_t now) {
    auto laterProvisional = [](int32_t s) {
        return s == eLineStateRinging || s == eLineStateForwarding || s == eLineStateQueued;
    };
    return (before == eLineStateTryingSessionProgress || laterProvisional(before)) && laterProvisional(now);
}

bool QspIsMoreThanOneCodecFlagSet(const uint8_t* flags, int32_t count) {
    if (flags == nullptr) return false;
    int32_t seen = 0;
    for (int32_t i = 0; i < count; ++i) {
        // seen grows only on non-zero entries, and the loop returns at the second one, so later
        // entries are not read. A count of 0 or less gives false.
        if (flags[i] != 0 && ++seen == 2) return true;
    }
    return false;
}
