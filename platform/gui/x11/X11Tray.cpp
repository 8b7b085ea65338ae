#include "platform/gui/x11/X11Tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "platform/gui/x11/XlibApi.h"

namespace vplat {

namespace {

constexpr long kRequestDock = 0;
constexpr long kXEmbedMapped = 1;
constexpr unsigned kDefaultSize = 22;

}  // namespace

struct X11Tray::TrayIconRec {
    HWND owner = 0;
    uint32_t id = 0;
    uint32_t callback = 0;
    Window xid = 0;
    Window manager = 0;  // the tray it was docked with
    std::unique_ptr<Bitmap> color;
    std::vector<uint8_t> opaque;  // 1 where the icon covers the tray
    std::string tip;
    // Double-clicks, as the owner's windows get them.
    Time lastPress = 0;
    int lastX = -100;
    int lastY = -100;
};

X11Tray::X11Tray(X11Display& display) : m_display(display) {
    m_filter = m_display.AddEventFilter([this](XEvent& e) { return OnEvent(e); });
    Display* dpy = m_display.Connection();
    m_selection = m_display.Intern(("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy))).c_str());
    // A manager announces itself to the root window's structure listeners; what the root already
    // reports to us stays.
    XWindowAttributes root{};
    if (Xlib().XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root))
        Xlib().XSelectInput(dpy, DefaultRootWindow(dpy), root.your_event_mask | StructureNotifyMask);
}

X11Tray::~X11Tray() {
    m_display.RemoveEventFilter(m_filter);
    for (auto& [key, rec] : m_icons) Xlib().XDestroyWindow(m_display.Connection(), rec->xid);
}

unsigned long X11Tray::WindowOf(HWND owner, uint32_t id) const {
    auto it = m_icons.find({owner, id});
    return it == m_icons.end() ? 0 : it->second->xid;
}

void X11Tray::Remove(std::pair<HWND, uint32_t> key) {
    auto it = m_icons.find(key);
    if (it == m_icons.end()) return;
    Xlib().XDestroyWindow(m_display.Connection(), it->second->xid);
    m_icons.erase(it);
    Xlib().XFlush(m_display.Connection());
}

bool X11Tray::Apply(uint32_t action, HWND owner, uint32_t id, uint32_t flags, uint32_t callback, const Icon* icon,
                    const std::string& tip) {
    Display* dpy = m_display.Connection();
    const std::pair<HWND, uint32_t> key{owner, id};
    if (action == NIM_DELETE) {
        const bool known = m_icons.count(key) != 0;
        m_askers.erase(owner);
        Remove(key);
        return known;
    }
    TrayIconRec* rec = nullptr;
    if (action == NIM_ADD) {
        if (m_icons.count(key)) return false;
        m_askers.insert(owner);
        const Window manager = Xlib().XGetSelectionOwner(dpy, m_selection);
        if (manager == None) return false;
        auto made = std::make_unique<TrayIconRec>();
        made->owner = owner;
        made->id = id;
        made->manager = manager;
        XSetWindowAttributes attrs{};
        attrs.background_pixmap = ParentRelative;  // transparent pixels show the tray
        attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        made->xid =
            Xlib().XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, kDefaultSize, kDefaultSize, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attrs);
        const long info[2] = {0, kXEmbedMapped};  // protocol version 0, map me once docked
        const Atom xembed = m_display.Intern("_XEMBED_INFO");
        Xlib().XChangeProperty(dpy, made->xid, xembed, xembed, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(info), 2);
        // Trays built on an XEmbed socket size the icon from its normal hints, and give a window
        // without them a single pixel.
        XSizeHints hints{};
        hints.flags = PMinSize | PBaseSize;
        hints.min_width = hints.base_width = static_cast<int>(kDefaultSize);
        hints.min_height = hints.base_height = static_cast<int>(kDefaultSize);
        Xlib().XSetWMNormalHints(dpy, made->xid, &hints);
        // The manager's end is watched too: a tray that goes away takes the icon with it.
        XWindowAttributes watched{};
        if (Xlib().XGetWindowAttributes(dpy, manager, &watched))
            Xlib().XSelectInput(dpy, manager, watched.your_event_mask | StructureNotifyMask);
        rec = made.get();
        m_icons.emplace(key, std::move(made));
    } else {
        auto it = m_icons.find(key);
        if (it == m_icons.end()) return false;
        rec = it->second.get();
    }
    if (flags & NIF_MESSAGE) rec->callback = callback;
    if ((flags & NIF_ICON) && icon) {
        rec->color = std::make_unique<Bitmap>(icon->Width(), icon->Height(), false);
        rec->opaque.assign(static_cast<size_t>(icon->Width()) * static_cast<size_t>(icon->Height()), 0);
        // _NET_WM_ICON: width, height, then ARGB rows; trays that draw the icon themselves read it.
        std::vector<long> argb{icon->Width(), icon->Height()};
        for (int32_t y = 0; y < icon->Height(); ++y)
            for (int32_t x = 0; x < icon->Width(); ++x) {
                rec->color->Set(x, y, icon->Color().At(x, y));
                const bool transparent = icon->Transparent(x, y);
                rec->opaque[static_cast<size_t>(y) * static_cast<size_t>(icon->Width()) + static_cast<size_t>(x)] =
                    transparent ? 0 : 1;
                argb.push_back(transparent ? 0 : static_cast<long>(0xFF000000u | (icon->Color().At(x, y) & 0xFFFFFFu)));
            }
        Xlib().XChangeProperty(dpy, rec->xid, m_display.Intern("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(argb.data()), static_cast<int>(argb.size()));
    }
    if (flags & NIF_TIP) {
        // Trays show the icon window's name as its tip.
        rec->tip = tip;
        Xlib().XChangeProperty(dpy, rec->xid, m_display.Intern("_NET_WM_NAME"), m_display.Intern("UTF8_STRING"), 8,
                               PropModeReplace, reinterpret_cast<const unsigned char*>(tip.data()),
                               static_cast<int>(tip.size()));
    }
    if (action == NIM_ADD) {
        // Docking is asked for last: a tray reads the icon's picture and name as it takes the
        // window, and the server may serve the tray between our requests.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = rec->manager;
        e.xclient.message_type = m_display.Intern("_NET_SYSTEM_TRAY_OPCODE");
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = kRequestDock;
        e.xclient.data.l[2] = static_cast<long>(rec->xid);
        Xlib().XSendEvent(dpy, rec->manager, False, NoEventMask, &e);
    }
    if (action == NIM_MODIFY) Paint(*rec);
    Xlib().XFlush(dpy);
    return true;
}

void X11Tray::Paint(TrayIconRec& rec) {
    Display* dpy = m_display.Connection();
    XWindowAttributes a;
    if (!Xlib().XGetWindowAttributes(dpy, rec.xid, &a) || a.map_state != IsViewable) return;
    Xlib().XClearWindow(dpy, rec.xid);
    if (!rec.color || a.width <= 0 || a.height <= 0) return;
    const int w = a.width;
    const int h = a.height;
    const int iw = rec.color->Width();
    const int ih = rec.color->Height();
    // Nearest-neighbour scaling to the size the tray gave us; a clip mask keeps the tray's
    // background where the icon is transparent.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    std::vector<char> mask(stride * static_cast<size_t>(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x * iw / w;
            const int sy = y * ih / h;
            pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = rec.color->At(sx, sy);
            if (rec.opaque[static_cast<size_t>(sy) * static_cast<size_t>(iw) + static_cast<size_t>(sx)])
                mask[static_cast<size_t>(y) * stride + static_cast<size_t>(x) / 8] |= static_cast<char>(1 << (x % 8));
        }
    XImage* img = Xlib().XCreateImage(dpy, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0,
                                      reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w),
                                      static_cast<unsigned>(h), 32, w * 4);
    if (!img) return;
    if (img->bits_per_pixel != 32 || img->red_mask != 0xFF0000) {
        // Screens that are not 24-bit true colour keep the tray's background (not drawn yet).
        img->data = nullptr;
        XDestroyImage(img);
        return;
    }
    Pixmap clip =
        Xlib().XCreateBitmapFromData(dpy, rec.xid, mask.data(), static_cast<unsigned>(w), static_cast<unsigned>(h));
    GC gc = Xlib().XCreateGC(dpy, rec.xid, 0, nullptr);
    Xlib().XSetClipMask(dpy, gc, clip);
    Xlib().XPutImage(dpy, rec.xid, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    Xlib().XFreeGC(dpy, gc);
    Xlib().XFreePixmap(dpy, clip);
    img->data = nullptr;
    XDestroyImage(img);
    Xlib().XFlush(dpy);
}

void X11Tray::TellTrayChanged(HWND owner) {
    const uint32_t created = RegisterWindowMessage("TaskbarCreated");
    if (created != 0 && IsWindow(owner)) PostMessage(owner, created, 0, 0);
}

void X11Tray::OnManagerGone(unsigned long manager) {
    std::vector<std::pair<HWND, uint32_t>> keys;
    for (const auto& [key, rec] : m_icons)
        if (rec->manager == manager) keys.push_back(key);
    for (const auto& key : keys) {
        Remove(key);
        TellTrayChanged(key.first);
    }
}

void X11Tray::OnNewManager(unsigned long manager) {
    // Icons docked with this very manager (it announced itself just after they were added) stay.
    std::vector<std::pair<HWND, uint32_t>> keys;
    for (const auto& [key, rec] : m_icons)
        if (rec->manager != manager) keys.push_back(key);
    for (const auto& key : keys) Remove(key);
    const uint32_t created = RegisterWindowMessage("TaskbarCreated");
    if (created == 0) return;
    for (HWND owner : m_askers) {
        bool docked = false;
        for (const auto& [key, rec] : m_icons) docked = docked || key.first == owner;
        if (!docked && IsWindow(owner)) PostMessage(owner, created, 0, 0);
    }
}

bool X11Tray::OnEvent(XEvent& e) {
    if (e.type == ClientMessage && e.xclient.window == DefaultRootWindow(m_display.Connection()) &&
        e.xclient.message_type == m_display.Intern("MANAGER") &&
        static_cast<unsigned long>(e.xclient.data.l[1]) == m_selection) {
        OnNewManager(static_cast<unsigned long>(e.xclient.data.l[2]));
        return false;  // others may watch for managers too
    }
    if (e.type == DestroyNotify) {
        bool manager = false;
        for (const auto& [key, r] : m_icons) manager = manager || r->manager == e.xdestroywindow.window;
        if (manager) {
            OnManagerGone(e.xdestroywindow.window);
            return false;
        }
    }
    TrayIconRec* rec = nullptr;
    for (auto& [key, r] : m_icons)
        if (r->xid == e.xany.window) rec = r.get();
    if (!rec) return false;
    switch (e.type) {
    case Expose:
        if (e.xexpose.count == 0) Paint(*rec);
        break;
    case ConfigureNotify:
    case MapNotify:
        Paint(*rec);
        break;
    case DestroyNotify: {
        // The tray went away with our window in it: the owner hears of it as of a new tray, and
        // finds none to add its icon to.
        const HWND owner = rec->owner;
        m_icons.erase({rec->owner, rec->id});
        TellTrayChanged(owner);
        break;
    }
    case MotionNotify:
        SetCursorPosition(POINT{e.xmotion.x_root, e.xmotion.y_root});
        if (rec->callback) PostMessage(rec->owner, rec->callback, rec->id, WM_MOUSEMOVE);
        break;
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = e.xbutton;
        // The owner shows its menu at the cursor: GetCursorPos must say where the click was.
        SetCursorPosition(POINT{b.x_root, b.y_root});
        const bool press = e.type == ButtonPress;
        uint32_t message = 0;
        if (b.button == Button1) {
            message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            if (press) {
                const bool pairs = b.time - rec->lastPress <= 500 && std::abs(b.x - rec->lastX) <= 4 &&
                                   std::abs(b.y - rec->lastY) <= 4;
                if (pairs) message = WM_LBUTTONDBLCLK;
                rec->lastPress = pairs ? 0 : b.time;
                rec->lastX = b.x;
                rec->lastY = b.y;
            }
        } else if (b.button == Button3) {
            message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        }
        if (message && rec->callback) PostMessage(rec->owner, rec->callback, rec->id, static_cast<intptr_t>(message));
        break;
    }
    default:
        break;
    }
    return true;
}

}  // namespace vplat
