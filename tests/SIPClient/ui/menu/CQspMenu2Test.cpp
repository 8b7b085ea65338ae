/*
 * Tests the menu item tree, covering how it is built from INI-style definition text, how its
 * values and flags behave, how edits are stored and reported, and how the tree itself is changed.
 * Most tests use the fixture's Build to turn a definition into a CQspRootMenu2, or Load to seed
 * the settings store. They then drive items through StoreValue, Select and SetCurrentMenu. The
 * results are checked against the settings store and against the calls the fixture's sink records.
 * Build takes a second argument that controls whether the root is marked loaded, and that changes
 * whether navigation is accepted.
 */
#include "SIPClient/ui/menu/CQspMenu2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuFixture.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Flags

struct FlagCase {
    // The comma-separated flag text given to QspParseMenuFlags, and the bit mask it must produce.
    const char* text;
    uint32_t flags;
};

class MenuFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(MenuFlags, ParsesNamesExactly) {
    // The text is streamed into the failure message, so a failing row names its own input.
    EXPECT_EQ(QspParseMenuFlags(CLbString(GetParam().text)), GetParam().flags) << GetParam().text;
}

// The table pins down the parser's rules. Names are case-sensitive, so "EDIT" in "EDIT,string"
// sets nothing and only string survives. Tabs, newlines and spaces around each piece are trimmed,
// and empty pieces are skipped. A name must match whole, so "edi" is no prefix of "edit". Unknown
// names are dropped without spoiling the rest. The spelling "boundry" is the one that sets
// kQspMenuBoundary.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuFlags,
    testing::Values(FlagCase{"", 0}, FlagCase{"edit", kQspMenuEdit},
                    FlagCase{"edit , dword", kQspMenuEdit | kQspMenuDword},
                    FlagCase{"\tedit\n,\n dword ", kQspMenuEdit | kQspMenuDword}, FlagCase{"Edit", 0},  // case counts
                    FlagCase{"EDIT,string", kQspMenuString},
                    FlagCase{"edit,,dword,", kQspMenuEdit | kQspMenuDword},  // empty pieces
                    FlagCase{"editselect", kQspMenuEditSelect},              // whole names only
                    FlagCase{"edi", 0}, FlagCase{"unknown,password", kQspMenuPassword},
                    FlagCase{"boundry", kQspMenuBoundary}, FlagCase{"nolinux", kQspMenuNoLinux},
                    FlagCase{"filter,nostore", kQspMenuFilter | kQspMenuNoStore},
                    FlagCase{"edit,dword,childmatch", kQspMenuEdit | kQspMenuDword | kQspMenuChildMatch}));

// Walks the flag-name table up to its null name, OR-ing each value into a running mask. A bit
// already in the mask means two names share a flag. The changed mark must be absent from every
// entry, so no definition can set it.
TEST(MenuFlagTable, NamesAreUniqueAndTheChangedMarkHasNone) {
    uint32_t seen = 0;
    for (const TQspMenuFlagName* entry = g_QspMenuFlagNames; entry->name != nullptr; ++entry) {
        EXPECT_EQ(seen & entry->value, 0u) << entry->name;
        seen |= entry->value;
    }
    EXPECT_EQ(seen & kQspMenuChanged, 0u);
}

// ---------------------------------------------------------------------------------------------
// Building from definitions

class MenuLoad : public MenuFixture {};

// One item bound to settings:DNDEnabled takes its children from the shared yesno list through
// submenulist. childmatch on the parent and parentmatch on each choice let a choice's match string
// stand for the parent's value.
constexpr const char kYesNo[] =
    "[menu_main]\nsubmenu1=_DND_Enable_\n"
    "[_DND_Enable_]\nlabel=\"Enable DND\"\nIniSettingToProcess=settings:DNDEnabled\n"
    "flags=edit,dword,childmatch\nsubmenulist=yesno\n"
    "[yesno]\nsubmenu1=yes\nsubmenu2=no\n"
    "[yes]\nlabel=Yes\nmatch=1\nflags=parentmatch\n"
    "[no]\nlabel=No\nmatch=0\nflags=parentmatch\n";

TEST_F(MenuLoad, YesNoSettingShowsAndStoresTheChosenMatch) {
    // The setting is written before building, so the built item must take 1 from the store, not
    // from its definition.
    QspSetSettingInt(CLbString("settings:DNDEnabled"), 1, false);
    auto root = Build(kYesNo);
    ASSERT_NE(root, nullptr);
    CQspMenu2* dnd = root->FindByName(CLbString("_DND_Enable_"));
    ASSERT_NE(dnd, nullptr);
    EXPECT_EQ(Labels(dnd), (Strings{"Yes", "No"}));
    // With value 1 the Yes choice matches, so it carries left icon 1 (the tick), No carries 0, and
    // the row text is the matching child's label.
    EXPECT_EQ(dnd->GetValue(), 1u);
    EXPECT_STREQ(dnd->GetDisplayText(false), "Yes");
    EXPECT_EQ(dnd->GetChildAt(0)->GetLeftIcon(), 1);
    EXPECT_EQ(dnd->GetChildAt(1)->GetLeftIcon(), 0);

    CQspMenu2* no = dnd->GetChildAt(1);
    no->StoreValue(CLbString("1"));  // a choice itself stores nothing
    EXPECT_EQ(dnd->GetValue(), 1u);
    // Storing the No choice's match "0" into the parent writes 0 to the setting. The default of 7
    // passed to QspGetSettingInt would show through if nothing had been written.
    dnd->StoreValue(no->GetMatch());
    EXPECT_EQ(QspGetSettingInt(CLbString("settings:DNDEnabled"), 7), 0);
    EXPECT_STREQ(dnd->GetDisplayText(false), "No");
    // One stored change gives exactly two reports: the setting change first, then the value change
    // named by the item's label.
    EXPECT_EQ(m_sink.Reports(), (Strings{"NotifySettingChanged", "NotifyValueChanged:Enable DND"}));
}

