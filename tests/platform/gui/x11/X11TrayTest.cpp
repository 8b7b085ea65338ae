// The tray icon under Xvfb with a small XEmbed tray manager written here: without a manager the
// add fails; with one, the icon asks to dock, is shown in the tray with its picture (transparent
// pixels showing the tray), names its tip, and clicks on it reach the owner as the callback
// message with the mouse message in lParam.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <thread>

#include "X11Fixture.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/window/Tray.h"

namespace x11test {
namespace {

constexpr uint32_t kTrayCallback = 0x40C;
constexpr int kTrayX = 500;
constexpr int kTrayY = 10;
constexpr int kTraySize = 24;
constexpr uint32_t kTrayBackground = 0x00FF00;
constexpr uint32_t kIconColor = 0xC02040;

// The desktop's notification area: owns the tray selection and docks whatever asks.
class TrayManager {
public:
    explicit TrayManager(const std::string& name) : m_dpy(XOpenDisplay(name.c_str())) {}
    ~TrayManager() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        XCloseDisplay(m_dpy);
    }
    void Start() {
        m_tray = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), kTrayX, kTrayY, kTraySize, kTraySize, 0, 0,
                                     kTrayBackground);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        XChangeWindowAttributes(m_dpy, m_tray, CWOverrideRedirect, &attrs);
        XMapRaised(m_dpy, m_tray);
        const Atom selection = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(m_dpy, selection, m_tray, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = DefaultRootWindow(m_dpy);
        e.xclient.message_type = XInternAtom(m_dpy, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = static_cast<long>(selection);
        e.xclient.data.l[2] = static_cast<long>(m_tray);
        XSendEvent(m_dpy, DefaultRootWindow(m_dpy), False, StructureNotifyMask, &e);
        XSync(m_dpy, False);
        m_thread = std::thread([this] { Run(); });
    }
    unsigned long Docked() const { return m_docked; }

private:
    void Run() {
        const Atom opcode = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
        while (!m_stop) {
            while (XPending(m_dpy) > 0) {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                    const auto icon = static_cast<Window>(e.xclient.data.l[2]);
                    XReparentWindow(m_dpy, icon, m_tray, 0, 0);
                    XResizeWindow(m_dpy, icon, kTraySize, kTraySize);
                    XMapWindow(m_dpy, icon);
                    XSync(m_dpy, False);
                    m_docked = icon;
                }
            }
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }

    Display* m_dpy;
    Window m_tray = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned long> m_docked{0};
};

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

TEST_F(X11TrayTest, TheIconDocksShowsItsPictureAndClicksReachTheCallback) {
    TrayManager manager(m_xvfb.Name());
    manager.Start();
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &m_data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &m_data)) << "the same icon twice";
    const unsigned long icon = m_display->TrayWindowOf(m_owner, 1);
    ASSERT_TRUE(PumpUntil([&] { return manager.Docked() == icon; }));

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
