// The element commands over the built-in skin: what each press asks of the SIP module, the
// handset and the UI's windows; digits during a call as DTMF; line selection; blind and attended
// transfers that wait for their lines to be held; the dial decision; codec buttons that keep one
// codec on; where repaint requests go; the exit; and the IQspSIPUI slots that press
// elements from outside.
#include <gtest/gtest.h>

#include <algorithm>

#include "SIPClient/ui/commands/CommandsFixture.h"

namespace {

using vtest::Calls;
using vtest::CommandsFixture;

// ---- the press dispatch ---------------------------------------------------------------------------

struct TPressCase {
    uint32_t id;
    uint32_t value;
    Calls sip;   // what the SIP module and the handset must see, in order
    Calls host;  // what the UI's windows must be asked
    Calls self;  // what the UI must be told through its own interface
};

class PressDispatch : public CommandsFixture, public testing::WithParamInterface<TPressCase> {
protected:
    const char* ExtraSettings() const override {
        return "[question]\nhref=\"https://help.example.com/\"\n[logo]\nhref=\"https://example.com/\"\n"
               "[hyperlink]\nhref=\"\"\n";
    }
};

TEST_P(PressDispatch, EachElementAsksForItsOwnRequest) {
    const TPressCase& c = GetParam();
    commands->NotifyElementPressed(c.id, c.value);
    Calls seen = sip.Take();
    for (const std::string& u : usb.Take()) seen.push_back(u);
    EXPECT_EQ(c.sip, seen);
    EXPECT_EQ(c.host, host.Take());
    EXPECT_EQ(c.self, self.Take());
}

INSTANTIATE_TEST_SUITE_P(
    Elements, PressDispatch,
    testing::Values(
        // With no line, a digit takes a dialable line, selects it, dials and plays its tone.
        TPressCase{5, 1, {"select 1", "digit 1 1", "dtmf 1 5 1 0"}, {}, {}},
        TPressCase{5, 0, {}, {}, {}},  // a digit acts on press only
        TPressCase{18, 1, {"mute 1", "usb mute 1"}, {}, {}}, TPressCase{18, 0, {"mute 0", "usb mute 0"}, {}, {}},
        TPressCase{20, 1, {"conference 1"}, {}, {}}, TPressCase{21, 1, {}, {"menu at phone book", "menu window 1"}, {}},
        TPressCase{22, 0, {}, {"commit menu edit", "menu window 0"}, {}},
        TPressCase{23, 1, {}, {}, {"off hook"}},  // no line: the dial key lifts the handset
        TPressCase{26, 1, {}, {"url https://help.example.com/"}, {}},
        TPressCase{27, 1, {}, {"tip minimize", "minimize"}, {}}, TPressCase{29, 1, {}, {"tip exit", "hide all"}, {}},
        TPressCase{32, 1, {}, {}, {"settings dialog"}}, TPressCase{33, 1, {}, {"toggle diagnostics"}, {}},
        TPressCase{34, 1, {}, {"wizard"}, {}}, TPressCase{35, 1, {}, {}, {}},  // a link without a target opens nothing
        TPressCase{36, 1, {}, {"url https://example.com/"}, {}}, TPressCase{37, 1, {"talk 1"}, {}, {}},
        TPressCase{37, 0, {"talk 0"}, {}, {}}, TPressCase{39, 1, {"dnd 1"}, {}, {}},
        TPressCase{41, 1, {"autoanswer 1"}, {}, {}}, TPressCase{42, 0, {"autoconference 0"}, {}, {}},
        TPressCase{43, 1, {}, {}, {}},  // nothing rings: nothing to ignore
        TPressCase{57, 1, {"close"}, {"close dialog"}, {}}, TPressCase{100, 120, {"microphone 120"}, {}, {}},
        TPressCase{101, 80, {"speaker 80"}, {}, {}}, TPressCase{102, 3000, {"silence 3000"}, {}, {}},
        // Elements without a command of their own.
        TPressCase{40, 1, {}, {}, {}}, TPressCase{53, 1, {}, {}, {}}, TPressCase{58, 1, {}, {}, {}},
        TPressCase{103, 5, {}, {}, {}}, TPressCase{64, 1, {}, {}, {}}, TPressCase{68, 1, {}, {}, {}},
        // The message and menu windows' own elements go to their hooks, message window first.
        TPressCase{63, 1, {}, {"message window 63 1", "menu window 63 1"}, {}},
        TPressCase{70, 0, {}, {"message window 70 0", "menu window 70 0"}, {}},
        TPressCase{200, 1, {}, {"message window 200 1", "menu window 200 1"}, {}}));

TEST_F(CommandsFixture, TogglesStoreTheirStateAndFlashWhileOn) {
    commands->NotifyElementPressed(39, 1);
    EXPECT_EQ(1, QspGetSettingInt(CLbString("settings:DNDEnabled"), 0));
    EXPECT_TRUE(Button(39)->IsFlashing());
    EXPECT_EQ(1u, Button(39)->GetImageSet());
    commands->NotifyElementPressed(39, 0);
    EXPECT_EQ(0, QspGetSettingInt(CLbString("settings:DNDEnabled"), 1));
    EXPECT_FALSE(Button(39)->IsFlashing());
    EXPECT_EQ(Calls({"dnd 1", "dnd 0"}), sip.Take());
}

class PinnedToggle : public CommandsFixture {
protected:
    const char* ExtraSettings() const override { return "[permanent]\nsettings:AutoAnswerEnabled=1\n"; }
};

TEST_F(PinnedToggle, APinnedToggleAsksNothingAndStoresNothing) {
    commands->NotifyElementPressed(41, 1);
    EXPECT_TRUE(sip.Take().empty());
    EXPECT_EQ(0, QspGetSettingInt(CLbString("settings:AutoAnswerEnabled"), 0));
}

TEST_F(CommandsFixture, MinimiseHidesInsteadWhenConfiguredAndCloseCanExit) {
    QspSetSettingInt(CLbString("settings:minimize_button_hides"), 1, false);
    QspSetSettingInt(CLbString("settings:hide_button_exits"), 1, false);
    commands->LoadSettings();
    Call(2, eLineStateConnected, false);
    Forget();
    commands->NotifyElementPressed(27, 1);
    EXPECT_EQ(Calls({"tip minimize", "hide all"}), host.Take());
    EXPECT_FALSE(Button(27)->IsPressed());
    commands->NotifyElementPressed(29, 1);
    EXPECT_EQ(Calls({"tip exit", "close dialog"}), host.Take());
    EXPECT_EQ(Calls({"hangup 2", "close"}), sip.Take());
}

// Where the close button leaves the phone: in the tray when there is one, ended when there is
// none (hiding would leave it out of reach, and the tip would point at an icon that is not
// there); headless there is no window to keep in reach.
struct TCloseCase {
    const char* what;
    bool tray;
    bool headless;
    Calls host;
    Calls sip;
};

class CloseButton : public CommandsFixture, public testing::WithParamInterface<TCloseCase> {};

TEST_P(CloseButton, HidesIntoATrayOrEndsThePhone) {
    const TCloseCase& c = GetParam();
    host.tray = c.tray;
    host.headless = c.headless;
    commands->NotifyElementPressed(29, 1);
    EXPECT_EQ(c.host, host.Take());
    EXPECT_EQ(c.sip, sip.Take());
}

INSTANTIATE_TEST_SUITE_P(Trays, CloseButton,
                         testing::Values(TCloseCase{"a tray", true, false, {"tip exit", "hide all"}, {}},
                                         TCloseCase{"no tray", false, false, {"close dialog"}, {"close"}},
                                         TCloseCase{"headless, no tray", false, true, {"tip exit", "hide all"}, {}}),
                         [](const testing::TestParamInfo<TCloseCase>& info) {
                             return std::string(info.param.tray ? "Tray" : "NoTray") +
                                    (info.param.headless ? "Headless" : "");
                         });

// The minimise key's tip sends the person to the close button to hide the phone in the tray:
// without a tray that button ends the phone, so the tip is not shown; the window is minimised
// (or hidden, as configured) all the same.
struct TMinimiseCase {
    const char* name;
    bool tray;
    bool headless;
    bool hides;  // settings:minimize_button_hides
    Calls host;
};
void PrintTo(const TMinimiseCase& c, std::ostream* os) { *os << c.name; }

class MinimiseButton : public CommandsFixture, public testing::WithParamInterface<TMinimiseCase> {};

TEST_P(MinimiseButton, TellsOfTheTrayOnlyWhereThereIsOne) {
    const TMinimiseCase& c = GetParam();
    host.tray = c.tray;
    host.headless = c.headless;
    QspSetSettingInt(CLbString("settings:minimize_button_hides"), c.hides ? 1 : 0, false);
    commands->LoadSettings();
    Forget();
    commands->NotifyElementPressed(27, 1);
    EXPECT_EQ(c.host, host.Take());
    EXPECT_TRUE(sip.Take().empty());
    EXPECT_FALSE(Button(27)->IsPressed());
}

INSTANTIATE_TEST_SUITE_P(Trays, MinimiseButton,
                         testing::Values(TMinimiseCase{"Tray", true, false, false, {"tip minimize", "minimize"}},
                                         TMinimiseCase{"NoTray", false, false, false, {"minimize"}},
                                         TMinimiseCase{"NoTrayHides", false, false, true, {"hide all"}},
                                         TMinimiseCase{"HeadlessNoTray", false, true, false, {"tip minimize"}}),
                         [](const testing::TestParamInfo<TMinimiseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CommandsFixture, IgnoreAndVoiceMailActOnTheRingingLineAndHideTheirKeys) {
    lines->NotifyLineState(2, 0, eLineStateIncomingWaitingForRTP, false);
    ASSERT_EQ(2, lines->GetRingingLineShown());
    ASSERT_TRUE(Button(43)->IsVisible());
    Forget();
    commands->NotifyElementPressed(43, 1);
    EXPECT_EQ(Calls{"ignore 2"}, sip.Take());
    EXPECT_FALSE(Button(43)->IsVisible());
    EXPECT_FALSE(Button(44)->IsVisible());
    EXPECT_FALSE(Button(43)->IsPressed());
    commands->NotifyElementPressed(44, 1);
    EXPECT_EQ(Calls{"voicemail 2"}, sip.Take());
}

TEST_F(CommandsFixture, RedialCallsTheLastNumberOnAFreeLineOnlyWhenNoLineIsCurrent) {
    lines->SetLastDialledNumber(CLbString("555"));
    commands->NotifyElementPressed(54, 1);
    EXPECT_EQ(Calls({"select 1", "call 1 sip:555@example.com 0"}), sip.Take());
    commands->NotifyElementPressed(54, 1);
    EXPECT_TRUE(sip.Take().empty()) << "line 1 is current";
}

TEST_F(CommandsFixture, ReleasingConferenceUnlatchesAutoConferenceAndShowsTheConfirmedState) {
    commands->NotifyElementPressed(42, 1);
    Button(42)->SetPressed(true, false);
    Forget();
    Button(20)->SetPressed(true, false);
    commands->NotifyElementPressed(20, 0);
    EXPECT_FALSE(Button(42)->IsPressed());
    EXPECT_FALSE(Button(20)->IsPressed()) << "conferencing is not on until the SIP module says so";
    EXPECT_EQ(Calls({"autoconference 0", "conference 0"}), sip.Take());
}

// In a conference nothing is dialled, but the END key (and its hot key) ends the calls the person
// is in: every member, or the member line selected first alone.
TEST_F(CommandsFixture, InAConferenceTheEndKeyEndsItsCallsOrTheMemberSelectedFirst) {
    Call(1, eLineStateConnected, false);
    Call(2, eLineStateConnected, false);
    Call(3, eLineStateCallOnHold, false);  // held apart from the conference
    lines->NotifyEnableConferencing(true);
    EXPECT_FALSE(Button(24)->IsEnabled()) << "no member yet: nothing to end";
    lines->NotifyEnableConferencingForLine(1, true);
    lines->NotifyEnableConferencingForLine(2, true);
    ASSERT_TRUE(lines->IsConferenceMode());
    Forget();
    EXPECT_FALSE(Button(23)->IsEnabled());
    EXPECT_TRUE(Button(24)->IsEnabled());
    EXPECT_EQ(0u, Button(24)->GetImageSet());

    commands->NotifyElementPressed(24, 1);
    EXPECT_EQ(Calls({"hangup 1", "hangup 2"}), sip.Take());

    commands->NotifyElementPressed(13, 1);  // line 2, a member
    EXPECT_EQ(Calls{"select 2"}, sip.Take());
    ASSERT_TRUE(lines->IsConferenceMode());
    EXPECT_TRUE(Button(24)->IsEnabled());
    input->OnKeyDown('H', kQspModCtrl);
    input->OnKeyUp('H', kQspModCtrl);
    EXPECT_EQ(Calls{"hangup 2"}, sip.Take());
}

TEST_F(CommandsFixture, TheMicrophoneKeyTogglesTheMetersAndTheLevelMark) {
    ASSERT_TRUE(skin.meters[0]->IsVisible());
    commands->NotifyElementPressed(38, 1);
    EXPECT_FALSE(skin.meters[0]->IsVisible());
    EXPECT_FALSE(skin.meters[1]->IsVisible());
    EXPECT_FALSE(skin.meters[0]->HasThumb());
    commands->NotifyElementPressed(38, 1);
    EXPECT_TRUE(skin.meters[0]->IsVisible());
    EXPECT_TRUE(skin.meters[0]->HasThumb());
}

// ---- digits, lines and transfers -----------------------------------------------------------------

TEST_F(CommandsFixture, DigitsDuringACallBecomeTonesAndStayOutOfTheDialString) {
    Call(1, eLineStateConnected, true);
    Forget();
    commands->NotifyElementPressed(7, 1);
    commands->NotifyAllowTones(false);
    commands->NotifyElementPressed(11, 1);
    EXPECT_EQ(Calls({"dtmf 1 7 1 0", "dtmf 1 11 0 0"}), sip.Take());
    EXPECT_STREQ("", Line(1)->dialString.GetUTF8());
    // While a modal dialog is up the pad does nothing.
    host.modal = true;
    commands->NotifyElementPressed(3, 1);
    EXPECT_TRUE(sip.Take().empty());
}

TEST_F(CommandsFixture, PressingTheCurrentLineAgainSelectsNone) {
    Call(1, eLineStateConnected, false);
    Call(2, eLineStateConnected, false);
    Forget();
    commands->NotifyElementPressed(13, 1);  // line 2
    EXPECT_EQ(Calls{"select 2"}, sip.Take());
    EXPECT_TRUE(Button(13)->IsPressed());
    commands->NotifyElementPressed(13, 0);  // the latching key toggles back
    EXPECT_EQ(Calls{"select -1"}, sip.Take());
    EXPECT_EQ(-1, lines->GetCurrentLine());
    commands->NotifyElementPressed(12, 1);
    EXPECT_EQ(Calls{"select 1"}, sip.Take());
}

TEST_F(CommandsFixture, ABlindTransferIsSentOnlyOnceTheLineIsHeld) {
    Call(1, eLineStateConnected, true);
    Forget();
    commands->NotifyElementPressed(19, 1);
    ASSERT_TRUE(Line(1)->transferMode);
    for (uint32_t digit : {2u, 0u, 0u}) commands->NotifyElementPressed(digit, 1);
    EXPECT_STREQ("200", Line(1)->transferDigits.GetUTF8());
    EXPECT_STREQ("", Line(1)->dialString.GetUTF8());
    // Tones typed for a transfer are marked so that they are not sent.
    EXPECT_EQ(Calls({"dtmf 1 2 1 1", "dtmf 1 0 1 1", "dtmf 1 0 1 1"}), sip.Take());

    commands->NotifyElementPressed(19, 1);
    EXPECT_FALSE(Line(1)->transferMode);
    EXPECT_TRUE(Line(1)->blindTransferPending);
    EXPECT_EQ(Calls{"select -1"}, sip.Take()) << "deselecting holds the call; nothing is transferred yet";

    Call(1, eLineStatePlacingOnHold, false);
    EXPECT_TRUE(sip.Take().empty());
    Call(1, eLineStateCallOnHold, false);
    EXPECT_EQ(Calls{"transfer 1 sip:200@example.com"}, sip.Take());
    EXPECT_FALSE(Line(1)->blindTransferPending);
    Call(1, eLineStateCallOnHold, false);
    EXPECT_TRUE(sip.Take().empty()) << "sent once";
}

TEST_F(CommandsFixture, ABlindTransferTargetThatCannotBeDialledKeepsTheDigits) {
    Call(1, eLineStateConnected, true);
    commands->NotifyElementPressed(19, 1);
    commands->NotifyElementPressed(4, 1);
    host.accounts.clear();  // no account can place the call
    Forget();
    commands->NotifyElementPressed(19, 1);
    EXPECT_TRUE(Line(1)->transferMode);
    EXPECT_STREQ("4", Line(1)->transferDigits.GetUTF8());
    EXPECT_FALSE(Line(1)->blindTransferPending);
    EXPECT_TRUE(sip.Take().empty());
}

TEST_F(CommandsFixture, TheTransferKeyWithoutDigitsLeavesTransferMode) {
    Call(1, eLineStateConnected, true);
    commands->NotifyElementPressed(19, 1);
    commands->NotifyElementPressed(19, 1);
    EXPECT_FALSE(Line(1)->transferMode);
    EXPECT_FALSE(Line(1)->blindTransferPending);
    EXPECT_EQ(1, lines->GetCurrentLine());
    // No call on the line: the key does nothing.
    lines->NotifyLineState(1, 0, eLineStateDialTone, false);
    commands->NotifyElementPressed(19, 1);
    EXPECT_FALSE(Line(1)->transferMode);
}

TEST_F(CommandsFixture, AnAttendedTransferJoinsTwoHeldCalls) {
    Call(2, eLineStateConnected, false);
    Call(1, eLineStateConnected, true);
    commands->NotifyElementPressed(19, 1);
    Forget();
    // Pressing the other call's line while in transfer mode joins the two.
    commands->NotifyElementPressed(13, 1);
    EXPECT_FALSE(Line(1)->transferMode);
    EXPECT_TRUE(Line(2)->attendedTransferPending);
    EXPECT_EQ(Calls{"select -1"}, sip.Take());
    Call(1, eLineStateCallOnHold, false);
    EXPECT_TRUE(sip.Take().empty()) << "the second call is not held yet";
    Call(2, eLineStateCallOnHold, false);
    EXPECT_EQ(Calls{"monitored 1 2"}, sip.Take());
    EXPECT_FALSE(Line(2)->attendedTransferPending);
}

TEST_F(CommandsFixture, APendingTransferEndsWhenItsLineLeavesTheCall) {
    Call(2, eLineStateConnected, false);
    Call(1, eLineStateConnected, true);
    commands->NotifyElementPressed(19, 1);
    commands->NotifyElementPressed(13, 1);
    Forget();
    Call(2, eLineStateIdle, false);
    EXPECT_FALSE(Line(2)->attendedTransferPending);
    Call(1, eLineStateCallOnHold, false);
    EXPECT_TRUE(sip.Take().empty());
}

// ---- the dial decision, backspace, completion ----------------------------------------------------

struct TDialCase {
    uint32_t state;
    const char* dialString;
    uint32_t element;  // 23 dial, 25 call
    Calls sip;
    Calls self;
};

class DialDecision : public CommandsFixture, public testing::WithParamInterface<TDialCase> {};

TEST_P(DialDecision, TheDialAndCallKeysActOnTheCurrentLine) {
    const TDialCase& c = GetParam();
    lines->NotifyLineState(1, 0, c.state, false);
    lines->SelectLine(1);
    Line(1)->dialString = c.dialString;
    Forget();
    commands->NotifyElementPressed(c.element, 1);
    EXPECT_EQ(c.sip, sip.Take());
    EXPECT_EQ(c.self, self.Take());
}

INSTANTIATE_TEST_SUITE_P(States, DialDecision,
                         testing::Values(TDialCase{eLineStateDialTone, "555", 23, {"call 1 sip:555@example.com 0"}, {}},
                                         TDialCase{
                                             eLineStateDialToneDigits, "555", 25, {"call 1 sip:555@example.com 0"}, {}},
                                         // An empty dial string: a fresh dial tone, or for the call key a hang-up.
                                         TDialCase{eLineStateDialTone, "", 23, {}, {"on hook", "off hook"}},
                                         TDialCase{eLineStateDialTone, "", 25, {"hangup 1"}, {}},
                                         TDialCase{eLineStateConnected, "", 23, {}, {"on hook", "off hook"}},
                                         TDialCase{eLineStateConnected, "", 25, {"hangup 1"}, {}}));

// The number typed and the dial key pressed before the SIP module has reported the new line's
// dial tone: the number is called, not dropped for a fresh dial tone.
TEST_F(CommandsFixture, TheDialKeyCallsANumberTypedBeforeTheLineStateArrives) {
    for (uint32_t digit : {5u, 5u, 5u}) Press(digit);
    ASSERT_EQ(1, lines->GetCurrentLine());
    ASSERT_EQ(eLineStateIdle, Line(1)->state);
    Forget();
    Press(23);
    EXPECT_EQ(Calls{"call 1 sip:555@example.com 0"}, sip.Take());
    EXPECT_TRUE(self.Take().empty());
}

// A click on the dial key while a call rings answers that call, whatever the current line shows
// when it came. The click goes through the window's input, so a key shown disabled as "nothing to
// dial" drops it as surely as the command would; the UI's own off-hook and on-hook reach the hook.
enum class EBeforeTheRing { kHeldCallNoLineSelected, kConnectedLineSelected, kConference, kTransferTyped, kEmptyLine };

class CHookSelf : public vtest::CRecordingSelf {
public:
    int32_t NotifyOffHook() override {
        lines->NotifyOffHook();
        return vtest::CRecordingSelf::NotifyOffHook();
    }
    int32_t NotifyOnHook() override {
        lines->NotifyOnHook();
        return vtest::CRecordingSelf::NotifyOnHook();
    }
    CQspCallLines* lines = nullptr;
};

std::string BeforeTheRingName(const testing::TestParamInfo<EBeforeTheRing>& info) {
    static const char* const kNames[] = {"HeldCallNoLineSelected", "ConnectedLineSelected", "Conference",
                                         "TransferTyped", "EmptyLine"};
    return kNames[static_cast<size_t>(info.param)];
}

class DialKeyWhileRinging : public CommandsFixture, public testing::WithParamInterface<EBeforeTheRing> {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        hookSelf.lines = lines.get();
        host.self = &hookSelf;
    }
    CHookSelf hookSelf;
};

TEST_P(DialKeyWhileRinging, AnswersTheRingingCall) {
    switch (GetParam()) {
    case EBeforeTheRing::kHeldCallNoLineSelected:
        Call(1, eLineStateConnected, true);
        commands->NotifyElementPressed(12, 1);  // the line key again: no line, the call goes on hold
        Call(1, eLineStateCallOnHold, false);
        break;
    case EBeforeTheRing::kConnectedLineSelected:
        Call(1, eLineStateConnected, true);
        break;
    case EBeforeTheRing::kConference:
        Call(1, eLineStateConnected, false);
        Call(2, eLineStateConnected, false);
        lines->NotifyEnableConferencing(true);
        lines->NotifyEnableConferencingForLine(1, true);
        lines->NotifyEnableConferencingForLine(2, true);
        ASSERT_TRUE(lines->IsConferenceMode());
        break;
    case EBeforeTheRing::kTransferTyped:
        Call(1, eLineStateConnected, true);
        commands->NotifyElementPressed(19, 1);
        commands->NotifyElementPressed(2, 1);
        ASSERT_TRUE(Line(1)->transferMode);
        break;
    case EBeforeTheRing::kEmptyLine:
        commands->NotifyElementPressed(14, 1);  // line 3, whose record the SIP module has not reported yet
        ASSERT_EQ(3, lines->GetCurrentLine());
        ASSERT_EQ(nullptr, Line(3));
        break;
    }
    lines->NotifyLineState(6, 0, eLineStateIncomingRinging, true);
    Forget();

    const TQspRect dial = Button(23)->GetRect();
    ASSERT_GT(dial.width, 0);
    const TQspPoint middle{dial.x + dial.width / 2, dial.y + dial.height / 2};
    EXPECT_TRUE(input->OnLButtonDown(middle)) << "the dial key takes the click";
    input->OnLButtonUp(middle);
    EXPECT_EQ(6, lines->GetCurrentLine());
    const Calls asked = sip.Take();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "select 6"), asked.end()) << testing::PrintToString(asked);
    // A put-down on the way (the key's fresh dial tone) is a flash the lift ends: nothing is hung up.
    now += 5000;
    lines->CheckFlashTimeout(now);
    for (const std::string& request : asked) EXPECT_EQ(std::string::npos, request.find("hangup")) << request;
    EXPECT_TRUE(sip.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, DialKeyWhileRinging,
                         testing::Values(EBeforeTheRing::kHeldCallNoLineSelected,
                                         EBeforeTheRing::kConnectedLineSelected, EBeforeTheRing::kConference,
                                         EBeforeTheRing::kTransferTyped, EBeforeTheRing::kEmptyLine),
                         BeforeTheRingName);

