// The custom login dialog on the null display: which fields it asks and where it places them,
// the force rule, where a login stores the fields (MEMORY, REGISTRY, remembered or not), the
// guards on opening it, Cancel, and the remote login through the login servers one by one.
#include <sys/stat.h>

#include <fstream>

#include "AccountDialogsFixture.h"

namespace accounttest {
namespace {

// Field controls: label, edit and remember box of display name, user name, authorization user
// and password.
constexpr int kLabel[4] = {1047, 1038, 1041, 1044};
constexpr int kEdit[4] = {1048, 1039, 1042, 1045};
constexpr int kRemember[4] = {1049, 1040, 1043, 1046};
// The do-not-ask-again box, which in these tests is present and visible only in the do-not-ask
// layout.
constexpr int kDoNotAskAgain = 1058;
const char* const kNames[4] = {"display", "user", "auth", "password"};

using CustomLoginTest = AccountDialogsTest;

// One layout case: the INI lines added under custom_login, the expected field index on each row
// from top to bottom, and whether the do-not-ask box shows.
struct Placement {
    const char* name;
    const char* settings;
    std::vector<int> rows;  // field index of each row, top to bottom
    bool doNotAskBox;
};

// The fields in the dialog, top to bottom, as their edits stand.
std::vector<int> FieldsByRow(HWND dialog) {
    // Pairs of top edge and field index: sorting orders them by height and, on equal tops, by
    // field index. Fields without an edit are left out.
    std::vector<std::pair<int32_t, int>> found;
    for (int f = 0; f < 4; ++f)
        if (HWND edit = GetDlgItem(dialog, kEdit[f])) found.push_back({ControlRectInRoot(edit).top, f});
    std::sort(found.begin(), found.end());
    std::vector<int> rows;
    for (const auto& [top, field] : found) rows.push_back(field);
    return rows;
}

TEST_F(CustomLoginTest, AsksTwoToFourFieldsInTheConfiguredOrUsualOrder) {
    // Field indices are 0 display name, 1 user name, 2 authorization user and 3 password, as in
    // kNames. In the reversed case the order numbers 4, 3, 2, 1 put the password on top, giving
    // rows {3, 2, 1, 0}. A repeated or out-of-range number falls back to the usual order.
    const Placement cases[] = {
        {"built-in: user name and password", "AskForUsername=1\nAskForPassword=1\n", {1, 3}, false},
        {"nothing asked: user name and password", "", {1, 3}, false},
        {"display name alone gains the password", "AskForDisplayName=1\n", {0, 3}, false},
        {"three fields", "AskForDisplayName=1\nAskForUsername=1\nAskForPassword=1\n", {0, 1, 3}, false},
        {"four fields",
         "AskForDisplayName=1\nAskForUsername=1\nAskForAuthorizationUsername=1\nAskForPassword=1\n",
         {0, 1, 2, 3},
         false},
        {"four fields reversed",
         "AskForDisplayName=1\nAskForUsername=1\nAskForAuthorizationUsername=1\nAskForPassword=1\n"
         "[custom_login_dialog]\norder_login_display_name=4\norder_login_user_name=3\norder_authorization_user=2\n"
         "order_login_password=1\n",
         {3, 2, 1, 0},
         false},
        {"a number held twice: usual order",
         "AskForDisplayName=1\nAskForUsername=1\nAskForAuthorizationUsername=1\nAskForPassword=1\n"
         "[custom_login_dialog]\norder_login_display_name=1\norder_login_user_name=1\n",
         {0, 1, 2, 3},
         false},
        {"a number beyond the count: usual order",
         "AskForUsername=1\nAskForPassword=1\n[custom_login_dialog]\norder_login_user_name=4\n"
         "order_login_password=1\n",
         {1, 3},
         false},
        {"two fields swapped",
         "AskForUsername=1\nAskForPassword=1\n[custom_login_dialog]\norder_login_user_name=2\n"
         "order_login_password=1\n",
         {3, 1},
         false},
        {"do-not-ask option: two rows of four fields",
         "AskForDisplayName=1\nAskForUsername=1\nAskForAuthorizationUsername=1\nAskForPassword=1\nDoNotAskAgainOption="
         "1\n",
         {0, 1},
         true},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty map and a fresh dialogs object, so no setting or dialog
        // state carries over; the shared host's events are cleared at the end of each case.
        m_store.GetIniMap().RemoveAll();
        Settings(std::string("[custom_login]\nServer=MEMORY\n") + c.settings +
                 "[custom_login_dialog]\nlogin_password=\"Secret word\"\n");
        CQspAccountDialogs dialogs(&m_host);
        dialogs.LoadSettings();
        std::vector<int> rows;
        std::string passwordLabel;
        bool masked[4] = {};
        bool doNotAskBox = false;
        // One step reads the dialog as laid out and then ends it; RequestCustomLoginDialog returns
        // once the modal loop does.
        dialogtest::Then([&] {
            const HWND d = dialogs.GetCustomLoginWindow();
            rows = FieldsByRow(d);
            passwordLabel = GetDlgItemText(d, kLabel[3]);
            for (int f = 0; f < 4; ++f)
                masked[f] = (GetWindowLong(GetDlgItem(d, kEdit[f]), GWL_STYLE) & ES_PASSWORD) != 0;
            HWND box = GetDlgItem(d, kDoNotAskAgain);
            doNotAskBox = box != 0 && IsWindowVisible(box);
            EndDialog(d, IDCANCEL);
        });
        dialogs.RequestCustomLoginDialog();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(doNotAskBox, c.doNotAskBox);
        for (int f : rows) EXPECT_EQ(masked[f], f == 3) << kNames[f];
        if (std::find(rows.begin(), rows.end(), 3) != rows.end()) {
            EXPECT_EQ(passwordLabel, "Secret word");
        }
        m_host.events.clear();
    }
}

TEST_F(CustomLoginTest, LoginStaysDisabledWhileAForcedFieldIsEmpty) {
    // ForcePasswordEntry=0 leaves only the user name forced, so a user name alone enables Login.
    Settings("[custom_login]\nServer=MEMORY\nAskForUsername=1\nAskForPassword=1\nForcePasswordEntry=0\n");
    m_dialogs.LoadSettings();
    std::vector<bool> loginEnabled;
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetCustomLoginWindow();
        loginEnabled.push_back(IsWindowEnabled(GetDlgItem(d, IDOK)));
        // Clicking the disabled button does nothing, and the next step still finds the dialog
        // open.
        Click(d, IDOK);  // disabled: nothing happens
        // Nested, so the click has been processed before anything is typed.
        dialogtest::Then([&] {
            const HWND d = m_dialogs.GetCustomLoginWindow();
            ASSERT_NE(d, 0u);
            Type(d, kEdit[1], "alice");
            loginEnabled.push_back(IsWindowEnabled(GetDlgItem(d, IDOK)));  // the password is not forced
            Type(d, kEdit[1], "");
            loginEnabled.push_back(IsWindowEnabled(GetDlgItem(d, IDOK)));
            EndDialog(d, IDCANCEL);
        });
    });
    m_dialogs.RequestCustomLoginDialog();
    // The three snapshots are: empty fields, user name typed, user name cleared again.
    EXPECT_EQ(loginEnabled, (std::vector<bool>{false, true, false}));
}

