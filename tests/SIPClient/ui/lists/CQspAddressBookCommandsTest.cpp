// The import options dialog (driven through the dialog helpers on the null display) and the
// phone book's import and export commands with a stand-in for the system's file dialogs: options
// stored only on OK, the dialog refused when it may not show, a file imported with the options,
// an export written, and a failing export told to the user with the earlier file kept.
#include "SIPClient/ui/lists/CQspAddressBookCommands.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/lists/IQspAddressBookHost.h"
#include "SIPClient/ui/menu/MenuFixture.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/FileDialog.h"
#include "support/LbText.h"
#include "support/ResourceText.h"
#include "support/FileText.h"

namespace {

using namespace dialogtest;

using vtest::ResourceText;

using vtest::ReadAll;
using vtest::WriteAll;

using vtest::Str;

// The commands ask the host whether a modal dialog may open, and tell it when one opens or closes.
// The test reads modalOpen while a dialog is up, and modalChanges to prove that a refused dialog
// never touched the modal state.
class FakeHost : public IQspAddressBookHost {
public:
    HWND GetOwnerWindow() override { return 0; }
    // A dialog may show only when the test allows it and none is open yet, so a second modal
    // dialog is refused while one is up.
    bool CanShowModalDialog() override { return allowed && !modalOpen; }
    void SetModalDialogOpen(bool open) override {
        modalOpen = open;
        ++modalChanges;
    }
    bool allowed = true;
    bool modalOpen = false;
    int modalChanges = 0;
};

// Stands in for the system's file dialogs: answers with a set path, or cancels.
class FakeFileDialogs : public IFileDialogs {
public:
    // Both dialogs answer synchronously from path, and count their calls separately, so a test can
    // tell an import's open request from an export's save request.
    bool Open(OPENFILENAME* ofn) override { return Answer(ofn, &opened); }
    bool Save(OPENFILENAME* ofn) override { return Answer(ofn, &saved); }

