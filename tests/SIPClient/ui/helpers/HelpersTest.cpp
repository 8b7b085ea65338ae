// The window helpers: values of downloaded INI answers, the modifier state, opening configured
// addresses (with the refusals that keep files, other schemes and secrets out of the browser),
// the autostart entry, and dialog text translation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/helpers/QspDialogTexts.h"
#include "SIPClient/ui/helpers/QspIniData.h"
#include "SIPClient/ui/helpers/QspKeyboardState.h"
#include "SIPClient/ui/helpers/QspLaunchAtStartup.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "platform/Shell.h"
#include "platform/Window.h"
#include "support/PeerProcess.h"

namespace {

// ---- INI data --------------------------------------------------------------------------------

TEST(IniDataTest, PlainAnswersAreReadUnderNoSection) {
    // Keys take the form "section:name", and a key that comes before any section header is filed
    // under "_no_section". The three numbers passed to the map's constructor are not examined
    // here.
    TQspSettingsMap map(true, 101, 11);
    // Balance and SessionID come before the [messages] header, so they land under _no_section.
    // Count belongs to messages and is never looked up.
    QspParseIniText("Balance=12.40\nSessionID=abc\n[messages]\nCount=3\n", &map, true, false);
    EXPECT_STREQ(QspGetIniDataString(map, CLbString("_no_section:Balance"), CLbString("none")).GetUTF8(), "12.40");
    // The section and the name are both written in a different letter case from the parsed text
    // and still match SessionID, so lookup ignores case on both sides of the colon.
    EXPECT_STREQ(QspGetIniDataString(map, CLbString("_NO_SECTION:sessionid"), CLbString()).GetUTF8(), "abc");
    // A key that is absent returns the default the caller passed in.
    EXPECT_STREQ(QspGetIniDataString(map, CLbString("_no_section:Missing"), CLbString("none")).GetUTF8(), "none");
}

TEST(IniDataTest, IntegersParseAsUnsignedDecimalsAndBadTextGivesZero) {
    TQspSettingsMap map(true, 101, 11);
    // Among the failing cases, 4294967296 is one past the largest uint32_t, while 4294967295 fits
    // and is kept. A sign, hex text, letters and an empty value each give 0. Only a key that is
    // absent falls back to the caller's default.
    QspParseIniText("a=42\nb=abc\nc=\nd=4294967295\ne=4294967296\nf=-1\ng=0x10\n", &map, true, false);
    struct Case {
        const char* key;
        uint32_t expected;
    } cases[] = {{"_no_section:a", 42}, {"_no_section:b", 0}, {"_no_section:c", 0}, {"_no_section:d", 4294967295u},
                 {"_no_section:e", 0},  {"_no_section:f", 0}, {"_no_section:g", 0}, {"_no_section:missing", 77}};
    // The key is streamed into the failure message, which shows which case failed.
    for (const Case& c : cases) EXPECT_EQ(QspGetIniDataInt(map, CLbString(c.key), 77), c.expected) << c.key;
}

// ---- keyboard --------------------------------------------------------------------------------

TEST(KeyboardStateTest, ModifiersAddUp) {
    // The expected values add up one bit per modifier: Shift is 1, Control is 2 and VK_MENU (Alt)
    // is 4. With all three down, 1 + 2 + 4 gives 7.
    struct Case {
        bool shift, ctrl, alt;
        uint32_t expected;
    } cases[] = {{false, false, false, 0},
                 {true, false, false, 1},
                 {false, true, false, 2},
                 {false, false, true, 4},
                 {true, true, true, 7}};
    for (const Case& c : cases) {
        // SetKeyDown sets the key state that both QspGetModifierState and QspIsKeyDown read.
        vplat::SetKeyDown(vplat::VK_SHIFT, c.shift);
        vplat::SetKeyDown(vplat::VK_CONTROL, c.ctrl);
        vplat::SetKeyDown(vplat::VK_MENU, c.alt);
        EXPECT_EQ(QspGetModifierState(), c.expected);
        EXPECT_EQ(QspIsKeyDown(vplat::VK_CONTROL), c.ctrl);
    }
    // The keys are let go afterwards so that tests running later do not start with a modifier held
    // down.
    vplat::SetKeyDown(vplat::VK_SHIFT, false);
    vplat::SetKeyDown(vplat::VK_CONTROL, false);
    vplat::SetKeyDown(vplat::VK_MENU, false);
}

// ---- settings-backed tests -------------------------------------------------------------------

class SettingsTest : public ::testing::Test {
protected:
    // Both settings files are pointed into this test's temporary directory, so whatever the store
    // writes stays inside it.
    void SetUp() override {
        setenv("VANTRO_HKCU_FILE", m_dir.File("hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", m_dir.File("hklm").c_str(), 1);
        // Free functions such as QspSetSettingPassword and QspGetSettingInt reach m_store through
        // this instance. TearDown clears it before m_store is destroyed.
        CQspSettingsStore::SetInstance(&m_store);
        // The links:help entry is what QspOpenURLFromSetting opens in the session-address test.
        QspParseIniText("[links]\nhelp=https://help.example.com/phone\n", &m_store.GetIniMap(), true, false);
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the instance is never left pointing
        // at a store that no longer exists.
        CQspSettingsStore::SetInstance(nullptr);
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
    }
    vtest::TempDir m_dir;
    CQspSettingsStore m_store;
};

// ---- opening addresses -----------------------------------------------------------------------

std::vector<std::string> g_opened;
// Every line the URL helpers pass to the log hook is collected here, so the test can search the
// lines for leaked text.
std::vector<std::string> g_log;
void RecordLog(const char* line) { g_log.push_back(line); }

// Host stands in for the user interface. It counts custom-login requests and records the addresses
// handed over for session-key opening. GetNATMode returns a fixed value.
class Host : public IQspURLOpenerHost {
public:
    uint32_t GetNATMode() override { return 3; }
    void RequestCustomLoginDialog() override { ++customLogins; }
    void OpenURLWithSessionKey(const CLbString& url) override { sessionUrls.push_back(url.GetUTF8()); }
    int customLogins = 0;
    std::vector<std::string> sessionUrls;
};

// The platform opener and the URL log are replaced with recorders, and the previous ones are put
// back in TearDown.
class OpenURLTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        g_opened.clear();
        g_log.clear();
        // The replacement opener captures nothing and writes into g_opened. It reports success for
        // every address and ignores its second argument.
        m_previousOpener = vplat::SetURLOpener([](const std::string& url, std::string*) {
            g_opened.push_back(url);
            return true;
        });
        m_previousLog = QspSetURLLog(RecordLog);
        // The stored secret is what a $password:general:Password$ macro expands to.
        QspSetSettingPassword(CLbString("general:Password"), CLbString("s3cr3t!"), true);
    }
    void TearDown() override {
        // The opener and log are restored before the base TearDown clears the store instance.
        vplat::SetURLOpener(m_previousOpener);
        QspSetURLLog(m_previousLog);
        SettingsTest::TearDown();
    }
    vplat::URLOpener m_previousOpener;
    QspURLLogFn m_previousLog = nullptr;
    Host m_host;
};

