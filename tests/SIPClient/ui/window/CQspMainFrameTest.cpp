// The main window's message table and paint on the display-free backend: system messages become
// the presses a click would make, the picture is recomposed only after a repaint request, the
// window drags by its drag area and keeps the place, and the texts follow the call lines.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "SIPClient/sip/types/TRegistrationState.h"
#include "SIPClient/ui/lines/QspLineTexts.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Input.h"

using namespace vtest_window;
using namespace vplat;

namespace {

// Closing from the task bar is a click on the close button; a stop request of the program (a
// signal) is its exit button.
TEST_F(MainWindowTest, CloseMessagePressesTheCloseOrExitButton) {
    Open();
    const struct {
        bool stopRequested;
        uint32_t element;
    } cases[] = {{false, 29}, {true, 57}};
    for (const auto& c : cases) {
        m_host.presses.clear();
        m_host.stopRequested = c.stopRequested;
        SendMessage(m_window, WM_CLOSE, 0, 0);
        EXPECT_EQ(m_host.presses, (std::vector<Press>{{c.element, 1}, {c.element, 0}})) << c.element;
        EXPECT_TRUE(IsWindow(m_window));
    }
    // The end of the session exits; a cancelled end does nothing.
    m_host.presses.clear();
    SendMessage(m_window, WM_ENDSESSION, 0, 0);
    EXPECT_TRUE(m_host.presses.empty());
    SendMessage(m_window, WM_ENDSESSION, 1, 0);
    EXPECT_EQ(m_host.presses, (std::vector<Press>{{57, 1}, {57, 0}}));
}

TEST_F(MainWindowTest, ASecondPaintWithoutARepaintRequestShowsTheCachedFrame) {
    Open();
    const TQspRect area = m_host.frame.Skin().balanceText;
    ASSERT_GT(area.width, 0);
    const std::vector<uint32_t> before = Area(area);
    ASSERT_FALSE(before.empty());
    m_host.balance = "12.40";
    Paint();  // invalidated by the display only: the cached frame is shown again
    EXPECT_EQ(Area(area), before);
    m_host.RequestRepaint(m_window, true);
    UpdateWindow(m_window);
    EXPECT_NE(Area(area), before);
}

TEST_F(MainWindowTest, MinimisingSendsNoRepaintAndRestoringRepaints) {
    Open();
    m_host.repaints.clear();
    ShowWindow(m_window, SW_MINIMIZE);
    EXPECT_TRUE(m_host.repaints.empty());
    ShowWindow(m_window, SW_RESTORE);
    EXPECT_FALSE(m_host.repaints.empty());
}

// A press outside the drag area, or one an element takes, leaves the window where it is; a drag
// moves it and stores the place for the next start.
TEST_F(MainWindowTest, TheWindowDragsOnlyByItsDragArea) {
    Open();
    const TQspRect drag = m_host.frame.Skin().dragWindow;
    ASSERT_GT(drag.width, 0);
    RECT start{};
    GetWindowRect(m_window, &start);
    auto dragFrom = [&](int32_t x, int32_t y) {
        SetCursorPosition(POINT{start.left + x, start.top + y});
        SendMessage(m_window, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y));
        SetCursorPosition(POINT{start.left + x + 30, start.top + y + 20});
        SendMessage(m_window, WM_MOUSEMOVE, 0, MAKELPARAM(x + 30, y + 20));
        SendMessage(m_window, WM_LBUTTONUP, 0, MAKELPARAM(x + 30, y + 20));
    };
    RECT now{};
    const int32_t savedX = QspGetSettingInt(CLbString("background:x"), -1);
    // Outside: below the drag area (the window is taller than it).
    ASSERT_LT(drag.y + drag.height, m_host.frame.Skin().background.height);
    dragFrom(drag.x + 1, drag.y + drag.height + 1);
    GetWindowRect(m_window, &now);
    EXPECT_EQ(now.left, start.left);
    EXPECT_EQ(m_host.buttonUps, 1);
    // Inside, but an element takes the press.
    m_host.elementTakesClicks = true;
    dragFrom(drag.x + 1, drag.y + 1);
    GetWindowRect(m_window, &now);
    EXPECT_EQ(now.left, start.left);
    EXPECT_EQ(QspGetSettingInt(CLbString("background:x"), -1), savedX);
    m_host.elementTakesClicks = false;
    dragFrom(drag.x + 1, drag.y + 1);
    GetWindowRect(m_window, &now);
    EXPECT_EQ(now.left, start.left + 30);
    EXPECT_EQ(now.top, start.top + 20);
    EXPECT_FALSE(m_host.frame.IsDragging());
    EXPECT_EQ(QspGetSettingInt(CLbString("background:x"), -1), start.left + 30);
    EXPECT_EQ(QspGetSettingInt(CLbString("background:y"), -1), start.top + 20);
}

