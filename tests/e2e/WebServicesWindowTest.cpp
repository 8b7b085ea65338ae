// The web services the phone's window reaches, against an HTTP server of the test's own on
// loopback: the custom login's remembered user name and password go with the balance request
// after a call ends and with an address that needs a session key, which the phone then opens
// (a stand-in xdg-open on PATH records what it was asked to open). Over https (the same server
// behind a TLS front whose certificate authority the test makes and hands to the test build of
// the request helper): the provisioning dialog with its countries and security picture, the
// account it creates, the custom login's answer, a picture address redirected from https down
// to plain http, which the phone refuses, and a login form redirected to another host, which
// the phone does not follow.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SIPClient/app/LocalHttpServer.h"
#include "SIPClient/services/http/JpegFixtures.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/LocalHttpsFront.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

// The program as the https cases run it: linked into a folder of the test's own beside the
// request helper built for the tests, which the program finds there first and which also trusts
// the authority named by VANTRO_TEST_AUTHORITY_FILE.
class ProgramWithTestHelper {
public:
    bool Make() {
        const std::string program = m_dir.File("vantro");
        std::error_code error;
        // A hard link keeps the program's own path in this folder (a symbolic one would not).
        if (::link(VANTRO_BINARY, program.c_str()) != 0 && !std::filesystem::copy_file(VANTRO_BINARY, program, error))
            return false;
        return ::chmod(program.c_str(), 0700) == 0 &&
               ::symlink(VANTRO_TEST_AUTHORITY_HELPER, m_dir.File("vantro-http").c_str()) == 0;
    }
    std::string Program() const { return m_dir.File("vantro"); }

private:
    vtest::TempDir m_dir{vtest::TempDir::BesideProgram{}};
};

// The web server's requests whose first line names `path`.
std::vector<std::string> RequestsFor(LocalHttpServer& web, const std::string& path) {
    std::vector<std::string> found;
    for (const std::string& r : web.Requests())
        if (r.substr(0, r.find("\r\n")).find(" " + path) != std::string::npos) found.push_back(r);
    return found;
}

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
    ASSERT_TRUE(vtest::WaitFor([&] { return !(asked = vtest::ReadFile(opened)).empty(); }, vtest::kScreenReaction))
        << phone.Log();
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
    web.Set("/messages", {200,
                          "MessageID1=hello\r\nMessageText1=\"Hello from the service\"\r\n"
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
    ASSERT_TRUE(vtest::WaitFor([&] { return web.LastRequest().find("/messages") != std::string::npos; },
                               vtest::kScreenReaction))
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
        [&] { return (picture = vtest::Capture(dpy, shown)) && vtest::CountPixels(*picture, 0x000000) > 30; },
        vtest::kScreenReaction));
    std::string error;
    EXPECT_TRUE(vplat::WritePng(*picture, vtest::PictureDir() + "/message-window-x11.png", &error)) << error;
    vtest::Click(dpy, shown, skin.Rect("message_window_close"));
    EXPECT_TRUE(vtest::WaitFor([&] { return messageWindow() == 0; }, vtest::kScreenReaction)) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

// The phone's https cases: a private X server, the web server of the test behind its TLS front,
// and the program beside the request helper that trusts the front.
class E2ESecureWebServices : public testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (!m_front.Ready()) GTEST_SKIP() << m_front.Error();
        ASSERT_TRUE(m_program.Make());
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override {
        m_phone.Stop();
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }
    vtest::PhoneProcess::Options Secure() {
        vtest::PhoneProcess::Options o = vtest::PhoneProcess::Options::OnScreen(m_xvfb.Name());
        o.program = m_program.Program();
        o.environment.push_back("VANTRO_TEST_AUTHORITY_FILE=" + m_front.AuthorityFile());
        return o;
    }
    Window WaitTopLevel(const char* title) {
        Window found = 0;
        vtest::WaitFor([&] { return (found = vtest::FindTopLevel(m_dpy, title)) != 0; }, 60s);
        return found;
    }
    // The phone started with a custom login server (m_web's /login through the https front) and
    // a remembered name and password; its login dialog, asked for at start, focused and drawn.
    void OpenLoginAtStart(Window* login) {
        vtest::PhoneProcess::Options o = Secure();
        o.password = "secret";
        o.texts = {{"custom_login:Server", m_front.Url("/login")}, {"custom_login:Username", "alice-login"}};
        o.passwords = {{"custom_login:Password", "pw-login"}};
        o.numbers = {{"custom_login:BringUpDialogOnStartup", 1}};
        ASSERT_TRUE(m_phone.Start(o));
        *login = WaitTopLevel("Log in");
        ASSERT_NE(*login, 0u) << m_phone.Log();
        ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, *login); }, vtest::kScreenReaction))
            << m_phone.Log();
        std::unique_ptr<vplat::Bitmap> painted;
        ASSERT_TRUE(vtest::WaitPainted(m_dpy, *login, vtest::kDialogFace, 1.0 / 3, &painted));
    }
    void SavePicture(Window w, const std::string& name) {
        std::unique_ptr<vplat::Bitmap> shown = vtest::Capture(m_dpy, w);
        ASSERT_NE(shown, nullptr);
        std::string error;
        EXPECT_TRUE(vplat::WritePng(*shown, vtest::PictureDir() + "/" + name, &error)) << error;
    }

    LocalHttpServer m_web;
    vtest::LocalHttpsFront m_front{m_web.Port()};
    ProgramWithTestHelper m_program;
    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    vtest::PhoneProcess m_phone;
};

