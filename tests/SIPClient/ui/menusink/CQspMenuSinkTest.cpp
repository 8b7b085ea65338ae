// The menu sink on the built-in menu (with a second account opened up), real call lines and call
// lists among recording fakes: labels, the commands, value checks through the tree, which
// settings reloads an edit causes, the ring tone preview, the address book import and export
// through the file dialogs, speed dial and calling an entry.
#include "SIPClient/ui/menusink/CQspMenuSink.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/ui/helpers/QspLaunchAtStartup.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "SIPClient/ui/lines/LinesFixture.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "platform/gui/dialog/FileDialog.h"
#include "support/LbText.h"
#include "support/ResourceText.h"

namespace {

using vtest::Str;

// Answers the sink's queries from public fields that tests set, and records each request in order
// so tests can check it; GetURLOpenerHost returns this object, so URL opening is recorded in
// `opened` as well.
class FakeSinkHost : public IQspMenuSinkHost, public IQspURLOpenerHost {
public:
    bool FindProxy(uint32_t index, CLbString* domain, bool* directDial) override {
        // An index missing from `proxies` returns false and leaves both outputs untouched.
        auto it = proxies.find(index);
        if (it == proxies.end()) return false;
        *domain = it->second.first.c_str();
        *directDial = it->second.second;
        return true;
    }
    // Appended rather than counted, so a test can tell a single reload from a repeated one.
    void ReloadSettingsByType(uint32_t type) override { reloads.push_back(type); }
    // Read by the sink: the repaint test shows call buttons are refreshed only when this is true,
    // and the entry-call test shows the selected entry is callable only then.
    bool IsMenuElementLatched() override { return latched; }
    void UpdateCallButtons() override { ++callButtonUpdates; }
    // True by default; the tests set it false to show that speed dial and entry calls do nothing
    // before the lists are filled.
    bool AreMenuListsFilled() override { return listsFilled; }
    // Both pointers stay null until SetUp fills them in, after the root and lists exist.
    CQspCallLines* GetCallLines() override { return lines; }
    CQspCallLists* GetCallLists() override { return lists; }
    bool IsAccountUpdateRunning() override { return updateRunning; }
    void StartAccountUpdate(const CLbString& url) override { updates.push_back(Str(url)); }
    void UpdateLaunchOnStartItem() override { ++launchItemUpdates; }
    void ShowDiagnosticsWindow() override { ++diagnostics; }
    void ImportAddressBook(uint32_t proxyId) override { imports.push_back(proxyId); }
    void ExportAddressBook() override { ++exports; }
    void RequestAudioTest(uint32_t test) override { audioTests.push_back(test); }
    IQspURLOpenerHost* GetURLOpenerHost() override { return this; }
    vplat::HWND GetMainWindow() override { return 0; }
    // IQspURLOpenerHost
    uint32_t GetNATMode() override { return 0; }
    void RequestCustomLoginDialog() override { opened.push_back("custom login"); }
    void OpenURLWithSessionKey(const CLbString& url) override { opened.push_back(Str(url)); }