// A drag whose press is handled only after the pointer has moved on (the press and release queued
// on a busy phone, no move between them) still moves the window the whole way.
TEST_F(MainWindowTest, ADragHandledLateMovesTheWholeWay) {
    Open();
    const TQspRect drag = m_host.frame.Skin().dragWindow;
    ASSERT_GT(drag.width, 0);
    RECT start{};
    GetWindowRect(m_window, &start);
    const int32_t x = drag.x + 1, y = drag.y + 1;
    SetCursorPosition(POINT{start.left + x + 30, start.top + y + 20});
    SendMessage(m_window, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y));
    SendMessage(m_window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    RECT now{};
    GetWindowRect(m_window, &now);
    EXPECT_EQ(now.left, start.left + 30);
    EXPECT_EQ(now.top, start.top + 20);
    EXPECT_EQ(QspGetSettingInt(CLbString("background:y"), -1), start.top + 20);
}

// The caller id is cut before its at sign unless "caller_id_text:DisplayAfterAt" is off; the
// pictures of the text with and without the host part tell which was drawn.
TEST_F(MainWindowTest, CallerIdIsCutAtTheAtSignByDefault) {
    struct Case {
        const char* afterAt;  // null: the default
        bool cut;
    } cases[] = {{nullptr, true}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterAt ? c.afterAt : "default");
        if (c.afterAt) SetIni("caller_id_text:DisplayAfterAt", c.afterAt);
        Open();
        CQspCallLines::TLineInfo* line = m_host.lines.FindLine(1, false, true);
        ASSERT_NE(line, nullptr);
        const TQspRect area = m_host.frame.Skin().callerIdText;
        auto shown = [&](const char* id) {
            line->callerName = id;
            m_host.RequestRepaint(m_window, true);
            UpdateWindow(m_window);
            return Area(area);
        };
        const std::vector<uint32_t> whole = shown("alice@example.com");
        const std::vector<uint32_t> user = shown("alice");
        EXPECT_EQ(whole == user, c.cut);
        m_host.lines.DeleteAllLines();
        DestroyWindow(m_window);
        m_window = 0;
    }
}

// A caller the phone book knows by number shows under its name there: an outgoing call to 201
// reads "Call from Bob".
TEST_F(MainWindowTest, ACallerInThePhoneBookShowsUnderItsName) {
    Open();
    CQspCallLines::TLineInfo* line = m_host.lines.FindLine(1, false, true);
    ASSERT_NE(line, nullptr);
    auto shown = [&](const char* id) {
        line->callerName = id;
        m_host.RequestRepaint(m_window, true);
        UpdateWindow(m_window);
        return Area(m_host.frame.Skin().callerIdText);
    };
    const std::vector<uint32_t> byName = shown("Bob");
    const std::vector<uint32_t> byNumber = shown("201@example.com");
    ASSERT_NE(byName, byNumber);
    m_host.phoneBook["201@example.com"] = "Bob";
    EXPECT_EQ(shown("201@example.com"), byName);
}

