// The menu, its lists and the diagnostics window as parts of the UI module: the module on the
// test's own thread with the built-in configuration on the display-free backend, its interfaces
// bound to this thread (so the loader's notice and the requests to the SIP module arrive as
// work this test runs), and a SIP module that records what it is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/menu/CQspMenu2.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "support/BuiltInSettings.h"
#include "support/PeerProcess.h"
#include "SIPClient/ui/UIModuleFixture.h"

namespace {

using namespace std::chrono_literals;

// Generous for a sanitizer build; the built-in menu loads in milliseconds.
constexpr auto kWait = 60s;

constexpr uint32_t kDiagnosticsElement = 33;
constexpr uint32_t kF9 = vplat::VK_F1 + 8;

class CMenuRecordingSIPProtocol : public CLbLifeTime, public CLbIgnoringIQspSIPProtocol {
public:
    LB_FORWARD_REFERENCE(CLbLifeTime)
    int32_t RequestCall(uint32_t line, const char* address, uint32_t accountId, const char*) override {
        calls.push_back(std::to_string(line) + " " + address + " " + std::to_string(accountId));
        return 0;
    }
    int32_t NotifySettingsChanged() override {
        ++settingsChanged;
        return 0;
    }

    std::vector<std::string> calls;
    int settingsChanged = 0;

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPProtocol, GetRegisterListHead(), kModuleGUIDText_CQspSIPProtocol)
};

class MenuWiring : public vtest::UIModuleFixture<CMenuRecordingSIPProtocol> {
protected:
    void SetUp() override {
        vtest::UIModuleFixture<CMenuRecordingSIPProtocol>::SetUp();
        // One usable account, so that entries can be dialled.
        QspSetSettingString(CLbString("general:Username"), CLbString("alice"), false);
        QspSetSettingString(CLbString("general:DisplayName"), CLbString("Alice"), false);
        QspSetSettingString(CLbString("general:Domain"), CLbString("example.com"), false);
    }
    bool Pressed(uint32_t id) { return m_ui->MainFrame().Skin().Button(id)->IsPressed(); }
    // A key, and typed text, go where the focus is, as on a desktop.
    static void Key(uint32_t vk) {
        const vplat::HWND to = vplat::GetFocus();
        vplat::SendMessage(to, vplat::WM_KEYDOWN, vk, 0);
        vplat::SendMessage(to, vplat::WM_KEYUP, vk, 0);
    }
    static void Type(const std::string& text) {
        for (char c : text) vplat::SendMessage(vplat::GetFocus(), vplat::WM_CHAR, static_cast<uintptr_t>(c), 1);
    }
    // The menu window open with the keyboard's focus, on "[Default]" of "System Settings", "SIP
    // Proxy": its first row selected.
    void OpenDefaultAccount() {
        m_ui->NotifyUIEvent(kQspElementMenu, 1);
        vplat::SetFocus(MenuWindow());
        for (uint32_t vk : {vplat::VK_DOWN, vplat::VK_DOWN, vplat::VK_DOWN, vplat::VK_RETURN, vplat::VK_DOWN,
                            vplat::VK_RETURN, vplat::VK_RETURN})
            Key(vk);
        ASSERT_EQ(Root()->GetCurrentMenu(), Root()->FindByCommandFilter(CLbString("proxy")));
    }
    // The value texts of a list's entries, first to last.
    std::vector<std::string> Entries(const char* list) {
        std::vector<std::string> texts;
        CQspMenu2* item = Root()->FindByCommandFilter(CLbString(list));
        if (item == nullptr) return {"no list " + std::string(list)};
        for (CQspMenu2* e = item->GetFirstChild(); e != nullptr; e = e->GetNextSibling())
            texts.push_back(e->GetValueText().GetUTF8());
        return texts;
    }
};