TEST_F(MenuLoad, ChildListsSkipAndStop) {
    // submenu_skip_<name> decides per item: "!0" drops x, "!1" keeps y, and a plain "0" keeps b.
    // The entry "Skip", with a capital letter, also counts as a skip marker that continues the
    // numbering.
    auto root = Build(
        "[menu_main]\nsubmenu1=a\nsubmenu2=b\nsubmenu3=Skip\nsubmenu4=d\nsubmenu5=x\nsubmenu6=y\nsubmenu7=e\n"
        "submenu_skip_x=!0\nsubmenu_skip_y=!1\nsubmenu_skip_b=0\n"
        "[a]\nlabel=A\n[b]\nlabel=B\n[d]\nlabel=D\n[x]\nlabel=X\n[y]\nlabel=Y\n[e]\nlabel=E\nsubmenu1=f\nsubmenu3=g\n"
        "[f]\nlabel=F\n[g]\nlabel=G\n");
    ASSERT_NE(root, nullptr);
    // "skip" keeps the numbering going; "!0" leaves x out, "!1" keeps y.
    EXPECT_EQ(Labels(root.get()), (Strings{"A", "B", "D", "Y", "E"}));
    // An empty submenu2 ends the list although submenu3 follows.
    EXPECT_EQ(Labels(root->FindByName(CLbString("e"))), (Strings{"F"}));
}

TEST_F(MenuLoad, UnwantedItemsAreNotBuilt) {
    const char* text =
        "[menu_main]\nsubmenu1=hidden\nsubmenu2=linux_off\nsubmenu3=win_off\nsubmenu4=missing\nsubmenu5=kept\n"
        "[hidden]\nlabel=Hidden\nload=0\n[linux_off]\nlabel=L\nflags=nolinux\n"
        "[win_off]\nlabel=W\nflags=nowin32,noce,nomac\n[kept]\nlabel=K\nload=!0\n";
    // The item with load=0 is dropped and so is the nolinux one. The item flagged
    // nowin32,noce,nomac is kept, and load=!0 keeps K.
    auto root = Build(text);
    ASSERT_NE(root, nullptr);
    // A section that does not exist still makes an (empty) item.
    EXPECT_EQ(Labels(root.get()), (Strings{"W", "", "K"}));

    // A second root with SetLoadingHiddenSettings(true) set before loading also builds the load=0
    // item, while the nolinux item stays out.
    CQspRootMenu2 hidden(&m_sink);
    hidden.SetLoadingHiddenSettings(true);
    ASSERT_TRUE(hidden.LoadFromText(text));
    EXPECT_EQ(Labels(&hidden), (Strings{"Hidden", "W", "", "K"}));
}

// Two items name the same submenulist. Each must get its own child objects whose parent pointer is
// that item, so a choice stored under one never touches the other.
TEST_F(MenuLoad, SharedListGivesEachItemItsOwnChildren) {
    auto root = Build(
        "[menu_main]\nsubmenu1=one\nsubmenu2=two\n"
        "[one]\nlabel=One\nflags=dword\nsubmenulist=choices\n[two]\nlabel=Two\nflags=dword\nsubmenulist=choices\n"
        "[choices]\nsubmenu1=c0\nsubmenu2=c1\n[c0]\nlabel=Zero\nmatch=0\nflags=parentmatch\n"
        "[c1]\nlabel=One\nmatch=1\nflags=parentmatch\n");
    ASSERT_NE(root, nullptr);
    CQspMenu2* one = root->GetChildAt(0);
    CQspMenu2* two = root->GetChildAt(1);
    ASSERT_EQ(one->GetChildCount(), 2u);
    ASSERT_EQ(two->GetChildCount(), 2u);
    EXPECT_NE(one->GetChildAt(0), two->GetChildAt(0));
    EXPECT_EQ(one->GetChildAt(0)->GetParent(), one);
    EXPECT_EQ(two->GetChildAt(0)->GetParent(), two);
}

TEST_F(MenuLoad, FieldsValuesAndBoundSettings) {
    // Seeds s:num=42 and s:text=stored, so the bound items must prefer these over their value=
    // lines.
    Load("[s]\nnum=42\ntext=stored\n");
    auto root = Build(
        "[menu_main]\nsubmenu1=num\nsubmenu2=text\nsubmenu3=plain\n"
        "[num]\nlabel=\"A Number\"\nflags=edit,dword\nIniSettingToProcess=s:num\nvalue=7\nLowerLimit=1\n"
        "UpperLimit=100\nStep=3\ncommand_filter=numbers\nlefticon=260\nrighticon=9\nmatch=m\n"
        "[text]\nflags=string\nIniSettingToProcess=s:text\nvalue=initial\n"
        "[plain]\nflags=string,dword\nvalue=12\n");
    ASSERT_NE(root, nullptr);
    CQspMenu2* num = root->GetChildAt(0);
    EXPECT_STREQ(num->GetName(), "num");
    EXPECT_STREQ(num->GetLabel(), "A Number");
    EXPECT_EQ(num->GetValue(), 42u);  // the setting overrides the definition's value
    EXPECT_EQ(num->GetLowerLimit(), 1u);
    EXPECT_EQ(num->GetUpperLimit(), 100u);
    EXPECT_EQ(num->GetStep(), 3u);
    EXPECT_STREQ(num->GetCommandFilter(), "numbers");
    EXPECT_STREQ(num->GetMatch(), "m");
    // 260 is 256 + 4, so keeping the low byte leaves 4.
    EXPECT_EQ(num->GetOwnLeftIcon(), 4);  // low byte only
    EXPECT_EQ(num->GetRightIcon(), 9);
    EXPECT_STREQ(root->GetChildAt(1)->GetValueText(), "stored");
    CQspMenu2* plain = root->GetChildAt(2);
    EXPECT_EQ(plain->GetValue(), 12u);
    EXPECT_STREQ(plain->GetValueText(), "12");
    // With no UpperLimit the limit defaults to 0xFFFFFFFF, and with no Step the step defaults to
    // 1.
    EXPECT_EQ(plain->GetUpperLimit(), 0xFFFFFFFFu);
    EXPECT_EQ(plain->GetStep(), 1u);
}