// A ringing caller's id is drawn in the font of "incoming_caller_id_text", the current line's in
// that of "caller_id_text": a larger incoming font changes only the ringing picture.
TEST_F(MainWindowTest, ARingingCallersIdTakesTheIncomingFont) {
    std::vector<uint32_t> pictures[2];
    const char* sizes[] = {"12", "24"};
    for (int i = 0; i < 2; ++i) {
        SetIni("incoming_caller_id_text:FontSize", sizes[i]);
        Open();
        m_host.lines.NotifyLineState(1, 0, eLineStateIncomingWaitingForRTP, false);
        ASSERT_EQ(m_host.lines.GetRingingLineShown(), 1);
        CQspCallLines::TLineInfo* line = m_host.lines.FindLine(1, true, false);
        ASSERT_NE(line, nullptr);
        line->callerName = "bob";
        m_host.RequestRepaint(m_window, true);
        UpdateWindow(m_window);
        pictures[i] = Area(m_host.frame.Skin().callerIdText);
        m_host.lines.DeleteAllLines();
        DestroyWindow(m_window);
        m_window = 0;
    }
    EXPECT_NE(pictures[0], pictures[1]);
}

// The two service texts in the digits show and hide the text-message icons.
TEST_F(MainWindowTest, HiddenDigitTextsSwitchTheMessageIcons) {
    Open();
    CQspCallLines::TLineInfo* line = m_host.lines.FindLine(1, false, true);
    ASSERT_NE(line, nullptr);
    const struct {
        const char* digits;
        bool visible;
    } steps[] = {{"5551234", false},
                 {CQspMainFrame::kShowMessageIconsText, true},
                 {"5551234", true},
                 {CQspMainFrame::kHideMessageIconsText, false}};
    for (const auto& s : steps) {
        line->dialString = s.digits;
        m_host.RequestRepaint(m_window, true);
        UpdateWindow(m_window);
        for (uint32_t id = kQspElementSmsFirst; id <= 63; ++id)
            EXPECT_EQ(m_host.frame.Skin().Button(id)->IsVisible(), s.visible) << s.digits << " " << id;
    }
}

TEST_F(MainWindowTest, TrayMenuPressesTheChosenCommand) {
    Open();
    const struct {
        uint32_t character;  // the item's mnemonic; Escape for none
        std::vector<Press> pressed;
    } cases[] = {{'s', {{28, 1}, {28, 0}}}, {'x', {{57, 1}, {57, 0}}}, {0, {}}};
    for (const auto& c : cases) {
        m_host.presses.clear();
        if (c.character != 0) DeliverChar(m_window, c.character);
        else DeliverKey(m_window, VK_ESCAPE, true);
        m_host.frame.ShowTrayMenu();
        EXPECT_EQ(m_host.presses, c.pressed) << c.character;
        EXPECT_FALSE(m_host.frame.IsModal());
    }
    // A left click on the tray icon asks for the phone to come forward.
    m_host.frame.OnTrayMessage(WM_LBUTTONDOWN);
    EXPECT_TRUE(m_host.frame.TakeShowThePhoneRequest());
    EXPECT_FALSE(m_host.frame.TakeShowThePhoneRequest());
}