// A storage case: the settings lines, the remember and do-not-ask ticks to set, the key and place
// where the account's user name should end up, and whether the user name is remembered.
struct Storage {
    const char* name;
    const char* settings;
    bool rememberUser, rememberPassword, doNotAskTicked;
    // "registry" / "memory" / "<none>" for general:Username<n> and the remembered custom_login:Username
    const char* accountWhere;
    const char* accountKey;
    bool userRemembered;
};

TEST_F(CustomLoginTest, ALocalLoginStoresTheFieldsWhereTheServerWordSays) {
    const Storage cases[] = {
        {"MEMORY, remembered", "Server=MEMORY\n", true, true, false, "memory", "general:Username", true},
        {"MEMORY, not remembered", "Server=MEMORY\n", false, false, false, "memory", "general:Username", false},
        {"REGISTRY, remembered", "Server=REGISTRY\n", true, true, false, "registry", "general:Username", true},
        {"REGISTRY, not remembered", "Server=registry\n", false, false, false, "memory", "general:Username", false},
        {"to proxy 3", "Server=REGISTRY\nSaveToProxy=3\n", true, false, false, "registry", "general:Username3", true},
        // The do-not-ask template has two rows: the display name is not asked here.
        {"do-not-ask ticked forces the registry", "Server=MEMORY\nDoNotAskAgainOption=1\nAskForDisplayName=0\n", false,
         false, true, "registry", "general:Username", false},
        {"do-not-ask left clear", "Server=REGISTRY\nDoNotAskAgainOption=1\nAskForDisplayName=0\n", true, false, false,
         "memory", "general:Username", true},
    };
    for (const Storage& c : cases) {
        SCOPED_TRACE(c.name);
        m_store.GetIniMap().RemoveAll();
        // The registry files outlive each case within this test, so every key a case can write is
        // deleted first.
        for (const char* key :
             {"general:Username", "general:Username3", "general:Password", "general:Password3", "general:DisplayName",
              "general:DisplayName3", "custom_login:Username", "custom_login:Password", "custom_login:Server"})
            QspDeleteSetting(CLbString(key));
        m_host.events.clear();
        // AskForDisplayName=1 comes first, and the cases that add AskForDisplayName=0 expect the
        // display name not to be asked.
        Settings(std::string("[custom_login]\nAskForDisplayName=1\nAskForUsername=1\nAskForPassword=1\n") + c.settings);
        CQspAccountDialogs dialogs(&m_host);
        // A fresh dialogs object needs the fake clock set on it as well.
        dialogs.CustomLogin().SetClock(&FakeClock);
        dialogs.LoadSettings();
        dialogtest::Then([&] {
            const HWND d = dialogs.GetCustomLoginWindow();
            // The display name edit is missing in the two-row do-not-ask layout. Whitespace is cut
            // at both ends and inner runs become one space: " Al\t  Ice \n" is expected back as
            // "Al Ice", and " alice " as "alice".
            if (GetDlgItem(d, kEdit[0])) Type(d, kEdit[0], " Al\t  Ice \n");
            Type(d, kEdit[1], " alice ");
            Type(d, kEdit[3], "s3cret");
            CheckDlgButton(d, kRemember[1], c.rememberUser ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(d, kRemember[3], c.rememberPassword ? BST_CHECKED : BST_UNCHECKED);
            if (GetDlgItem(d, kDoNotAskAgain))
                CheckDlgButton(d, kDoNotAskAgain, c.doNotAskTicked ? BST_CHECKED : BST_UNCHECKED);
            // With a local server word, Login closes the dialog with no further step; the check
            // after the request confirms the window is gone.
            Click(d, IDOK);
        });
        dialogs.RequestCustomLoginDialog();
        EXPECT_EQ(dialogs.GetCustomLoginWindow(), 0u);
        // The registry is looked at first, so a value present in both places counts as registry.
        const std::string where = RegistryValue(c.accountKey) == "alice" ? "registry"
                                  : MemoryValue(c.accountKey) == "alice" ? "memory"
                                                                         : "<none>";
        EXPECT_EQ(where, c.accountWhere);
        EXPECT_EQ(RegistryValue("custom_login:Username"), c.userRemembered ? "alice" : "<none>");
        // The part after general:Username, "3" for general:Username3 and empty otherwise, picks
        // the matching DisplayName and Password keys.
        const std::string suffix = std::string(c.accountKey).substr(std::string("general:Username").size());
        // Skipped where the display name was not asked.
        if (std::string(c.settings).find("AskForDisplayName=0") == std::string::npos) {
            EXPECT_EQ(QspGetSettingString(CLbString(("general:DisplayName" + suffix).c_str()), CLbString()).GetUTF8(),
                      std::string("Al Ice"));
        }
        // The password is kept enciphered wherever it is stored.
        EXPECT_EQ(QspGetSettingPassword(CLbString(("general:Password" + suffix).c_str()), CLbString()).GetUTF8(),
                  std::string("s3cret"));
        EXPECT_NE(RegistryValue("general:Password"), "s3cret");
        EXPECT_NE(RegistryValue("custom_login:Password"), "s3cret");
        if (c.rememberPassword) {
            EXPECT_EQ(QspGetSettingPassword(CLbString("custom_login:Password"), CLbString()).GetUTF8(),
                      std::string("s3cret"));
        }
        // Only these three events are compared, in the order logged: the dialog reports done, then
        // the reload of type 1, then the request to run minimised.
        EXPECT_EQ(m_host.Only({"reload1", "done", "runminimised"}),
                  (std::vector<std::string>{"done", "reload1", "runminimised"}));
        // modalUp back at false means the dialog reported itself down again.
        EXPECT_FALSE(m_host.modalUp);
    }
}

TEST_F(CustomLoginTest, RememberedValuesFillTheDialogNextTime) {
    Settings("[custom_login]\nServer=MEMORY\nAskForUsername=1\nAskForPassword=1\n");
    // Stored as remembered values before LoadSettings reads them.
    QspSetSettingString(CLbString("custom_login:Username"), CLbString("bob"), false);
    QspSetSettingPassword(CLbString("custom_login:Password"), CLbString("pw"), false);
    m_dialogs.LoadSettings();
    std::string user, password;
    bool rememberUser = false;
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetCustomLoginWindow();
        user = GetDlgItemText(d, kEdit[1]);
        password = GetDlgItemText(d, kEdit[3]);
        rememberUser = IsDlgButtonChecked(d, kRemember[1]) == BST_CHECKED;
        EndDialog(d, IDCANCEL);
    });
    m_dialogs.RequestCustomLoginDialog();
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "pw");
    // The remember box comes back ticked along with the stored user name.
    EXPECT_TRUE(rememberUser);
}

