// The phone as a new user meets it: the real program on a private X server, started with no
// account, driven only by the mouse and keys (XTest) against kamailio and baresip on loopback.
// The account is entered in the on-screen menu while the phone runs; from then on the phone
// must register, ring and talk with the address it learned for that account (never 0.0.0.0),
// and at quit take back the binding it registered; its display gives the phone's number, and the
// calls it receives are listed and kept. The walk then goes on as a person's does:
// a call placed and one received, both with sound, hold and resume by the line key, a blind
// transfer from the keypad, and quit. Screenshots of the states go to the test's build folder.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/CallEvidence.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"
#include "support/BaresipPeer.h"
#include "support/FileText.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

// bob answers as 2001; carol, the transfer's target, as 2002.
constexpr const char* kBob = "2001";
constexpr const char* kCarol = "2002";
constexpr double kPhoneHz = 440.0;
constexpr double kBobHz = 1300.0;

class E2ENewUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
        // Windows come and go while the test looks at them (a dialog closing between a look-up
        // and a query): such an error only means the window is gone.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        vtest::KamailioPeer::Options k;
        k.accounts.push_back({kBob, "pw-2001-nu"});
        k.accounts.push_back({kCarol, "pw-2002-nu"});
        ASSERT_TRUE(m_kamailio.Start(k)) << m_kamailio.Error();
        m_phoneTone = m_dir.File("phone-tone.wav");
        m_bobTone = m_dir.File("bob-tone.wav");
        ASSERT_TRUE(vtest::WriteWav(m_phoneTone, vtest::Tone(kPhoneHz, 6000, 8000 * 240), 8000));
        ASSERT_TRUE(vtest::WriteWav(m_bobTone, vtest::Tone(kBobHz, 6000, 8000 * 120), 8000));
        ASSERT_TRUE(m_bob.Start(Peer(kBob, false))) << m_bob.Error();
    }

    void TearDown() override {
        m_evidence.ReportIfFailed();
        m_bob.Stop();
        m_phone.Stop();
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }

    vtest::BaresipPeer::Options Peer(const std::string& user, bool autoAnswer) {
        vtest::BaresipPeer::Options b;
        b.user = user;
        b.password = m_kamailio.Password(user);
        b.registrar = m_kamailio.HostPort();
        b.sourceWav = m_bobTone;
        b.autoAnswer = autoAnswer;
        // Every request goes through the registrar, as a provider's phones send them: the
        // transfer's target is a number at the account's domain (127.0.0.1, no port).
        b.extraAccountParams = ";outbound=\"sip:" + m_kamailio.HostPort() + "\"";
        return b;
    }

    // The first start: no account, the window and its menu up.
    void StartWithoutAccount() {
        vtest::PhoneProcess::Options o;
        o.account = false;
        o.headless = false;
        o.captureWav = m_phoneTone;
        o.environment = {m_xvfb.Environment()};
        ASSERT_TRUE(m_phone.Start(o));
        m_evidence.Watch(m_phone, "phone");
        m_evidence.Keep("bob", [this] {
            std::vector<std::string> files = m_bob.Recordings("dec");
            for (const auto& sent : m_bob.Recordings("enc")) files.push_back(sent);
            return files;
        });
        ASSERT_TRUE(
            vtest::WaitFor([&] { return (m_window = vtest::FindTopLevel(m_dpy, vtest::kPhoneTitle)) != 0; }, 60s))
            << m_phone.Log();
        ASSERT_TRUE(m_phone.WaitLog("menu loaded", 60s)) << m_phone.Log();
    }

    // A phone with no account opens its menu at the account by itself once it knows how it
    // reaches the network and its menus are loaded: the person finds "[Default]" open, its
    // first row ("Enabled") selected, and from there uses keys only: the account's rows typed
    // in, Enter, and out of the account. The phone registers. The domain is what numbers are
    // dialled at.
    void EnterAccountInTheMenu(const std::string& domain = "127.0.0.1") {
        const std::string title = m_skin.Text("ui_messages:MenuWindowTitle");
        Window menu = 0;
        ASSERT_TRUE(vtest::WaitFor([&] { return (menu = vtest::FindTopLevel(m_dpy, title.c_str())) != 0; }, 60s))
            << m_phone.Log();
        const uint32_t bar = m_skin.Colour("menu_display_entry_bar");
        std::unique_ptr<vplat::Bitmap> shown;
        ASSERT_TRUE(vtest::WaitFor(
            [&] { return (shown = vtest::Capture(m_dpy, menu)) && vtest::CountPixels(*shown, bar) > 100; },
            vtest::kScreenReaction));
        // Display name, user name, authorization user name (left empty), password, domain, proxy.
        const std::string fields[] = {
            "Alice", "alice", "", m_kamailio.Password("alice"), domain, m_kamailio.HostPort()};
        for (const std::string& field : fields) {
            ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, XK_Down)) << m_phone.Log();
            ASSERT_TRUE(vtest::TypeText(m_dpy, field));
        }
        ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, XK_Return)) << m_phone.Log();
        ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, XK_Escape)) << m_phone.Log();
        ASSERT_TRUE(m_kamailio.WaitRegistered("alice", 30s)) << m_phone.Log() << m_kamailio.Log();
        // The menu goes away as it came: its element again.
        vtest::Click(m_dpy, m_window, m_skin.Rect(g_QspElementTable[kQspElementMenu].name));
        EXPECT_TRUE(
            vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, title.c_str()) == 0; }, vtest::kScreenReaction))
            << m_phone.Log();
    }

    // The menu window opened by its element on the phone, its tree drawn.
    void OpenMenu(Window* menu) {
        vtest::Click(m_dpy, m_window, Element(kQspElementMenu));
        const std::string title = m_skin.Text("ui_messages:MenuWindowTitle");
        ASSERT_TRUE(vtest::WaitFor([&] { return (*menu = vtest::FindTopLevel(m_dpy, title.c_str())) != 0; }, 60s))
            << m_phone.Log();
        const uint32_t bar = m_skin.Colour("menu_display_entry_bar");
        std::unique_ptr<vplat::Bitmap> shown;
        ASSERT_TRUE(vtest::WaitFor(
            [&] { return (shown = vtest::Capture(m_dpy, *menu)) && vtest::CountPixels(*shown, bar) > 100; },
            vtest::kScreenReaction));
    }

    // What a window manager does for a person's click on a window: raises it and gives it the
    // keyboard (there is none on this server). The phone may have come forward over a dialog
    // that opened a moment before.
    void ClickToFocus(Window w) {
        XRaiseWindow(m_dpy, w);
        XSetInputFocus(m_dpy, w, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
        const bool focused = vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, w); }, vtest::kScreenReaction);
        if (!focused) SnapWindow(DefaultRootWindow(m_dpy), "new-user-screen-unfocused.png");
        ASSERT_TRUE(focused) << m_phone.Log();
    }

    // Types the name into the file dialog's name box and waits until the box shows it; the
    // screen is kept when it does not.
    void TypeFileName(Window dialog, const std::string& name, const std::string& picture) {
        std::string seen;
        const bool shown = vtest::TypeFileName(m_dpy, dialog, name, &seen);
        if (!shown) SnapWindow(DefaultRootWindow(m_dpy), picture);
        ASSERT_TRUE(shown) << seen << "\n" << m_phone.Log();
    }

    // The line that last reached the state, from the phone's log; 0 when none did in time.
    int LineReaching(int state) {
        int line = 0;
        const std::regex reached("line: NotifyLineState ([1-6]) 0 " + std::to_string(state) + " ");
        vtest::WaitFor(
            [&] {
                const std::string log = m_phone.Log();
                for (std::sregex_iterator it(log.begin(), log.end(), reached), end; it != end; ++it)
                    line = std::stoi((*it)[1]);
                return line != 0;
            },
            30s);
        return line;
    }

    // Waits (bounded) until what baresip has decoded grows by a second in a second and a half.
    bool BobHears(vtest::BaresipPeer& peer) {
        return vtest::WaitFor(
            [&] {
                const double before = peer.AudioSeconds("rx");
                std::this_thread::sleep_for(1500ms);
                return before >= 0 && peer.AudioSeconds("rx") > before + 1.0;
            },
            20s, 10ms);
    }
    bool BobHearsNothing(vtest::BaresipPeer& peer) {
        return vtest::WaitFor(
            [&] {
                const double before = peer.AudioSeconds("rx");
                std::this_thread::sleep_for(1000ms);
                return before >= 0 && peer.AudioSeconds("rx") < before + 0.05;
            },
            20s, 10ms);
    }

    void Snap(const std::string& name) { SnapWindow(m_window, name); }
    void SnapWindow(Window w, const std::string& name) {
        std::unique_ptr<vplat::Bitmap> shown = vtest::Capture(m_dpy, w);
        ASSERT_NE(shown, nullptr);
        std::string error;
        EXPECT_TRUE(vplat::WritePng(*shown, vtest::PictureDir() + "/" + name, &error)) << error;
    }

    TQspSettingRect Element(int id) { return m_skin.Rect(g_QspElementTable[id].name); }

    // The phone's speaker played bob's tone for at least that long (read once the phone ended).
    void ExpectPhoneHeardBob(double seconds) {
        vtest::WavAudio heard;
        ASSERT_TRUE(vtest::ReadWav(m_phone.PlaybackWav(), &heard)) << m_phone.Log();
        EXPECT_GE(static_cast<double>(vtest::BlocksOfTone(heard.samples, kBobHz)) * 0.02, seconds)
            << heard.samples.size() << " samples played";
    }

    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    vtest::BuiltInSkin m_skin;
    vtest::TempDir m_dir;
    vtest::KamailioPeer m_kamailio;
    std::string m_phoneTone, m_bobTone;
    vtest::BaresipPeer m_bob;
    vtest::PhoneProcess m_phone;
    // After the phone and the peer: it describes them and goes before them.
    vtest::CallEvidence m_evidence;
    Window m_window = 0;
};

