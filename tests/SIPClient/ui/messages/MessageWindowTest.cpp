// The message window on the display-free backend, driven as the UI module drives it: message
// lists handed in, ticks with an injected clock, presses through the element sink, input through
// the window layer. What it shows is read back from the display; what it remembers from the
// settings store and the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MessageWindowFixture.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Input.h"

using namespace vplat;

namespace msgtest {
namespace {

// Names the class of a hidden helper window whose WM_APP messages run queued test steps.
constexpr const char* kScriptClass = "MessageWindowTestScript";

// lParam holds a heap function posted by Then; the unique_ptr frees it once it has run, so each
// step runs once.
intptr_t ScriptProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == WM_APP) {
        std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lParam));
        (*step)();
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

class MessageWindowTest : public ::testing::Test {
protected:
    // A screen whose bottom right corner is not the default one.
    MessageWindowTest() : m_display(RECT{0, 0, 1000, 700}) {}

    // The display is attached before any window exists, and the helper window is made before the
    // message window so steps can be posted from the start.
    void SetUp() override {
        ASSERT_TRUE(AttachDisplay(&m_display));
        ASSERT_TRUE(RegisterClass(kScriptClass, ScriptProc));
        m_script = CreateWindow(kScriptClass, "");
        Make();
    }
    // Undoes SetUp in reverse order: the message window first, then the helper and its class, then
    // the display and the queue.
    void TearDown() override {
        m_window.reset();
        if (m_script) DestroyWindow(m_script);
        UnregisterClass(kScriptClass);
        DetachDisplay();
        RemoveMessageQueue();
    }
    // host.window is set before anything is pressed, so the sink's presses and repaints reach this
    // window; settings load before Create. A second call replaces the window, and the assignment
    // destroys the old one.
    void Make() {
        m_window = std::make_unique<CQspMessageWindow>(m_host, OurBuild());
        m_host.window = m_window.get();
        m_window->LoadSettings();
        ASSERT_TRUE(m_window->Create());
    }
    // Runs `step` inside the next modal loop (or the next pump).
    void Then(std::function<void()> step) {
        // The step runs the next time a loop on this thread dispatches, either the modal loop of a
        // question box the window opens or Pump.
        PostMessage(m_script, WM_APP, 0, reinterpret_cast<intptr_t>(new std::function<void()>(std::move(step))));
    }
    void Feed(const char* text, bool front = false) { m_window->MessagesAvailable(text, front); }
    // Pumping after the tick runs whatever the tick posted.
    void TickAt(uint64_t now) {
        m_window->Tick(now);
        Pump();
    }
    HWND Window() const { return m_window->GetWindow(); }
    const NullDisplay::WindowState& Shown() const { return *m_display.State(Window()); }
    bool Visible() const { return IsWindowVisible(Window()); }
    std::string Head() const {
        const auto ids = m_window->GetQueue().Ids();
        return ids.empty() ? std::string() : std::string(ids[0].GetUTF8());
    }
    std::string Ids() const {
        std::string s;
        for (const CLbString& id : m_window->GetQueue().Ids()) s += std::string(id.GetUTF8()) + " ";
        return s;
    }
    static int Setting(const char* key, int defaultValue = 0) { return QspGetSettingInt(CLbString(key), defaultValue); }
    TQspRect Area() const {
        const TQspSettingRect r = QspGetSettingRect(CLbString("message_window_message_area"));
        return TQspRect{r.x, r.y, r.width, r.height};
    }
    void ClickAt(int32_t x, int32_t y) {
        m_clock += 1000;  // never a double-click
        NullDisplay::Click(Window(), x, y, m_clock);
        Pump();
    }
    // Every value name under the program's registry key, and whether it has subkeys.
    std::set<std::string> RegistryValues(bool* subKeys) {
        std::set<std::string> names;
        HKEY key = 0;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, CQspSettingsStore::kDefaultRegistryRoot, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        std::string name;
        for (uint32_t i = 0; RegEnumValue(key, i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i) names.insert(name);
        *subKeys = RegEnumKey(key, 0, &name) == ERROR_SUCCESS;
        RegCloseKey(key);
        return names;
    }
    // Answers the question box that the next tick opens; records what it asked.
    void AnswerQuestion(int answer) {
        // Inside the box's modal loop it reads the caption and the text of item 0xFFFF, notes
        // whether the host reports a modal dialog, and posts the answer as a command that closes
        // the box.
        Then([this, answer] {
            const HWND box = GetActiveWindow();
            m_askedCaption = GetWindowText(box);
            m_askedText = GetDlgItemText(box, 0xFFFF);
            m_modalWhileAsked = m_host.modal;
            PostMessage(box, WM_COMMAND, static_cast<uintptr_t>(answer), 0);
        });
    }

    SettingsScope m_settings;
    NullDisplay m_display;
    FakeHost m_host;
    std::unique_ptr<CQspMessageWindow> m_window;
    HWND m_script = 0;
    uint32_t m_clock = 0;
    std::string m_askedCaption, m_askedText;
    bool m_modalWhileAsked = false;
};

// Message 2 is for another platform and message 3 only for builds older than 1100, so only welcome
// is queued.
TEST_F(MessageWindowTest, AMessagePopsUpBottomRightGoesAfterItsSecondsAndIsSkippedNextTime) {
    const char* list =
        "MessageID1=welcome\nMessageText1=\"Welcome to Vantro\"\nMessageDisplayInSeconds1=5\n"
        "MessageID2=elsewhere\nMessageText2=\"Not for this platform\"\nMessagePlatform2=Mac\n"
        "MessageID3=old\nMessageText3=\"Only for old builds\"\nMessageAllVersionsOlderThanPrivateBuild3=1100\n";
    EXPECT_FALSE(Visible());
    Feed(list);
    EXPECT_EQ(Ids(), "welcome ");

    TickAt(1000);
    ASSERT_TRUE(Visible());
    const NullDisplay::WindowState& s = Shown();
    // The 202 by 201 window sits in the screen's bottom right corner: left 798 and top 499 on the
    // 1000 by 700 screen.
    EXPECT_EQ(s.rect.left, 1000 - 202);
    EXPECT_EQ(s.rect.top, 700 - 201);
    EXPECT_EQ(s.rect.right, 1000);
    EXPECT_EQ(s.rect.bottom, 700);
    EXPECT_TRUE(s.topmost);
    EXPECT_FALSE(s.taskbarButton);
    EXPECT_NE(GetActiveWindow(), Window());  // it never takes the focus
    EXPECT_GT(s.presents, 0u);

    // Shown at 1000 for 5 seconds, it is still up at exactly 6000 and gone one millisecond later;
    // going records it as shown.
    TickAt(6000);
    EXPECT_TRUE(Visible());
    TickAt(6001);
    EXPECT_FALSE(Visible());
    EXPECT_EQ(Setting("displayed_message:welcome"), 1);
    EXPECT_EQ(Ids(), "");

    // The same list again queues nothing, because welcome was recorded as shown.
    Feed(list);
    EXPECT_EQ(Ids(), "");
    // Unless the service asks for it again, which forgets that it was shown.
    Feed("MessageID1=welcome\nMessageText1=\"Welcome back\"\nMessageIgnorePreviouslyShown1=1\n");
    EXPECT_EQ(Ids(), "welcome ");
    EXPECT_EQ(Setting("displayed_message:welcome", -1), -1);
    TickAt(7000);
    EXPECT_TRUE(Visible());
    // Closing through the button also records it as shown.
    ASSERT_TRUE(m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1));
    EXPECT_FALSE(Visible());
    EXPECT_EQ(Setting("displayed_message:welcome"), 1);