TEST_F(CommandsFixture, BackspaceAndCompletionEditTheDialString) {
    lines->DialledNumbers().AddTail(CLbString("5551234"));
    commands->NotifyElementPressed(5, 1);
    commands->NotifyElementPressed(5, 1);
    EXPECT_STREQ("5551234", Line(1)->completion.GetUTF8());
    Forget();
    commands->NotifyElementPressed(30, 1);
    EXPECT_STREQ("5", Line(1)->dialString.GetUTF8());
    EXPECT_EQ(Calls{"digit 1 1"}, sip.Take());
    commands->NotifyElementPressed(31, 1);
    EXPECT_STREQ("5551234", Line(1)->dialString.GetUTF8());
    EXPECT_STREQ("", Line(1)->completion.GetUTF8()) << "a complete number offers nothing more";
    commands->NotifyElementPressed(30, 1);
    EXPECT_STREQ("555123", Line(1)->dialString.GetUTF8());
    // In transfer entry backspace works on the transfer digits and ends the entry when empty.
    Call(2, eLineStateConnected, true);
    commands->NotifyElementPressed(19, 1);
    commands->NotifyElementPressed(9, 1);
    commands->NotifyElementPressed(30, 1);
    EXPECT_FALSE(Line(2)->transferMode);
}

// ---- codecs --------------------------------------------------------------------------------------