    std::string path;  // empty: cancelled
    int opened = 0, saved = 0;
    uint32_t flags = 0;
    std::string defExt;
    std::string initialDir;

private:
    // Records the flags, default extension and initial directory of the latest request before it
    // answers. A path that would not fit in the caller's buffer with its terminator (size >=
    // nMaxFile) is treated as a cancel, as an empty path is.
    bool Answer(OPENFILENAME* ofn, int* count) {
        ++*count;
        flags = ofn->Flags;
        defExt = ofn->lpstrDefExt != nullptr ? ofn->lpstrDefExt : "";
        initialDir = ofn->lpstrInitialDir != nullptr ? ofn->lpstrInitialDir : "";
        if (path.empty() || path.size() >= ofn->nMaxFile) return false;
        std::snprintf(ofn->lpstrFile, ofn->nMaxFile, "%s", path.c_str());
        return true;
    }
};

class AddressBookCommandsTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // mkdtemp replaces the X's in place, so the buffer must be writable; a unique directory
        // keeps the runs apart.
        char dir[] = "/tmp/vantro-bookcmd-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // Both settings files named by these variables go under the test's own directory, and the
        // third argument makes them replace any values already set in the environment.
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        // The store is installed before the defaults are parsed into its map, and before the
        // options are loaded, so every setting call below reads and writes this store.
        CQspSettingsStore::SetInstance(&m_store);
        m_defaults = ResourceText(130);
        QspParseIniText(m_defaults.c_str(), &m_store.GetIniMap(), false, false);
        // The menu is built, laid out and loaded from resource 100 before the lists are attached,
        // because the phone book lives in that menu tree.
        m_root = std::make_unique<CQspRootMenu2>(&m_sink);
        m_root->SetRowLayout(100, 10, 0);
        const std::string menu = ResourceText(100);
        ASSERT_TRUE(m_root->LoadFromText(menu.c_str()));
        m_root->MarkLoaded();
        m_lists.Attach(m_root.get());
        m_commands.LoadImportOptions();
        // The old file dialogs are kept so that TearDown can put them back in reverse order of
        // SetUp.
        m_previousDialogs = SetFileDialogs(&m_files);
    }
    void TearDown() override {
        SetFileDialogs(m_previousDialogs);
        m_lists.Detach();
        m_root.reset();
        CQspSettingsStore::SetInstance(nullptr);
        chmod(m_dir.c_str(), 0755);
        const std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
        DialogTest::TearDown();
    }

    // Runs `act` on the options dialog once it is up.
    void OnDialog(std::function<void(HWND)> act) {
        // The step runs once the dialog's own loop is going, so the active window is the options
        // dialog. It also records whether the host was told a modal dialog was open at that
        // moment.
        Then([this, act] {
            const HWND dlg = GetActiveWindow();
            ASSERT_NE(dlg, 0u);
            m_modalWhileOpen = m_host.modalOpen;
            act(dlg);
        });
    }

    void SetEdit(HWND dlg, int id, const char* text) {
        SetDlgItemText(dlg, id, text);
        // After the text is set, the handler is sent EN_KILLFOCUS in the high word and the control
        // id in the low word, with the control's handle, as if focus had left the edit. The dialog
        // trims its text on that notice.
        SendMessage(dlg, WM_COMMAND, (static_cast<uintptr_t>(EN_KILLFOCUS) << 16) | static_cast<uintptr_t>(id),
                    static_cast<intptr_t>(GetDlgItem(dlg, id)));
    }

    std::vector<TQspPhoneBookEntry> Book() { return m_lists.GetPhoneBookEntries(); }

    // Posts a step that reads and closes the message box open when it runs ("" when none is).
    // The main window waits on the box as on the file dialogs (m_modalWhileBox).
    void ReadBox(std::string* caption, std::string* text) {
        Then([this, caption, text] {
            const HWND box = GetActiveWindow();
            // With no box up, caption and text keep what the caller gave them, which is how the
            // tests tell that no message came.
            if (box == 0) return;
            m_modalWhileBox = m_host.modalOpen;
            *caption = GetWindowText(box);
            *text = GetDlgItemText(box, 0xFFFF);
            // Return closes the box, so the command that showed it can return to the test.
            Key(box, VK_RETURN, '\r');
        });
    }

    std::string m_dir, m_defaults;
    CQspSettingsStore m_store;
    RecordingMenuSink m_sink;
    std::unique_ptr<CQspRootMenu2> m_root;
    CQspCallLists m_lists;
    FakeHost m_host;
    FakeFileDialogs m_files;
    IFileDialogs* m_previousDialogs = nullptr;
    // Members are built in declaration order, so m_host and m_lists, declared above, already exist
    // when the commands take their addresses.
    CQspAddressBookCommands m_commands{&m_host, &m_lists};
    // Both flags are written only by the steps posted from OnDialog and ReadBox, and stay false if
    // those steps never run.
    bool m_modalWhileOpen = false;
    bool m_modalWhileBox = false;
};

TEST_F(AddressBookCommandsTest, TheDialogShowsTheStoredOptionsAndStoresTheEditedOnesOnOK) {
    // A stored name order of 1 is shown as the last-first radio button. The options are reloaded
    // so the dialog starts from these values and not from the defaults.
    QspSetSettingString("import_options:ImportPrefix", "9", false);
    QspSetSettingInt("import_options:ImportOptionsNameOrder", 1, false);
    m_commands.LoadImportOptions();
    OnDialog([this](HWND dlg) {
        EXPECT_EQ("Import Options...", GetWindowText(dlg));
        EXPECT_EQ("&Last Name, First Name", GetDlgItemText(dlg, kQspImportLastFirstRadio));
        EXPECT_EQ("OK", GetDlgItemText(dlg, IDOK));
        EXPECT_EQ("9", GetDlgItemText(dlg, kQspImportPrefixEdit));
        EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dlg, kQspImportLastFirstRadio));
        EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dlg, kQspImportFirstLastRadio));
        // The tab and the spaces are dropped when focus leaves the edit. The postfix is set
        // without that notice, yet it is stored trimmed as "#1", so OK trims as well.
        SetEdit(dlg, kQspImportPrefixEdit, "  00\t");
        EXPECT_EQ("00", GetDlgItemText(dlg, kQspImportPrefixEdit)) << "leaving the edit shows the trimmed text";
        SetDlgItemText(dlg, kQspImportPostfixEdit, " #1 ");
        ClickControl(GetDlgItem(dlg, kQspImportFirstLastRadio));
        // The OK click is queued as a step of its own, so it runs only after the radio click has
        // been handled.
        Then([dlg] { ClickControl(GetDlgItem(dlg, IDOK)); });
    });
    // ShowImportOptionsDialog returns only after the scripted steps have closed the dialog, and it
    // gives true for OK. Order 0, first-last, follows from the radio click.
    EXPECT_TRUE(m_commands.ShowImportOptionsDialog());
    EXPECT_TRUE(m_modalWhileOpen);
    EXPECT_FALSE(m_host.modalOpen);
    EXPECT_EQ("00", Str(QspGetSettingString("import_options:ImportPrefix", "")));
    EXPECT_EQ("#1", Str(QspGetSettingString("import_options:ImportPostfix", "")));
    EXPECT_EQ(0, QspGetSettingInt("import_options:ImportOptionsNameOrder", -1));
    EXPECT_EQ("00", Str(m_commands.GetImportOptions().prefix));
}