    // A message without an id is shown every time.
    Feed("MessageText1=\"No id\"\nMessageDisplayInSeconds1=0\n");
    TickAt(8000);
    TickAt(8001);
    Feed("MessageText1=\"No id\"\n");
    EXPECT_EQ(m_window->GetQueue().Count(), 1u);
}

TEST_F(MessageWindowTest, TheListIsAskedForAtTheFirstTickAndThenEveryInterval) {
    // The first tick asks for the list; the next ask comes only once more than 21600 seconds have
    // passed since then.
    TickAt(500);
    EXPECT_EQ(m_host.checks, 1);
    TickAt(500 + 21600 * 1000);
    EXPECT_EQ(m_host.checks, 1);
    TickAt(500 + 21600 * 1000 + 1);
    EXPECT_EQ(m_host.checks, 2);
    // A stored interval wins over the built-in one.
    QspSetSettingInt(CLbString("message_window_settings:CheckForMessagesEveryInSeconds"), 60, false);
    m_window->LoadSettings();
    // With 60 stored and loaded, this tick is 60001 ms after the second ask, so the third ask
    // comes.
    TickAt(500 + 21600 * 1000 + 60 * 1000 + 2);
    EXPECT_EQ(m_host.checks, 3);
}

TEST_F(MessageWindowTest, TheCategoryQuestionIsAskedOnceAndItsAnswerDecidesLaterMessages) {
    struct Case {
        const char* category;
        int answer;
        int stored;
        bool laterShown;
    } const cases[] = {{"promo", IDNO, 1, false}, {"news", IDYES, 0, true}};
    // Each case feeds three messages of one category: the first asks the question, the second is
    // an ordinary later message, and the third is forced.
    uint64_t now = 1000;
    for (const Case& c : cases) {
        const std::string cat = c.category;
        const std::string list =
            "MessageID1=" + cat + "1\nMessageText1=First\nMessageShowAgainQuestionCategory1=" + cat +
            "\nMessageShowAgainQuestionTitle1=\"More " + cat + "?\"\n" + "MessageShowAgainQuestionText1=\"Show " + cat +
            " again?\"\n" + "MessageID2=" + cat + "2\nMessageText2=Second\nMessageShowAgainQuestionCategory2=" + cat +
            "\n" + "MessageID3=" + cat + "3\nMessageText3=Forced\nMessageShowAgainQuestionCategory3=" + cat +
            "\nMessageShowAgainForce3=1\n";
        Feed(list.c_str());
        m_host.modalChanges.clear();
        AnswerQuestion(c.answer);
        TickAt(now += 1000);
        EXPECT_TRUE(Visible()) << cat;
        EXPECT_EQ(m_askedCaption, "More " + cat + "?");
        EXPECT_EQ(m_askedText, "Show " + cat + " again?");
        EXPECT_TRUE(m_modalWhileAsked);
        // Asking marks a modal dialog open and then closed, once each.
        EXPECT_EQ(m_host.modalChanges, (std::vector<bool>{true, false}));
        const std::string key = "displayed_message_category_ignore:" + cat;
        // No stores 1 and yes stores 0 under the category's key.
        EXPECT_EQ(Setting(key.c_str(), -1), c.stored) << cat;

        m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1);
        TickAt(now += 1000);
        // After a No the ordinary second message is skipped and the forced third becomes the head;
        // after a Yes the second shows.
        EXPECT_EQ(Visible(), c.laterShown) << cat;
        EXPECT_EQ(Head(), c.laterShown ? cat + "2" : cat + "3") << cat;
        if (c.laterShown) m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1);
        // A forced message shows whatever the answer; nobody is asked twice.
        TickAt(now += 1000);
        EXPECT_TRUE(Visible()) << cat;
        EXPECT_EQ(Head(), cat + "3");
        // The count stays at two, so the question is not asked again in that category.
        EXPECT_EQ(m_host.modalChanges.size(), 2u) << cat;
        m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1);
    }

    // While another dialog of the UI is up, the message shows and the question waits for
    // another message of its category.
    m_host.modal = true;
    m_host.modalChanges.clear();
    Feed("MessageID1=t1\nMessageText1=Tips\nMessageShowAgainQuestionCategory1=tips\n");
    TickAt(now += 1000);
    EXPECT_TRUE(Visible());
    EXPECT_TRUE(m_host.modalChanges.empty());
    EXPECT_EQ(Setting("displayed_message_category_ignore:tips", -1), -1);
}

