// The provisioning dialog and the account answers on the null display, with a recording HTTP
// calls module: the country list, the form's readiness and its checks, the account request, the
// answers (success, failure text, none), "use_existing", the one-time account download, and the
// settings commands an answer may not carry.
#include "AccountDialogsFixture.h"
#include "SIPClient/app/http/CQspPixelBlock.h"
#include "SIPClient/ui/dialogs/QspAccountAnswer.h"

namespace accounttest {
namespace {

// Control identifiers of the provisioning form, shared by the tests below.
constexpr int kSecurity = 1018, kName = 1032, kEmail = 1015, kPassword = 1016, kPasswordAgain = 1017;
constexpr int kCountry = 1029, kUseExisting = 1010;

// Two countries, with default code 32 matching Belgium's code, so the country list selects its
// second entry, index 1.
const char* const kData =
    "Success=1\r\n"
    "[provisioning]\r\n"
    "memory:string:CountryName1=Austria\r\nmemory:string:CountryCode1=43\r\n"
    "memory:string:CountryName2=Belgium\r\nmemory:string:CountryCode2=32\r\n"
    "memory:string:DefaultCountry=32\r\n";

TEST(CountryList, EndsAtTheFirstGapAndSelectsTheDefault) {
    // Each case gives the provisioning settings text, the names and codes the list should hold,
    // and the index expected to be selected.
    struct Case {
        const char* name;
        const char* settings;
        std::vector<std::string> names;
        std::vector<uint32_t> codes;
        uint32_t selected;
    } cases[] = {
        {"three with a default",
         "CountryName1=A\nCountryCode1=1\nCountryName2=B\nCountryCode2=0x20\nCountryName3=C\n"
         "CountryCode3=3\nDefaultCountry=3\n",
         {"A", "B", "C"},
         {1, 32, 3},
         2},
        {"a missing code ends the list",
         "CountryName1=A\nCountryCode1=1\nCountryName2=B\nCountryName3=C\n"
         "CountryCode3=3\n",
         {"A"},
         {1},
         0},
        {"a default nobody has",
         "CountryName1=A\nCountryCode1=1\nCountryName2=B\nCountryCode2=2\nDefaultCountry=9\n",
         {"A", "B"},
         {1, 2},
         0},
        {"a code that is no number", "CountryName1=A\nCountryCode1=abc\n", {"A"}, {0}, 0},
        {"none", "DefaultCountry=1\n", {}, {}, 0},
    };
    // In "three with a default", CountryCode2=0x20 is read as 32, and index 2 is selected because
    // DefaultCountry=3 matches the third code. A missing CountryCode2 ends the list after A even
    // though entry 3 is complete. An unknown default or an empty list selects 0. A code of "abc"
    // gives 0 but keeps the name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case installs a fresh store as the global instance, and the instance is cleared at
        // the end of the round, so nothing later reaches the destroyed local store.
        CQspSettingsStore store;
        CQspSettingsStore::SetInstance(&store);
        // The section header is prepended, so the case's keys land under provisioning.
        QspParseIniText((std::string("[provisioning]\n") + c.settings).c_str(), &store.GetIniMap(), false, false);
        const TQspCountryList list = QspReadCountryList();
        std::vector<std::string> names;
        for (const CLbString& n : list.names) names.push_back(n.GetUTF8());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(list.codes, c.codes);
        EXPECT_EQ(list.selected, c.selected);
        CQspSettingsStore::SetInstance(nullptr);
    }
}

TEST(AccountAnswer, CommandsForTheSystemStoreAreDroppedAndTheRestKept) {
    TQspSettingsMap map(true, 101, 11);
    // The answer mixes top-level fields with commands in sections; reading fills the map with the
    // commands and returns the top-level fields.
    const TQspAccountAnswer answer = QspReadAccountAnswer(
        "Success=1\r\nFailure=\"no \\\"luck\\\"\"\r\nWelcomeWebURL=https://example.com/hi\r\n"
        "[general]\r\nregistry:string:Username=alice\r\n"
        "[USBPhones]\r\nregistry:string:Evil=/tmp/evil.so\r\n"
        "[echocanceller]\r\nmemory:string:Library=/tmp/evil.so\r\n"
        "[security]\r\nregistry:string:PasswordCipherKey=known\r\n"
        "[STUN]\r\nregistry:delete:IntegrityKey=1\r\n"
        "[provisioning]\r\nmemory:string:CountryName1=X\r\n",
        &map);
    EXPECT_TRUE(answer.success);
    // The escaped quotes in the Failure value come back as plain quotes.
    EXPECT_STREQ(answer.failure.GetUTF8(), "no \"luck\"");
    EXPECT_STREQ(answer.welcomeURL.GetUTF8(), "https://example.com/hi");
    // Of the six commands, the four under USBPhones, echocanceller, security and STUN are dropped;
    // the general and provisioning ones stay.
    EXPECT_EQ(QspDropSystemStoreCommands(&map), 4u);
    std::vector<std::string> kept;
    // The map is walked from its head; GetNext advances the node, and the walk ends at null.
    for (auto* node = map.GetHeadPosition(); node != nullptr;) {
        // Keys take the form section:store:type:name, as the expected keys below show.
        kept.push_back(TQspSettingsMap::GetKey(node).GetUTF8());
        map.GetNext(node);
    }
    for (const char* key : {"general:registry:string:Username", "provisioning:memory:string:CountryName1"})
        EXPECT_NE(std::find(kept.begin(), kept.end(), key), kept.end()) << key;
    for (const std::string& key : kept) EXPECT_EQ(key.find("evil"), std::string::npos) << key;

    // A failed request reads as an answer without success or text.
    const TQspAccountAnswer none = QspReadAccountAnswer(nullptr, &map);
    EXPECT_FALSE(none.success);
    EXPECT_TRUE(none.failure.IsEmpty());
}

// An account answer may set the account, but never a path, a plug-in or a security switch, and
// it never frees a setting the installation pinned.
TEST(AccountAnswer, ApplyingRefusesPathsSwitchesAndUnlocks) {
    CQspSettingsStore store;
    CQspSettingsStore::SetInstance(&store);
    // WindowTitle is set and pinned through the permanent section, which the assertion confirms
    // before the answer is applied.
    QspParseIniText("[general]\nWindowTitle=Pinned\n[permanent]\ngeneral:WindowTitle=1\n", &store.GetIniMap(), false,
                    false);
    ASSERT_TRUE(QspIsPermanentSetting(CLbString("general:WindowTitle")));
    TQspSettingsMap map(true, 101, 11);
    // The answer tries a file path, an audio backend, an auto-answer switch, an unlock of the
    // pinned title and one plain account setting; only the domain is expected to take effect.
    QspReadAccountAnswer(
        "Success=1\r\n"
        "[settings]\r\nmemory:string:AudioPlaybackFile=/home/u/.bashrc\r\n"
        "memory:string:AudioBackend=file\r\nmemory:dword:AutoAnswerEnabled=1\r\n"
        "[general]\r\nmemory:unlock:WindowTitle=1\r\nmemory:string:Domain=sip.example.com\r\n",
        &map);
    QspApplyAnswerCommands(&map, nullptr);
    EXPECT_STREQ(QspGetSettingString(CLbString("general:Domain"), CLbString()).GetUTF8(), "sip.example.com");
    // The "-" default comes back, so neither the path nor the backend was stored.
    EXPECT_STREQ(QspGetSettingString(CLbString("settings:AudioPlaybackFile"), CLbString("-")).GetUTF8(), "-");
    EXPECT_STREQ(QspGetSettingString(CLbString("settings:AudioBackend"), CLbString("-")).GetUTF8(), "-");
    EXPECT_EQ(QspGetSettingInt(CLbString("settings:AutoAnswerEnabled"), 0), 0);
    // The title is still pinned after the answer's unlock command.
    EXPECT_TRUE(QspIsPermanentSetting(CLbString("general:WindowTitle")));
    CQspSettingsStore::SetInstance(nullptr);
}

class ProvisioningTest : public AccountDialogsTest {
protected:
    // The picture the HTTP calls module hands over: a small block and its (unused) pixel copy.
    void DeliverPicture() {
        // An 8 by 4 block filled with a single colour; the pixel buffer is zeroed, 8*4 entries of
        // 4 bytes each.
        CQspPixelBlock* block = CQspPixelBlock::Create(8, 4);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x) block->GetRow(y)[x] = 0x00FF0000u;
        auto* pixels = static_cast<uint8_t*>(LbHeapCalloc(8 * 4, 4));
        // Both pointers go to the dialogs with the notice.
        m_dialogs.NotifyProvisioningSecurityJPG(block, pixels);
    }
    // Opens the dialog with data, picture and NAT known, runs `step` in it once ready.
    void RunReady(std::function<void(HWND)> step) {
        // The settings name the picture and account URLs and the hint text that the security field
        // must not simply repeat.
        Settings(
            "[provisioning]\nSecurityJPGURL=https://example.com/pic.jpg\n"
            "CreateAccountURL=https://example.com/create\nSecurityJPGText=\"type the text\"\n");
        // NAT is known before the opening. The data and the picture arrive as the first step of
        // the dialog's loop, and step runs in a later step, so it sees the form after those
        // notices have been handled.
        m_dialogs.NotifyNATModeFound(2);
        dialogtest::Then([=, this] {
            m_dialogs.NotifyProvisioningIniData(kData);
            DeliverPicture();
            dialogtest::Then([=, this] { step(m_dialogs.GetProvisioningWindow()); });
        });
        m_dialogs.RequestProvisioningDialog();
    }
};

