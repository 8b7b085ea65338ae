// The file dialogs: the interface a test double replaces, and the built-in dialog driven in a
// temporary folder (filters, folders, the flags that refuse or ask).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "DialogTestSupport.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/FileDialog.h"

namespace dialogtest {
namespace {

namespace fs = std::filesystem;

// The filter is pairs of description and pattern, each ended by a NUL, with the literal's own
// terminator adding the extra NUL that ends the list; filter indexes are 1-based, so index 1 is
// the CSV pair and index 2 is "All files", which the Open test reads back.
const char kFilter[] = "Comma Separated Values (*.csv)\0*.csv\0All files (*.*)\0*.*\0";

// Each test gets a fresh folder holding book.csv, notes.txt and sub/inner.csv, and an OPENFILENAME
// aimed at it, so the listings the tests expect never depend on an earlier test.
class FileDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The process id in the folder name gives each run of the test binary its own folder;
        // remove_all first clears whatever a crashed run with the same id left behind.
        m_dir = fs::path(::testing::TempDir()) / ("filedialog-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "sub");
        std::ofstream(m_dir / "book.csv") << "Proxy ID,Name\r\n";
        std::ofstream(m_dir / "notes.txt") << "x";
        std::ofstream(m_dir / "sub" / "inner.csv") << "y";
        // The buffer starts zero-filled so a cancel can be checked as an empty string, and
        // nMaxFile is taken from the same vector so the dialog's limit matches the real storage.
        m_buffer.assign(780, '\0');
        m_ofn.lpstrFilter = kFilter;
        m_ofn.nFilterIndex = 1;
        m_ofn.lpstrFile = m_buffer.data();
        m_ofn.nMaxFile = static_cast<uint32_t>(m_buffer.size());
        // lpstrInitialDir points into m_dir's own string, so m_dir must not change while a dialog
        // runs.
        m_ofn.lpstrInitialDir = m_dir.c_str();
    }
    void TearDown() override {
        fs::remove_all(m_dir);
        DialogTest::TearDown();
    }
    // The texts of the folder list.
    static std::vector<std::string> Listed(HWND dlg) {
        std::vector<std::string> out;
        // Folders come back with a trailing slash and ".." first, as the expected lists show;
        // LB_GETCOUNT is asked again on each pass.
        const HWND list = GetDlgItem(dlg, 1120);
        for (intptr_t i = 0; i < SendMessage(list, LB_GETCOUNT, 0, 0); ++i) {
            char text[256];
            SendMessage(list, LB_GETTEXT, static_cast<uintptr_t>(i), reinterpret_cast<intptr_t>(text));
            out.push_back(text);
        }
        return out;
    }
    fs::path m_dir;
    std::vector<char> m_buffer;
    OPENFILENAME m_ofn;
    // Filled only by the Save As test, which clears it before each case.
    std::vector<std::string> m_questions;  // message boxes a step answered
};

TEST_F(FileDialogTest, ATestDoubleTakesThePlaceOfTheDialogs) {
    // Open writes a fixed path into the caller's buffer and succeeds, Save only counts and fails,
    // so the test can tell which entry point each call reached.
    struct Fake : IFileDialogs {
        bool Open(OPENFILENAME* ofn) override {
            ++opens;
            std::strcpy(ofn->lpstrFile, "/tmp/picked.csv");
            return true;
        }
        bool Save(OPENFILENAME*) override {
            ++saves;
            return false;
        }
        int opens = 0, saves = 0;
    } fake;
    // No double is expected before this test, and installing nullptr at the end hands the fake
    // back and leaves none installed, so the tests after it drive the built-in dialog.
    IFileDialogs* previous = SetFileDialogs(&fake);
    EXPECT_EQ(previous, nullptr);
    EXPECT_TRUE(GetOpenFileName(&m_ofn));
    EXPECT_STREQ(m_buffer.data(), "/tmp/picked.csv");
    EXPECT_FALSE(GetSaveFileName(&m_ofn));
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.saves, 1);
    EXPECT_EQ(SetFileDialogs(nullptr), &fake);
}