TEST_F(MessageWindowTest, AClickOnTheMessageOpensItsLinkUnlessItWouldLeakASecret) {
    std::vector<std::string> opened;
    // The previous opener is kept and put back at the end of the test.
    const URLOpener previous = SetURLOpener([&](const std::string& url, std::string*) {
        opened.push_back(url);
        return true;
    });
    Feed(
        "MessageID1=l1\nMessageText1=\"Click me\"\nMessageURL1=https://example.com/offer?u=1\n"
        "MessageID2=l2\nMessageText2=Leaky\nMessageURL2=http://example.com/?p=$password:general:Password$\n");
    TickAt(1000);
    const TQspRect area = Area();
    // Over the middle of the message area the window shows its link cursor; near the left edge,
    // above the area, it shows the arrow.
    DeliverMouse(Window(), WM_MOUSEMOVE, area.x + area.width / 2, area.y + area.height / 2, 10);
    Pump();
    EXPECT_EQ(GetCursor(), CQspMessageWindow::kCursorLink);
    DeliverMouse(Window(), WM_MOUSEMOVE, 4, area.y / 2, 20);
    Pump();
    EXPECT_EQ(GetCursor(), static_cast<HCURSOR>(IDC_ARROW));

    // The click opens the first link once, hides the window and records the message as shown.
    ClickAt(area.x + area.width / 2, area.y + area.height / 2);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/offer?u=1"});
    EXPECT_FALSE(Visible());
    EXPECT_EQ(Setting("displayed_message:l1"), 1);

    TickAt(2000);
    ASSERT_TRUE(Visible());
    // The second link would put a password setting into plain http, so the click opens nothing,
    // but the message still goes and is recorded.
    ClickAt(area.x + area.width / 2, area.y + area.height / 2);
    EXPECT_EQ(opened.size(), 1u);  // refused: a password into plain http
    EXPECT_FALSE(Visible());
    EXPECT_EQ(Setting("displayed_message:l2"), 1);
    SetURLOpener(previous);
}