TEST_F(CustomLoginTest, OpensNotWithinFiveSecondsOfItsCloseUnlessThroughTheLink) {
    Settings("[custom_login]\nServer=MEMORY\nCloseApplicationOnCancel=0\n");
    m_dialogs.LoadSettings();
    int opened = 0;
    // Queues one step that counts the open and cancels it; without a queued step, an opened dialog
    // would never end.
    auto closeWhenOpen = [&] {
        dialogtest::Then([&] {
            ++opened;
            EndDialog(m_dialogs.GetCustomLoginWindow(), IDCANCEL);
        });
    };
    closeWhenOpen();
    m_dialogs.RequestCustomLoginDialog();
    EXPECT_EQ(opened, 1);

    // The dialog closed at the current fake time. 4999 later is still inside the five seconds, so
    // no dialog opens and no step needs queuing.
    FakeNow() += 4999;
    m_dialogs.RequestCustomLoginDialog();  // would block the test if it opened
    EXPECT_EQ(opened, 1);

    closeWhenOpen();
    // The link skips the time guard.
    m_dialogs.RequestCustomLoginDialogFromLink();
    EXPECT_EQ(opened, 2);

    // Now 5000 past the link dialog's close, so time no longer refuses; the next two refusals come
    // from the host and from the AllowCustomLoginDialog setting.
    FakeNow() += 5000;
    m_host.canOpen = false;  // shutting down, headless or another dialog up
    m_dialogs.RequestCustomLoginDialog();
    m_host.canOpen = true;
    Settings("[settings]\nAllowCustomLoginDialog=0\n");
    m_dialogs.RequestCustomLoginDialog();
    EXPECT_EQ(opened, 2);
    // done is logged once for each dialog that actually opened.
    EXPECT_EQ(m_host.Only({"done"}).size(), 2u);
}

