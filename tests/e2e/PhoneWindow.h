#pragma once
// The phone's window on a private X server, as a person sees and handles it: found by its
// title, captured as pixels, clicked, typed at and dragged through XTest. Where to click comes
// from the built-in skin's rectangles, read the way the program's skin loader reads them.
// Include after GoogleTest: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/x11/X11Fixture.h"
#include "support/PeerProcess.h"

namespace vtest {

// How long a test waits for what a key or a click must change in a window: as long as a loaded
// machine makes it, bounded only by the test's own time-out (300 s), never a fixed time to look.
inline constexpr std::chrono::seconds kScreenReaction{120};
// The main window's title, by which a test finds the phone on the screen.
inline constexpr const char* kPhoneTitle = "Dialbeck Vantro";

// The built-in skin as the program reads it: rectangles from the built-in settings, bitmaps from
// the compiled-in resources.
class BuiltInSkin {
public:
    BuiltInSkin() {
        CQspSettingsStore::SetInstance(&m_store);
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        if (text != nullptr) QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        LbHeapFree(&text);
        QspRegisterSkinResources();
    }
    ~BuiltInSkin() { CQspSettingsStore::SetInstance(nullptr); }
    BuiltInSkin(const BuiltInSkin&) = delete;
    BuiltInSkin& operator=(const BuiltInSkin&) = delete;
    // (Starting a phone points the store instance elsewhere for a moment: take it back first.)
    TQspSettingRect Rect(const char* name) {
        CQspSettingsStore::SetInstance(&m_store);
        return QspGetSettingRect(CLbString(name));
    }
    // 0xRRGGBB of a colour section.
    uint32_t Colour(const std::string& section) {
        CQspSettingsStore::SetInstance(&m_store);
        auto part = [&](const char* c) {
            return static_cast<uint32_t>(QspGetSettingInt(CLbString((section + ":" + c).c_str()), 0)) & 0xFF;
        };
        return (part("r") << 16) | (part("g") << 8) | part("b");
    }
    std::string Text(const char* key) {
        CQspSettingsStore::SetInstance(&m_store);
        return QspGetSettingString(CLbString(key), CLbString()).GetUTF8();
    }

private:
    CQspSettingsStore m_store;
};

// While it lives, an Xlib error (a window that went between listing it and asking about it, as a
// closing menu does) is no reason to end the test program.
class XErrorsIgnored {
public:
    XErrorsIgnored() : m_previous(XSetErrorHandler(&Ignore)) {}
    ~XErrorsIgnored() { XSetErrorHandler(m_previous); }
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

private:
    static int Ignore(Display*, XErrorEvent*) { return 0; }
    XErrorHandler m_previous;
};

// The viewable top-level window of that name; 0 when none.
inline Window FindTopLevel(Display* dpy, const char* name) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        XWindowAttributes a;
        if (XFetchName(dpy, children[i], &title) && title != nullptr) {
            if (std::string(title) == name && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

inline bool IsMapped(Display* dpy, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// Whether two captures are the same picture, pixel for pixel.
inline bool SamePicture(const vplat::Bitmap& a, const vplat::Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.At(x, y) != b.At(x, y)) return false;
    return true;
}

// How many pixels of the picture's rectangle (as far as it lies in the picture) pass `test`.
template <typename Test>
inline size_t CountPixelsWhere(const vplat::Bitmap& picture, const TQspSettingRect& r, Test test) {
    size_t n = 0;
    for (int32_t y = std::max(0, r.y); y < std::min(picture.Height(), r.y + r.height); ++y)
        for (int32_t x = std::max(0, r.x); x < std::min(picture.Width(), r.x + r.width); ++x)
            n += test(picture.At(x, y));
    return n;
}

// How many pixels of the picture's rectangle have exactly the colour `rgb`.
inline size_t CountPixelsIn(const vplat::Bitmap& picture, const TQspSettingRect& r, uint32_t rgb) {
    return CountPixelsWhere(picture, r, [rgb](uint32_t c) { return c == rgb; });
}

// How many pixels of the picture have exactly the colour `rgb`.
inline size_t CountPixels(const vplat::Bitmap& picture, uint32_t rgb) {
    return CountPixelsIn(picture, TQspSettingRect{0, 0, picture.Width(), picture.Height()}, rgb);
}

// Whether the keyboard focus is in the window `w` (on it or on one of its children): where a
// person's next key goes. A window is mapped a moment before the phone gives it the focus.
inline bool HasFocus(Display* dpy, Window w) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    while (focus != 0 && focus != PointerRoot && focus != w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        focus = parent;
    }
    return focus == w;
}

// Which window holds the keyboard focus, for a failure's message: the title of the top-level
// window it is in ("none", "the root" when it is in no window of a client).
inline std::string FocusOwner(Display* dpy) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == 0) return "none";
    if (focus == PointerRoot || focus == DefaultRootWindow(dpy)) return "the root";
    for (Window w = focus;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return "a window that is gone";
        if (children) XFree(children);
        if (parent == root) {
            char* title = nullptr;
            std::string name = "an untitled window";
            if (XFetchName(dpy, w, &title) && title != nullptr) {
                name = std::string("\"") + title + "\"";
                XFree(title);
            }
            return name;
        }
        w = parent;
    }
}