// pushvalue copies the name child's text up into entry during the build. pushtype sets the right
// icon from entry's own value 3, not the type child's 2. Because entry has pushstop, the root's
// right icon stays 0.
TEST_F(MenuLoad, PushValueAndPushTypeApplyWhileBuilding) {
    auto root = Build(
        "[menu_main]\nsubmenu1=entry\n"
        "[entry]\nflags=string,dword,pushstop\nvalue=3\nsubmenu1=name\nsubmenu2=type\n"
        "[name]\nflags=string,pushvalue\nvalue=Alice\n"
        "[type]\nflags=dword,pushtype\nvalue=2\n");
    ASSERT_NE(root, nullptr);
    CQspMenu2* entry = root->GetChildAt(0);
    EXPECT_STREQ(entry->GetValueText(), "Alice");
    // The icon follows the value of the item being built (3: Main).
    EXPECT_EQ(entry->GetRightIcon(), QspPhoneTypeIcon(3));
    EXPECT_EQ(root->GetRightIcon(), 0);
}

// Each definition is refused: empty text, a null pointer, a menu_main that is itself nolinux, and
// a menu_main with load=0. Even after these repeated failures the root holds no children.
TEST_F(MenuLoad, RefusedDefinitions) {
    CQspRootMenu2 root(&m_sink);
    EXPECT_FALSE(root.LoadFromText(""));
    EXPECT_FALSE(root.LoadFromText(nullptr));
    EXPECT_FALSE(root.LoadFromText("[menu_main]\nflags=nolinux\nsubmenu1=a\n[a]\nlabel=A\n"));
    EXPECT_FALSE(root.LoadFromText("[menu_main]\nload=0\n"));
    EXPECT_EQ(root.GetChildCount(), 0u);
}

// Section a names menu_main again and section b names A. Neither reference produces an item, so
// the build ends instead of recursing: a keeps only B, and B has no children.
TEST_F(MenuLoad, LoopsInTheDefinitionEnd) {
    auto root =
        Build("[menu_main]\nsubmenu1=a\n[a]\nlabel=A\nsubmenu1=b\nsubmenu2=menu_main\n[b]\nlabel=B\nsubmenu1=A\n");
    ASSERT_NE(root, nullptr);
    CQspMenu2* a = root->GetChildAt(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Labels(a), (Strings{"B"}));
    EXPECT_EQ(a->GetChildAt(0)->GetChildCount(), 0u);
}

// Every level lists the same child ten times, and that child opens the next level's list. Eight
// levels would give 10^8 items, yet the load still succeeds with a count between 1 and
// kMaxItemsPerLoad.
TEST_F(MenuLoad, FanOutStopsAtTheItemBudget) {
    // Eight levels of ten children each would be a hundred million items.
    std::string text = "[menu_main]\nsubmenulist=l0\n";
    for (int level = 0; level < 8; ++level) {
        text += "[l" + std::to_string(level) + "]\n";
        for (int i = 1; i <= 10; ++i) {
            text += "submenu" + std::to_string(i) + "=n" + std::to_string(level) + "\n";
        }
        text += "[n" + std::to_string(level) + "]\nsubmenulist=l" + std::to_string(level + 1) + "\n";
    }
    CQspRootMenu2 root(&m_sink);
    ASSERT_TRUE(root.LoadFromText(text.c_str()));
    uint32_t count = 0;
    // GetNextInTree walks depth first and returns null after the last item, so this counts every
    // built item once.
    for (const CQspMenu2* item = root.GetFirstChild(); item != nullptr; item = item->GetNextInTree()) {
        ++count;
    }
    EXPECT_LT(count, CQspRootMenu2::kMaxItemsPerLoad);
    EXPECT_GT(count, 0u);
}

TEST_F(MenuLoad, StopRequestEndsTheBuildWithoutAMenu) {
    CQspRootMenu2 root(&m_sink);
    // The stop request is made before the load and still holds when LoadFromText runs. The build
    // then fails with no children, and it keeps failing until ClearLoadStop.
    root.RequestLoadStop();
    EXPECT_FALSE(root.LoadFromText(kYesNo));
    EXPECT_EQ(root.GetChildCount(), 0u);
    root.ClearLoadStop();
    EXPECT_TRUE(root.LoadFromText(kYesNo));
}

// Neither setting the row layout nor building calls the sink. Only MarkLoaded asks for a repaint,
// and exactly once.
TEST_F(MenuLoad, TheBuildNeverReachesTheSink) {
    CQspRootMenu2 root(&m_sink);
    root.SetRowLayout(100, 10, 0);
    ASSERT_TRUE(root.LoadFromText(kYesNo));
    EXPECT_TRUE(m_sink.calls.empty());
    root.MarkLoaded();
    EXPECT_EQ(m_sink.calls, (Strings{"RequestRepaint"}));
}

