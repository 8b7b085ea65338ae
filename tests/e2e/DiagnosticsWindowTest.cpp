// The real program's diagnostics window on a private X server, read and handled as a person does:
// F9 opens it on a phone that registers at kamailio; its text is selected and copied (a click into
// it, Ctrl+A, Ctrl+C) and read back from the CLIPBOARD selection as another program pastes it;
// its Log menu, opened with a click on the menu bar, stops the updates, clears the log and starts
// the updates again. The registrar grants 4 s bindings, so the phone writes a new REGISTER
// exchange into the log every few seconds.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kDisabledLine = "*** Log updates disabled ***\r\n";
constexpr const char* kEnabledLine = "*** Log updates enabled ***\r\n";
constexpr const char* kHeaderStart = "Diagnostic log:";
// Height of a window's menu bar band.
constexpr int kMenuBar = 20;
// Where the phone puts its diagnostics window: beside its main window, which may come forward.
constexpr int kX = 560, kY = 40, kWidth = 440, kHeight = 480;

// A window whose gone or unknown id an Xlib call meets is no reason to end the test program.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The CLIPBOARD selection as another program pastes it (UTF8_STRING); false when nobody holds
// it or its owner does not answer in time.
bool Paste(Display* dpy, std::string* text) {
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    if (XGetSelectionOwner(dpy, clipboard) == None) return false;
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom into = XInternAtom(dpy, "VANTRO_TEST_PASTE", False);
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(dpy, clipboard, utf8, into, w, CurrentTime);
    XFlush(dpy);
    XEvent e{};
    bool ok = vtest::WaitFor([&] { return XCheckTypedWindowEvent(dpy, w, SelectionNotify, &e) != 0; },
                             vtest::kScreenReaction) &&
              e.xselection.property != None;
    if (ok) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ok = XGetWindowProperty(dpy, w, into, 0, 1L << 24, True, AnyPropertyType, &type, &format, &count, &after,
                                &data) == Success &&
             type == utf8 && format == 8 && after == 0;
        if (ok) text->assign(reinterpret_cast<const char*>(data), count);
        if (data != nullptr) XFree(data);
    }
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
    return ok;
}

// Selects and copies the window's whole text as a person does, and pastes it. The clipboard is
// emptied first, so what is read comes from this copy. Control stays down until the copy is
// there: the phone asks the keyboard's state when it handles a key, which may be after the
// server has already seen a quick release. A copy can come to nothing (the first key may reach
// the window before the click has put the focus into the text, or a new line may collapse the
// selection between the two keys): then it is done again.
bool CopyWindowText(Display* dpy, Window w, std::string* text) {
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    return vtest::WaitFor(
        [&] {
            XSetSelectionOwner(dpy, clipboard, None, CurrentTime);
            XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
            XSync(dpy, False);
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, w, &a)) return false;
            vtest::Click(dpy, w, TQspSettingRect{0, kMenuBar, a.width, a.height - kMenuBar});
            XTestFakeKeyEvent(dpy, control, True, CurrentTime);
            vtest::TypeKeys(dpy, {XK_a, XK_c});
            const bool copied =
                vtest::WaitFor([&] { return XGetSelectionOwner(dpy, clipboard) != None; }, 3s) && Paste(dpy, text);
            XTestFakeKeyEvent(dpy, control, False, CurrentTime);
            XSync(dpy, False);
            return copied;
        },
        60s);
}

// Copies until the text satisfies `holds`; false (with the last copy in `text`) when it never
// does within the deadline.
bool CopyUntil(Display* dpy, Window w, std::string* text, const std::function<bool(const std::string&)>& holds,
               std::chrono::milliseconds deadline = 60s) {
    return vtest::WaitFor([&] { return CopyWindowText(dpy, w, text) && holds(*text); }, deadline);
}

// A popup menu shown just below the window's menu bar.
Window PopupBelowBar(Display* dpy, Window w) {
    int wx = 0, wy = 0;
    if (!vtest::WindowOrigin(dpy, w, &wx, &wy)) return 0;
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            a.x >= wx && a.x < wx + kWidth && a.y >= wy + kMenuBar / 2 && a.y <= wy + 2 * kMenuBar)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// Chooses an item of the window's Log menu: a click on "Log", the bar's first item, opens the
// menu below it; the item's underlined letter chooses it and closes the menu.
bool ChooseLogItem(Display* dpy, Window w, KeySym letter) {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    vtest::Click(dpy, w, TQspSettingRect{4, 2, 16, kMenuBar - 4});
    Window popup = 0;
    if (!vtest::WaitFor([&] { return (popup = PopupBelowBar(dpy, w)) != 0; }, vtest::kScreenReaction)) return false;
    vtest::TypeKeys(dpy, {letter});
    return vtest::WaitFor([&] { return !vtest::IsMapped(dpy, popup); }, vtest::kScreenReaction);
}