// Where the window's top-left corner is on the screen.
inline bool WindowOrigin(Display* dpy, Window w, int* x, int* y) {
    Window child = 0;
    return XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, x, y, &child);
}

// What the screen shows of the window, as 0xRRGGBB pixels.
inline std::unique_ptr<vplat::Bitmap> Capture(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return nullptr;
    return x11test::CaptureWindow(dpy, w, a.width, a.height);
}

// Colours the program's own dialogs and text windows paint: the dialog face, the white of a text
// field, black text.
inline constexpr uint32_t kDialogFace = 0xF0F0F0;
inline constexpr uint32_t kFieldWhite = 0xFFFFFF;
inline constexpr uint32_t kTextBlack = 0x000000;

// Waits until the window shows its own painting: `background` over at least `share` of it and
// some black text on that. A window mapped but not yet painted shows what lay beneath it (the
// phone, another window), so a picture taken on a weaker sign may be of something else. The last
// capture is left in *shown.
inline bool WaitPainted(Display* dpy, Window w, uint32_t background, double share,
                        std::unique_ptr<vplat::Bitmap>* shown) {
    return WaitFor(
        [&] {
            *shown = Capture(dpy, w);
            if (!*shown) return false;
            const double area = static_cast<double>((*shown)->Width()) * (*shown)->Height();
            return CountPixels(**shown, background) >= share * area && CountPixels(**shown, kTextBlack) > 20;
        },
        kScreenReaction);
}

// Share of the rectangle's pixels where two pictures agree.
inline double Matching(const vplat::Bitmap& shown, const vplat::Bitmap& other, const TQspSettingRect& r) {
    int same = 0, all = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x, ++all)
            if (shown.At(x, y) == other.At(x, y)) ++same;
    return all == 0 ? 0.0 : static_cast<double>(same) / all;
}

// Moves the pointer to a point of the window (window coordinates).
inline void PointAt(Display* dpy, Window w, int wx, int wy) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), wx, wy, &x, &y, &child);
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

// A left click in the middle of the rectangle.
inline void Click(Display* dpy, Window w, const TQspSettingRect& r) {
    PointAt(dpy, w, r.x + r.width / 2, r.y + r.height / 2);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

// Presses and releases the keys of the keysyms in turn, as typing on the keyboard does; false
// when the server's keymap has no key for one.
inline bool TypeKeys(Display* dpy, std::initializer_list<KeySym> keys) {
    for (KeySym key : keys) {
        const KeyCode code = XKeysymToKeycode(dpy, key);
        if (code == 0) return false;
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    }
    XFlush(dpy);
    return true;
}

// Types printable ASCII as a keyboard does, with Shift where the character needs it. Keys go to
// wherever the server has the focus: no focus is given, as a person gives none between keys.
inline bool TypeText(Display* dpy, const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    for (char c : text) {
        // Latin-1 keysyms are the characters' own codes.
        const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0 || shift == 0) return false;
        const bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
        if (shifted) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    }
    XFlush(dpy);
    return true;
}

// A key pressed once the person saw what the last one did: true when the window changed.
inline bool KeyAndWait(Display* dpy, Window w, KeySym key) {
    std::unique_ptr<vplat::Bitmap> before = Capture(dpy, w);
    if (before == nullptr || !TypeKeys(dpy, {key})) return false;
    return WaitFor(
        [&] {
            std::unique_ptr<vplat::Bitmap> now = Capture(dpy, w);
            return now != nullptr && !SamePicture(*now, *before);
        },
        kScreenReaction);
}

// The file name's box of the phone's file dialogs ("Open", "Save As"), a few pixels inside its
// frame: the dialog's layout is in its own units (260 by 200, the box at 60, 133, 193 by 12), which
// scale with its font to the window's size.
inline TQspSettingRect FileNameBox(Display* dpy, Window dialog) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, dialog, &a)) return TQspSettingRect{0, 0, 0, 0};
    return TQspSettingRect{a.width * 60 / 260 + 2, a.height * 133 / 200 + 2, a.width * 193 / 260 - 4,
                           a.height * 12 / 200 - 4};
}

// How many pixels of the picture's rectangle are dark, as text is (smoothed text is black only
// in its stems).
inline size_t CountDarkPixelsIn(const vplat::Bitmap& picture, const TQspSettingRect& r) {
    return CountPixelsWhere(picture, r, [](uint32_t c) {
        return ((c >> 16) & 0xFF) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
    });
}

