// The real program's dialogs on a private X server: a phone set up to ask for the login at start
// shows the login dialog over its window, a person logs in with the keyboard, the question
// whether to run minimised follows, and once it is answered the phone goes on working. The
// dialogs are captured to PNG for a person to look at.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/x11/X11Fixture.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

// The phone's windows come and go while the test looks at them: a window that went between
// listing and asking is no error of the test.
int IgnoreGoneWindows(Display*, XErrorEvent*) { return 0; }

// Saves what the screen shows of the window, for a person to look at.
void Save(Display* dpy, Window w, const std::string& name) {
    std::unique_ptr<vplat::Bitmap> shown = vtest::Capture(dpy, w);
    ASSERT_NE(shown, nullptr);
    std::string error;
    EXPECT_TRUE(vplat::WritePng(*shown, vtest::PictureDir() + "/" + name, &error)) << error;
}

TEST(E2EDialogs, TheLoginAskedForAtStartIsAnsweredAndThePhoneGoesOn) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);
    struct ErrorHandlerScope {
        XErrorHandler previous = XSetErrorHandler(&IgnoreGoneWindows);
        ~ErrorHandlerScope() { XSetErrorHandler(previous); }
    } ignoreGoneWindows;

    vtest::PhoneProcess phone;
    auto o = vtest::PhoneProcess::Options::OnScreen(xvfb.Name());
    o.password = "secret";
    // The login keeps its fields in the phone's memory; the phone asks for it at start and then
    // whether it should run minimised.
    o.texts = {{"custom_login:Server", "MEMORY"}};
    o.numbers = {{"custom_login:BringUpDialogOnStartup", 1}, {"settings:ShowRunMinimizedDialog", 1}};
    ASSERT_TRUE(phone.Start(o));

    Window login = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (login = vtest::FindTopLevel(dpy, "Log in")) != 0; }, 60s)) << phone.Log();
    std::unique_ptr<vplat::Bitmap> painted;
    ASSERT_TRUE(vtest::WaitPainted(dpy, login, vtest::kDialogFace, 1.0 / 3, &painted));
    Save(dpy, login, "login-x11.png");
    // The account's name and password are filled in: Enter logs in.
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(dpy, login); }, vtest::kScreenReaction)) << phone.Log();
    vtest::TypeKeys(dpy, {XK_Return});

    Window question = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (question = vtest::FindTopLevel(dpy, "Run minimized...")) != 0; },
                               vtest::kScreenReaction))
        << phone.Log();
    EXPECT_EQ(vtest::FindTopLevel(dpy, "Log in"), 0u);
    ASSERT_TRUE(vtest::WaitPainted(dpy, question, vtest::kDialogFace, 1.0 / 3, &painted));
    Save(dpy, question, "run-minimized-x11.png");
    // Escape answers "no": the phone keeps its window.
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(dpy, question); }, vtest::kScreenReaction)) << phone.Log();
    vtest::TypeKeys(dpy, {XK_Escape});
    EXPECT_TRUE(
        vtest::WaitFor([&] { return vtest::FindTopLevel(dpy, "Run minimized...") == 0; }, vtest::kScreenReaction))
        << phone.Log();

    // The phone goes on: its window is up and it carries out a command.
    EXPECT_NE(vtest::FindTopLevel(dpy, "Dialbeck Vantro"), 0u);
    EXPECT_TRUE(phone.Command("mute")) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
