// The real program's menu and diagnostics windows on a private X server, driven as a person
// drives them: a click on the skin's menu element opens the framed menu window; keys walk into
// the default account and switch it off, which the store keeps across a restart; F9 opens the
// diagnostics window while the phone registers at kamailio.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/x11/X11Fixture.h"
#include "support/KamailioPeer.h"
#include "support/SippPeer.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;
using vtest::Capture;
using vtest::SamePicture;
using vtest::Click;
using vtest::FindTopLevel;
using vtest::PictureDir;

// The titles of the top-level windows and whether each is mapped, for failure messages.
std::string TopLevels(Display* dpy) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::string all;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return all;
    for (unsigned int i = 0; i < count; ++i) {
        char* title = nullptr;
        XWindowAttributes a;
        if (XFetchName(dpy, children[i], &title) && title != nullptr) {
            const bool viewable = XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable;
            all += std::string(" \"") + title + (viewable ? "\" (shown)" : "\" (hidden)");
            XFree(title);
        }
    }
    if (children) XFree(children);
    return all;
}

size_t Colours(const vplat::Bitmap& picture) {
    std::set<uint32_t> seen;
    for (int32_t y = 0; y < picture.Height(); ++y)
        for (int32_t x = 0; x < picture.Width(); ++x) seen.insert(picture.At(x, y));
    return seen.size();
}

// A key as a person presses it: the next only once the window shows what this one did (a burst
// of keys would all go where the focus was before the first of them was handled).
// A key typed into the window `w`. The phone may bring its main window forward while a walk
// goes on, taking the focus: a person would click back into the menu before typing on.
void KeyInto(Display* dpy, Window w, KeySym key) {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    vtest::TypeKeys(dpy, {key});
}

// The phone brings its windows forward on the first tick after it was activated from outside
// (the click on its menu element), taking the focus once. A walk starts when the menu has kept
// the focus over two of the phone's 450 ms ticks.
bool SettleFocus(Display* dpy, Window w) {
    return vtest::WaitFor(
        [&] {
            XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
            XSync(dpy, False);
            std::this_thread::sleep_for(1s);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(dpy, &focus, &revert);
            return focus == w;
        },
        30s);
}

bool FocusedKeyAndWait(Display* dpy, Window w, KeySym key) {
    std::unique_ptr<vplat::Bitmap> before = Capture(dpy, w);
    KeyInto(dpy, w, key);
    return before != nullptr && vtest::WaitFor(
                                    [&] {
                                        std::unique_ptr<vplat::Bitmap> now = Capture(dpy, w);
                                        return now != nullptr && !SamePicture(*now, *before);
                                    },
                                    vtest::kScreenReaction);
}

class E2EMenuWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override {
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }
    vtest::PhoneProcess::Options Desktop() { return vtest::PhoneProcess::Options::OnScreen(m_xvfb.Name()); }
    Window WaitWindow(const std::string& title) {
        Window found = 0;
        vtest::WaitFor([&] { return (found = FindTopLevel(m_dpy, title.c_str())) != 0; }, 60s);
        return found;
    }
    // The phone's main window once its menu has loaded, and the menu window a click on the menu
    // element opens: once its tree shows (the selected row's bar), with the focus settled on it.
    void OpenMenu(vtest::PhoneProcess& phone, Window* main, Window* menu) {
        *main = WaitWindow("Dialbeck Vantro");
        ASSERT_NE(*main, 0u) << phone.Log();
        ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();
        Click(m_dpy, *main, m_settings.Rect(g_QspElementTable[kQspElementMenu].name));
        *menu = WaitWindow(m_settings.Text("ui_messages:MenuWindowTitle"));
        ASSERT_NE(*menu, 0u) << TopLevels(m_dpy) << "\n" << phone.Log();
        const uint32_t bar = m_settings.Colour("menu_display_entry_bar");
        std::unique_ptr<vplat::Bitmap> shown;
        ASSERT_TRUE(
            vtest::WaitFor([&] { return (shown = Capture(m_dpy, *menu)) && vtest::CountPixels(*shown, bar) > 100; },
                           vtest::kScreenReaction));
        ASSERT_TRUE(SettleFocus(m_dpy, *menu));
    }

    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    vtest::BuiltInSkin m_settings;
};

