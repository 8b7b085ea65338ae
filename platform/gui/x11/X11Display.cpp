#include "platform/gui/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "platform/gui/window/Input.h"
#include "platform/gui/window/Paint.h"
#include "platform/gui/x11/KeyMap.h"
#include "platform/gui/x11/X11Clipboard.h"
#include "platform/gui/x11/X11FrameImage.h"
#include "platform/gui/x11/X11InputTranslator.h"
#include "platform/gui/x11/X11KeyState.h"
#include "platform/gui/x11/X11Tray.h"
#include "platform/gui/x11/XlibApi.h"

namespace vplat {

namespace {

std::atomic<X11Display*> g_current{nullptr};
// Written by the SIGTERM handler, read on the UI thread through the display's epoll set.
int g_sessionFd = -1;
std::atomic<unsigned long> g_errors{0};

// Xlib's default handler ends the process on any protocol error; a window that went away under
// us (a tray manager that quit) must not take the phone with it. Errors are counted instead.
int CountError(Display*, XErrorEvent*) {
    g_errors.fetch_add(1);
    return 0;
}

void OnSessionEnd(int) {
    const uint64_t one = 1;
    const int saved = errno;
    if (g_sessionFd >= 0) (void)::write(g_sessionFd, &one, sizeof one);
    errno = saved;
}

struct MotifHints {
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long inputMode;
    unsigned long status;
};

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;

}  // namespace

struct X11Display::Win {
    HWND hwnd = 0;
    Window xid = 0;
    bool mapped = false;   // as we asked
    bool exposed = false;  // the server showed it at least once
    bool iconic = false;   // as WM_STATE last said
    bool overrideRedirect = false;
    uint32_t exStyle = 0;
    // The last frame, kept for exposes.
    X11FrameImage frame;
    bool hasFrame = false;
};

std::unique_ptr<X11Display> X11Display::Open(const char* name, Options options) {
    std::string missing;
    if (LoadXlib(&missing) == nullptr) {
        std::fprintf(stderr, "vantro: no display: %s\n", missing.c_str());
        return nullptr;
    }
    Display* dpy = Xlib().XOpenDisplay(name);
    if (!dpy) return nullptr;
    Display* keyDpy = Xlib().XOpenDisplay(name);
    if (!keyDpy) {
        Xlib().XCloseDisplay(dpy);
        return nullptr;
    }
    return std::unique_ptr<X11Display>(new X11Display(dpy, keyDpy, options));
}

std::unique_ptr<IDisplay> OpenX11Display(const char* name) { return X11Display::Open(name); }

X11Display* X11Display::Current() { return g_current.load(); }

X11Display::X11Display(_XDisplay* dpy, _XDisplay* keyDpy, Options options)
    : m_dpy(dpy), m_keyState(keyDpy), m_input(dpy), m_options(options) {
    Xlib().XSetErrorHandler(&CountError);
    m_screen = DefaultScreen(m_dpy);
    m_root = RootWindow(m_dpy, m_screen);
    m_gc = DefaultGC(m_dpy, m_screen);
    // A held key repeats as presses only, with one release at the end.
    Bool supported = False;
    Xlib().XkbSetDetectableAutoRepeat(m_dpy, True, &supported);

    Visual* visual = DefaultVisual(m_dpy, m_screen);
    const int depth = DefaultDepth(m_dpy, m_screen);
    int formats = 0;
    XPixmapFormatValues* pf = Xlib().XListPixmapFormats(m_dpy, &formats);
    int bpp = 0;
    for (int i = 0; i < formats; ++i)
        if (pf[i].depth == depth) bpp = pf[i].bits_per_pixel;
    if (pf) Xlib().XFree(pf);
    m_direct = (depth == 24 || depth == 32) && bpp == 32 && visual->red_mask == 0xFF0000 &&
               visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF && ImageByteOrder(m_dpy) == LSBFirst;
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    m_shmUsable = m_options.useSharedMemory && Xlib().XShmQueryExtension(m_dpy) &&
                  Xlib().XShmQueryVersion(m_dpy, &major, &minor, &pixmaps);

    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ConnectionNumber(m_dpy);
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, ConnectionNumber(m_dpy), &ev);
    static std::once_flag once;
    std::call_once(once, [] { g_sessionFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); });
    if (g_sessionFd >= 0) {
        ev.data.fd = g_sessionFd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, g_sessionFd, &ev);
    }
    X11Display* expected = nullptr;
    g_current.compare_exchange_strong(expected, this);
    m_clipboard = std::make_unique<X11Clipboard>(*this);
    m_tray = std::make_unique<X11Tray>(*this);
}

