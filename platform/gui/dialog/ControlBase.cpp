/*
 * Shared machinery for dialog controls. A mutex-guarded registry maps each control window to its
 * state (font, pending-paint flag), records per top-level window which control holds the mouse
 * button, and keeps a fallback clipboard string. Painting runs as follows: InvalidateControl posts
 * one WM_PAINT, the common handler calls RepaintControl, and PaintTree draws the control and then
 * its children onto the root's dc through per-control bitmaps via WM_PRINTCLIENT. Mouse input
 * reaches the root, and RouteMouseToControl forwards it in local coordinates to the control
 * holding the button or the deepest one under the point.
 */
#include "platform/gui/dialog/ControlBase.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/gui/dialog/ControlClasses.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"

namespace vplat {

namespace dialog_detail {

namespace {

// One instance for the process, shared by every thread through the mutex.
struct Registry {
    std::mutex mutex;
    std::map<HWND, std::unique_ptr<ControlBase>> controls;
    std::map<HWND, HWND> mouseOwner;  // per top-level window: the control holding the button
    // Text used by ClipboardGet and ClipboardSet while no callback is installed.
    std::string clipboard;
    ClipboardGetText get = nullptr;
    ClipboardSetText set = nullptr;
};
Registry& TheRegistry() {
    // Allocated once and never deleted, so it stays usable however late a control is forgotten.
    static auto* registry = new Registry;
    return *registry;
}

// Draws the window into the root dc through a bitmap of its own size, so that it sees a dc with
// its own origin and cannot draw outside itself; then its children on top.
void PaintTree(HWND hwnd, HDC rootDc) {
    if (!IsWindowVisible(hwnd)) return;
    const RECT r = ControlRectInRoot(hwnd);
    const int32_t w = r.right - r.left;
    const int32_t h = r.bottom - r.top;
    if (w > 0 && h > 0) {
        // Each control gets its own bitmap, one per paint.
        auto* local = new Bitmap(w, h, false);
        {
            DC dc(local);
            // The pixels already under the control are copied in first, so anything the control
            // leaves unpainted keeps what lies beneath.
            BitBlt(&dc, 0, 0, w, h, rootDc, r.left, r.top, SRCCOPY);
            SendMessage(hwnd, WM_PRINTCLIENT, reinterpret_cast<uintptr_t>(&dc), 0);
            // The bitmap is copied back before the DC's scope ends; the bitmap is freed only after
            // the DC is gone.
            BitBlt(rootDc, r.left, r.top, w, h, &dc, 0, 0, SRCCOPY);
        }
        DeleteObject(local);
    }
    // Children are painted after the parent, on top, even when the parent has no area.
    PaintChildControls(hwnd, rootDc);
}

// The deepest visible child of `parent` under the point (parent's client coordinates).
HWND ChildAt(HWND parent, POINT p) {
    std::vector<HWND> children = GetChildWindows(parent);
    // Walks from the last child back, so where children overlap the later one takes the point.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (!IsWindowVisible(*it)) continue;
        RECT r;
        GetWindowRect(*it, &r);
        // Half-open test against the child's rect as seen from the parent: the right and bottom
        // edges belong to the neighbour.
        if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) continue;
        // A group box only frames its neighbours: it never takes the mouse.
        if (IsGroupBox(*it)) continue;
        // Recurses with the point moved into the child's coordinates, returning the deepest hit.
        const HWND deeper = ChildAt(*it, POINT{p.x - r.left, p.y - r.top});
        return deeper ? deeper : *it;
    }
    return 0;
}

}  // namespace

void RegisterControl(HWND hwnd, std::unique_ptr<ControlBase> state) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Any earlier state for the same window is replaced and destroyed.
    r.controls[hwnd] = std::move(state);
}

void ForgetControl(HWND hwnd) {
    // Declared before the lock, so the state's destructor runs after the mutex is released.
    std::unique_ptr<ControlBase> gone;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.controls.find(hwnd);
    if (it != r.controls.end()) {
        gone = std::move(it->second);
        r.controls.erase(it);
    }
    // Drops every entry where the window is either the root or the control holding the button.
    for (auto m = r.mouseOwner.begin(); m != r.mouseOwner.end();) {
        if (m->second == hwnd || m->first == hwnd) m = r.mouseOwner.erase(m);
        else ++m;
    }
}

ControlBase* FindControl(HWND hwnd) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.controls.find(hwnd);
    // The raw pointer stays valid only until ForgetControl runs for that window.
    return it == r.controls.end() ? nullptr : it->second.get();
}