class CodecButtons : public CommandsFixture {
protected:
    const char* ExtraSettings() const override { return "[permanent]\ng711a:Enabled=1\n"; }
};

TEST_F(CodecButtons, APinnedCodecKeepsItsState) {
    ASSERT_TRUE(Button(46)->IsPressed());
    Button(46)->SetPressed(false, true);  // as a click on the latching key does
    EXPECT_TRUE(Button(46)->IsPressed());
    EXPECT_TRUE(sip.Take().empty());
    EXPECT_TRUE(CQspCodecSettings::GetInstance().IsCodecEnabled(1));
}

TEST_F(CommandsFixture, ReleasingTheLastCodecPressesTheFirstChangeableOneAgain) {
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    for (uint32_t id : codecElements)
        if (id != 0 && id != 46) Button(id)->SetPressed(false, false);
    Forget();
    Button(46)->SetPressed(false, true);
    // g711a is released and allowed no more; g711u, the first codec, takes over.
    EXPECT_EQ(Calls({"codec 8 0", "codec 0 1"}), sip.Take());
    EXPECT_TRUE(Button(45)->IsPressed());
    EXPECT_FALSE(Button(46)->IsPressed());
    EXPECT_TRUE(codecs.IsCodecEnabled(0));
    EXPECT_FALSE(codecs.IsCodecEnabled(1));

    // A hidden first codec is passed over for the first one the user can see.
    Button(45)->SetVisible(false, false);
    Button(46)->SetPressed(true, true);
    Button(45)->SetPressed(false, true);
    Button(46)->SetPressed(false, true);
    sip.Take();
    commands->EnsureOneCodecEnabled();
    EXPECT_FALSE(Button(45)->IsPressed());
    EXPECT_TRUE(Button(46)->IsPressed());
}

