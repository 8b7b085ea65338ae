// Window menu bars on the display-free backend: a press on a bar item (or Alt with its mnemonic)
// opens its popup, and what the user does inside the popup decides what the window hears: the
// chosen id as WM_COMMAND, nothing for Escape or a disabled item. Checks show in the popup.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/gui/menu/MenuBar.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Input.h"
#include "platform/gui/window/Paint.h"

namespace {

using namespace vplat;

constexpr uint32_t kProbe = WM_APP + 42;
constexpr uintptr_t kEnable = 40006;
constexpr uintptr_t kClear = 40007;
constexpr uintptr_t kClose = 40008;
std::function<void(HWND menu)> g_probe;
std::vector<uintptr_t> g_commands;

bool RunProbe(const MSG* msg) {
    if (msg->hwnd != 0 || msg->message != kProbe) return false;
    auto probe = std::move(g_probe);
    g_probe = nullptr;
    if (probe) probe(FindWindow(kPopupMenuClass));
    return true;
}

intptr_t WindowProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == WM_COMMAND) g_commands.push_back(wParam);
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The popup's row `row` (rows of one height, no separators, inside a 2-pixel border).
POINT RowCentre(HWND menu, int row, int rows) {
    RECT r;
    GetWindowRect(menu, &r);
    const int32_t height = (r.bottom - r.top - 4) / rows;
    return POINT{30, 2 + height * row + height / 2};
}

void ClickRow(HWND menu, int row, int rows) {
    const POINT p = RowCentre(menu, row, rows);
    DeliverMouse(menu, WM_MOUSEMOVE, p.x, p.y, 1000);
    DeliverMouse(menu, WM_LBUTTONDOWN, p.x, p.y, 1001);
    DeliverMouse(menu, WM_LBUTTONUP, p.x, p.y, 1002);
}

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_commands.clear();
        ASSERT_TRUE(AttachDisplay(&m_display));
        RegisterClass("BarOwner", WindowProc);
        m_window = CreateWindowEx(WS_EX_APPWINDOW, "BarOwner", "Diagnostics", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200,
                                  0, nullptr);
        ShowWindow(m_window, SW_SHOW);
        m_oldHook = SetThreadMessageHook(&RunProbe);
        m_bar = CreateMenu();
        m_log = CreatePopupMenu();
        AppendMenu(m_log, MF_STRING, kEnable, "Enable/Disable &Updates");
        AppendMenu(m_log, MF_STRING, kClear, "Clea&r Window");
        AppendMenu(m_log, MF_STRING, kClose, "&Close Window");
        ASSERT_TRUE(AppendMenu(m_bar, MF_POPUP, reinterpret_cast<uintptr_t>(m_log), "&Log"));
        ASSERT_TRUE(SetMenu(m_window, m_bar));
    }
    void TearDown() override {
        SetThreadMessageHook(m_oldHook);
        g_probe = nullptr;
        DestroyWindow(m_window);
        DestroyMenu(m_bar);
        UnregisterClass("BarOwner");
        DetachDisplay();
        RemoveMessageQueue();
    }
    // Presses the bar's first item; `probe` acts once its popup is up. Returns the commands heard.
    std::vector<uintptr_t> OpenLogWith(std::function<void(HWND)> probe) {
        RECT item;
        EXPECT_TRUE(GetMenuBarItemRect(m_window, 0, &item));
        DeliverMouse(m_window, WM_LBUTTONDOWN, item.left + 4, item.top + 4, 5000 + m_clicks * 1000);
        DeliverMouse(m_window, WM_LBUTTONUP, item.left + 4, item.top + 4, 5001 + m_clicks * 1000);
        ++m_clicks;
        return Run(std::move(probe));
    }
    std::vector<uintptr_t> Run(std::function<void(HWND)> probe) {
        bool sawMenu = false;
        g_probe = [&, probe](HWND menu) {
            sawMenu = menu != 0;
            if (menu) probe(menu);
        };
        PostThreadMessage(GetCurrentThreadId(), kProbe, 0, 0);
        g_commands.clear();
        MSG m;
        while (PeekMessage(&m, 0, 0, true)) {
            if (RunProbe(&m)) continue;
            DispatchMessage(&m);
        }
        EXPECT_TRUE(sawMenu) << "the popup was up when the probe ran";
        EXPECT_EQ(FindWindow(kPopupMenuClass), 0u) << "the popup is gone";
        return g_commands;
    }

    NullDisplay m_display{RECT{0, 0, 800, 600}};
    HWND m_window = 0;
    HMENU m_bar = nullptr;
    HMENU m_log = nullptr;
    ThreadMessageHook m_oldHook = nullptr;
    int m_clicks = 0;
};

