// The tray icon under Xvfb with a small XEmbed tray manager (FakeTrayManager.h): without a
// manager the add fails, and a manager that starts later tells the window that asked; with one, the icon asks to dock, is shown in the tray with its picture (transparent
// pixels showing the tray), names its tip, and clicks on it reach the owner as the callback
// message with the mouse message in lParam.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <thread>

#include "FakeTrayManager.h"
#include "X11Fixture.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/window/Tray.h"

namespace x11test {
namespace {

constexpr uint32_t kTrayCallback = 0x40C;
constexpr int kTrayX = FakeTrayManager::kX;
constexpr int kTrayY = FakeTrayManager::kY;
constexpr int kTraySize = FakeTrayManager::kSize;
constexpr uint32_t kTrayBackground = FakeTrayManager::kBackground;
constexpr uint32_t kIconColor = 0xC02040;

using TrayManager = FakeTrayManager;

class X11TrayTest : public X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        m_owner = MakeWindow(10, 10, 40, 40);
        // A 16 x 16 icon whose top-left quarter is transparent.
        Bitmap color(16, 16, false);
        Bitmap mask(16, 16, true);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                color.Set(x, y, (x < 8 && y < 8) ? 0 : kIconColor);
                mask.Set(x, y, (x < 8 && y < 8) ? kWhitePixel : 0);
            }
        m_icon = CreateIconFromBitmaps(&color, &mask);
        m_data.hWnd = m_owner;
        m_data.uID = 1;
        m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        m_data.uCallbackMessage = kTrayCallback;
        m_data.hIcon = m_icon;
        m_data.szTip = std::string(70, 'v');
    }
    void TearDown() override {
        Shell_NotifyIcon(NIM_DELETE, &m_data);
        DestroyIcon(m_icon);
        X11Fixture::TearDown();
    }
    uint32_t ScreenPixel(int x, int y) {
        XImage* img = XGetImage(m_client, DefaultRootWindow(m_client), x, y, 1, 1, AllPlanes, ZPixmap);
        const uint32_t p = img ? static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF : 0xFFFFFFFF;
        if (img) XDestroyImage(img);
        return p;
    }
    void Click(unsigned button) {
        XTestFakeButtonEvent(m_client, button, True, CurrentTime);
        XTestFakeButtonEvent(m_client, button, False, CurrentTime);
        XFlush(m_client);
    }
    std::vector<intptr_t> Callbacks() const {
        std::vector<intptr_t> out;
        for (const Recorded& r : Of(kTrayCallback)) {
            EXPECT_EQ(r.hwnd, m_owner);
            EXPECT_EQ(r.wParam, 1u);
            out.push_back(r.lParam);
        }
        return out;
    }

    HWND m_owner = 0;
    HICON m_icon = nullptr;
    NOTIFYICONDATA m_data;
};

TEST_F(X11TrayTest, WithoutATrayManagerTheAddFails) {
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &m_data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &m_data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &m_data));
}

TEST_F(X11TrayTest, AManagerThatStartsLaterTellsTheWindowThatAskedAndTakesItsIcon) {
    ASSERT_FALSE(Shell_NotifyIcon(NIM_ADD, &m_data));
    const uint32_t created = RegisterWindowMessage("TaskbarCreated");
    ASSERT_NE(created, 0u);
    TrayManager manager(m_xvfb.Name());
    manager.Start();
    ASSERT_TRUE(PumpUntil([&] { return !Of(created).empty(); })) << "no word of the new tray";
    EXPECT_EQ(Of(created).front().hwnd, m_owner);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &m_data));
    const unsigned long icon = m_display->TrayWindowOf(m_owner, 1);
    EXPECT_TRUE(PumpUntil([&] { return manager.Docked() == icon; }));
}

TEST_F(X11TrayTest, TheIconDocksShowsItsPictureAndClicksReachTheCallback) {
    TrayManager manager(m_xvfb.Name());
    manager.Start();
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &m_data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &m_data)) << "the same icon twice";
    const unsigned long icon = m_display->TrayWindowOf(m_owner, 1);
    ASSERT_TRUE(PumpUntil([&] { return manager.Docked() == icon; }));
    EXPECT_TRUE(manager.DockedWithPicture()) << "docking was asked for before the picture was set";

    // What the tray needs to know of the icon: XEmbed info (mapped) and the tip, cut to 63.
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom xembed = XInternAtom(m_client, "_XEMBED_INFO", False);
    ASSERT_EQ(XGetWindowProperty(m_client, icon, xembed, 0, 2, False, xembed, &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[1] & 1, 1);
    XFree(data);
    XTextProperty name;
    ASSERT_TRUE(XGetTextProperty(m_client, icon, &name, XInternAtom(m_client, "_NET_WM_NAME", False)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.value), name.nitems), std::string(63, 'v'));
    XFree(name.value);

    // The picture, scaled to the tray's 24 x 24; its transparent corner shows the tray.
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(kTrayX + 18, kTrayY + 18) == kIconColor; }));
    EXPECT_EQ(ScreenPixel(kTrayX + 2, kTrayY + 2), kTrayBackground);

    XTestFakeMotionEvent(m_client, DefaultScreen(m_client), kTrayX + 16, kTrayY + 14, CurrentTime);
    Click(1);
    ASSERT_TRUE(PumpUntil([&] { return Callbacks().size() >= 3 && Callbacks().back() == WM_LBUTTONUP; }));
    std::vector<intptr_t> got;
    for (intptr_t m : Callbacks())
        if (m != WM_MOUSEMOVE) got.push_back(m);
    EXPECT_EQ(got, (std::vector<intptr_t>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    Got().clear();
    Click(3);
    ASSERT_TRUE(PumpUntil([&] { return !Callbacks().empty() && Callbacks().back() == WM_RBUTTONUP; }));
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, kTrayX + 16);
    EXPECT_EQ(cursor.y, kTrayY + 14);

    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &m_data));
    EXPECT_EQ(m_display->TrayWindowOf(m_owner, 1), 0u);
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &m_data));
}

}  // namespace
}  // namespace x11test