TEST_F(MenuLoad, ReloadValuesReadsTheWholeTree) {
    auto root = Build(kYesNo);
    ASSERT_NE(root, nullptr);
    CQspMenu2* dnd = root->GetChildAt(0);
    // The setting is absent at build time, so the item starts at 0. Load then writes 1, and
    // ReloadValues must re-read every bound item and ask for a single repaint.
    EXPECT_EQ(dnd->GetValue(), 0u);
    Load("[settings]\nDNDEnabled=1\n");
    EXPECT_TRUE(root->ReloadValues());
    EXPECT_EQ(dnd->GetValue(), 1u);
    EXPECT_EQ(m_sink.calls, (Strings{"RequestRepaint"}));
}

// ---------------------------------------------------------------------------------------------
// Storing values

struct SnapCase {
    // Limits, step and text for one store, with the value expected both in the item and in s:n
    // afterwards.
    uint32_t lower;
    uint32_t upper;
    uint32_t step;
    const char* input;
    uint32_t stored;
};

class MenuDwordSnap : public MenuFixture, public testing::WithParamInterface<SnapCase> {};

TEST_P(MenuDwordSnap, ClampsAndSnapsToTheStep) {
    const SnapCase& c = GetParam();
    // The definition's starting value is chosen to differ from the expected result (1 when 12345
    // is expected), so a store that did nothing cannot pass.
    std::string text = "[menu_main]\nsubmenu1=n\n[n]\nlabel=N\nflags=edit,dword\nIniSettingToProcess=s:n\nvalue=" +
                       std::to_string(c.stored == 12345 ? 1 : 12345) + "\nLowerLimit=" + std::to_string(c.lower) +
                       "\nUpperLimit=" + std::to_string(c.upper) + "\nStep=" + std::to_string(c.step) + "\n";
    auto root = Build(text.c_str());
    ASSERT_NE(root, nullptr);
    CQspMenu2* item = root->GetChildAt(0);
    item->StoreValue(CLbString(c.input));
    EXPECT_EQ(item->GetValue(), c.stored) << c.input;
    // The setting is read back as a signed int and cast, so 0xFFFFFFFF compares equal to its
    // stored bit pattern.
    EXPECT_EQ(static_cast<uint32_t>(QspGetSettingInt(CLbString("s:n"), 0)), c.stored);
}

// Stores clamp to the limits, then snap down to the step: 7 gives 6 while 8 stays, 70000 clamps to
// 65534, and 1700 with step 500 gives 1500. Text that is not a number, or one past 32 bits, reads
// as 0 and then clamps, so "abc" becomes the lower limit 2.
INSTANTIATE_TEST_SUITE_P(Table, MenuDwordSnap,
                         testing::Values(SnapCase{2, 65534, 2, "7", 6}, SnapCase{2, 65534, 2, "8", 8},
                                         SnapCase{2, 65534, 2, "70000", 65534}, SnapCase{2, 65534, 2, "abc", 2},
                                         SnapCase{1000, 0xFFFFFFFFu, 500, "1700", 1500},
                                         SnapCase{0, 0xFFFFFFFFu, 0, "7", 7},   // a step of 0 counts as 1
                                         SnapCase{0, 10, 1, "99999999999", 0},  // past 32 bits: no number
                                         SnapCase{0, 0xFFFFFFFFu, 1, "4294967295", 0xFFFFFFFFu}));

// Storing "5" and "abc" over equal values reports nothing. A real change to the string item clears
// its editselect flag and writes the new text to s:t.
TEST_F(MenuLoad, UnchangedValuesReportNothing) {
    auto root = Build(
        "[menu_main]\nsubmenu1=n\nsubmenu2=t\n[n]\nlabel=N\nflags=edit,dword\nIniSettingToProcess=s:n\n"
        "value=5\n[t]\nlabel=T\nflags=edit,string,editselect\nIniSettingToProcess=s:t\nvalue=abc\n");
    ASSERT_NE(root, nullptr);
    root->GetChildAt(0)->StoreValue(CLbString("5"));
    root->GetChildAt(1)->StoreValue(CLbString("abc"));
    EXPECT_TRUE(m_sink.Reports().empty());
    EXPECT_TRUE(root->GetChildAt(1)->HasFlag(kQspMenuEditSelect));
    root->GetChildAt(1)->StoreValue(CLbString("abd"));
    EXPECT_FALSE(root->GetChildAt(1)->HasFlag(kQspMenuEditSelect));
    EXPECT_STREQ(QspGetSettingString(CLbString("s:t"), CLbString()), "abd");
}

// The masked row shows four stars for a six-character password, while GetDisplayText(true) gives
// the plain text. The plain text only comes back through QspGetSettingPassword; the raw string in
// the store differs from it.
TEST_F(MenuLoad, PasswordsShowStarsAndStayEnciphered) {
    auto root = Build(
        "[menu_main]\nsubmenu1=p\n[p]\nlabel=Password\nflags=edit,password\n"
        "IniSettingToProcess=general:Password\n");
    ASSERT_NE(root, nullptr);
    CQspMenu2* item = root->GetChildAt(0);
    item->StoreValue(CLbString("s3cret"));
    EXPECT_STREQ(item->GetDisplayText(false), "****");
    EXPECT_STREQ(item->GetDisplayText(true), "s3cret");
    EXPECT_STREQ(QspGetSettingPassword(CLbString("general:Password"), CLbString()), "s3cret");
    EXPECT_STRNE(QspGetSettingString(CLbString("general:Password"), CLbString()), "s3cret");
}