    // Maps an account index to its domain and its direct-dial flag.
    std::map<uint32_t, std::pair<std::string, bool>> proxies;
    std::vector<uint32_t> reloads;
    bool latched = false;
    int callButtonUpdates = 0;
    bool listsFilled = true;
    CQspCallLines* lines = nullptr;
    CQspCallLists* lists = nullptr;
    bool updateRunning = false;
    std::vector<std::string> updates;
    int launchItemUpdates = 0;
    int diagnostics = 0;
    std::vector<uint32_t> imports;
    int exports = 0;
    std::vector<uint32_t> audioTests;
    std::vector<std::string> opened;
};

// The file dialogs answer with the path the test sets (empty: cancelled) and note each request.
class FakeFileDialogs : public vplat::IFileDialogs {
public:
    bool Open(vplat::OPENFILENAME* ofn) override { return Answer(ofn, "open"); }
    bool Save(vplat::OPENFILENAME* ofn) override { return Answer(ofn, "save"); }
    std::string path;
    std::vector<std::string> asked;

private:
    // The request is noted before the checks, so a cancelled or oversized answer still counts as
    // asked.
    bool Answer(vplat::OPENFILENAME* ofn, const char* kind) {
        asked.push_back(kind);
        // The path plus its terminator must fit in nMaxFile: with nMaxFile 10, paths of up to 9
        // characters are answered. An empty path acts as a cancel.
        if (path.empty() || path.size() + 1 > ofn->nMaxFile) return false;
        std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
        return true;
    }
};

using vtest::ResourceText;

// A global, because the URL log takes a plain function pointer; SetUp clears it for each test.
std::vector<std::string> g_urlLog;
void NoteURLLog(const char* line) { g_urlLog.push_back(line); }

class MenuSinkTest : public vtest::LinesFixture {
protected:
    // The order matters: defaults first, then the test INI, the config directory, the dialog and
    // log hooks, then the edited menu text, sink, root, call lists attached to the root,
    // MarkLoaded, and finally the sink and host links.
    void SetUp() override {
        vtest::LinesFixture::SetUp();
        // The built-in defaults, then the test's own INI values.
        const std::string defaults = ResourceText(130);
        QspParseIniText(defaults.c_str(), &m_store.GetIniMap(), false, false);
        // A pinned key keeps its INI value against the registry and later texts.
        Load("[general]\nDialPrefixes2=\"0049\"\nDomain2=\"pinned.example\"\n[permanent]\ngeneral:Domain2=1\n");
        // Points the XDG config home into the test's own directory; TearDown unsets it.
        setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        // The previous hooks are kept so TearDown can put them back.
        m_previousDialogs = vplat::SetFileDialogs(&dialogs);
        m_previousLog = QspSetURLLog(NoteURLLog);
        g_urlLog.clear();
        std::string menu = ResourceText(100);
        ASSERT_FALSE(menu.empty());
        // The second account is opened up, as a settings command would.
        const std::string skip = "submenu_skip_proxy_2=1";
        // Only the first occurrence is replaced, and the test stops if the built-in menu text does
        // not contain it.
        const size_t at = menu.find(skip);
        ASSERT_NE(at, std::string::npos);
        menu.replace(at, skip.size(), "submenu_skip_proxy_2=0");
        // The sink is made first because the root takes its address; the sink only learns the root
        // through SetRoot after loading.
        sink = std::make_unique<CQspMenuSink>(&host);
        root = std::make_unique<CQspRootMenu2>(sink.get());
        root->SetRowLayout(100, 10, 0);
        ASSERT_TRUE(root->LoadFromText(menu.c_str()));
        CQspCallLists::THost listHost;
        // Every account resolves to "example.com" and succeeds.
        listHost.accountDomain = [](uint32_t, CLbString* domain) {
            *domain = "example.com";
            return true;
        };
        callLists = std::make_unique<CQspCallLists>(listHost);
        // Attached before MarkLoaded, so the lists' items are part of the tree when it is marked
        // loaded.
        callLists->Attach(root.get());
        root->MarkLoaded();
        sink->SetRoot(root.get());
        host.lines = lines.get();
        host.lists = callLists.get();
    }
    // Teardown runs in reverse: the lists detach before the root goes, and the root goes before
    // the sink it points to.
    void TearDown() override {
        callLists->Detach();
        callLists.reset();
        root.reset();
        sink.reset();
        QspSetURLLog(m_previousLog);
        vplat::SetFileDialogs(m_previousDialogs);
        unsetenv("XDG_CONFIG_HOME");
        vtest::LinesFixture::TearDown();
    }

    CQspMenu2* Proxy2() { return root->FindByName(CLbString("proxy_2")); }
    CQspMenu2* Item(const char* name) { return root->FindByName(CLbString(name)); }
    // Calls the sink directly with the item's own command filter, without any key handling.
    void Command(const char* name) {
        CQspMenu2* item = Item(name);
        ASSERT_NE(item, nullptr) << name;
        sink->NotifyMenuCommand(item, item->GetCommandFilter());
    }
    // "(none)" marks a missing key, so it can be told apart from a stored empty string.
    CLbString Setting(const char* key) { return QspGetSettingString(CLbString(key), CLbString("(none)")); }
    void AddEntry(uint32_t proxy, const char* name, const char* address, const char* speedDial) {
        TQspPhoneBookEntry entry;
        entry.proxyId = proxy;
        entry.name = name;
        entry.address = address;
        entry.speedDial = speedDial;
        callLists->AddPhoneBookEntry(entry);
    }
    // Dial requests the SIP module saw.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        // rfind(prefix, 0) == 0 is a starts-with test; Take drains every request, so anything that
        // is not a dial is discarded.
        for (const std::string& r : sip.Take())
            if (r.rfind("call ", 0) == 0) calls.push_back(r);
        return calls;
    }