TEST_F(AddressBookCommandsTest, CancelKeepsTheOptionsEvenAfterEdits) {
    QspSetSettingString("import_options:ImportPrefix", "9", false);
    m_commands.LoadImportOptions();
    OnDialog([this](HWND dlg) {
        SetEdit(dlg, kQspImportPrefixEdit, "77");
        ClickControl(GetDlgItem(dlg, kQspImportLastFirstRadio));
        // Escape cancels, so the "77" prefix and the last-first click are both discarded. The name
        // order stays at 0 and the store keeps "9".
        Then([dlg] { Key(dlg, VK_ESCAPE, 0x1B); });
    });
    EXPECT_FALSE(m_commands.ShowImportOptionsDialog());
    EXPECT_EQ("9", Str(m_commands.GetImportOptions().prefix));
    EXPECT_EQ(0, m_commands.GetImportOptions().nameOrder);
    EXPECT_EQ("9", Str(QspGetSettingString("import_options:ImportPrefix", "")));
    EXPECT_FALSE(m_host.modalOpen);
}

// The dialog is refused when the setting is off, or when the host says no modal dialog may show
// now.
TEST_F(AddressBookCommandsTest, TheDialogIsRefusedWhenItMayNotShow) {
    struct Case {
        const char* what;
        int allowSetting;
        bool hostAllows;
    } const cases[] = {
        {"setting off", 0, true},
        {"closing, headless or another dialog up", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case turns the setting back on, so only the host's answer refuses the dialog.
        QspSetSettingInt("settings:AllowImportOptionsDialog", c.allowSetting, false);
        m_host.allowed = c.hostAllows;
        // The counter is reset for each case, so the check below sees only this case's changes.
        m_host.modalChanges = 0;
        // Nothing is scripted: a dialog that opened would wait for ever.
        EXPECT_FALSE(m_commands.ShowImportOptionsDialog());
        // A path is ready, so an import that did get past the options dialog would find an answer,
        // and m_files.opened would count it.
        m_files.path = m_dir + "/never.csv";
        m_commands.ImportAddressBook(0);
        EXPECT_EQ(0, m_host.modalChanges);
        EXPECT_EQ(0, m_files.opened) << "no file is asked for";
    }
}

TEST_F(AddressBookCommandsTest, ImportAddsTheFilesNumbersWithTheOptions) {
    const std::string file = m_dir + "/contacts.csv";
    // One person with two phone columns gives two entries: the home number is type 1 and the
    // mobile number is type 2.
    WriteAll(file, "First Name,Last Name,Home Phone,Mobile Phone\r\nJohn,Smith,+1 (555) 123-4567,555.987\r\n");
    m_files.path = file;
    std::string caption, told;
    // The import first shows the options dialog. Return accepts prefix "0" and last-first order,
    // the fake file dialog answers at once, and then a message box reports the count.
    OnDialog([&, this](HWND dlg) {
        SetEdit(dlg, kQspImportPrefixEdit, "0");
        ClickControl(GetDlgItem(dlg, kQspImportLastFirstRadio));
        Then([&, dlg] {
            Key(dlg, VK_RETURN, '\r');
            // ReadBox is posted from inside the dialog's step, so it runs after the options dialog
            // has closed and the import has put up its message.
            ReadBox(&caption, &told);  // once the file is read, it says how much it found
        });
    });
    m_commands.ImportAddressBook(3);

    EXPECT_EQ(1, m_files.opened);
    EXPECT_NE(0u, m_files.flags & OFN_FILEMUSTEXIST);
    // The file dialog starts in the home directory, or with no directory when HOME is unset.
    EXPECT_EQ(m_files.initialDir, std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : ""));
    EXPECT_EQ(caption, "Import");
    EXPECT_EQ(told, "Imported 2 entries from " + file + ".");
    EXPECT_TRUE(m_modalWhileBox) << "the main window could take the keys meant for the box";
    EXPECT_FALSE(m_host.modalOpen);
    const std::vector<TQspPhoneBookEntry> book = Book();
    ASSERT_EQ(2u, book.size());
    EXPECT_EQ("Smith, John", Str(book[0].name));
    // Only the digits are kept and the prefix goes in front: "+1 (555) 123-4567" becomes
    // "15551234567", then "015551234567".
    EXPECT_EQ("015551234567", Str(book[0].address));
    EXPECT_EQ(1u, book[0].type);
    // Every imported entry takes the account id passed to ImportAddressBook, 3 here.
    EXPECT_EQ(3u, book[0].proxyId);
    EXPECT_EQ("0555987", Str(book[1].address));
    EXPECT_EQ(2u, book[1].type);
}