// Username and password are copied into the burrows: keys only once settings:AutoSetBurrowAccount
// is 1. The first store, made before that, leaves the burrows username empty.
TEST_F(MenuLoad, AccountLoginFollowsIntoTheRelayWhenAsked) {
    const char* text =
        "[menu_main]\nsubmenu1=u\nsubmenu2=p\n"
        "[u]\nlabel=User\nflags=edit,string\nIniSettingToProcess=general:Username\n"
        "[p]\nlabel=Password\nflags=edit,password\nIniSettingToProcess=general:Password\n";
    auto root = Build(text);
    ASSERT_NE(root, nullptr);
    root->GetChildAt(0)->StoreValue(CLbString("alice"));
    EXPECT_STREQ(QspGetSettingString(CLbString("burrows:BurrowsUsername"), CLbString()), "");

    QspSetSettingInt(CLbString("settings:AutoSetBurrowAccount"), 1, false);
    root->GetChildAt(0)->StoreValue(CLbString("bob"));
    root->GetChildAt(1)->StoreValue(CLbString("pw"));
    EXPECT_STREQ(QspGetSettingString(CLbString("burrows:BurrowsUsername"), CLbString()), "bob");
    EXPECT_STREQ(QspGetSettingPassword(CLbString("burrows:BurrowsPassword"), CLbString()), "pw");
}

// The sink's filter is asked about both stores under the item's command_filter. A rejected empty
// value leaves both item and setting as they were: the "unset" default proves nothing was written.
// An accepted value is stored as rewritten, prefix included.
TEST_F(MenuLoad, FilterMayRewriteOrReject) {
    auto root = Build(
        "[menu_main]\nsubmenu1=f\n[f]\nlabel=F\nflags=edit,string,filter\ncommand_filter=kind\n"
        "IniSettingToProcess=s:f\nvalue=old\n");
    ASSERT_NE(root, nullptr);
    CQspMenu2* item = root->GetChildAt(0);
    m_sink.rejectEmpty = true;
    m_sink.filterPrefix = "sip:";
    item->StoreValue(CLbString(""));
    EXPECT_STREQ(item->GetValueText(), "old");
    EXPECT_STREQ(QspGetSettingString(CLbString("s:f"), CLbString("unset")), "unset");
    item->StoreValue(CLbString("a@b"));
    EXPECT_STREQ(item->GetValueText(), "sip:a@b");
    EXPECT_STREQ(QspGetSettingString(CLbString("s:f"), CLbString()), "sip:a@b");
    EXPECT_EQ(m_sink.Count("FilterValue:kind"), 2u);
}

// A key listed under [permanent] shows its value but makes the item not editable. The row can
// still be activated, but it is never edited in place.
TEST_F(MenuLoad, PermanentSettingsAreShownButNotEditable) {
    Load("[settings]\nDNDEnabled=1\n[permanent]\nsettings:DNDEnabled=1\n");
    auto root = Build(kYesNo);
    ASSERT_NE(root, nullptr);
    CQspMenu2* dnd = root->GetChildAt(0);
    EXPECT_STREQ(dnd->GetDisplayText(false), "Yes");
    EXPECT_FALSE(dnd->IsEditable());
    dnd->Select();
    EXPECT_TRUE(root->CanActivate());  // it can still be opened to see the choices
    EXPECT_FALSE(root->ShouldEditInPlace());
}

// A proxy entry is a boundary section: edits inside it are reported once, when the user leaves.
constexpr const char kProxies[] =
    "[menu_main]\nsubmenu1=proxies\n"
    "[proxies]\nlabel=\"SIP Proxy\"\nsubmenu1=proxy_0\n"
    "[proxy_0]\nlabel=[Default]\nflags=boundry\ncommand_filter=proxy\nsubmenu1=server\nsubmenu2=user\n"
    "submenu3=confirm\n"
    "[server]\nlabel=Server\nflags=edit,string\nIniSettingToProcess=general:ProxyServer\n"
    "[user]\nlabel=User\nflags=edit,string\nIniSettingToProcess=general:Username\n"
    "[confirm]\nlabel=Reset\nsubmenu1=yes\n[yes]\nlabel=Yes\nflags=command\ncommand_filter=reset\n";

// Edits inside a boundary item are reported per field at once. The section report waits until the
// current menu leaves the section. A submenu inside it still counts as inside.
TEST_F(MenuLoad, LeavingAChangedSectionReportsItOnce) {
    auto root = Build(kProxies);
    ASSERT_NE(root, nullptr);
    CQspMenu2* proxy = root->FindByName(CLbString("proxy_0"));
    root->SetCurrentMenu(proxy);
    proxy->GetChildAt(0)->StoreValue(CLbString("sip.example.org"));
    proxy->GetChildAt(1)->StoreValue(CLbString("alice"));
    EXPECT_TRUE(proxy->HasFlag(kQspMenuChanged));
    // Into a submenu of the section and back: still inside.
    root->SetCurrentMenu(proxy->GetChildAt(2));
    root->SetCurrentMenu(proxy);
    EXPECT_EQ(m_sink.Count("NotifySectionChanged"), 0u);
    root->SetCurrentMenu(proxy->GetParent());
    // A null current menu falls back to the root, and leaving the section clears the changed mark.
    root->SetCurrentMenu(nullptr);
    EXPECT_EQ(m_sink.Reports(),
              (Strings{"NotifyValueChanged:Server", "NotifyValueChanged:User", "NotifySectionChanged:[Default]"}));
    EXPECT_FALSE(proxy->HasFlag(kQspMenuChanged));
    EXPECT_EQ(root->GetCurrentMenu(), root.get());
}

TEST_F(MenuLoad, NothingMovesBeforeTheMenuIsLoaded) {
    // Passing false leaves the root unloaded, so SetCurrentMenu is ignored and the root stays
    // current.
    auto root = Build(kProxies, false);
    ASSERT_NE(root, nullptr);
    root->SetCurrentMenu(root->GetChildAt(0));
    EXPECT_EQ(root->GetCurrentMenu(), root.get());
}