    FakeSinkHost host;
    FakeFileDialogs dialogs;
    std::unique_ptr<CQspMenuSink> sink;
    std::unique_ptr<CQspRootMenu2> root;
    std::unique_ptr<CQspCallLists> callLists;
    vplat::IFileDialogs* m_previousDialogs = nullptr;
    QspURLLogFn m_previousLog = nullptr;
};

// ---- labels ----------------------------------------------------------------------------------

TEST_F(MenuSinkTest, ProxyAndPhoneTypeLabels) {
    Load("[ui_messages]\nMenuProxyAutoProxy=\"Any account\"\n");
    // Index 1 has a domain, 2 is direct dial, 0 and 4 have neither, and 3 is absent, which still
    // yields "Proxy 3". Index 4294967295 is the any-account index, labelled from the overridden
    // message.
    host.proxies = {{1, {"example.com", false}}, {2, {"", true}}, {4, {"", false}}, {0, {"", false}}};
    const std::pair<uint32_t, const char*> proxies[] = {
        {4294967295u, "Any account"}, {1, "example.com"}, {2, "Direct Dial IP"},
        {0, "Default Proxy"},         {3, "Proxy 3"},     {4, "Proxy 4"},
    };
    for (const auto& [index, label] : proxies) EXPECT_EQ(Str(sink->GetProxyLabel(index)), label) << index;
    const char* const types[] = {"Work", "Home", "Mobile", "Main", "Fax", "Pager", ""};
    // Types 0 to 5 have names, while type 6 and 4294967295 give an empty label.
    for (uint32_t type = 0; type < 7; ++type) EXPECT_EQ(Str(sink->GetPhoneTypeLabel(type)), types[type]) << type;
    EXPECT_EQ(Str(sink->GetPhoneTypeLabel(4294967295u)), "");
}

TEST_F(MenuSinkTest, ProxyIndexOfAnItemComesFromTheNearestProxyEntry) {
    EXPECT_EQ(CQspMenuSink::GetMenuProxyIndex(Item("proxy_2_update_yes")), 2u);
    EXPECT_EQ(CQspMenuSink::GetMenuProxyIndex(Item("proxy_0_provider_web")), 0u);
    EXPECT_EQ(CQspMenuSink::GetMenuProxyIndex(root.get()), 0u);
    CQspMenu2 odd;
    odd.SetLabel(CLbString("proxy twelve"));
    // A label with no digits after "proxy" gives 0; "PROXY 7" shows that the word is matched
    // regardless of case.
    EXPECT_EQ(CQspMenuSink::GetMenuProxyIndex(&odd), 0u);
    odd.SetLabel(CLbString("PROXY 7"));
    EXPECT_EQ(CQspMenuSink::GetMenuProxyIndex(&odd), 7u);
}

// ---- edits through the tree ------------------------------------------------------------------

TEST_F(MenuSinkTest, EditedValuesAreCheckedBeforeTheyAreStored) {
    struct Case {
        const char* item;
        const char* typed;
        const char* key;
        const char* stored;
    } const cases[] = {
        {"proxy_2_forwardto", "bob@example.com", "general:ForwardTo2", "sip:bob@example.com"},
        {"proxy_2_forwardto", "  carol@example.org\t", "general:ForwardTo2", "sip:carol@example.org"},
        {"proxy_2_forwardto", "sip:", "general:ForwardTo2", "sip:carol@example.org"},  // refused
        {"proxy_2_voicemailserver", "sip:vm@example.com", "general:VoiceMailServer2", "sip:vm@example.com"},
        {"proxy_2_voicemailserver", "", "general:VoiceMailServer2", ""},
        {"proxy_2_server", " sip.example.com:5070 ", "general:ProxyServer2", "sip.example.com:5070"},
    };
    for (const Case& c : cases) {
        CQspMenu2* item = Item(c.item);
        ASSERT_NE(item, nullptr) << c.item;
        item->StoreValue(CLbString(c.typed));
        EXPECT_EQ(Str(Setting(c.key)), c.stored) << c.item << " <- '" << c.typed << "'";
    }
    // A phone book name edited to empty keeps the old name.
    AddEntry(0, "Bob", "sip:bob@example.com", "");
    // The added entry is expected as child 1 of the phone book.
    CQspMenu2* name = root->FindByCommandFilter(CLbString("phonebook"))
                          ->GetChildAt(1)
                          ->FindByCommandFilter(CLbString("phonebook_name"));
    ASSERT_NE(name, nullptr);
    name->StoreValue(CLbString(""));
    EXPECT_EQ(Str(name->GetValueText()), "Bob");
}

