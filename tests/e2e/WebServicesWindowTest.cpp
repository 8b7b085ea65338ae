// The web services the phone's window reaches, against an HTTP server of the test's own on
// loopback: the custom login's remembered user name and password go with the balance request
// after a call ends and with an address that needs a session key, which the phone then opens
// (a stand-in xdg-open on PATH records what it was asked to open).
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "SIPClient/app/LocalHttpServer.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

TEST(E2EWebServices, TheLoginValuesGoWithTheBalanceAndASessionAddressWhichIsOpened) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 && vtest::FindProgram("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh test installs it)";
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);
    vtest::BuiltInSkin skin;

    LocalHttpServer web;
    web.Set("/session", {200, "SessionID=s3ss10n\r\n"});
    web.Set("/balance", {200, "Balance=12.40\r\n"});
    // The browser: records its arguments.
    vtest::TempDir bin;
    const std::string opened = bin.File("opened");
    {
        std::ofstream script(bin.File("xdg-open"));
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened << ".tmp'\nmv '" << opened << ".tmp' '" << opened
               << "'\n";
    }
    ASSERT_EQ(chmod(bin.File("xdg-open").c_str(), 0700), 0);

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = "secret";
    o.registrar = "127.0.0.1:9";
    o.shouldRegister = false;
    o.headless = false;
    o.environment = {xvfb.Environment(), "PATH=" + bin.Path() + ":/usr/bin:/bin"};
    o.texts = {{"custom_login:Username", "alice-login"},
               {"custom_login:ObtainSessionIDURL", web.Url("/session")},
               {"balance_text:href", web.Url("/balance")},
               {"hyperlink:href", web.Url("/account?sid=$sessionID$")}};
    o.passwords = {{"custom_login:Password", "pw-login"}};
    ASSERT_TRUE(phone.Start(o));
    Window main = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (main = vtest::FindTopLevel(dpy, "Dialbeck Vantro")) != 0; }, 60s))
        << phone.Log();
    ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();

    // The link needs a session key: the HTTP module asks for one with the login's values and
    // opens the address with it.
    vtest::Click(dpy, main, skin.Rect(g_QspElementTable[35].name));
    std::string asked;
    ASSERT_TRUE(vtest::WaitFor([&] { return !(asked = vtest::ReadFile(opened)).empty(); }, vtest::kScreenReaction)) << phone.Log();
    EXPECT_EQ(asked, web.Url("/account?sid=s3ss10n") + "\n");

    // A call that ends asks for the balance with the same values.
    for (char digit : std::string("2001")) vtest::Click(dpy, main, skin.Rect(g_QspElementTable[digit - '0'].name));
    vtest::Click(dpy, main, skin.Rect(g_QspElementTable[23].name));
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1", 30s)) << phone.Log();
    vtest::Click(dpy, main, skin.Rect(g_QspElementTable[24].name));
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineHungUp 1", 60s)) << phone.Log();
    std::string balance;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            for (const std::string& r : web.Requests())
                if (r.find("/balance") != std::string::npos) balance = r;
            return !balance.empty();
        },
        30s))
        << phone.Log();
    EXPECT_NE(balance.find("Username=alice-login"), std::string::npos) << balance;
    EXPECT_NE(balance.find("Password=pw-login"), std::string::npos) << balance;
    for (const std::string& r : web.Requests())
        if (r.find("/session") != std::string::npos) {
            EXPECT_NE(r.find("Username=alice-login"), std::string::npos) << r;
            EXPECT_NE(r.find("Password=pw-login"), std::string::npos) << r;
        }
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

// The phone asks the service for its messages at start; the one it gets shows in the message
// window, whose close button puts it away for good.
TEST(E2EWebServices, AFetchedMessageShowsInTheMessageWindowAndIsClickedAway) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 && vtest::FindProgram("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh test installs it)";
    vtest::XvfbSession xvfb;
    ASSERT_TRUE(xvfb.Start(800, 600)) << xvfb.Error();
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, &XCloseDisplay);
    vtest::BuiltInSkin skin;
    LocalHttpServer web;
    web.Set("/messages", {200, "MessageID1=hello\r\nMessageText1=\"Hello from the service\"\r\n"
                               "MessageDisplayInSeconds1=60\r\n"});
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = "secret";
    o.registrar = "127.0.0.1:9";
    o.shouldRegister = false;
    o.headless = false;
    o.environment = {xvfb.Environment()};
    o.texts = {{"message_window_settings:CheckForMessagesURL", web.Url("/messages")}};
    ASSERT_TRUE(phone.Start(o));
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(dpy, "Dialbeck Vantro") != 0; }, 60s)) << phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return web.LastRequest().find("/messages") != std::string::npos; }, vtest::kScreenReaction))
        << phone.Log();
    // The message window: the top-level of its configured size that shows.
    const TQspSettingRect size = skin.Rect("message_window");
    auto messageWindow = [&]() -> Window {
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.width == size.width &&
                a.height == size.height)
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    };
    Window shown = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (shown = messageWindow()) != 0; }, vtest::kScreenReaction)) << phone.Log();
    std::unique_ptr<vplat::Bitmap> picture;
    // Painted: the message's black text on the window's white.
    ASSERT_TRUE(vtest::WaitFor(
        [&] { return (picture = vtest::Capture(dpy, shown)) && vtest::CountPixels(*picture, 0x000000) > 30; }, vtest::kScreenReaction));
    std::string error;
    EXPECT_TRUE(vplat::WritePng(*picture, vtest::PictureDir() + "/message-window-x11.png", &error)) << error;
    vtest::Click(dpy, shown, skin.Rect("message_window_close"));
    EXPECT_TRUE(vtest::WaitFor([&] { return messageWindow() == 0; }, vtest::kScreenReaction)) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