// The phone book's template entry: editing any of its fields makes a new entry.
constexpr const char kPhoneBook[] =
    "[menu_main]\nsubmenu1=phonebook\n"
    "[phonebook]\nlabel=Phonebook\ncommand_filter=phonebook\nsubmenu1=entry\n"
    "[entry]\nvalue=\"New Entry\"\nflags=string,new,delete,command,pushstop\ncommand_filter=call\n"
    "submenu1=name\nsubmenu2=number\nsubmenu3=type\n"
    "[name]\nlabel=Name\nvalue=\"New Entry\"\nflags=edit,string,filter,pushvalue,editselect\n"
    "command_filter=phonebook_name\n"
    "[number]\nlabel=Number\nflags=edit,string\ncommand_filter=caller_id_sip_url\n"
    "[type]\nlabel=Type\nflags=edit,dword,childmatch,pushtype,displayphone\ncommand_filter=phonebook_type\n";

// entry carries the new flag. Storing into one of its fields clones the whole entry into the book,
// and the clone drops the new flag, may be deleted and has no name. The template keeps its own
// texts, and the clone becomes the current menu with the same row selected.
TEST_F(MenuLoad, EditingTheTemplateMakesANewEntry) {
    auto root = Build(kPhoneBook);
    ASSERT_NE(root, nullptr);
    CQspMenu2* book = root->GetChildAt(0);
    CQspMenu2* entry = book->GetChildAt(0);
    CQspMenu2* name = entry->GetChildAt(0);
    root->SetCurrentMenu(entry);
    name->Select();
    // Neither the template nor its fields may be deleted.
    EXPECT_FALSE(entry->CanDelete());
    EXPECT_FALSE(name->CanDelete());

    name->StoreValue(CLbString("Alice"));
    ASSERT_EQ(book->GetChildCount(), 2u);
    CQspMenu2* copy = book->GetChildAt(1);
    EXPECT_FALSE(copy->HasFlag(kQspMenuNew));
    EXPECT_TRUE(copy->CanDelete());
    EXPECT_STREQ(copy->GetValueText(), "Alice");  // pushed up from the name
    EXPECT_STREQ(copy->GetChildAt(0)->GetValueText(), "Alice");
    EXPECT_FALSE(copy->GetChildAt(0)->HasFlag(kQspMenuEditSelect));
    EXPECT_TRUE(copy->GetName().IsEmpty());
    // The template keeps its values; the user now sees the new entry, on the same row.
    EXPECT_STREQ(entry->GetValueText(), "New Entry");
    EXPECT_STREQ(name->GetValueText(), "New Entry");
    EXPECT_TRUE(name->HasFlag(kQspMenuEditSelect));
    EXPECT_EQ(root->GetCurrentMenu(), copy);
    EXPECT_EQ(copy->GetSelectedChild(), copy->GetChildAt(0));
    EXPECT_EQ(m_sink.Count("FilterValue:phonebook_name"), 2u);

    // Editing the copy changes only the copy.
    copy->GetChildAt(2)->StoreValue(CLbString("2"));
    EXPECT_EQ(book->GetChildCount(), 2u);
    EXPECT_EQ(copy->GetRightIcon(), QspPhoneTypeIcon(2));
    EXPECT_EQ(copy->GetChildAt(2)->GetRightIcon(), QspPhoneTypeIcon(2));
    EXPECT_EQ(book->GetRightIcon(), 0);  // stops at the entry
    EXPECT_STREQ(copy->GetChildAt(2)->GetDisplayText(false), "type#2");
}