TEST_F(MenuSinkTest, LeavingAnAccountAfterTwoEditsReloadsTheAccountsOnce) {
    // Edits inside an account do not reload anything until the account is left; two edits then
    // give a single reload of type 1.
    root->SetCurrentMenu(Proxy2());
    Item("proxy_2_display_name")->StoreValue(CLbString("Bob"));
    Item("proxy_2_username")->StoreValue(CLbString("bob"));
    EXPECT_TRUE(host.reloads.empty());
    root->SetCurrentMenu(nullptr);
    EXPECT_EQ(host.reloads, (std::vector<uint32_t>{1}));
    EXPECT_EQ(Str(Setting("general:Username2")), "bob");
}

TEST_F(MenuSinkTest, SectionsAndSettingsReloadTheirModules) {
    const std::pair<const char*, std::vector<uint32_t>> cases[] = {
        {"proxy", {1}},    {"PROXY", {1}}, {"burrows", {2}}, {"hollo", {4}}, {"force_firewall_type", {2}},
        {"phonebook", {}}, {"", {}},
    };
    // The filters match regardless of case; phonebook and an empty filter reload nothing.
    for (const auto& [filter, expected] : cases) {
        CQspMenu2 boundary;
        boundary.SetCommandFilter(CLbString(filter));
        host.reloads.clear();
        sink->NotifySectionChanged(&boundary);
        EXPECT_EQ(host.reloads, expected) << filter;
    }
    host.reloads.clear();
    // A plain setting change reloads type 0.
    sink->NotifySettingChanged();
    EXPECT_EQ(host.reloads, (std::vector<uint32_t>{0}));
    // The relay's section in the built-in menu is one of those boundaries.
    CQspMenu2* relay = root->FindByCommandFilter(CLbString("burrows"));
    ASSERT_NE(relay, nullptr);
    EXPECT_TRUE(relay->HasFlag(kQspMenuBoundary));
}

TEST_F(MenuSinkTest, RepaintRequestsRefreshTheCallButtonsWhileTheMenuIsInUse) {
    sink->RequestRepaint();
    EXPECT_EQ(host.callButtonUpdates, 0);
    host.latched = true;
    // The call buttons are refreshed only while the host reports the menu element latched.
    sink->RequestRepaint();
    EXPECT_EQ(host.callButtonUpdates, 1);
}

TEST_F(MenuSinkTest, ChoosingARingToneStoresItsNameAndPlaysItOnce) {
    CQspMenu2* tone = root->FindByCommandFilter(CLbString("ringtones"));
    ASSERT_NE(tone, nullptr);
    auto* chimes = new CQspMenu2;
    chimes->SetLabel(CLbString("Chimes"));
    // The match lets the stored value chimes.wav find this child, whose label becomes the friendly
    // name.
    chimes->SetMatch(CLbString("chimes.wav"));
    chimes->SetFlags(kQspMenuParentMatch);
    tone->AddTail(chimes);
    tone->StoreValue(CLbString("chimes.wav"));
    EXPECT_EQ(Str(Setting("hollo:RingTone")), "chimes.wav");
    EXPECT_EQ(Str(Setting("hollo:RingToneFriendlyName")), "Chimes");
    // Exactly one audio test request follows the ring tone choice.
    EXPECT_EQ(host.audioTests, (std::vector<uint32_t>{6}));
    // Other items play nothing.
    Item("proxy_2_username")->StoreValue(CLbString("someone"));
    EXPECT_EQ(host.audioTests.size(), 1u);
}