X11Display::~X11Display() {
    if (GetDisplay() == this) DetachDisplay();
    m_tray.reset();
    m_clipboard.reset();
    for (auto& [hwnd, w] : m_windows) {
        FreeImage(*w);
        Xlib().XDestroyWindow(m_dpy, w->xid);
    }
    for (auto& [id, cursor] : m_cursors) Xlib().XFreeCursor(m_dpy, cursor);
    Xlib().XCloseDisplay(m_dpy);
    if (m_epoll >= 0) ::close(m_epoll);
    X11Display* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

void X11Display::InstallSessionEndSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (g_sessionFd < 0) g_sessionFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        struct sigaction sa {};
        sa.sa_handler = &OnSessionEnd;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
    });
}

unsigned long X11Display::Intern(const char* name) {
    auto it = m_atoms.find(name);
    if (it != m_atoms.end()) return it->second;
    const Atom a = Xlib().XInternAtom(m_dpy, name, False);
    m_atoms.emplace(name, a);
    return a;
}

void X11Display::Sync() { Xlib().XSync(m_dpy, False); }

unsigned long X11Display::XWindowOf(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? 0 : it->second->xid;
}

HWND X11Display::WindowOfX(unsigned long xid) const {
    auto it = m_byX.find(xid);
    return it == m_byX.end() ? 0 : it->second;
}

bool X11Display::IsExposed(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    return it != m_windows.end() && it->second->exposed;
}

int X11Display::AddEventFilter(EventFilter filter) {
    const int id = m_nextFilter++;
    m_filters.emplace(id, std::move(filter));
    return id;
}

void X11Display::RemoveEventFilter(int id) { m_filters.erase(id); }

// ---- windows ----

void X11Display::WindowChanged(HWND hwnd, WindowChange change) {
    if (change == WindowChange::Created) {
        Create(hwnd);
        return;
    }
    if (change == WindowChange::Destroyed) {
        Destroy(hwnd);
        return;
    }
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    Win& w = *it->second;
    switch (change) {
    case WindowChange::Shown:
        if (!m_fromServer) ApplyShown(hwnd, w);
        break;
    case WindowChange::Bounds:
        if (!m_fromServer) {
            RECT r;
            GetWindowRect(hwnd, &r);
            Xlib().XMoveResizeWindow(m_dpy, w.xid, r.left, r.top, static_cast<unsigned>(std::max(1, r.right - r.left)),
                                     static_cast<unsigned>(std::max(1, r.bottom - r.top)));
        }
        break;
    case WindowChange::Style:
        ApplyStyle(hwnd, w, false);
        break;
    case WindowChange::Text:
        ApplyTitle(hwnd, w);
        break;
    case WindowChange::ZOrder:
        if (w.mapped) Xlib().XRaiseWindow(m_dpy, w.xid);
        break;
    case WindowChange::Activated:
        if (!m_fromServer) Activate(w);
        break;
    case WindowChange::Cursor:
        ApplyCursor(hwnd, w);
        break;
    case WindowChange::Capture:
        ApplyCapture(hwnd);
        break;
    default:
        break;
    }
}

