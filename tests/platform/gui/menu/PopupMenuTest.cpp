// Popup menus on the display-free backend: the input a user gives while the menu is up is queued
// (or delivered from a work item the menu's loop runs), and the menu answers as TrackPopupMenu
// does: the chosen id, 0 for Escape or a click outside, WM_COMMAND without TPM_RETURNCMD, and its
// window placed by the alignment flags inside the work area.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/gui/menu/PopupMenu.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Input.h"

namespace {

using namespace vplat;

constexpr uint32_t kPopupProbe = WM_APP + 40;
std::function<void(HWND menu)> g_popupProbe;
std::vector<MSG> g_owner;

// A work item the menu's loop runs while the menu is up: the test's hands.
bool RunPopupProbe(const MSG* msg) {
    if (msg->hwnd != 0 || msg->message != kPopupProbe) return false;
    if (g_popupProbe) g_popupProbe(FindWindow(kPopupMenuClass));
    return true;
}

intptr_t OwnerProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    g_owner.push_back(MSG{hwnd, msg, wParam, lParam});
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

class PopupMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_owner.clear();
        g_popupProbe = nullptr;
        ASSERT_TRUE(AttachDisplay(&m_display));
        RegisterClass("MenuOwner", OwnerProc);
        m_owner = CreateWindowEx(WS_EX_APPWINDOW, "MenuOwner", "Vantro", WS_POPUP, 100, 100, 200, 200, 0, nullptr);
        ShowWindow(m_owner, SW_SHOW);
        m_oldHook = SetThreadMessageHook(&RunPopupProbe);
        m_menu = CreatePopupMenu();
        AppendMenu(m_menu, MF_STRING, 11, "&Open");
        AppendMenu(m_menu, MF_SEPARATOR, 0, nullptr);
        AppendMenu(m_menu, MF_STRING | MF_GRAYED, 12, "&Greyed");
        AppendMenu(m_menu, MF_STRING | MF_CHECKED, 13, "Do not &disturb");
        AppendMenu(m_menu, MF_STRING, 14, "&Exit");
        AppendMenu(m_menu, MF_STRING, 15, "&Edit");
        AppendMenu(m_menu, MF_STRING, 16, "Fish && chips");
    }
    void TearDown() override {
        DestroyMenu(m_menu);
        SetThreadMessageHook(m_oldHook);
        DestroyWindow(m_owner);
        UnregisterClass("MenuOwner");
        DetachDisplay();
        RemoveMessageQueue();
    }
    // Keys typed before the menu opens reach it once it is up.
    void Type(std::initializer_list<uint32_t> vks) {
        for (uint32_t vk : vks) {
            DeliverKey(m_owner, vk, true);
            DeliverKey(m_owner, vk, false);
        }
    }
    void WhileUp(std::function<void(HWND)> probe) {
        g_popupProbe = std::move(probe);
        PostThreadMessage(GetCurrentThreadId(), kPopupProbe, 0, 0);
    }
    int32_t Track(uint32_t flags = TPM_RETURNCMD | TPM_RIGHTBUTTON, int32_t x = 300, int32_t y = 200) {
        return TrackPopupMenu(m_menu, flags, x, y, 0, m_owner, nullptr);
    }

    NullDisplay m_display{RECT{0, 0, 800, 600}};
    HWND m_owner = 0;
    HMENU m_menu = nullptr;
    ThreadMessageHook m_oldHook = nullptr;
};

TEST_F(PopupMenuTest, KeyboardChoosesSkipsWhatCannotBeChosenAndEscapeGivesZero) {
    struct Case {
        const char* name;
        std::vector<uint32_t> keys;
        std::vector<uint32_t> chars;
        int32_t want;
        std::vector<uint32_t> after = {};  // keys after the characters
    } cases[] = {
        {"first item", {VK_DOWN, VK_RETURN}, {}, 11},
        {"separator and greyed skipped", {VK_DOWN, VK_DOWN, VK_RETURN}, {}, 13},
        {"up wraps to the last", {VK_UP, VK_RETURN}, {}, 16},
        {"end then home", {VK_END, VK_HOME, VK_RETURN}, {}, 11},
        {"escape", {VK_DOWN, VK_ESCAPE}, {}, 0},
        {"return with nothing hot does nothing", {VK_RETURN, VK_ESCAPE}, {}, 0},
        {"mnemonic", {}, {'D'}, 13},
        {"mnemonic of a greyed item is ignored", {}, {'g', 'o'}, 11},
        // "&Exit" then "&Edit": two presses land on the second, Return chooses it.
        {"shared mnemonic moves between its items", {}, {'e', 'e'}, 15, {VK_RETURN}},
        {"a literal ampersand is no mnemonic", {}, {'c', 'o'}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t vk : c.keys) {
            DeliverKey(m_owner, vk, true);
            DeliverKey(m_owner, vk, false);
        }
        for (uint32_t ch : c.chars) DeliverChar(m_owner, ch);
        for (uint32_t vk : c.after) DeliverKey(m_owner, vk, true);
        EXPECT_EQ(Track(), c.want);
    }
}