// ---- commands --------------------------------------------------------------------------------

TEST_F(MenuSinkTest, ResetClearsTheAccountButLeavesPermanentSettingsAndShowsTheEntry) {
    // These are set to values the reset must change, so the assertions below prove it acted on
    // them.
    for (auto [key, value] : {std::pair<const char*, int32_t>{"general:ProxyServerEnabled2", 1},
                              {"general:ShouldRegister2", 1},
                              {"general:SendInternalIP2", 0},
                              {"general:UseVoiceMail2", 0}})
        QspSetSettingInt(CLbString(key), value, false);
    QspSetSettingString(CLbString("general:DisplayName2"), CLbString("Bob"), false);
    QspSetSettingPassword(CLbString("general:Password2"), CLbString("secret"), false);
    QspSetSettingString(CLbString("general:ForwardTo2"), CLbString("sip:x@example.com"), false);
    QspSetSettingString(CLbString("general:DialPrefixes2"), CLbString("1234"), false);
    // Reloads the items so they show the values just set before the reset.
    root->ReloadValues();
    root->SetCurrentMenu(Item("proxy_2_reset"));
    Command("proxy_2_reset_yes");
    EXPECT_EQ(QspGetSettingInt(CLbString("general:ProxyServerEnabled2"), -1), 0);
    EXPECT_EQ(Str(Setting("general:DisplayName2")), "");
    EXPECT_EQ(Str(Item("proxy_2_password")->GetValueText()), "");
    EXPECT_NE(Str(QspGetSettingPassword(CLbString("general:Password2"), CLbString())), "secret");
    // 4294967295u is -1 read as uint32, so these keys hold -1 after the reset rather than the
    // default of 5 returned for a missing key.
    EXPECT_EQ(static_cast<uint32_t>(QspGetSettingInt(CLbString("general:ShouldRegister2"), 5)), 4294967295u);
    EXPECT_EQ(static_cast<uint32_t>(QspGetSettingInt(CLbString("general:SendInternalIP2"), 5)), 4294967295u);
    EXPECT_EQ(QspGetSettingInt(CLbString("general:UseVoiceMail2"), 5), 1);
    EXPECT_EQ(Str(Setting("general:ForwardTo2")), "");
    // The dial prefixes go back to the configuration's; the pinned domain stays.
    EXPECT_EQ(Str(Setting("general:DialPrefixes2")), "0049");
    EXPECT_EQ(Str(Item("proxy_2_dialprefixes")->GetValueText()), "0049");
    // The pinned domain survives the reset.
    EXPECT_EQ(Str(Setting("general:Domain2")), "pinned.example");
    EXPECT_EQ(root->GetCurrentMenu(), Proxy2());
    // The default account is left alone.
    EXPECT_EQ(Str(Setting("general:DisplayName")), "(none)");
    // Leaving the account reports it once.
    root->SetCurrentMenu(nullptr);
    EXPECT_EQ(host.reloads, (std::vector<uint32_t>{1}));
}

TEST_F(MenuSinkTest, DecliningOrUpdatingShowsTheAccountAndUpdatesOnlyWhenNoneRuns) {
    // The expected URL shows $proxyid$ is replaced at every occurrence but only in lower case;
    // $PROXYID$ is left as is.
    Load("[general]\nUpdateUserSettingsURL2=\"https://p.example/u?id=$proxyid$&k=$PROXYID$&again=$proxyid$\"\n");
    // Both "no" answers return to the account whose confirmation was shown.
    for (const char* no : {"proxy_2_reset_no", "proxy_2_update_no"}) {
        root->SetCurrentMenu(Item(no)->GetParent());
        Command(no);
        EXPECT_EQ(root->GetCurrentMenu(), Proxy2()) << no;
    }
    root->SetCurrentMenu(Item("proxy_2_update"));
    Command("proxy_2_update_yes");
    EXPECT_EQ(host.updates, (std::vector<std::string>{"https://p.example/u?id=2&k=$PROXYID$&again=2"}));
    EXPECT_EQ(root->GetCurrentMenu(), Proxy2());
    // While an update runs nothing happens.
    host.updateRunning = true;
    root->SetCurrentMenu(Item("proxy_2_update"));
    Command("proxy_2_update_yes");
    EXPECT_EQ(host.updates.size(), 1u);
    // While an update runs, the current menu does not move either.
    EXPECT_EQ(root->GetCurrentMenu(), Item("proxy_2_update"));
    // Without an address nothing is asked, but the confirmation is left.
    host.updateRunning = false;
    root->SetCurrentMenu(Item("proxy_0_update"));
    Command("proxy_0_update_yes");
    EXPECT_EQ(host.updates.size(), 1u);
    // Only UpdateUserSettingsURL2 is configured, so account 0 has no address; the menu still goes
    // back to proxy_0.
    EXPECT_EQ(root->GetCurrentMenu(), Item("proxy_0"));
}