class E2EDiagnosticsWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
        XSetErrorHandler(&IgnoreXErrors);
        ASSERT_TRUE(m_xvfb.Start(1024, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
        vtest::KamailioPeer::Options k;
        k.maxExpires = 4;
        k.defaultExpires = 4;
        ASSERT_TRUE(m_kamailio.Start(k)) << m_kamailio.Error();
    }
    void TearDown() override {
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }
    // A registering phone with its diagnostics window shown (F9 on the main window).
    Window StartAndOpenDiagnostics(std::vector<std::pair<std::string, uint32_t>> numbers = {}) {
        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.password = m_kamailio.Password("alice");
        o.registrar = m_kamailio.HostPort();
        o.headless = false;
        o.environment = {"DISPLAY=" + m_xvfb.Name(), "LSAN_OPTIONS=suppressions=" + LeakSuppressions()};
        // The refresh floor (2 s by default) let down to 1 s: the 4 s binding is refreshed every
        // second, and the refreshes are what the log shows.
        o.numbers = {{"diagnostics_window:x", kX},
                     {"diagnostics_window:y", kY},
                     {"diagnostics_window:width", kWidth},
                     {"diagnostics_window:height", kHeight},
                     {"settings:MinReregisterProxyInSeconds", 1}};
        o.numbers.insert(o.numbers.end(), numbers.begin(), numbers.end());
        EXPECT_TRUE(m_phone.Start(o));
        Window main = 0;
        EXPECT_TRUE(vtest::WaitFor([&] { return (main = vtest::FindTopLevel(m_dpy, "Dialbeck Vantro")) != 0; }, 60s))
            << m_phone.Log();
        EXPECT_TRUE(m_kamailio.WaitRegistered("alice", 30s)) << m_phone.Log() << m_kamailio.Log();
        if (main == 0) return 0;
        XSetInputFocus(m_dpy, main, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
        vtest::TypeKeys(m_dpy, {XK_F9});
        Window diagnostics = 0;
        EXPECT_TRUE(vtest::WaitFor([&] { return (diagnostics = vtest::FindTopLevel(m_dpy, "Diagnostics")) != 0; },
                                   vtest::kScreenReaction))
            << m_phone.Log();
        return diagnostics;
    }

    // fontconfig leaks a little of what it parses from the system's font configuration at its
    // first use; a sanitizer build of the phone would report that at exit as its own.
    std::string LeakSuppressions() {
        const std::string path = m_dir.File("lsan.supp");
        std::ofstream(path) << "leak:libfontconfig.so\n";
        return path;
    }

    vtest::TempDir m_dir;
    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    vtest::KamailioPeer m_kamailio;
    vtest::PhoneProcess m_phone;
};

TEST_F(E2EDiagnosticsWindow, ShowsTheRegistrationAndItsLogMenuPausesClearsAndResumesIt) {
    const Window window = StartAndOpenDiagnostics();
    ASSERT_NE(window, 0u);
    std::string text;
    // The log from the start: its header, then the REGISTER exchange with the registrar.
    ASSERT_TRUE(CopyUntil(m_dpy, window, &text,
                          [](const std::string& t) {
                              return t.find("REGISTER sip:127.0.0.1") != std::string::npos &&
                                     t.find("SIP/2.0 200 OK") != std::string::npos;
                          }))
        << text.substr(0, 4000) << m_phone.Log();
    EXPECT_EQ(text.compare(0, strlen(kHeaderStart), kHeaderStart), 0) << text.substr(0, 400);

    // Updates off: the notice is the last line, and refreshes of the registration add nothing.
    ASSERT_TRUE(ChooseLogItem(m_dpy, window, XK_d)) << m_phone.Log();
    ASSERT_TRUE(CopyUntil(m_dpy, window, &text, [](const std::string& t) { return EndsWith(t, kDisabledLine); }))
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    const std::string paused = text;
    const size_t accepted = m_kamailio.AcceptedRegisters("alice");
    ASSERT_TRUE(vtest::WaitFor([&] { return m_kamailio.AcceptedRegisters("alice") >= accepted + 2; }, 30s))
        << m_kamailio.Log();
    ASSERT_TRUE(CopyWindowText(m_dpy, window, &text));
    EXPECT_EQ(text, paused);

    // Cleared while paused, then on again: the log starts with the notice that updates are on,
    // and the next refresh of the registration follows it.
    ASSERT_TRUE(ChooseLogItem(m_dpy, window, XK_r)) << m_phone.Log();
    ASSERT_TRUE(ChooseLogItem(m_dpy, window, XK_e)) << m_phone.Log();
    ASSERT_TRUE(CopyUntil(m_dpy, window, &text, [](const std::string& t) {
        return t.compare(0, strlen(kEnabledLine), kEnabledLine) == 0 && t.find("REGISTER sip:") != std::string::npos;
    })) << text.substr(0, 2000);
    EXPECT_EQ(text.find(kHeaderStart), std::string::npos);
    EXPECT_EQ(text.find(kDisabledLine), std::string::npos);
    EXPECT_EQ(Occurrences(text, kEnabledLine), 1u);

    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

// With small trim limits the log a person copies is the last part only: the header is gone, the
// newest REGISTER exchange is there, and the text stays under the limit however long the phone
// runs.
TEST_F(E2EDiagnosticsWindow, ALongLogIsTrimmedToItsLastPart) {
    constexpr uint32_t kTrimAt = 6000, kAfterTrim = 3000;
    const Window window =
        StartAndOpenDiagnostics({{"diagnostics_window:TrimDiagnosticWindowWhenLengthTooBigInChars", kTrimAt},
                                 {"diagnostics_window:DiagnosticWindowLengthInCharsAfterTrim", kAfterTrim}});
    ASSERT_NE(window, 0u);
    // Each refresh writes a REGISTER exchange of more than a thousand bytes.
    const size_t accepted = m_kamailio.AcceptedRegisters("alice");
    ASSERT_TRUE(vtest::WaitFor([&] { return m_kamailio.AcceptedRegisters("alice") >= accepted + 6; }, 60s))
        << m_kamailio.Log();
    std::string text;
    ASSERT_TRUE(CopyUntil(m_dpy, window, &text, [](const std::string& t) {
        return t.find(kHeaderStart) == std::string::npos && t.find("REGISTER sip:127.0.0.1") != std::string::npos;
    })) << text.substr(0, 2000);
    EXPECT_LE(text.size(), kTrimAt);
    EXPECT_GE(text.size(), kAfterTrim - 3);

    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

}  // namespace