// Types the name into the file dialog, which has the keyboard, and waits until its file name box
// itself shows the text: the dialog keeps the focus, the box is still its white field, and it
// holds more dark text than before, two pixels at least for each character typed. A window that
// came over the dialog, or a blinking caret, changes the dialog's picture too, but shows no typed
// name in the box.
// What the box last showed is told in *seen.
inline bool TypeFileName(Display* dpy, Window dialog, const std::string& name, std::string* seen = nullptr) {
    const TQspSettingRect box = FileNameBox(dpy, dialog);
    if (box.width <= 0 || box.height <= 0) return false;
    const size_t area = static_cast<size_t>(box.width) * static_cast<size_t>(box.height);
    // A dialog just mapped may not have painted yet: the box is counted once it shows its field.
    size_t darkBefore = 0;
    const bool painted = WaitFor(
        [&] {
            std::unique_ptr<vplat::Bitmap> before = Capture(dpy, dialog);
            if (before == nullptr || CountPixelsIn(*before, box, kFieldWhite) * 2 < area) return false;
            darkBefore = CountDarkPixelsIn(*before, box);
            return true;
        },
        kScreenReaction);
    if (!painted || !TypeText(dpy, name)) return false;
    return WaitFor(
        [&] {
            std::unique_ptr<vplat::Bitmap> now = Capture(dpy, dialog);
            if (now == nullptr) return false;
            const bool focused = HasFocus(dpy, dialog);
            const size_t white = CountPixelsIn(*now, box, kFieldWhite);
            const size_t dark = CountDarkPixelsIn(*now, box);
            if (seen != nullptr)
                *seen = "focus " + std::to_string(focused) + ", white " + std::to_string(white) + " of " +
                        std::to_string(area) + ", dark " + std::to_string(dark) + " (before " +
                        std::to_string(darkBefore) + ")";
            return focused && white * 2 >= area && dark >= darkBefore + 2 * name.size();
        },
        kScreenReaction);
}

// Closes the message box that tells what an import or an export did ("Import", "Export") as a
// person does: with the keyboard in it, Enter takes its OK. True once it is gone; else `why`
// says which step did not happen and where the keyboard was.
inline bool CloseMessageBox(Display* dpy, const char* title, std::string* why) {
    Window box = 0;
    if (!WaitFor([&] { return (box = FindTopLevel(dpy, title)) != 0; }, kScreenReaction)) {
        *why = std::string("no \"") + title + "\" box came; the keyboard is in " + FocusOwner(dpy);
        return false;
    }
    const bool focused = WaitFor(
        [&] {
            XSetInputFocus(dpy, box, RevertToParent, CurrentTime);
            XSync(dpy, False);
            return HasFocus(dpy, box);
        },
        kScreenReaction);
    if (!focused) {
        *why = std::string("the \"") + title + "\" box never kept the keyboard; it is in " + FocusOwner(dpy);
        return false;
    }
    if (!TypeKeys(dpy, {XK_Return})) {
        *why = "no key code for Enter";
        return false;
    }
    if (WaitFor([&] { return FindTopLevel(dpy, title) == 0; }, kScreenReaction)) return true;
    *why = std::string("the \"") + title + "\" box stayed after Enter; the keyboard is in " + FocusOwner(dpy);
    return false;
}

// Digits typed on the main keyboard row.
inline bool TypeDigits(Display* dpy, const std::string& digits) {
    for (char c : digits)
        if (c < '0' || c > '9' || !TypeKeys(dpy, {static_cast<KeySym>(XK_0 + (c - '0'))})) return false;
    return true;
}

// Press at a window point, move the pointer by (dx, dy) in steps, release: a person dragging.
inline void Drag(Display* dpy, Window w, int wx, int wy, int dx, int dy) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), wx, wy, &x, &y, &child);
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i)
        XTestFakeMotionEvent(dpy, -1, x + dx * i / kSteps, y + dy * i / kSteps, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

// What reaches the window manager through the root window, watched on a connection of its own
// (with no window manager on the server the requests still go out): a window that asks to be
// minimised (WM_CHANGE_STATE with IconicState).
class IconifyRequests {
public:
    explicit IconifyRequests(const std::string& display) : m_dpy(XOpenDisplay(display.c_str())) {
        if (m_dpy == nullptr) return;
        XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
        XSync(m_dpy, False);
    }
    ~IconifyRequests() {
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }
    IconifyRequests(const IconifyRequests&) = delete;
    IconifyRequests& operator=(const IconifyRequests&) = delete;

    // Whether the window asked since the watch began.
    bool Asked(Window w) {
        if (m_dpy == nullptr) return false;
        const Atom change = XInternAtom(m_dpy, "WM_CHANGE_STATE", False);
        while (XPending(m_dpy) > 0) {
            XEvent e;
            XNextEvent(m_dpy, &e);
            if (e.type == ClientMessage && e.xclient.message_type == change && e.xclient.data.l[0] == IconicState)
                m_asked.insert(e.xclient.window);
        }
        return m_asked.count(w) != 0;
    }

private:
    Display* m_dpy;
    std::set<Window> m_asked;
};

// The folder a test writes its screenshots to: the test's build folder when the build names it.
inline std::string PictureDir() {
#ifdef VANTRO_E2E_PICTURE_DIR
    return VANTRO_E2E_PICTURE_DIR;
#else
    const char* env = std::getenv("VANTRO_SKIN_PICTURE_DIR");
    return env ? env : ::testing::TempDir();
#endif
}

}  // namespace vtest