// Help opens the local help page by its path (never as a file: address, which the web-address
// rules refuse); a name that leaves the program's folder or names no document opens nothing, and
// the help address is still opened only when it is a web address.
TEST_F(CustomLoginTest, HelpOpensTheLocalPageByItsPathAndNothingElseLocal) {
    // Two files go inside the program folder and one beside it, which can be reached only by ../.
    const std::string folder = m_dir + "/program/";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Each file holds one character; only whether it exists and where it lies matter.
    for (const std::string& file : {folder + "login_help.html", folder + "run.desktop", m_dir + "/outside.html"})
        std::ofstream(file) << "x";
    m_host.folder = folder;
    const struct {
        const char* name;
        const char* helpURL;
        std::vector<std::string> opened;
    } cases[] = {
        {"login_help.html", "https://example.com/help", {folder + "login_help.html"}},
        {"missing.html", "https://example.com/help", {"https://example.com/help"}},
        {"run.desktop", "", {}},
        {"../outside.html", "", {}},
        {"missing.html", "file:///etc/passwd", {}},
    };
    Settings("[custom_login]\nServer=MEMORY\nCloseApplicationOnCancel=0\n");
    m_dialogs.LoadSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These keys are added to the map, which still holds Server=MEMORY and
        // CloseApplicationOnCancel=0 from before LoadSettings.
        Settings(std::string("[custom_login]\nHelpLocalFileName=\"") + c.name + "\"\nHelpURL=\"" + c.helpURL + "\"\n");
        // Only the addresses opened during this case are compared.
        const size_t before = Opened().size();
        dialogtest::Then([&] {
            Click(m_dialogs.GetCustomLoginWindow(), 1093);
            // The click is handled before the dialog ends.
            dialogtest::Then([&] { EndDialog(m_dialogs.GetCustomLoginWindow(), IDCANCEL); });
        });
        // Opened through the link, so the five-second guard cannot refuse the reopening in the
        // next case.
        m_dialogs.RequestCustomLoginDialogFromLink();
        const std::vector<std::string> all = Opened();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.opened);
    }
}

