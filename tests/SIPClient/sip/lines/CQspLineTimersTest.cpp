// The line timers alone, over a line table and a host that records what it is asked: the
// ringing call's step and the conference step as tables, then the passes.
#include "SIPClient/sip/lines/CQspLineTimers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SIPClient/sip/types/TLineState.h"

namespace {

// Stands for no selected line; the cases put it in selectedLine, and the passes set it as the
// selection to mean that nothing is selected.
constexpr int32_t kNone = -1;

// ---- the ringing call's step ---------------------------------------------------------------------

struct RingingCase {
    const char* name;
    // Added to createdAt to get the clock, so it is how long the call has waited when the step is
    // asked.
    uint64_t waited;  // ms since the line was made
    bool hasVoiceMail;
    bool autoAnswer;
    bool autoConference;
    int32_t selected;
    int replaces;  // 0 none, 1 names no dialog of ours, 2 names line 3, 3 line 3 in conference
    EQspRingingStep step;
};

// With these times, voice mail is due after 1000 ms, ringing out after 5000 ms and auto-answer
// after 2000 ms. Each delay must be passed, not just reached: at 1000 ms the call rings on and at
// 1001 ms it goes to voice mail. When several are due, auto-answer wins. At 1001 ms with
// auto-answer on, auto-answer is not yet due (2000 ms), so voice mail is chosen.
TEST(RingingStep, FollowsTheDelaysSelectionAndReplaces) {
    TQspLineTimes times;
    times.voiceMailDelayMs = 1000;
    times.stopRingingMs = 5000;
    times.autoAnswerDelayMs = 2000;
    using S = EQspRingingStep;
    const RingingCase cases[] = {
        {"rings on before any delay", 500, true, false, false, kNone, 0, S::kKeepRinging},
        {"voice mail once its delay is over", 1001, true, false, false, kNone, 0, S::kSendToVoiceMail},
        {"not at the delay itself", 1000, true, false, false, kNone, 0, S::kKeepRinging},
        {"without voice mail the ring-out delay holds", 1001, false, false, false, kNone, 0, S::kKeepRinging},
        {"rung out without voice mail", 5001, false, false, false, kNone, 0, S::kSendToVoiceMail},
        {"auto-answer with nothing selected selects", 2001, false, true, false, kNone, 0, S::kSelect},
        {"auto-answer with auto-conference answers", 2001, false, true, true, kNone, 0, S::kAnswer},
        {"auto-answer waits while another line talks", 2001, false, true, false, 1, 0, S::kKeepRinging},
        {"auto-conference joins it to the talking line", 2001, false, true, true, 1, 0, S::kAnswer},
        {"auto-answer before its delay", 1500, false, true, false, kNone, 0, S::kKeepRinging},
        {"auto-answer wins over voice mail", 2001, true, true, false, kNone, 0, S::kSelect},
        {"voice mail before auto-answer is due", 1001, true, true, false, kNone, 0, S::kSendToVoiceMail},
        {"an unmatched Replaces rings on past every delay", 9000, true, true, true, kNone, 1, S::kKeepRinging},
        {"replacing a line not selected answers", 0, false, false, false, 1, 2, S::kAnswer},
        {"replacing the selected line selects", 0, false, false, false, 3, 2, S::kSelect},
        {"replacing a conference line, nothing selected", 0, false, false, false, kNone, 3, S::kAnswer},
        {"... with auto-conference selects", 0, false, false, true, kNone, 3, S::kSelect},
        {"replacing with nothing selected, no conference", 0, false, false, true, kNone, 2, S::kAnswer},
    };
    for (const RingingCase& c : cases) {
        TQspRingingFacts facts;
        facts.createdAt = 10000;
        // For example, 10000 + 1001 = 11001, which is one ms past the voice-mail delay.
        facts.now = facts.createdAt + c.waited;
        facts.hasVoiceMail = c.hasVoiceMail;
        // Code 0 sets none of the three flags. Code 1 sets only replaces, so the call names a
        // dialog that is not found. Code 2 also sets found. Code 3 sets all three.
        facts.replaces = c.replaces != 0;
        facts.replacedFound = c.replaces >= 2;
        facts.replacedInConference = c.replaces == 3;
        facts.replacedLine = facts.replacedFound ? 3 : -1;
        TQspLineSwitches switches;
        switches.autoAnswer = c.autoAnswer;
        switches.autoConference = c.autoConference;
        switches.selectedLine = c.selected;
        // The case name is printed with a failure so that the failing row can be found.
        EXPECT_EQ(QspRingingStep(facts, switches, times), c.step) << c.name;
    }
}

// The clock reads 5 against a creation time of 10000. Auto-answer is on and every time is the
// default, yet the step must still be to keep ringing, so a clock behind creation counts as no
// wait at all.
TEST(RingingStep, AClockBehindTheLinesCreationIsNotAnOverdueCall) {
    TQspRingingFacts facts;
    facts.createdAt = 10000;
    facts.now = 5;
    TQspLineSwitches switches;
    switches.autoAnswer = true;
    EXPECT_EQ(QspRingingStep(facts, switches, TQspLineTimes()), EQspRingingStep::kKeepRinging);
}

// ---- the conference step -------------------------------------------------------------------------

struct LineSetup {
    int32_t state;
    bool inConference;
    // In these cases 0 is a line with no security state, and 1 and 2 are lines with one. Without
    // secure lines allowed, a line at 2 keeps the conference from starting. With them allowed,
    // only lines with a nonzero state count toward the two calls.
    int32_t security;
    // A released record is not counted as a member, even while it is still marked as in the
    // conference.
    bool closed;
};

struct TimerConferenceCase {
    const char* name;
    bool conferencing;
    bool autoConference;
    bool secureLines;
    std::vector<LineSetup> lines;
    // The expected flags: end tears the running conference down, and start asks for a new one.
    bool end;
    bool start;
};

// The conference ends when fewer than two open members remain. Auto-conference starts one once two
// calls are talking or held and at least one of them is outside it. Ringing lines do not count.
TEST(ConferenceStep, EndsBelowTwoMembersAndStartsForTwoCalls) {
    const LineSetup talking{eLineStateConnected, false, 0, false};
    const LineSetup held{eLineStateCallOnHold, false, 0, false};
    const LineSetup member{eLineStateConnected, true, 0, false};
    const LineSetup closedMember{eLineStateConnected, true, 0, true};
    const LineSetup ringing{eLineStateIncomingForwarding, false, 0, false};
    const LineSetup securedTalking{eLineStateConnected, false, 2, false};
    const LineSetup plainTalking{eLineStateConnected, false, 1, false};
    // In the last row both flags are set in one step: the running conference has one member left,
    // and auto-conference still sees two calls to join.
    const TimerConferenceCase cases[] = {
        {"two members keep it", true, false, false, {member, member}, false, false},
        {"one member ends it", true, false, false, {member, talking}, true, false},
        {"a released member does not count", true, false, false, {member, closedMember}, true, false},
        {"off: nothing to end", false, false, false, {talking}, false, false},
        {"auto: two calls start it", false, true, false, {talking, held}, false, true},
        {"auto: one call is no conference", false, true, false, {talking, ringing}, false, false},
        {"auto: a member and a call", false, true, false, {member, talking}, false, true},
        {"auto: everyone in already", false, true, false, {member, member}, false, false},
        {"auto: a secured call keeps out", false, true, false, {securedTalking, talking}, false, false},
        {"auto: secured lines allowed, only lines with a security state",
         false,
         true,
         true,
         {securedTalking, talking},
         false,
         false},
        {"auto: secured lines allowed, two of them", false, true, true, {securedTalking, plainTalking}, false, true},
        {"both at once", true, true, false, {member, talking}, true, true},
    };
    for (const TimerConferenceCase& c : cases) {
        CQspLineTable table;
        // Lines are numbered from 1 and get the call id "call-N", the same way the fixture's
        // Line() names them.
        int32_t number = 1;
        for (const LineSetup& setup : c.lines) {
            // Added with proxy 0 and creation time 0. The fields the step reads are then
            // overwritten from the setup.
            TQspLineInfo* line = table.Add(number, 0, ("call-" + std::to_string(number)).c_str(), 0);
            ++number;
            line->m_nState = setup.state;
            line->m_bInConference = setup.inConference ? 1 : 0;
            line->m_nSecurityState = setup.security;
            line->m_bClosed = setup.closed ? 1 : 0;
        }
        TQspLineSwitches switches;
        switches.conferencing = c.conferencing;
        switches.autoConference = c.autoConference;
        switches.autoConferenceSecureLines = c.secureLines;
        // A pure step over the table and the switches. It returns both flags at once and gives no
        // orders.
        const TQspConferenceStep step = QspConferenceStep(table, switches);
        EXPECT_EQ(step.end, c.end) << c.name;
        EXPECT_EQ(step.start, c.start) << c.name;
    }
}

// ---- the passes ----------------------------------------------------------------------------------

// Records every order as a line of text and carries out state changes and deletions on the
// table, as the module does.
class RecordingHost : public IQspLineTimersHost {
public:
    // Holds the table the timers use, so a deletion removes the record from the same table the
    // pass is walking.
    explicit RecordingHost(CQspLineTable& table) : m_table(table) {}

