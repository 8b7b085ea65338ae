/*
 * Serves and reads the X CLIPBOARD selection as UTF-8 text through a hidden 1 x 1 input-only
 * window. Set keeps the text and takes ownership. The event filter registered in the constructor
 * sends SelectionRequest to Serve, drops the text on SelectionClear, and sets the flags that
 * Convert waits on with the display's ModalWait on SelectionNotify and PropertyNotify. Get returns
 * its own text when it owns the selection, else asks the owner for UTF8_STRING and then Latin-1
 * STRING, reading large answers piece by piece through INCR. The flags are plain members, set by
 * the filter while ModalWait runs the display's events on the calling thread.
 */
#include "platform/gui/x11/X11Clipboard.h"
#include "platform/gui/x11/XlibApi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>

namespace vplat {

namespace {

// One output byte per UTF-8 sequence: two-byte sequences are decoded, and longer ones become '?'.
// E.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, and a three-byte sequence gives '?'.
std::string Latin1FromUtf8(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0) {
            // A value past 0xFF, so the four bytes become one '?'.
            cp = 0x110000;
            n = 4;
        } else if (c >= 0xE0) {
            cp = 0x10000;
            n = 3;
        } else if (c >= 0xC0 && i + 1 < utf8.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            n = 2;
        }
        out += cp < 0x100 ? static_cast<char>(cp) : '?';
        i += n;
    }
    return out;
}

std::string Utf8FromLatin1(const std::string& latin) {
    std::string out;
    for (unsigned char c : latin) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // E.g. 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

X11Clipboard::X11Clipboard(X11Display& display) : m_display(display) {
    Display* dpy = m_display.Connection();
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    // Never mapped; it exists to own the selection, receive converted values, and, through
    // PropertyChangeMask, hear of INCR pieces.
    m_window = Xlib().XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                    CWEventMask, &attrs);
    // The filter captures this; the destructor removes it before destroying the window.
    m_filter = m_display.AddEventFilter([this](XEvent& e) { return OnEvent(e); });
}

X11Clipboard::~X11Clipboard() {
    m_display.RemoveEventFilter(m_filter);
    Xlib().XDestroyWindow(m_display.Connection(), m_window);
}

bool X11Clipboard::Set(const std::string& utf8) {
    Display* dpy = m_display.Connection();
    m_text = utf8;
    const Atom clipboard = m_display.Intern("CLIPBOARD");
    Xlib().XSetSelectionOwner(dpy, clipboard, m_window, CurrentTime);
    // Succeeds only if the server now names this window as owner; the text is kept either way.
    return Xlib().XGetSelectionOwner(dpy, clipboard) == m_window;
}

bool X11Clipboard::OnEvent(XEvent& e) {
    switch (e.type) {
    case SelectionRequest:
        // Returning false lets events for other windows reach the remaining filters and the
        // display.
        if (e.xselectionrequest.owner != m_window) return false;
        Serve(e);
        return true;
    case SelectionClear:
        if (e.xselectionclear.window != m_window) return false;
        m_text.clear();  // another program holds the clipboard now
        return true;
    case SelectionNotify:
        if (e.xselection.requestor != m_window) return false;
        m_notified = true;
        // None here means the owner refused; Convert then fails.
        m_notifiedProperty = e.xselection.property;
        return true;
    case PropertyNotify:
        if (e.xproperty.window != m_window) return false;
        // Deletions (including this window's own reads) are ignored; only new values signal a
        // piece.
        if (e.xproperty.state == PropertyNewValue) m_newValue = true;
        return true;
    default:
        return false;
    }
}

void X11Clipboard::Serve(XEvent& e) {
    Display* dpy = m_display.Connection();
    const XSelectionRequestEvent& r = e.xselectionrequest;
    // Old clients name no property: the target's name is used.
    const Atom property = r.property != None ? r.property : r.target;
    const Atom utf8 = m_display.Intern("UTF8_STRING");
    const Atom targets = m_display.Intern("TARGETS");
    const Atom text = m_display.Intern("TEXT");
    // Requests for any other selection, such as PRIMARY, are refused below.
    bool served = r.selection == m_display.Intern("CLIPBOARD");
    // Whatever fits one request; texts beyond it (megabytes) are refused rather than sent in pieces.
    const size_t maxBytes =
        static_cast<size_t>(Xlib().XExtendedMaxRequestSize(dpy) ? Xlib().XExtendedMaxRequestSize(dpy)
                                                                : Xlib().XMaxRequestSize(dpy)) *
            4 -
        1024;
    // XMaxRequestSize counts 4-byte units, hence the times 4, less 1024 bytes for the request's
    // own fields; e.g. 65535 units allow 261116 bytes. TARGETS lists the four forms served as
    // 32-bit atoms.
    if (served && r.target == targets) {
        const Atom list[] = {targets, utf8, text, XA_STRING};
        Xlib().XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(list), 4);
    } else if (served && (r.target == utf8 || r.target == text) && m_text.size() <= maxBytes) {
        Xlib().XChangeProperty(dpy, r.requestor, property, utf8, 8, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(m_text.data()), static_cast<int>(m_text.size()));
    } else if (served && r.target == XA_STRING && m_text.size() <= maxBytes) {
        // The size check above uses the UTF-8 length, which is never shorter than the Latin-1
        // result.
        const std::string latin = Latin1FromUtf8(m_text);
        Xlib().XChangeProperty(dpy, r.requestor, property, XA_STRING, 8, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(latin.data()), static_cast<int>(latin.size()));
    } else {
        // An unknown target or an oversized text gets a refusal.
        served = false;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    // A None property tells the requestor the conversion failed.
    reply.xselection.property = served ? property : None;
    reply.xselection.time = r.time;
    // An empty event mask sends the event to the client that created the requestor window.
    Xlib().XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
    // Serve runs inside event processing, so the reply is flushed now rather than waiting for the
    // next request.
    Xlib().XFlush(dpy);
}