TEST_F(ProvisioningTest, TheFormBecomesReadyWithDataPictureCountriesAndNAT) {
    std::vector<bool> okEnabled;
    std::vector<std::string> countries;
    int selected = -1;
    // Only the picture URL is set, and the form then receives the data, the picture and NAT one at
    // a time.
    Settings("[provisioning]\nSecurityJPGURL=https://example.com/pic.jpg\n");
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetProvisioningWindow();
        // Four snapshots of the OK button: before the data, after the data, after the picture and
        // after NAT; only the last should be enabled.
        okEnabled.push_back(IsWindowEnabled(GetDlgItem(d, IDOK)));
        m_dialogs.NotifyProvisioningIniData(kData);
        okEnabled.push_back(IsWindowEnabled(GetDlgItem(d, IDOK)));  // no picture yet
        DeliverPicture();
        okEnabled.push_back(IsWindowEnabled(GetDlgItem(d, IDOK)));  // NAT not known
        m_dialogs.NotifyNATModeFound(1);
        okEnabled.push_back(IsWindowEnabled(GetDlgItem(d, IDOK)));
        const auto count = SendDlgItemMessage(d, kCountry, CB_GETCOUNT, 0, 0);
        for (intptr_t i = 0; i < count; ++i) {
            char text[64] = {};
            SendDlgItemMessage(d, kCountry, CB_GETLBTEXT, static_cast<uintptr_t>(i), reinterpret_cast<intptr_t>(text));
            countries.push_back(text);
        }
        // Selected index 1 is Belgium, whose code 32 is the data's default.
        selected = static_cast<int>(SendDlgItemMessage(d, kCountry, CB_GETCURSEL, 0, 0));
        EndDialog(d, IDCANCEL);
    });
    m_dialogs.RequestProvisioningDialog();
    EXPECT_EQ(okEnabled, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(countries, (std::vector<std::string>{"Austria", "Belgium"}));
    EXPECT_EQ(selected, 1);
    // With no ProvisioningURL in these settings, the data request is logged with an empty
    // argument.
    EXPECT_EQ(m_http.log.Texts("GetProvisioningIniData"), std::vector<std::string>{"GetProvisioningIniData()"});
    EXPECT_EQ(m_http.log.Texts("GetProvisioningSecurityJPG"),
              std::vector<std::string>{"GetProvisioningSecurityJPG(https://example.com/pic.jpg)"});
    EXPECT_TRUE(m_dialogs.Provisioning().HasPicture());
    // A single "messages" event, for the data.
    EXPECT_EQ(m_host.Only({"messages"}).size(), 1u);
}