TEST_F(MenuSinkTest, TheProviderPageOpensOnlyByTheConfiguredAddressRules) {
    Load(
        "[general]\nProviderWebURL=\"https://p.example/$sessionID$/default\"\n"
        "ProviderWebURL2=\"https://p.example/$sessionID$/second\"\n");
    Command("proxy_2_provider_web");
    Command("proxy_0_provider_web");
    // $sessionID$ reaches OpenURLWithSessionKey unreplaced, one URL per account, in command order.
    EXPECT_EQ(host.opened, (std::vector<std::string>{"https://p.example/$sessionID$/second",
                                                     "https://p.example/$sessionID$/default"}));
    // Anything but a web address is refused, not run.
    Load("[general]\nProviderWebURL2=\"file:///etc/passwd\"\n");
    host.opened.clear();
    Command("proxy_2_provider_web");
    EXPECT_TRUE(host.opened.empty());
    ASSERT_FALSE(g_urlLog.empty());
    // The refusal writes a log line, but the line does not contain the refused path.
    EXPECT_EQ(g_urlLog.back().find("passwd"), std::string::npos);
}

TEST_F(MenuSinkTest, LaunchAtStartDiagnosticsAndUnknownCommands) {
    CQspMenu2 item;
    // Command names match regardless of case, as the mixed-case and lower-case forms show.
    sink->NotifyMenuCommand(&item, CLbString("LaunchOnWinStartYes"));
    EXPECT_TRUE(QspIsLaunchAtStartup());
    EXPECT_EQ(host.launchItemUpdates, 1);
    sink->NotifyMenuCommand(&item, CLbString("launchonwinstartno"));
    EXPECT_FALSE(QspIsLaunchAtStartup());
    EXPECT_EQ(host.launchItemUpdates, 2);
    sink->NotifyMenuCommand(&item, CLbString("showdiagnostic"));
    EXPECT_EQ(host.diagnostics, 1);
    sink->NotifyMenuCommand(&item, CLbString("no such command"));
    // A null item with the reset command must do nothing: no reload and no dialog.
    sink->NotifyMenuCommand(nullptr, CLbString("reset"));
    EXPECT_TRUE(host.reloads.empty());
    EXPECT_TRUE(dialogs.asked.empty());
}

// ---- the address book ------------------------------------------------------------------------

TEST_F(MenuSinkTest, ImportAndExportGoToTheAddressBookWithTheAccountTheMenuGives) {
    CQspMenu2* import = root->FindByCommandFilter(CLbString("import"));
    ASSERT_NE(import, nullptr);
    import->SetValue(2);  // the account the imported numbers get
    sink->NotifyMenuCommand(import, import->GetCommandFilter());
    EXPECT_EQ(host.imports, (std::vector<uint32_t>{2}));
    Command("export_phonebook");
    EXPECT_EQ(host.exports, 1);
    // The file dialogs are the address book's to open, never the menu's.
    EXPECT_TRUE(dialogs.asked.empty());
}

// ---- phone book entries and calls ------------------------------------------------------------

