/*
 * Maps an INVITE outcome to a step for its line without touching any line. The checks run in a
 * fixed order: an unanswered INVITE of ours, no line, a dead line, provisional, re-INVITE, ending
 * or 487, 2xx, our 3xx, failure. An earlier match hides the later cases.
 */
#include "SIPClient/sip/lines/QspLineInviteStep.h"

#include "SIPClient/sip/types/TLineState.h"

namespace {

bool Is2xx(uint32_t status) { return status >= 200 && status < 300; }

int32_t ProvisionalState(uint32_t status) {
    switch (status) {
    case 100:
        return eLineStateTrying;
    case 180:
        return eLineStateRinging;
    case 181:
        return eLineStateForwarding;
    case 182:
        return eLineStateQueued;
    case 183:
        return eLineStateTryingSessionProgress;
    default:
        return -1;
    }
}

}  // namespace

TQspInviteStep QspInviteStep(const TQspInviteFacts& facts) {
    TQspInviteStep step;
    if (facts.ours && facts.status == 0) return step;
    if (!facts.hasLine) {
        // Without a line, only the peer's INVITE still lacking its final answer rings one;
        // anything else is ignored.
        if (facts.peers && !facts.finalSent) step.step = EQspInviteStep::kRingNewLine;
        return step;
    }
    if (facts.lineClosed || facts.lineState == eLineStateBusy || facts.lineState == eLineStateReorder) return step;
    step.reportToReferrers = facts.ours;

    if (facts.status >= 100 && facts.status < 200) {
        step.step = EQspInviteStep::kProgress;
        // Other 1xx codes, such as 199, give kProgress with state -1.
        if (facts.ours && facts.kind == EQspInviteKind::kCall && QspIsLineStateCallSetup(facts.lineState))
            step.state = ProvisionalState(facts.status);
        return step;
    }

    // Our re-INVITE's final answer: what it does to the call is the usage's.
    if (facts.kind == EQspInviteKind::kReinvite) {
        // A failed re-INVITE returns kIgnore, but reportToReferrers is already set.
        if (Is2xx(facts.status) && !QspIsLineStateEnding(facts.lineState)) step.step = EQspInviteStep::kConnected;
        return step;
    }
    step.settleLinkedCall = facts.ours;
    if (QspIsLineStateEnding(facts.lineState) || facts.status == 487) {
        // For example, 200 on an ending line gives kStillEnding, while 487 on a line in setup
        // gives kRelease.
        step.step = Is2xx(facts.status) ? EQspInviteStep::kStillEnding : EQspInviteStep::kRelease;
        return step;
    }
    if (Is2xx(facts.status)) {
        step.step = EQspInviteStep::kConnected;
        if (facts.ours) {
            if (facts.kind == EQspInviteKind::kCall) step.answer = EQspInviteAnswer::kOurCallAnswered;
        } else if (facts.peers) {
            step.answer = EQspInviteAnswer::kAcceptedPeersCall;
        }
        return step;
    }
    // A peer's 3xx, or one to an INVITE of kind kOther, falls through to the failure step.
    if (facts.status >= 300 && facts.status < 400 && facts.ours && facts.kind == EQspInviteKind::kCall) {
        step.step = EQspInviteStep::kRedirect;
        return step;
    }
    // Only step and state are copied, so the reportToReferrers and settleLinkedCall set above are
    // kept.
    const TQspInviteStep failure = QspInviteFailureStep(facts);
    step.step = failure.step;
    step.state = failure.state;
    return step;
}

TQspInviteStep QspInviteFailureStep(const TQspInviteFacts& facts) {
    TQspInviteStep step;
    if (facts.otherInviteUp) {
        step.step = EQspInviteStep::kStayUp;
        return step;
    }
    step.step = EQspInviteStep::kFail;
    // For example, 404 gives reorder.
    step.state = facts.status == 486 || facts.status == 600 ? eLineStateBusy : eLineStateReorder;
    return step;
}