TEST_F(MessageWindowTest, AFrontHandInJumpsTheQueue) {
    Feed("MessageID1=a\nMessageText1=A\nMessageID2=b\nMessageText2=B\n");
    TickAt(1000);
    EXPECT_EQ(Head(), "a");
    // The front hand-in goes ahead of a, which is already showing, and c from a later ordinary
    // feed goes to the back.
    Feed("MessageID1=ad1\nMessageText1=\"Text ad\"\nMessageID2=ad2\nMessageText2=Balance\n", true);
    EXPECT_EQ(Ids(), "ad1 ad2 a b ");
    Feed("MessageID1=c\nMessageText1=C\n");
    EXPECT_EQ(Ids(), "ad1 ad2 a b c ");
    TickAt(2000);
    EXPECT_TRUE(Visible());
    m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1);
    // After the close the head is ad2, so the close removed ad1.
    EXPECT_EQ(Head(), "ad2");
}

TEST_F(MessageWindowTest, AHostileIdOrCategoryBecomesOneEncodedKeyAndTouchesNothingElse) {
    QspSetSettingString(CLbString("general:Username"), CLbString("alice"), false);
    bool subKeys = true;
    // The value names as they stand before the feed, to compare with afterwards.
    const std::set<std::string> before = RegistryValues(&subKeys);
    EXPECT_FALSE(subKeys);
    // Both the id and the category hold a closing bracket, a newline and a section name.
    Feed(
        "MessageID1=\"a]\n[general\"\nMessageText1=Hostile\n"
        "MessageShowAgainQuestionCategory1=\"x]\n[general:Username\"\n");
    ASSERT_EQ(Head(), "a]\n[general");
    AnswerQuestion(IDNO);
    TickAt(1000);
    m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1);

    // Exactly two new value names are expected, each an encoded key of its own section; no subkey
    // appears and the stored username keeps its value.
    std::set<std::string> expected = before;
    expected.insert("displayed_message:a%5D%0A%5Bgeneral");
    expected.insert("displayed_message_category_ignore:x%5D%0A%5Bgeneral%3AUsername");
    EXPECT_EQ(RegistryValues(&subKeys), expected);
    EXPECT_FALSE(subKeys);
    EXPECT_STREQ(QspGetSettingString(CLbString("general:Username"), CLbString()).GetUTF8(), "alice");
    EXPECT_EQ(Setting("displayed_message:a%5D%0A%5Bgeneral"), 1);
}

TEST_F(MessageWindowTest, TheTextIsCentredInTheAreaAndTheWindowIsShaped) {
    Feed("MessageID1=c\nMessageText1=\"Your balance is low. Top up now to keep calling.\"\n");
    TickAt(1000);
    const NullDisplay::WindowState& s = Shown();
    ASSERT_NE(s.frame, nullptr);
    const Bitmap& frame = *s.frame;
    const TQspRect area = Area();
    // Rows of the area with dark (text) pixels; the panel behind the text is light.
    auto light = [](uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 600; };
    ASSERT_TRUE(light(frame.At(area.x + 2, area.y + 2)));
    ASSERT_TRUE(light(frame.At(area.x + area.width - 3, area.y + area.height - 3)));
    int first = -1, last = -1;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uint32_t p = frame.At(x, y);
            // The scan leaves a row at its first dark pixel, so first and last end up as the top
            // and bottom rows holding text.
            if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 200) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    ASSERT_GE(first, 0) << "no text drawn";
    // above and below are the empty rows between the text and the area's edges; a difference of at
    // most 6 means the text is centred vertically.
    const int above = first - area.y, below = area.y + area.height - 1 - last;
    EXPECT_GT(last - first, 20) << "wrapped over more than one line";
    EXPECT_NEAR(above, below, 6) << "text rows " << first << ".." << last;
    if (const char* dir = std::getenv("VANTRO_MESSAGE_PICTURES")) WritePng(frame, std::string(dir) + "/message.png");

    // The corners are cut off; the middle is the window.
    EXPECT_FALSE(m_display.HitTest(Window(), 0, 0));
    // (201,200) is the window's last pixel, in its bottom right corner.
    EXPECT_FALSE(m_display.HitTest(Window(), 201, 200));
    EXPECT_TRUE(m_display.HitTest(Window(), 100, 100));
}

