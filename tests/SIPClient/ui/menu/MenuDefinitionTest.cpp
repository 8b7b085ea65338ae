// The built-in menu definition (INI resource 100): it builds, it holds the tree the user
// interface relies on, and every setting it binds is one the program reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "MenuFixture.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "support/ResourceText.h"

namespace {

constexpr uint32_t kMenuResource = 100;
constexpr uint32_t kDefaultsResource = 130;

using Strings = std::vector<std::string>;

using vtest::ResourceText;

// The string literals of the form "section:Key" in the program's sources (the menu's own folder
// left out, so that the menu cannot vouch for itself): the settings the code asks for by name.
std::set<std::string> KeysNamedInSources() {
    std::set<std::string> keys;
    const std::filesystem::path top = std::filesystem::path(VANTRO_SOURCE_DIR) / "SIPClient";
    const std::filesystem::path own = top / "ui" / "menu";
    const std::regex literal("\"([A-Za-z0-9_]+:[A-Za-z_][A-Za-z0-9_]*)\"");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) {
            continue;
        }
        if (path.parent_path() == own) {
            continue;
        }
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
            // Each match contributes only its capture group, the text between the quotes, so the
            // set holds keys such as general:ProxyServer without quote marks, and a key met in
            // several files is kept once.
            keys.insert((*it)[1]);
        }
    }
    return keys;
}

// Each test starts with the built-in defaults loaded and with the menu text kept in m_menu, which
// tests either build into a tree or parse as plain INI entries.
class MenuDefinition : public MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        // Both resources are read afresh for every test, and either one being empty stops SetUp
        // before anything is built from it.
        m_defaults = ResourceText(kDefaultsResource);
        m_menu = ResourceText(kMenuResource);
        ASSERT_FALSE(m_defaults.empty());
        ASSERT_FALSE(m_menu.empty());
        // The defaults are loaded before any test builds the menu, so items bound to settings
        // start from the built-in values rather than from nothing.
        Load(m_defaults.c_str());
    }

    // Every item of the built tree, depth first.
    static std::vector<CQspMenu2*> Items(CQspMenu2* root) {
        std::vector<CQspMenu2*> items;
        // GetNextInTree continues from the root's first child in depth-first order, so the root
        // itself is never part of the list, and the walk ends when it returns null.
        for (CQspMenu2* item = root->GetFirstChild(); item != nullptr; item = item->GetNextInTree()) {
            items.push_back(item);
        }
        return items;
    }

    static Strings Filters(const CQspMenu2* menu) {
        Strings filters;
        // The loop ends at the first null child, so the result lists only direct children in
        // order; a child with no command filter adds an empty string, which the account check
        // below relies on.
        for (uint32_t i = 0; const CQspMenu2* child = menu->GetChildAt(i); ++i) {
            filters.push_back(child->GetCommandFilter().GetUTF8());
        }
        return filters;
    }

    std::string m_defaults;
    std::string m_menu;
};