TEST_F(E2EMenuWindow, TheMenuElementOpensTheMenuWhoseKeysChangeAKeptValue) {
    vtest::PhoneProcess phone;
    ASSERT_TRUE(phone.Start(Desktop()));
    const Window main = WaitWindow("Dialbeck Vantro");
    ASSERT_NE(main, 0u) << phone.Log();
    // Clicks reach the elements once the skin is drawn, keys the menu once its tree is the UI's.
    std::unique_ptr<vplat::Bitmap> face;
    ASSERT_TRUE(
        vtest::WaitFor([&] { return (face = Capture(m_dpy, main)) && Colours(*face) >= 8; }, vtest::kScreenReaction));
    ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();

    Click(m_dpy, main, m_settings.Rect(g_QspElementTable[kQspElementMenu].name));
    const Window menu = WaitWindow(m_settings.Text("ui_messages:MenuWindowTitle"));
    ASSERT_NE(menu, 0u) << TopLevels(m_dpy) << "\n" << phone.Log();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(m_dpy, menu, &a));
    const TQspSettingRect base = m_settings.Rect("menu_display");
    EXPECT_EQ(a.width, base.width);
    EXPECT_EQ(a.height, base.height);
    // Framed: the window is cut to its frame's outline, and the picture is not a blank area.
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(m_dpy, menu, ShapeBounding, &count, &ordering);
    EXPECT_GT(count, 1);
    if (rects) XFree(rects);
    // The tree shows: the selected row's bar is drawn (the loading text has no bar).
    const uint32_t bar = m_settings.Colour("menu_display_entry_bar");
    std::unique_ptr<vplat::Bitmap> shown;
    ASSERT_TRUE(vtest::WaitFor([&] { return (shown = Capture(m_dpy, menu)) && vtest::CountPixels(*shown, bar) > 100; },
                               vtest::kScreenReaction))
        << (shown ? vtest::CountPixels(*shown, bar) : 0);
    EXPECT_GE(Colours(*shown), 8u);
    std::string error;
    EXPECT_TRUE(vplat::WritePng(*shown, PictureDir() + "/menu-x11-open.png", &error)) << error;

    // "System Settings", "SIP Proxy", "[Default]", into its "Enabled" choice, down to "No",
    // chosen with Enter; Escape leaves the choice, which shows the new value.
    ASSERT_TRUE(SettleFocus(m_dpy, menu));
    const KeySym path[] = {XK_Down, XK_Down, XK_Down, XK_Return, XK_Down, XK_Return, XK_Return, XK_Return, XK_Down};
    for (size_t i = 0; i < std::size(path); ++i)
        ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, path[i])) << "key " << i << " changed nothing";
    KeyInto(m_dpy, menu, XK_Return);
    ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, XK_Escape));
    std::unique_ptr<vplat::Bitmap> edited = Capture(m_dpy, menu);
    if (edited) {
        EXPECT_TRUE(vplat::WritePng(*edited, PictureDir() + "/menu-x11-proxy.png", &error)) << error;
    }

    // The menu element again: the menu window goes.
    Click(m_dpy, main, m_settings.Rect(g_QspElementTable[kQspElementMenu].name));
    EXPECT_TRUE(
        vtest::WaitFor([&] { return FindTopLevel(m_dpy, m_settings.Text("ui_messages:MenuWindowTitle").c_str()) == 0; },
                       vtest::kScreenReaction))
        << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    EXPECT_EQ(phone.StoredNumber("general:ProxyServerEnabled"), 0) << phone.Log();

    // The next start reads it: the account is off, and stays so.
    ASSERT_TRUE(phone.Start(Desktop()));
    EXPECT_TRUE(phone.WaitLog("): not used, ProxyServerEnabled is 0", 60s)) << phone.Log();
    ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();
    phone.Stop();
    EXPECT_EQ(phone.StoredNumber("general:ProxyServerEnabled"), 0) << phone.Log();
}

