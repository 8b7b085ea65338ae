// The diagnostics window on the null display: the trim at a character boundary, appending while
// shown and hidden, the Log menu's commands, updates switched off, the window not allowed, the
// keys, and its place remembered across a restart.
#include "SIPClient/ui/diagnostics/CQspDiagnosticsWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagnosticsFixture.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/menu/MenuBar.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Clipboard.h"
#include "platform/gui/window/Input.h"
#include "support/LbText.h"

namespace {

using namespace vplat;

using vtest::Str;

// The first byte of a UTF-8 text is not inside a character, and every sequence is whole.
bool IsWholeUtf8(const std::string& s) {
    // Reads each lead byte's form: below 0x80 is one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four. A continuation byte or any other value where a lead should be fails, and so
    // does a sequence cut off by the end, such as a lone 0xC3.
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // Every byte after the lead must have the form 10xxxxxx.
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(DiagnosticsTrim, KeepsTheLastBytesAndNeverSplitsACharacter) {
    struct Case {
        const char* what;
        std::string text;
        uint32_t trimAt, keep;
        std::string expected;
    } const cases[] = {
        {"not longer than the threshold", "0123456789", 10, 4, "0123456789"},
        {"plain text", "0123456789", 9, 4, "6789"},
        {"keep covers everything", "0123456789", 5, 10, "0123456789"},
        {"cut at a character's first byte",
         "ab\xC3\xA9"
         "cd",
         3, 4,
         "\xC3\xA9"
         "cd"},
        {"cut inside a two-byte character",
         "ab\xC3\xA9"
         "cd",
         3, 3, "cd"},
        {"cut after the first byte of three",
         "a\xE2\x82\xAC"
         "b",
         3, 3, "b"},
        {"cut after the second byte of three",
         "a\xE2\x82\xAC"
         "b",
         3, 2, "b"},
        {"cut inside a four-byte character",
         "x\xF0\x9F\x93\x9E"
         "yz",
         3, 5, "yz"},
        {"cut only characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 4, 3, "\xC3\xA9"},
        {"the whole tail is one split character", "abc\xF0\x9F\x93\x9E", 3, 3, ""},
    };
    // QspTrimDiagnosticsText leaves a text no longer than trimAt alone. Otherwise it keeps the
    // last keep bytes and moves the start forward past continuation bytes. In the six-byte case
    // with keep 3, the start falls on the two-byte character's second byte, so only "cd" stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = Str(QspTrimDiagnosticsText(CLbString(c.text.c_str()), c.trimAt, c.keep));
        EXPECT_EQ(c.expected, got);
        // Each result, the empty one included, must also start on a character and end on a whole
        // one.
        EXPECT_TRUE(IsWholeUtf8(got));
    }
}

class DiagnosticsWindowTest : public ::testing::Test {
protected:
    // Each test runs on the null display. TearDown destroys the window before detaching the
    // display, then drains the queue so no message is left for the next test.
    void SetUp() override { ASSERT_TRUE(AttachDisplay(&m_display)); }
    void TearDown() override {
        m_window.Destroy();
        DetachDisplay();
        MSG m;
        while (PeekMessage(&m, 0, 0, true)) {}
    }
    void Start() {
        // Settings are loaded before Create because the window opens at the place they hold, as
        // the last test shows.
        m_window.LoadSettings();
        ASSERT_TRUE(m_window.Create());
    }
    void Command(uint32_t id) { SendMessage(m_window.GetWindow(), WM_COMMAND, id, 0); }
    std::string ToggleItemText() {
        // Submenu 0 of the window's menu bar is the Log menu. The toggle item's text tells which
        // way it will switch.
        HMENU log = GetSubMenu(GetMenu(m_window.GetWindow()), 0);
        for (const MenuItem& item : log->items)
            if (item.id == kQspDiagnosticsToggleUpdates) return item.text;
        return "(no item)";
    }
    std::string EditText() { return GetWindowText(m_window.GetEdit()); }

    NullDisplay m_display;
    DiagnosticsSettings m_settings;
    FakeDiagnosticsHost m_host;
    // Declared after m_host, so the host is built before the window takes its address, and it is
    // destroyed after the window.
    CQspDiagnosticsWindow m_window{&m_host};
};

TEST_F(DiagnosticsWindowTest, WithTheBuiltInSettingsTheLogDropsTo20000BytesAtACharacterBoundary) {
    Start();
    const std::string header = Str(m_window.GetText());
    // The log starts with a fixed header line followed by an empty line.
    EXPECT_NE(std::string::npos, header.find("release 1105c build stamp 16003\r\n\r\n"));
    // Lines of two-byte characters: an odd cut position falls inside one.
    const std::string line = "SIP/2.0 200 OK \xC3\xBC\xC3\xBC\xC3\xBC\r\n";  // 23 bytes
    std::string all = header;
    // The mirror all grows along with the log. While it is at most 100000 bytes the log must match
    // its length exactly, which shows no trim has happened yet.
    while (all.size() <= 100000) {
        m_window.AddText(line.c_str());
        all += line;
        if (all.size() <= 100000) {
            ASSERT_EQ(all.size(), m_window.GetText().GetLength());
        }
    }
    const std::string kept = Str(m_window.GetText());
    // The first append past 100000 keeps about the last 20000 bytes. The lower bound of 19997
    // leaves room for a cut that is moved forward to the next character start.
    EXPECT_LE(kept.size(), 20000u);
    EXPECT_GE(kept.size(), 19997u);
    EXPECT_TRUE(IsWholeUtf8(kept));
    // What remains is exactly the tail of everything appended.
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
}

TEST_F(DiagnosticsWindowTest, TheEditShowsTheLogWhileShownAndTheWholeLogWhenShownAgain) {
    Start();
    EXPECT_FALSE(IsWindowVisible(m_window.GetWindow()));
    m_window.AddText("hidden line\r\n");
    EXPECT_EQ("", EditText()) << "nothing is drawn while hidden";

    m_window.Toggle();
    ASSERT_TRUE(m_window.IsVisible());
    EXPECT_TRUE(IsWindowVisible(m_window.GetWindow()));
    // Showing puts the whole log into the edit, and each later AddText keeps the two equal.
    EXPECT_EQ(Str(m_window.GetText()), EditText());
    for (int i = 0; i < 200; ++i) m_window.AddText(("REGISTER line " + std::to_string(i) + "\r\n").c_str());
    EXPECT_EQ(Str(m_window.GetText()), EditText());
    EXPECT_GT(SendMessage(m_window.GetEdit(), EM_GETFIRSTVISIBLELINE, 0, 0), 150) << "scrolled to the end";

    // WM_CLOSE only hides the window: it still exists and text added meanwhile is kept. Showing it
    // again brings the edit up to date.
    SendMessage(m_window.GetWindow(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(m_window.GetWindow())) << "closing hides";
    EXPECT_FALSE(IsWindowVisible(m_window.GetWindow()));
    m_window.AddText("while closed\r\n");
    m_window.Toggle();
    EXPECT_EQ(Str(m_window.GetText()), EditText());
    EXPECT_NE(std::string::npos, EditText().find("while closed"));
}

TEST_F(DiagnosticsWindowTest, TheLogMenuDisablesEnablesClearsAndCloses) {
    Start();
    m_window.Toggle();
    EXPECT_EQ("&Disable updates", ToggleItemText());

    // Disabling appends a marker line. After that AddText is ignored, and the kept text and the
    // edit stay as they were.
    Command(kQspDiagnosticsToggleUpdates);
    EXPECT_FALSE(m_window.AreUpdatesEnabled());
    EXPECT_EQ("&Enable updates", ToggleItemText());
    const std::string paused = Str(m_window.GetText());
    EXPECT_TRUE(paused.ends_with("*** Log updates disabled ***\r\n"));
    m_window.AddText("dropped\r\n");
    EXPECT_EQ(paused, Str(m_window.GetText())) << "the kept text stays, new texts are dropped";
    EXPECT_EQ(paused, EditText());

    // Enabling appends its own marker after the paused text, and new lines reach the edit again.
    Command(kQspDiagnosticsToggleUpdates);
    EXPECT_TRUE(m_window.AreUpdatesEnabled());
    EXPECT_EQ("&Disable updates", ToggleItemText());
    EXPECT_EQ(paused + "*** Log updates enabled ***\r\n", Str(m_window.GetText()));
    m_window.AddText("kept\r\n");
    EXPECT_TRUE(EditText().ends_with("enabled ***\r\nkept\r\n"));

    // Clear empties both the log and the edit, so the next line starts from nothing.
    Command(kQspDiagnosticsClear);
    EXPECT_EQ("", Str(m_window.GetText()));
    EXPECT_EQ("", EditText());
    m_window.AddText("after clear\r\n");
    EXPECT_EQ("after clear\r\n", EditText());

    Command(kQspDiagnosticsClose);
    EXPECT_FALSE(m_window.IsVisible());
    EXPECT_FALSE(IsWindowVisible(m_window.GetWindow()));
}

TEST_F(DiagnosticsWindowTest, NotAllowedOrClosingCollectsAndShowsNothing) {
    struct Case {
        const char* what;
        int allow;
        bool closing;
    } const cases[] = {{"setting off", 0, false}, {"UI closing", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One case turns the AllowDiagnosticWindow setting off; the other leaves it on but has the
        // host report that the UI is closing. In both, AddText leaves the text as it was.
        QspSetSettingInt("settings:AllowDiagnosticWindow", c.allow, false);
        m_host.closing = c.closing;
        CQspDiagnosticsWindow window(&m_host);
        window.LoadSettings();
        ASSERT_TRUE(window.Create());
        const std::string before = Str(window.GetText());
        window.AddText("text\r\n");
        EXPECT_EQ(before, Str(window.GetText()));
        // Only when the setting is off is Toggle checked to keep the window hidden.
        if (c.allow == 0) {
            window.Toggle();
            EXPECT_FALSE(window.IsVisible());
        }
        window.Destroy();
    }
}

TEST_F(DiagnosticsWindowTest, F9TogglesAndF8AsksForTheSettingsEvenFromTheEdit) {
    Start();
    // VK_F1 + 8 is F9 and VK_F1 + 7 is F8. The keys act whether they are sent to the edit or to
    // the window.
    SendMessage(m_window.GetEdit(), WM_KEYDOWN, VK_F1 + 8, 0);
    EXPECT_TRUE(m_window.IsVisible());
    SendMessage(m_window.GetWindow(), WM_KEYDOWN, VK_F1 + 8, 0);
    EXPECT_FALSE(m_window.IsVisible());
    SendMessage(m_window.GetEdit(), WM_KEYDOWN, VK_F1 + 7, 0);
    // F8 only asks the host, which counts the requests.
    EXPECT_EQ(1, m_host.settingsRequests);
}

// A person copies the log: a click into the text gives it the keyboard, Ctrl+A selects it all
// and Ctrl+C puts it on the clipboard. The wheel scrolls the text.
TEST_F(DiagnosticsWindowTest, AClickIntoTheTextLetsCtrlAAndCtrlCCopyTheLog) {
    Start();
    m_window.Toggle();
    for (int i = 0; i < 100; ++i) m_window.AddText(("REGISTER line " + std::to_string(i) + "\r\n").c_str());
    const HWND window = m_window.GetWindow();
    // Delivered input waits in the queue, so pump dispatches it before each check.
    auto pump = [] {
        MSG m;
        while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
    };
    auto key = [&](uint32_t vk, bool down) {
        DeliverKey(window, vk, down);
        pump();
    };
    SetFocus(window);
    // A point 40 pixels below the menu bar lands inside the edit, so the click gives the edit the
    // focus.
    const int32_t textY = GetMenuBarHeight(window) + 40;
    DeliverMouse(window, WM_LBUTTONDOWN, 30, textY, 1000);
    DeliverMouse(window, WM_LBUTTONUP, 30, textY, 1010);
    pump();
    EXPECT_EQ(m_window.GetEdit(), GetFocus());
    // The edits use the desktop's clipboard, as in the program.
    SetEditClipboard(&GetClipboardText, &SetClipboardText);
    // The clipboard is first filled with other text, so a match with the log shows that the copy
    // happened.
    ASSERT_TRUE(SetClipboardText("before"));
    key(VK_CONTROL, true);
    key('A', true);
    key('A', false);
    key('C', true);
    key('C', false);
    key(VK_CONTROL, false);
    std::string copied;
    EXPECT_TRUE(GetClipboardText(&copied));
    // The hooks are removed here so they do not outlast this test.
    SetEditClipboard(nullptr, nullptr);
    EXPECT_EQ(Str(m_window.GetText()), copied);

    // The caret goes to the start first, so the view is at the top and one wheel notch downward
    // must raise the first visible line.
    SendMessage(m_window.GetEdit(), EM_SETSEL, 0, 0);
    SendMessage(m_window.GetEdit(), EM_SCROLLCARET, 0, 0);
    const intptr_t top = SendMessage(m_window.GetEdit(), EM_GETFIRSTVISIBLELINE, 0, 0);
    DeliverWheel(window, -WHEEL_DELTA, 30, textY);
    pump();
    EXPECT_GT(SendMessage(m_window.GetEdit(), EM_GETFIRSTVISIBLELINE, 0, 0), top);
}

TEST_F(DiagnosticsWindowTest, ItsPlaceAndSizeAreRememberedAndTheEditFillsIt) {
    Start();
    RECT r;
    ASSERT_TRUE(GetWindowRect(m_window.GetWindow(), &r));
    EXPECT_EQ((std::vector<int32_t>{10, 10}), (std::vector<int32_t>{r.left, r.top})) << "the built-in place";
    // The built-in size shows a SIP message's usual line whole, in the log's own font.
    {
        RECT shown;
        GetClientRect(m_window.GetEdit(), &shown);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessage(m_window.GetEdit(), WM_GETFONT, 0, 0)));
        const char* line =
            "Via: SIP/2.0/UDP 192.168.100.200:5060;branch=z9hG4bK74bf9a7c3e1d2;rport=5060;received=203.0.113.50";
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32(dc, line, -1, &size));
        DeleteDC(dc);
        // The edit's client width must exceed the measured width of a long Via header line in the
        // edit's own font. Its height must be at least 20 * 14 = 280 pixels.
        EXPECT_GT(shown.right - shown.left, size.cx);
        EXPECT_GE(shown.bottom - shown.top, 20 * 14) << "and twenty lines of it";
    }

    m_window.Toggle();
    MoveWindow(m_window.GetWindow(), 50, 60, 320, 240, true);
    // The move is saved at once under "diagnostics_window" as x, y, width, height, and it is read
    // back without closing the window.
    const TQspSettingRect saved = QspGetSettingRect("diagnostics_window");
    EXPECT_EQ((std::vector<int32_t>{50, 60, 320, 240}),
              (std::vector<int32_t>{saved.x, saved.y, saved.width, saved.height}));
    RECT client, edit;
    GetClientRect(m_window.GetWindow(), &client);
    GetWindowRect(m_window.GetEdit(), &edit);
    // The edit takes the full width of the client area and its height less the menu bar.
    EXPECT_EQ(client.right - client.left, edit.right - edit.left);
    EXPECT_EQ(client.bottom - client.top - GetMenuBarHeight(m_window.GetWindow()), edit.bottom - edit.top);

    // A minimised window keeps the last place it had.
    ShowWindow(m_window.GetWindow(), SW_MINIMIZE);
    // Minimising leaves the saved rectangle at the last normal one, x 50 and width 320.
    const TQspSettingRect afterMinimise = QspGetSettingRect("diagnostics_window");
    EXPECT_EQ(50, afterMinimise.x);
    EXPECT_EQ(320, afterMinimise.width);

    // The next start opens it there.
    m_window.Destroy();
    // A new window made after Destroy loads the saved settings and opens at exactly the stored 50,
    // 60, 320, 240.
    CQspDiagnosticsWindow next(&m_host);
    next.LoadSettings();
    ASSERT_TRUE(next.Create());
    ASSERT_TRUE(GetWindowRect(next.GetWindow(), &r));
    EXPECT_EQ((std::vector<int32_t>{50, 60, 320, 240}),
              (std::vector<int32_t>{r.left, r.top, r.right - r.left, r.bottom - r.top}));
    next.Destroy();
}

}  // namespace