TEST_F(MenuDefinition, BuildsTheOutlinedTree) {
    auto root = Build(m_menu.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Labels(root.get()),
              (Strings{"Recent Calls", "Phonebook", "User Settings", "System Settings", "Advanced System Settings"}));
    // The top-level items carry left icons numbered upward from 2, so Recent Calls has 2 and
    // Advanced System Settings has 6.
    uint8_t icon = 2;
    for (uint32_t i = 0; i < root->GetChildCount(); ++i) {
        EXPECT_EQ(root->GetChildAt(i)->GetLeftIcon(), icon++);
    }

    // The lists the running program fills, and the hide target the display's tests name.
    for (const char* filter : {"received_calls", "dialed_calls", "phonebook", "speaker_audio_device",
                               "microphone_audio_device", "ring_audio_device", "usb_devices", "ringtones",
                               "launchonwinstart", "export", "showdiagnostic", "force_firewall_type"}) {
        EXPECT_NE(root->FindByCommandFilter(CLbString(filter)), nullptr) << filter;
    }
    EXPECT_NE(root->FindByName(CLbString("user_settings")), nullptr);

    // The phone book's template entry and its fields.
    CQspMenu2* book = root->FindByCommandFilter(CLbString("phonebook"));
    ASSERT_EQ(book->GetChildCount(), 1u);
    CQspMenu2* entry = book->GetChildAt(0);
    EXPECT_STREQ(entry->GetDisplayText(false), "New Entry");
    EXPECT_EQ(entry->GetFlags(), QspParseMenuFlags(CLbString("string,new,delete,command,pushstop")));
    EXPECT_EQ(Filters(entry),
              (Strings{"phonebook_name", "caller_id_sip_url", "phonebook_type", "proxy_id", "phonebook_speed_dial"}));
    // Index 2 is the phonebook_type field, matching the filter order asserted just above.
    CQspMenu2* type = entry->GetChildAt(2);
    EXPECT_EQ(Labels(type), (Strings{"Work", "Home", "Mobile", "Main", "Fax", "Pager"}));
    for (uint32_t i = 0; i < 6; ++i) {
        // Each type pairs its right icon with its stored number: Work has icon 7 and match "0",
        // and Pager has icon 12 and match "5".
        EXPECT_EQ(type->GetChildAt(i)->GetRightIcon(), 7 + i);
        EXPECT_EQ(type->GetChildAt(i)->GetMatch(), CLbString(static_cast<unsigned long>(i)));
    }
    // Index 3 is the proxy_id field, which is shown as an account picker.
    CQspMenu2* proxyId = entry->GetChildAt(3);
    EXPECT_TRUE(proxyId->HasFlag(kQspMenuDisplayProxy));
    EXPECT_EQ(proxyId->GetChildCount(), 11u);
    EXPECT_STREQ(proxyId->GetChildAt(0)->GetMatch(), "4294967295");

    // Only the default account and its import are there until more accounts are unlocked.
    CQspMenu2* proxies = root->FindByName(CLbString("sip_proxies"));
    ASSERT_NE(proxies, nullptr);
    EXPECT_EQ(Labels(proxies), (Strings{"[Default]"}));
    // The "proxy" filter must lead to the [Default] account itself, the only child of sip_proxies,
    // and not to some other item.
    EXPECT_EQ(root->FindByCommandFilter(CLbString("proxy")), proxies->GetChildAt(0));
    CQspMenu2* imports = root->FindByName(CLbString("import_phonebook"));
    ASSERT_EQ(imports->GetChildCount(), 1u);
    EXPECT_STREQ(imports->GetChildAt(0)->GetCommandFilter(), "import");
    EXPECT_EQ(imports->GetChildAt(0)->GetValue(), 0u);

    CQspMenu2* proxy = proxies->GetChildAt(0);
    EXPECT_TRUE(proxy->HasFlag(kQspMenuBoundary));
    EXPECT_EQ(Filters(proxy),
              (Strings{"proxy_enabled", "proxy_display_name", "proxy_username", "proxy_authorization_username",
                       "proxy_password", "proxy_domain", "proxy_server", "proxy_outbound_sip_proxy",
                       "proxy_use_outbound_sip_proxy", "proxy_send_internal_IP", "proxy_should_register",
                       "proxy_voicemailserver", "proxy_forwardto", "proxy_use_voicemail", "proxy_direct_dial_ip",
                       "proxy_dialprefixes", "providerweburl", "", ""}));
    // Indexes 17 and 18 are the two entries with empty filters in the list above; their own
    // children carry the confirm and cancel filters.
    EXPECT_EQ(Filters(proxy->GetChildAt(17)), (Strings{"updateproxysettingsyes", "updateproxysettingsno"}));
    EXPECT_EQ(Filters(proxy->GetChildAt(18)), (Strings{"reset", "abortreset"}));
    // Index 4 is proxy_password, which must show a mask instead of the stored value and carry the
    // password flag.
    EXPECT_STREQ(proxy->GetChildAt(4)->GetDisplayText(false), "****");
    EXPECT_TRUE(proxy->GetChildAt(4)->HasFlag(kQspMenuPassword));

    // The relay, call-key and audio-message sections report their changes when left.
    Strings sections;
    for (const char* name : {"burrows_settings", "veilcode_settings", "hollo_settings"}) {
        CQspMenu2* item = root->FindByName(CLbString(name));
        ASSERT_NE(item, nullptr) << name;
        EXPECT_TRUE(item->HasFlag(kQspMenuBoundary)) << name;
        sections.push_back(item->GetCommandFilter().GetUTF8());
    }
    // The relay and call-key sections both report under "burrows"; only the audio-message section
    // reports under "hollo".
    EXPECT_EQ(sections, (Strings{"burrows", "burrows", "hollo"}));
}

