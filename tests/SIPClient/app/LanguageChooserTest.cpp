// The language chooser, driven through the headless prompts with preset choices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "SIPClient/app/CQspHeadlessUIServices.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspLanguageChooser.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SettingsFixture.h"
#include "platform/MessageQueue.h"

namespace {

// Fixture: each test works in the settings fixture's directory m_dir, which is also
// XDG_RUNTIME_DIR and the module's program directory, where the language files are looked for. A
// quiet headless UI, whose list choice a test presets, stands in for the prompts.
class LanguageChooser : public SettingsFixture {
protected:
    // The base SetUp runs before m_dir is used by the steps below.
    void SetUp() override {
        SettingsFixture::SetUp();
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        m_ui.SetQuiet(true);
        QspSetUIServices(&m_ui);
        m_module.SetProgramDirectory(CLbString(m_dir.c_str()));
    }
    // Runs in the reverse order of SetUp; the UI services are cleared first because m_ui dies with
    // the fixture and must not stay installed.
    void TearDown() override {
        QspSetUIServices(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
        SettingsFixture::TearDown();
    }
    // Of these four files, the tests expect only the two "language_*.ini" names, whatever the case
    // of their first letter, to appear in the list, after "English"; the .txt file and other.ini
    // are not offered.
    void AddLanguageFiles() {
        // Listed by name whatever order the directory gives; the name's case is the file's own.
        for (const char* name : {"language_German.ini", "Language_French.ini", "language_Deutsch.txt", "other.ini"})
            std::ofstream(m_dir + "/" + name) << "[ui_messages]\nDialTone=x\n";
    }
    // "<unset>" as the fallback lets a test tell a missing setting from any stored value.
    std::string Setting() {
        return QspGetSettingString(CLbString(kQspLanguageSetting), CLbString("<unset>")).GetUTF8();
    }
    // GetNext returns the item at pos and advances pos, which becomes null after the last item.
    static std::vector<std::string> Items(const CLbList<CLbString>& items) {
        std::vector<std::string> out;
        for (auto* pos = items.GetHeadPosition(); pos != nullptr;) out.push_back(items.GetNext(pos).GetUTF8());
        return out;
    }
    // argv points into the by-value args, which live until RunApplication returns; it holds only
    // the given arguments, with no program name first.
    int RunWith(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        vplat::EnsureMessageQueue();
        return m_module.RunApplication(static_cast<int>(argv.size()), argv.data());
    }

    CQspHeadlessUIServices m_ui;
    CQspSIPClientModule m_module;
};

// Item 0, "English", is stored as "default"; any other pick stores its file name in the file's own
// case, e.g. choice 1 is "French", stored as "Language_French.ini". The setting is deleted before
// each case so no earlier case's value carries over.
TEST_F(LanguageChooser, ChoiceIsStoredAsTheFileNameOrDefault) {
    AddLanguageFiles();
    struct Case {
        int choice;
        const char* stored;
    } cases[] = {
        {-1, "<unset>"},  // nothing picked: the setting stays as it was
        {1, "Language_French.ini"},
        {0, "default"},
        {2, "language_German.ini"},
    };
    for (const Case& c : cases) {
        QspDeleteSetting(CLbString(kQspLanguageSetting));
        m_ui.SetListChoice(c.choice);
        QspChooseLanguage(&m_module);
        auto list = m_ui.GetLastList();
        EXPECT_STREQ(list.title.GetUTF8(), "Choose a Language");
        EXPECT_EQ(Items(list.items), (std::vector<std::string>{"English", "French", "German"}));
        EXPECT_EQ(Setting(), c.stored) << c.choice;
    }
}

// The chooser opens by itself only while no language is stored: the list count goes to 1 on the
// first start with files and stays 1 once "default" is stored. "-language" opens it again (count
// 2).
TEST_F(LanguageChooser, ShownOnlyOnRequestOrWhileNoLanguageWasChosen) {
    // No files and no request: nothing is shown.
    QspChooseLanguage(&m_module);
    EXPECT_EQ(m_ui.GetListCount() + m_ui.GetMessageBoxCount(), 0);

    AddLanguageFiles();
    QspChooseLanguage(&m_module);  // first start with files
    EXPECT_EQ(m_ui.GetListCount(), 1);

    QspSetSettingString(CLbString(kQspLanguageSetting), CLbString("default"), false);
    QspChooseLanguage(&m_module);
    EXPECT_EQ(m_ui.GetListCount(), 1);

    // "-language" shows it anyway, stores the choice and ends the run without going further.
    m_ui.SetListChoice(2);
    EXPECT_EQ(RunWith({"-language"}), -1);
    EXPECT_EQ(m_ui.GetListCount(), 2);
    EXPECT_EQ(Setting(), "language_German.ini");
}

// With no language files, a request gets an OK message box with a hand icon instead of a list, and
// no setting is written.
TEST_F(LanguageChooser, RequestWithoutFilesSaysThereAreNone) {
    EXPECT_EQ(RunWith({"-language"}), -1);
    EXPECT_EQ(m_ui.GetListCount(), 0);
    ASSERT_EQ(m_ui.GetMessageBoxCount(), 1);
    auto box = m_ui.GetLastMessageBox();
    EXPECT_STREQ(box.text.GetUTF8(), "There are no alternative languages available.");
    EXPECT_STREQ(box.title.GetUTF8(), "Choose a Language");
    EXPECT_EQ(box.type, QSP_MB_OK | QSP_MB_ICONHAND);
    EXPECT_EQ(Setting(), "<unset>");
}

// A fresh headless UI with no preset choice reports "nothing chosen" on stderr; TearDown clears
// the services, so this local object's address does not outlive the test.
TEST_F(LanguageChooser, HeadlessPromptSaysNothingWasChosen) {
    AddLanguageFiles();
    CQspHeadlessUIServices talking;  // out of the box: no choice
    QspSetUIServices(&talking);
    testing::internal::CaptureStderr();
    QspChooseLanguage(&m_module);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("nothing chosen"), std::string::npos) << log;
    EXPECT_EQ(Setting(), "<unset>");
}

// Trace of the first case: x = 0 + (1000 - 200) / 2 = 400 and y = 0 + (800 - 100) / 2 = 350. A
// 201-pixel width gives 799 / 2 = 399. The desktop's left and top are added (100 + 400 = 500). A
// window as large as or larger than the desktop is placed 2 pixels in from its corner.
TEST(LanguageChooserWindow, CentredAndKeptInsideTheDesktop) {
    struct Case {
        int32_t w, h, left, top, dw, dh;
        int32_t x, y;
    } cases[] = {
        {200, 100, 0, 0, 1000, 800, 400, 350},    {201, 101, 0, 0, 1000, 800, 399, 349},  // halves truncated
        {200, 100, 100, 50, 1000, 800, 500, 400},                                         // desktop not at the origin
        {1000, 800, 0, 0, 1000, 800, 2, 2},  // as large as the desktop: kept 2 pixels in
        {1200, 900, 0, 0, 1000, 800, 2, 2},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a call that leaves the outputs unwritten fail every case.
        int32_t x = -1, y = -1;
        QspCenterWindowOnDesktop(c.w, c.h, c.left, c.top, c.dw, c.dh, &x, &y);
        EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
    }
}

}  // namespace
