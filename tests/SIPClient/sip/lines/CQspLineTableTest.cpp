// The line records alone: numbers, Call-IDs, walking order, parking and removal.
#include "SIPClient/sip/lines/CQspLineTable.h"
#include "SIPClient/sip/types/TLineState.h"

#include <gtest/gtest.h>

namespace {

// Add takes the line number, proxy id, Call-ID and creation time; a fresh record starts idle with
// codec magic number -1. Call-ID lookup matches case exactly, so "call-a@host" misses
// "Call-A@host", and Snapshot walks records in the order they were added.
TEST(LineTable, FindsRecordsByNumberAndCaseSensitiveCallID) {
    CQspLineTable table;
    TQspLineInfo* a = table.Add(1, 0, "Call-A@host", 500);
    TQspLineInfo* b = table.Add(2, 3, "call-b@host", 600);
    EXPECT_EQ(table.Get(1), a);
    EXPECT_EQ(table.Get(2), b);
    EXPECT_EQ(table.Get(3), nullptr);
    EXPECT_EQ(table.FindByCallID("Call-A@host"), a);
    EXPECT_EQ(table.FindByCallID("call-a@host"), nullptr);
    EXPECT_EQ(b->m_nProxyID, 3);
    EXPECT_EQ(b->m_nCreatedAt, 600u);
    EXPECT_EQ(b->m_nState, eLineStateIdle);
    EXPECT_EQ(b->m_nCodecMagicNumber, -1);
    EXPECT_TRUE(table.Contains(a));
    EXPECT_FALSE(table.Contains(nullptr));
    EXPECT_EQ(table.Snapshot(), (std::vector<TQspLineInfo*>{a, b}));
}

// Adding under a number already in use drops the earlier record entirely: its Call-ID no longer
// finds anything and Count stays at 1.
TEST(LineTable, ANewRecordUnderATakenNumberReplacesTheOldOne) {
    CQspLineTable table;
    table.Add(1, 0, "old@host", 0);
    TQspLineInfo* fresh = table.Add(1, 0, "new@host", 0);
    EXPECT_EQ(table.Get(1), fresh);
    EXPECT_EQ(fresh->m_strCallID, CLbString("new@host"));
    EXPECT_EQ(table.FindByCallID("old@host"), nullptr);
    EXPECT_EQ(table.Count(), 1u);

    // The same Call-ID under another number: the Call-ID finds the newer record.
    TQspLineInfo* twin = table.Add(2, 0, "new@host", 0);
    EXPECT_EQ(table.FindByCallID("new@host"), twin);
    EXPECT_EQ(table.Get(1), fresh);
    // Removing the older one leaves the newer one findable.
    table.Remove(fresh);
    EXPECT_EQ(table.FindByCallID("new@host"), twin);
}

TEST(LineTable, ParkingFreesTheNumberAndMovesTheRecordToTheEndOfTheWalk) {
    CQspLineTable table;
    TQspLineInfo* a = table.Add(1, 0, "a@h", 0);
    TQspLineInfo* b = table.Add(2, 0, "b@h", 0);
    // The first park takes kFirstParkedLine itself, and the record's own m_nLine is rewritten to
    // match, so Get(1) comes back empty.
    EXPECT_EQ(table.Park(a), CQspLineTable::kFirstParkedLine);
    EXPECT_EQ(a->m_nLine, CQspLineTable::kFirstParkedLine);
    EXPECT_EQ(table.Get(1), nullptr);
    EXPECT_EQ(table.Get(CQspLineTable::kFirstParkedLine), a);
    EXPECT_EQ(table.FindByCallID("a@h"), a) << "late retransmissions still find it";
    EXPECT_EQ(table.Snapshot(), (std::vector<TQspLineInfo*>{b, a}));
    // Each parked record gets a number of its own, also after the table was cleared.
    EXPECT_EQ(table.Park(b), CQspLineTable::kFirstParkedLine + 1);
    // Clear empties the records but not the parked counter: after a and b took kFirstParkedLine
    // and +1, the next park gives c +2.
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    TQspLineInfo* c = table.Add(1, 0, "c@h", 0);
    EXPECT_EQ(table.Park(c), CQspLineTable::kFirstParkedLine + 2);
}

TEST(LineTable, RenumberingOntoATakenNumberRemovesTheRecordThere) {
    CQspLineTable table;
    TQspLineInfo* a = table.Add(1, 0, "a@h", 0);
    table.Add(2, 0, "b@h", 0);
    // Taking number 2 deletes b outright, so its Call-ID finds nothing, and number 1 is left free.
    table.Renumber(a, 2);
    EXPECT_EQ(table.FindByCallID("b@h"), nullptr);
    EXPECT_EQ(table.Get(2), a);
    EXPECT_EQ(table.Get(1), nullptr);
    // A pointer that is no record changes nothing.
    TQspLineInfo stranger;
    table.Renumber(&stranger, 5);
    table.Remove(&stranger);
    table.Remove(nullptr);
    EXPECT_EQ(table.Get(5), nullptr);
    EXPECT_EQ(table.Count(), 1u);
}

TEST(LineTable, OpenCountLeavesReleasedRecordsOut) {
    CQspLineTable table;
    table.Add(1, 0, "a@h", 0);
    TQspLineInfo* b = table.Add(2, 0, "b@h", 0);
    EXPECT_EQ(table.OpenCount(), 2u);
    // A closed record stays in the table: with two records and one closed, OpenCount gives 1 while
    // Count still gives 2.
    b->m_bClosed = 1;
    EXPECT_EQ(table.OpenCount(), 1u);
    EXPECT_EQ(table.Count(), 2u);
}

TEST(LineTable, ParkedNumbersStartAtTheRaisedFloor) {
    CQspLineTable table;
    table.RaiseParkedFloor(12);  // below the first parked number: no change
    TQspLineInfo* a = table.Add(1, 0, "a@h", 0);
    EXPECT_EQ(table.Park(a), CQspLineTable::kFirstParkedLine);
    // Raising the floor to kFirstParkedLine + 10 makes the next park jump there rather than to
    // kFirstParkedLine + 1.
    table.RaiseParkedFloor(CQspLineTable::kFirstParkedLine + 10);
    TQspLineInfo* b = table.Add(1, 0, "b@h", 0);
    EXPECT_EQ(table.Park(b), CQspLineTable::kFirstParkedLine + 10);
}

}  // namespace
