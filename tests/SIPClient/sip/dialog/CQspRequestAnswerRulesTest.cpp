// The answer rules: which status a received request gets from the facts of it and its dialog,
// whether the dialog hears of it and whether a 100 goes first.
#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using M = CQspSIPMessage;

// A stub of IQspRequestFacts where each answer is a plain field. The defaults describe an INVITE
// on a matched dialog with an account, a free line and nothing required, so each case sets only
// the facts it is about.
struct TFacts : IQspRequestFacts {
    M::TMethod method = M::eInvite;
    const char* require = "";
    bool unmatched = false, busy = false, account = true, ended = false, lineForCall = false, allTaken = false,
         freeLine = true, referToEmpty = false, crossing = false;
    uint32_t other = 0;
    uint32_t replacesRefusal = 0;
    const char* event = "";
    bool summaryBody = false;
    uint32_t referCSeq = 0;  // a REFER of ours with this CSeq takes reports; 0: none
    // mutable because Require is const. Counting its calls lets the tests bound how often Choose
    // reads the Require value.
    mutable int requireReads = 0;

    M::TMethod Method() const override { return method; }
    CLbString Require() const override {
        ++requireReads;
        return CLbString(require);
    }
    bool IsUnmatched() const override { return unmatched; }
    bool IsBusy() const override { return busy; }
    bool HasAccount() const override { return account; }
    bool HasEnded() const override { return ended; }
    bool HasLineForCall() const override { return lineForCall; }
    bool ShouldRejectIncomingCall() const override { return allTaken; }
    bool HasFreeLine() const override { return freeLine; }
    bool IsReferToEmpty() const override { return referToEmpty; }
    uint32_t OtherInviteStatus() const override { return other; }
    uint32_t ReplacesRefusal() const override { return replacesRefusal; }
    bool IsCrossingOurOffer() const override { return crossing; }
    CLbString Event() const override { return CLbString(event); }
    bool BodyIsMessageSummary() const override { return summaryBody; }
    // cseq 0 asks whether any REFER subscription exists. With referCSeq 42, cseq 0 and 42 give
    // true and 43 gives false. With referCSeq 0, every query is false.
    bool HasReferSubscription(uint32_t cseq) const override {
        return referCSeq != 0 && (cseq == 0 || cseq == referCSeq);
    }
};

// One expected answer per case: the status, whether the dialog hears of the request (bUpdate),
// whether a 100 goes first (bTrying), and the Unsupported text.
struct TCase {
    const char* name;
    void (*setUp)(TFacts&);
    uint32_t status;
    bool update;
    bool trying;
    const char* unsupported;
};
// Lets gtest print a failing case by its name instead of raw bytes.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

class AnswerRules : public ::testing::TestWithParam<TCase> {};

TEST_P(AnswerRules, ChooseTheAnswer) {
    const TCase& c = GetParam();
    TFacts facts;
    c.setUp(facts);
    const TQspSIPAnswer answer = CQspRequestAnswerRules::Choose(facts);
    EXPECT_EQ(answer.nStatus, c.status);
    EXPECT_EQ(answer.bUpdate, c.update);
    EXPECT_EQ(answer.bTrying, c.trying);
    // The Unsupported list is compared as text. For instance "precondition, Replaces,timer, TIMER
    // ,precondition" must give "precondition, timer": spaces are trimmed, repeats dropped without
    // regard to case with the first spelling kept, and the supported "replaces" left out.
    EXPECT_EQ(std::string(answer.strUnsupported.GetUTF8()), c.unsupported);
    // The Require value, which may be a peer's 64 KB of tags, is read once at most.
    EXPECT_LE(facts.requireReads, 1);
}