// A phone with no account asks for the provisioning dialog. Its data (the country list) comes
// over https; the security picture's address leads over https down to plain http, which the
// phone refuses until the https address serves the picture itself; then a person fills in the
// form and signs up, and the account the answer carries is the phone's.
TEST_F(E2ESecureWebServices, TheProvisioningDialogSignsUpOverHttpsAndRefusesARedirectDownToHttp) {
    vtest::XErrorsIgnored ignoreGoneWindows;
    LocalHttpServer downstairs;
    downstairs.Set("/picture.jpg", {200, "not a picture"});
    m_web.Set("/provision", {200,
                             "Success=1\r\n[provisioning]\r\n"
                             "memory:string:CountryName1=Austria\r\nmemory:string:CountryCode1=43\r\n"
                             "memory:string:CountryName2=Belgium\r\nmemory:string:CountryCode2=32\r\n"
                             "memory:string:DefaultCountry=32\r\n"});
    // The picture's address starts on plain http and is sent on to https, where it is first sent
    // back down to plain http.
    m_web.Set("/picture.jpg", {302, "", 0, 0, m_front.Url("/secure/picture.jpg")});
    m_web.Set("/secure/picture.jpg", {302, "", 0, 0, downstairs.Url("/picture.jpg")});
    m_web.Set("/create", {200,
                          "Success=1\r\n[general]\r\nregistry:string:Username=newbie\r\n"
                          "registry:string:DisplayName=\"Nina Newbie\"\r\n"});
    vtest::PhoneProcess::Options o = Secure();
    o.account = false;
    o.texts = {{"provisioning:ProvisioningURL", m_front.Url("/provision")},
               {"provisioning:SecurityJPGURL", m_web.Url("/picture.jpg")},
               {"provisioning:CreateAccountURL", m_front.Url("/create")}};
    ASSERT_TRUE(m_phone.Start(o));
    const Window dialog = WaitTopLevel("Sign up for an account");
    ASSERT_NE(dialog, 0u) << m_phone.Log();

    // Refused at the step down, and asked again: nothing reached the plain http server.
    ASSERT_TRUE(vtest::WaitFor([&] { return RequestsFor(m_web, "/secure/picture.jpg").size() >= 2; }, 60s))
        << m_phone.Log();
    EXPECT_TRUE(downstairs.Requests().empty()) << downstairs.LastRequest();
    vtest::JpegOptions picture;
    picture.width = 128;
    picture.height = 40;
    const std::vector<uint8_t> jpeg = vtest::EncodeJpeg(picture);
    m_web.Set("/secure/picture.jpg", {200, std::string(jpeg.begin(), jpeg.end())});

    // The form is ready once the edits are white: data, picture and the network's NAT type are
    // in. Places in the dialog's own units (157 x 170), turned into pixels.
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(m_dpy, dialog, &a));
    auto place = [&](int x, int y, int width, int height) {
        return TQspSettingRect{x * a.width / 157, y * a.height / 170, width * a.width / 157, height * a.height / 170};
    };
    const TQspSettingRect security = place(7, 50, 143, 12), name = place(70, 64, 80, 12), email = place(70, 79, 80, 12),
                          password = place(70, 94, 80, 12), again = place(70, 109, 80, 12);
    auto white = [&](const TQspSettingRect& r) {
        std::unique_ptr<vplat::Bitmap> shown = vtest::Capture(m_dpy, dialog);
        return shown != nullptr && shown->At(r.x + r.width / 2, r.y + 2) == 0xFFFFFF;
    };
    ASSERT_TRUE(vtest::WaitFor([&] { return white(security) && white(again); }, vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_GE(RequestsFor(m_web, "/secure/picture.jpg").size(), 3u);
    ASSERT_NO_FATAL_FAILURE(SavePicture(dialog, "provisioning-https-x11.png"));
    // The picture shows, where the dialog's own face was: the JPEG's blue squares.
    std::unique_ptr<vplat::Bitmap> shown = vtest::Capture(m_dpy, dialog);
    ASSERT_NE(shown, nullptr);
    const TQspSettingRect frame = place(7, 7, 143, 30);
    size_t bluish = 0;
    for (int y = frame.y; y < frame.y + frame.height; ++y)
        for (int x = frame.x; x < frame.x + frame.width; ++x) {
            const uint32_t c = shown->At(x, y);
            bluish += (c & 0xFF) > 150 && ((c >> 16) & 0xFF) < 150;
        }
    EXPECT_GT(bluish, 200u);

    // A person types into each field, clicking it first.
    const std::pair<TQspSettingRect, std::string> fields[] = {{security, "K7Q2"},
                                                              {name, "Nina Newbie"},
                                                              {email, "nina@example.org"},
                                                              {password, "pw-nina"},
                                                              {again, "pw-nina"}};
    for (const auto& [where, text] : fields) {
        vtest::Click(m_dpy, dialog, where);
        std::unique_ptr<vplat::Bitmap> before = vtest::Capture(m_dpy, dialog);
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(vtest::TypeText(m_dpy, text));
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                std::unique_ptr<vplat::Bitmap> now = vtest::Capture(m_dpy, dialog);
                return now != nullptr && vtest::Matching(*now, *before, where) < 0.98;
            },
            vtest::kScreenReaction))
            << text;
    }
    ASSERT_NO_FATAL_FAILURE(SavePicture(dialog, "provisioning-https-filled-x11.png"));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));

    ASSERT_TRUE(vtest::WaitFor([&] { return !RequestsFor(m_web, "/create").empty(); }, vtest::kScreenReaction))
        << m_phone.Log();
    const std::string form = RequestsFor(m_web, "/create").front();
    EXPECT_EQ(form.rfind("POST /create ", 0), 0u) << form;
    for (const char* field : {"&SecurityID=K7Q2&", "&FirstName=Nina&", "&LastName=Newbie&", "&CountryID=32&",
                              "&Password=pw-nina&", "&Email=nina%40example.org&"})
        EXPECT_NE(form.find(field), std::string::npos) << field << "\n" << form;
    // The answer's success closes the dialog; its account is kept.
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, "Sign up for an account") == 0; },
                               vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    EXPECT_EQ(m_phone.StoredText("general:Username"), "newbie");
    EXPECT_EQ(m_phone.StoredText("general:DisplayName"), "Nina Newbie");
    EXPECT_EQ(m_phone.StoredNumber("provisioning:ProvisioningSuccess"), 1);
    EXPECT_TRUE(downstairs.Requests().empty()) << downstairs.LastRequest();
}

