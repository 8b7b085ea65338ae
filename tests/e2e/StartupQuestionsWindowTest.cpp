// The questions a start asks before the phone's window is up, on a private X server: the
// language chooser offers the language files beside the program and keeps the choice, and the
// out-of-date INI question is a message box whose Yes removes the file and lets the start go on.
// The program is run from a folder of the test's own, so that files can lie beside it.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

int IgnoreVanishedWindows(Display*, XErrorEvent*) { return 0; }

class E2EStartupQuestions : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0 && vtest::FindProgram("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh test installs it)";
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
        m_previousHandler = XSetErrorHandler(&IgnoreVanishedWindows);
        // The program in a folder of its own, where the files it looks for beside itself lie.
        std::error_code error;
        std::filesystem::copy_file(VANTRO_BINARY, m_folder.File("vantro"), error);
        ASSERT_FALSE(error) << error.message();
        std::filesystem::permissions(m_folder.File("vantro"), std::filesystem::perms::owner_all, error);
    }
    void TearDown() override {
        if (m_dpy != nullptr) {
            XSetErrorHandler(m_previousHandler);
            XCloseDisplay(m_dpy);
        }
    }
    vtest::PhoneProcess::Options Desktop() {
        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.password = "secret";
        o.registrar = "127.0.0.1:9";
        o.shouldRegister = false;
        o.headless = false;
        o.program = m_folder.File("vantro");
        o.environment = {"DISPLAY=" + m_xvfb.Name()};
        return o;
    }
    void Beside(const std::string& name, const std::string& text) { std::ofstream(m_folder.File(name)) << text; }
    Window WaitWindow(const char* title) {
        Window w = 0;
        vtest::WaitFor([&] { return (w = vtest::FindTopLevel(m_dpy, title)) != 0; }, 60s);
        return w;
    }
    // Saves the window once it painted its face (a window just mapped shows what lay under it).
    void Save(Window w, const std::string& name) {
        std::unique_ptr<vplat::Bitmap> shown;
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                shown = vtest::Capture(m_dpy, w);
                return shown != nullptr &&
                       vtest::CountPixels(*shown, 0xF0F0F0) > static_cast<size_t>(shown->Width() * shown->Height() / 6);
            },
            20s));
        std::string error;
        EXPECT_TRUE(vplat::WritePng(*shown, vtest::PictureDir() + "/" + name, &error)) << error;
    }

    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    XErrorHandler m_previousHandler = nullptr;
    vtest::TempDir m_folder;
};

// A first start with language files beside the program offers them, English first; the one
// picked is kept, and the phone goes on to its window.
TEST_F(E2EStartupQuestions, TheLanguageChooserOffersTheFilesBesideTheProgramAndKeepsTheChoice) {
    Beside("language_Deutsch.ini", "[ui_messages]\n");
    Beside("language_Francais.ini", "[ui_messages]\n");
    vtest::PhoneProcess phone;
    ASSERT_TRUE(phone.Start(Desktop()));
    const Window chooser = WaitWindow("Choose a Language");
    ASSERT_NE(chooser, 0u) << phone.Log();
    Save(chooser, "language-chooser-x11.png");
    // The list has the focus: the second entry, then OK.
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, chooser); }, vtest::kScreenReaction)) << phone.Log();
    vtest::TypeKeys(m_dpy, {XK_Down, XK_Return});
    EXPECT_NE(WaitWindow("Dialbeck Vantro"), 0u) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    EXPECT_EQ(phone.StoredText("language:ini_file"), "language_Deutsch.ini") << phone.Log();
}

// "-language" with the chooser cancelled changes nothing and ends the start.
TEST_F(E2EStartupQuestions, CancellingTheRequestedChooserKeepsTheLanguage) {
    Beside("language_Deutsch.ini", "[ui_messages]\n");
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o = Desktop();
    o.texts = {{"language:ini_file", "default"}};
    ASSERT_TRUE(phone.Start(o, {"-language"}));
    const Window chooser = WaitWindow("Choose a Language");
    ASSERT_NE(chooser, 0u) << phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, chooser); }, vtest::kScreenReaction)) << phone.Log();
    vtest::TypeKeys(m_dpy, {XK_Escape});
    EXPECT_EQ(phone.WaitExit(30s), 255) << phone.Log();
    EXPECT_EQ(phone.StoredText("language:ini_file"), "default");
}

// A local INI file of another build is asked about in a message box; Yes removes it and the
// phone starts.
TEST_F(E2EStartupQuestions, TheOutOfDateIniQuestionIsAMessageBoxWhoseYesRemovesTheFile) {
    Beside("DialbeckVantro.ini", "[general]\nPrivateBuildNumber=1023\n");
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o = Desktop();
    o.texts = {{"language:ini_file", "default"}};
    ASSERT_TRUE(phone.Start(o));
    const Window question = WaitWindow("Dialbeck INI file out of date");
    ASSERT_NE(question, 0u) << phone.Log();
    Save(question, "ini-out-of-date-x11.png");
    // Yes, the first of the two buttons at the box's bottom right.
    XWindowAttributes box{};
    ASSERT_TRUE(XGetWindowAttributes(m_dpy, question, &box));
    vtest::Click(m_dpy, question, TQspSettingRect{box.width - 150, box.height - 22, 56, 20});
    EXPECT_NE(WaitWindow("Dialbeck Vantro"), 0u) << phone.Log();
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("DialbeckVantro.ini")));
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