TEST_F(E2ENewUser, AnAccountEnteredInTheMenuTakesACallWithSoundListsItAndLeavesNoBindingAtQuit) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    ASSERT_NO_FATAL_FAILURE(EnterAccountInTheMenu());
    // The binding names the address the phone is reached at.
    const std::vector<std::string> contacts = m_kamailio.Contacts("alice");
    ASSERT_EQ(contacts.size(), 1u) << m_kamailio.Log();
    EXPECT_NE(contacts[0].find("@127.0.0.1:" + std::to_string(m_phone.SipPort())), std::string::npos) << contacts[0];
    // Idle, the display gives the phone's number ("Your phone number is alice") where digits are
    // typed: something is drawn over the background there.
    vplat::HBITMAP background = vplat::LoadBitmap(kQspBitmapBackground);
    ASSERT_NE(background, nullptr);
    std::unique_ptr<vplat::Bitmap> idle;
    const bool numberShown = vtest::WaitFor(
        [&] {
            idle = vtest::Capture(m_dpy, m_window);
            return idle && vtest::Matching(*idle, *background, m_skin.Rect("digits_text")) < 0.98;
        },
        vtest::kScreenReaction);
    vplat::DeleteObject(background);
    ASSERT_NO_FATAL_FAILURE(Snap("new-user-own-number.png"));
    EXPECT_TRUE(numberShown) << m_phone.Log();

    // bob calls; the person answers with the ringing line's key.
    ASSERT_TRUE(m_bob.Dial(m_kamailio.Aor("alice")));
    const int line = LineReaching(4);
    ASSERT_NE(line, 0) << m_phone.Log() << m_bob.EventTrace() << m_kamailio.Log();
    ASSERT_NO_FATAL_FAILURE(Snap("new-user-ringing.png"));
    vtest::Click(m_dpy, m_window, Element(kQspElementLine1 + line - 1));
    ASSERT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 20s)) << m_bob.EventTrace() << m_phone.Log();
    // Sound both ways: bob decodes the phone's stream, the phone's speaker plays bob's.
    EXPECT_TRUE(BobHears(m_bob)) << m_bob.EventTrace() << m_phone.Log();
    EXPECT_TRUE(
        vtest::WaitFor([&] { return m_bob.AudioSeconds("tx") >= 3.0 && m_bob.AudioSeconds("rx") >= 3.0; }, 60s, 100ms))
        << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(Snap("new-user-connected.png"));
    vtest::Click(m_dpy, m_window, Element(kQspElementHangup));
    EXPECT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 20s)) << m_bob.EventTrace() << m_phone.Log();

    // bob's call is in "Recent Calls", "Received Calls": the menu opens where it was left, on
    // "System Settings", and the list opens on its entry.
    Window menu = 0;
    ASSERT_NO_FATAL_FAILURE(OpenMenu(&menu));
    for (KeySym key : {XK_Up, XK_Up, XK_Up, XK_Return})
        ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, key)) << m_phone.Log();
    const bool opened = vtest::KeyAndWait(m_dpy, menu, XK_Return);
    ASSERT_NO_FATAL_FAILURE(SnapWindow(menu, "new-user-received-calls.png"));
    EXPECT_TRUE(opened) << "the received calls did not open\n" << m_phone.Log();

    // Quit: the binding the phone registered is taken back, and the store keeps bob's call.
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    EXPECT_TRUE(m_kamailio.Contacts("alice").empty()) << m_kamailio.Log();
    EXPECT_NE(m_phone.StoredText("menu_received_calls:CallerIDSIPURL1").find(kBob), std::string::npos)
        << m_phone.StoredText("menu_received_calls:CallerIDSIPURL1");
    ExpectPhoneHeardBob(1.5);
}