intptr_t DefControlProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    intptr_t result;
    if (HandleCommonMessage(hwnd, msg, wParam, lParam, &result)) return result;
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

bool HandleCommonMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
    ControlBase* state = FindControl(hwnd);
    *result = 0;
    switch (msg) {
    case WM_SETFONT:
        if (state) state->font = reinterpret_cast<HFONT>(wParam);
        // A non-zero lParam asks for a redraw.
        if (lParam) InvalidateControl(hwnd);
        return true;
    case WM_GETFONT:
        *result = state ? reinterpret_cast<intptr_t>(state->font) : 0;
        return true;
    case WM_PAINT:
        // Cleared before repainting, so the next InvalidateControl can post again.
        if (state) state->paintPending = false;
        RepaintControl(hwnd);
        return true;
    case WM_ENABLE:
        InvalidateControl(hwnd);
        return true;
    case WM_SHOWWINDOW:
        // Hiding shows what lies beneath: the parent repaints.
        if (wParam == 0) {
            const HWND parent = GetParent(hwnd);
            // Under a top-level parent only the hidden area is invalidated; a control parent
            // repaints whole.
            if (parent && IsTopLevelWindow(parent)) {
                const RECT r = ControlRectInRoot(hwnd);
                InvalidateRect(parent, &r, true);
            } else if (parent) {
                InvalidateControl(parent);
            }
        } else {
            InvalidateControl(hwnd);
        }
        return true;
    case WM_NCDESTROY:
        // The last message a window gets; its state is freed here.
        ForgetControl(hwnd);
        return true;
    case WM_SETTEXT:
        SetWindowText(hwnd, reinterpret_cast<const char*>(lParam));
        InvalidateControl(hwnd);
        *result = 1;
        return true;
    case WM_GETTEXT:
        *result = static_cast<intptr_t>(CopyText(GetWindowText(hwnd), reinterpret_cast<char*>(lParam), wParam));
        return true;
    case WM_GETTEXTLENGTH:
        *result = static_cast<intptr_t>(GetWindowText(hwnd).size());
        return true;
    default:
        return false;
    }
}

void InvalidateControl(HWND hwnd) {
    // Top-level windows use ordinary invalidation. For controls, one WM_PAINT is posted, and
    // paintPending swallows further requests until it is handled; hidden controls are skipped.
    if (IsTopLevelWindow(hwnd)) {
        InvalidateRect(hwnd, nullptr, true);
        return;
    }
    ControlBase* state = FindControl(hwnd);
    if (state && state->paintPending) return;
    if (!IsShownOnScreen(hwnd)) return;
    // The flag is set only when the post succeeds; a control without state posts on every call.
    if (PostMessage(hwnd, WM_PAINT, 0, 0) && state) state->paintPending = true;
}

// The dc is set up with kText and the fallback first. The parent is then asked with the dc as
// wParam and the control as lParam; a zero reply keeps the fallback, and otherwise the brush
// colour is used, along with whatever text colour the parent set on the dc.
COLORREF ParentColors(HWND hwnd, HDC dc, uint32_t msg, COLORREF fallback) {
    SetTextColor(dc, look::kText);
    SetBkColor(dc, fallback);
    SetBkMode(dc, OPAQUE);
    const HWND parent = GetParent(hwnd);
    if (!parent) return fallback;
    const intptr_t brush = SendMessage(parent, msg, reinterpret_cast<uintptr_t>(dc), static_cast<intptr_t>(hwnd));
    if (brush == 0) {
        SetTextColor(dc, look::kText);
        return fallback;
    }
    return reinterpret_cast<HBRUSH>(brush)->color;
}

void NotifyParent(HWND hwnd, uint32_t code) {
    const HWND parent = GetParent(hwnd);
    if (!parent) return;
    // High word is the notification code, low word the control id: code 1 with id 1001 gives
    // 0x000103E9.
    const uintptr_t wParam = (static_cast<uintptr_t>(code & 0xFFFF) << 16) | static_cast<uint16_t>(ControlId(hwnd));
    SendMessage(parent, WM_COMMAND, wParam, static_cast<intptr_t>(hwnd));
}

size_t CopyText(const std::string& text, char* buffer, size_t capacity) {
    // Capacity includes the terminator; the result is the number of bytes copied. A null buffer or
    // zero capacity writes nothing.
    if (!buffer || capacity == 0) return 0;
    size_t n = std::min(text.size(), capacity - 1);
    // Never cut a character in half.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), buffer);
    buffer[n] = '\0';
    return n;
}