// ---- repaints -----------------------------------------------------------------------------------

TEST_F(CommandsFixture, RepaintRequestsGoToTheWindowsTheyName) {
    commands->RequestRepaint(window, false);
    commands->RequestRepaint(window, true);
    EXPECT_EQ(std::vector<bool>({false, true}), host.mainRepaints);
    EXPECT_TRUE(host.others.empty());
    // Without a window argument every window of the UI repaints; another window repaints alone.
    commands->RequestRepaint(0, false);
    EXPECT_EQ(3u, host.mainRepaints.size());
    commands->RequestRepaint(77, true);
    EXPECT_EQ(std::vector<std::string>({"0 0", "77 1"}), host.others);
    EXPECT_EQ(3u, host.mainRepaints.size());
    host.headless = true;
    commands->RequestRepaint(0, true);
    commands->RequestRepaint(window, true);
    EXPECT_EQ(3u, host.mainRepaints.size());
    EXPECT_EQ(2u, host.others.size());
}

// ---- exit ----------------------------------------------------------------------------------------

TEST_F(CommandsFixture, ExitHangsUpInCreationOrderThenClosesAndIgnoresLaterPresses) {
    Call(3, eLineStateConnected, false);
    Call(1, eLineStateConnected, true);
    Forget();
    commands->NotifyElementPressed(57, 1);
    EXPECT_EQ(Calls{"close dialog"}, host.Take());
    EXPECT_EQ(Calls({"hangup 3", "hangup 1", "close"}), sip.Take());
    EXPECT_TRUE(lines->IsExitRequested());
    Press(18);
    Press(57);
    Press(63);
    EXPECT_TRUE(sip.Take().empty());
    EXPECT_TRUE(host.Take().empty());
}