TEST_F(MenuDefinition, EditingTheDefaultAccountWritesItsSettings) {
    auto root = Build(m_menu.c_str());
    ASSERT_NE(root, nullptr);
    CQspMenu2* proxy = root->FindByCommandFilter(CLbString("proxy"));
    // The account is entered first so that leaving it later, through SetCurrentMenu(nullptr), is
    // what sends the section notification.
    root->SetCurrentMenu(proxy);
    proxy->FindByCommandFilter(CLbString("proxy_username"))->StoreValue(CLbString("alice"));
    proxy->FindByCommandFilter(CLbString("proxy_password"))->StoreValue(CLbString("pw"));
    proxy->FindByCommandFilter(CLbString("proxy_should_register"))->StoreValue(CLbString("0"));
    // The default account writes the base keys, with no number appended.
    EXPECT_STREQ(QspGetSettingString(CLbString("general:Username"), CLbString()), "alice");
    EXPECT_STREQ(QspGetSettingPassword(CLbString("general:Password"), CLbString()), "pw");
    // The fallback of 9 makes sure a missing key cannot pass as the stored 0.
    EXPECT_EQ(QspGetSettingInt(CLbString("general:ShouldRegister"), 9), 0);
    // The stored "0" is shown through its choice label, not as the bare number.
    EXPECT_STREQ(proxy->FindByCommandFilter(CLbString("proxy_should_register"))->GetDisplayText(false), "Never");
    root->SetCurrentMenu(nullptr);
    // Three stores give one section notification for [Default] and no notice per setting.
    EXPECT_EQ(m_sink.Count("NotifySectionChanged:[Default]"), 1u);
    EXPECT_EQ(m_sink.Count("NotifySettingChanged"), 0u);
}

// "Reads": the key has a default in the built-in configuration text (resource 130), or the code
// names it as a literal, or it is an account key ("general:" key + account number 1..9) whose
// base is read: the account loader appends the number itself.
TEST_F(MenuDefinition, EveryBoundKeyIsOneTheProgramReads) {
    const std::set<std::string> named = KeysNamedInSources();
    // A scan that found nothing, for example because the source folder is wrong, fails here with
    // its own message instead of surfacing as a long list of unread keys.
    ASSERT_TRUE(named.count("general:ProxyServer") != 0) << "the source scan found nothing";
    TQspSettingsMap defaults(true, 1009, 64);
    QspParseIniText(m_defaults.c_str(), &defaults, true, true);
    auto isRead = [&](const std::string& key) {
        return named.count(key) != 0 || QspMapHas(defaults, CLbString(key.c_str()));
    };

    TQspSettingsMap definition(true, 4001, 256);
    QspParseIniText(m_menu.c_str(), &definition, true, true);
    // For example, general:Password3 splits into the base general:Password and the digit 3; a 0 or
    // a second digit does not match, so such keys must be read as they stand.
    const std::regex accountKey("(general:[A-Za-z]+)([1-9])");
    Strings unread;
    size_t bound = 0;
    // The loop has no increment of its own: GetNext is given the node and moves it on, so the key
    // is taken before that call.
    for (auto* node = definition.GetHeadPosition(); node != nullptr;) {
        const std::string entry = definition.GetKey(node).GetUTF8();
        const std::string key = definition.GetNext(node).GetUTF8();
        // The length is checked first because size() - 20 would wrap around on a shorter entry;
        // only entries ending in ":IniSettingToProcess" bind a setting, and their value is the key
        // they bind.
        if (entry.size() < 20 || entry.compare(entry.size() - 20, 20, ":IniSettingToProcess") != 0) {
            continue;
        }
        ++bound;
        std::smatch match;
        // The full key is tried first, so a numbered key that the code names outright passes
        // without being split.
        const bool read = isRead(key) || (std::regex_match(key, match, accountKey) && isRead(match[1]));
        if (!read) {
            unread.push_back(entry + "=" + key);
        }
    }
    // A lower bound on bindings keeps the test from passing on an empty unread list when the parse
    // finds nothing.
    EXPECT_GT(bound, 100u);
    EXPECT_TRUE(unread.empty()) << ::testing::PrintToString(unread);
}