// The menu element opens the menu window on the loaded tree; the address element opens it at the
// phone book; releasing the element, or the window's own close button, hides it again.
TEST_F(MenuWiring, TheMenuElementsShowTheLoadedMenuInItsWindow) {
    Start();
    ASSERT_NE(MenuWindow(), 0u);
    EXPECT_FALSE(vplat::IsWindowVisible(MenuWindow()));
    ASSERT_TRUE(WaitLoaded());
    ASSERT_TRUE(Root()->IsLoaded());

    m_ui->NotifyUIEvent(kQspElementMenu, 1);
    EXPECT_TRUE(vplat::IsWindowVisible(MenuWindow()));
    EXPECT_EQ(Root()->GetCurrentMenu(), Root());

    // The address element takes over from the menu element and shows the phone book.
    m_ui->NotifyUIEvent(kQspElementMenuAddress, 1);
    EXPECT_TRUE(Pressed(kQspElementMenuAddress));
    EXPECT_FALSE(Pressed(kQspElementMenu));
    EXPECT_TRUE(vplat::IsWindowVisible(MenuWindow()));
    EXPECT_EQ(Root()->GetCurrentMenu(), Root()->FindByCommandFilter(CLbString("phonebook")));

    m_ui->NotifyUIEvent(kQspElementMenuAddress, 0);
    EXPECT_FALSE(vplat::IsWindowVisible(MenuWindow()));

    // Closing the window hides it and lets the main window's element go.
    m_ui->NotifyActivateMenuIfNotActive();
    EXPECT_TRUE(Pressed(kQspElementMenu));
    EXPECT_TRUE(vplat::IsWindowVisible(MenuWindow()));
    vplat::SendMessage(MenuWindow(), vplat::WM_CLOSE, 0, 0);
    EXPECT_FALSE(vplat::IsWindowVisible(MenuWindow()));
    EXPECT_FALSE(Pressed(kQspElementMenu));
}

// A person sets a proxy value with the keyboard alone: into "System Settings", "SIP Proxy",
// "[Default]", down to "Authorization User Name", the name typed into the edit box that opens
// there, Enter, and out of the section again. Keys go where the focus is, as on a desktop.
TEST_F(MenuWiring, AProxyValueIsSetWithTheKeyboard) {
    Start();
    ASSERT_TRUE(WaitLoaded());
    ASSERT_NO_FATAL_FAILURE(OpenDefaultAccount());
    for (int i = 0; i < 3; ++i) Key(vplat::VK_DOWN);
    ASSERT_NE(Root()->GetEditedItem(), nullptr);
    EXPECT_STREQ(Root()->GetEditedItem()->GetCommandFilter().GetUTF8(), "proxy_authorization_username");
    EXPECT_EQ(vplat::GetFocus(), Root()->GetEditBox());
    Type("alice-auth");
    Key(vplat::VK_RETURN);
    EXPECT_EQ(Root()->GetEditedItem(), nullptr);
    EXPECT_STREQ(QspGetSettingString(CLbString("general:AuthorizationUsername"), CLbString()).GetUTF8(), "alice-auth");
}

// Keys sent to the menu (a handset's, through the UI's interface) move its selection; before the
// tree is loaded they are dropped.
TEST_F(MenuWiring, KeysForTheMenuReachItOnceItIsLoaded) {
    Start();
    m_ui->NotifyVirtualKeyDown(vplat::VK_DOWN, 0, true);  // may come before the load: dropped
    ASSERT_TRUE(WaitLoaded());
    m_ui->NotifyUIEvent(kQspElementMenu, 1);
    CQspMenu2* first = Root()->GetSelectedChild();
    ASSERT_NE(first, nullptr);
    m_ui->NotifyVirtualKeyDown(vplat::VK_DOWN, 0, true);
    m_ui->NotifyVirtualKeyUp(vplat::VK_DOWN, 0, true);
    EXPECT_EQ(Root()->GetSelectedChild(), first->GetNextSibling());
}

// The lists fill when the tree arrives: stored calls and phone book entries appear, and a call
// placed afterwards goes to the top of the dialled list. At shutdown the lists are saved.
TEST_F(MenuWiring, TheLoadedMenuHoldsTheListsAndKeepsThemAcrossAStart) {
    QspSetSettingInt(CLbString("menu_dialed_calls:ProxyID1"), 0, false);
    QspSetSettingString(CLbString("menu_dialed_calls:CallerIDName1"), CLbString("carol"), false);
    QspSetSettingString(CLbString("menu_dialed_calls:CallerIDSIPURL1"), CLbString("carol"), false);
    QspSetSettingInt(CLbString("address_book:ProxyID1"), 0, false);
    QspSetSettingString(CLbString("address_book:CallerIDName1"), CLbString("Bob"), false);
    QspSetSettingString(CLbString("address_book:CallerIDSIPURL1"), CLbString("sip:bob@example.com"), false);
    Start();
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(Entries("dialed_calls"), (std::vector<std::string>{"carol"}));
    EXPECT_EQ(Entries("phonebook"), (std::vector<std::string>{"New Entry", "Bob"}));

    m_ui->NotifyCallRequested(2, 0, "dave", "call-key-1");
    EXPECT_EQ(Entries("dialed_calls"), (std::vector<std::string>{"dave", "carol"}));
    Stop();
    EXPECT_STREQ(QspGetSettingString(CLbString("menu_dialed_calls:CallerIDName1"), CLbString()).GetUTF8(), "dave");
    EXPECT_STREQ(QspGetSettingString(CLbString("menu_dialed_calls:CallerIDName2"), CLbString()).GetUTF8(), "carol");
    EXPECT_STREQ(QspGetSettingString(CLbString("address_book:CallerIDName1"), CLbString()).GetUTF8(), "Bob");
}