TEST_F(FileDialogTest, OpenListsTheFilterAndReturnsTheChosenPath) {
    m_ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
    // Kept to check that OFN_NOCHANGEDIR leaves the working directory as it was after browsing.
    const fs::path cwd = fs::current_path();
    // The queued step runs inside the modal loop that GetOpenFileName starts below, so by then the
    // dialog is the active window.
    Then([&] {
        const HWND dlg = GetActiveWindow();
        EXPECT_EQ(GetWindowText(dlg), "Open");
        // With the CSV filter (index 1) the list holds "..", the folders, then only matching
        // files, so notes.txt is absent until the filter changes.
        EXPECT_EQ(Listed(dlg), (std::vector<std::string>{"..", "sub/", "book.csv"}));
        SendDlgItemMessage(dlg, 1136, CB_SETCURSEL, 1, 0);  // All files
        // CB_SETCURSEL alone sends no notification, so the test sends the CBN_SELCHANGE command
        // itself (notification code in the high word, control id 1136 in the low) to make the
        // dialog list again.
        SendMessage(dlg, WM_COMMAND, (static_cast<uintptr_t>(CBN_SELCHANGE) << 16) | 1136, 0);
        EXPECT_EQ(Listed(dlg), (std::vector<std::string>{"..", "sub/", "book.csv", "notes.txt"}));
        // Choosing a file in the list names it; Enter there would take it, here OK does.
        SendMessage(dlg, WM_NEXTDLGCTL, GetDlgItem(dlg, 1120), 1);
        // Home selects "..", and two Downs move past "sub/" to "book.csv", the third row.
        Key(dlg, VK_HOME);
        Key(dlg, VK_DOWN);
        Key(dlg, VK_DOWN);
        // The name field is read in a later step, after the key presses have been handled.
        Then([dlg] {
            EXPECT_EQ(GetDlgItemText(dlg, 1152), "book.csv");
            ClickControl(GetDlgItem(dlg, IDOK));
        });
    });
    ASSERT_TRUE(GetOpenFileName(&m_ofn));
    EXPECT_EQ(fs::path(m_buffer.data()), fs::weakly_canonical(m_dir / "book.csv"));
    // Switching to "All files" is reported back through nFilterIndex as 2.
    EXPECT_EQ(m_ofn.nFilterIndex, 2u);
    EXPECT_EQ(fs::current_path(), cwd);
}

TEST_F(FileDialogTest, AFolderIsEnteredByNameOrByDoubleClick) {
    Then([&] {
        const HWND dlg = GetActiveWindow();
        // A folder name typed with Enter moves into that folder rather than returning it, and
        // empties the name field.
        SetDlgItemText(dlg, 1152, "sub");
        Key(dlg, VK_RETURN, '\r');
        Then([&, dlg] {
            EXPECT_EQ(Listed(dlg), (std::vector<std::string>{"..", "inner.csv"}));
            EXPECT_EQ(GetDlgItemText(dlg, 1152), "");
            // Back up with a double-click on "..".
            const HWND list = GetDlgItem(dlg, 1120);
            const RECT r = ControlRectInRoot(list);
            // Two press/release pairs on the first row, "..", with the second press 100 ms after
            // the first, close enough to count as a double click.
            DeliverMouse(dlg, WM_LBUTTONDOWN, r.left + 10, r.top + 5, 20000);
            DeliverMouse(dlg, WM_LBUTTONUP, r.left + 10, r.top + 5, 20010);
            DeliverMouse(dlg, WM_LBUTTONDOWN, r.left + 10, r.top + 5, 20100);
            DeliverMouse(dlg, WM_LBUTTONUP, r.left + 10, r.top + 5, 20110);
            Then([dlg] {
                EXPECT_EQ(Listed(dlg), (std::vector<std::string>{"..", "sub/", "book.csv"}));
                Key(dlg, VK_ESCAPE, 0x1B);
            });
        });
    });
    EXPECT_FALSE(GetOpenFileName(&m_ofn));
    EXPECT_STREQ(m_buffer.data(), "");  // a cancel leaves the buffer alone
}