// F9 on the phone opens the diagnostics window. Its text is not read off the screen: with logging
// on, what it shows goes to the program's log as well, and the REGISTER exchange is there.
TEST_F(E2EMenuWindow, F9OpensTheDiagnosticsWindowOfARegisteringPhone) {
    if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    const std::string program = VANTRO_BINARY;
    const std::string library = program.substr(0, program.rfind('/')) + "/Lb/LbErrorSinkLog/libLbErrorSinkLog.so";
    if (access(library.c_str(), R_OK) != 0) GTEST_SKIP() << "the logging library is not built";
    vtest::KamailioPeer kamailio;
    ASSERT_TRUE(kamailio.Start(vtest::KamailioPeer::Options{})) << kamailio.Error();
    vtest::TempDir dir{vtest::TempDir::BesideProgram{}};
    const std::string machine = dir.File("hklm");
    const std::string script = std::string(VANTRO_SOURCE_DIR) + "/scripts/enable-logging.sh";
    ASSERT_EQ(
        0, std::system(("VANTRO_HKLM_FILE='" + machine + "' '" + script + "' '" + library + "' >/dev/null").c_str()));

    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o = Desktop();
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    o.shouldRegister = true;
    o.environment.push_back("VANTRO_HKLM_FILE=" + machine);
    o.environment.push_back("VANTRO_LOG_FILE=" + dir.File("vantro.log"));
    ASSERT_TRUE(phone.Start(o));
    const Window main = WaitWindow("Dialbeck Vantro");
    ASSERT_NE(main, 0u) << phone.Log();
    ASSERT_TRUE(kamailio.WaitRegistered("alice", 20s)) << phone.Log() << kamailio.Log();

    KeyInto(m_dpy, main, XK_F9);
    const Window diagnostics = WaitWindow("Diagnostics");
    ASSERT_NE(diagnostics, 0u) << phone.Log();
    // The log's black lines on the white of its text field, which fills most of the window.
    std::unique_ptr<vplat::Bitmap> shown;
    EXPECT_TRUE(vtest::WaitPainted(m_dpy, diagnostics, vtest::kFieldWhite, 0.5, &shown));
    std::string error;
    if (shown) {
        EXPECT_TRUE(vplat::WritePng(*shown, PictureDir() + "/diagnostics-x11.png", &error)) << error;
    }

    // F9 in the window itself hides it again.
    KeyInto(m_dpy, diagnostics, XK_F9);
    EXPECT_TRUE(vtest::WaitFor([&] { return FindTopLevel(m_dpy, "Diagnostics") == 0; }, vtest::kScreenReaction))
        << phone.Log();

    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    const std::string log = vtest::ReadFile(dir.File("vantro.log"));
    EXPECT_NE(log.find("diagnostics: REGISTER sip:127.0.0.1"), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("diagnostics: SIP/2.0 200 OK"), std::string::npos) << log.substr(0, 4000);
}

// The pictures in the right-icon column of the menu's rows, top down: each a run of lines
// holding something other than the background. The background shades from line to line, so each
// line's own comes from the column's left edge, where no icon reaches, and is left out of the
// picture (as 0): an icon's picture is the same on any row.
std::vector<std::vector<uint32_t>> RowIcons(const vplat::Bitmap& picture, const TQspSettingRect& area,
                                            const TQspSettingRect& icon) {
    const int32_t left = area.x + area.width - icon.width;
    const int32_t right = std::min(area.x + area.width, picture.Width());
    const int32_t bottom = std::min(area.y + area.height, picture.Height());
    std::vector<std::vector<uint32_t>> icons;
    bool inIcon = false;
    for (int32_t y = area.y; y < bottom && left >= 0 && left < right; ++y) {
        const uint32_t background = picture.At(left, y);
        std::vector<uint32_t> line;
        bool drawn = false;
        for (int32_t x = left; x < right; ++x) {
            const uint32_t pixel = picture.At(x, y);
            drawn = drawn || pixel != background;
            line.push_back(pixel != background ? pixel : 0);
        }
        if (drawn && !inIcon) icons.emplace_back();
        if (drawn) icons.back().insert(icons.back().end(), line.begin(), line.end());
        inIcon = drawn;
    }
    return icons;
}

