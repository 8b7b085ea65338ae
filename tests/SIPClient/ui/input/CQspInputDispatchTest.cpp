// The main window's input over the built-in skin: hot keys with exact modifiers, typed letters as
// dial-pad digits or kept as letters, the push-to-talk key read while another program is in
// front, mouse clicks and tool tips, the right-mouse menu of accounts with their states and what
// choosing one does, and copy and paste of the dial string.
#include <gtest/gtest.h>

#include "SIPClient/app/program/QspInstanceRecords.h"
#include "SIPClient/ui/commands/CommandsFixture.h"
#include "platform/gui/window/Clipboard.h"

namespace {

using vtest::Calls;
using vtest::CommandsFixture;
using vtest::MakeAccount;

// These values match the modifier bits that QspGetModifierState adds up. Alt, bit 4, is written
// inline in the hot-key cases.
constexpr uint32_t kCtrl = 2;
constexpr uint32_t kShift = 1;

class InputTest : public CommandsFixture {
protected:
    // Typed text as WM_CHAR would bring it, one key-up after each character as a keyboard does.
    void Type(const char* text) {
        // The key-up after each character releases the keypad button the character pressed, as the
        // check on button 6 relies on.
        for (const char* c = text; *c != '\0'; ++c) {
            input->OnChar(static_cast<unsigned char>(*c));
            input->OnKeyUp(static_cast<unsigned char>(*c), 0);
        }
    }
    std::string DialString(int32_t line) {
        const auto* record = Line(line);
        // A missing line record gives a readable failed comparison instead of a null dereference.
        return record != nullptr ? record->dialString.GetUTF8() : "(no line)";
    }
};

class LettersNotAllowed : public InputTest {
protected:
    // With AllowDialURI=0, letters are always turned into keypad digits.
    const char* ExtraSettings() const override { return "[settings]\nAllowDialURI=0\n"; }
};

TEST_F(LettersNotAllowed, TypedLettersPressTheirKeypadDigits) {
    // h maps to 4, e to 3, l to 5, l to 5 and o to 6, which gives 43556.
    Type("hello");
    EXPECT_EQ("43556", DialString(1));
    // Every letter presses its key and lets go (the key is not left down).
    EXPECT_FALSE(Button(6)->IsPressed());
    // Without letters a space is nothing.
    Type(" ");
    // The space neither adds a character nor switches to letters mode.
    EXPECT_EQ("43556", DialString(1));
    EXPECT_FALSE(lines->IsLettersMode());
}

TEST_F(InputTest, TheKeypadTableFollowsTheTelephoneLayout) {
    // The table ignores letter case. Characters that are not letters, including bytes above ASCII,
    // map to 0.
    EXPECT_EQ('2', CQspInputDispatch::LetterDigit('a'));
    EXPECT_EQ('2', CQspInputDispatch::LetterDigit('C'));
    EXPECT_EQ('7', CQspInputDispatch::LetterDigit('S'));
    EXPECT_EQ('8', CQspInputDispatch::LetterDigit('v'));
    EXPECT_EQ('9', CQspInputDispatch::LetterDigit('z'));
    EXPECT_EQ(0, CQspInputDispatch::LetterDigit('@'));
    EXPECT_EQ(0, CQspInputDispatch::LetterDigit(0xE9));  // e acute has no key
}

TEST_F(InputTest, ASpaceSwitchesToLettersThatGoIntoTheDialStringUnchanged) {
    // Before the space, the letters still become digits: a and b are both 2.
    Type("ab");
    EXPECT_EQ("22", DialString(1));
    Type(" ");
    EXPECT_TRUE(lines->IsLettersMode());
    // Switching to letters writes LettersToDigitMode=0. The getter's default of 1 shows that a
    // value was really written. The switch back is checked the same way, with the default
    // reversed.
    EXPECT_EQ(0, QspGetSettingInt(CLbString("settings:LettersToDigitMode"), 1));
    Type("Bob@x.org");
    // Digits and the star and hash stay the keypad's; everything printable else is kept.
    EXPECT_EQ("22Bob@x.org", DialString(1));
    // DEL and tab are ignored even in letters mode.
    input->OnChar(0x7F);
    input->OnChar('\t');
    EXPECT_EQ("22Bob@x.org", DialString(1)) << "control characters are not typed";
    Type(" ");
    EXPECT_FALSE(lines->IsLettersMode());
    EXPECT_EQ(1, QspGetSettingInt(CLbString("settings:LettersToDigitMode"), 0));
}

class PinnedLetterMode : public InputTest {
protected:
    // The [permanent] entry pins the mode, so the space cannot switch it and a still becomes 2.
    const char* ExtraSettings() const override { return "[permanent]\nsettings:LettersToDigitMode=1\n"; }
};

TEST_F(PinnedLetterMode, ASpaceDoesNothingWhenTheModeIsPinned) {
    Type(" a");
    EXPECT_FALSE(lines->IsLettersMode());
    EXPECT_EQ("2", DialString(1));
}

struct THotKeyCase {
    uint32_t key;
    uint32_t modifier;
    bool transfers;
};

class HotKeys : public InputTest, public testing::WithParamInterface<THotKeyCase> {};

TEST_P(HotKeys, TheModifierMustMatchExactly) {
    Call(1, eLineStateConnected, true);
    const THotKeyCase& c = GetParam();
    input->OnKeyDown(c.key, c.modifier);
    EXPECT_EQ(c.transfers, Line(1)->transferMode);
    input->OnKeyUp(c.key, c.modifier);
    EXPECT_FALSE(Button(19)->IsPressed()) << "the key-up releases the key";
}

// Only Control alone triggers the transfer. Control with Shift, no modifier at all, and Control
// with Alt (bit 4) all leave it off.
INSTANTIATE_TEST_SUITE_P(CtrlT, HotKeys,
                         testing::Values(THotKeyCase{'T', kCtrl, true}, THotKeyCase{'T', kCtrl | kShift, false},
                                         THotKeyCase{'T', 0, false}, THotKeyCase{'T', kCtrl | 4, false}));

TEST_F(InputTest, NothingIsDispatchedWhileModalOrClosing) {
    // Typing, VK_F1 + 10 and a click are each tried once while modal and once while closing. None
    // of them reaches the SIP module or creates a line record.
    host.modal = true;
    Type("5");
    input->OnKeyDown(vplat::VK_F1 + 10, 0);
    EXPECT_FALSE(input->OnLButtonDown({0, 0}));
    host.modal = false;
    host.closing = true;
    Type("5");
    input->OnKeyDown(vplat::VK_F1 + 10, 0);
    EXPECT_TRUE(sip.Take().empty());
    EXPECT_EQ(nullptr, Line(1));
}

TEST_F(InputTest, ClickingAKeyPressesItAndTheMouseUpReleasesIt) {
    const TQspRect area = Button(18)->GetRect();
    ASSERT_GT(area.width, 0);
    // The centre of button 18's rectangle, where the hit test is first confirmed.
    const TQspPoint inside{area.x + area.width / 2, area.y + area.height / 2};
    ASSERT_TRUE(Button(18)->HitTest(inside)) << "the middle of the mute key is part of it";
    EXPECT_TRUE(input->OnLButtonDown(inside));
    input->OnLButtonUp(inside);
    // One click, a press and a release, produces a single mute call.
    EXPECT_EQ(Calls{"mute 1"}, sip.Take()) << "mute latches";
    // A click where no element is lets the window start a drag.
    EXPECT_FALSE(input->OnLButtonDown({-50, -50}));
}

TEST_F(InputTest, TheToolTipFollowsThePointer) {
    // A tool-tip control must exist before the tip text is tracked.
    ASSERT_NE(0u, input->CreateToolTipControl(window));
    QspSetSettingString(CLbString("mute:ToolTip"), CLbString("Mute the microphone"), false);
    // The suffix is appended to the text from the mute:ToolTip setting.
    input->SetElementToolTip(18, " (F11)");
    const TQspRect area = Button(18)->GetRect();
    const TQspPoint onMute{area.x + area.width / 2, area.y + area.height / 2};
    // An empty text means the window shows nothing shortened.
    input->OnMouseMove(onMute, CLbString());
    EXPECT_STREQ("Mute the microphone (F11)", input->GetToolTipText().GetUTF8());
    // A null suffix keeps the one the button has.
    input->SetElementToolTip(18, nullptr);
    EXPECT_STREQ(" (F11)", Button(18)->GetToolTipSuffix().GetUTF8());
    // Off every element, with no shortened text, the tip is empty.
    input->OnMouseMove({-50, -50}, CLbString());
    EXPECT_STREQ("", input->GetToolTipText().GetUTF8());
    // A text the window shows shortened is the tip where no element has one.
    const CLbString whole("Call transfer status: 403 Forbidden by the administrator");
    input->OnMouseMove({-50, -50}, whole);
    EXPECT_STREQ(whole.GetUTF8(), input->GetToolTipText().GetUTF8());
    input->OnMouseMove(onMute, whole);
    EXPECT_STREQ("Mute the microphone (F11)", input->GetToolTipText().GetUTF8());
    // A hidden key, the G.723 key and a link without a target show none.
    Button(18)->SetVisible(false, false);
    input->SetElementToolTip(18, nullptr);
    EXPECT_STREQ("", Button(18)->GetToolTipText().GetUTF8());
    QspSetSettingString(CLbString("hyperlink:ToolTip"), CLbString("Our site"), false);
    QspSetSettingString(CLbString("hyperlink:href"), CLbString(""), false);
    // Element 35 has tip text, but its href is empty, so no tip is shown.
    input->SetElementToolTip(35, nullptr);
    EXPECT_STREQ("", Button(35)->GetToolTipText().GetUTF8());
}

TEST_F(InputTest, PushToTalkFollowsTheKeyWhileAnotherProgramHasTheFocus) {
    // The poll reads the key's global state, which lets push-to-talk work while another program
    // has the focus.
    display.SetAsyncKey(vplat::VK_F12, true);
    input->PollPushToTalkKey();
    EXPECT_TRUE(Button(37)->IsPressed());
    EXPECT_EQ(Calls{"talk 1"}, sip.Take());
    // While the key stays down, later polls send nothing, so only a change is reported.
    input->PollPushToTalkKey();
    EXPECT_TRUE(sip.Take().empty()) << "held: pressed once";
    display.SetAsyncKey(vplat::VK_F12, false);
    input->PollPushToTalkKey();
    EXPECT_FALSE(Button(37)->IsPressed());
    EXPECT_EQ(Calls{"talk 0"}, sip.Take());
}

// ---- clipboard -----------------------------------------------------------------------------------

TEST_F(InputTest, PastingANumberWithRepeatedDigitsEntersEveryDigit) {
    // The repeated digits in 555, 11 and 22 must each be entered, not merged with the digit before
    // them.
    ASSERT_TRUE(vplat::SetClipboardText("5551122"));
    input->OnKeyDown('V', kCtrl);
    EXPECT_EQ("5551122", DialString(1));
    Forget();
    // Shift+Insert pastes too; Ctrl+Shift+V does not.
    input->OnKeyDown('V', kCtrl | kShift);
    EXPECT_EQ("5551122", DialString(1));
    input->OnKeyDown(vplat::VK_INSERT, kShift);
    // Shift+Insert appends a second copy to the string that is already there.
    EXPECT_EQ("55511225551122", DialString(1));
}

// A clipboard far longer than any dial string: the paste stops at the dial string's limit, in
// digits (each a key press and a note to the SIP module) and in letters alike, and a second
// paste onto the full string adds nothing.
class PasteLimit : public InputTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PasteLimit, APasteStopsAtTheDialStringLimit) {
    // The true case switches to letters mode before pasting 'x' characters.
    const bool letters = GetParam();
    if (letters) {
        Type(" ");
        ASSERT_TRUE(lines->IsLettersMode());
    }
    // The clipboard text is 4096 bytes longer than the dial-string limit.
    const std::string huge(kQspMaxDialStringBytes + 4096, letters ? 'x' : '5');
    ASSERT_TRUE(vplat::SetClipboardText(huge));
    input->OnKeyDown('V', kCtrl);
    EXPECT_EQ(DialString(1).size(), kQspMaxDialStringBytes);
    // The number of notes to the SIP module is bounded by the limit, not by the size of the
    // clipboard.
    EXPECT_LE(sip.Take().size(), 3 * kQspMaxDialStringBytes);
    input->OnKeyDown('V', kCtrl);
    EXPECT_EQ(DialString(1).size(), kQspMaxDialStringBytes);
}