// An incoming call is listed at the top of the received calls when its caller is known, and
// its duration is written when it ends.
TEST_F(MenuWiring, AnIncomingCallIsListedWithItsDuration) {
    Start();
    ASSERT_TRUE(WaitLoaded());
    m_ui->NotifyLineState(1, 0, eLineStateIncomingWaitingForRTP, false);
    m_ui->NotifyLineCallerID(1, "Eve", "sip:eve@example.org", "call-key-eve");
    EXPECT_EQ(Entries("received_calls"), (std::vector<std::string>{"Eve"}));
    m_ui->NotifyLineState(1, 0, eLineStateConnected, false);
    m_ui->NotifyLineHungUp(1);
    CQspMenu2* entry = Root()->FindByCommandFilter(CLbString("received_calls"))->GetFirstChild();
    ASSERT_NE(entry, nullptr);
    CQspMenu2* duration = entry->FindByCommandFilter(CLbString("call_duration"));
    ASSERT_NE(duration, nullptr);
    EXPECT_STREQ(duration->GetValueText().GetUTF8(), "00:00:00");
    // The key is forgotten: the same key later starts a new entry.
    m_ui->NotifyLineState(2, 0, eLineStateIncomingWaitingForRTP, false);
    m_ui->NotifyLineCallerID(2, "Eve again", "sip:eve@example.org", "call-key-eve");
    EXPECT_EQ(Entries("received_calls"), (std::vector<std::string>{"Eve again", "Eve"}));
}

// An account entered in the menu while the phone runs is the window's as soon as the person
// leaves it: what it lacks is told, its user name becomes the phone's number on the display, and
// the calls it receives are listed and kept at exit.
TEST_F(MenuWiring, AnAccountEnteredInTheMenuTakesItsReceivedCallsAtOnce) {
    for (const char* key : {"general:Username", "general:DisplayName", "general:Domain"})
        QspDeleteSetting(CLbString(key));
    Start();
    ASSERT_TRUE(WaitLoaded());
    EXPECT_TRUE(m_ui->AccountRecords().FirstUserName().IsEmpty());
    // Its display name and user name, not its domain.
    ASSERT_NO_FATAL_FAILURE(OpenDefaultAccount());
    CQspMenu2* proxy = Root()->GetCurrentMenu();
    testing::internal::CaptureStderr();
    Key(vplat::VK_DOWN);
    Type("Alice");
    Key(vplat::VK_DOWN);
    Type("alice");
    Key(vplat::VK_RETURN);
    Key(vplat::VK_ESCAPE);
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_NE(Root()->GetCurrentMenu(), proxy) << "still in the account";
    EXPECT_NE(told.find("vantro: account 0: no domain\n"), std::string::npos) << told;
    EXPECT_TRUE(m_ui->AccountRecords().FirstUserName().IsEmpty()) << "an account without a domain has no number";

    // Back in, down to the domain; leaving the account again makes it complete.
    Key(vplat::VK_RETURN);
    ASSERT_EQ(Root()->GetCurrentMenu(), proxy);
    auto onDomain = [this] {
        CQspMenu2* edited = Root()->GetEditedItem();
        return edited != nullptr && edited->GetCommandFilter().Compare("proxy_domain") == 0;
    };
    for (int row = 0; row < 8 && !onDomain(); ++row) Key(vplat::VK_DOWN);
    ASSERT_TRUE(onDomain());
    Type("example.com");
    Key(vplat::VK_RETURN);
    Key(vplat::VK_ESCAPE);
    EXPECT_STREQ(m_ui->AccountRecords().FirstUserName().GetUTF8(), "alice");
    ASSERT_NE(m_ui->AccountRecords().Get(0, true), nullptr);

    m_ui->NotifyLineState(1, 0, eLineStateIncomingWaitingForRTP, false);
    m_ui->NotifyLineCallerID(1, "Eve", "sip:eve@example.org", "call-key-eve");
    EXPECT_EQ(Entries("received_calls"), (std::vector<std::string>{"Eve"}));
    m_ui->NotifyLineHungUp(1);
    Stop();
    EXPECT_STREQ(QspGetSettingString(CLbString("menu_received_calls:CallerIDName1"), CLbString()).GetUTF8(), "Eve");
}