// ---- presses from outside ------------------------------------------------------------------------

TEST_F(CommandsFixture, UIEventsPressEnabledElementsAndMoveSliders) {
    commands->NotifyUIEvent(18, 1);
    EXPECT_TRUE(Button(18)->IsPressed());
    EXPECT_EQ(Calls({"mute 1"}), sip.Take());
    Button(18)->SetEnabled(false);
    commands->NotifyUIEvent(18, 0);
    EXPECT_TRUE(Button(18)->IsPressed()) << "a disabled element is left alone";
    commands->NotifyUIEvent(100, 150);
    EXPECT_EQ(150u, skin.sliders[0]->GetValue());
    EXPECT_EQ(Calls({"microphone 150"}), sip.Take());
    commands->NotifyUIEvent(102, 2000);
    EXPECT_EQ(Calls({"silence 2000"}), sip.Take());
    commands->NotifyUIEvent(103, 1);
    commands->NotifyUIEvent(500, 1);
    EXPECT_TRUE(sip.Take().empty());
}

TEST_F(CommandsFixture, DialIfCanDialDialsOrPressesHash) {
    commands->NotifyDialIfCanDial(false);
    EXPECT_TRUE(sip.Take().empty());
    commands->NotifyDialIfCanDial(true);
    EXPECT_EQ(Calls({"select 1", "digit 1 1", "dtmf 1 11 1 0"}), sip.Take());
    lines->NotifyLineState(1, 0, eLineStateDialTone, false);
    Line(1)->dialString = "555";
    commands->NotifyDialIfCanDial(false);
    EXPECT_EQ(Calls{"call 1 sip:555@example.com 0"}, sip.Take());
}