// Three phone book entries alike but for their types (Work, Home, Mobile) go through a start and
// a stop; after a restart the phone book shows each entry with its own type's icon, so a type
// lost on the way makes two of the entries' rows the same.
TEST_F(E2EMenuWindow, APhoneBookEntryShowsItsTypeAfterARestart) {
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o = Desktop();
    const uint32_t types[] = {0, 1, 2};
    for (uint32_t n = 1; n <= std::size(types); ++n) {
        const std::string number = std::to_string(n);
        o.numbers.emplace_back("address_book:ProxyID" + number, 0);
        o.numbers.emplace_back("address_book:Type" + number, types[n - 1]);
        o.texts.emplace_back("address_book:CallerIDName" + number, "Ann");
        o.texts.emplace_back("address_book:CallerIDSIPURL" + number, "201");
    }
    ASSERT_TRUE(phone.Start(o));
    ASSERT_TRUE(phone.WaitLog("menu loaded", 60s)) << phone.Log();
    ASSERT_EQ(phone.Stop(), 0) << phone.Log();
    for (uint32_t n = 1; n <= std::size(types); ++n)
        EXPECT_EQ(phone.StoredNumber(("address_book:Type" + std::to_string(n)).c_str()),
                  static_cast<int32_t>(types[n - 1]))
            << n << "\n"
            << phone.Log();

    // The restart writes no phone book of its own: the store holds what the stop left.
    ASSERT_TRUE(phone.Start(Desktop()));
    Window main = 0, menu = 0;
    ASSERT_NO_FATAL_FAILURE(OpenMenu(phone, &main, &menu));

    // "Phonebook", into it: the template, then the three entries, each with its type's icon.
    for (KeySym key : {XK_Down, XK_Return}) ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, key)) << phone.Log();
    const TQspSettingRect area = m_settings.Rect("menu_display_area");
    const TQspSettingRect icon = m_settings.Rect("menu_display_right_icon");
    std::unique_ptr<vplat::Bitmap> shown;
    std::vector<std::vector<uint32_t>> icons;
    const bool fourRows = vtest::WaitFor(
        [&] { return (shown = Capture(m_dpy, menu)) && (icons = RowIcons(*shown, area, icon)).size() == 4; },
        vtest::kScreenReaction);
    std::string error;
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(vplat::WritePng(*shown, PictureDir() + "/phonebook-types-x11.png", &error)) << error;
    ASSERT_TRUE(fourRows) << icons.size() << " rows with an icon\n" << phone.Log();
    EXPECT_NE(icons[1], icons[2]) << "the Home entry shows the Work icon";
    EXPECT_NE(icons[1], icons[3]) << "the Mobile entry shows the Work icon";
    EXPECT_NE(icons[2], icons[3]) << "the Mobile entry shows the Home icon";
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

// iLBC is switched on in the settings, but the build has no encoder or decoder for it: the
// menu's "Use iLBC" row shows it as not available and opens no choice (Enter on it leaves the
// codec list as it is, so Escape climbs straight back to the advanced settings), and the call
// the phone then places offers no iLBC.
TEST_F(E2EMenuWindow, ACodecTheBuildCannotCarryIsNotAvailableInTheMenuNorOffered) {
    vtest::SippPeer sipp;
    vtest::SippPeer::Options far;
    far.scenario = "lines_headless_uas.xml";
    far.timeout = std::chrono::seconds(240);
    if (!sipp.Start(far)) GTEST_SKIP() << sipp.Error();
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o = Desktop();
    o.registrar = sipp.HostPort();
    o.numbers.emplace_back("iLBC:Enabled", 1);
    ASSERT_TRUE(phone.Start(o));
    Window main = 0, menu = 0;
    ASSERT_NO_FATAL_FAILURE(OpenMenu(phone, &main, &menu));

    // "Advanced System Settings", into it, down to "Codec Settings".
    for (KeySym key : {XK_Down, XK_Down, XK_Down, XK_Down, XK_Return, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down})
        ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, key)) << phone.Log();
    std::unique_ptr<vplat::Bitmap> advanced = Capture(m_dpy, menu);
    ASSERT_NE(advanced, nullptr);
    // Into it, down to "Use iLBC".
    for (KeySym key : {XK_Return, XK_Down, XK_Down, XK_Down, XK_Down})
        ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, key)) << phone.Log();
    std::unique_ptr<vplat::Bitmap> ilbc = Capture(m_dpy, menu);
    ASSERT_NE(ilbc, nullptr);
    std::string error;
    EXPECT_TRUE(vplat::WritePng(*ilbc, PictureDir() + "/menu-codec-not-available-x11.png", &error)) << error;
    KeyInto(m_dpy, menu, XK_Return);
    ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, XK_Escape)) << phone.Log();
    std::unique_ptr<vplat::Bitmap> back;
    EXPECT_TRUE(vtest::WaitFor([&] { return (back = Capture(m_dpy, menu)) && SamePicture(*back, *advanced); },
                               vtest::kScreenReaction))
        << "Enter on \"Use iLBC\" opened its choice";
    if (back) {
        EXPECT_TRUE(vplat::WritePng(*back, PictureDir() + "/menu-codec-back-x11.png", &error)) << error;
    }

    // A second start hands the phone a number: its offer carries no iLBC.
    EXPECT_EQ(phone.StartAgain({"2001"}), 255) << phone.Log();
    std::string invite;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const std::string messages = sipp.Messages();
            const size_t at = messages.find("INVITE sip:2001@");
            const size_t end = at == std::string::npos ? at : messages.find("\n\n", messages.find("m=audio", at));
            if (end == std::string::npos) return false;
            invite = messages.substr(at, end - at);
            return true;
        },
        30s))
        << sipp.Report() << phone.Log();
    const size_t media = invite.find("m=audio ");
    ASSERT_NE(media, std::string::npos) << invite;
    const std::string mline = invite.substr(media, invite.find_first_of("\r\n", media) - media);
    EXPECT_EQ(mline.find(" 98"), std::string::npos) << mline;
    EXPECT_EQ(invite.find("ilbc"), std::string::npos) << invite;
    EXPECT_NE(mline.find(" 0 8 "), std::string::npos) << mline;
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << phone.Log() << sipp.Report();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    EXPECT_EQ(sipp.Wait(20s), 0) << sipp.Report();
}