// A file whose columns give no entry is not just "0 entries": the answer says what is missing
// and which columns an import reads. A usable file with no records says nothing more.
TEST_F(AddressBookCommandsTest, AnImportOfNothingSaysWhichColumnsItReads) {
    // The first three files yield no entry for a reason the message names. The fourth has a usable
    // header and no records, so it gets only the plain count.
    struct Case {
        const char* text;
        const char* missing;  // null: nothing more is said
    } const cases[] = {
        {"Name,Number\r\nBob,201\r\n", "names no phone number column"},
        {"Number,Phone\r\n201,202\r\n", "names no name column"},
        {"\r\n  \r\n", "has no header line"},
        {"Name,Mobile Phone\r\n", nullptr},
    };
    // One file name is rewritten for each case, so the chosen path and the expected message stay
    // the same.
    const std::string file = m_dir + "/two-columns.csv";
    m_files.path = file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteAll(file, c.text);
        std::string caption, told;
        OnDialog([&, this](HWND dlg) {
            Then([&, dlg] {
                Key(dlg, VK_RETURN, '\r');
                ReadBox(&caption, &told);
            });
        });
        m_commands.ImportAddressBook(0);
        EXPECT_TRUE(Book().empty());
        // rfind at position 0 checks that the message begins with the plain count, whatever
        // follows.
        EXPECT_EQ(told.rfind("Imported 0 entries from " + file + ".", 0), 0u) << told;
        if (c.missing == nullptr) {
            EXPECT_EQ(told, "Imported 0 entries from " + file + ".");
            continue;
        }
        EXPECT_NE(told.find(c.missing), std::string::npos) << told;
        // For a file that yields nothing, the message must quote the columns an import reads,
        // including the whole header line of the application's own format.
        for (const char* column :
             {"\"First Name\"", "\"Mobile Phone\"", "\"Proxy ID,Name,SIP URL,Phone Type,Speed Dial\""})
            EXPECT_NE(told.find(column), std::string::npos) << column << " is not named: " << told;
    }
}

TEST_F(AddressBookCommandsTest, ImportStopsWhenTheFileIsNotChosenOrCannotBeRead) {
    // An empty path is a cancelled choice, and a missing file cannot be read. In both the import
    // stops with the book still empty.
    for (const std::string& path : {std::string(), m_dir + "/missing.csv"}) {
        SCOPED_TRACE(path);
        m_files.path = path;
        OnDialog([](HWND dlg) { Key(dlg, VK_RETURN, '\r'); });
        m_commands.ImportAddressBook(0);
        EXPECT_TRUE(Book().empty());
    }
    // The count is 2 because both imports reached the file dialog: the options were accepted each
    // time.
    EXPECT_EQ(2, m_files.opened);
}