    // The clock and switches are the public fields below, which each test sets before a pass.
    uint64_t LineTimersNow() const override { return now; }
    TQspLineSwitches LineSwitches() const override { return switches; }
    bool IsProxyForwarding(int32_t proxyId) override { return forwarding.count(proxyId) != 0; }
    bool ProxyHasVoiceMail(int32_t proxyId) override { return voiceMail.count(proxyId) != 0; }
    // The order is logged as "line N -> state" and applied to the record before the hook runs.
    // Because of this, the hook sees the new state and can change the table in the middle of a
    // pass.
    void SetLineState(TQspLineInfo* line, int32_t state) override {
        log.push_back("line " + std::to_string(line->m_nLine) + " -> " + std::to_string(state));
        line->m_nState = state;
        if (onState) onState(line, state);
    }
    // Logged first, because the record is gone from the table once Remove has run.
    void DeleteLine(TQspLineInfo* line) override {
        log.push_back("delete " + std::to_string(line->m_nLine));
        m_table.Remove(line);
    }
    // Refuses only a line that carries Replaces when no replaced line has been set. It returns
    // true when it refuses, and false in every other case, so the pass then treats the line as
    // usual.
    bool RefuseUnmatchedReplaces(TQspLineInfo* line) override {
        if (line->m_replaces.IsEmpty() || replaced != nullptr) return false;
        log.push_back("refuse " + std::to_string(line->m_nLine));
        return true;
    }
    // Returns whatever line the test put in replaced, whatever line is asked about.
    TQspLineInfo* FindReplacedLine(const TQspLineInfo*) override { return replaced; }
    void RequestConferencing(bool on) override { log.push_back(on ? "conference on" : "conference off"); }
    void RequestLineSelect(int32_t line) override { log.push_back("select " + std::to_string(line)); }
    void TellForwarding(int32_t line, EQspForwardReason reason) override {
        log.push_back("tell " + std::to_string(line) +
                      (reason == EQspForwardReason::kNotAnswered ? " not answered" : " forwarding"));
    }

