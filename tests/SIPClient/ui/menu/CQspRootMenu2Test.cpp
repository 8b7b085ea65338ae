// The root menu as a display: keys, type-ahead, mouse and click repeat, the edit box over a row,
// hide commands and the added message, on the null display with the built-in skin.
#include <string>
#include <vector>

#include "RootMenuFixture.h"
#include "platform/Win32Values.h"

namespace {

using Strings = std::vector<std::string>;

// Ten phone book entries (more than the seven rows the built-in skin shows), an account section,
// user settings with a number and advanced settings with a command.
std::string TreeDefinition() {
    std::string text =
        "[menu_main]\nlabel=Vantro\nsubmenu1=phonebook\nsubmenu2=account\nsubmenu3=user_settings\nsubmenu4=advanced\n"
        "[phonebook]\nlabel=Phonebook\ncommand_filter=phonebook\nlefticon=3\n";
    const char* names[] = {"Anna", "Bert", "Carl", "Dora", "Emil", "Finn", "Gina", "Hugo", "peter", "Paul"};
    for (int i = 0; i < 10; ++i) {
        text += "submenu" + std::to_string(i + 1) + "=entry" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 10; ++i) {
        text += "[entry" + std::to_string(i) + "]\nlabel=" + names[i] +
                "\nflags=command,delete,add\ncommand_filter=call\nrighticon=9\n";
    }
    text +=
        "[account]\nlabel=Account\nflags=boundry\ncommand_filter=proxy\nlefticon=5\n"
        "submenu1=server\nsubmenu2=user\nsubmenu3=password\nsubmenu4=transport\n"
        "[server]\nlabel=Server\nflags=edit,string\nIniSettingToProcess=general:Server\n"
        "[user]\nlabel=\"User name\"\nflags=edit,string,editselect\nIniSettingToProcess=general:Username\n"
        "[password]\nlabel=Password\nflags=edit,password\nIniSettingToProcess=general:Password\n"
        "[transport]\nlabel=Transport\nflags=edit,dword,childmatch\nIniSettingToProcess=general:Transport\n"
        "submenu1=udp\nsubmenu2=tcp\n"
        "[udp]\nlabel=UDP\nflags=parentmatch\nmatch=0\n"
        "[tcp]\nlabel=TCP\nflags=parentmatch\nmatch=1\n"
        "[user_settings]\nlabel=\"User settings\"\nlefticon=4\nsubmenu1=volume\n"
        "[volume]\nlabel=Volume\nflags=edit,dword\nIniSettingToProcess=audio:Volume\nUpperLimit=100\n"
        "[advanced]\nlabel=Advanced\nlefticon=6\nsubmenu1=reset\n"
        "[reset]\nlabel=Reset\nflags=command\ncommand_filter=reset\n";
    return text;
}

class RootMenu : public RootMenuFixture {
protected:
    void SetUp() override {
        RootMenuFixture::SetUp();
        QspSetSettingString("general:Server", "sip.example.org", false);
        QspSetSettingString("general:Username", "alice", false);
        QspSetSettingPassword("general:Password", "s3cret", false);
        m_definition = TreeDefinition();
        MakeRoot(m_definition.c_str());
    }
    std::string m_definition;
};

// ---- Keys ----

struct KeyCase {
    const char* name;
    const char* menu;      // shown first (null: the top)
    const char* selected;  // selected first
    uint32_t key;
    uint32_t modifier;
    bool consumed;
    const char* menuAfter;
    const char* selectedAfter;
};

class RootMenuKeys : public RootMenu, public testing::WithParamInterface<KeyCase> {};

TEST_P(RootMenuKeys, MoveAsTheKeyTableSays) {
    const KeyCase& c = GetParam();
    ShowAt(c.menu, c.selected);
    EXPECT_EQ(m_root->OnKeyDown(c.key, c.modifier), c.consumed);
    EXPECT_EQ(CurrentLabel(), c.menuAfter);
    EXPECT_EQ(SelectedLabel(), c.selectedAfter);
}

// The built-in skin shows seven rows: a page moves six.
INSTANTIATE_TEST_SUITE_P(
    Table, RootMenuKeys,
    testing::Values(
        KeyCase{"DownMovesOn", nullptr, "Phonebook", vplat::VK_DOWN, 0, true, "Vantro", "Account"},
        KeyCase{"UpOnTheFirstRowWraps", nullptr, "Phonebook", vplat::VK_UP, 0, true, "Vantro", "Advanced"},
        KeyCase{"DownOnTheLastRowWraps", nullptr, "Advanced", vplat::VK_DOWN, 0, true, "Vantro", "Phonebook"},
        KeyCase{"EndGoesToTheLast", nullptr, "Phonebook", vplat::VK_END, 0, true, "Vantro", "Advanced"},
        KeyCase{"HomeGoesToTheFirst", nullptr, "Advanced", vplat::VK_HOME, 0, true, "Vantro", "Phonebook"},
        KeyCase{"RightEntersASubmenu", nullptr, "Phonebook", vplat::VK_RIGHT, 0, true, "Phonebook", "Anna"},
        KeyCase{"EnterEntersASubmenu", nullptr, "Advanced", vplat::VK_RETURN, 0, true, "Advanced", "Reset"},
        KeyCase{"SpaceEntersASubmenu", nullptr, "User settings", vplat::VK_SPACE, 0, true, "User settings", "Volume"},
        KeyCase{"LeftGoesBackToTheMenuLeft", "Phonebook", "Carl", vplat::VK_LEFT, 0, true, "Vantro", "Phonebook"},
        KeyCase{"EscapeGoesBack", "Advanced", "Reset", vplat::VK_ESCAPE, 0, true, "Vantro", "Advanced"},
        KeyCase{"EscapeOnTheTopStays", nullptr, "Account", vplat::VK_ESCAPE, 0, true, "Vantro", "Account"},
        KeyCase{"PageDownMovesARowLessThanShown", "Phonebook", "Anna", vplat::VK_NEXT, 0, true, "Phonebook", "Gina"},
        KeyCase{"PageDownStopsAtTheLast", "Phonebook", "Gina", vplat::VK_NEXT, 0, true, "Phonebook", "Paul"},
        KeyCase{"PageUpStopsAtTheFirst", "Phonebook", "Dora", vplat::VK_PRIOR, 0, true, "Phonebook", "Anna"},
        KeyCase{"TabWalksIntoTheTree", nullptr, "Phonebook", vplat::VK_TAB, 0, true, "Phonebook", "Anna"},
        KeyCase{"TabLeavesASubmenuAtItsEnd", "Advanced", "Reset", vplat::VK_TAB, 0, true, "Vantro", "Phonebook"},
        KeyCase{"ShiftTabWalksBack", "Phonebook", "Anna", vplat::VK_TAB, 1, true, "Vantro", "Phonebook"},
        KeyCase{"ShiftTabIntoThePreviousSubmenu", nullptr, "Account", vplat::VK_TAB, 1, true, "Phonebook", "Paul"},
        KeyCase{"DeleteRemovesAnEntry", "Phonebook", "Bert", vplat::VK_DELETE, 0, true, "Phonebook", "Carl"},
        KeyCase{"DeleteOnTheLastEntrySelectsTheOneBefore", "Phonebook", "Paul", vplat::VK_DELETE, 0, true, "Phonebook",
                "peter"},
        KeyCase{"DeleteLeavesAMenuThatMayNotGo", nullptr, "Account", vplat::VK_DELETE, 0, true, "Vantro", "Account"},
        KeyCase{"ALetterIsNotAKey", nullptr, "Account", 'A', 0, false, "Vantro", "Account"},
        KeyCase{"AnUnlistedKeyInsideTheRange", nullptr, "Account", vplat::VK_CAPITAL, 0, false, "Vantro", "Account"},
        KeyCase{"AKeyAboveTheRange", nullptr, "Account", vplat::VK_F1, 0, false, "Vantro", "Account"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(RootMenu, DeletedEntriesAreGoneAndNotReported) {
    ShowAt("Phonebook", "Bert");
    ASSERT_TRUE(m_root->OnKeyDown(vplat::VK_DELETE, 0));
    EXPECT_EQ(Labels(Find("Phonebook")),
              (Strings{"Anna", "Carl", "Dora", "Emil", "Finn", "Gina", "Hugo", "peter", "Paul"}));
    EXPECT_EQ(m_sink.Reports(), Strings{});
}

TEST_F(RootMenu, NothingReactsBeforeTheMenuIsLoaded) {
    MakeRoot(m_definition.c_str(), false);
    EXPECT_FALSE(m_root->OnKeyDown(vplat::VK_DOWN, 0));
    EXPECT_FALSE(m_root->OnChar('p'));
    EXPECT_FALSE(m_root->OnLButtonDown(RowPoint(1)));
    EXPECT_FALSE(m_root->OnLButtonUp(RowPoint(1)));
    EXPECT_FALSE(m_root->ClickActivate(RowPoint(1)));
    m_root->ExecuteCommand(CQspRootMenu2::kCommandSelect, false);
    m_root->GoToPhoneBook();
    EXPECT_EQ(m_root->GetCurrentMenu(), m_root.get());
    EXPECT_EQ(SelectedLabel(), "Phonebook");
    // The tree was built without reaching the user interface.
    EXPECT_EQ(m_sink.calls, Strings{});
}

TEST_F(RootMenu, EnterOnACommandRunsIt) {
    ShowAt("Advanced", "Reset");
    ASSERT_TRUE(m_root->OnKeyDown(vplat::VK_RETURN, 0));
    EXPECT_EQ(m_sink.Reports(), Strings{"NotifyMenuCommand:reset"});
    EXPECT_EQ(m_sink.lastItem, Find("Reset"));
}

TEST_F(RootMenu, ChoosingAChildStoresItsMatchInTheParent) {
    ShowAt("Account", "Transport");
    ASSERT_TRUE(m_root->OnKeyDown(vplat::VK_RETURN, 0));
    ASSERT_EQ(CurrentLabel(), "Transport");
    m_root->MoveDown(false);
    ASSERT_EQ(SelectedLabel(), "TCP");
    ASSERT_TRUE(m_root->OnKeyDown(vplat::VK_RETURN, 0));
    EXPECT_EQ(QspGetSettingInt("general:Transport", 0), 1);
    EXPECT_EQ(std::string(Find("Transport")->GetDisplayText(false).GetUTF8()), "TCP");
}

TEST_F(RootMenu, TypeAheadSelectsTheFirstRowOfThatLetterInAnyCase) {
    ShowAt("Phonebook", "Anna");
    EXPECT_TRUE(m_root->OnChar('P'));
    EXPECT_EQ(SelectedLabel(), "peter");
    EXPECT_TRUE(m_root->OnChar('h'));
    EXPECT_EQ(SelectedLabel(), "Hugo");
    // No row starts with it: the selection stays.
    EXPECT_TRUE(m_root->OnChar('z'));
    EXPECT_EQ(SelectedLabel(), "Hugo");
}

TEST_F(RootMenu, JumpsToThePhoneBookTheProxiesAndTheTop) {
    m_root->GoToPhoneBook();
    EXPECT_EQ(CurrentLabel(), "Phonebook");
    m_root->GoToProxies();
    EXPECT_EQ(CurrentLabel(), "Account");
    m_root->GoHome();
    EXPECT_EQ(m_root->GetCurrentMenu(), m_root.get());
    // A jump leaves the path selected as a walk would: the top shown again, its row is the
    // one that leads back there.
    EXPECT_EQ(SelectedLabel(), "Account");
}

TEST_F(RootMenu, CallsTheEntryTheSelectionLiesIn) {
    ShowAt(nullptr, "Account");
    EXPECT_FALSE(m_root->CanCall());
    EXPECT_FALSE(m_root->CallSelected());
    ShowAt("Phonebook", "Dora");
    EXPECT_TRUE(m_root->CanCall());
    EXPECT_TRUE(m_root->CallSelected());
    EXPECT_EQ(m_sink.Reports(), Strings{"NotifyCallEntrySelected"});
    EXPECT_EQ(m_sink.lastItem, Find("Dora"));
}

// ---- Mouse ----

TEST_F(RootMenu, TheUpCommandDoesNotWrapButTheKeyDoes) {
    ShowAt(nullptr, "Phonebook");
    EXPECT_FALSE(m_root->OnLButtonDown(CommandPoint("menu_display_command_up")));
    EXPECT_TRUE(m_root->OnLButtonUp(CommandPoint("menu_display_command_up")));
    EXPECT_EQ(SelectedLabel(), "Phonebook");
    m_root->OnKeyDown(vplat::VK_UP, 0);
    EXPECT_EQ(SelectedLabel(), "Advanced");
}

TEST_F(RootMenu, ARowClickSelectsItsItemAndADoubleClickEntersIt) {
    ShowAt("Phonebook", "Anna");
    m_root->MoveEnd();  // Paul: the list scrolls, Dora is on the top row
    ASSERT_EQ(Find("Phonebook")->GetTopRow(), 3u);
    EXPECT_TRUE(m_root->OnLButtonDown(RowPoint(1)));
    EXPECT_EQ(SelectedLabel(), "Emil");
    // Between rows there is nothing to hit.
    const TQspPoint gap{RowPoint(0).x, RowPoint(1).y - 9};
    EXPECT_FALSE(m_root->OnLButtonDown(gap));
    EXPECT_EQ(SelectedLabel(), "Emil");

    ShowAt(nullptr, "Phonebook");
    EXPECT_TRUE(m_root->ClickActivate(RowPoint(2)));
    EXPECT_EQ(CurrentLabel(), "User settings");
}

TEST_F(RootMenu, TheWheelMovesOneRowWithoutWrapping) {
    ShowAt(nullptr, "Phonebook");
    m_root->OnMouseWheel(120);
    EXPECT_EQ(SelectedLabel(), "Phonebook");
    m_root->OnMouseWheel(-120);
    m_root->OnMouseWheel(-120);
    EXPECT_EQ(SelectedLabel(), "User settings");
}

TEST_F(RootMenu, AHeldDownCommandRepeatsAfter700ThenEvery100Ms) {
    ShowAt("Phonebook", "Anna");
    m_host.now = 5000;
    EXPECT_FALSE(m_root->OnLButtonDown(CommandPoint("menu_display_command_down")));
    EXPECT_EQ(SelectedLabel(), "Bert");
    EXPECT_TRUE(m_root->IsRepeating());
    EXPECT_EQ(vplat::GetCapture(), m_window);

    struct Step {
        uint64_t at;
        const char* selected;
    } const steps[] = {
        {5700, "Bert"},  // not yet past the first interval
        {5701, "Carl"},  // first repeat
        {5801, "Carl"},  // the shorter interval has not passed
        {5802, "Dora"}, {5903, "Emil"},  {6004, "Finn"}, {6105, "Gina"},
        {6206, "Hugo"}, {6307, "peter"}, {6408, "Paul"}, {6509, "Paul"},  // the last row: no wrap
    };
    for (const Step& step : steps) {
        m_host.now = step.at;
        m_root->OnTimer();
        EXPECT_EQ(SelectedLabel(), step.selected) << "at " << step.at;
    }
    m_root->OnLButtonUp(CommandPoint("menu_display_command_down"));
    EXPECT_FALSE(m_root->IsRepeating());
    EXPECT_EQ(vplat::GetCapture(), 0u);
    m_root->MoveHome();
    m_host.now = 9000;
    m_root->OnTimer();
    EXPECT_EQ(SelectedLabel(), "Anna");
}

TEST_F(RootMenu, TheRepeatTimerReachesTheRootThroughTheMenuWindow) {
    ShowAt("Phonebook", "Anna");
    m_root->OnLButtonDown(CommandPoint("menu_display_command_down"));
    m_host.now += 701;
    vplat::SendMessage(m_window, vplat::WM_TIMER, QspMenuTimerId(), 0);
    EXPECT_EQ(SelectedLabel(), "Carl");
    // A key ends the repeat.
    m_root->OnKeyDown(vplat::VK_HOME, 0);
    EXPECT_FALSE(m_root->IsRepeating());
}

// ---- Edit box ----

TEST_F(RootMenu, SelectingAnEditableLeafOpensItsBoxAtOnce) {
    ShowAt(nullptr, "Account");
    m_root->OnKeyDown(vplat::VK_RETURN, 0);
    ASSERT_EQ(CurrentLabel(), "Account");
    EXPECT_EQ(m_root->GetEditedItem(), Find("Server"));
    EXPECT_TRUE(EditVisible());
    EXPECT_EQ(EditText(), "sip.example.org");
    EXPECT_EQ(vplat::GetFocus(), m_root->GetEditBox());
    // Right-aligned over the row, no narrower than the minimum.
    vplat::RECT box{};
    vplat::GetWindowRect(m_root->GetEditBox(), &box);
    const TQspSettingRect area = QspGetSettingRect("menu_display_area");
    EXPECT_EQ(box.right, area.x + area.width);
    EXPECT_GE(box.right - box.left, QspGetSettingInt("menu_display_entry:MinimalEditWindowWidth", 0));
    EXPECT_EQ(box.top, area.y);
}

TEST_F(RootMenu, APasswordIsMaskedInTheBoxAndOnTheRow) {
    ShowAt("Account", "Password");
    ASSERT_EQ(m_root->GetEditedItem(), Find("Password"));
    EXPECT_EQ(vplat::SendMessage(m_root->GetEditBox(), vplat::EM_GETPASSWORDCHAR, 0, 0), '*');
    // The box holds the plain text (it shows it masked); the row shows the mask.
    EXPECT_EQ(EditText(), "s3cret");
    EXPECT_EQ(std::string(Find("Password")->GetDisplayText(false).GetUTF8()), "****");
    // Moving to a row that is not edited in place closes the box.
    TypeKey(vplat::VK_DOWN);
    EXPECT_EQ(SelectedLabel(), "Transport");
    EXPECT_EQ(m_root->GetEditedItem(), nullptr);
    EXPECT_FALSE(EditVisible());
    // The next text field shows its text plainly again.
    ShowAt("Account", "Server");
    EXPECT_EQ(vplat::SendMessage(m_root->GetEditBox(), vplat::EM_GETPASSWORDCHAR, 0, 0), 0);
}

TEST_F(RootMenu, TypingReplacesTheOpeningSelectionAndEnterStores) {
    ShowAt("Account", "User name");
    ASSERT_EQ(EditText(), "alice");
    TypeText("bob");
    EXPECT_EQ(EditText(), "bob");
    TypeKey(vplat::VK_RETURN);
    EXPECT_FALSE(EditVisible());
    EXPECT_EQ(m_root->GetEditedItem(), nullptr);
    EXPECT_EQ(std::string(QspGetSettingString("general:Username", "").GetUTF8()), "bob");
    EXPECT_EQ(m_sink.Reports(), (Strings{"NotifyValueChanged:User name", "NotifySectionChanged:Account"}));
}

TEST_F(RootMenu, TypingWithoutEditSelectAppends) {
    ShowAt("Account", "Server");
    TypeText(":5070");
    EXPECT_EQ(EditText(), "sip.example.org:5070");
}

TEST_F(RootMenu, EscapeStoresNothing) {
    ShowAt("Account", "User name");
    TypeText("mallory");
    TypeKey(vplat::VK_ESCAPE);
    EXPECT_FALSE(EditVisible());
    EXPECT_EQ(m_root->GetEditedItem(), nullptr);
    EXPECT_EQ(std::string(QspGetSettingString("general:Username", "").GetUTF8()), "alice");
    EXPECT_EQ(m_sink.Reports(), Strings{});
    // The menu stays where it was.
    EXPECT_EQ(CurrentLabel(), "Account");
}

TEST_F(RootMenu, MovingAwayStoresTheChangedText) {
    ShowAt("Account", "Server");
    TypeText("x");
    TypeKey(vplat::VK_DOWN);
    EXPECT_EQ(std::string(QspGetSettingString("general:Server", "").GetUTF8()), "sip.example.orgx");
    EXPECT_EQ(m_root->GetEditedItem(), Find("User name"));
    // Unchanged text (spaces around it do not count) stores nothing.
    TypeKey(vplat::VK_UP);
    ASSERT_EQ(EditText(), "sip.example.orgx");
    m_sink.calls.clear();
    TypeText("  ");
    TypeKey(vplat::VK_DOWN);
    EXPECT_EQ(m_sink.Reports(), Strings{});
}

TEST_F(RootMenu, TabAndEnterTypedInTheBoxAreNotText) {
    ShowAt("Account", "Server");
    vplat::SendMessage(m_root->GetEditBox(), vplat::WM_CHAR, '\t', 0);
    vplat::SendMessage(m_root->GetEditBox(), vplat::WM_CHAR, '\r', 0);
    EXPECT_EQ(EditText(), "sip.example.org");
    EXPECT_EQ(vplat::SendMessage(m_root->GetEditBox(), vplat::WM_GETDLGCODE, 0, 0), vplat::DLGC_WANTALLKEYS);
    TypeKey(vplat::VK_TAB);
    EXPECT_EQ(m_root->GetEditedItem(), Find("User name"));
}

// An account's change takes effect as its field is left, not when the person leaves the
// account: each stored edit (and each choice of a listed value) reports the section once.
TEST_F(RootMenu, EachChangeInAnAccountIsReportedAsItsFieldIsLeft) {
    ShowAt("Account", "Server");
    TypeText("x");
    TypeKey(vplat::VK_DOWN);
    TypeText("y");
    TypeKey(vplat::VK_ESCAPE);  // closes the box only
    TypeText("z");              // the box is closed: type-ahead, not text
    m_root->OnKeyDown(vplat::VK_UP, 0);
    m_root->OnKeyDown(vplat::VK_LEFT, 0);
    m_sink.calls.clear();
    ShowAt("Account", "Server");
    TypeText("1");
    TypeKey(vplat::VK_DOWN);
    EXPECT_EQ(m_sink.Reports(), (Strings{"NotifyValueChanged:Server", "NotifySectionChanged:Account"}));
    TypeText("2");
    TypeKey(vplat::VK_RETURN);
    m_root->Back();
    EXPECT_EQ(m_sink.Reports(), (Strings{"NotifyValueChanged:Server", "NotifySectionChanged:Account",
                                         "NotifyValueChanged:User name", "NotifySectionChanged:Account"}));
    EXPECT_EQ(CurrentLabel(), "Vantro");

    m_sink.calls.clear();
    ShowAt("Transport", "TCP");
    m_root->OnKeyDown(vplat::VK_RETURN, 0);
    EXPECT_EQ(m_sink.Reports(), (Strings{"NotifyValueChanged:Transport", "NotifySectionChanged:Account"}));
}

// The menu closed (its button, the window manager, the phone's menu element) with a box open:
// what was typed is stored and reported then, not when the menu is next opened.
TEST_F(RootMenu, ClosingTheMenuStoresWhatWasTypedAndReportsIt) {
    ShowAt("Account", "Server");
    TypeText("x");
    m_root->CommitChanges();
    EXPECT_FALSE(EditVisible());
    EXPECT_EQ(std::string(QspGetSettingString("general:Server", "").GetUTF8()), "sip.example.orgx");
    EXPECT_EQ(m_sink.Reports(), (Strings{"NotifyValueChanged:Server", "NotifySectionChanged:Account"}));
    // Nothing changed since: closing again reports nothing.
    m_sink.calls.clear();
    m_root->CommitChanges();
    EXPECT_EQ(m_sink.Reports(), Strings{});
}

TEST_F(RootMenu, TheEditBoxIsRefocusedWhenTheWindowIsActivated) {
    ShowAt("Account", "Server");
    vplat::SetFocus(m_window);
    m_root->OnActivateWindow(vplat::WA_ACTIVE, true);  // minimised: not now
    m_root->OnTimer();
    EXPECT_EQ(vplat::GetFocus(), m_window);
    m_root->OnActivateWindow(vplat::WA_CLICKACTIVE, false);
    m_root->OnTimer();
    EXPECT_EQ(vplat::GetFocus(), m_root->GetEditBox());
}

// The menu window holds the focus for a moment after it is activated (the box gets it back on the
// next tick). Keys typed then belong to the open box: text goes in, a move moves from the field.
TEST_F(RootMenu, KeysReachingTheMenuWindowWhileTheBoxIsOpenGoIntoIt) {
    ShowAt("Account", "Server");
    vplat::SetFocus(m_window);
    TypeText("x");
    EXPECT_EQ(EditText(), "sip.example.orgx");
    EXPECT_EQ(m_root->GetEditedItem(), Find("Server"));
    EXPECT_EQ(vplat::GetFocus(), m_root->GetEditBox());
    vplat::SetFocus(m_window);
    TypeKey(vplat::VK_DOWN);
    EXPECT_EQ(std::string(QspGetSettingString("general:Server", "").GetUTF8()), "sip.example.orgx");
    EXPECT_EQ(m_root->GetEditedItem(), Find("User name"));
}

// A closed box gives the focus back to the menu window: the next key (Escape to leave the
// section) reaches the menu instead of vanishing into the hidden box.
TEST_F(RootMenu, ClosingTheBoxHandsTheFocusToTheMenuWindow) {
    for (uint32_t closing : {vplat::VK_RETURN, vplat::VK_ESCAPE}) {
        ShowAt("Account", "Server");
        ASSERT_EQ(vplat::GetFocus(), m_root->GetEditBox());
        TypeKey(closing);
        EXPECT_FALSE(EditVisible()) << closing;
        EXPECT_EQ(vplat::GetFocus(), m_window) << closing;
    }
}

TEST_F(RootMenu, TheEditBoxTakesItsColoursFromTheRoot) {
    ShowAt("Account", "Server");
    vplat::DC dc;
    intptr_t result = 0;
    ASSERT_TRUE(m_root->OnWindowMessage(vplat::WM_CTLCOLOREDIT, reinterpret_cast<uintptr_t>(&dc),
                                        static_cast<intptr_t>(m_root->GetEditBox()), &result));
    EXPECT_NE(result, 0);
    EXPECT_EQ(dc.bkColor, QspGetSettingColor("menu_display_entry_edit_box_background", 0));
    EXPECT_EQ(dc.bkMode, vplat::OPAQUE);
    // Another control's colours are not the root's business.
    EXPECT_FALSE(m_root->OnWindowMessage(vplat::WM_CTLCOLOREDIT, reinterpret_cast<uintptr_t>(&dc), 12345, &result));
}

// ---- Hide commands and the added message ----

TEST_F(RootMenu, AHideCommandRemovesTheSectionAndShowsItsParent) {
    ShowAt(nullptr, "User settings");
    ASSERT_TRUE(m_root->OnKeyDown(vplat::VK_RETURN, 0));
    ASSERT_EQ(CurrentLabel(), "User settings");
    ASSERT_EQ(m_root->GetEditedItem(), Find("Volume"));
    m_root->QueueMenuCommand("hide:user_settings");
    m_root->QueueMenuCommand("show:advanced");  // not a hide command
    m_root->QueueMenuCommand("hide");           // no colon
    m_root->QueueMenuCommand("HIDE:reset");     // the word in any case
    m_root->ApplyMenuCommands();
    EXPECT_EQ(m_root->GetCurrentMenu(), m_root.get());
    EXPECT_EQ(Labels(m_root.get()), (Strings{"Phonebook", "Account", "Advanced"}));
    EXPECT_EQ(Find("Volume"), nullptr);
    EXPECT_EQ(Find("Advanced")->GetChildCount(), 0u);
    EXPECT_EQ(SelectedLabel(), "Advanced");
    EXPECT_EQ(m_root->GetEditedItem(), nullptr);
    EXPECT_FALSE(EditVisible());
    // The queue is empty now.
    m_root->ApplyMenuCommands();
    EXPECT_EQ(Labels(m_root.get()), (Strings{"Phonebook", "Account", "Advanced"}));
}

TEST_F(RootMenu, HidingASectionAboveTheMenuOnScreenShowsWhatIsLeft) {
    ShowAt("Account", "Transport");
    m_root->OnKeyDown(vplat::VK_RETURN, 0);
    ASSERT_EQ(CurrentLabel(), "Transport");
    m_root->QueueMenuCommand("hide:account");
    m_root->ApplyMenuCommands();
    EXPECT_EQ(m_root->GetCurrentMenu(), m_root.get());
    EXPECT_EQ(Find("Account"), nullptr);
    // The display still works on what is left.
    EXPECT_TRUE(m_root->OnKeyDown(vplat::VK_TAB, 1));
    EXPECT_TRUE(m_root->OnKeyDown(vplat::VK_DOWN, 0));
}

TEST_F(RootMenu, HideCommandsWaitForTheLoadedMenu) {
    MakeRoot(m_definition.c_str(), false);
    m_root->QueueMenuCommand("hide:advanced");
    m_root->ApplyMenuCommands();
    EXPECT_NE(Find("Advanced"), nullptr);
    m_root->MarkLoaded();
    m_root->ApplyMenuCommands();
    EXPECT_EQ(Find("Advanced"), nullptr);
}

TEST_F(RootMenu, TheAddedMessageHoldsInputForItsDuration) {
    ShowAt("Phonebook", "Carl");
    m_host.now = 10000;
    EXPECT_TRUE(m_root->OnKeyDown(vplat::VK_INSERT, 0));
    EXPECT_EQ(m_sink.Reports(), Strings{"NotifyAddToPhoneBook"});
    EXPECT_EQ(m_sink.lastItem, Find("Carl"));
    EXPECT_TRUE(m_root->IsAddedMessageShowing());
    EXPECT_FALSE(m_root->OnKeyDown(vplat::VK_DOWN, 0));
    EXPECT_FALSE(m_root->OnChar('a'));
    m_host.now = 13000;
    m_root->OnTimer();
    EXPECT_TRUE(m_root->IsAddedMessageShowing());
    m_host.now = 13001;
    m_root->OnTimer();
    EXPECT_FALSE(m_root->IsAddedMessageShowing());
    EXPECT_TRUE(m_root->OnKeyDown(vplat::VK_DOWN, 0));
    EXPECT_EQ(SelectedLabel(), "Dora");
}

}  // namespace
