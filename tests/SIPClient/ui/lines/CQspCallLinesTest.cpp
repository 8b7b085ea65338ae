// The call lines driven by the notifications of a recording SIP module on a test clock: texts,
// flashing and selection, the ringing display in turn, registration and status texts, the
// message-waiting tool tip, line counts, codec buttons, dialling on a line and the exit.
#include <gtest/gtest.h>

#include "SIPClient/ui/lines/LinesFixture.h"

namespace {

using vtest::LinesFixture;
using Lines = std::vector<std::string>;

TEST_F(LinesFixture, AnIncomingCallIsShownRingsAndIsTakenBySelectingIt) {
    lines->NotifyLineState(6, 0, eLineStateIncomingWaitingForRTP, true);
    EXPECT_EQ("Call Incoming", Status(6));
    EXPECT_TRUE(lines->IsPopToTopPending());
    EXPECT_TRUE(usb.LastRing()) << "on hook with a line ringing";
    // Line 6 is element 17; a line that is not selected flashes.
    EXPECT_EQ(500u, Element(17).flashing);
    EXPECT_EQ(1, Element(17).image);
    EXPECT_TRUE(sip.Take().empty()) << "nothing is selected by a notification";

    // The user presses the line: the SIP module is asked to select it, which answers the call.
    lines->NotifyRequestLineSelect(6);
    EXPECT_EQ(Lines{"select 6"}, sip.Take());
    EXPECT_TRUE(Element(17).pressed);
    EXPECT_EQ(0u, Element(17).flashing);
    EXPECT_FALSE(usb.LastRing()) << "off hook";
    EXPECT_EQ(6, lines->GetShownLine());

    now += 500;
    lines->NotifyLineState(6, static_cast<uint32_t>(-1), eLineStateConnected, false);
    EXPECT_EQ("Connected", Status(6));
    EXPECT_EQ(now, Line(6)->connectTime);
    EXPECT_EQ(0, Line(6)->proxyId) << "-1 leaves the account";
    // A state without a text keeps the last one.
    lines->NotifyLineState(6, 0, eLineStateIdle, false);
    EXPECT_EQ("Connected", Status(6));
    EXPECT_EQ(now, Line(6)->endTime);
    EXPECT_TRUE(sip.Take().empty()) << "re-selecting the current line asks nothing";
}

// Line keys 1 and 2 are elements 12 and 13.
TEST_F(LinesFixture, ALineKeyShowsItsLineWhateverStateItReaches) {
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->NotifyRequestLineSelect(1);
    lines->NotifyLineState(2, 0, eLineStateConnected, false);
    ASSERT_EQ(500u, Element(13).flashing);

    // The waiting line goes on hold and back: its key keeps blinking without starting over.
    for (TLineState state :
         {eLineStatePlacingOnHold, eLineStateCallOnHold, eLineStateReestablishing, eLineStateConnected}) {
        lines->NotifyLineState(2, 0, state, false);
        EXPECT_EQ(500u, Element(13).flashing) << state;
        EXPECT_EQ(1, Element(13).image) << state;
    }
    EXPECT_EQ(0, Element(13).flashStops);

    // The line talked on is held: its key stays down and steady.
    lines->NotifyLineState(1, 0, eLineStateCallOnHold, false);
    EXPECT_TRUE(Element(12).pressed);
    EXPECT_EQ(0u, Element(12).flashing);
    EXPECT_EQ(0, Element(12).image);
}

TEST_F(LinesFixture, AHungUpLineStaysOnDisplayUntilAnotherIsSelected) {
    lines->NotifyLineState(2, 0, eLineStateConnected, false);
    lines->NotifyRequestLineSelect(2);
    lines->NotifyLineCallerID(2, "Bob", "555", "bob@example.com");
    sip.Take();
    now += 3000;
    lines->NotifyLineHungUp(2);
    EXPECT_EQ(nullptr, Line(2));
    ASSERT_NE(nullptr, lines->GetScratchLine());
    EXPECT_STREQ("Bob", lines->GetScratchLine()->callerName.GetUTF8());
    EXPECT_EQ(now, lines->GetScratchLine()->endTime);
    EXPECT_EQ(-1, lines->GetCurrentLine());
    EXPECT_EQ(2, lines->GetShownLine());
    EXPECT_EQ(Lines{"select -1"}, sip.Take());
    EXPECT_EQ(1, http.balanceUpdates);
    EXPECT_EQ("", Element(13).toolTip) << "the caller's name leaves the line's tool tip";
    // A notification for the line that is gone makes no record again.
    lines->NotifyLineCallerID(2, "Bob", "555", "bob@example.com");
    EXPECT_EQ(nullptr, Line(2));

    lines->SelectLine(4);
    EXPECT_EQ(nullptr, lines->GetScratchLine());
}

TEST_F(LinesFixture, TwoRingingLinesAreShownInTurnOnceASecond) {
    now = 0;
    lines->NotifyLineState(3, 0, eLineStateIncomingRinging, false);
    lines->NotifyLineState(1, 0, eLineStateIncomingRinging, false);
    std::vector<int32_t> shown;
    for (uint64_t t = 0; t < 5000; t += 500) {
        now = t;
        lines->UpdateRingingDisplay(now, true);
        shown.push_back(lines->GetRingingLineShown());
    }
    // Creation order: line 3 first, then line 1, a second each.
    EXPECT_EQ((std::vector<int32_t>{3, 3, 1, 1, 3, 3, 1, 1, 3, 3}), shown);
    EXPECT_TRUE(lines->IsIncomingDisplayActive());
    EXPECT_TRUE(Element(43).visible) << "ignore";
    EXPECT_TRUE(Element(44).visible) << "the account has voice mail";

    lines->NotifyLineHungUp(3);
    lines->NotifyLineHungUp(1);
    EXPECT_EQ(-1, lines->GetRingingLineShown());
    EXPECT_FALSE(lines->IsIncomingDisplayActive());
    EXPECT_FALSE(Element(43).visible);
    EXPECT_FALSE(usb.LastRing());
}

// A failed registration says, under its status, why (the registrar's answer) and what to do,
// by the answer's status code; the line goes with the status it belongs to.
TEST_F(LinesFixture, AFailedRegistrationSaysWhyAndWhatToDo) {
    Load(
        "[ui_messages]\nRegisterFailedTimeout=\"No answer from proxy\"\n"
        "RegisterHintCredentials=\"check user and password\"\n"
        "RegisterHintUnknownUser=\"check user and domain\"\nRegisterHintError=\"ask your provider\"\n"
        "RegisterHintTimeout=\"check the proxy and the network\"\n");
    const struct {
        uint32_t state;
        const char* answer;
        const char* status;
        const char* hint;
    } cases[] = {
        {eQspRegisterFailed, "401 Unauthorized", "Registration failed", "401 Unauthorized - check user and password"},
        {eQspRegisterFailed, "403 Forbidden", "Registration failed", "403 Forbidden - check user and password"},
        {eQspRegisterFailed, "407 Proxy Authentication Required", "Registration failed",
         "407 Proxy Authentication Required - check user and password"},
        {eQspRegisterFailed, "404 Not Found", "Registration failed", "404 Not Found - check user and domain"},
        {eQspRegisterFailed, "503 Service Unavailable", "Registration failed",
         "503 Service Unavailable - ask your provider"},
        {eQspRegisterFailed, "", "Registration failed", "Ask your provider"},
        {eQspRegisterTimedOut, "", "No answer from proxy", "Check the proxy and the network"},
        // Also what the phone reports while it waits for its network: no advice.
        {eQspNoUsableAccount, "", "", ""},
        {eQspRegistered, "", "Registered", ""},
        {eQspRegistering, "", "Not registered", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + c.answer);
        lines->NotifyRegister(c.state, c.answer);
        EXPECT_EQ(c.status, std::string(lines->GetStatusText().GetUTF8()));
        EXPECT_EQ(c.hint, std::string(lines->GetStatusHint().GetUTF8()));
    }
    // Another status text in its place takes the line away with it.
    lines->NotifyRegister(eQspRegisterFailed, "403 Forbidden");
    lines->NotifyBurrows(1);
    EXPECT_EQ("", std::string(lines->GetStatusHint().GetUTF8()));
    // Closing, the phone says only that it logs out.
    lines->NotifyRegister(eQspRegisterFailed, "403 Forbidden");
    lines->RequestExit();
    lines->NotifyRegister(eQspRegisterFailed, "403 Forbidden");
    EXPECT_EQ("", std::string(lines->GetStatusHint().GetUTF8()));
}

TEST_F(LinesFixture, RegistrationTextsAndTheCommandLineNumber) {
    pending = "bob";
    lines->NotifyRegister(1);
    EXPECT_EQ("Not registered", std::string(lines->GetStatusText().GetUTF8()));
    EXPECT_TRUE(sip.Take().empty());
    lines->NotifyRegister(2);
    EXPECT_EQ("Registered", std::string(lines->GetStatusText().GetUTF8()));
    EXPECT_EQ((Lines{"select 1", "call 1 sip:bob@example.com 0"}), sip.Take());
    EXPECT_STREQ("bob", Line(1)->dialString.GetUTF8());
    // The number is dialled once.
    lines->NotifyRegister(2);
    EXPECT_TRUE(sip.Take().empty());
    // An unknown state leaves the text.
    lines->NotifyRegister(9);
    EXPECT_EQ("Registered", std::string(lines->GetStatusText().GetUTF8()));

    lines->NotifyRegisterForProxyID(3, 2);
    EXPECT_TRUE(lines->IsProxyRegistered(3));
    lines->NotifyRegisterForProxyID(3, 4);
    EXPECT_FALSE(lines->IsProxyRegistered(3));

    lines->RequestExit();
    lines->NotifyRegister(1);
    EXPECT_EQ("Logged out", std::string(lines->GetStatusText().GetUTF8()));
    lines->NotifyRegisterForProxyID(3, 2);
    EXPECT_FALSE(lines->IsProxyRegistered(3)) << "no account counts as registered while closing";
}

TEST_F(LinesFixture, RelayNATAndAudioStatusTexts) {
    auto status = [this] { return std::string(lines->GetStatusText().GetUTF8()); };
    lines->NotifyBurrows(1);
    EXPECT_EQ("Connecting to relay", status());
    lines->NotifyBurrows(0);
    EXPECT_EQ("", status());
    lines->NotifyBurrows(2);
    lines->NotifyNATMode(false, 4);
    EXPECT_EQ("Symmetric NAT", status());
    // The relay going away leaves a NAT text alone.
    lines->NotifyBurrows(0);
    EXPECT_EQ("Symmetric NAT", status());
    lines->NotifyNATMode(true, 0);
    EXPECT_EQ("Discovering NAT", status());
    lines->NotifyNATMode(false, 99);
    EXPECT_EQ("", status());

    lines->NotifyAudioState(0);
    EXPECT_EQ("", status()) << "no problem is told only as a change";
    lines->NotifyAudioState(1);
    EXPECT_EQ("Audio device in use", status());
    lines->NotifyAudioState(0);
    EXPECT_EQ("Audio works", status());
    EXPECT_EQ("Audio device in use\r\n\r\nAudio works\r\n\r\n", diagnostics);
}

// The lamp follows each account's latest summary: lit while any account has new messages, its
// tool tip counting them over the accounts, and out once none has any.
TEST_F(LinesFixture, TheMessageWaitingLampAndToolTip) {
    lines->NotifyMWIInformation(0, 3, 0);
    EXPECT_FALSE(Element(63).visible) << "a skin without the element shows nothing";
    lines->NotifyMWIInformation(0, 0, 0);
    elements.present[63] = true;
    const struct {
        uint32_t account, count, urgent;
        bool lit;
        const char* text;
    } cases[] = {
        {0, 3, 0, true, " -- 3 new messages"},
        {0, 3, 1, true, " -- 3 new messages (including 1 new urgent message)"},
        {0, 4, 2, true, " -- 4 new messages (including 2 new urgent messages)"},
        {0, 0, 0, false, ""},
        {0, 3, 0, true, " -- 3 new messages"},
        {2, 2, 1, true, " -- 5 new messages (including 1 new urgent message)"},
        {0, 0, 0, true, " -- 2 new messages (including 1 new urgent message)"},
        {2, 0, 0, false, ""},
        {1, UINT32_MAX, 0, true, " -- 4294967295 new messages"},
        {3, 7, 0, true, " -- 4294967295 new messages"},
    };
    for (const auto& c : cases) {
        lines->NotifyMWIInformation(c.account, c.count, c.urgent);
        EXPECT_EQ(c.lit, Element(63).visible) << c.account << " " << c.count;
        EXPECT_EQ(c.text, Element(63).toolTip) << c.account << " " << c.count;
    }
}

TEST_F(LinesFixture, LineCountsAreClamped) {
    const struct {
        int32_t total, including, lines, linesIncludingHidden;
    } cases[] = {{9, 3, 3, 3}, {0, 0, 1, 1}, {4, 6, 4, 6}, {8, 8, 6, 8}, {-2, 10, 1, 10}};
    for (const auto& c : cases) {
        QspSetSettingInt(CLbString("settings:TotalLines"), c.total, false);
        QspSetSettingInt(CLbString("settings:TotalLinesIncludingHidden"), c.including, false);
        lines->LoadLineCounts();
        EXPECT_EQ(c.lines, lines->GetTotalLines()) << c.total << " " << c.including;
        EXPECT_EQ(c.linesIncludingHidden, lines->GetTotalLinesIncludingHidden()) << c.total << " " << c.including;
    }
}

TEST_F(LinesFixture, TheCodecInUseShowsOnItsButton) {
    lines->LoadUISettings({0, 8, 200});
    EXPECT_EQ(45, lines->GetCodecElement(0));
    EXPECT_EQ(46, lines->GetCodecElement(1));
    EXPECT_EQ(kQspNoElement, lines->GetCodecElement(2)) << "a codec without a button has none, not the 0 key";
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->SelectLine(1);
    lines->NotifyUsingCodec(1, 8);
    EXPECT_EQ(0, Element(45).image);
    EXPECT_EQ(1, Element(46).image);
    EXPECT_EQ(0, Element(0).image) << "the 0 key is untouched";
    lines->NotifyUsingCodec(1, 200);
    EXPECT_EQ(0, Element(46).image);
    EXPECT_EQ(2u + 1u, Line(1)->codecFlags.size());
}

TEST_F(LinesFixture, ConferenceAndSecureMode) {
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->NotifyLineState(2, 0, eLineStateConnected, false);
    lines->SelectLine(1);
    lines->NotifySecureMode(1, 1, "SRTP");
    EXPECT_EQ(1, Element(40).image);
    lines->NotifyEnableConferencing(true);
    EXPECT_TRUE(Element(20).pressed);
    EXPECT_EQ(-1, lines->GetCurrentLine());
    EXPECT_TRUE(lines->IsConferenceMode());
    lines->NotifyEnableConferencingForLine(1, true);
    lines->NotifyEnableConferencingForLine(2, true);
    EXPECT_TRUE(Element(12).pressed);
    EXPECT_TRUE(Element(13).pressed);
    // Line 2 has mode 0: the conference shows the first member's mode that is 0 or 1.
    EXPECT_EQ(1, Element(40).image);
    EXPECT_FALSE(Element(23).enabled) << "no dialling in a conference";
    lines->NotifyEnableConferencing(false);
    EXPECT_FALSE(lines->IsConferenceMode());
    EXPECT_FALSE(Element(12).pressed);
}

// The person selects one member of a conference and ends it. Of two, the other call is left to
// talk to and stays selected, so the SIP module is never asked to hold it; of three, the
// conference of the other two is shown again.
TEST_F(LinesFixture, EndingTheSelectedMemberOfAConference) {
    const struct {
        int32_t members;
        Lines asked;
        int32_t current;
    } cases[] = {{2, {"select 2"}, 2}, {3, {"select -1"}, -1}};
    for (const auto& c : cases) {
        for (int32_t id = 1; id <= c.members; ++id)
            lines->NotifyLineState(static_cast<uint32_t>(id), 0, eLineStateConnected, false);
        lines->NotifyEnableConferencing(true);
        for (int32_t id = 1; id <= c.members; ++id) lines->NotifyEnableConferencingForLine(id, true);
        lines->SelectLine(1);
        sip.Take();
        lines->NotifyLineHungUp(1);
        EXPECT_EQ(c.asked, sip.Take()) << c.members;
        EXPECT_EQ(c.current, lines->GetCurrentLine()) << c.members;
        if (c.members == 2) {
            // The SIP module then ends the conference and asks for the line the window has.
            lines->NotifyEnableConferencing(false);
            lines->NotifyRequestLineSelect(2);
            EXPECT_TRUE(sip.Take().empty());
            EXPECT_TRUE(Element(13).pressed);
            EXPECT_EQ(0u, Element(13).flashing);
        }
        for (int32_t id = 2; id <= c.members; ++id) lines->NotifyLineHungUp(static_cast<uint32_t>(id));
        lines->NotifyEnableConferencing(false);
        sip.Take();
    }
}

// With no line selected the display keeps a held call in sight: the line shown last while it is
// held, else the first held line; none while a line is selected or a conference is shown.
TEST_F(LinesFixture, AHeldLineStaysInSightWhileNoLineIsSelected) {
    auto heldShown = [this] {
        const CQspCallLines::TLineInfo* line = lines->GetHeldLineShown();
        return line != nullptr ? line->lineId : -1;
    };
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->NotifyRequestLineSelect(1);
    lines->NotifyLineState(2, 0, eLineStateCallOnHold, false);
    EXPECT_EQ(-1, heldShown()) << "line 1 is selected";

    lines->NotifyRequestLineSelect(-1);  // the person deselects line 1, which goes on hold
    EXPECT_EQ(2, heldShown()) << "line 1 is still connected";
    lines->NotifyLineState(1, 0, eLineStatePlacingOnHold, false);
    EXPECT_EQ(1, heldShown()) << "the line shown last";
    lines->NotifyLineState(1, 0, eLineStateCallOnHold, false);
    EXPECT_EQ(1, heldShown());
    lines->NotifyLineHungUp(1);
    EXPECT_EQ(2, heldShown()) << "then the first held line";

    lines->NotifyEnableConferencing(true);
    EXPECT_EQ(-1, heldShown()) << "a conference is shown instead";
}

TEST_F(LinesFixture, DigitsMakeADialStringThatTheDialButtonCalls) {
    for (char c : std::string("555")) lines->AddDialDigit(c);
    EXPECT_EQ(1, lines->GetCurrentLine());
    EXPECT_STREQ("555", Line(1)->dialString.GetUTF8());
    EXPECT_EQ((Lines{"select 1", "digit 1 1", "digit 1 1", "digit 1 1"}), sip.Take());
    lines->NotifyLineState(1, 0, eLineStateDialToneDigits, false);
    lines->Dial(true);
    EXPECT_EQ(Lines{"call 1 sip:555@example.com 0"}, sip.Take());
    EXPECT_STREQ("555", lines->GetLastDialledNumber().GetUTF8());
    EXPECT_TRUE(Element(54).visible) << "redial";
    ASSERT_EQ(1u, lines->GetDialledNumbers().GetCount());

    // Connected: a digit is not added (it goes out as a tone).
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->AddDialDigit('7');
    EXPECT_STREQ("555", Line(1)->dialString.GetUTF8());
    EXPECT_TRUE(sip.Take().empty());
    // Without dial tone the dial button does nothing, hang-up hangs up.
    lines->Dial(true);
    EXPECT_TRUE(sip.Take().empty());
    lines->Dial(false);
    EXPECT_EQ(Lines{"hangup 1"}, sip.Take());

    // Completion from the dialled numbers.
    lines->NotifyLineHungUp(1);
    lines->AddDialDigit('5');
    EXPECT_STREQ("555", Line(1)->completion.GetUTF8());
}

TEST_F(LinesFixture, ANumberThatCannotBeCalledIsRefusedOnItsLine) {
    lines->SelectLine(2);
    lines->FindLine(2, false, false)->dialString = "bob@elsewhere.example";
    QspSetSettingInt(CLbString("settings:AllowDialURI"), 0, false);
    lines->LoadUISettings({0});
    sip.Take();
    lines->Dial(true);
    EXPECT_EQ("Call not approved", Status(2));
    EXPECT_EQ(Lines{"hangup 2"}, sip.Take());
    EXPECT_TRUE(lines->GetLastDialledNumber().IsEmpty());
}

TEST_F(LinesFixture, ServiceNumbers) {
    lines->DialledNumbers().AddTail(CLbString("12345"));
    auto dial = [this](const char* number) {
        lines->SelectLine(1);
        lines->FindLine(1, false, false)->dialString = number;
        sip.Take();
        lines->Dial(true);
    };
    lines->SetLastDialledNumber(CLbString("12345"));
    cleanSucceeds = false;
    dial("***517");
    EXPECT_EQ(1, cleans);
    EXPECT_EQ("Call not approved", Status(1)) << "nothing was deleted without the copy";
    EXPECT_EQ(Lines{"hangup 1"}, sip.Take());
    EXPECT_EQ(1u, lines->GetDialledNumbers().GetCount());

    cleanSucceeds = true;
    dial("***517");
    EXPECT_EQ(2, cleans);
    EXPECT_EQ("Command executed", Status(1));
    EXPECT_EQ(Lines{"hangup 1"}, sip.Take());
    EXPECT_EQ(0u, lines->GetDialledNumbers().GetCount());

    dial("***2861");
    EXPECT_EQ(1, QspGetSettingInt(CLbString("menu_settings:LoadHiddenSettings"), 0));
    EXPECT_EQ("Command executed", Status(1));
    EXPECT_EQ(Lines{"hangup 1"}, sip.Take());
}

TEST_F(LinesFixture, DialNumberTakesTheLowestFreeLine) {
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->DialNumber(CLbString("sip:carol@example.net"));
    EXPECT_EQ((Lines{"select 2", "call 2 sip:carol@example.net 0"}), sip.Take());
    for (int id = 3; id <= 6; ++id) lines->NotifyLineState(static_cast<uint32_t>(id), 0, eLineStateConnected, false);
    lines->DialNumber(CLbString("dave"));
    EXPECT_TRUE(sip.Take().empty()) << "no free line";
}

TEST_F(LinesFixture, TheExitHangsUpAndCompletesAfterTheShutdownReport) {
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->NotifyLineState(4, 0, eLineStateIncomingWaitingForRTP, false);
    now = 5000;
    lines->RequestExit();
    EXPECT_EQ((Lines{"hangup 1", "hangup 4", "close"}), sip.Take());
    // A line that appears now is ended at once.
    lines->NotifyLineState(5, 0, eLineStateIncomingWaitingForRTP, false);
    EXPECT_EQ(Lines{"hangup 5"}, sip.Take());
    EXPECT_FALSE(lines->IsExitComplete(5010));
    lines->NotifyProtocolShutdownOk();
    EXPECT_FALSE(lines->IsExitComplete(5010));
    EXPECT_TRUE(lines->IsExitComplete(5020));
}

TEST_F(LinesFixture, TheExitCompletesAtTheShutdownReportWhenNoLineIsLeft) {
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    now = 5000;
    lines->RequestExit();
    lines->NotifyLineHungUp(1);
    EXPECT_FALSE(lines->IsExitComplete(5001));
    lines->NotifyProtocolShutdownOk();
    EXPECT_TRUE(lines->IsExitComplete(5001));
}

TEST_F(LinesFixture, TheExitCompletesAfterTenSecondsWithoutAReport) {
    now = 1000;
    lines->RequestExit();
    EXPECT_FALSE(lines->IsExitComplete(10999));
    EXPECT_TRUE(lines->IsExitComplete(11000));
}

TEST_F(LinesFixture, NothingChangesOnceClosing) {
    lines->SetClosing();
    lines->NotifyLineState(1, 0, eLineStateIncomingWaitingForRTP, true);
    lines->NotifyRegister(2);
    EXPECT_EQ(nullptr, Line(1));
    EXPECT_TRUE(lines->GetStatusText().IsEmpty());
    EXPECT_TRUE(sip.Take().empty());
}

TEST_F(LinesFixture, TheCallTimerAdvancesEverySecondOrEveryTenWhenGreyedOut) {
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    lines->SelectLine(1);
    auto repaintsOver = [this](uint64_t seconds) {
        const int before = elements.repaints;
        for (uint64_t i = 0; i < seconds * 1000 / 450; ++i) {
            now += 450;
            lines->RefreshLineDisplay(now);
        }
        return elements.repaints - before;
    };
    EXPECT_GE(repaintsOver(20), 13);
    QspSetSettingInt(CLbString("settings:InactiveGreyness"), 50, false);
    lines->LoadUISettings({0});
    elements.focused = false;
    const int greyed = repaintsOver(20);
    EXPECT_GE(greyed, 1);
    EXPECT_LE(greyed, 2);
}

}  // namespace

// The meters show the live level: once the audio stops sending (on hold, after the audio
// tuning wizard), they fall back to nothing instead of staying where the last level left them.
TEST_F(LinesFixture, MetersFallBackWhenNoLevelComes) {
    lines->NotifyLevels(2500, 3000);
    EXPECT_EQ(elements.elements[kQspElementMicrophoneMeter].level, 3000u);
    EXPECT_TRUE(lines->TickHasWork());  // the tick runs to let them fall
    now += CQspCallLines::kLevelsStaleMs - 1;
    lines->FallBackLevels(now);
    EXPECT_EQ(elements.elements[kQspElementSpeakerMeter].level, 2500u);
    lines->NotifyLevels(1200, 800);  // a fresh level keeps them up for as long again
    now += CQspCallLines::kLevelsStaleMs - 1;
    lines->FallBackLevels(now);
    EXPECT_EQ(elements.elements[kQspElementMicrophoneMeter].level, 800u);
    now += 1;
    lines->FallBackLevels(now);
    EXPECT_EQ(elements.elements[kQspElementMicrophoneMeter].level, 0u);
    EXPECT_EQ(elements.elements[kQspElementSpeakerMeter].level, 0u);
    EXPECT_FALSE(lines->TickHasWork());
}