    // The starting clock. Line() uses it as the creation time, so a new line has waited 0 ms until
    // a test moves its creation time back or the clock forward.
    uint64_t now = 100000;
    TQspLineSwitches switches;
    std::set<int32_t> forwarding;
    std::set<int32_t> voiceMail;
    // Null means no dialog matches the call's Replaces.
    TQspLineInfo* replaced = nullptr;
    // Optional. It is called after each state change and is used to remove records while a pass
    // runs.
    std::function<void(TQspLineInfo*, int32_t)> onState;
    std::vector<std::string> log;

private:
    CQspLineTable& m_table;
};

class LineTimersTest : public ::testing::Test {
protected:
    // The line is created at the host's current time and given its state directly, so no order is
    // logged for it.
    TQspLineInfo* Line(int32_t number, int32_t state, int32_t proxyId = 0) {
        TQspLineInfo* line = m_table.Add(number, proxyId, ("call-" + std::to_string(number)).c_str(), m_host.now);
        line->m_nState = state;
        return line;
    }

    // Declared before the host and the timers, which hold references to it. Members are built in
    // declaration order, so the table exists before either of them.
    CQspLineTable m_table;
    RecordingHost m_host{m_table};
    CQspLineTimers m_timers{m_table, m_host};
    // Default times, which single tests change before a pass.
    TQspLineTimes m_times;
};

using Log = std::vector<std::string>;

// Every case first logs the move to 5. When the line's proxy 7 is forwarding, or do-not-disturb is
// on, the same pass also tells about the forwarding and moves the line to 19.
TEST_F(LineTimersTest, ANewCallRingsOrLeavesAtOnceForForwardingAndDoNotDisturb) {
    struct Case {
        const char* name;
        bool forwarding;
        bool doNotDisturb;
        Log log;
    } cases[] = {
        {"rings", false, false, {"line 1 -> 5"}},
        {"forwarded", true, false, {"line 1 -> 5", "tell 1 forwarding", "line 1 -> 19"}},
        {"do not disturb", false, true, {"line 1 -> 5", "tell 1 forwarding", "line 1 -> 19"}},
    };
    for (const Case& c : cases) {
        // The fixture is shared across the loop, so the table, the log and the forwarding set are
        // reset for each case.
        m_table.Clear();
        m_host.log.clear();
        m_host.forwarding.clear();
        if (c.forwarding) m_host.forwarding.insert(7);
        m_host.switches.doNotDisturb = c.doNotDisturb;
        m_host.switches.selectedLine = 2;
        Line(1, eLineStateIncomingRinging, 7);
        m_timers.CheckLines(m_times);
        EXPECT_EQ(m_host.log, c.log) << c.name;
    }
}

TEST_F(LineTimersTest, SelectionHoldsTheOthersAndBringsTheSelectedLineBack) {
    Line(1, eLineStateConnected);
    Line(2, eLineStateCallOnHold);
    Line(3, eLineStateCallOnHold);
    Line(4, eLineStateIncomingForwarding);
    m_host.switches.selectedLine = 2;
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"line 1 -> 17", "line 2 -> 15"}));

    m_host.log.clear();
    m_host.switches.selectedLine = 4;
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"line 4 -> 14"})) << "a line resuming (15) is not held until it is connected";
}