// A phone book entry chosen in the menu is called: with the address element down, the dial
// button dials the selected entry, and so does a speed dial typed on the dial pad.
TEST_F(MenuWiring, APhoneBookEntryIsCalledFromTheMenuAndBySpeedDial) {
    QspSetSettingInt(CLbString("address_book:ProxyID1"), 0, false);
    QspSetSettingString(CLbString("address_book:CallerIDName1"), CLbString("Bob"), false);
    QspSetSettingString(CLbString("address_book:CallerIDSIPURL1"), CLbString("sip:bob@example.com"), false);
    QspSetSettingString(CLbString("address_book:SpeedDial1"), CLbString("7"), false);
    Start();
    ASSERT_TRUE(WaitLoaded());
    m_ui->NotifyUIEvent(kQspElementMenuAddress, 1);
    m_ui->NotifyVirtualKeyDown(vplat::VK_DOWN, 0, true);
    CQspMenu2* phoneBook = Root()->FindByCommandFilter(CLbString("phonebook"));
    ASSERT_NE(phoneBook, nullptr);
    ASSERT_NE(phoneBook->GetSelectedChild(), nullptr);
    EXPECT_STREQ(phoneBook->GetSelectedChild()->GetValueText().GetUTF8(), "Bob");

    m_ui->NotifyUIEvent(kQspElementDial, 1);
    m_ui->NotifyUIEvent(kQspElementDial, 0);
    ASSERT_TRUE(RunWork(kWait, [this] { return !m_sip->calls.empty(); }));
    ASSERT_EQ(m_sip->calls.size(), 1u);
    EXPECT_NE(m_sip->calls[0].find("bob@example.com"), std::string::npos) << m_sip->calls[0];

    m_ui->NotifyLineHungUp(1);
    m_ui->DialNumber("7");
    ASSERT_TRUE(RunWork(kWait, [this] { return m_sip->calls.size() >= 2; }));
    EXPECT_NE(m_sip->calls[1].find("bob@example.com"), std::string::npos) << m_sip->calls[1];
}

// Everything a module reports lands in the diagnostics window's log, which the diagnostics button
// (F9 on the main window), F9 in the window itself and its Log menu show and hide.
TEST_F(MenuWiring, DiagnosticsReachTheWindowAndF9TogglesIt) {
    Start();
    CQspDiagnosticsWindow& diagnostics = m_ui->Menu().Diagnostics();
    const vplat::HWND window = diagnostics.GetWindow();
    ASSERT_NE(window, 0u);
    m_ui->NotifyAddDiagnosticInformation("SEND >> REGISTER sip:example.com SIP/2.0\r\n\r\n");
    EXPECT_NE(std::string(diagnostics.GetText().GetUTF8()).find("REGISTER sip:example.com"), std::string::npos);
    EXPECT_EQ(m_ui->GetDiagnosticsText().Compare(diagnostics.GetText()), 0);
    EXPECT_FALSE(vplat::IsWindowVisible(window));

    ASSERT_NE(m_ui->MainFrame().Skin().Button(kDiagnosticsElement), nullptr);
    vplat::SendMessage(m_ui->GetMainWindow(), vplat::WM_KEYDOWN, kF9, 0);
    vplat::SendMessage(m_ui->GetMainWindow(), vplat::WM_KEYUP, kF9, 0);
    EXPECT_TRUE(vplat::IsWindowVisible(window));
    EXPECT_TRUE(diagnostics.IsVisible());
    EXPECT_NE(vplat::GetWindowText(diagnostics.GetEdit()).find("REGISTER sip:example.com"), std::string::npos);
    // Shown, later texts go straight into the window.
    m_ui->NotifyAddDiagnosticInformation("RECV << SIP/2.0 200 OK\r\n\r\n");
    EXPECT_NE(vplat::GetWindowText(diagnostics.GetEdit()).find("200 OK"), std::string::npos);

    vplat::SendMessage(window, vplat::WM_KEYDOWN, kF9, 0);
    EXPECT_FALSE(vplat::IsWindowVisible(window));

    // The log's Clear command empties it; the copy other threads read follows.
    vplat::SendMessage(window, vplat::WM_COMMAND, kQspDiagnosticsClear, 0);
    m_ui->NotifyAddDiagnosticInformation("after\r\n");
    EXPECT_STREQ(m_ui->GetDiagnosticsText().GetUTF8(), "after\r\n");
}