// When the filter rejects the edit, no clone is made and the book keeps only its template.
TEST_F(MenuLoad, ARejectedTemplateEditMakesNoEntry) {
    auto root = Build(kPhoneBook);
    ASSERT_NE(root, nullptr);
    m_sink.rejectEmpty = true;
    root->FindByName(CLbString("name"))->StoreValue(CLbString(""));
    EXPECT_EQ(root->GetChildAt(0)->GetChildCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Display

TEST_F(MenuLoad, DisplayTextByKind) {
    // displayproxy formats a dword through the proxy form, and a plain dword prints the full
    // unsigned range. An item with no value flags shows an empty text even with value=x.
    auto root = Build(
        "[menu_main]\nsubmenu1=proxy\nsubmenu2=num\nsubmenu3=none\nsubmenu4=choice\n"
        "[proxy]\nflags=dword,displayproxy\nvalue=3\n[num]\nflags=dword\nvalue=4294967295\n[none]\nvalue=x\n"
        "[choice]\nflags=string,childmatch\nvalue=b\nsubmenu1=ca\nsubmenu2=cb\nsubmenu3=cc\n"
        "[ca]\nlabel=Alpha\nmatch=a\nflags=parentmatch\n[cb]\nlabel=Beta\nmatch=B\nflags=parentmatch\n"
        "[cc]\nlabel=Always\nflags=checked\n");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetChildAt(0)->GetDisplayText(false), "proxy#3");
    EXPECT_STREQ(root->GetChildAt(1)->GetDisplayText(false), "4294967295");
    EXPECT_STREQ(root->GetChildAt(2)->GetDisplayText(false), "");
    // Matching ignores case; the last child that shows the tick wins.
    CQspMenu2* choice = root->GetChildAt(3);
    EXPECT_EQ(choice->GetChildAt(1)->GetLeftIcon(), 1);
    EXPECT_STREQ(choice->GetDisplayText(false), "Always");
    // With the checked child cleared, the matching child Beta is the last ticked row, so its label
    // becomes the display text.
    choice->GetChildAt(2)->ClearFlags(kQspMenuChecked);
    EXPECT_STREQ(choice->GetDisplayText(false), "Beta");
    choice->GetChildAt(0)->SetLeftIcon(5);  // an icon of its own is not the tick
    EXPECT_EQ(choice->GetChildAt(0)->GetLeftIcon(), 5);
    EXPECT_STREQ(choice->GetDisplayText(false), "Beta");
}

// Per row, the table checks whether activation and in-place editing are allowed: a submenu
// activates but is not edited in place, an editable leaf does both, a command only activates, and
// a read-only string leaf does neither.
TEST_F(MenuLoad, ActivationPredicates) {
    auto root = Build(
        "[menu_main]\nsubmenu1=sub\nsubmenu2=leaf\nsubmenu3=cmd\nsubmenu4=ro\n"
        "[sub]\nlabel=Sub\nsubmenu1=leaf\n[leaf]\nlabel=Leaf\nflags=edit,string\n"
        "[cmd]\nlabel=Cmd\nflags=command\n[ro]\nlabel=ReadOnly\nflags=string\n");
    ASSERT_NE(root, nullptr);
    struct Row {
        uint32_t index;
        bool activate;
        bool inPlace;
    };
    for (Row row : {Row{0, true, false}, Row{1, true, true}, Row{2, true, false}, Row{3, false, false}}) {
        root->GetChildAt(row.index)->Select();
        EXPECT_EQ(root->CanActivate(), row.activate) << row.index;
        EXPECT_EQ(root->ShouldEditInPlace(), row.inPlace) << row.index;
    }
}

// ---------------------------------------------------------------------------------------------
// Tree operations

class MenuTree : public MenuFixture {
protected:
    // Allocates with new; the test either hands the item to a parent or deletes it itself once it
    // is detached.
    static CQspMenu2* Item(const char* label) {
        auto* item = new CQspMenu2();
        item->SetLabel(CLbString(label));
        return item;
    }
};

// AddSorted compares bytes, so "B" (0x42) goes before "a" (0x61), and an equal label goes after
// the existing one. That keeps the first "b" at index 3 once "z" is put at the head, and that
// first "b" stays selected.
TEST_F(MenuTree, AddSortedKeepsBytewiseOrder) {
    CQspMenu2 list;
    for (const char* label : {"b", "a", "B", "c", "b"}) {
        list.AddSorted(Item(label));
    }
    EXPECT_EQ(Labels(&list), (Strings{"B", "a", "b", "b", "c"}));
    list.AddHead(Item("z"));
    EXPECT_EQ(Labels(&list).front(), "z");
    EXPECT_EQ(list.GetSelectedChild(), list.GetChildAt(3));  // the first one linked stays selected
}

// Detaching the selected item moves the selection to its previous sibling. When nothing precedes
// it, the clamp picks the new first child. A detached item has no parent and is deleted by the
// caller.
TEST_F(MenuTree, DetachHandsTheSelectionToThePreviousSibling) {
    CQspMenu2 list;
    for (const char* label : {"a", "b", "c"}) {
        list.AddTail(Item(label));
    }
    CQspMenu2* b = list.GetChildAt(1);
    b->Select();
    b->Detach();
    EXPECT_EQ(list.GetSelectedChild(), list.GetChildAt(0));
    EXPECT_EQ(b->GetParent(), nullptr);
    delete b;
    CQspMenu2* a = list.GetChildAt(0);
    a->Detach();
    EXPECT_EQ(list.GetSelectedChild(), list.GetChildAt(0));  // none left before it: clamp takes the first
    EXPECT_STREQ(list.GetSelectedChild()->GetLabel(), "c");
    delete a;
    EXPECT_EQ(list.GetChildCount(), 1u);
}

TEST_F(MenuTree, ClampKeepsTheSelectionVisible) {
    CQspRootMenu2 root(&m_sink);
    // Selecting row 7 with three visible rows sets the top row to 7 - 3 + 1 = 5, row 9 gives 7,
    // and row 2, above the top, becomes the top itself.
    root.SetRowLayout(34, 10, 2);  // (34 - 10) / 12 + 1 = 3 rows
    EXPECT_EQ(root.GetVisibleRows(), 3);
    for (int i = 0; i < 10; ++i) {
        root.AddTail(Item(std::to_string(i).c_str()));
    }
    EXPECT_EQ(root.GetScrollState(), 2u);
    root.GetChildAt(7)->Select();
    EXPECT_EQ(root.GetTopRow(), 5u);
    EXPECT_EQ(root.GetScrollState(), 3u);
    root.GetChildAt(9)->Select();
    EXPECT_EQ(root.GetTopRow(), 7u);
    EXPECT_EQ(root.GetScrollState(), 1u);
    root.GetChildAt(2)->Select();
    EXPECT_EQ(root.GetTopRow(), 2u);

    // Without a root nothing scrolls.
    CQspMenu2 loose;
    loose.AddTail(Item("x"));
    loose.AddTail(Item("y"));
    loose.GetChildAt(1)->Select();
    EXPECT_EQ(loose.GetTopRow(), 0u);
}

// Lookups differ in case handling. FindByName and FindByCommandFilter match exactly, so "call"
// misses "Call". Ancestor searches by command filter ignore case. FindCommandAncestor also
// requires the command flag, and FindOutermostAncestorWithFlag skips c1's own flag to return C.
TEST_F(MenuTree, TreeOrderAndLookups) {
    auto root = Build(
        "[menu_main]\nsubmenu1=a\nsubmenu2=d\n"
        "[a]\nlabel=A\ncommand_filter=Call\nflags=command\nsubmenu1=b\nsubmenu2=c\n"
        "[b]\nlabel=B\ncommand_filter=x\n[c]\nlabel=C\nflags=boundry\nsubmenu1=c1\n"
        "[c1]\nlabel=C1\nflags=boundry\n[d]\nlabel=D\ncommand_filter=x\n");
    ASSERT_NE(root, nullptr);
    std::vector<std::string> forward;
    for (const CQspMenu2* item = root->GetFirstChild(); item != nullptr; item = item->GetNextInTree()) {
        forward.push_back(item->GetLabel().GetUTF8());
    }
    EXPECT_EQ(forward, (Strings{"A", "B", "C", "C1", "D"}));
    std::vector<std::string> backward;
    // GetPreviousInTree reverses the depth-first order and arrives at the root last, so the loop
    // stops there.
    for (const CQspMenu2* item = root->GetLastChild(); item != root.get(); item = item->GetPreviousInTree()) {
        backward.push_back(item->GetLabel().GetUTF8());
    }
    EXPECT_EQ(backward, (Strings{"D", "C1", "C", "B", "A"}));

    CQspMenu2* c1 = root->FindByName(CLbString("c1"));
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(root->FindByName(CLbString("C1")), nullptr);                     // names exactly
    EXPECT_STREQ(root->FindByCommandFilter(CLbString("x"))->GetLabel(), "B");  // depth first
    EXPECT_EQ(root->FindByCommandFilter(CLbString("call")), nullptr);
    EXPECT_STREQ(c1->FindAncestorByCommandFilter(CLbString("CALL"))->GetLabel(), "A");
    EXPECT_STREQ(c1->FindCommandAncestor(CLbString("call"))->GetLabel(), "A");
    EXPECT_EQ(root->FindByName(CLbString("b"))->FindCommandAncestor(CLbString("x")), nullptr);  // not a command
    EXPECT_STREQ(c1->FindOutermostAncestorWithFlag(kQspMenuBoundary)->GetLabel(), "C");
    EXPECT_EQ(c1->GetRoot(), root.get());
    EXPECT_EQ(c1->GetIndexInParent(), 0);
    EXPECT_EQ(root->GetIndexInParent(), -1);
    EXPECT_EQ(root->GetChildAt(5), nullptr);
}

// Clone copies the subtree unparented, without the new flag, with the tag text. It reports through
// tracked the copy of the given item, and keeps that copy selected.
TEST_F(MenuTree, CloneCopiesTheSubtreeAndTracksAnItem) {
    auto root = Build(kPhoneBook);
    ASSERT_NE(root, nullptr);
    CQspMenu2* entry = root->FindByName(CLbString("entry"));
    CQspMenu2* number = root->FindByName(CLbString("number"));
    entry->SetTagText(CLbString("tag"));
    number->Select();
    CQspMenu2* tracked = nullptr;
    CQspMenu2* copy = entry->Clone(number, &tracked);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(tracked, nullptr);
    EXPECT_EQ(tracked->GetParent(), copy);
    EXPECT_STREQ(tracked->GetCommandFilter(), "caller_id_sip_url");
    EXPECT_EQ(copy->GetSelectedChild(), tracked);
    EXPECT_STREQ(copy->GetTagText(), "tag");
    EXPECT_EQ(copy->GetFlags(), entry->GetFlags() & ~kQspMenuNew);
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(Labels(copy), Labels(entry));
    delete copy;

    CQspMenu2 loose;
    // A null item to track gives no clone and resets tracked to null.
    EXPECT_EQ(loose.CloneIntoParent(nullptr, &tracked), nullptr);
    EXPECT_EQ(tracked, nullptr);
}

// Deleting the item on screen unlinks it from its parent, makes the parent current and leaves no
// selection in the now-empty list.
TEST_F(MenuTree, DestroyingTheMenuOnScreenFallsBackToItsParent) {
    auto root = Build(kProxies);
    ASSERT_NE(root, nullptr);
    CQspMenu2* proxies = root->GetChildAt(0);
    root->SetCurrentMenu(proxies->GetChildAt(0));
    delete proxies->GetChildAt(0);
    EXPECT_EQ(root->GetCurrentMenu(), proxies);
    EXPECT_EQ(proxies->GetChildCount(), 0u);
    EXPECT_EQ(proxies->GetSelectedChild(), nullptr);
}

}  // namespace