// A hold or resume the far end refused is not asked again by the next pass while the selection
// stays as it was at the refusal (another line's selection holds this one); once the selection
// moves, the line follows it again.
TEST_F(LineTimersTest, ARefusedHoldOrResumeWaitsForTheSelectionToMove) {
    TQspLineInfo* refusedHold = Line(1, eLineStateConnected);
    TQspLineInfo* refusedResume = Line(2, eLineStateCallOnHold);
    Line(3, eLineStateConnected);
    m_host.switches.selectedLine = 3;
    refusedHold->m_nRefusedAtSelection = 3;
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, Log{});

    m_host.switches.selectedLine = 2;
    refusedResume->m_nRefusedAtSelection = 2;
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"line 1 -> 17", "line 3 -> 17"}));
    EXPECT_EQ(refusedHold->m_nRefusedAtSelection, kQspNoRefusal);

    m_host.log.clear();
    m_host.switches.selectedLine = kNone;
    m_timers.CheckLines(m_times);
    m_host.switches.selectedLine = 2;
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"line 2 -> 15"}));
}

TEST_F(LineTimersTest, ConferenceMembersStayUpWhileTheSelectedLineIsInTheConference) {
    TQspLineInfo* a = Line(1, eLineStateConnected);
    TQspLineInfo* b = Line(2, eLineStateCallOnHold);
    TQspLineInfo* outside = Line(3, eLineStateConnected);
    a->m_bInConference = b->m_bInConference = 1;
    m_host.switches.conferencing = true;
    m_host.switches.selectedLine = kNone;
    m_timers.CheckLines(m_times);
    // With nothing selected, the held member is resumed so that both members talk, and the line
    // outside the conference is held.
    EXPECT_EQ(m_host.log, (Log{"line 2 -> 15", "line 3 -> 17"}));

    // With a line outside the conference selected, the members go on hold.
    m_host.log.clear();
    // The states are set back by hand, as if the earlier hold and resume had completed.
    outside->m_nState = eLineStateConnected;
    b->m_nState = eLineStateConnected;
    m_host.switches.selectedLine = 3;
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"line 1 -> 17", "line 2 -> 17"}));
}

TEST_F(LineTimersTest, ReleasedRecordsGoOnceTheirGraceTimeIsOver) {
    TQspLineInfo* young = Line(CQspLineTable::kFirstParkedLine, kQspLineStateClosed);
    TQspLineInfo* old = Line(CQspLineTable::kFirstParkedLine + 1, kQspLineStateClosed);
    young->m_bClosed = old->m_bClosed = 1;
    // This record is released exactly the keep time ago, so it stays. The next one is 1 ms older
    // and is deleted.
    young->m_nClosedAt = m_host.now - m_times.closedLineKeepMs;
    old->m_nClosedAt = m_host.now - m_times.closedLineKeepMs - 1;
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"delete " + std::to_string(CQspLineTable::kFirstParkedLine + 1)}));
    EXPECT_TRUE(m_table.Contains(young));
    EXPECT_EQ(m_table.Count(), 1u);
}

TEST_F(LineTimersTest, AnIncomingCallWithAnUnmatchedReplacesIsRefusedBeforeItRings) {
    TQspLineInfo* line = Line(1, eLineStateIncomingRinging);
    line->m_replaces.Parse("gone@host;to-tag=a;from-tag=b");
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"refuse 1"}));
}

// The host's handlers may remove other records while a pass walks them (a released call's
// record deleted, a replaced one gone): the pass goes on with those that are left.
TEST_F(LineTimersTest, APassSkipsRecordsRemovedByTheOrdersItGave) {
    Line(1, eLineStateIncomingRinging);
    TQspLineInfo* second = Line(2, eLineStateIncomingRinging);
    Line(3, eLineStateIncomingRinging);
    m_host.onState = [&](TQspLineInfo* line, int32_t) {
        if (line->m_nLine == 1 && m_table.Contains(second)) m_table.Remove(second);
    };
    m_timers.CheckLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"line 1 -> 5", "line 3 -> 5"}));
}