// The phone book comes in from a file in the usual contacts-export layout through the menu, the
// import options and the file dialog (a name with a comma, one with quotes, letters outside
// ASCII), goes out again through the file dialog as the phone's own file, and an imported entry,
// chosen in the menu, is called with the call key: sipp, the account's proxy, sees the call.
TEST_F(E2EMenuWindow, ThePhoneBookIsImportedFromAContactsFileExportedAndAnEntryCalled) {
    vtest::SippPeer sipp;
    vtest::SippPeer::Options far;
    far.scenario = "lines_headless_uas.xml";
    far.timeout = std::chrono::seconds(240);
    if (!sipp.Start(far)) GTEST_SKIP() << sipp.Error();
    // A folder whose path can be typed.
    const std::string folder = "/tmp/vantroab" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    } removeFolder{folder};
    {
        std::ofstream contacts(folder + "/contacts.csv", std::ios::binary);
        contacts << "\"First Name\",\"Last Name\",\"Business Phone\",\"Mobile Phone\"\r\n"
                 << "\"Zo\xC3\xAB\",\"\xC3\x85ngstr\xC3\xB6m\",\"2001\",\"\"\r\n"
                 << "\"Bob \"\"The Builder\"\"\",\"Smith, Jr.\",\"\",\"5550100\"\r\n";
    }
    // The dialogs come and go while the test lists the windows.
    struct IgnoreGoneWindows {
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ~IgnoreGoneWindows() { XSetErrorHandler(previous); }
    } ignoreGoneWindows;
    // The export goes over a file that is there (a new one would first be asked about).
    std::ofstream(folder + "/phonebook.csv") << "";
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o = Desktop();
    o.registrar = sipp.HostPort();
    ASSERT_TRUE(phone.Start(o));
    Window main = 0, menu = 0;
    ASSERT_NO_FATAL_FAILURE(OpenMenu(phone, &main, &menu));

    // The name typed into the file dialog shows in its edit before Enter takes it.
    auto typeFileName = [&](Window dialog, const std::string& path, const std::string& picture) {
        // A click into the file name's edit (above the file type's row at the bottom), and the
        // dialog gets the keyboard.
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(m_dpy, dialog, &a));
        Click(m_dpy, dialog, TQspSettingRect{a.width / 2 + 30, a.height - 96, 20, 8});
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                XSetInputFocus(m_dpy, dialog, RevertToParent, CurrentTime);
                XSync(m_dpy, False);
                return vtest::HasFocus(m_dpy, dialog);
            },
            20s))
            << phone.Log();
        // The name is in the box (not only something new on the dialog) before Enter goes.
        std::string seen;
        ASSERT_TRUE(vtest::TypeFileName(m_dpy, dialog, path, &seen)) << seen << "\n" << phone.Log();
        std::string failure;
        EXPECT_TRUE(vplat::WritePng(*Capture(m_dpy, dialog), PictureDir() + "/" + picture, &failure)) << failure;
        ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    };
    // "User Settings", "Import to Phonebook", "Import for Default Proxy".
    for (KeySym key : {XK_Down, XK_Down, XK_Return, XK_Down, XK_Down, XK_Return})
        ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, key)) << phone.Log();
    KeyInto(m_dpy, menu, XK_Return);
    const Window options = WaitWindow("Import Options...");
    ASSERT_NE(options, 0u) << TopLevels(m_dpy) << "\n" << phone.Log();
    // A window just mapped shows what lay under it until it has painted: wait for its face.
    std::unique_ptr<vplat::Bitmap> optionsShown;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            optionsShown = Capture(m_dpy, options);
            return optionsShown != nullptr &&
                   vtest::CountPixels(*optionsShown, vtest::kDialogFace) >
                       static_cast<size_t>(optionsShown->Width() * optionsShown->Height() / 3);
        },
        20s));
    std::string error;
    EXPECT_TRUE(vplat::WritePng(*optionsShown, PictureDir() + "/import-options-x11.png", &error)) << error;
    KeyInto(m_dpy, options, XK_Return);
    Window files = WaitWindow("Open");
    ASSERT_NE(files, 0u) << TopLevels(m_dpy) << "\n" << phone.Log();
    ASSERT_NO_FATAL_FAILURE(typeFileName(files, folder + "/contacts.csv", "import-file-x11.png"));
    ASSERT_TRUE(vtest::WaitFor([&] { return FindTopLevel(m_dpy, "Open") == 0; }, vtest::kScreenReaction))
        << phone.Log();
    // The phone says what it imported; its OK closes the box, which stays above the phone.
    std::string why;
    ASSERT_TRUE(vtest::CloseMessageBox(m_dpy, "Import", &why)) << why << "\n" << phone.Log();

    // Back to "Export Phonebook" (Escape climbs to "User Settings").
    ASSERT_TRUE(SettleFocus(m_dpy, menu));
    ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, XK_Escape)) << phone.Log();
    ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, XK_Down)) << phone.Log();
    KeyInto(m_dpy, menu, XK_Return);
    files = WaitWindow("Save As");
    ASSERT_NE(files, 0u) << TopLevels(m_dpy) << "\n" << phone.Log();
    ASSERT_NO_FATAL_FAILURE(typeFileName(files, folder + "/phonebook.csv", "export-file-x11.png"));
    std::string exported;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            exported = vtest::ReadFile(folder + "/phonebook.csv");
            return exported.find("\r\n", exported.find("\r\n") + 2) != std::string::npos;
        },
        20s))
        << exported << phone.Log();
    ASSERT_TRUE(vtest::CloseMessageBox(m_dpy, "Export", &why)) << why << "\n" << phone.Log();
    for (const char* expected :
         {"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "Bob \"\"The Builder\"\" Smith, Jr.", "2001", "5550100"})
        EXPECT_NE(exported.find(expected), std::string::npos) << expected << "\n" << exported;

    // Up to the top ("User Settings" chosen), up to "Phonebook", into it, down past the template
    // to the first imported entry; the call key calls what the menu has chosen.
    ASSERT_TRUE(SettleFocus(m_dpy, menu));
    for (KeySym key : {XK_Escape, XK_Up, XK_Return, XK_Down})
        ASSERT_TRUE(FocusedKeyAndWait(m_dpy, menu, key)) << phone.Log();
    std::unique_ptr<vplat::Bitmap> chosen = Capture(m_dpy, menu);
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(vplat::WritePng(*chosen, PictureDir() + "/phonebook-entry-x11.png", &error)) << error;
    Click(m_dpy, main, m_settings.Rect(g_QspElementTable[kQspElementDial].name));
    ASSERT_TRUE(vtest::WaitFor([&] { return sipp.Messages().find("INVITE sip:2001@") != std::string::npos; }, 30s))
        << sipp.Report() << phone.Log();
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << phone.Log() << sipp.Report();
    // The phone's BYE at its stop ends sipp's call: the scenario passed.
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
    EXPECT_EQ(sipp.Wait(20s), 0) << sipp.Report();
}

}  // namespace