TEST_F(E2ENewUser, TheWalkOfANewUser) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    ASSERT_NO_FATAL_FAILURE(EnterAccountInTheMenu());
    vtest::BaresipPeer carol;
    ASSERT_TRUE(carol.Start(Peer(kCarol, true))) << carol.Error();

    // An address book from elsewhere is imported: "User Settings", "Import to Phonebook",
    // "Import for Default Proxy"; the import options are taken as they are, and the file named.
    const std::string book = m_dir.File("book.csv");
    vtest::WriteAll(book,
                    "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\n"
                    "0,\"Bob Builder\",\"2001\",0,\"7\"\r\n"
                    "0,\"Smith, John\",\"1001\",1,\"\"\r\n"
                    "0,\"Zo\xC3\xAB M\xC3\xBCller\",\"1002\",2,\"\"\r\n");
    Window menu = 0;
    ASSERT_NO_FATAL_FAILURE(OpenMenu(&menu));
    // The menu opens where it was left: on "System Settings".
    for (KeySym key : {XK_Up, XK_Return, XK_Down, XK_Down, XK_Return})
        ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, key)) << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(SnapWindow(menu, "new-user-import-menu.png"));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    const std::string optionsTitle = m_skin.Text("import_options_dialog:caption");
    Window options = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (options = vtest::FindTopLevel(m_dpy, optionsTitle.c_str())) != 0; },
                               vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, options); }, vtest::kScreenReaction));
    std::unique_ptr<vplat::Bitmap> painted;
    ASSERT_TRUE(vtest::WaitPainted(m_dpy, options, vtest::kDialogFace, 1.0 / 3, &painted));
    ASSERT_NO_FATAL_FAILURE(SnapWindow(options, "new-user-import-options.png"));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    Window open = 0;
    ASSERT_TRUE(
        vtest::WaitFor([&] { return (open = vtest::FindTopLevel(m_dpy, "Open")) != 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(ClickToFocus(open));
    ASSERT_NO_FATAL_FAILURE(TypeFileName(open, book, "new-user-import-file-screen.png"));
    ASSERT_NO_FATAL_FAILURE(SnapWindow(open, "new-user-import-file.png"));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, "Open") == 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    // The phone says what it imported; its OK closes the box, which stays above the phone.
    std::string why;
    ASSERT_TRUE(vtest::CloseMessageBox(m_dpy, "Import", &why)) << why << "\n" << m_phone.Log();
    // The menu goes; the phone book element shows the entries.
    vtest::Click(m_dpy, m_window, Element(kQspElementMenu));
    const std::string title = m_skin.Text("ui_messages:MenuWindowTitle");
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, title.c_str()) == 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    vtest::Click(m_dpy, m_window, Element(kQspElementMenuAddress));
    ASSERT_TRUE(
        vtest::WaitFor([&] { return (menu = vtest::FindTopLevel(m_dpy, title.c_str())) != 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, XK_Down)) << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(SnapWindow(menu, "new-user-phone-book.png"));

    // The entry chosen, the call button calls it: bob answers, with sound both ways.
    vtest::Click(m_dpy, m_window, Element(kQspElementDial));
    ASSERT_TRUE(m_bob.WaitEvent("CALL_INCOMING", 30s)) << m_bob.EventTrace() << m_phone.Log() << m_kamailio.Log();
    ASSERT_TRUE(m_bob.Answer()) << m_bob.EventTrace();
    ASSERT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 20s)) << m_bob.EventTrace() << m_phone.Log();
    const int line = LineReaching(16);
    ASSERT_NE(line, 0) << m_phone.Log();
    EXPECT_TRUE(BobHears(m_bob)) << m_phone.Log();
    // The phone book goes away as it came, by its element.
    vtest::Click(m_dpy, m_window, Element(kQspElementMenuAddress));
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, title.c_str()) == 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(Snap("new-user-call-placed.png"));

    // Hold by deselecting the line, resume by selecting it.
    const TQspSettingRect lineKey = Element(kQspElementLine1 + line - 1);
    vtest::Click(m_dpy, m_window, lineKey);
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState " + std::to_string(line) + " 0 18 0", 20s)) << m_phone.Log();
    EXPECT_TRUE(BobHearsNothing(m_bob)) << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(Snap("new-user-held.png"));
    const size_t heldAt = m_phone.Log().size();
    vtest::Click(m_dpy, m_window, lineKey);
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            return m_phone.Log().find("line: NotifyLineState " + std::to_string(line) + " 0 16 0", heldAt) !=
                   std::string::npos;
        },
        20s))
        << m_phone.Log();
    EXPECT_TRUE(BobHears(m_bob)) << m_phone.Log();

    // A blind transfer from the keypad: the transfer key, carol's number, the transfer key again.
    // The digits are compared with the display once it shows the transfer ("Transfer" in the
    // message line): the same repaint clears the digits line, which no digit must be taken for.
    const TQspSettingRect messageArea = m_skin.Rect("message_text");
    std::unique_ptr<vplat::Bitmap> beforeTransfer = vtest::Capture(m_dpy, m_window);
    ASSERT_NE(beforeTransfer, nullptr);
    vtest::Click(m_dpy, m_window, Element(kQspElementTransfer));
    std::unique_ptr<vplat::Bitmap> beforeDigits;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            beforeDigits = vtest::Capture(m_dpy, m_window);
            return beforeDigits != nullptr && vtest::Matching(*beforeDigits, *beforeTransfer, messageArea) < 1.0;
        },
        20s))
        << m_phone.Log();
    for (const char* digit = kCarol; *digit != '\0'; ++digit) vtest::Click(m_dpy, m_window, Element(*digit - '0'));
    // The digits show before the person presses on.
    const TQspSettingRect digitsArea = m_skin.Rect("digits_text");
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            std::unique_ptr<vplat::Bitmap> now = vtest::Capture(m_dpy, m_window);
            return now != nullptr && vtest::Matching(*now, *beforeDigits, digitsArea) < 1.0;
        },
        20s));
    ASSERT_NO_FATAL_FAILURE(Snap("new-user-transfer-digits.png"));
    vtest::Click(m_dpy, m_window, Element(kQspElementTransfer));
    vtest::BaresipPeer::Event refer;
    ASSERT_TRUE(m_bob.WaitEvent("TRANSFER", 20s, &refer)) << m_bob.EventTrace() << m_phone.Log();
    EXPECT_NE(refer.param.find(std::string("sip:") + kCarol + "@"), std::string::npos) << refer.raw;
    EXPECT_TRUE(carol.WaitEvent("CALL_ESTABLISHED", 20s)) << carol.EventTrace() << m_bob.Log();
    EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp " + std::to_string(line), 20s)) << m_phone.Log();
    // bob's side of it: the call with carol up, the phone's call closed; then bob ends his.
    EXPECT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 20s)) << m_bob.EventTrace();
    EXPECT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 20s)) << m_bob.EventTrace();
    ASSERT_TRUE(m_bob.Hangup());
    ASSERT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 20s)) << m_bob.EventTrace();

    // bob calls back; the person answers with the ringing line's key and hangs up with END.
    ASSERT_TRUE(m_bob.Dial(m_kamailio.Aor("alice")));
    const int ringing = LineReaching(4);
    ASSERT_NE(ringing, 0) << m_phone.Log() << m_bob.EventTrace() << m_kamailio.Log();
    vtest::Click(m_dpy, m_window, Element(kQspElementLine1 + ringing - 1));
    ASSERT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 20s)) << m_bob.EventTrace() << m_phone.Log();
    EXPECT_TRUE(BobHears(m_bob)) << m_phone.Log();
    // A few seconds of talk, so the phone's speaker has bob's side to play (checked at the end).
    EXPECT_TRUE(
        vtest::WaitFor([&] { return m_bob.AudioSeconds("tx") >= 4.0 && m_bob.AudioSeconds("rx") >= 4.0; }, 60s, 100ms))
        << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(Snap("new-user-call-received.png"));
    vtest::Click(m_dpy, m_window, Element(kQspElementHangup));
    EXPECT_TRUE(m_bob.WaitEvent("CALL_CLOSED", 20s)) << m_bob.EventTrace() << m_phone.Log();

    // The phone book goes out to a file: the menu (its element again), "User Settings", "Export
    // Phonebook" and the file named.
    ASSERT_NO_FATAL_FAILURE(OpenMenu(&menu));
    // It opens where it was left: on "User Settings", then on "Import to Phonebook".
    for (KeySym key : {XK_Return, XK_Down}) ASSERT_TRUE(vtest::KeyAndWait(m_dpy, menu, key)) << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(SnapWindow(menu, "new-user-export-menu.png"));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    Window save = 0;
    ASSERT_TRUE(
        vtest::WaitFor([&] { return (save = vtest::FindTopLevel(m_dpy, "Save As")) != 0; }, vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(ClickToFocus(save));
    const std::string exported = m_dir.File("exported.csv");
    ASSERT_NO_FATAL_FAILURE(TypeFileName(save, exported, "new-user-export-file-screen.png"));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    // The file is new, as a saved file is: it is written without a question.
    std::string text;
    ASSERT_TRUE(vtest::WaitFor([&] { return (text = vtest::ReadAll(exported)).find("\r\n0,") != std::string::npos; },
                               vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_TRUE(vtest::CloseMessageBox(m_dpy, "Export", &why)) << why << "\n" << m_phone.Log();
    // What was imported comes out again: the comma inside quotes, the letters beyond ASCII.
    EXPECT_NE(text.find("\"Bob Builder\",\"2001\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Smith, John\",\"1001\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Zo\xC3\xAB M\xC3\xBCller\",\"1002\""), std::string::npos) << text;

    // Quit: the binding is taken back, and the phone's speaker played bob's side of the last call.
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    EXPECT_TRUE(m_kamailio.Contacts("alice").empty()) << m_kamailio.Log();
    ExpectPhoneHeardBob(2.0);
}

}  // namespace
