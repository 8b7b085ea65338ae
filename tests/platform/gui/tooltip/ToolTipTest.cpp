// The tool-tip control on the display-free backend, set up as the main window does it (one tool
// that is the owner window): the tip shows once the pointer rests on the tool, below the cursor,
// with the tool's text, topmost and without taking activation; it follows text updates, goes when
// the pointer leaves, a button is pressed or the control is deactivated, and pops by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/tooltip/ToolTip.h"
#include "platform/gui/window/Input.h"

namespace {

using namespace vplat;

std::vector<POINT> g_ownerMoves;  // the pointer moves the owner heard, in its client

intptr_t Plain(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == WM_MOUSEMOVE) g_ownerMoves.push_back(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

class ToolTipTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AttachDisplay(&m_display));
        ASSERT_TRUE(RegisterToolTipClass());
        RegisterClass("TipOwner", Plain);
        m_owner = CreateWindowEx(WS_EX_APPWINDOW, "TipOwner", "Vantro", WS_POPUP, 100, 100, 200, 150, 0, nullptr);
        m_other = CreateWindowEx(WS_EX_APPWINDOW, "TipOwner", "Other", WS_POPUP, 400, 100, 100, 100, 0, nullptr);
        ShowWindow(m_other, SW_SHOW);
        ShowWindow(m_owner, SW_SHOW);
        m_tip = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, m_owner,
                               nullptr);
        ASSERT_NE(m_tip, 0u);
        SetWindowPos(m_tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        m_info.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
        m_info.hwnd = m_owner;
        m_info.uId = m_owner;
        m_info.lpszText = "Hang up";
        ASSERT_EQ(SendMessage(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<intptr_t>(&m_info)), 1);
        SendMessage(m_tip, TTM_SETDELAYTIME, TTDT_INITIAL, 20);
    }
    void TearDown() override {
        DestroyWindow(m_tip);
        DestroyWindow(m_owner);
        DestroyWindow(m_other);
        UnregisterClass("TipOwner");
        DetachDisplay();
        RemoveMessageQueue();
    }
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            MSG m;
            while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
            if (cond()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            WaitForMessage(20);
        }
    }
    bool Shown() const {
        const NullDisplay::WindowState* s = m_display.State(m_tip);
        return s && s->visible;
    }
    void SetText(const char* text) {
        m_info.lpszText = text;
        SendMessage(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<intptr_t>(&m_info));
    }

    NullDisplay m_display{RECT{0, 0, 800, 600}};
    HWND m_owner = 0;
    HWND m_other = 0;
    HWND m_tip = 0;
    TOOLINFO m_info;
};

TEST_F(ToolTipTest, TheTipShowsBelowTheRestingPointerWithTheToolsText) {
    DeliverMouse(m_owner, WM_MOUSEMOVE, 30, 40, 100);
    ASSERT_TRUE(PumpUntil([&] { return Shown(); }));
    const NullDisplay::WindowState* s = m_display.State(m_tip);
    EXPECT_TRUE(s->topmost);
    EXPECT_FALSE(s->taskbarButton);
    EXPECT_EQ(GetActiveWindow(), m_owner) << "the tip does not take activation";
    RECT r;
    GetWindowRect(m_tip, &r);
    EXPECT_EQ(r.left, 130);
    EXPECT_GT(r.top, 140);
    const int32_t width = r.right - r.left;
    EXPECT_GT(width, 0);
    // A longer text while it shows: the tip grows.
    SetText("Hang up the call on line 1");
    GetWindowRect(m_tip, &r);
    EXPECT_GT(r.right - r.left, width);
    // A press hides it.
    DeliverMouse(m_owner, WM_LBUTTONDOWN, 30, 40, 200);
    EXPECT_TRUE(PumpUntil([&] { return !Shown(); }));
}