// Only http and https, in any letter case, are opened. Paths, the file, javascript and smb
// schemes, embedded newlines or spaces, and empty text are all refused. A password macro is
// emptied for http and expanded for https.
TEST_F(OpenURLTest, RefusalsAndWhatIsOpened) {
    struct Case {
        const char* text;
        const char* opened;  // null: nothing is opened
    } cases[] = {
        {"https://www.example.com/help", "https://www.example.com/help"},
        {"HTTP://www.example.com/", "HTTP://www.example.com/"},
        {"/usr/bin/xterm", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"smb://server/share", nullptr},
        {"https://www.example.com/\nrm -rf ~", nullptr},
        {"https://www.example.com/a b", nullptr},
        {"", nullptr},
        {"http://www.example.com/login?p=$password:general:Password$&x=1", "http://www.example.com/login?p=&x=1"},
        {"https://www.example.com/login?p=$password:general:Password$", "https://www.example.com/login?p=s3cr3t!"},
    };
    for (const Case& c : cases) {
        g_opened.clear();
        QspOpenConfiguredURL(CLbString(c.text), &m_host);
        if (c.opened) {
            // ASSERT ends the test before g_opened[0] could be read from an empty vector.
            ASSERT_EQ(g_opened.size(), 1u) << c.text;
            EXPECT_EQ(g_opened[0], c.opened);
        } else {
            EXPECT_TRUE(g_opened.empty()) << c.text;
        }
    }
    // Every refusal left a line, and none of them carries the secret or a refused address.
    EXPECT_GE(g_log.size(), 7u);
    for (const std::string& line : g_log) {
        // No log line may contain the secret or the refused file path.
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
    }
}

