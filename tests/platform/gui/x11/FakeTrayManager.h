#pragma once
// A tray manager (XEmbed system tray) for tests on a private X server, on its own connection and
// thread. Include after GoogleTest: Xlib defines macros (Bool, None) that its names would meet.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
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

    // How the tray sizes a docked icon: every icon the tray's own size (as tint2 does), or as an
    // XEmbed socket does (trayer, the GTK trays): the icon's WM_NORMAL_HINTS minimum size, else
    // its base size, else one pixel, and mapped only when its _XEMBED_INFO asks for it.
    enum class Sizing { Fixed, FromHints };

    explicit FakeTrayManager(const std::string& name, Sizing sizing = Sizing::Fixed)
        : m_dpy(XOpenDisplay(name.c_str())), m_sizing(sizing) {}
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
    // The size the tray gave the docked icon, and whether it mapped it.
    int DockedWidth() const { return m_width; }
    int DockedHeight() const { return m_height; }
    bool DockedMapped() const { return m_mapped; }
    // Whether the icon's picture (_NET_WM_ICON) was there as the tray took it: trays that draw
    // the icon themselves read it then.
    bool DockedWithPicture() const { return m_picture; }

private:
    void Run() {
        const Atom opcode = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
        while (!m_stop) {
            while (XPending(m_dpy) > 0) {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                    const auto icon = static_cast<Window>(e.xclient.data.l[2]);
                    int width = kSize, height = kSize;
                    bool map = true;
                    if (m_sizing == Sizing::FromHints) {
                        SizeFromHints(icon, &width, &height);
                        map = AsksToBeMapped(icon);
                    }
                    m_picture = HasPicture(icon);
                    XReparentWindow(m_dpy, icon, m_tray, 0, 0);
                    XResizeWindow(m_dpy, icon, static_cast<unsigned>(width), static_cast<unsigned>(height));
                    if (map) XMapWindow(m_dpy, icon);
                    XSync(m_dpy, False);
                    m_width = width;
                    m_height = height;
                    m_mapped = map;
                    m_docked = icon;
                }
            }
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }

    void SizeFromHints(Window icon, int* width, int* height) {
        *width = *height = 1;
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(m_dpy, icon, &hints, &supplied)) return;
        if (hints.flags & PMinSize) {
            *width = hints.min_width > 1 ? hints.min_width : 1;
            *height = hints.min_height > 1 ? hints.min_height : 1;
        } else if (hints.flags & PBaseSize) {
            *width = hints.base_width > 1 ? hints.base_width : 1;
            *height = hints.base_height > 1 ? hints.base_height : 1;
        }
    }
    // _XEMBED_INFO: two CARD32, the protocol version and the flags (bit 0: map me).
    bool AsksToBeMapped(Window icon) {
        const Atom info = XInternAtom(m_dpy, "_XEMBED_INFO", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool mapped = false;
        if (XGetWindowProperty(m_dpy, icon, info, 0, 2, False, info, &type, &format, &count, &after, &data) ==
                Success &&
            data != nullptr && type == info && format == 32 && count == 2)
            mapped = (reinterpret_cast<const long*>(data)[1] & 1) != 0;
        if (data != nullptr) XFree(data);
        return mapped;
    }

    bool HasPicture(Window icon) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_dpy, icon, XInternAtom(m_dpy, "_NET_WM_ICON", False), 0, 2, False,
                                              XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
                           data != nullptr && format == 32 && count == 2;
        if (data != nullptr) XFree(data);
        return found;
    }

    Display* m_dpy;
    Sizing m_sizing;
    std::atomic<int> m_width{0}, m_height{0};
    std::atomic<bool> m_mapped{false};
    std::atomic<bool> m_picture{false};
    Window m_tray = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned long> m_docked{0};
};

}  // namespace x11test
