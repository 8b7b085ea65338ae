// The look of a line key from its record and the selection: the one rule every writer uses.
#include <gtest/gtest.h>

#include "SIPClient/sip/types/TLineState.h"
#include "SIPClient/ui/lines/QspLineKeyLook.h"

namespace {

struct TKeyLookCase {
    const char* name;
    bool hasRecord;
    int32_t state;
    bool member;
    bool selected;
    bool conference;
    TQspLineKeyLook look;
};

// The three looks are listed as pressed, flash period and image: a key that is steady and up, one
// that is held down, and one that is up and flashing at kQspLineKeyFlashMs with image 1.
constexpr TQspLineKeyLook kSteadyUp{false, 0, 0};
constexpr TQspLineKeyLook kDown{true, 0, 0};
constexpr TQspLineKeyLook kBlinking{false, kQspLineKeyFlashMs, 1};

// Selection wins over any state and always shows the key down. An unselected key with a call
// record blinks, except a conference member while the conference is shown, which is down. A key
// without a record is up unless it is selected.
const TKeyLookCase kKeyLookCases[] = {
    {"no call", false, eLineStateIdle, false, false, false, kSteadyUp},
    {"no call, selected to dial", false, eLineStateIdle, false, true, false, kDown},
    {"ringing, not selected", true, eLineStateIncomingForwarding, false, false, false, kBlinking},
    {"incoming before it rings", true, eLineStateIncomingWaitingForRTP, false, false, false, kBlinking},
    {"ringing, selected", true, eLineStateIncomingForwarding, false, true, false, kDown},
    {"held, not selected", true, eLineStateCallOnHold, false, false, false, kBlinking},
    {"going on hold, not selected", true, eLineStatePlacingOnHold, false, false, false, kBlinking},
    {"held, selected", true, eLineStateCallOnHold, false, true, false, kDown},
    {"connected, not selected", true, eLineStateConnected, false, false, false, kBlinking},
    {"connected, selected", true, eLineStateConnected, false, true, false, kDown},
    {"dialling, selected", true, eLineStateDialToneDigits, false, true, false, kDown},
    {"conference member shown", true, eLineStateConnected, true, false, true, kDown},
    {"conference member, conference not shown", true, eLineStateConnected, true, false, false, kBlinking},
    {"outside the conference shown", true, eLineStateCallOnHold, false, false, true, kBlinking},
    {"conference mode, no call", false, eLineStateIdle, false, false, true, kSteadyUp},
};

TEST(QspLineKeyLook, FollowsTheRecordAndTheSelection) {
    for (const TKeyLookCase& c : kKeyLookCases) {
        // The record is filled on every row, but it is passed only when hasRecord is set, so its
        // state and member fields mean nothing on the no-call rows.
        CQspCallLines::TLineInfo record;
        record.state = static_cast<uint32_t>(c.state);
        record.conferenceMember = c.member;
        const TQspLineKeyLook look = QspLineKeyLook(c.hasRecord ? &record : nullptr, c.selected, c.conference);
        // Each failure carries the row's name, so one loop can report which of the fifteen cases
        // went wrong.
        EXPECT_EQ(c.look.pressed, look.pressed) << c.name;
        EXPECT_EQ(c.look.flashMs, look.flashMs) << c.name;
        EXPECT_EQ(c.look.image, look.image) << c.name;
    }
}

}  // namespace
