#pragma once
// A tray manager (XEmbed system tray) for tests on a private X server, on its own connection and
// thread. Include after GoogleTest: Xlib defines macros (Bool, None) that its names would meet.
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace x11test {

// The desktop's notification area: a small square of its own that owns the tray selection,
// announces itself to the root window (MANAGER) and docks whatever asks.
class FakeTrayManager {
public:
    static constexpr int kX = 500;
    static constexpr int kY = 10;
    static constexpr int kSize = 24;
    static constexpr uint32_t kBackground = 0x00FF00;

    explicit FakeTrayManager(const std::string& name) : m_dpy(XOpenDisplay(name.c_str())) {}
    ~FakeTrayManager() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        XCloseDisplay(m_dpy);
    }
    void Start() {
        m_tray = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), kX, kY, kSize, kSize, 0, 0, kBackground);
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
                    XResizeWindow(m_dpy, icon, kSize, kSize);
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

}  // namespace x11test