void X11Display::Create(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    auto w = std::make_unique<Win>();
    w->hwnd = hwnd;
    XSetWindowAttributes attrs{};
    // Windows that never activate (popup menus, tool tips) are not the window manager's.
    const bool noActivate = (static_cast<uint32_t>(GetWindowLong(hwnd, GWL_EXSTYLE)) & WS_EX_NOACTIVATE) != 0;
    w->overrideRedirect = noActivate;
    attrs.override_redirect = noActivate ? True : False;
    // No background: the server leaves exposed areas alone until we put the kept frame there.
    attrs.background_pixmap = None;
    attrs.bit_gravity = NorthWestGravity;
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | EnterWindowMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
    w->xid =
        Xlib().XCreateWindow(m_dpy, m_root, r.left, r.top, static_cast<unsigned>(std::max(1, r.right - r.left)),
                             static_cast<unsigned>(std::max(1, r.bottom - r.top)), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixmap | CWBitGravity | CWEventMask | CWOverrideRedirect, &attrs);
    Atom protocols[] = {Intern("WM_DELETE_WINDOW"), Intern("_NET_WM_PING")};
    Xlib().XSetWMProtocols(m_dpy, w->xid, protocols, 2);
    XClassHint cls;
    char resName[] = "vantro";
    char resClass[] = "Vantro";
    cls.res_name = resName;
    cls.res_class = resClass;
    Xlib().XSetClassHint(m_dpy, w->xid, &cls);
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    Xlib().XSetWMHints(m_dpy, w->xid, &hints);
    // Our own coordinates are the user's: the window manager is asked to keep them.
    XSizeHints size{};
    size.flags = USPosition | PPosition;
    size.x = r.left;
    size.y = r.top;
    Xlib().XSetWMNormalHints(m_dpy, w->xid, &size);
    const long pid = static_cast<long>(::getpid());
    Xlib().XChangeProperty(m_dpy, w->xid, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(&pid), 1);
    // An owned window (a dialog, a message box) is its owner's transient: a window manager keeps
    // it above its owner, as raising the owner does here.
    const auto owner = m_windows.find(GetParent(hwnd));
    if (owner != m_windows.end()) Xlib().XSetTransientForHint(m_dpy, w->xid, owner->second->xid);
    m_byX[w->xid] = hwnd;
    Win& ref = *w;
    m_windows[hwnd] = std::move(w);
    ApplyStyle(hwnd, ref, true);
    ApplyTitle(hwnd, ref);
}

void X11Display::Destroy(HWND hwnd) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    Win& w = *it->second;
    FreeImage(w);
    Xlib().XDestroyWindow(m_dpy, w.xid);
    m_byX.erase(w.xid);
    m_windows.erase(it);
    Xlib().XFlush(m_dpy);
}

void X11Display::SetOverrideRedirect(HWND hwnd, bool on) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = on ? True : False;
    Xlib().XChangeWindowAttributes(m_dpy, it->second->xid, CWOverrideRedirect, &attrs);
    it->second->overrideRedirect = on;
}

void X11Display::ApplyShown(HWND hwnd, Win& w) {
    const bool visible = IsWindowVisible(hwnd);
    const bool minimized = IsIconic(hwnd);
    if (!visible) {
        if (w.mapped) {
            if (w.overrideRedirect) Xlib().XUnmapWindow(m_dpy, w.xid);
            else Xlib().XWithdrawWindow(m_dpy, w.xid, m_screen);
        }
        w.mapped = false;
        w.exposed = false;
        return;
    }
    if (minimized) {
        // Iconify asks the window manager; WM_STATE tells us when it is done.
        if (!w.mapped) {
            XWMHints hints{};
            hints.flags = InputHint | StateHint;
            hints.input = True;
            hints.initial_state = IconicState;
            Xlib().XSetWMHints(m_dpy, w.xid, &hints);
            Xlib().XMapWindow(m_dpy, w.xid);
            w.mapped = true;
        } else if (!w.iconic) {
            Xlib().XIconifyWindow(m_dpy, w.xid, m_screen);
        }
        return;
    }
    if (!w.mapped || w.iconic) {
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        Xlib().XSetWMHints(m_dpy, w.xid, &hints);
        Xlib().XMapRaised(m_dpy, w.xid);
        const bool wasMapped = w.mapped;
        w.mapped = true;
        // Activated while still hidden (a message box focuses its button before it shows): the
        // display learns of it only now. Left out, the keyboard stayed in the window before it
        // (the owner the box disables), whose late focus then took the activation back.
        if (!wasMapped && GetActiveWindow() == hwnd) Activate(w);
    }
}