TEST_F(ProvisioningTest, OkWithValidInputAsksForTheAccountAndWaits) {
    bool formDisabled = false;
    RunReady([&](HWND d) {
        // The spaces around X7Q are trimmed before sending, as the logged call shows; country 32
        // comes from the selected default.
        Type(d, kSecurity, " X7Q ");
        Type(d, kName, "John Smith");
        Type(d, kEmail, "john@example.com");
        Type(d, kPassword, "pw1");
        Type(d, kPasswordAgain, "pw1");
        Click(d, IDOK);
        dialogtest::Then([&] {
            const HWND d = m_dialogs.GetProvisioningWindow();
            // Name, OK and use-existing are all disabled while the answer is awaited.
            formDisabled = !IsWindowEnabled(GetDlgItem(d, kName)) && !IsWindowEnabled(GetDlgItem(d, IDOK)) &&
                           !IsWindowEnabled(GetDlgItem(d, kUseExisting));
            EndDialog(d, IDCANCEL);
        });
    });
    EXPECT_EQ(m_http.log.Texts("CreateProvisioningAccount"),
              std::vector<std::string>{
                  "CreateProvisioningAccount(https://example.com/create,X7Q,John Smith,john@example.com,32,pw1)"});
    EXPECT_TRUE(formDisabled);
    EXPECT_TRUE(m_dialogs.IsWaitingForServer());
}