// The siblings between WS_GROUP marks. With A(group), B, C, D(group), E, hwnd C gives A, B, C, and
// hwnd D gives D, E. A window not found among its siblings forms a group alone.
std::vector<HWND> GroupOf(HWND hwnd) {
    const std::vector<HWND> siblings = GetChildWindows(GetParent(hwnd));
    auto it = std::find(siblings.begin(), siblings.end(), hwnd);
    if (it == siblings.end()) return {hwnd};
    auto grouped = [](HWND h) { return (static_cast<uint32_t>(GetWindowLong(h, GWL_STYLE)) & WS_GROUP) != 0; };
    auto first = it;
    while (first != siblings.begin() && !grouped(*first)) --first;
    auto last = it + 1;
    while (last != siblings.end() && !grouped(*last)) ++last;
    return std::vector<HWND>(first, last);
}

int32_t ControlId(HWND hwnd) { return static_cast<int32_t>(GetWindowLong(hwnd, GWLP_ID)); }

// Window 0 never counts as focused.
bool HasFocus(HWND hwnd) { return hwnd != 0 && GetFocus() == hwnd; }

RECT ClientRect(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return r;
}

HFONT FontOf(HWND hwnd) {
    ControlBase* state = FindControl(hwnd);
    // Falls back to CurrentFont(nullptr) when the control has no state or no font of its own.
    return state && state->font ? state->font : CurrentFont(nullptr);
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
    Brush brush(colour);
    FillRect(dc, &r, &brush);
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
    Brush brush(colour);
    FrameRect(dc, &r, &brush);
}

void FocusRect(HDC dc, const RECT& r) {
    // Dotted, every other pixel, as focus rectangles are drawn.
    for (int32_t x = r.left; x < r.right; x += 2) {
        SetPixel(dc, x, r.top, look::kText);
        SetPixel(dc, x, r.bottom - 1, look::kText);
    }
    for (int32_t y = r.top; y < r.bottom; y += 2) {
        SetPixel(dc, r.left, y, look::kText);
        SetPixel(dc, r.right - 1, y, look::kText);
    }
}

void DrawArrow(HDC dc, const RECT& r, Arrow dir, COLORREF colour) {
    const int32_t cx = (r.left + r.right) / 2;
    const int32_t cy = (r.top + r.bottom) / 2;
    // Triangle height is a quarter of the shorter side, at least 2; row i is 2*(size-1-i)+1 pixels
    // wide. A 16x19 rect gives rows of 7, 5, 3 and 1 pixels.
    const int32_t size = std::max(2, std::min(r.right - r.left, r.bottom - r.top) / 4);
    for (int32_t i = 0; i < size; ++i) {
        const int32_t half = size - 1 - i;
        for (int32_t j = -half; j <= half; ++j) {
            switch (dir) {
            case Arrow::Down:
                SetPixel(dc, cx + j, cy - size / 2 + i, colour);
                break;
            case Arrow::Up:
                SetPixel(dc, cx + j, cy + size / 2 - i, colour);
                break;
            case Arrow::Right:
                SetPixel(dc, cx - size / 2 + i, cy + j, colour);
                break;
            case Arrow::Left:
                SetPixel(dc, cx + size / 2 - i, cy + j, colour);
                break;
            }
        }
    }
}

void DrawLabel(HWND hwnd, HDC dc, const std::string& text, RECT r, uint32_t format, COLORREF colour) {
    // Draws in the control's font with a transparent background; the mode and the previous font
    // are restored afterwards.
    HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
    SetTextColor(dc, colour);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    DrawText(dc, text.c_str(), -1, &r, format);
    SetBkMode(dc, oldMode);
    dc->font = old;
}

int32_t TextWidth(HWND hwnd, const std::u32string& text) {
    Font* font = FontOf(hwnd);
    int32_t w = 0;
    // Sum of glyph advances, with no kerning.
    for (char32_t ch : text) w += font->GlyphFor(ch).advance;
    return w;
}

int32_t LineHeight(HWND hwnd) { return FontOf(hwnd)->Metrics().tmHeight; }

// Each code point takes 1 to 4 bytes by range: U+00E9 becomes 0xC3 0xA9.
std::string EncodeUtf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool ClipboardGet(std::string* text) {
    Registry& r = TheRegistry();
    ClipboardGetText get;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The callback is copied under the lock and called after it is released, so it may use the
        // registry without deadlocking. Without a callback, the internal string is read and the
        // call succeeds.
        get = r.get;
        if (!get) {
            *text = r.clipboard;
            return true;
        }
    }
    return get(text);
}