TEST_F(FileDialogTest, AMissingFileIsRefusedWhereItMustExist) {
    m_ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    std::vector<std::string> messages;
    Then([&] {
        const HWND dlg = GetActiveWindow();
        // missing.csv lies in an existing folder, so only OFN_FILEMUSTEXIST refuses it;
        // "nowhere/x.csv" names a folder that does not exist, which gives the folder message
        // instead.
        SetDlgItemText(dlg, 1152, "missing.csv");
        Key(dlg, VK_RETURN, '\r');
        Then([&, dlg] {
            const HWND box = GetActiveWindow();
            // Each refusal is its own message box on top of the dialog; once it is answered, the
            // dialog is active again and still open.
            EXPECT_NE(box, dlg);
            messages.push_back(GetDlgItemText(box, 0xFFFF));
            Key(box, VK_RETURN, '\r');
            Then([&, dlg] {
                EXPECT_EQ(GetActiveWindow(), dlg);  // still open
                SetDlgItemText(dlg, 1152, "nowhere/x.csv");
                Key(dlg, VK_RETURN, '\r');
                Then([&, dlg] {
                    const HWND box2 = GetActiveWindow();
                    messages.push_back(GetDlgItemText(box2, 0xFFFF));
                    Key(box2, VK_RETURN, '\r');
                    Then([dlg] { Key(dlg, VK_ESCAPE, 0x1B); });
                });
            });
        });
    });
    EXPECT_FALSE(GetOpenFileName(&m_ofn));
    // ASSERT stops the test before messages[1] is read if fewer than two boxes appeared.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("File not found"), std::string::npos);
    EXPECT_NE(messages[1].find("folder does not exist"), std::string::npos);
}

// A new name is what Save As is for: it is taken without asking to create the file, even with
// the flag that asks so when opening. A name that exists is still asked about when the caller
// wants that.
TEST_F(FileDialogTest, SaveAddsTheDefaultExtensionAndAsksOnlyBeforeReplacing) {
    // Each case gives the typed name, the flags added to the common ones, the file expected in
    // m_dir, and how many questions should come up.
    struct Case {
        const char* typed;
        uint32_t flags;
        const char* chosen;
        int questions;
    } const cases[] = {
        {"export", OFN_CREATEPROMPT, "export.csv", 0},
        {"book", OFN_CREATEPROMPT, "book.csv", 0},
        {"book", OFN_CREATEPROMPT | OFN_OVERWRITEPROMPT, "book.csv", 1},
    };
    // "export" is new, so "csv" is appended and nothing is asked despite OFN_CREATEPROMPT; "book"
    // exists but is taken silently without OFN_OVERWRITEPROMPT, and with it one question comes up
    // and is answered yes.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.flags));
        m_ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_LONGNAMES | c.flags;
        m_ofn.lpstrDefExt = "csv";
        // m_questions is a fixture member, so it must be emptied or counts from an earlier case
        // would add up.
        m_questions.clear();
        Then([this, typed = std::string(c.typed)] {
            const HWND dlg = GetActiveWindow();
            EXPECT_EQ(GetWindowText(dlg), "Save As");
            SetDlgItemText(dlg, 1152, typed.c_str());
            Key(dlg, VK_RETURN, '\r');
            // Runs inside a question's own wait, if one comes up: it is noted and answered yes.
            // (Without a question it runs once the dialog is gone, and does nothing.)
            Then([this, dlg] {
                const HWND box = GetActiveWindow();
                // Nothing to answer when the dialog has already closed, nothing is active, or the
                // dialog itself is still the active window.
                if (!IsWindow(dlg) || box == 0 || box == dlg) return;
                m_questions.push_back(GetDlgItemText(box, 0xFFFF));
                Key(box, VK_RETURN, '\r');
            });
        });
        ASSERT_TRUE(GetSaveFileName(&m_ofn));
        EXPECT_EQ(static_cast<int>(m_questions.size()), c.questions)
            << (m_questions.empty() ? std::string() : m_questions.front());
        EXPECT_EQ(fs::path(m_buffer.data()), fs::weakly_canonical(m_dir) / c.chosen);
    }
}

TEST_F(FileDialogTest, APathLongerThanTheBufferIsRefused) {
    m_ofn.nMaxFile = 8;
    Then([&] {
        const HWND dlg = GetActiveWindow();
        SetDlgItemText(dlg, 1152, "book.csv");
        Key(dlg, VK_RETURN, '\r');
        Then([dlg] {
            const HWND box = GetActiveWindow();
            EXPECT_EQ(GetDlgItemText(box, 0xFFFF), "The file name is too long.");
            Key(box, VK_RETURN, '\r');
            Then([dlg] { Key(dlg, VK_ESCAPE, 0x1B); });
        });
    });
    EXPECT_FALSE(GetOpenFileName(&m_ofn));
}

}  // namespace
}  // namespace dialogtest