// A notice that refreshes the form (a NAT discovery that finished again) while a person is still
// typing, before any field was left, keeps what they typed.
TEST_F(ProvisioningTest, WhatIsBeingTypedOutlivesANoticeThatRefreshesTheForm) {
    RunReady([&](HWND d) {
        Type(d, kSecurity, "X7Q");
        Type(d, kName, "John Smith ");
        // The refresh comes while the name still holds a trailing space. The field keeps it,
        // though the request later sends "John Smith" without the space.
        m_dialogs.NotifyNATModeFound(2);
        EXPECT_EQ(GetDlgItemText(d, kName), "John Smith ");
        Type(d, kEmail, "john@example.com");
        Type(d, kPassword, "pw1");
        Type(d, kPasswordAgain, "pw1");
        // A second refresh, after every field is filled, must not change what OK sends.
        m_dialogs.NotifyNATModeFound(2);
        Click(d, IDOK);
        dialogtest::Then([&] { EndDialog(m_dialogs.GetProvisioningWindow(), IDCANCEL); });
    });
    EXPECT_EQ(m_http.log.Texts("CreateProvisioningAccount"),
              std::vector<std::string>{
                  "CreateProvisioningAccount(https://example.com/create,X7Q,John Smith,john@example.com,32,pw1)"});
}