TEST_F(OpenURLTest, SessionAddressesAndTheCustomLoginGoToTheUserInterface) {
    // Both spellings of the session macro go to the host rather than to the opener, so the macro
    // is matched without regard to case. The address is handed over with the macro still in it.
    QspOpenConfiguredURL(CLbString("https://www.example.com/account?s=$sessionID$"), &m_host);
    QspOpenConfiguredURL(CLbString("https://www.example.com/account?s=$sessionid$"), &m_host);
    // The bare text Custom_Login asks the host for its login dialog instead of opening anything.
    QspOpenConfiguredURL(CLbString("Custom_Login"), &m_host);
    EXPECT_TRUE(g_opened.empty());  // never opened directly
    ASSERT_EQ(m_host.sessionUrls.size(), 2u);
    EXPECT_EQ(m_host.sessionUrls[0], "https://www.example.com/account?s=$sessionID$");
    EXPECT_EQ(m_host.customLogins, 1);
    // The setting is looked up and its address opened. The missing setting opens nothing, so only
    // the help address is recorded.
    QspOpenURLFromSetting(CLbString("links:help"), &m_host);
    QspOpenURLFromSetting(CLbString("links:missing"), &m_host);
    EXPECT_EQ(g_opened, (std::vector<std::string>{"https://help.example.com/phone"}));
}

// Only https keeps password macros. Under http, a password macro in any case and $cookies$ are
// removed. A macro with no closing dollar is left as it is. A leading $string:server$ is not
// https, so the password after it is removed.
TEST(SecretMacroTest, OnlyHttpsKeepsThem) {
    struct Case {
        const char* in;
        const char* out;
        bool removed;
    } cases[] = {
        {"https://a/?p=$password:k$", "https://a/?p=$password:k$", false},
        {"http://a/?p=$password:k$&q=$PASSWORD:j$", "http://a/?p=&q=", true},
        {"http://a/?$cookies$", "http://a/?", true},
        {"http://a/?p=$password:unclosed", "http://a/?p=$password:unclosed", false},
        {"$string:server$?p=$password:k$", "$string:server$?p=", true},
    };
    for (const Case& c : cases) {
        // The flag starts at the opposite of the expected value, which proves the function writes
        // it in both directions.
        bool removed = !c.removed;
        EXPECT_STREQ(QspStripSecretMacros(CLbString(c.in), &removed).GetUTF8(), c.out) << c.in;
        EXPECT_EQ(removed, c.removed) << c.in;
    }
}

// ---- launch at start -------------------------------------------------------------------------

class LaunchTest : public ::testing::Test {
protected:
    // The autostart entry is written beneath this directory, at autostart/vantro.desktop.
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    vtest::TempDir m_dir;
};