// A "menu" line of a settings answer ("menu:hide=1" under a section) removes the items built
// from that section, through whichever answer carries it; a line that says 0, or an answer whose
// commands are not trusted, leaves the menu as it was. One that arrives while the tree is still
// being built, or before the UI has made its windows, is kept and applied by the load.
struct TMenuCommandCase {
    const char* name;
    const char* route;  // "account": a provisioning or login answer; "balance": a balance answer
    const char* balanceAddress;
    const char* text;
    const char* when;  // "loaded", "loading" (the tree is being built) or "starting" (no windows yet)
    bool hidden;
};

void PrintTo(const TMenuCommandCase& c, std::ostream* out) { *out << c.name; }

class MenuCommands : public MenuWiring, public testing::WithParamInterface<TMenuCommandCase> {};

TEST_P(MenuCommands, AHideLineRemovesItsSectionFromTheMenu) {
    const TMenuCommandCase& c = GetParam();
    QspSetSettingString(CLbString("balance_text:href"), CLbString(c.balanceAddress), false);
    auto deliver = [&] {
        if (std::string(c.route) == "account") m_ui->NotifyProvisioningAccountCreated(c.text, false);
        else m_ui->NotifyBalanceUpdated(c.text);
    };
    const std::string when = c.when;
    if (when == "starting") deliver();
    Start();
    if (when == "starting") {
        ASSERT_TRUE(WaitLoaded());
    } else if (when == "loading") {
        // The loader's notice waits in this thread's queue: the tree is not the UI's yet.
        ASSERT_FALSE(Root()->IsLoaded());
        deliver();
        ASSERT_TRUE(WaitLoaded());
    } else {
        ASSERT_TRUE(WaitLoaded());
        ASSERT_NE(Root()->FindByName(CLbString("user_settings")), nullptr);
        deliver();
    }
    EXPECT_EQ(Root()->FindByName(CLbString("user_settings")) == nullptr, c.hidden);
    // Only the named section goes.
    EXPECT_NE(Root()->FindByName(CLbString("system_settings")), nullptr);
    EXPECT_NE(Root()->FindByCommandFilter(CLbString("phonebook")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MenuCommands,
    testing::Values(TMenuCommandCase{"AccountAnswer", "account", "", "Success=1\r\n[user_settings]\r\nmenu:hide=1\r\n",
                                     "loaded", true},
                    TMenuCommandCase{"AccountAnswerSaysZero", "account", "",
                                     "Success=1\r\n[user_settings]\r\nmenu:hide=0\r\n", "loaded", false},
                    TMenuCommandCase{"FailedAccountAnswer", "account", "",
                                     "Success=0\r\n[user_settings]\r\nmenu:hide=1\r\n", "loaded", false},
                    TMenuCommandCase{"AccountAnswerBeforeTheLoad", "account", "",
                                     "Success=1\r\n[user_settings]\r\nmenu:hide=1\r\n", "loading", true},
                    TMenuCommandCase{"BalanceOverHttps", "balance", "https://balance.example/",
                                     "Balance=1.00\r\n[user_settings]\r\nmenu:hide=1\r\n", "loaded", true},
                    TMenuCommandCase{"BalanceOverHttpsBeforeTheWindows", "balance", "https://balance.example/",
                                     "Balance=1.00\r\n[user_settings]\r\nmenu:hide=1\r\n", "starting", true},
                    TMenuCommandCase{"BalanceOverHttp", "balance", "http://balance.example/",
                                     "Balance=1.00\r\n[user_settings]\r\nmenu:hide=1\r\n", "loaded", false}),
    [](const testing::TestParamInfo<TMenuCommandCase>& info) { return std::string(info.param.name); });

// Closing while the loader still builds the tree ends promptly, and the loader's notice that
// may still arrive afterwards changes nothing.
TEST_F(MenuWiring, ClosingDuringTheLoadEndsPromptly) {
    Start();
    const auto start = std::chrono::steady_clock::now();
    Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(m_ui->Menu().Root(), nullptr);
    RunWork(0ms, [] { return false; });
    m_ui->NotifyMenuLoaded();
    EXPECT_FALSE(m_ui->Menu().AreMenuListsFilled());
}

}  // namespace