TEST_F(ProvisioningTest, OkDoesNothingWithTheHintAsTextOrDifferentPasswords) {
    struct Case {
        const char* name;
        const char* security;
        const char* password;
        const char* again;
    } cases[] = {
        {"the hint in another letter case", "TYPE THE TEXT", "pw", "pw"},
        {"different passwords", "X7Q", "pw1", "pw2"},
        {"an empty text", "X7Q", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string passwordAfter = "?";
        // Each case gets its own dialogs object with the fake clock, so no state from an earlier
        // case carries over.
        CQspAccountDialogs dialogs(&m_host);
        dialogs.Provisioning().SetClock(&FakeClock);
        // The hint is "type the text". The first case types it in capitals, and OK still refuses
        // it.
        Settings("[provisioning]\nSecurityJPGURL=https://example.com/pic.jpg\nSecurityJPGText=\"type the text\"\n");
        dialogs.NotifyNATModeFound(2);
        dialogtest::Then([&] {
            dialogs.NotifyProvisioningIniData(kData);
            CQspPixelBlock* block = CQspPixelBlock::Create(2, 2);
            // A 2 by 2 picture with no pixel copy.
            dialogs.NotifyProvisioningSecurityJPG(block, nullptr);
            const HWND d = dialogs.GetProvisioningWindow();
            Type(d, kSecurity, c.security);
            Type(d, kName, "John");
            Type(d, kEmail, "j@example.com");
            Type(d, kPassword, c.password);
            Type(d, kPasswordAgain, c.again);
            Click(d, IDOK);
            dialogtest::Then([&] {
                passwordAfter = GetDlgItemText(dialogs.GetProvisioningWindow(), kPassword);
                EndDialog(dialogs.GetProvisioningWindow(), IDCANCEL);
            });
        });
        // Reset before each opening, as in the loopback tests.
        m_host.settingsLastOpened = 0;
        dialogs.RequestProvisioningDialog();
        EXPECT_EQ(m_http.log.Count("CreateProvisioningAccount"), 0);
        // Only when the passwords differ is the password field expected to be emptied.
        if (std::string(c.password) != c.again) {
            EXPECT_EQ(passwordAfter, "");
        }
    }
}

TEST_F(ProvisioningTest, AFailureTextIsShownAndTheFormIsEditableAgain) {
    bool editableAgain = false;
    // The configured title for account failures, which the first message is expected to carry.
    Settings("[ui_messages]\nAccountCreateFailedTitle=\"Failed to create account...\"\n");
    RunReady([&](HWND d) {
        Type(d, kSecurity, "X7Q");
        Type(d, kName, "John Smith");
        Type(d, kEmail, "john@example.com");
        Type(d, kPassword, "pw1");
        Type(d, kPasswordAgain, "pw1");
        Click(d, IDOK);
        dialogtest::Then([&] {
            // An answer with Success=0 and a text: the text is shown as a warning owned by the
            // dialog window, and the form becomes editable again.
            m_dialogs.NotifyProvisioningAccountCreated("Success=0\r\nFailure=\"That e-mail is taken\"\r\n", true);
            const HWND d = m_dialogs.GetProvisioningWindow();
            editableAgain = IsWindowEnabled(GetDlgItem(d, kName)) && IsWindowEnabled(GetDlgItem(d, IDOK));
            // A failed request (no text) shows the configured texts.
            Click(d, IDOK);
            dialogtest::Then([&] {
                // A null answer, standing for a failed request, is shown with the error icon.
                m_dialogs.NotifyProvisioningAccountCreated(nullptr, true);
                EndDialog(m_dialogs.GetProvisioningWindow(), IDCANCEL);
            });
        });
    });
    EXPECT_TRUE(editableAgain);
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[0].text, "That e-mail is taken");
    EXPECT_EQ(Messages()[0].caption, "Failed to create account...");
    EXPECT_EQ(Messages()[0].type, MB_OK | MB_ICONWARNING);
    EXPECT_NE(Messages()[0].owner, 0u);
    EXPECT_EQ(Messages()[1].type, MB_OK | MB_ICONERROR);
    // Neither answer succeeded, so no reload took place.
    EXPECT_FALSE(m_host.Saw("reload0"));
}

