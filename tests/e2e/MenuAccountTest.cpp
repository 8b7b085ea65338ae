// A person sets up the phone's account through the on-screen menu alone: the real program on a
// private X server, started with no account; a click on the skin's menu element, then only keys
// (XTest) into "System Settings", "SIP Proxy", "[Default]", where the display name, user name,
// password, domain and proxy are typed into the edit boxes that open on their rows. Leaving the
// account, the phone registers at kamailio, and its store keeps the password enciphered.
// A phone started with a wrong password says on its display why it is not registered and what
// to do; the password corrected in the menu registers as soon as the menu is closed.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/PrivateDisplay.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;
using vtest::Capture;
using vtest::SamePicture;

struct TStored {
    std::string user, displayName, domain, proxy, password;
};

TStored ReadStore(const std::string& store) {
    setenv("VANTRO_HKCU_FILE", store.c_str(), 1);
    TStored s;
    {
        CQspSettingsStore settings;
        CQspSettingsStore::SetInstance(&settings);
        auto text = [](const char* key) {
            return std::string(QspGetSettingString(CLbString(key), CLbString()).GetUTF8());
        };
        s.user = text("general:Username");
        s.displayName = text("general:DisplayName");
        s.domain = text("general:Domain");
        s.proxy = text("general:ProxyServer");
        s.password = QspGetSettingPassword(CLbString("general:Password"), CLbString()).GetUTF8();
        CQspSettingsStore::SetInstance(nullptr);
    }
    unsetenv("VANTRO_HKCU_FILE");
    return s;
}

// Pixels of exactly that colour inside the rectangle of the picture.
size_t CountPixelsIn(const vplat::Bitmap& picture, const TQspSettingRect& r, uint32_t rgb) {
    size_t n = 0;
    for (int32_t y = r.y; y < r.y + r.height && y < picture.Height(); ++y)
        for (int32_t x = r.x; x < r.x + r.width && x < picture.Width(); ++x) n += picture.At(x, y) == rgb;
    return n;
}

// The phone's window on a private display, with kamailio as its registrar.
class E2EMenuAccount : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
        ASSERT_TRUE(m_display.Open(800, 600)) << m_display.Error();
        m_dpy = m_display.Get();
        ASSERT_TRUE(m_kamailio.Start(vtest::KamailioPeer::Options{})) << m_kamailio.Error();
    }

    vtest::PrivateDisplay m_display;
    Display* m_dpy = nullptr;
    vtest::BuiltInSkin m_skin;
    vtest::KamailioPeer m_kamailio;
};

TEST_F(E2EMenuAccount, APersonSetsUpTheAccountInTheMenuAndThePhoneRegisters) {
    const std::string password = m_kamailio.Password("alice");

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.account = false;
    o.headless = false;
    // Kept from opening its account page by itself (a phone with no account does that as soon
    // as it knows its network): the person walks the tree from its root.
    o.numbers = {{"settings:AllowSettingsDialog", 0}};
    o.environment = {"DISPLAY=" + m_display.Name()};
    ASSERT_TRUE(phone.Start(o));
    Window main = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (main = vtest::FindTopLevel(m_dpy, "Dialbeck Vantro")) != 0; }, 60s))
        << phone.Log();
    ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();

    vtest::Click(m_dpy, main, m_skin.Rect(g_QspElementTable[kQspElementMenu].name));
    const std::string title = m_skin.Text("ui_messages:MenuWindowTitle");
    Window menu = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (menu = vtest::FindTopLevel(m_dpy, title.c_str())) != 0; }, 60s))
        << phone.Log();
    // Keys from here: the tree shows (its selected row's bar is drawn).
    const uint32_t bar = m_skin.Colour("menu_display_entry_bar");
    std::unique_ptr<vplat::Bitmap> shown;
    ASSERT_TRUE(vtest::WaitFor([&] { return (shown = Capture(m_dpy, menu)) && vtest::CountPixels(*shown, bar) > 100; },
                               vtest::kScreenReaction));

    // "System Settings", "SIP Proxy", "[Default]": its first row is "Enabled".
    const KeySym path[] = {XK_Down, XK_Down, XK_Down, XK_Return, XK_Down, XK_Return, XK_Return};
    for (size_t i = 0; i < std::size(path); ++i)
        ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, path[i])) << "key " << i << " changed nothing\n" << phone.Log();
    // Each Down opens the next row's edit box; the text follows at once, as a quick typist's does.
    // The authorization user name (fourth row) stays empty: the user name serves.
    const std::string fields[] = {"Alice Menu", "alice", "", password, "127.0.0.1", m_kamailio.HostPort()};
    for (const std::string& field : fields) {
        ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, XK_Down)) << "no row after the last\n" << phone.Log();
        if (field == "alice") {
            // The person looks at the phone and comes back to the menu (a window manager's click to
            // focus does this): the menu window is activated again while its box is open.
            XSetInputFocus(m_dpy, main, RevertToParent, CurrentTime);
            XSetInputFocus(m_dpy, menu, RevertToParent, CurrentTime);
            XSync(m_dpy, False);
        }
        ASSERT_TRUE(vtest::TypeText(m_dpy, field));
    }
    // Enter stores the proxy; the screen then shows the whole account as the person set it up.
    ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, XK_Return)) << phone.Log();
    std::string error;
    if (std::unique_ptr<vplat::Bitmap> account = Capture(m_dpy, menu)) {
        EXPECT_TRUE(vplat::WritePng(*account, vtest::PictureDir() + "/menu-x11-account.png", &error)) << error;
    }
    // Out of the account: the SIP side takes the new settings and registers.
    ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, XK_Escape)) << phone.Log();
    EXPECT_TRUE(m_kamailio.WaitRegistered("alice", 30s)) << phone.Log() << m_kamailio.Log();

    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    const TStored stored = ReadStore(phone.StoreFile());
    EXPECT_EQ(stored.displayName, "Alice Menu");
    EXPECT_EQ(stored.user, "alice");
    EXPECT_EQ(stored.domain, "127.0.0.1");
    EXPECT_NE(stored.proxy.find(m_kamailio.HostPort()), std::string::npos) << stored.proxy;
    EXPECT_EQ(stored.password, password);
    // Enciphered: the password's text is nowhere in the store.
    const std::string file = vtest::ReadFile(phone.StoreFile());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find(password), std::string::npos);
}