bool X11Clipboard::Get(std::string* utf8, int timeoutMs) {
    Display* dpy = m_display.Connection();
    const Atom clipboard = m_display.Intern("CLIPBOARD");
    const Window owner = Xlib().XGetSelectionOwner(dpy, clipboard);
    // No owner: false, and *utf8 is left unchanged.
    if (owner == None) return false;
    if (owner == m_window) {
        *utf8 = m_text;
        return true;
    }
    std::string got;
    // Each Convert may wait up to timeoutMs, so the STRING fallback can double the total wait.
    if (Convert(m_display.Intern("UTF8_STRING"), &got, timeoutMs)) {
        *utf8 = std::move(got);
        return true;
    }
    if (Convert(XA_STRING, &got, timeoutMs)) {
        *utf8 = Utf8FromLatin1(got);
        return true;
    }
    return false;
}

bool X11Clipboard::Convert(unsigned long target, std::string* out, int timeoutMs) {
    Display* dpy = m_display.Connection();
    const Atom property = m_display.Intern("VANTRO_CLIPBOARD");
    // Deleted first so a leftover value is not taken for the answer, and so the owner's write
    // raises a new-value notification.
    Xlib().XDeleteProperty(dpy, m_window, property);
    // Cleared before the request, so only this request's SelectionNotify ends the wait.
    m_notified = false;
    Xlib().XConvertSelection(dpy, m_display.Intern("CLIPBOARD"), target, property, m_window, CurrentTime);
    Xlib().XFlush(dpy);
    // Fails on timeout, on WM_QUIT inside the wait, or on refusal.
    if (!m_display.ModalWait([this] { return m_notified; }, timeoutMs) || m_notifiedProperty == None) return false;

    // Reads the property (up to the limit) and deletes it (which, during INCR, asks for the next
    // piece).
    auto read = [&](Atom* type, std::string* data) {
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* bytes = nullptr;
        // kMaxText / 4 32-bit units is kMaxText bytes. True deletes the property after reading.
        if (Xlib().XGetWindowProperty(dpy, m_window, property, 0, static_cast<long>(kMaxText / 4), True,
                                      AnyPropertyType, type, &format, &count, &after, &bytes) != Success)
            return false;
        // A value past the limit gives its start (what is beyond is not read).
        (void)after;
        // Values not in 8-bit format read as empty.
        if (bytes && format == 8) data->assign(reinterpret_cast<const char*>(bytes), count);
        else data->clear();
        if (bytes) Xlib().XFree(bytes);
        return true;
    };
    Atom type = None;
    std::string data;
    // Cleared before the first read deletes the property, so only pieces the owner writes after
    // that deletion count.
    m_newValue = false;
    if (!read(&type, &data)) return false;
    if (type != m_display.Intern("INCR")) {
        *out = std::move(data);
        // Any type other than the target, UTF8_STRING or STRING reports failure, though its bytes
        // are still stored in *out.
        return type == target || type == m_display.Intern("UTF8_STRING") || type == XA_STRING;
    }
    // In pieces: each new value is read and deleted until an empty one ends the transfer. The
    // wait is for each piece, not the whole: a large text in small pieces takes longer than one
    // wait while the owner keeps sending. A text past the limit keeps its start (a paste takes
    // only its start), and the rest is not asked for.
    out->clear();
    for (;;) {
        // A timeout or WM_QUIT abandons the transfer, leaving *out empty or partly filled.
        if (!m_display.ModalWait([this] { return m_newValue; }, timeoutMs)) return false;
        m_newValue = false;
        std::string piece;
        if (!read(&type, &piece)) return false;
        // An empty piece with a real type ends the transfer; a missing property (type None) keeps
        // waiting.
        if (piece.empty() && type != None) return true;
        if (out->size() + piece.size() >= kMaxText) {
            // E.g. with kMaxText − 10 bytes already held and a 100-byte piece, 10 bytes are
            // appended.
            out->append(piece, 0, kMaxText - out->size());
            return true;
        }
        *out += piece;
    }
}

}  // namespace vplat