TEST_F(AddressBookCommandsTest, ExportWritesThePhoneBookToTheChosenFile) {
    m_lists.AddPhoneBookEntry({1, "Ann", "200", 2, "7", false});
    // The no-account id and a name holding a comma and quotes check that the file matches
    // QspBuildAddressBookText exactly, quoting included.
    m_lists.AddPhoneBookEntry({0xFFFFFFFFu, "Bo, \"B\"", "sip:bo@far.net", 0, "", false});
    const std::string path = m_dir + "/book";  // no dot: ".csv" is added
    m_files.path = path;
    std::string caption, told;
    // The box comes only at the end of the export, so the step that reads it can be posted before
    // ExportAddressBook runs.
    ReadBox(&caption, &told);
    m_commands.ExportAddressBook();
    EXPECT_EQ(1, m_files.saved);
    // The save request carries "csv" as the default extension, and the name chosen without a dot
    // gets ".csv" added.
    EXPECT_EQ("csv", m_files.defExt);
    EXPECT_EQ(m_files.initialDir, std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : ""));
    EXPECT_EQ(caption, "Export");
    EXPECT_EQ(told, "Exported 2 entries to " + path + ".csv.");
    EXPECT_TRUE(m_modalWhileBox) << "the main window could take the keys meant for the box";
    EXPECT_FALSE(m_host.modalOpen);
    EXPECT_EQ(Str(QspBuildAddressBookText(Book())), ReadAll(path + ".csv"));
    EXPECT_NE(0, access(path.c_str(), F_OK)) << "written under the name with \".csv\" only";
    // Cancelling the file choice writes nothing.
    m_files.path.clear();
    m_commands.ExportAddressBook();
    // The count rises, so a cancelled choice still reached the save dialog.
    EXPECT_EQ(2, m_files.saved);
}

TEST_F(AddressBookCommandsTest, AFailingExportIsToldAndTheEarlierFileStays) {
    m_lists.AddPhoneBookEntry({1, "Ann", "200", 2, "", false});
    const std::string folder = m_dir + "/out";
    // The file itself stays writable (0666), but its folder is made read-only (0555), so no new
    // file can be made beside it. The test expects the export to fail under these conditions and
    // the old contents to stay whole.
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const std::string path = folder + "/book.csv";
    WriteAll(path, "old contents\r\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    ASSERT_EQ(0, chmod(folder.c_str(), 0555));
    // The test directory must stay searchable, so a child running as another user can still reach
    // the folder.
    ASSERT_EQ(0, chmod(m_dir.c_str(), 0755));
    m_files.path = path;

    // Exit code: 0 when the failure box was shown with its text, the main window waiting on it;
    // 1 when not.
    auto exportAndCheck = [this]() -> int {
        bool told = false;
        Then([this, &told] {
            const HWND box = GetActiveWindow();
            if (box != 0 && GetWindowText(box) == "Export failure..." &&
                GetDlgItemText(box, 0xFFFF) == "Could not export data." && m_host.modalOpen)
                told = true;
            if (box != 0) Key(box, VK_RETURN, '\r');
        });
        m_commands.ExportAddressBook();
        return told ? 0 : 1;
    };
    // Permission bits do not stop root, so when the test runs as root the export is done in a
    // child that has dropped to group and user 65534.
    if (geteuid() != 0) {
        EXPECT_EQ(0, exportAndCheck());
    } else {
        // Root writes anywhere: export as an ordinary user in a child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit code 2 marks a child that could not drop its rights, distinct from the 1 of a
            // failure that was not told.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            // _exit ends the child without running exit handlers, so the parent's test state is
            // not torn down twice.
            _exit(exportAndCheck());
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the failure was not told";
    }
    EXPECT_EQ("old contents\r\n", ReadAll(path));
    // The folder must hold only book.csv afterwards, so a failed export leaves no other file
    // behind.
    EXPECT_EQ(0, system(("test $(ls -A '" + folder + "' | wc -l) -eq 1").c_str())) << "a temporary file was left";
}

}  // namespace