bool ClipboardSet(const std::string& text) {
    Registry& r = TheRegistry();
    ClipboardSetText set;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Same pattern as ClipboardGet: without a callback, the text is stored in the registry.
        set = r.set;
        if (!set) {
            r.clipboard = text;
            return true;
        }
    }
    return set(text);
}

HWND MouseOwner(HWND root) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.mouseOwner.find(root);
    // 0 when no control holds the button for that root.
    return it == r.mouseOwner.end() ? 0 : it->second;
}

void SetMouseOwner(HWND root, HWND control) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Passing 0 as the control clears the entry.
    if (control) r.mouseOwner[root] = control;
    else r.mouseOwner.erase(root);
}

}  // namespace dialog_detail

using namespace dialog_detail;

void RegisterStandardControls() {
    // call_once registers the classes once, even if several threads call this at once.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterStaticClass();
        RegisterButtonClass();
        RegisterEditClass();
        RegisterComboBoxClass();
        RegisterTrackBarClass();
        RegisterListBoxClass();
    });
}

void RepaintControl(HWND control) {
    // Gone or hidden windows are ignored; a root is only invalidated. Any other control and its
    // children are drawn straight onto the root's dc now.
    if (!IsWindow(control) || !IsShownOnScreen(control)) return;
    const HWND root = RootWindowOf(control);
    if (root == control) {
        InvalidateRect(root, nullptr, true);
        return;
    }
    HDC dc = GetDC(root);
    if (!dc) return;
    PaintTree(control, dc);
    ReleaseDC(root, dc);
}

void PaintChildControls(HWND parent, HDC dc) {
    for (HWND child : GetChildWindows(parent)) PaintTree(child, dc);
}

RECT ControlRectInRoot(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    // A top-level window is its own root, so it gets its size at the origin.
    if (IsTopLevelWindow(control)) return RECT{0, 0, r.right - r.left, r.bottom - r.top};
    HWND p = GetParent(control);
    // Adds each ancestor's offset up to the top-level window; a control at (10,20) in a group box
    // at (5,40) gives (15,60). The 64-step cap bounds the walk.
    for (int depth = 0; p && !IsTopLevelWindow(p) && depth < 64; ++depth) {
        RECT pr;
        GetWindowRect(p, &pr);
        r.left += pr.left;
        r.right += pr.left;
        r.top += pr.top;
        r.bottom += pr.top;
        p = GetParent(p);
    }
    return r;
}

HWND RootWindowOf(HWND hwnd) {
    // Climbs until a top-level window, a window without WS_CHILD, or one without a parent, for at
    // most 64 steps.
    for (int depth = 0; hwnd && depth < 64; ++depth) {
        if (IsTopLevelWindow(hwnd)) return hwnd;
        if ((static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)) & WS_CHILD) == 0) return hwnd;
        const HWND parent = GetParent(hwnd);
        if (!parent) return hwnd;
        hwnd = parent;
    }
    return hwnd;
}

bool IsShownOnScreen(HWND hwnd) {
    // True only if every window up to a top-level one is visible; a chain that ends without one,
    // or is longer than 64, counts as not shown.
    for (int depth = 0; hwnd && depth < 64; ++depth) {
        if (!IsWindowVisible(hwnd)) return false;
        if (IsTopLevelWindow(hwnd)) return true;
        hwnd = GetParent(hwnd);
    }
    return false;
}

bool RouteMouseToControl(HWND root, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    HWND target = MouseOwner(root);
    // The control holding the button gets the message while it exists; otherwise the deepest child
    // under the point does.
    if (!target || !IsWindow(target)) target = ChildAt(root, p);
    if (!target) return false;
    // A disabled target swallows the message, so the root does not act on it either.
    if (!IsWindowEnabled(target)) return true;
    const bool down = msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK;
    // A press records the owner and captures the mouse on the root, so moves and the release
    // outside the control still come back to it.
    if (down) {
        SetMouseOwner(root, target);
        SetCapture(root);
    }
    // The release ends the capture before the control hears it: a click may open a modal
    // window (a question), whose own clicks must not come back to this control.
    if (msg == WM_LBUTTONUP) {
        SetMouseOwner(root, 0);
        if (GetCapture() == root) ReleaseCapture();
    }
    const RECT r = ControlRectInRoot(target);
    // The point is made local to the target: (50,70) against a control at (15,60) arrives as
    // (35,10).
    SendMessage(target, msg, wParam, MAKELPARAM(p.x - r.left, p.y - r.top));
    return true;
}

// Each callback that is null falls back to the registry's own string.
void SetEditClipboard(ClipboardGetText get, ClipboardSetText set) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.get = get;
    r.set = set;
}

}  // namespace vplat