TEST_F(LineTimersTest, RingingCallsGoToVoiceMailAreSelectedOrAnswered) {
    m_times.voiceMailDelayMs = 1000;
    m_times.autoAnswerDelayMs = 3000;
    TQspLineInfo* due = Line(1, eLineStateIncomingForwarding, 7);
    TQspLineInfo* waiting = Line(2, eLineStateIncomingForwarding, 7);
    due->m_nCreatedAt = m_host.now - 1001;
    waiting->m_nCreatedAt = m_host.now - 999;
    m_host.voiceMail.insert(7);
    m_timers.CheckRingingLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"tell 1 not answered", "line 1 -> 19"}));

    // Auto-answer with nothing selected: the call is selected (which answers it).
    m_host.log.clear();
    m_host.switches.autoAnswer = true;
    // At 3001 ms the wait is past both delays. Auto-answer wins over voice mail, so the call is
    // selected rather than sent away.
    waiting->m_nCreatedAt = m_host.now - 3001;
    m_timers.CheckRingingLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"select 2"}));

    // With auto-conference it is answered at once, and the lines are checked again (the two
    // calls make a conference; the one not selected waits on hold until it starts).
    m_host.log.clear();
    m_host.switches.autoConference = true;
    Line(3, eLineStateConnected);
    Line(4, eLineStateConnected);
    m_host.switches.selectedLine = 3;
    m_timers.CheckRingingLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"line 2 -> 14", "conference on", "line 4 -> 17"}));
}

// Auto-answer takes one call, the one that has waited longest, whatever its line; the others
// keep ringing, also through passes that run before the selection it asked for has.
TEST_F(LineTimersTest, AutoAnswerTakesOnlyTheLongestWaitingCall) {
    m_times.autoAnswerDelayMs = 3000;
    m_host.switches.autoAnswer = true;
    TQspLineInfo* newest = Line(2, eLineStateIncomingForwarding);
    TQspLineInfo* oldest = Line(3, eLineStateIncomingForwarding);
    TQspLineInfo* middle = Line(4, eLineStateIncomingForwarding);
    newest->m_nCreatedAt = m_host.now - 3001;
    oldest->m_nCreatedAt = m_host.now - 9000;
    middle->m_nCreatedAt = m_host.now - 5000;
    m_timers.CheckRingingLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"select 3"}));
    // 250 ms later the selection has not moved yet, so no second select is asked for and nothing
    // new is logged.
    m_host.now += 250;
    m_timers.CheckRingingLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"select 3"}));

    // The selection ran: the others wait beside the selected line.
    m_host.switches.selectedLine = 3;
    // The chosen line is answering and selected, while the others are past the delay and still
    // only ring.
    oldest->m_nState = eLineStateAnswering;
    m_timers.CheckRingingLines(m_times);
    EXPECT_EQ(m_host.log, (Log{"select 3"}));

    // With auto-conference they join one a pass, the longest waiting first.
    m_host.log.clear();
    m_host.switches.autoConference = true;
    m_timers.CheckRingingLines(m_times);
    EXPECT_EQ(m_host.log.front(), "line 4 -> 14");
    EXPECT_EQ(newest->m_nState, eLineStateIncomingForwarding);
}

TEST_F(LineTimersTest, ACallThatReplacesAnotherNamesItForTheHangUp) {
    TQspLineInfo* old = Line(1, eLineStateConnected);
    TQspLineInfo* fresh = Line(2, eLineStateIncomingForwarding);
    fresh->m_replaces.Parse("call-1;to-tag=a;from-tag=b");
    m_host.replaced = old;
    m_host.switches.selectedLine = 1;
    m_timers.CheckRingingLines(m_times);
    // The replaced line is the selected one, so the new call is selected. Its Replaces call id is
    // kept for hanging up the old call.
    EXPECT_EQ(m_host.log, (Log{"select 2"}));
    EXPECT_EQ(std::string(fresh->m_strReplaces.GetUTF8()), "call-1");

    // Replacing a line that is not selected answers at once.
    m_host.log.clear();
    m_host.switches.selectedLine = 4;
    m_timers.CheckRingingLines(m_times);
    ASSERT_FALSE(m_host.log.empty());
    EXPECT_EQ(m_host.log.front(), "line 2 -> 14");
}

}  // namespace