INSTANTIATE_TEST_SUITE_P(DigitsAndLetters, PasteLimit, ::testing::Bool());

TEST_F(InputTest, CopyTakesTheDialStringOrTheTransferDigits) {
    Type("123");
    // With no transfer under way, Ctrl+C copies the dial string.
    input->OnKeyDown('C', kCtrl);
    std::string copied;
    ASSERT_TRUE(vplat::GetClipboardText(&copied));
    EXPECT_EQ("123", copied);
    Call(2, eLineStateConnected, true);
    commands->NotifyElementPressed(19, 1);
    Type("77");
    input->OnKeyDown(vplat::VK_INSERT, kCtrl);
    ASSERT_TRUE(vplat::GetClipboardText(&copied));
    EXPECT_EQ("77", copied);
    // Typing empty text reports false.
    EXPECT_FALSE(input->TypeText(CLbString("")));
}

// ---- right-mouse menu ----------------------------------------------------------------------------

struct TShownItem {
    std::string text;
    uint32_t flags;
    uintptr_t id;
};

class RightMouseMenu : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        // The tracker stands in for the popup. It records each item, notes whether the host was
        // modal while the menu was shown, and returns choice as the selected id, where 0 selects
        // nothing.
        input->SetMenuTracker([this](vplat::HMENU menu, int32_t, int32_t, vplat::HWND) {
            shown.clear();
            for (const vplat::MenuItem& item : menu->items) shown.push_back({item.text, item.flags, item.id});
            modalWhileShown = host.modal;
            return choice;
        });
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        // Separators are listed as "-" so that the expected lists stay short.
        for (const TShownItem& item : shown) texts.push_back((item.flags & vplat::MF_SEPARATOR) ? "-" : item.text);
        return texts;
    }
    std::vector<TShownItem> shown;
    uint32_t choice = 0;
    bool modalWhileShown = false;
};