// What a row says: a setting shows its value, a command's number (the account an import is
// for) is not shown as one.
TEST_F(MenuLoad, RowTextsShowValuesButNotACommandsNumber) {
    // A dword command shows only its label. A dword setting shows label, colon and value, but only
    // the colon while it is being edited. An empty string setting shows its label alone.
    auto root = Build(
        "[menu_main]\nsubmenu1=imp\nsubmenu2=port\nsubmenu3=name\n"
        "[imp]\nlabel=\"Import for Default Proxy\"\nflags=command,dword\nvalue=0\ncommand_filter=import\n"
        "[port]\nlabel=Port\nflags=edit,dword\nvalue=5060\n"
        "[name]\nlabel=Name\nflags=edit,string\n");
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* item;
        bool edited;
        const char* text;
    } const cases[] = {
        {"imp", false, "Import for Default Proxy"},
        {"port", false, "Port: 5060"},
        {"port", true, "Port:"},
        {"name", false, "Name"},
    };
    for (const Case& c : cases) {
        CQspMenu2* item = root->FindByName(CLbString(c.item));
        ASSERT_NE(item, nullptr) << c.item;
        EXPECT_STREQ(CQspRootMenu2::RowText(*item, c.edited, 1).GetUTF8(), c.text) << c.item;
    }
}