TEST_F(CommandsFixture, TheMenuOpensFromOutsideOnlyWhenNeitherMenuKeyIsLatched) {
    commands->NotifyActivateMenuIfNotActive();
    EXPECT_TRUE(Button(22)->IsPressed());
    EXPECT_EQ(Calls({"menu at top", "menu window 1"}), host.Take());
    commands->NotifyActivateMenuIfNotActive();
    EXPECT_TRUE(host.Take().empty());
    // The address key unlatches the menu key.
    commands->NotifyElementPressed(21, 1);
    EXPECT_FALSE(Button(22)->IsPressed());
}

TEST_F(CommandsFixture, VirtualKeysGoToTheMenuOrTheMainWindow) {
    commands->NotifyVirtualKeyDown(40, 0, true);
    commands->NotifyVirtualKeyUp(40, 0, true);
    EXPECT_EQ(Calls({"menu key down 40 0", "menu key up 40 0"}), host.Take());
    // F11 is the mute key's hot key; the key goes through the main window's key handling.
    commands->NotifyVirtualKeyDown(vplat::VK_F1 + 10, 0, false);
    EXPECT_TRUE(Button(18)->IsPressed());
    EXPECT_EQ(Calls({"mute 1"}), sip.Take());
}

TEST_F(CommandsFixture, LinkElementsShowTheLinkCursorOnlyWithATarget) {
    EXPECT_EQ(0u, commands->GetLinkCursor(35));
    QspSetSettingString(CLbString("hyperlink:href"), CLbString("https://example.com/"), false);
    EXPECT_NE(0u, commands->GetLinkCursor(35));
    EXPECT_EQ(0u, commands->GetLinkCursor(23));
}

}  // namespace