TEST_F(ProvisioningTest, ASuccessAnswerClosesAnOpenCustomLoginWithLoginAndAppliesTheAnswer) {
    Settings("[custom_login]\nServer=https://login.example/\n");
    m_dialogs.LoadSettings();
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetCustomLoginWindow();
        Type(d, 1039, "alice");
        Type(d, 1045, "pw");
        Click(d, IDOK);
        dialogtest::Then([&] {
            // The success answer arrives through the account notice while the custom login dialog
            // is waiting after Login was pressed.
            m_dialogs.NotifyProvisioningAccountCreated(
                "Success=1\r\nWelcomeWebURL=https://example.com/welcome\r\n"
                "[general]\r\nmemory:string:Domain=sip.example.com\r\n"
                "[USBPhones]\r\nregistry:string:Evil=/tmp/evil.so\r\n",
                true);
        });
    });
    m_dialogs.RequestCustomLoginDialog();
    EXPECT_EQ(m_dialogs.GetCustomLoginWindow(), 0u);
    EXPECT_TRUE(m_host.Saw("runminimised"));  // the dialog ended with Login
    // The reload order matches the one the loopback provisioning test expects.
    EXPECT_EQ(m_host.Only({"reload0", "reload1", "reload2", "reload3", "reload4"}),
              (std::vector<std::string>{"reload0", "reload1", "reload2", "reload4", "reload3"}));
    EXPECT_EQ(MemoryValue("general:Domain"), "sip.example.com");
    // The USBPhones registry command was not applied.
    EXPECT_EQ(RegistryValue("USBPhones:Evil"), "<none>");
    // The success is recorded as provisioning:ProvisioningSuccess = 1.
    EXPECT_EQ(QspGetSettingInt(CLbString("provisioning:ProvisioningSuccess"), 0), 1);
    EXPECT_EQ(Opened(), std::vector<std::string>{"https://example.com/welcome"});
    EXPECT_FALSE(m_dialogs.IsWaitingForServer());
}

TEST_F(ProvisioningTest, UseExistingOpensTheSettingsAndTheDialogNeverAgain) {
    Settings("[custom_login]\nServer=MEMORY\n");
    // Clicking use-existing is the first step, and it ends the dialog.
    dialogtest::Then([&] { Click(m_dialogs.GetProvisioningWindow(), kUseExisting); });
    m_dialogs.RequestProvisioningDialog();
    EXPECT_TRUE(m_host.Saw("settings"));
    EXPECT_EQ(m_host.settingsLastOpened, 0u);  // the settings may open at once
    // The custom login waits 5 s after the provisioning dialog (it would block the test if it opened).
    m_dialogs.RequestCustomLoginDialog();
    // Still one modal, the provisioning one, because the custom login is held back.
    EXPECT_EQ(m_host.Only({"modal+"}).size(), 1u);
    // 60 s of fake time pass, far beyond the 5 s wait, yet the provisioning dialog does not open
    // again.
    FakeNow() += 60000;
    m_dialogs.RequestProvisioningDialog();
    EXPECT_EQ(m_host.Only({"modal+"}).size(), 1u);
}

TEST_F(ProvisioningTest, TheAccountDownloadFollowsANATDiscoveryUntilItSucceeded) {
    // Kept in the user's store, where the success can delete it.
    QspSetSettingString(CLbString("provisioning:DownloadAccountInfoURL"), CLbString("https://example.com/account"),
                        false);
    m_dialogs.NotifyNATModeFound(3);
    m_dialogs.NotifyNATModeFound(3);  // an answer is awaited: not asked twice
    EXPECT_EQ(m_http.log.Texts("CreateProvisioningAccountFromURL"),
              std::vector<std::string>{"CreateProvisioningAccountFromURL(https://example.com/account)"});
    // A null answer counts as a failure, so the next NAT notice asks again, making 2 requests.
    m_dialogs.NotifyProvisioningAccountCreated(nullptr, true);  // failed: asked again next time
    m_dialogs.NotifyNATModeFound(3);
    EXPECT_EQ(m_http.log.Count("CreateProvisioningAccountFromURL"), 2);
    // After a success, the next NAT notice asks for nothing, and the URL setting is gone.
    m_dialogs.NotifyProvisioningAccountCreated("Success=1\r\n", true);
    m_dialogs.NotifyNATModeFound(3);
    EXPECT_EQ(m_http.log.Count("CreateProvisioningAccountFromURL"), 2);
    EXPECT_EQ(RegistryValue("provisioning:DownloadAccountInfoURL"), "<none>");
    EXPECT_TRUE(Messages().empty());  // no dialog was open to tell
}

}  // namespace
}  // namespace accounttest