TEST_F(LaunchTest, OnAndOffRoundTrip) {
    // The space in the path checks that the Exec line is quoted.
    const std::string program = "/opt/Vantro Phone/bin/vantro";
    EXPECT_FALSE(QspIsLaunchAtStartup(program));
    QspSetLaunchAtStartup(true, program);
    EXPECT_TRUE(QspIsLaunchAtStartup(program));
    // The stored path is compared without regard to letter case.
    EXPECT_TRUE(QspIsLaunchAtStartup("/OPT/vantro phone/BIN/Vantro"));  // other letter case counts
    EXPECT_FALSE(QspIsLaunchAtStartup("/usr/bin/vantro"));
    std::ifstream entry(m_dir.Path() + "/autostart/vantro.desktop");
    std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/Vantro Phone/bin/vantro\"\n"), std::string::npos);
    QspSetLaunchAtStartup(false, program);
    EXPECT_FALSE(QspIsLaunchAtStartup(program));
    // A second removal, with no entry left, must not fail.
    QspSetLaunchAtStartup(false, program);  // removing twice is harmless
}

TEST_F(LaunchTest, AProgramPathCannotAddLinesToTheEntry) {
    // A newline in the program path could add a line to the entry. Such a path is refused, and no
    // file is written.
    QspSetLaunchAtStartup(true, "/tmp/x\nExec=/bin/evil");
    std::ifstream entry(m_dir.Path() + "/autostart/vantro.desktop");
    EXPECT_FALSE(entry.good());
    // Quotes and dollars are escaped, so the entry still names exactly this path.
    const std::string odd = "/tmp/a \"b\" $HOME `c`";
    // Quotes, dollars and backticks survive a round trip through the entry.
    QspSetLaunchAtStartup(true, odd);
    EXPECT_TRUE(QspIsLaunchAtStartup(odd));
}

// ---- dialog texts ----------------------------------------------------------------------------

class FakeDialog : public IQspDialogTextTarget {
public:
    void SetCaption(const CLbString& text) override { caption = text.GetUTF8(); }
    // An id that is absent reports false, the way a dialog without that control would.
    bool GetControlText(uint32_t id, CLbString* text) override {
        auto it = controls.find(id);
        if (it == controls.end()) return false;
        *text = CLbString(it->second.c_str());
        return true;
    }
    void SetControlText(uint32_t id, const CLbString& text) override { controls[id] = text.GetUTF8(); }
    // The caption starts with a known value, so a test can tell whether SetCaption was called at
    // all.
    std::string caption = "template caption";
    std::map<uint32_t, std::string> controls;
};

TEST_F(SettingsTest, DialogTextsTranslateKnownKeysAndKeepTheRest) {
    // The quotes around the caption value are removed during parsing.
    QspParseIniText("[run_minimized_dialog]\ncaption=\"Beim Start\"\nyes=Ja\nno=Nein\n", &m_store.GetIniMap(), false,
                    false);
    FakeDialog dialog;
    // Control texts act as keys into the section. 1000 has no entry and keeps its text. 1105 is
    // translated and 1106 is not, which shows where the range of looked-up ids ends.
    dialog.controls = {{1, "yes"}, {2, "no"}, {1000, "would_you_like"}, {1105, "yes"}, {1106, "no"}};
    QspApplyDialogTexts(&dialog, CLbString("run_minimized_dialog"));
    EXPECT_EQ(dialog.caption, "Beim Start");
    EXPECT_EQ(dialog.controls[1], "Ja");
    EXPECT_EQ(dialog.controls[2], "Nein");
    EXPECT_EQ(dialog.controls[1000], "would_you_like");
    EXPECT_EQ(dialog.controls[1105], "Ja");
    EXPECT_EQ(dialog.controls[1106], "no");  // beyond the ids looked at

    FakeDialog untitled;
    QspApplyDialogTexts(&untitled, CLbString("exit_tip_dialog"));
    // The exit_tip_dialog section is not in the parsed text, yet the caption is still set, to
    // empty.
    EXPECT_EQ(untitled.caption, "");  // a section without a caption leaves none
    // A null target is accepted.
    QspApplyDialogTexts(nullptr, CLbString("exit_tip_dialog"));
    FakeDialog kept;
    // An empty section name leaves the caption untouched.
    QspApplyDialogTexts(&kept, CLbString());
    EXPECT_EQ(kept.caption, "template caption");
}

}  // namespace