// Activation from another program brings the phone forward; from one of its own windows, while
// minimised or while a menu of the UI is up it does not. With greyness on, every activation
// repaints (the picture greys or clears).
TEST_F(MainWindowTest, ActivationFromAnotherProgramAsksToShowThePhone) {
    Open();
    const struct {
        uintptr_t wParam;
        HWND from;
        bool modal;
        bool show;
    } cases[] = {
        {WA_ACTIVE, 0, false, true},    {WA_ACTIVE, m_window, false, false}, {WA_ACTIVE | (1u << 16), 0, false, false},
        {WA_INACTIVE, 0, false, false}, {WA_ACTIVE, 0, true, false},
    };
    for (const auto& c : cases) {
        m_host.frame.SetModal(c.modal);
        SendMessage(m_window, WM_ACTIVATE, c.wParam, static_cast<intptr_t>(c.from));
        EXPECT_EQ(m_host.frame.TakeShowThePhoneRequest(), c.show) << c.wParam << " " << c.from;
    }
    m_host.frame.SetModal(false);
    m_host.repaints.clear();
    SendMessage(m_window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(m_host.repaints.empty());
    m_host.greyness = 100;
    SendMessage(m_window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(m_host.repaints, std::vector<bool>{true});
}

// Without the focus the picture greys; with it, it does not.
TEST_F(MainWindowTest, InactiveGreynessGreysThePictureWithoutFocus) {
    m_host.greyness = 100;
    Open();
    SendMessage(m_window, WM_KILLFOCUS, 0, 0);
    m_host.RequestRepaint(m_window, true);
    UpdateWindow(m_window);
    EXPECT_TRUE(m_host.frame.IsGreyed());
    SendMessage(m_window, WM_SETFOCUS, 0, 0);
    m_host.RequestRepaint(m_window, true);
    UpdateWindow(m_window);
    EXPECT_FALSE(m_host.frame.IsGreyed());
}

// ---- the repaint throttle, on a test clock ---------------------------------------------------------

class RepaintThrottle : public MainWindowTest {
protected:
    void OpenAndSettle() {
        Open();
        m_host.frame.LoadRepaintSettings();
        m_host.timers.clear();
    }
    // Whether the window shows a new picture: the balance text changes before each look, and a
    // paint the display asks for shows the cached picture unless a repaint made it stale.
    bool Repainted() {
        const TQspRect area = m_host.frame.Skin().balanceText;
        const std::vector<uint32_t> before = Area(area);
        m_host.balance = std::to_string(++m_nBalance).c_str();
        Paint();
        return Area(area) != before;
    }
    int m_nBalance = 0;
};

TEST_F(RepaintThrottle, RepaintsComeAtMostEveryHundredMillisecondsAndNoneIsLost) {
    OpenAndSettle();
    CQspMainFrame& frame = m_host.frame;
    uint64_t now = 1000000;
    const uint64_t first = now;
    frame.RequestRepaint(false, now);
    EXPECT_TRUE(Repainted());
    now += 10;
    frame.RequestRepaint(false, now);
    now += 40;
    frame.RequestRepaint(false, now);
    EXPECT_FALSE(Repainted());
    // One deferred repaint for both, just after the limit: due at first + 101.
    EXPECT_EQ(std::vector<uint32_t>{92}, m_host.timers);
    EXPECT_EQ(first + 101, frame.GetDeferredRepaintDue());
    frame.RunDeferredRepaint(first + 100);
    EXPECT_FALSE(Repainted()) << "not due yet";
    now = first + 102;
    frame.RunDeferredRepaint(now);
    EXPECT_TRUE(Repainted());
    frame.RunDeferredRepaint(now + 500);
    EXPECT_FALSE(Repainted()) << "done once";
    // A forced repaint goes at once.
    frame.RequestRepaint(true, now);
    EXPECT_TRUE(Repainted());
    EXPECT_EQ(1u, m_host.timers.size());
}

TEST_F(RepaintThrottle, WithoutFocusTheFirstRepaintGreysAtOnceThenEveryOneAndAHalfSeconds) {
    m_host.greyness = 40;
    OpenAndSettle();
    CQspMainFrame& frame = m_host.frame;
    SendMessage(m_window, WM_KILLFOCUS, 0, 0);
    uint64_t now = 1000000;
    frame.RequestRepaint(false, now);  // the last picture was in colour: this one greys at once
    const uint64_t lost = now;
    EXPECT_TRUE(Repainted()) << "the picture greys at once";
    ASSERT_TRUE(frame.IsGreyed());
    now += 200;
    frame.RequestRepaint(false, now);
    now += 1000;
    frame.RequestRepaint(false, now);
    EXPECT_FALSE(Repainted());
    frame.RunDeferredRepaint(lost + 1501);
    EXPECT_FALSE(Repainted());
    now = lost + 1502;
    frame.RunDeferredRepaint(now);
    EXPECT_TRUE(Repainted());
    // The focus comes back: colour returns at once.
    SendMessage(m_window, WM_SETFOCUS, 0, 0);
    now += 5;
    frame.RequestRepaint(false, now);
    EXPECT_TRUE(Repainted());
    EXPECT_FALSE(frame.IsGreyed());
}

// Input is dropped while a menu is up or the UI closes; characters repeat as the message says.
TEST_F(MainWindowTest, InputReachesTheElementsUnlessModalOrClosing) {
    Open();
    SendMessage(m_window, WM_CHAR, '5', 3);
    SendMessage(m_window, WM_CHAR, '6', 0);
    EXPECT_EQ(m_host.chars, "5556");
    m_host.frame.SetModal(true);
    SendMessage(m_window, WM_CHAR, '7', 1);
    SendMessage(m_window, WM_KEYDOWN, 'T', 0);
    m_host.frame.SetModal(false);
    m_host.frame.SetClosing();
    SendMessage(m_window, WM_CHAR, '8', 1);
    EXPECT_EQ(m_host.chars, "5556");
    EXPECT_TRUE(m_host.keys.empty());
}

// A key comes with the modifiers held when it was typed, though they are up again by the time its
// message is handled (Ctrl+V typed quickly pastes).
TEST_F(MainWindowTest, AKeyCarriesTheModifiersHeldWhenItWasTyped) {
    Open();
    const struct {
        std::vector<std::pair<uint32_t, bool>> keys;  // delivered in this order, then handled
        uint32_t modifier;                            // that 'V' arrives with
    } cases[] = {
        {{{VK_LCONTROL, true}, {'V', true}, {'V', false}, {VK_LCONTROL, false}}, 2},
        {{{VK_LSHIFT, true}, {VK_LCONTROL, true}, {'V', true}, {VK_LSHIFT, false}, {VK_LCONTROL, false}}, 3},
        {{{VK_LCONTROL, true}, {VK_LCONTROL, false}, {'V', true}, {'V', false}}, 0},
    };
    for (const auto& c : cases) {
        m_host.keys.clear();
        for (const auto& [vk, down] : c.keys) DeliverKey(m_window, vk, down);
        MSG msg;
        while (PeekMessage(&msg, 0, 0, true)) DispatchMessage(&msg);
        uint32_t modifier = 99;
        for (const auto& [key, mod] : m_host.keys)
            if (key == 'V') modifier = mod;
        EXPECT_EQ(modifier, c.modifier) << c.keys.size();
    }
}

// The timer text comes from a settings file: only its number conversions are filled; anything
// else is shown as written and never reaches a formatting function.
TEST(CQspMainFrameTimer, FormatsHoursMinutesAndSecondsSafely) {
    vtest::TempDir dir;
    setenv("VANTRO_HKCU_FILE", dir.File("hkcu").c_str(), 1);
    setenv("VANTRO_HKLM_FILE", dir.File("hklm").c_str(), 1);
    CQspSettingsStore store;
    CQspSettingsStore::SetInstance(&store);
    const struct {
        const char* format;  // null: the built-in text
        uint64_t seconds;
        const char* shown;
    } cases[] = {
        {nullptr, 0, "Call Timer: 0:00:00"},
        {nullptr, 3723, "Call Timer: 1:02:03"},
        {nullptr, 100 * 3600 + 59, "Call Timer: 100:00:59"},
        {"%s%n%x %u", 61, "%s%n%x 0"},
        {"%5u|%%|%u:%02u", 3725, "    1|%|2:05"},
        {"t=%u:%02u:%02u:%u", 1, "t=0:00:01:%u"},
    };
    for (const auto& c : cases) {
        if (c.format) QspSetSettingString(CLbString("ui_messages:CallTimer"), CLbString(c.format), false);
        EXPECT_STREQ(CQspMainFrame::FormatCallTimer(c.seconds).GetUTF8(), c.shown);
    }
    CQspSettingsStore::SetInstance(nullptr);
    unsetenv("VANTRO_HKCU_FILE");
    unsetenv("VANTRO_HKLM_FILE");
}

}  // namespace

// A text longer than its area ends in "..." (the digits start with it): its last letters are
// never cut through at the edge. Ink is what differs from the area painted without text. The
// whole text goes with the pointer's moves over its area, for the tip; a text that fits, or the
// pointer elsewhere, gives none.
TEST_F(MainWindowTest, TextsTooLongForTheirAreaAreShortenedNotCutAndWholeInTheTip) {
    Open();
    CQspCallLines::TLineInfo* line = m_host.lines.FindLine(1, false, true);
    ASSERT_NE(line, nullptr);
    m_host.lines.SelectLine(1);
    const CQspSkin& skin = m_host.frame.Skin();
    struct Case {
        const char* name;
        const TQspRect* area;
        CLbString CQspCallLines::TLineInfo::*text;
        bool inkFreeRight;  // else the left edge must stay free
    } cases[] = {
        {"status", &skin.messageText, &CQspCallLines::TLineInfo::statusText, true},
        {"caller", &skin.callerIdText, &CQspCallLines::TLineInfo::callerName, true},
        {"digits", &skin.digitsText, &CQspCallLines::TLineInfo::dialString, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = [&](const char* text) {
            line->*c.text = text;
            m_host.RequestRepaint(m_window, true);
            UpdateWindow(m_window);
            return Area(*c.area);
        };
        auto tipAt = [&](int32_t x, int32_t y) {
            SendMessage(m_window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
            return m_host.tips.empty() ? std::string("<none>") : m_host.tips.back();
        };
        const int32_t middleX = c.area->x + c.area->width / 2, middleY = c.area->y + c.area->height / 2;
        const std::vector<uint32_t> empty = shown("");
        const char* const longText = c.inkFreeRight ? "Registration failed: no proxy configured for this account at all"
                                                    : "+4930555014255501425550142555014255501425";
        const std::vector<uint32_t> full = shown(longText);
        const std::string whole = tipAt(middleX, middleY);
        EXPECT_NE(whole.find(longText), std::string::npos) << whole;
        EXPECT_EQ(tipAt(c.area->x + c.area->width + 40, c.area->y - 30), "");
        shown("2001");
        EXPECT_EQ(tipAt(middleX, middleY), "");
        line->*c.text = "";
        const int32_t w = c.area->width;
        const int32_t edge = c.inkFreeRight ? w - 1 : 0;
        bool anyInk = false, edgeInk = false;
        for (int32_t y = 0; y < c.area->height; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y * w + x);
                if (full[i] == empty[i]) continue;
                anyInk = true;
                if (x == edge) edgeInk = true;
            }
        EXPECT_TRUE(anyInk);
        EXPECT_FALSE(edgeInk);
    }
}

// With no line selected, a held call stays on the display (its status and number, drawn as they
// are for the selected line) where the idle texts would say there is no call; a conference says
// how many calls it holds and its timer runs. Each picture is compared with the same text drawn
// for a selected line.
TEST_F(MainWindowTest, AHeldCallOrAConferenceStaysOnTheDisplayWithNoLineSelected) {
    m_host.userName = "alice";
    Open();
    CQspCallLines& lines = m_host.lines;
    const CQspSkin& skin = m_host.frame.Skin();
    auto shown = [&](const TQspRect& area) {
        m_host.RequestRepaint(m_window, true);
        UpdateWindow(m_window);
        return Area(area);
    };
    const std::vector<uint32_t> idleMessage = shown(skin.messageText), idleDigits = shown(skin.digitsText),
                                idleTimer = shown(skin.timerText);

    CQspCallLines::TLineInfo* held = lines.FindLine(1, false, true);
    ASSERT_NE(held, nullptr);
    held->dialString = "2001";
    lines.NotifyLineState(1, 0, eLineStateCallOnHold, false);
    const std::vector<uint32_t> heldMessage = shown(skin.messageText), heldDigits = shown(skin.digitsText);
    ASSERT_NE(idleMessage, heldMessage);
    ASSERT_NE(idleDigits, heldDigits);
    lines.SelectLine(-1);
    EXPECT_EQ(heldMessage, shown(skin.messageText));
    EXPECT_EQ(heldDigits, shown(skin.digitsText));

    CQspCallLines::TLineInfo* second = lines.FindLine(2, false, true);
    ASSERT_NE(second, nullptr);
    lines.NotifyLineState(2, 0, eLineStateConnected, false);
    second->statusText = "In conference: 2 calls";
    const std::vector<uint32_t> conferenceMessage = shown(skin.messageText);
    held->connectTime = second->connectTime = LbGetTimeMs() - 5000;
    lines.NotifyEnableConferencing(true);
    lines.NotifyEnableConferencingForLine(1, true);
    lines.NotifyEnableConferencingForLine(2, true);
    ASSERT_EQ(-1, lines.GetCurrentLine());
    EXPECT_EQ(conferenceMessage, shown(skin.messageText));
    EXPECT_NE(idleTimer, shown(skin.timerText));
}

// The phone's registration states read whole: each status in the status area, and the line
// under a failure (the registrar's answer for the common refusals, and what to do) in the area
// beneath it, where a caller's name would stand, both in the status's font, with the built-in
// texts.
TEST_F(MainWindowTest, RegistrationTextsFitTheirAreas) {
    Open();
    const CQspSkin& skin = m_host.frame.Skin();
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    dc->font = skin.messageFont;
    auto width = [&](const CLbString& text) {
        SIZE size{};
        EXPECT_TRUE(text.IsEmpty() || GetTextExtentPoint32(dc, text.GetUTF8(), -1, &size));
        return size.cx;
    };
    const char* answers[] = {"",
                             "401 Unauthorized",
                             "403 Forbidden",
                             "404 Not Found",
                             "408 Request Timeout",
                             "500 Server Internal Error",
                             "503 Service Unavailable"};
    for (uint32_t state = eQspRegistering; state <= eQspRegisterTimedOut; ++state)
        for (bool exiting : {false, true}) {
            SCOPED_TRACE(std::to_string(state) + (exiting ? " exiting" : ""));
            const CLbString status = QspMessageText(QspRegisterMessageKey(state, exiting));
            EXPECT_FALSE(status.IsEmpty());
            EXPECT_LE(width(status), skin.messageText.width) << status.GetUTF8();
            for (const char* answer : answers) {
                const CLbString hint = QspRegisterHintText(state, exiting, answer);
                EXPECT_LE(width(hint), skin.callerIdText.width) << hint.GetUTF8();
            }
        }
    dc->font = nullptr;
    DeleteDC(dc);
}

// With no caller to name, the area under the status shows why the registration failed, and
// nothing once the phone is registered.
TEST_F(MainWindowTest, AFailedRegistrationIsExplainedUnderTheStatus) {
    Open();
    const CQspSkin& skin = m_host.frame.Skin();
    auto shownBelow = [&](uint32_t state, const char* answer) {
        m_host.lines.NotifyRegister(state, answer);
        m_host.RequestRepaint(m_window, true);
        UpdateWindow(m_window);
        return Area(skin.callerIdText);
    };
    const std::vector<uint32_t> registered = shownBelow(eQspRegistered, "");
    const std::vector<uint32_t> failed = shownBelow(eQspRegisterFailed, "401 Unauthorized");
    EXPECT_NE(failed, registered);
    EXPECT_EQ(shownBelow(eQspRegistered, ""), registered);
}