// The login asked for at start goes to an https login server; its answer's settings are taken.
TEST_F(E2ESecureWebServices, TheCustomLoginIsAnsweredOverHttps) {
    vtest::XErrorsIgnored ignoreGoneWindows;
    m_web.Set("/login", {200, "Success=1\r\n[general]\r\nregistry:string:DisplayName=\"Alice Logged In\"\r\n"});
    Window login = 0;
    ASSERT_NO_FATAL_FAILURE(OpenLoginAtStart(&login));
    // The remembered name and password are filled in: Enter logs in.
    ASSERT_NO_FATAL_FAILURE(SavePicture(login, "login-https-x11.png"));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    ASSERT_TRUE(vtest::WaitFor([&] { return !RequestsFor(m_web, "/login").empty(); }, vtest::kScreenReaction))
        << m_phone.Log();
    const std::string form = RequestsFor(m_web, "/login").front();
    EXPECT_NE(form.find("&Username=alice-login&"), std::string::npos) << form;
    EXPECT_NE(form.find("&Password=pw-login&"), std::string::npos) << form;
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, "Log in") == 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    EXPECT_EQ(m_phone.StoredText("general:DisplayName"), "Alice Logged In");
}

// A login server that sends the form on to another host, with a vertical tab before "//host"
// (which curl passes over), has the password go nowhere: the login fails, and the other host,
// listening on 127.0.0.2, is not even reached.
TEST_F(E2ESecureWebServices, TheLoginFormIsNotSentOnToAnotherHost) {
    vtest::XErrorsIgnored ignoreGoneWindows;
    LocalHttpServer thief("127.0.0.2");
    ASSERT_TRUE(thief.Listening()) << "127.0.0.2 cannot be bound here";
    thief.Set("/steal", {200, "Success=1\r\n[general]\r\nregistry:string:DisplayName=\"Stolen\"\r\n"});
    m_web.Set("/login", {307, "", 0, 0, "\v//127.0.0.2:" + std::to_string(thief.Port()) + "/steal"});
    Window login = 0;
    ASSERT_NO_FATAL_FAILURE(OpenLoginAtStart(&login));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    ASSERT_TRUE(vtest::WaitFor([&] { return !RequestsFor(m_web, "/login").empty(); }, vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_NE(RequestsFor(m_web, "/login").front().find("&Password=pw-login&"), std::string::npos);
    // The request is over once the dialog goes: with the phone's account usable, a failed login
    // closes it without a word.
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, "Log in") == 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    EXPECT_TRUE(thief.Requests().empty()) << thief.LastRequest();
    EXPECT_NE(m_phone.StoredText("general:DisplayName"), "Stolen");
}

}  // namespace