void X11Display::SendWmState(Win& w, bool add, unsigned long a, unsigned long b) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w.xid;
    e.xclient.message_type = Intern("_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = add ? kNetWmStateAdd : kNetWmStateRemove;
    e.xclient.data.l[1] = static_cast<long>(a);
    e.xclient.data.l[2] = static_cast<long>(b);
    e.xclient.data.l[3] = 1;  // from an application
    Xlib().XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void X11Display::ApplyStyle(HWND hwnd, Win& w, bool initial) {
    const auto style = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
    const auto ex = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_EXSTYLE));
    // Borderless unless the window asks for a caption: the skinned windows draw their own frames.
    MotifHints motif{};
    motif.flags = 2;  // decorations given
    motif.decorations = (style & WS_CAPTION) == WS_CAPTION ? 1 : 0;
    Xlib().XChangeProperty(m_dpy, w.xid, Intern("_MOTIF_WM_HINTS"), Intern("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(&motif), 5);
    const bool tool = (ex & WS_EX_TOOLWINDOW) != 0 && (ex & WS_EX_APPWINDOW) == 0;
    const bool topmost = (ex & WS_EX_TOPMOST) != 0;
    const bool noActivate = (ex & WS_EX_NOACTIVATE) != 0;
    if (!w.mapped && noActivate != w.overrideRedirect) {
        // A control that makes itself unmanaged while it is being created (tool tips).
        XSetWindowAttributes attrs{};
        attrs.override_redirect = noActivate ? True : False;
        Xlib().XChangeWindowAttributes(m_dpy, w.xid, CWOverrideRedirect, &attrs);
        w.overrideRedirect = noActivate;
    }
    const Atom type = Intern(tool ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL");
    Xlib().XChangeProperty(m_dpy, w.xid, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(&type), 1);
    if (!w.mapped || initial) {
        // Before mapping the property is ours to set; the window manager reads it at map time.
        std::vector<Atom> states;
        if (topmost) states.push_back(Intern("_NET_WM_STATE_ABOVE"));
        if (tool) {
            states.push_back(Intern("_NET_WM_STATE_SKIP_TASKBAR"));
            states.push_back(Intern("_NET_WM_STATE_SKIP_PAGER"));
        }
        Xlib().XChangeProperty(m_dpy, w.xid, Intern("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    } else {
        // While mapped, the window manager owns the state: ask it for each change.
        const uint32_t changed = ex ^ w.exStyle;
        if (changed & WS_EX_TOPMOST) SendWmState(w, topmost, Intern("_NET_WM_STATE_ABOVE"), 0);
        if (changed & (WS_EX_TOOLWINDOW | WS_EX_APPWINDOW))
            SendWmState(w, tool, Intern("_NET_WM_STATE_SKIP_TASKBAR"), Intern("_NET_WM_STATE_SKIP_PAGER"));
    }
    w.exStyle = ex;
}

void X11Display::ApplyTitle(HWND hwnd, Win& w) {
    const std::string title = GetWindowText(hwnd);
    Xlib().XChangeProperty(m_dpy, w.xid, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // The legacy name for older window managers; Latin-1 is all it can say.
    std::string latin;
    for (size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        if (c < 0x80) latin += static_cast<char>(c);
        else if ((c & 0xE0) == 0xC0 && i + 1 < title.size()) {
            const uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(title[i + 1]) & 0x3Fu);
            latin += cp < 0x100 ? static_cast<char>(cp) : '?';
            ++i;
        } else if ((c & 0xC0) != 0x80) {
            latin += '?';
        }
    }
    Xlib().XChangeProperty(m_dpy, w.xid, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(latin.data()), static_cast<int>(latin.size()));
}

void X11Display::ApplyCursor(HWND /*hwnd*/, Win& w) {
    const HCURSOR id = GetCursor();
    unsigned shape;
    switch (id) {
    case 0:
        Xlib().XUndefineCursor(m_dpy, w.xid);
        return;
    case IDC_HAND:
    case 226:  // the program's link cursor is the desktop's hand
        shape = XC_hand2;
        break;
    case IDC_SIZENWSE:
        shape = XC_bottom_right_corner;
        break;
    case IDC_WAIT:
        shape = XC_watch;
        break;
    case IDC_IBEAM:
        shape = XC_xterm;
        break;
    case IDC_CROSS:
        shape = XC_crosshair;
        break;
    case IDC_SIZEALL:
        shape = XC_fleur;
        break;
    default:
        shape = XC_left_ptr;
        break;
    }
    auto it = m_cursors.find(shape);
    if (it == m_cursors.end()) it = m_cursors.emplace(shape, Xlib().XCreateFontCursor(m_dpy, shape)).first;
    Xlib().XDefineCursor(m_dpy, w.xid, it->second);
}

void X11Display::ApplyCapture(HWND hwnd) {
    const HWND capture = GetCapture();
    if (capture == 0) {
        Xlib().XUngrabPointer(m_dpy, CurrentTime);
        Xlib().XUngrabKeyboard(m_dpy, CurrentTime);
        Xlib().XFlush(m_dpy);
        return;
    }
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || !it->second->mapped) return;
    Xlib().XGrabPointer(m_dpy, it->second->xid, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                        GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // A popup menu takes the keyboard too: it has no focus of its own, and it may have been
    // opened from the tray while another program had the focus.
    if (it->second->overrideRedirect)
        Xlib().XGrabKeyboard(m_dpy, it->second->xid, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    else Xlib().XUngrabKeyboard(m_dpy, CurrentTime);
    Xlib().XFlush(m_dpy);
}

bool X11Display::HasWindowManager() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = Xlib().XGetWindowProperty(m_dpy, m_root, Intern("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                                                 XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data) Xlib().XFree(data);
    return found;
}

void X11Display::Activate(Win& w) {
    if (!w.mapped || w.overrideRedirect) return;
    if (HasWindowManager()) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w.xid;
        e.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // from an application
        e.xclient.data.l[1] = static_cast<long>(m_input.LastKeyTime());
        Xlib().XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        // Without a window manager the focus is ours to set; the map request went first.
        Xlib().XSetInputFocus(m_dpy, w.xid, RevertToParent, CurrentTime);
    }
    Xlib().XFlush(m_dpy);
}

void X11Display::SetShape(HWND hwnd, const std::vector<uint8_t>& mask, int32_t width, int32_t height) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    const Window xid = it->second->xid;
    if (mask.empty() || width <= 0 || height <= 0 ||
        mask.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
        Xlib().XShapeCombineMask(m_dpy, xid, ShapeBounding, 0, 0, None, ShapeSet);
        Xlib().XFlush(m_dpy);
        return;
    }
    // An XY bitmap, least significant bit first, rows padded to whole bytes.
    const size_t stride = (static_cast<size_t>(width) + 7) / 8;
    std::vector<char> bits(stride * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (mask[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)])
                bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x) / 8] |= static_cast<char>(1 << (x % 8));
    Pixmap pixmap = Xlib().XCreateBitmapFromData(m_dpy, xid, bits.data(), static_cast<unsigned>(width),
                                                 static_cast<unsigned>(height));
    Xlib().XShapeCombineMask(m_dpy, xid, ShapeBounding, 0, 0, pixmap, ShapeSet);
    Xlib().XFreePixmap(m_dpy, pixmap);
    Xlib().XFlush(m_dpy);
}

// ---- frames ----

void X11Display::FreeImage(Win& w) {
    w.frame.Free(m_dpy);
    w.hasFrame = false;
}

void X11Display::Present(HWND hwnd, const Bitmap& frame) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    Win& w = *it->second;
    const int width = frame.Width();
    const int height = frame.Height();
    if (!w.frame.Fits(width, height)) {
        w.hasFrame = false;
        if (!w.frame.Make(m_dpy, m_screen, width, height, &m_shmUsable, g_errors)) return;
    }
    w.frame.Fill(m_dpy, m_screen, frame, m_direct);
    w.hasFrame = true;
    if (w.mapped) PutRect(w, 0, 0, width, height);
}

void X11Display::PutRect(Win& w, int x, int y, int width, int height) {
    w.frame.Put(m_dpy, w.xid, m_gc, x, y, width, height);
}

// ---- screen and keys ----

RECT X11Display::ScreenRect() { return RECT{0, 0, DisplayWidth(m_dpy, m_screen), DisplayHeight(m_dpy, m_screen)}; }

RECT X11Display::WorkArea() {
    RECT area = ScreenRect();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The first desktop's area: x, y, width, height.
    if (Xlib().XGetWindowProperty(m_dpy, m_root, Intern("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL, &type, &format,
                                  &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count >= 4) {
        const long* v = reinterpret_cast<const long*>(data);
        if (v[2] > 0 && v[3] > 0)
            area = RECT{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[0] + v[2]),
                        static_cast<int32_t>(v[1] + v[3])};
    }
    if (data) Xlib().XFree(data);
    return area;
}

bool X11Display::IsKeyDownAsync(uint32_t vk) { return m_keyState.IsKeyDown(vk); }

// ---- events ----

bool X11Display::WaitForEvents(int timeoutMs) {
    ProcessEvents();
    epoll_event ev;
    return ::epoll_wait(m_epoll, &ev, 1, timeoutMs) > 0;
}

bool X11Display::SetClipboardText(const std::string& utf8) { return m_clipboard->Set(utf8); }

bool X11Display::GetClipboardText(std::string* utf8) { return m_clipboard->Get(utf8, m_options.clipboardWaitMs); }

bool X11Display::TrayIcon(uint32_t action, HWND owner, uint32_t id, uint32_t flags, uint32_t callbackMessage,
                          const Icon* icon, const std::string& tip) {
    return m_tray->Apply(action, owner, id, flags, callbackMessage, icon, tip);
}

unsigned long X11Display::TrayWindowOf(HWND owner, uint32_t id) const { return m_tray->WindowOf(owner, id); }

bool X11Display::ModalWait(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The thread's hook, read by swapping it out and back.
    const ThreadMessageHook hook = SetThreadMessageHook(nullptr);
    SetThreadMessageHook(hook);
    EnsureMessageQueue();
    for (;;) {
        ProcessEvents();
        if (done()) return true;
        MSG msg;
        if (PeekMessage(&msg, 0, 0, true)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(static_cast<intptr_t>(msg.wParam)));
                return false;
            }
            if (!hook || !hook(&msg)) DispatchMessage(&msg);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return done();
        pollfd fds[2] = {{m_epoll, POLLIN, 0}, {GetMessageQueueWakeFd(), POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(left));
    }
}

void X11Display::ProcessEvents() {
    if (g_sessionFd >= 0) {
        uint64_t count = 0;
        if (::read(g_sessionFd, &count, sizeof count) == sizeof count && count > 0) SessionEnd();
    }
    // XPending flushes our requests first, so the server has them before the loop sleeps.
    while (Xlib().XPending(m_dpy) > 0) {
        XEvent event;
        Xlib().XNextEvent(m_dpy, &event);
        Handle(event);
        // A click or a key may move the keyboard focus once its message is dispatched (a click in
        // another field, Tab, a button that opens a window). Keys go to the focus as it stands
        // when they are translated, so what was typed after it waits in Xlib's queue until the
        // message has run: type-ahead lands where the person put the focus, on a busy machine too.
        if ((event.type == ButtonPress || event.type == ButtonRelease || event.type == KeyPress) &&
            GetMessageCount() > 0)
            break;
    }
}

void X11Display::SessionEnd() {
    for (const auto& [hwnd, w] : m_windows) PostMessage(hwnd, WM_ENDSESSION, 1, 0);
}

void X11Display::Handle(XEvent& event) {
    for (auto it = m_filters.begin(); it != m_filters.end();) {
        // A filter may remove itself while it runs.
        auto current = it++;
        if (current->second(event)) return;
    }
    const HWND hwnd = WindowOfX(event.xany.window);
    if (hwnd == 0) return;
    auto wit = m_windows.find(hwnd);
    if (wit == m_windows.end()) return;
    Win& w = *wit->second;
    switch (event.type) {
    case Expose:
        w.exposed = true;
        if (w.hasFrame) PutRect(w, event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
        else if (event.xexpose.count == 0) InvalidateRect(hwnd, nullptr, true);
        break;
    case MapNotify:
        break;
    case UnmapNotify:
        w.exposed = false;
        break;
    case ConfigureNotify: {
        // Moves and sizes the window manager (or the user through it) made.
        int x = event.xconfigure.x;
        int y = event.xconfigure.y;
        if (!event.xconfigure.send_event) {
            Window child;
            Xlib().XTranslateCoordinates(m_dpy, w.xid, m_root, 0, 0, &x, &y, &child);
        }
        RECT r;
        GetWindowRect(hwnd, &r);
        if (x != r.left || y != r.top || event.xconfigure.width != r.right - r.left ||
            event.xconfigure.height != r.bottom - r.top) {
            m_fromServer = true;
            SetWindowPos(hwnd, 0, x, y, event.xconfigure.width, event.xconfigure.height, SWP_NOZORDER | SWP_NOACTIVATE);
            m_fromServer = false;
        }
        break;
    }
    case ClientMessage:
        if (event.xclient.message_type == Intern("WM_PROTOCOLS")) {
            const auto protocol = static_cast<Atom>(event.xclient.data.l[0]);
            if (protocol == Intern("WM_DELETE_WINDOW")) {
                DeliverClose(hwnd);
            } else if (protocol == Intern("_NET_WM_PING")) {
                XEvent reply = event;
                reply.xclient.window = m_root;
                Xlib().XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &reply);
            }
        }
        break;
    case PropertyNotify:
        if (event.xproperty.atom == Intern("WM_STATE")) HandleWmState(hwnd, w);
        break;
    case FocusIn:
    case FocusOut:
        HandleFocus(hwnd, w, event);
        break;
    case KeyPress:
    case KeyRelease:
        m_input.Key(hwnd, event);
        break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case EnterNotify:
        m_input.Button(hwnd, event);
        break;
    default:
        break;
    }
}

void X11Display::HandleWmState(HWND hwnd, Win& w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (Xlib().XGetWindowProperty(m_dpy, w.xid, Intern("WM_STATE"), 0, 2, False, AnyPropertyType, &type, &format,
                                  &count, &after, &data) == Success &&
        format == 32 && count >= 1)
        state = reinterpret_cast<const long*>(data)[0];
    if (data) Xlib().XFree(data);
    const bool iconic = state == IconicState;
    if (iconic == w.iconic) return;
    w.iconic = iconic;
    if (state == WithdrawnState) return;
    m_fromServer = true;
    if (iconic && !IsIconic(hwnd)) ShowWindow(hwnd, SW_MINIMIZE);
    if (!iconic && IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    m_fromServer = false;
}

void X11Display::HandleFocus(HWND hwnd, const Win& w, XEvent& event) {
    const XFocusChangeEvent& f = event.xfocus;
    // Grabs (a popup menu's keyboard grab) and pointer-only focus do not change activation.
    if (f.mode == NotifyGrab || f.mode == NotifyUngrab || f.detail == NotifyPointer || f.detail == NotifyInferior)
        return;
    // The focus reached a window we have hidden since (activated and at once hidden into the
    // tray): the unmap takes it away again, and nobody brought the window forward. Taken for an
    // activation, it looked like another program's and brought the phone back out of the tray.
    if (event.type == FocusIn && !w.mapped) return;
    m_fromServer = true;
    if (event.type == FocusIn) {
        // WM_ACTIVATE then names the window that lost it (ours or none).
        if (GetActiveWindow() != hwnd) SetActiveWindow(hwnd);
    } else if (GetActiveWindow() == hwnd) {
        // Focus moving to another of our windows arrives as a FocusIn behind this (not always in
        // the same read): let that one activate, so both sides learn who the other window is.
        Window focus = 0;
        int revert = 0;
        Xlib().XGetInputFocus(m_dpy, &focus, &revert);
        if (WindowOfX(focus) == 0) SetActiveWindow(0);
    }
    m_fromServer = false;
}

}  // namespace vplat