// Each case's name field becomes its test name through the last lambda, so names must be unique
// and usable as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Dialog, AnswerRules,
    ::testing::Values(
        // Requests answered at once.
        TCase{"Options", [](TFacts& f) { f.method = M::eOptions; }, 200, false, false, ""},
        TCase{"Bye", [](TFacts& f) { f.method = M::eBye; }, 200, true, false, ""},
        // A subscription to anything: the phone serves no event package.
        TCase{"Subscribe",
              [](TFacts& f) {
                  f.method = M::eSubscribe;
                  f.event = "presence";
              },
              489, false, false, ""},
        TCase{"SubscribeToTheReportsOfATransfer",
              [](TFacts& f) {
                  // Even a subscription to the reports of a REFER of ours, with a matching id,
                  // gets 489.
                  f.method = M::eSubscribe;
                  f.event = "refer;id=42";
                  f.referCSeq = 42;
              },
              489, false, false, ""},
        TCase{"SubscribeWithoutEvent", [](TFacts& f) { f.method = M::eSubscribe; }, 489, false, false, ""},
        TCase{"SubscribeRequires",
              [](TFacts& f) {
                  f.method = M::eSubscribe;
                  f.require = "x-nosuch";
              },
              420, false, false, "x-nosuch"},
        // A NOTIFY is taken for a subscription of ours only: a transfer we asked for by REFER
        // (its id that REFER's CSeq), or a message summary, which comes unasked.
        TCase{"NotifyOfATransferOfOurs",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  f.event = "refer";
                  f.referCSeq = 42;
              },
              200, true, false, ""},
        TCase{"NotifyOfATransferOfOursById",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  // Accepted despite the spaces around package and parameters, the upper-case ID
                  // name, and a later id=43 beside the matching 42.
                  f.event = " refer ; foo=bar;ID = 42 ;id=43";
                  f.referCSeq = 42;
              },
              200, true, false, ""},
        TCase{"NotifyOfAnotherTransfer",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  f.event = "refer;id=43";
                  f.referCSeq = 42;
              },
              481, false, false, ""},
        TCase{"NotifyOfATransferWeNeverAskedFor",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  f.event = "refer";
              },
              481, false, false, ""},
        TCase{"NotifyIdsAreComparedAsWritten",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  // "042" is not taken as 42: the id must match the CSeq's decimal text exactly.
                  f.event = "refer;id=042";
                  f.referCSeq = 42;
              },
              481, false, false, ""},
        TCase{"NotifyIdPastAnyCSeq",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  // An id too large for any 32-bit CSeq must be refused rather than wrap around to
                  // a number that might match.
                  f.event = "refer;id=99999999999999999999";
                  f.referCSeq = 42;
              },
              481, false, false, ""},
        TCase{"NotifyPackagesAreComparedAsWritten",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  // The package name is case-sensitive, so "Refer" is not "refer".
                  f.event = "Refer";
                  f.referCSeq = 42;
              },
              481, false, false, ""},
        TCase{"NotifyOfAnotherPackage",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  f.event = "presence";
                  f.referCSeq = 42;
              },
              481, false, false, ""},
        TCase{"NotifyWithoutEvent", [](TFacts& f) { f.method = M::eNotify; }, 481, false, false, ""},
        TCase{"NotifyOfWaitingMessages",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  f.event = "message-summary";
              },
              200, true, false, ""},
        TCase{"NotifyWithAMessageSummaryBody",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  // With no Event header at all, a message-summary body alone is enough for 200.
                  f.summaryBody = true;
              },
              200, true, false, ""},
        TCase{"UnmatchedNotify",
              [](TFacts& f) {
                  f.method = M::eNotify;
                  f.event = "refer";
                  f.referCSeq = 42;
                  // Unmatched wins even over a NOTIFY that would otherwise be taken.
                  f.unmatched = true;
              },
              481, false, false, ""},
        TCase{"Message", [](TFacts& f) { f.method = M::eMessage; }, 200, true, false, ""},
        TCase{"UnknownMethod", [](TFacts& f) { f.method = M::eUnknown; }, 405, false, false, ""},
        TCase{"Register", [](TFacts& f) { f.method = M::eRegister; }, 405, false, false, ""},
        TCase{"Ping", [](TFacts& f) { f.method = M::ePing; }, 405, false, false, ""},
        // A request of someone else's dialog is refused before anything else is read.
        TCase{"UnmatchedBye",
              [](TFacts& f) {
                  f.method = M::eBye;
                  f.unmatched = true;
                  // The Require value set here must not be looked at: 481 comes with an empty
                  // Unsupported.
                  f.require = "x-nosuch";
              },
              481, false, false, ""},
        TCase{"UnmatchedInvite",
              [](TFacts& f) {
                  f.unmatched = true;
                  // 481 comes before the missing account would give 404.
                  f.account = false;
              },
              481, false, false, ""},
        // REFER: whom to call, and a line to call on.
        TCase{"Refer", [](TFacts& f) { f.method = M::eRefer; }, 202, true, false, ""},
        TCase{"ReferNoTarget",
              [](TFacts& f) {
                  f.method = M::eRefer;
                  f.referToEmpty = true;
              },
              484, true, false, ""},
        TCase{"ReferNoFreeLine",
              [](TFacts& f) {
                  f.method = M::eRefer;
                  // A REFER refused for lack of a target or of a free line still reaches the
                  // dialog (bUpdate true).
                  f.freeLine = false;
              },
              486, true, false, ""},
        // INVITE: rings unless something turns it away.
        TCase{"InviteRings", [](TFacts&) {}, 180, true, true, ""},
        TCase{"InviteNoAccount", [](TFacts& f) { f.account = false; }, 404, true, false, ""},
        TCase{"InviteDialogEnded", [](TFacts& f) { f.ended = true; }, 410, true, true, ""},
        TCase{"InviteWhileOursWaits", [](TFacts& f) { f.busy = true; }, 486, true, true, ""},
        // A re-INVITE crossing our own hold or resume: 491, and the call does not hear of it.
        TCase{"ReInviteCrossingOurs",
              [](TFacts& f) {
                  f.crossing = true;
                  // Crossing decides the answer even though an other-INVITE status of 200 is set.
                  f.other = 200;
              },
              491, false, false, ""},
        TCase{"InviteAllLinesTaken", [](TFacts& f) { f.allTaken = true; }, 486, true, true, ""},
        // A call that holds a line already is never turned away for want of one.
        TCase{"InviteAllTakenCallHasLine",
              [](TFacts& f) {
                  f.allTaken = true;
                  f.lineForCall = true;
              },
              180, true, true, ""},
        TCase{"InviteAfterAnswered", [](TFacts& f) { f.other = 202; }, 200, true, true, ""},
        TCase{"InviteAfterRefused", [](TFacts& f) { f.other = 603; }, 603, true, true, ""},
        // Replaces (RFC 3891 3): a dialog that may not be taken over is refused before anything
        // rings, and without a 100 first.
        TCase{"InviteReplacesNoDialog", [](TFacts& f) { f.replacesRefusal = 481; }, 481, true, false, ""},
        TCase{"InviteReplacesEarlyOnlyConfirmed", [](TFacts& f) { f.replacesRefusal = 486; }, 486, true, false, ""},
        TCase{"InviteReplacesAfterRequire",
              [](TFacts& f) {
                  f.replacesRefusal = 481;
                  // Require is checked before Replaces, so 420 wins over the Replaces refusal.
                  f.require = "x-nosuch";
              },
              420, true, false, "x-nosuch"},
        TCase{"InviteReplacesBeforeAllLinesTaken",
              [](TFacts& f) {
                  f.replacesRefusal = 481;
                  // The Replaces refusal comes before the all-lines-taken check would give 486.
                  f.allTaken = true;
              },
              481, true, false, ""},
        TCase{"InviteReplacesNoAccount",
              [](TFacts& f) {
                  f.replacesRefusal = 481;
                  // A missing account comes before the Replaces refusal: 404.
                  f.account = false;
              },
              404, true, false, ""},
        // Require (RFC 3261 8.2.2.3): every request but ACK and CANCEL, after the method.
        TCase{"InviteRequires100rel", [](TFacts& f) { f.require = "100rel"; }, 420, true, false, "100rel"},
        TCase{"InviteRequiresSeveral",
              [](TFacts& f) { f.require = "precondition, Replaces,timer, TIMER ,precondition"; }, 420, true, false,
              "precondition, timer"},
        TCase{"InviteRequiresReplaces", [](TFacts& f) { f.require = "replaces"; }, 180, true, true, ""},
        TCase{"InviteRequireEmptyList", [](TFacts& f) { f.require = " , "; }, 180, true, true, ""},
        // Only token characters are ever echoed.
        TCase{"InviteRequireOddText", [](TFacts& f) { f.require = "a\"b;c"; }, 420, true, false, "a, b, c"},
        // An INVITE of a call that is over says 420 first, and never rings for it.
        TCase{"InviteRequiresOnEndedDialog",
              [](TFacts& f) {
                  f.require = "x-nosuch";
                  // 420 wins over 410 for an ended dialog, and no 100 is sent.
                  f.ended = true;
              },
              420, true, false, "x-nosuch"},
        TCase{"InviteNoAccountBeforeRequire",
              [](TFacts& f) {
                  f.require = "x-nosuch";
                  // A missing account is checked before Require: 404, with nothing listed.
                  f.account = false;
              },
              404, true, false, ""},
        TCase{"OptionsRequires",
              [](TFacts& f) {
                  f.method = M::eOptions;
                  f.require = "x-nosuch";
              },
              420, false, false, "x-nosuch"},
        // A BYE that is refused must not end the call.
        TCase{"ByeRequires",
              [](TFacts& f) {
                  f.method = M::eBye;
                  f.require = "x-nosuch";
              },
              420, false, false, "x-nosuch"},
        TCase{"ReferRequires",
              [](TFacts& f) {
                  f.method = M::eRefer;
                  f.require = "norefersub";
              },
              420, false, false, "norefersub"},
        TCase{"UnknownMethodRequires",
              [](TFacts& f) {
                  f.method = M::eUnknown;
                  // An unknown method gets 405 before Require is looked at, so nothing is listed.
                  f.require = "x-nosuch";
              },
              405, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Require values as a hostile peer shapes them: Unsupported stays a few hundred bytes whatever
// the request holds, and a request that requires anything unsupported is still refused.
TEST(AnswerRules, UnsupportedIsBoundedWhateverTheRequireHolds) {
    // Joins count tags, each a prefix plus its index, with bare commas: tags(3, "t") gives
    // "t0,t1,t2".
    auto tags = [](int count, const std::string& prefix) {
        std::string text;
        for (int i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + prefix + std::to_string(i);
        return text;
    };
    // 8000 bytes is too long to list. The "ATagTooLongToList" case still expects the request to be
    // refused, with an empty list.
    const std::string longTag(8000, 'a');
    struct Case {
        const char* name;
        std::string require;
        bool any;
        std::string listed;  // "*": only bounded
    } cases[] = {
        {"ThousandsOfDistinctTags", tags(15920, "t"), true, "*"},
        {"OneTagOverAndOver", std::string("x-a") + std::string(20000, ',') + tags(1, "x-a") + ",X-A,x-A", true,
         "x-a, x-a0"},
        {"SeventeenTags", tags(17, "t"), true, "t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15"},
        {"ATagTooLongToList", longTag, true, ""},
        {"ATooLongOneThenAShortOne", longTag + ", 100rel", true, "100rel"},
        {"OnlySupportedOnes", "replaces, Replaces," + std::string(5000, ' ') + "REPLACES", false, ""},
        {"NoTagsAtAll", std::string(8000, ','), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // any starts at the opposite of the expected value, so a function that never sets it fails
        // the check.
        bool any = !c.any;
        const std::string listed =
            CQspRequestAnswerRules::UnsupportedTags(CLbString(c.require.c_str()), &any).GetUTF8();
        EXPECT_EQ(any, c.any);
        EXPECT_EQ(CQspRequestAnswerRules::RequiresUnsupported(CLbString(c.require.c_str())), c.any);
        // However long the Require value is, the list stays within kMaxListedBytes.
        // "SeventeenTags" lists only t0 to t15, and "ATooLongOneThenAShortOne" skips the long tag
        // but still lists "100rel".
        EXPECT_LE(listed.size(), CQspRequestAnswerRules::kMaxListedBytes);
        if (c.listed != "*") {
            EXPECT_EQ(listed, c.listed);
        }
        // A refused request says why in a few hundred bytes.
        TFacts facts;
        facts.method = M::eOptions;
        facts.require = c.require.c_str();
        const TQspSIPAnswer answer = CQspRequestAnswerRules::Choose(facts);
        // An OPTIONS is refused with 420 when anything is unsupported and otherwise gets 200. Its
        // Unsupported equals UnsupportedTags' list, and Require is read exactly once.
        EXPECT_EQ(answer.nStatus, c.any ? 420u : 200u);
        EXPECT_EQ(std::string(answer.strUnsupported.GetUTF8()), listed);
        EXPECT_EQ(facts.requireReads, 1);
    }
}

}  // namespace