TEST_F(CustomLoginTest, CancelEndsTheProgramUnlessOpenedByTheLinkOrConfiguredNotTo) {
    struct Case {
        const char* settings;
        bool link;
        bool exits;
    } cases[] = {
        {"", false, true},
        {"", true, false},
        {"CloseApplicationOnCancel=0\n", false, false},
    };
    for (const Case& c : cases) {
        m_store.GetIniMap().RemoveAll();
        m_host.events.clear();
        Settings(std::string("[custom_login]\nServer=MEMORY\n") + c.settings);
        CQspAccountDialogs dialogs(&m_host);
        dialogs.LoadSettings();
        // Escape cancels the dialog.
        dialogtest::Then([&] { dialogtest::Key(dialogs.GetCustomLoginWindow(), VK_ESCAPE); });
        if (c.link) dialogs.RequestCustomLoginDialogFromLink();
        else dialogs.RequestCustomLoginDialog();
        // Only a plain request without CloseApplicationOnCancel=0 asks the host to exit.
        EXPECT_EQ(m_host.Saw("exit"), c.exits) << c.settings << c.link;
        // A cancel never asks to run minimised.
        EXPECT_FALSE(m_host.Saw("runminimised"));
    }
}

TEST_F(CustomLoginTest, ARemoteLoginTriesTheNextServerThenShowsTheFailureAndCloses) {
    Settings(
        "[custom_login]\nServer=https://one.example/login\nServer2=https://two.example/login\n"
        "AskForUsername=1\nAskForPassword=1\nFailedLoginText=\"No account\"\nFailedLoginCaption=Login\n");
    m_dialogs.LoadSettings();
    bool editableDuringWait = true;
    // Each failure notice is given in its own step, so the dialog acts on it before the next one
    // arrives.
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetCustomLoginWindow();
        Type(d, kEdit[1], "alice");
        Type(d, kEdit[3], "pw");
        Click(d, IDOK);
        dialogtest::Then([&] {
            // Read while the request to the first server is still outstanding.
            editableDuringWait = IsWindowEnabled(GetDlgItem(m_dialogs.GetCustomLoginWindow(), kEdit[1]));
            m_dialogs.NotifyCustomLoginFailed(1);
            dialogtest::Then([&] { m_dialogs.NotifyCustomLoginFailed(2); });
        });
    });
    m_dialogs.RequestCustomLoginDialog();
    EXPECT_FALSE(editableDuringWait);
    // The two calls differ only in their first argument, 1 then 2, one for each server in order.
    EXPECT_EQ(
        m_http.log.Texts("LoadCustomLoginSettings"),
        (std::vector<std::string>{"LoadCustomLoginSettings(1,,alice,,pw)", "LoadCustomLoginSettings(2,,alice,,pw)"}));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "No account");
    EXPECT_EQ(Messages()[0].caption, "Login");
    // A single error box appears after the last server failed, with the configured text and
    // caption.
    EXPECT_EQ(Messages()[0].type, MB_OK | MB_ICONERROR);
    EXPECT_TRUE(m_host.Saw("runminimised"));  // it ended with Login
    EXPECT_FALSE(m_dialogs.IsWaitingForServer());
}