TEST_F(ToolTipTest, TheTipGoesWhenThePointerLeavesOrTheControlIsDeactivated) {
    DeliverMouse(m_owner, WM_MOUSEMOVE, 30, 40, 100);
    ASSERT_TRUE(PumpUntil([&] { return Shown(); }));
    DeliverMouse(m_other, WM_MOUSEMOVE, 10, 10, 200);
    EXPECT_TRUE(PumpUntil([&] { return !Shown(); }));

    // Deactivated (the main window does this for an empty text): resting shows nothing.
    SendMessage(m_tip, TTM_ACTIVATE, 0, 0);
    DeliverMouse(m_owner, WM_MOUSEMOVE, 35, 40, 300);
    EXPECT_FALSE(PumpUntil([&] { return Shown(); }, std::chrono::milliseconds(200)));
    SendMessage(m_tip, TTM_ACTIVATE, 1, 0);
    DeliverMouse(m_owner, WM_MOUSEMOVE, 36, 40, 400);
    EXPECT_TRUE(PumpUntil([&] { return Shown(); }));
    SendMessage(m_tip, TTM_ACTIVATE, 0, 0);
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTipTest, TheTipPopsByItselfAndAnEmptyTextShowsNothing) {
    SendMessage(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 50);
    DeliverMouse(m_owner, WM_MOUSEMOVE, 30, 40, 100);
    ASSERT_TRUE(PumpUntil([&] { return Shown(); }));
    EXPECT_TRUE(PumpUntil([&] { return !Shown(); }));
    SetText("");
    DeliverMouse(m_owner, WM_MOUSEMOVE, 50, 40, 200);
    EXPECT_FALSE(PumpUntil([&] { return Shown(); }, std::chrono::milliseconds(200)));
}

// With a widest width set, a long text wraps onto further lines no wider than that (plus the
// tip's border); without one it stays on one line however wide.
TEST_F(ToolTipTest, ALongTextWrapsAtTheWidestWidthSet) {
    const char* const text = "Call transfer status: 403 Transfers are not allowed from this extension";
    SetText(text);
    DeliverMouse(m_owner, WM_MOUSEMOVE, 30, 40, 100);
    ASSERT_TRUE(PumpUntil([&] { return Shown(); }));
    RECT one;
    GetWindowRect(m_tip, &one);
    EXPECT_EQ(SendMessage(m_tip, TTM_SETMAXTIPWIDTH, 0, 150), -1);
    RECT wrapped;
    GetWindowRect(m_tip, &wrapped);
    EXPECT_LE(wrapped.right - wrapped.left, 150 + 10);
    EXPECT_GE(wrapped.bottom - wrapped.top, 2 * (one.bottom - one.top) - 10) << "at least two lines";
    EXPECT_EQ(SendMessage(m_tip, TTM_SETMAXTIPWIDTH, 0, -1), 150);
    RECT again;
    GetWindowRect(m_tip, &again);
    EXPECT_EQ(again.right - again.left, one.right - one.left);
    EXPECT_EQ(again.bottom - again.top, one.bottom - one.top);
}

// The tip lies below the pointer; moving down onto it moves over the owner beneath it (the tool is
// transparent), so the owner follows the pointer and can change the tip's text to what is
// under it now, instead of the tip keeping the text of the place the pointer left.
TEST_F(ToolTipTest, PointerMovesOverTheTipReachTheWindowBeneathIt) {
    DeliverMouse(m_owner, WM_MOUSEMOVE, 30, 40, 100);
    ASSERT_TRUE(PumpUntil([&] { return Shown(); }));
    RECT tip, owner;
    GetWindowRect(m_tip, &tip);
    GetWindowRect(m_owner, &owner);
    g_ownerMoves.clear();
    DeliverMouse(m_tip, WM_MOUSEMOVE, 3, 2, 200);
    const POINT expected{tip.left + 3 - owner.left, tip.top + 2 - owner.top};
    ASSERT_TRUE(PumpUntil([&] { return !g_ownerMoves.empty(); }, std::chrono::seconds(2)));
    EXPECT_EQ(g_ownerMoves.back().x, expected.x);
    EXPECT_EQ(g_ownerMoves.back().y, expected.y);
}

}  // namespace