TEST_F(PopupMenuTest, TheMenuIsPlacedByItsAlignmentInsideTheWorkArea) {
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t x, y;
        std::function<void(const RECT&)> check;
    } cases[] = {
        {"top left at the point", 0, 300, 200,
         [](const RECT& r) {
             EXPECT_EQ(r.left, 300);
             EXPECT_EQ(r.top, 200);
         }},
        {"right and bottom at the point", TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 300, 400,
         [](const RECT& r) {
             EXPECT_EQ(r.right, 300);
             EXPECT_EQ(r.bottom, 400);
         }},
        {"flipped above near the bottom edge", 0, 300, 590, [](const RECT& r) { EXPECT_EQ(r.bottom, 590); }},
        {"kept inside on the right", 0, 790, 100, [](const RECT& r) { EXPECT_LE(r.right, 800); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RECT seen{};
        WhileUp([&](HWND menu) {
            GetWindowRect(menu, &seen);
            EXPECT_TRUE(IsWindowVisible(menu));
            EXPECT_EQ(GetCapture(), menu);
            EXPECT_NE(GetActiveWindow(), menu) << "a menu does not take activation";
            DeliverKey(m_owner, VK_ESCAPE, true);
        });
        EXPECT_EQ(Track(TPM_RETURNCMD | c.flags, c.x, c.y), 0);
        EXPECT_GT(seen.bottom - seen.top, 0);
        c.check(seen);
    }
    EXPECT_EQ(FindWindow(kPopupMenuClass), 0u) << "the menu's window is gone";
}

TEST_F(PopupMenuTest, ThePointerChoosesAnItemAndAPressOutsideDismisses) {
    // Over the fourth row, released: that item. (Rows: item, separator, greyed, checked ...)
    auto clickRow = [](int row, uint32_t down, uint32_t up) {
        return [=](HWND menu) {
            RECT r;
            GetWindowRect(menu, &r);
            // Six rows of one height and a 7-pixel separator, inside a 2-pixel border.
            const int32_t rowHeight = (r.bottom - r.top - 4 - 7) / 6;
            const int32_t y = 2 + (row == 0 ? 0 : rowHeight + 7 + rowHeight * (row - 2)) + rowHeight / 2;
            DeliverMouse(menu, WM_MOUSEMOVE, 30, y, 1000);
            DeliverMouse(menu, down, 30, y, 1001);
            DeliverMouse(menu, up, 30, y, 1002);
        };
    };
    WhileUp(clickRow(3, WM_LBUTTONDOWN, WM_LBUTTONUP));
    EXPECT_EQ(Track(), 13);
    // The right button chooses only with TPM_RIGHTBUTTON.
    WhileUp(clickRow(0, WM_RBUTTONDOWN, WM_RBUTTONUP));
    EXPECT_EQ(Track(), 11);
    WhileUp([&](HWND menu) {
        clickRow(0, WM_RBUTTONDOWN, WM_RBUTTONUP)(menu);
        DeliverKey(m_owner, VK_ESCAPE, true);
    });
    EXPECT_EQ(Track(TPM_RETURNCMD), 0);
    // A greyed row does nothing; a press outside the menu dismisses it.
    WhileUp([&](HWND menu) {
        clickRow(2, WM_LBUTTONDOWN, WM_LBUTTONUP)(menu);
        DeliverMouse(menu, WM_LBUTTONDOWN, -5, -5, 2000);
    });
    EXPECT_EQ(Track(), 0);
    // A release where the menu opened, before the pointer moved over it, chooses nothing.
    WhileUp([&](HWND menu) {
        DeliverMouse(menu, WM_RBUTTONUP, 0, 0, 3000);
        DeliverKey(m_owner, VK_ESCAPE, true);
    });
    EXPECT_EQ(Track(), 0);
}

TEST_F(PopupMenuTest, WithoutReturnCmdTheOwnerGetsWmCommand) {
    Type({VK_DOWN, VK_RETURN});
    EXPECT_EQ(Track(TPM_RIGHTBUTTON), 1);
    MSG m;
    bool command = false;
    while (PeekMessage(&m, 0, 0, true)) {
        DispatchMessage(&m);
    }
    for (const MSG& s : g_owner) command = command || (s.message == WM_COMMAND && s.wParam == 11);
    EXPECT_TRUE(command);
    Type({VK_ESCAPE});
    EXPECT_EQ(Track(0), 0);
}

TEST_F(PopupMenuTest, QuitEndsTheMenuAndIsPostedAgain) {
    PostQuitMessage(3);
    EXPECT_EQ(Track(), 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, WM_QUIT, WM_QUIT, true));
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(PopupMenuTest, ItemsAreEditedInPlace) {
    EXPECT_EQ(CheckMenuItem(m_menu, 13, MF_UNCHECKED), static_cast<int32_t>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(m_menu, 13, MF_CHECKED), static_cast<int32_t>(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(m_menu, 99, MF_CHECKED), -1);
    EXPECT_EQ(EnableMenuItem(m_menu, 12, MF_ENABLED), static_cast<int32_t>(MF_GRAYED));
    ASSERT_TRUE(ModifyMenu(m_menu, 0, MF_BYPOSITION | MF_STRING, 21, "&Hide"));
    EXPECT_EQ(m_menu->items[0].text, "&Hide");
    EXPECT_FALSE(AppendMenu(m_menu, MF_POPUP, 0, "sub"));
    EXPECT_EQ(GetMenuItemCount(m_menu), 7);
    // The greyed item, enabled again, can now be chosen.
    Type({VK_DOWN, VK_DOWN, VK_RETURN});
    EXPECT_EQ(Track(), 12);
}

}  // namespace