TEST_F(RightMouseMenu, ListsTheAccountsWithTheirStatesThenTheTools) {
    host.accounts[0] = MakeAccount("alice", "example.com");
    lines->NotifyRegisterForProxyID(0, 2);
    host.accounts[2] = MakeAccount("bob", "example.org");
    // An account with no domain is listed with nothing after its dash and is left unchecked.
    CQspProxyInfo incomplete = MakeAccount("carol", "");
    host.accounts[3] = incomplete;
    CQspProxyInfo direct = MakeAccount("dave", "");
    // A direct-dial account shows Direct Dial IP where the domain would go, and Direct dial as its
    // state.
    direct.m_bDirectDialIP = 1;
    host.accounts[4] = direct;
    host.diagnosticsShown = true;
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ(std::vector<std::string>(
                  {"(default) - example.com - Registered", "Proxy 2 - example.org - Registering...", "Proxy 3 - ",
                   "Proxy 4 - Direct Dial IP - Direct dial", "-", "&Audio Tuning Wizard...", "&Diagnostic Log"}),
              Texts());
    ASSERT_EQ(7u, shown.size());
    // Item ids are the account index plus one: account 0 gets id 1 and account 2 gets id 3. The
    // tools use 11 and 12.
    EXPECT_EQ(1u, shown[0].id);
    EXPECT_EQ(3u, shown[1].id);
    EXPECT_TRUE(shown[0].flags & vplat::MF_CHECKED);
    EXPECT_FALSE(shown[2].flags & vplat::MF_CHECKED) << "an incomplete account is not checked";
    EXPECT_TRUE(shown[6].flags & vplat::MF_CHECKED) << "the log is shown";
    // The host is modal while the menu is shown and no longer modal once it closes.
    EXPECT_TRUE(modalWhileShown);
    EXPECT_FALSE(host.modal);
}

