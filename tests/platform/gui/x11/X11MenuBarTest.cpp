// A window menu bar under Xvfb, driven through XTest: a click on the bar item opens its popup and a
// click on a popup item reaches the window as WM_COMMAND with the item's id.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include "X11Fixture.h"
#include "platform/gui/menu/MenuBar.h"

namespace x11test {
namespace {

constexpr uintptr_t kTimer = 77;
bool g_clicked = false;
Display* g_client = nullptr;

void ClickAt(Display* dpy, int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

// Runs in the popup's own loop: once the popup is up, click its second row.
bool ClickSecondRow(const MSG* msg) {
    if (msg->message != WM_TIMER || msg->wParam != kTimer) return false;
    const HWND menu = FindWindow(kPopupMenuClass);
    if (!menu || g_clicked) return true;
    g_clicked = true;
    RECT r;
    GetWindowRect(menu, &r);
    const int rowHeight = (r.bottom - r.top - 4) / 3;
    ClickAt(g_client, r.left + 20, r.top + 2 + rowHeight + rowHeight / 2);
    return true;
}

class X11MenuBarTest : public X11Fixture {};

TEST_F(X11MenuBarTest, ClickingTheBarItemAndThenAPopupItemSendsItsCommand) {
    const HWND window = MakeWindow(60, 60, 240, 160, WS_OVERLAPPEDWINDOW);
    HMENU bar = CreateMenu();
    HMENU log = CreatePopupMenu();
    AppendMenu(log, MF_STRING, 40006, "Enable/Disable &Updates");
    AppendMenu(log, MF_STRING, 40007, "Clea&r Window");
    AppendMenu(log, MF_STRING, 40008, "&Close Window");
    AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(log), "&Log");
    ASSERT_TRUE(SetMenu(window, bar));
    ASSERT_TRUE(ShowAndWait(window));

    g_client = m_client;
    g_clicked = false;
    const ThreadMessageHook oldHook = SetThreadMessageHook(&ClickSecondRow);
    SetTimer(window, kTimer, 20);
    RECT item, wr;
    ASSERT_TRUE(GetMenuBarItemRect(window, 0, &item));
    GetWindowRect(window, &wr);
    m_display->Sync();
    ClickAt(m_client, wr.left + item.left + 5, wr.top + item.top + 5);
    EXPECT_TRUE(PumpUntil([&] { return Received(WM_COMMAND); }));
    KillTimer(window, kTimer);
    SetThreadMessageHook(oldHook);

    const std::vector<Recorded> commands = Of(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].hwnd, window);
    EXPECT_EQ(commands[0].wParam, 40007u);
    EXPECT_TRUE(g_clicked) << "the command came through the popup";
    EXPECT_EQ(FindWindow(kPopupMenuClass), 0u);
    SetMenu(window, nullptr);
    DestroyMenu(bar);
}

}  // namespace
}  // namespace x11test