TEST_F(CustomLoginTest, NoFailureMessageWhenTheFirstAccountIsAlreadyUsable) {
    Settings("[custom_login]\nServer=https://one.example/login\n");
    // With the first account already usable, the failure of the only server closes the dialog
    // without showing a message.
    m_host.firstAccountUsable = true;
    m_dialogs.LoadSettings();
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetCustomLoginWindow();
        Type(d, kEdit[1], "alice");
        Type(d, kEdit[3], "pw");
        Click(d, IDOK);
        dialogtest::Then([&] { m_dialogs.NotifyCustomLoginFailed(1); });
    });
    m_dialogs.RequestCustomLoginDialog();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(m_dialogs.GetCustomLoginWindow(), 0u);
}

TEST_F(CustomLoginTest, CancelDuringTheWaitMakesTheDialogEditableAndALateFailureAsksNoOne) {
    Settings("[custom_login]\nServer=https://one.example/login\nServer2=https://two.example/login\n");
    m_dialogs.LoadSettings();
    bool editable = false;
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetCustomLoginWindow();
        Type(d, kEdit[1], "alice");
        Type(d, kEdit[3], "pw");
        Click(d, IDOK);
        dialogtest::Then([&] {
            // Cancel while waiting does not close the dialog: the next step still finds it, with
            // its fields editable.
            Click(m_dialogs.GetCustomLoginWindow(), IDCANCEL);
            dialogtest::Then([&] {
                editable = IsWindowEnabled(GetDlgItem(m_dialogs.GetCustomLoginWindow(), kEdit[1]));
                // The late failure of the first server must not start a request to the second, so
                // the log keeps one call.
                m_dialogs.NotifyCustomLoginFailed(1);
                m_dialogs.NotifyProvisioningAccountCreated("Success=1\r\n", true);  // nobody waits for it
                EndDialog(m_dialogs.GetCustomLoginWindow(), IDCANCEL);
            });
        });
    });
    // Added after LoadSettings but before the dialog opens, so the final cancel is not expected to
    // end the program.
    Settings("[custom_login]\nCloseApplicationOnCancel=0\n");
    m_dialogs.RequestCustomLoginDialog();
    EXPECT_TRUE(editable);
    EXPECT_EQ(m_http.log.Count("LoadCustomLoginSettings"), 1);
    // No reload of type 0 means the account-created notice changed nothing.
    EXPECT_FALSE(m_host.Saw("reload0"));
}

TEST_F(CustomLoginTest, APasswordForAPlainHttpServerElsewhereIsNeverSentAndTheUserIsToldWhy) {
    Settings(
        "[custom_login]\nServer=http://192.0.2.7/login\nFailedLoginText=\"Failed to load settings from server\"\n");
    m_dialogs.LoadSettings();
    dialogtest::Then([&] {
        const HWND d = m_dialogs.GetCustomLoginWindow();
        Type(d, kEdit[1], "alice");
        Type(d, kEdit[3], "pw");
        Click(d, IDOK);
    });
    m_dialogs.RequestCustomLoginDialog();
    // No request at all reaches the HTTP module.
    EXPECT_EQ(m_http.log.Count("LoadCustomLoginSettings"), 0);
    ASSERT_EQ(Messages().size(), 1u);
    // rfind from position 0 tests that the message starts with the configured text and a blank
    // line, and the next check that more text follows it.
    EXPECT_EQ(Messages()[0].text.rfind("Failed to load settings from server\n\n", 0), 0u) << Messages()[0].text;
    EXPECT_GT(Messages()[0].text.size(), std::string("Failed to load settings from server\n\n").size());
    // The password never appears in the message.
    EXPECT_EQ(Messages()[0].text.find("pw"), std::string::npos);
}

}  // namespace
}  // namespace accounttest
