// The step an INVITE's outcome takes for its line, as a table of outcomes.
#include "SIPClient/sip/lines/QspLineInviteStep.h"

#include <gtest/gtest.h>

#include "SIPClient/sip/lines/TQspLineInfo.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

using K = EQspInviteKind;
using S = EQspInviteStep;
using A = EQspInviteAnswer;

enum Side { kOurs, kPeers };
// A marker for the lineState column, not a line state: the loop turns it into hasLine false but
// still passes -100 on as facts.lineState, so a row with it must not rely on the state.
constexpr int32_t kNoLine = -100;
// A marker that becomes lineClosed true with lineState kQspLineStateClosed, so the released-line
// row gives QspInviteStep the real closed state and not -200.
constexpr int32_t kClosed = -200;

// One outcome's facts followed by the step, state and answer QspInviteStep must give for them; an
// expected state of -1 means the step names no new state for the line.
struct Case {
    const char* name;
    Side side;
    // 0 stands for no response yet: "our INVITE without an answer" and the peer's unanswered
    // INVITE both use it.
    uint32_t status;
    K kind;
    int32_t lineState;  // kNoLine, kClosed or a state
    // Whether a final response went out for the peer's INVITE; with no line it separates the two
    // kPeers rows, ringing a new line when false and ignoring when true.
    bool finalSent;
    // Set only on the rows where the redirect or failure belongs to the dialog's INVITE usage, and
    // on the peer's refused re-INVITE, which keeps the call up.
    bool otherInviteUp;
    S step;
    int32_t state;
    A answer;
};

// Each row is checked on all three outputs, so a row that gets the right step but a stray state or
// answer still fails.
TEST(InviteStep, DecidesWhatTheOutcomeDoesToTheLine) {
    const Case cases[] = {
        // Nothing to do.
        {"our INVITE without an answer", kOurs, 0, K::kCall, eLineStateConnecting, false, false, S::kIgnore, -1,
         A::kNothing},
        {"an answer for a released line", kOurs, 200, K::kCall, kClosed, false, false, S::kIgnore, -1, A::kNothing},
        {"an answer for a busy line", kOurs, 200, K::kCall, eLineStateBusy, false, false, S::kIgnore, -1, A::kNothing},
        {"an answer for a reorder line", kOurs, 503, K::kCall, eLineStateReorder, false, false, S::kIgnore, -1,
         A::kNothing},
        {"our answer with no line", kOurs, 200, K::kCall, kNoLine, false, false, S::kIgnore, -1, A::kNothing},
        {"the peer's answered INVITE with no line", kPeers, 0, K::kOther, kNoLine, true, false, S::kIgnore, -1,
         A::kNothing},
        // A new call.
        {"the peer's new INVITE", kPeers, 0, K::kOther, kNoLine, false, false, S::kRingNewLine, -1, A::kNothing},
        // Progress of our call while it is being set up.
        {"100", kOurs, 100, K::kCall, eLineStateConnecting, false, false, S::kProgress, eLineStateTrying, A::kNothing},
        {"180", kOurs, 180, K::kCall, eLineStateTrying, false, false, S::kProgress, eLineStateRinging, A::kNothing},
        {"181", kOurs, 181, K::kCall, eLineStateTrying, false, false, S::kProgress, eLineStateForwarding, A::kNothing},
        {"182", kOurs, 182, K::kCall, eLineStateRinging, false, false, S::kProgress, eLineStateQueued, A::kNothing},
        {"183", kOurs, 183, K::kCall, eLineStateTrying, false, false, S::kProgress, eLineStateTryingSessionProgress,
         A::kNothing},
        {"another 1xx keeps the state", kOurs, 199, K::kCall, eLineStateTrying, false, false, S::kProgress, -1,
         A::kNothing},
        {"a resume's 180 moves nothing", kOurs, 180, K::kReinvite, eLineStateReestablishing, false, false, S::kProgress,
         -1, A::kNothing},
        {"180 once connected moves nothing", kOurs, 180, K::kCall, eLineStateConnected, false, false, S::kProgress, -1,
         A::kNothing},
        // The end.
        {"a failure while hanging up", kOurs, 486, K::kCall, eLineStateHangingUp, false, false, S::kRelease, -1,
         A::kNothing},
        {"487 to a cancelled call", kOurs, 487, K::kCall, eLineStateRinging, false, false, S::kRelease, -1,
         A::kNothing},
        {"a 2xx while hanging up changes nothing", kOurs, 200, K::kCall, eLineStateHangingUp, false, false,
         S::kStillEnding, -1, A::kNothing},
        {"the peer's INVITE refused while sent to voice mail", kPeers, 302, K::kOther, eLineStateSendingToVoiceMail,
         true, false, S::kRelease, -1, A::kNothing},
        // Answers.
        {"our call answered", kOurs, 200, K::kCall, eLineStateRinging, false, false, S::kConnected, -1,
         A::kOurCallAnswered},
        // What the answer does to the call is the INVITE usage's (InviteUsageTest): here only the
        // caller is named again.
        {"resume answered", kOurs, 200, K::kReinvite, eLineStateReestablishing, false, false, S::kConnected, -1,
         A::kNothing},
        {"hold answered", kOurs, 200, K::kReinvite, eLineStatePlacingOnHold, false, false, S::kConnected, -1,
         A::kNothing},
        {"another INVITE of ours answered", kOurs, 200, K::kOther, eLineStateConnected, false, false, S::kConnected, -1,
         A::kNothing},
        {"the peer's INVITE accepted", kPeers, 200, K::kOther, eLineStateAnswering, true, false, S::kConnected, -1,
         A::kAcceptedPeersCall},
        // Redirects and failures.
        {"a redirect of our call", kOurs, 302, K::kCall, eLineStateTrying, false, false, S::kRedirect, -1, A::kNothing},
        {"a redirect of a resume is the usage's", kOurs, 302, K::kReinvite, eLineStateReestablishing, false, true,
         S::kIgnore, -1, A::kNothing},
        {"486 is busy", kOurs, 486, K::kCall, eLineStateRinging, false, false, S::kFail, eLineStateBusy, A::kNothing},
        {"600 is busy", kOurs, 600, K::kCall, eLineStateRinging, false, false, S::kFail, eLineStateBusy, A::kNothing},
        {"404 is reorder", kOurs, 404, K::kCall, eLineStateTrying, false, false, S::kFail, eLineStateReorder,
         A::kNothing},
        {"a failed hold of a call that is up is the usage's", kOurs, 491, K::kReinvite, eLineStatePlacingOnHold, false,
         true, S::kIgnore, -1, A::kNothing},
        {"a refused re-INVITE of the peer's", kPeers, 488, K::kOther, eLineStateConnected, true, true, S::kStayUp, -1,
         A::kNothing},
    };
    // Facts are built fresh for each row, so no field carries over from the row before.
    for (const Case& c : cases) {
        TQspInviteFacts facts;
        facts.status = c.status;
        facts.ours = c.side == kOurs;
        facts.peers = c.side == kPeers;
        facts.finalSent = c.finalSent;
        facts.kind = c.kind;
        facts.hasLine = c.lineState != kNoLine;
        facts.lineClosed = c.lineState == kClosed;
        // "an answer for a released line" gives hasLine true, lineClosed true and
        // kQspLineStateClosed; "our answer with no line" gives hasLine false, lineClosed false and
        // -100.
        facts.lineState = c.lineState == kClosed ? kQspLineStateClosed : c.lineState;
        facts.otherInviteUp = c.otherInviteUp;
        const TQspInviteStep step = QspInviteStep(facts);
        // The row's name goes with each failure, since all rows share one test.
        EXPECT_EQ(step.step, c.step) << c.name;
        EXPECT_EQ(step.state, c.state) << c.name;
        EXPECT_EQ(step.answer, c.answer) << c.name;
    }
}