TEST_F(MenuDefinition, AccountFieldsBindTheirAccountsKeys) {
    TQspSettingsMap definition(true, 4001, 256);
    QspParseIniText(m_menu.c_str(), &definition, true, true);
    auto key = [&](const std::string& entry) {
        const CLbString* value = QspMapFind(definition, CLbString(entry.c_str()));
        return value != nullptr ? std::string(value->GetUTF8()) : std::string();
    };
    for (int n = 0; n < 10; ++n) {
        // Account 0 binds the base keys and the others append their number, so proxy_3_server
        // binds general:ProxyServer3 and proxy_0_server binds general:ProxyServer.
        const std::string suffix = n == 0 ? "" : std::to_string(n);
        const std::string p = "proxy_" + std::to_string(n);
        EXPECT_EQ(key(p + "_server:IniSettingToProcess"), "general:ProxyServer" + suffix);
        EXPECT_EQ(key(p + "_password:IniSettingToProcess"), "general:Password" + suffix);
        EXPECT_EQ(key(p + "_dialprefixes:IniSettingToProcess"), "general:DialPrefixes" + suffix);
        // Only account 0 has a bracketed label; the rest are labelled by number.
        EXPECT_EQ(key(p + ":label"), n == 0 ? std::string("[Default]") : "Proxy " + std::to_string(n));
        // Each import entry's value is the number of the account it imports into.
        EXPECT_EQ(key("import_proxy_" + std::to_string(n) + ":value"), std::to_string(n));
    }
}

TEST_F(MenuDefinition, DefaultsLieInsideTheLimitsAndChoicesShowOne) {
    auto root = Build(m_menu.c_str());
    ASSERT_NE(root, nullptr);
    for (CQspMenu2* item : Items(root.get())) {
        const std::string name = item->GetName().GetUTF8();
        // Every item has to show at least a label or a value text.
        EXPECT_FALSE(item->GetLabel().IsEmpty() && item->GetValueText().IsEmpty()) << name << " shows nothing";
        // Only numeric items bound to a setting are held to their limits; choice lists are checked
        // separately by counting their ticks.
        if (item->HasFlag(kQspMenuDword) && !item->GetSettingKey().IsEmpty() && !item->HasFlag(kQspMenuChildMatch)) {
            const uint32_t v = item->GetValue();
            EXPECT_LE(item->GetLowerLimit(), v) << name;
            EXPECT_GE(item->GetUpperLimit(), v) << name;
            // The default must land on a step from the lower limit: with lower 10 and step 5, the
            // value 25 gives (25 - 10) % 5 = 0 and passes, while 27 fails.
            EXPECT_EQ((v - item->GetLowerLimit()) % item->GetStep(), 0u) << name;
            // An upper limit of 0xFFFFFFFF is reported as the item having no upper limit.
            EXPECT_LT(item->GetUpperLimit(), 0xFFFFFFFFu) << name << " has no upper limit";
        }
        // A choice list defined here shows exactly one choice for the built-in default.
        if (item->HasFlag(kQspMenuChildMatch) && item->GetChildCount() != 0) {
            uint32_t ticks = 0;
            for (uint32_t i = 0; const CQspMenu2* child = item->GetChildAt(i); ++i) {
                // A left icon of 1 counts as the tick marking the chosen child; every other icon
                // value counts as unticked.
                ticks += child->GetLeftIcon() == 1 ? 1 : 0;
            }
            EXPECT_EQ(ticks, 1u) << name;
        }
    }
}

}  // namespace