TEST_F(E2EMenuAccount, AWrongPasswordIsExplainedAndItsCorrectionRegistersAsTheMenuCloses) {
    vtest::XErrorsIgnored errorsIgnored;

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = "not-" + m_kamailio.Password("alice");
    o.registrar = m_kamailio.HostPort();
    o.headless = false;
    o.environment = {"DISPLAY=" + m_display.Name()};
    ASSERT_TRUE(phone.Start(o));
    Window main = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (main = vtest::FindTopLevel(m_dpy, vtest::kPhoneTitle)) != 0; }, 60s))
        << phone.Log();
    ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();

    // The registrar refuses the credentials: under the status, where a caller's name would stand,
    // the display gives the registrar's answer and what to do, in the status's colour.
    const TQspSettingRect below = m_skin.Rect("caller_id_text");
    const uint32_t statusColour = m_skin.Colour("message_text");
    std::unique_ptr<vplat::Bitmap> shown;
    const bool explained = vtest::WaitFor(
        [&] { return (shown = vtest::Capture(m_dpy, main)) && CountPixelsIn(*shown, below, statusColour) > 20; }, 60s);
    std::string error;
    if (shown) {
        EXPECT_TRUE(vplat::WritePng(*shown, vtest::PictureDir() + "/window-registration-failed.png", &error)) << error;
    }
    ASSERT_TRUE(explained) << phone.Log() << m_kamailio.Log();
    EXPECT_FALSE(m_kamailio.IsRegistered("alice"));

    // The menu, "System Settings", "SIP Proxy", "[Default]", down to its password.
    vtest::Click(m_dpy, main, m_skin.Rect(g_QspElementTable[kQspElementMenu].name));
    const std::string title = m_skin.Text("ui_messages:MenuWindowTitle");
    Window menu = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (menu = vtest::FindTopLevel(m_dpy, title.c_str())) != 0; }, 60s))
        << phone.Log();
    const uint32_t bar = m_skin.Colour("menu_display_entry_bar");
    ASSERT_TRUE(vtest::WaitFor([&] { return (shown = Capture(m_dpy, menu)) && vtest::CountPixels(*shown, bar) > 100; },
                               vtest::kScreenReaction));
    const KeySym path[] = {XK_Down,   XK_Down, XK_Down, XK_Return, XK_Down, XK_Return,
                           XK_Return, XK_Down, XK_Down, XK_Down,   XK_Down};
    for (size_t i = 0; i < std::size(path); ++i)
        ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, path[i])) << "key " << i << " changed nothing\n" << phone.Log();
    // The wrong password rubbed out and the right one typed; the menu closed by its own button,
    // with neither Enter nor a move to another row.
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_End, XK_BackSpace}));
    ASSERT_TRUE(vtest::TypeText(m_dpy, m_kamailio.Password("alice")));
    const size_t acceptedBefore = m_kamailio.AcceptedRegisters("alice");
    vtest::Click(m_dpy, menu, m_skin.Rect("menu_display_close"));
    ASSERT_TRUE(vtest::WaitFor([&] { return !vtest::IsMapped(m_dpy, menu); }, vtest::kScreenReaction)) << phone.Log();
    EXPECT_TRUE(m_kamailio.WaitRegistered("alice", 30s)) << phone.Log() << m_kamailio.Log();
    EXPECT_GT(m_kamailio.AcceptedRegisters("alice"), acceptedBefore);
    // Registered: the explanation goes.
    EXPECT_TRUE(vtest::WaitFor(
        [&] { return (shown = vtest::Capture(m_dpy, main)) && CountPixelsIn(*shown, below, statusColour) == 0; },
        vtest::kScreenReaction))
        << phone.Log();
    if (shown) {
        EXPECT_TRUE(vplat::WritePng(*shown, vtest::PictureDir() + "/window-registration-corrected.png", &error))
            << error;
    }
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
