// The handset's hook over the call lines, on a test clock with a recording handset and SIP
// module: which line a lift takes, the flash of a short put-down, the hang-up after a long
// one, and when the handset rings.
#include "SIPClient/ui/hook/CQspHook.h"

#include <gtest/gtest.h>

#include "SIPClient/ui/lines/LinesFixture.h"

namespace {

using Lines = std::vector<std::string>;

class HookFixture : public vtest::LinesFixture {
protected:
    // The UI's tick runs every 450 ms.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            now += 450;
            lines->CheckFlashTimeout(now);
        }
    }
    // Two connected calls on lines 1 and 3, line 1 selected and in the user's hand.
    void TwoCalls() {
        lines->NotifyLineState(1, 0, eLineStateConnected, false);
        lines->NotifyLineState(3, 0, eLineStateCallOnHold, false);
        lines->SelectLine(1);
        sip.Take();
        ASSERT_TRUE(lines->Hook().IsOffHook());
    }
};

TEST_F(HookFixture, LiftingWhileTwoLinesRingTakesTheLowerOne) {
    lines->NotifyLineState(4, 0, eLineStateIncomingWaitingForRTP, false);
    lines->NotifyLineState(2, 0, eLineStateIncomingRinging, false);
    EXPECT_TRUE(usb.LastRing());
    lines->NotifyOffHook();
    EXPECT_EQ(Lines{"select 2"}, sip.Take());
    EXPECT_FALSE(usb.LastRing());
}

TEST_F(HookFixture, AShortPutDownIsAFlashToTheNextLine) {
    TwoCalls();
    lines->NotifyOnHook();
    EXPECT_EQ(Lines{"select -1"}, sip.Take()) << "the call is put on hold, not ended";
    Ticks(2);  // 900 ms
    lines->NotifyOffHook();
    EXPECT_EQ(Lines{"select 3"}, sip.Take());
    Ticks(10);
    EXPECT_TRUE(sip.Take().empty()) << "no line is hung up after a flash";
}

TEST_F(HookFixture, ALongPutDownHangsTheLineUpOnceAtTheFirstTickPastASecond) {
    TwoCalls();
    lines->NotifyOnHook();
    sip.Take();
    Ticks(2);  // 900 ms: still a flash
    EXPECT_TRUE(sip.Take().empty());
    Ticks(1);  // 1350 ms
    EXPECT_EQ(Lines{"hangup 1"}, sip.Take());
    Ticks(5);
    EXPECT_TRUE(sip.Take().empty());
    // Lifting now is no flash: the line on display, left without a record, is taken again.
    lines->NotifyLineHungUp(1);
    lines->NotifyOffHook();
    EXPECT_EQ(Lines{"select 1"}, sip.Take());
}

TEST_F(HookFixture, HangUpInsteadOfFlashEndsTheCallAtOnce) {
    QspSetSettingInt(CLbString("settings:USBHangUpInsteadOfFlash"), 1, false);
    QspSetSettingInt(CLbString("settings:USBOnHookMinimize"), 1, false);
    TwoCalls();
    lines->NotifyOnHook();
    EXPECT_EQ(Lines{"hangup 1"}, sip.Take());
    EXPECT_EQ(1, elements.hides);
    EXPECT_EQ(0u, lines->Hook().GetFlashTime());
}

TEST_F(HookFixture, TheHandsetRingsOnlyWhileOnHook) {
    lines->SelectLine(1);
    ASSERT_TRUE(lines->Hook().IsOffHook());
    lines->NotifyLineState(2, 0, eLineStateIncomingWaitingForRTP, false);
    EXPECT_FALSE(usb.LastRing());
    Ticks(1);
    EXPECT_FALSE(usb.LastRing()) << "the tick tells the handset again";
    lines->NotifyOnHook();
    EXPECT_TRUE(usb.LastRing());
    lines->NotifyLineHungUp(2);
    EXPECT_FALSE(usb.LastRing());
}

// The tick tells the handset the ring state only when it changed: an idle phone's UI tick must
// not wake the handset module's thread every time.
TEST_F(HookFixture, TicksRepeatNoUnchangedRingState) {
    Ticks(1);
    const size_t told = usb.rings.size();
    Ticks(5);
    EXPECT_EQ(told, usb.rings.size());
    lines->NotifyLineState(2, 0, eLineStateIncomingWaitingForRTP, false);
    Ticks(5);
    ASSERT_EQ(told + 1, usb.rings.size());
    EXPECT_TRUE(usb.LastRing());
}

TEST_F(HookFixture, LiftingWithNothingRingingTakesTheShownOrAFreeLine) {
    QspSetSettingInt(CLbString("settings:USBOffHookPopToTop"), 1, false);
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->NotifyOffHook();
    // Line 1 is busy: the first dialable line gets a record.
    EXPECT_EQ(Lines{"select 2"}, sip.Take());
    EXPECT_NE(nullptr, lines->FindLine(2, true, false));
    EXPECT_TRUE(lines->TakePopToTop());
}

}  // namespace