TEST_F(MessageWindowTest, MinimisedTheWindowWaitsInTheTaskbarTitledByItsMessage) {
    Feed("MessageID1=m1\nMessageText1=\"\n  Call rates  \nhave changed\"\nMessageID2=m2\nMessageText2=\"Next one\"\n");
    TickAt(1000);
    // Minimising gives the window a taskbar button titled by the message's first line with text,
    // trimmed, here "Call rates".
    ASSERT_TRUE(m_window->ButtonPressed(CQspMessageWindow::kButtonMinimize, 1));
    EXPECT_TRUE(Shown().minimized);
    EXPECT_TRUE(Shown().taskbarButton);
    EXPECT_EQ(Shown().title, "Call rates");
    // The next message keeps it there, with its own title.
    m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1);
    TickAt(2000);
    EXPECT_TRUE(Shown().minimized);
    EXPECT_EQ(Shown().title, "Next one");
    // Restored by the person, it is a popup again.
    ShowWindow(Window(), SW_RESTORE);
    Pump();
    EXPECT_FALSE(Shown().taskbarButton);
    EXPECT_FALSE(Shown().minimized);
}

TEST_F(MessageWindowTest, DraggedTheWindowKeepsItsPlace) {
    Feed("MessageID1=d\nMessageText1=\"Drag me\"\n");
    TickAt(1000);
    // The title band, away from the buttons and the message area.
    DeliverMouse(Window(), WM_LBUTTONDOWN, 30, 20, 100);
    Pump();
    // Moving from (30,20) to (0,-20) drags 30 left and 40 up, so the window ends at 798 - 30 and
    // 499 - 40.
    DeliverMouse(Window(), WM_MOUSEMOVE, 0, -20, 110);
    Pump();
    DeliverMouse(Window(), WM_LBUTTONUP, -30, -40, 120);  // the window has followed
    Pump();
    // A drag on the title band presses no button.
    EXPECT_TRUE(m_host.presses.empty());
    EXPECT_EQ(Setting("message_window:x"), 1000 - 202 - 30);
    EXPECT_EQ(Setting("message_window:y"), 700 - 201 - 40);
    EXPECT_EQ(Shown().rect.left, 1000 - 202 - 30);
    // Made again, it opens there.
    Make();
    // The new window's first tick asks for the list; the message fed after it shows at the next
    // tick, at the stored place.
    TickAt(2000);
    Feed("MessageID1=e\nMessageText1=Again\n");
    TickAt(3000);
    EXPECT_EQ(Shown().rect.left, 1000 - 202 - 30);
    EXPECT_EQ(Shown().rect.top, 700 - 201 - 40);
}

TEST_F(MessageWindowTest, NothingIsTakenHeadlessAndNothingPressedWhileClosing) {
    // While headless, the window takes nothing from a list.
    m_host.headless = true;
    Feed("MessageID1=h\nMessageText1=Headless\n");
    EXPECT_EQ(Ids(), "");
    m_host.headless = false;
    Feed("MessageID1=h\nMessageText1=Shown\n");
    TickAt(1000);
    m_host.closing = true;
    // While closing, the close button is still reported as handled, yet the window stays up.
    EXPECT_TRUE(m_window->ButtonPressed(CQspMessageWindow::kButtonClose, 1));
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(m_window->ButtonPressed(63, 1));  // not one of the window's
    EXPECT_FALSE(m_window->ButtonPressed(68, 1));
}

}  // namespace
}  // namespace msgtest