TEST_F(RightMouseMenu, NothingToListShowsNoMenu) {
    QspSetSettingInt(CLbString("right_mouse_menu:show_proxy_information"), 0, false);
    QspSetSettingInt(CLbString("right_mouse_menu:show_audio_tuning_wizard"), 0, false);
    host.diagnosticsAvailable = false;
    input->ShowRightMouseMenu({10, 10});
    EXPECT_TRUE(shown.empty());
    // With nothing to list, the menu is skipped before the host is made modal.
    EXPECT_TRUE(host.Take().empty()) << "not even the modal flag was touched";
    // The log alone stands without a separator.
    host.diagnosticsAvailable = true;
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ(std::vector<std::string>{"&Diagnostic Log"}, Texts());
}

TEST_F(RightMouseMenu, ToolsRunFromTheMenu) {
    host.accounts.clear();
    // Choosing 11 runs the wizard and choosing 12 toggles the diagnostic log. Each choice happens
    // inside its own modal 1 and modal 0 pair.
    choice = 11;
    input->ShowRightMouseMenu({10, 10});
    choice = 12;
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ(Calls({"modal 1", "modal 0", "wizard", "modal 1", "modal 0", "toggle diagnostics"}), host.Take());
    // Without accounts the separator stands between the two tools.
    EXPECT_EQ(std::vector<std::string>({"&Audio Tuning Wizard...", "-", "&Diagnostic Log"}), Texts());
}