TEST_F(MenuBarTest, WhatIsDoneInTheBarsPopupDecidesTheCommand) {
    EXPECT_EQ(GetMenu(m_window), m_bar);
    EXPECT_EQ(GetSubMenu(m_bar, 0), m_log);
    EXPECT_GT(GetMenuBarHeight(m_window), 0);

    EXPECT_EQ(OpenLogWith([](HWND menu) { ClickRow(menu, 1, 3); }), std::vector<uintptr_t>{kClear});
    EXPECT_EQ(OpenLogWith([&](HWND) { DeliverKey(m_window, VK_ESCAPE, true); }), std::vector<uintptr_t>{});
    EXPECT_EQ(OpenLogWith([&](HWND) { DeliverChar(m_window, 'c'); }), std::vector<uintptr_t>{kClose});

    // A disabled item sends nothing, by pointer or by mnemonic; enabled again, it sends.
    EXPECT_EQ(EnableMenuItem(m_log, kClear, MF_GRAYED), static_cast<int32_t>(MF_ENABLED));
    EXPECT_EQ(OpenLogWith([&](HWND menu) {
                  ClickRow(menu, 1, 3);
                  DeliverChar(m_window, 'r');
                  DeliverKey(m_window, VK_ESCAPE, true);
              }),
              std::vector<uintptr_t>{});
    EnableMenuItem(m_log, kClear, MF_ENABLED);
    EXPECT_EQ(OpenLogWith([](HWND menu) { ClickRow(menu, 1, 3); }), std::vector<uintptr_t>{kClear});
}

// A hidden window's bar is not drawn (nothing to see, no pixels kept for it); it is drawn, the
// same as a shown window's, by the paint that comes when the window is shown.
TEST_F(MenuBarTest, AHiddenWindowsBarIsDrawnWhenShown) {
    const HWND hidden =
        CreateWindowEx(WS_EX_APPWINDOW, "BarOwner", "Hidden", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, 0, nullptr);
    ASSERT_NE(hidden, 0u);
    HMENU bar = CreateMenu();
    ASSERT_TRUE(AppendMenu(bar, MF_STRING, kClose, "&Close"));
    ASSERT_TRUE(SetMenu(hidden, bar));
    MSG m;
    while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
    const NullDisplay::WindowState* state = m_display.State(hidden);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->presents, 0u);

    ShowWindow(hidden, SW_SHOWNA);
    while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
    EXPECT_GT(state->presents, 0u);
    const Bitmap* drawn = GetWindowSurface(hidden);
    const Bitmap* reference = GetWindowSurface(m_window);
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(reference, nullptr);
    // The bar's left end (no text there) looks as on the window that was shown all along.
    EXPECT_EQ(drawn->At(1, 1), reference->At(1, 1));
    EXPECT_NE(drawn->At(1, 1), 0u);
    DestroyWindow(hidden);
    DestroyMenu(bar);
}

TEST_F(MenuBarTest, AltWithTheBarMnemonicOpensThePopup) {
    DeliverKey(m_window, VK_LMENU, true);
    DeliverChar(m_window, 'l');
    std::vector<uintptr_t> heard = Run([&](HWND) {
        DeliverKey(m_window, VK_LMENU, false);
        DeliverChar(m_window, 'u');
    });
    EXPECT_EQ(heard, std::vector<uintptr_t>{kEnable});
    // Without Alt the letter is the window's own.
    DeliverChar(m_window, 'l');
    MSG m;
    bool sawChar = false;
    while (PeekMessage(&m, 0, 0, true)) {
        sawChar = sawChar || m.message == WM_CHAR;
        DispatchMessage(&m);
    }
    EXPECT_TRUE(sawChar);
    EXPECT_EQ(FindWindow(kPopupMenuClass), 0u);
}

TEST_F(MenuBarTest, ACheckedItemShowsATick) {
    // Counts the pixels of the popup's check column on each row that differ from the background.
    auto tickPixels = [](HWND menu, int row) {
        UpdateWindow(menu);
        const Bitmap* surface = GetWindowSurface(menu);
        if (!surface) return -1;
        const POINT c = RowCentre(menu, row, 3);
        const uint32_t background = surface->At(3, c.y - 8);
        int count = 0;
        for (int32_t y = c.y - 6; y <= c.y + 6; ++y)
            for (int32_t x = 3; x < 20; ++x) count += surface->At(x, y) != background;
        return count;
    };
    EXPECT_EQ(CheckMenuItem(m_log, kEnable, MF_CHECKED), static_cast<int32_t>(MF_UNCHECKED));
    EXPECT_TRUE(DrawMenuBar(m_window));
    int checked = -1, unchecked = -1;
    OpenLogWith([&](HWND menu) {
        checked = tickPixels(menu, 0);
        unchecked = tickPixels(menu, 1);
        DeliverKey(m_window, VK_ESCAPE, true);
    });
    EXPECT_GT(checked, 5);
    EXPECT_EQ(unchecked, 0);
    EXPECT_EQ(CheckMenuItem(m_log, kEnable, MF_UNCHECKED), static_cast<int32_t>(MF_CHECKED));
}

TEST_F(MenuBarTest, OnlyTopLevelWindowsTakeOnlyBars) {
    HMENU popup = CreatePopupMenu();
    EXPECT_FALSE(SetMenu(m_window, popup)) << "a popup is not a bar";
    EXPECT_FALSE(AppendMenu(popup, MF_POPUP, reinterpret_cast<uintptr_t>(m_log), "x")) << "no submenus in popups";
    EXPECT_EQ(TrackPopupMenu(m_bar, TPM_RETURNCMD, 0, 0, 0, m_window, nullptr), 0) << "a bar is not tracked";
    DestroyMenu(popup);
    // Removing the bar gives the window its procedure back: bar presses are the window's again.
    ASSERT_TRUE(SetMenu(m_window, nullptr));
    EXPECT_EQ(GetMenuBarHeight(m_window), 0);
    EXPECT_EQ(reinterpret_cast<WndProc>(GetWindowLong(m_window, GWLP_WNDPROC)), &WindowProc);
    ASSERT_TRUE(SetMenu(m_window, m_bar));
}

}  // namespace