TEST_F(MenuSinkTest, SpeedDialFindsThePhoneBookEntry) {
    AddEntry(0, "Bob", "sip:bob@example.com", "7");
    AddEntry(3, "Carol", "sip:carol@example.org", "Home");
    struct Case {
        const char* dialled;
        bool found;
        const char* address;
        int32_t proxy;
    } const cases[] = {
        // The address comes back as the phone book shows it.
        {"7", true, "bob", 0},
        {"home", true, "carol", 3},
        {"8", false, "8", -1},
        {"", false, "", -1},
    };
    for (const Case& c : cases) {
        CLbString text(c.dialled);
        int32_t proxy = -1;
        // On a hit, the text is rewritten to the entry's address and proxy receives the entry's
        // account; on a miss both stay as they were. "home" matches the speed dial "Home"
        // regardless of case.
        EXPECT_EQ(sink->FindSpeedDial(text, &proxy), c.found) << c.dialled;
        if (c.found) {
            EXPECT_NE(Str(text).find(c.address), std::string::npos) << c.dialled << " -> " << Str(text);
        } else {
            EXPECT_EQ(Str(text), c.address) << c.dialled;
        }
        EXPECT_EQ(proxy, c.proxy) << c.dialled;
    }
    host.listsFilled = false;
    CLbString text("7");
    // With the lists not filled, even a known speed dial fails; a null proxy pointer is passed
    // here.
    EXPECT_FALSE(sink->FindSpeedDial(text, nullptr));
}

TEST_F(MenuSinkTest, CallingAnEntryDialsOnTheCurrentLineOrAFreeOne) {
    AddEntry(0, "Bob", "sip:bob@example.com", "");
    CQspMenu2* entry = root->FindByCommandFilter(CLbString("phonebook"))->GetChildAt(1);
    ASSERT_NE(entry, nullptr);
    // Drains earlier SIP requests so only this test's dials are counted.
    sip.Take();
    sink->NotifyCallEntrySelected(entry);
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("call 1 ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find("bob@example.com"), std::string::npos) << calls[0];
    // Line 1 is now busy with that call: the next entry call takes line 2.
    sink->NotifyCallEntrySelected(entry);
    calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("call 2 ", 0), 0u) << calls[0];
    // Before the lists are filled nothing is dialled.
    host.listsFilled = false;
    sink->NotifyCallEntrySelected(entry);
    // Nothing is dialled at all, not even on a free line.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(MenuSinkTest, TheSelectedEntryIsCallableOnlyWhileTheMenuIsInUse) {
    AddEntry(0, "Bob", "sip:bob@example.com", "");
    CQspMenu2* entry = root->FindByCommandFilter(CLbString("phonebook"))->GetChildAt(1);
    root->SetCurrentMenu(entry);
    sip.Take();
    // Not latched yet, so the phone book entry shown cannot be called.
    EXPECT_FALSE(sink->CanCallSelectedEntry());
    EXPECT_FALSE(sink->CallSelectedEntry());
    host.latched = true;
    EXPECT_TRUE(sink->CanCallSelectedEntry());
    EXPECT_TRUE(sink->CallSelectedEntry());
    EXPECT_EQ(Calls().size(), 1u);
    // Outside the phone book there is nothing to call.
    root->SetCurrentMenu(Proxy2());
    EXPECT_FALSE(sink->CanCallSelectedEntry());
}

TEST_F(MenuSinkTest, AReceivedCallIsAddedToThePhoneBook) {
    // Received on account 1; the last argument is the call's key.
    callLists->AddReceivedCall(1, CLbString("Dave"), CLbString("sip:dave@example.net"), CLbString("k1"));
    CQspMenu2* received = root->FindByCommandFilter(CLbString("received_calls"));
    ASSERT_NE(received, nullptr);
    CQspMenu2* call = received->GetFirstChild();
    ASSERT_NE(call, nullptr);
    sink->NotifyAddToPhoneBook(call);
    const std::vector<TQspPhoneBookEntry> entries = callLists->GetPhoneBookEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Str(entries[0].name), "Dave");
    EXPECT_EQ(entries[0].proxyId, 1u);
    EXPECT_NE(Str(entries[0].address).find("dave"), std::string::npos);
    // The new entry has type 0, its account from the received call and the caller's address.
    EXPECT_EQ(entries[0].type, 0u);
    // An item without the three fields adds nothing.
    CQspMenu2 bare;
    // A bare item lacks the name, address and account the entry needs.
    sink->NotifyAddToPhoneBook(&bare);
    EXPECT_EQ(callLists->GetPhoneBookEntries().size(), 1u);
}

}  // namespace