// Our call's progress and end reach the calls that referred it; a final answer of ours also
// settles the call a transfer's new call takes over from. The peer's INVITE does neither.
TEST(InviteStep, ReportsAndSettlesOnlyForOurCall) {
    // Expected flags only; step and state are the first table's concern.
    struct Flags {
        const char* name;
        Side side;
        uint32_t status;
        int32_t lineState;
        bool report;
        bool settle;
    } cases[] = {
        {"our 180", kOurs, 180, eLineStateRinging, true, false},
        {"our 200", kOurs, 200, eLineStateRinging, true, true},
        {"our 486", kOurs, 486, eLineStateRinging, true, true},
        {"our 200 while hanging up", kOurs, 200, eLineStateHangingUp, true, true},
        {"the peer's 200", kPeers, 200, eLineStateAnswering, false, false},
    };
    // kind is kCall and a line is present in every row; finalSent and otherInviteUp are left as
    // the facts start out.
    for (const Flags& c : cases) {
        TQspInviteFacts facts;
        facts.status = c.status;
        facts.ours = c.side == kOurs;
        facts.peers = c.side == kPeers;
        facts.kind = K::kCall;
        facts.hasLine = true;
        facts.lineState = c.lineState;
        const TQspInviteStep step = QspInviteStep(facts);
        // "our 200 while hanging up" reports and settles even though the first table gives its
        // step as kStillEnding: the flags do not follow the step.
        EXPECT_EQ(step.reportToReferrers, c.report) << c.name;
        EXPECT_EQ(step.settleLinkedCall, c.settle) << c.name;
    }
}

// Calls the failure step directly: the same 302 that QspInviteStep turns into kRedirect fails
// here, so a redirect that cannot be followed lands on this path.
TEST(InviteStep, AFailedRedirectFailsOrKeepsTheCallUp) {
    TQspInviteFacts facts;
    facts.status = 302;
    facts.ours = true;
    facts.kind = K::kCall;
    facts.hasLine = true;
    facts.lineState = eLineStateTrying;
    // With no other INVITE up the call fails, and the line goes to reorder.
    TQspInviteStep step = QspInviteFailureStep(facts);
    EXPECT_EQ(step.step, S::kFail);
    EXPECT_EQ(step.state, eLineStateReorder);
    // The same facts with another INVITE up keep the call as it is, with kStayUp in place of
    // kFail.
    facts.otherInviteUp = true;
    EXPECT_EQ(QspInviteFailureStep(facts).step, S::kStayUp);
}

// Our hold or resume that failed goes as the dialog's INVITE usage decides (back to the state
// before it, nothing while a 491 waits, a failed line when the dialog ends: InviteUsageTest); the
// step leaves the line alone, whatever the status.
TEST(InviteStep, OurRefusedHoldOrResumeGoesAsTheDialogDecided) {
    // Covers a refusal, a glare 491, a timeout, a missing dialog and a server error; each must
    // leave the line untouched while another INVITE is up.
    for (const uint32_t status : {488u, 491u, 408u, 481u, 500u}) {
        TQspInviteFacts facts;
        facts.status = status;
        facts.ours = true;
        facts.kind = K::kReinvite;
        facts.hasLine = true;
        facts.lineState = eLineStatePlacingOnHold;
        facts.otherInviteUp = true;
        const TQspInviteStep step = QspInviteStep(facts);
        // kIgnore with state -1 means the step sets no line state, whatever the status.
        EXPECT_EQ(step.step, S::kIgnore) << status;
        EXPECT_EQ(step.state, -1) << status;
    }
}

}  // namespace