TEST_F(RightMouseMenu, ChoosingAnAccountReaddressesTheNumberByItsPrefix) {
    host.accounts[0] = MakeAccount("alice", "example.com", "8;;");
    host.accounts[1] = MakeAccount("bob", "example.org", "7;;");
    lines->NotifyLineState(1, 0, eLineStateDialTone, false);
    lines->SelectLine(1);
    // The number 8123 begins with the default account's prefix, 8.
    Line(1)->dialString = "8123";
    Forget();
    choice = 2;  // account 1
    // The 8 is removed and account 1's 7 is added, giving 7123.
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ("7123", DialString(1));
    EXPECT_EQ(Calls{"digit 1 1"}, sip.Take());
    choice = 1;  // back to the default account
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ("8123", DialString(1));
    // An account with several prefixes adds none; the old prefix still goes.
    host.accounts[2] = MakeAccount("carol", "example.net", "6;;;5;;");
    choice = 3;
    input->ShowRightMouseMenu({10, 10});
    // The old prefix 8 is removed, and an account with several prefixes adds none, so 123 is left.
    EXPECT_EQ("123", DialString(1));
}

TEST_F(RightMouseMenu, ChoosingWithoutACurrentLineTakesTheLowestFreeOne) {
    host.accounts[1] = MakeAccount("bob", "example.org", "7;;");
    lines->NotifyLineState(1, 0, eLineStateConnected, false);
    Forget();
    choice = 2;
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ("7", DialString(2));
    EXPECT_EQ(Calls{"digit 2 1"}, sip.Take());
}

TEST_F(RightMouseMenu, ChoosingADisabledAccountEnablesIt) {
    CQspProxyInfo disabled = MakeAccount("bob", "example.org");
    // Choosing the disabled account 1 enables it. The change is written to
    // general:ProxyServerEnabled1, the SIP module is told the settings changed, and the host
    // reloads its menu values last.
    disabled.m_bProxyServerEnabled = 0;
    host.accounts[1] = disabled;
    choice = 2;
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ(1, host.accounts[1].m_bProxyServerEnabled);
    EXPECT_EQ(1, QspGetSettingInt(CLbString("general:ProxyServerEnabled1"), 0));
    EXPECT_EQ(Calls{"settings changed"}, sip.Take());
    Calls calls = host.Take();
    EXPECT_EQ("reload menu values", calls.back());
}

class PinnedAccountSwitch : public RightMouseMenu {
protected:
    // Pinning general:ProxyServerEnabled1 in [permanent] makes choosing the account change nothing
    // and send nothing to the SIP module.
    const char* ExtraSettings() const override { return "[permanent]\ngeneral:ProxyServerEnabled1=1\n"; }
};

TEST_F(PinnedAccountSwitch, APinnedSwitchIsLeftAlone) {
    CQspProxyInfo disabled = MakeAccount("bob", "example.org");
    disabled.m_bProxyServerEnabled = 0;
    host.accounts[1] = disabled;
    choice = 2;
    input->ShowRightMouseMenu({10, 10});
    EXPECT_EQ(0, host.accounts[1].m_bProxyServerEnabled);
    EXPECT_TRUE(sip.Take().empty());
}

}  // namespace
