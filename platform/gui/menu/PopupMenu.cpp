/*
 * Implements popup menus: plain item vectors edited by AppendMenu, ModifyMenu, CheckMenuItem and
 * EnableMenuItem, with Find locating an item by index or by id. TrackPopupMenu measures the items
 * into a Tracking record on its stack and places a window of kPopupMenuClass inside the work area.
 * It passes the record's address through CreateWindowEx, so that MenuProc can reach it through
 * window user data. It then runs its own message loop until Choose or Dismiss sets `done`. Inside
 * that loop the thread's keyboard messages go to OnKey, mouse messages for other windows of the
 * thread are swallowed, and everything else is dispatched. Afterwards the user data is cleared
 * before the window is destroyed.
 */
#include "platform/gui/menu/PopupMenu.h"

#include <algorithm>
#include <mutex>

#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/window/Paint.h"

namespace vplat {

namespace {

// Colours of the popup's background, text, greyed text, highlight and highlighted text.
constexpr COLORREF kPopupBackground = RGB(240, 240, 240);
constexpr COLORREF kPopupText = RGB(0, 0, 0);
constexpr COLORREF kPopupGreyText = RGB(128, 128, 128);
constexpr COLORREF kPopupHotBackground = RGB(51, 153, 255);
constexpr COLORREF kPopupHotText = RGB(255, 255, 255);
// Colour of the one-pixel border and of separator lines.
constexpr COLORREF kFrame = RGB(128, 128, 128);
constexpr int32_t kCheckWidth = 22;  // the check-mark column
// Space kept clear right of the text.
constexpr int32_t kRightMargin = 18;
// Height of a separator row; its line is drawn across the row's middle.
constexpr int32_t kSeparatorHeight = 7;
// The popup is never narrower than this, even with short or no texts.
constexpr int32_t kMinWidth = 80;

// Separators, greyed and disabled items can't be highlighted or chosen.
bool Selectable(const MenuItem& item) { return (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0; }

// The item's mnemonic (lower case), 0 for none. "&&" is a literal '&'.
char32_t Mnemonic(const std::string& text) { return MenuMnemonic(text); }

}  // namespace

// Scans for the first '&' not doubled; a "&&" pair is skipped whole, and a trailing '&' has no
// letter and yields 0. "&File" gives 'f', "Save && E&xit" gives 'x' and "Tail&" gives 0. The rest
// is decoded as UTF-8, so a non-ASCII letter gives its code point, but only A-Z is folded.
char32_t MenuMnemonic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        const std::u32string rest = DecodeUtf8(text.c_str() + i + 1, static_cast<int>(text.size() - i - 1));
        if (rest.empty()) return 0;
        char32_t c = rest[0];
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        return c;
    }
    return 0;
}

namespace {

// State of one TrackPopupMenu call. It lives on that call's stack and MenuProc reaches it only
// through the popup window's user data.
struct Tracking {
    Menu* menu = nullptr;
    HWND hwnd = 0;
    HFONT font = nullptr;
    std::vector<RECT> rects;
    // Index of the highlighted item, -1 for none.
    int hot = -1;
    // Ends the modal loop once set.
    bool done = false;
    // The chosen item's id, 0 when dismissed.
    uintptr_t chosen = 0;
    uint32_t flags = 0;
    bool armed = false;  // the pointer moved over the menu or pressed in it
    // Screen point the menu was opened at; pointer moves reported exactly there don't arm it.
    POINT openedAt;
};

// Rectangles are in the popup's client coordinates; returns -1 outside all rows.
int PopupItemAt(const Tracking& t, int32_t x, int32_t y) {
    for (size_t i = 0; i < t.rects.size(); ++i) {
        const RECT& r = t.rects[i];
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
    }
    return -1;
}

// Invalidates only on a real change, and then the whole popup, since Paint redraws every row.
void SetHot(Tracking& t, int hot) {
    if (hot == t.hot) return;
    t.hot = hot;
    InvalidateRect(t.hwnd, nullptr, false);
}

// A miss (-1), an out-of-range index or an item that can't be chosen leaves the loop running.
void Choose(Tracking& t, int index) {
    if (index < 0 || index >= static_cast<int>(t.menu->items.size()) || !Selectable(t.menu->items[index])) return;
    t.chosen = t.menu->items[index].id;
    t.done = true;
}

void Dismiss(Tracking& t) {
    t.chosen = 0;
    t.done = true;
}

// Moves the hot item by `step` (+1/-1), skipping what cannot be chosen; wraps around.
void Step(Tracking& t, int step) {
    // Tries each item at most once, so a menu with nothing selectable leaves `hot` unchanged
    // instead of looping.
    const int n = static_cast<int>(t.menu->items.size());
    int i = t.hot;
    for (int k = 0; k < n; ++k) {
        // From no highlight, +1 starts at the first item and -1 at the last. Otherwise it wraps:
        // with n=4, hot 3 and step +1 gives (3+1+4)%4 = 0.
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (Selectable(t.menu->items[i])) {
            SetHot(t, i);
            return;
        }
    }
}

void OnKey(Tracking& t, const MSG& m) {
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
        switch (m.wParam) {
        case VK_ESCAPE:
            Dismiss(t);
            break;
        case VK_UP:
            Step(t, -1);
            break;
        case VK_DOWN:
            Step(t, +1);
            break;
        case VK_HOME:
            // Clearing hot makes Step begin at the first item (Home) or the last (End).
            t.hot = -1;
            Step(t, +1);
            break;
        case VK_END:
            t.hot = -1;
            Step(t, -1);
            break;
        case VK_RETURN:
            // With nothing highlighted, Choose gets -1 and ignores it.
            Choose(t, t.hot);
            break;
        default:
            break;
        }
        return;
    }
    if (m.message != WM_CHAR) return;
    char32_t c = static_cast<char32_t>(m.wParam);
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    // Control characters, such as the WM_CHAR from Return or Escape, are not mnemonics.
    if (c == 0 || c < 0x20) return;
    std::vector<int> matches;
    // Matches are collected in index order, which upper_bound below relies on.
    for (size_t i = 0; i < t.menu->items.size(); ++i)
        if (Selectable(t.menu->items[i]) && Mnemonic(t.menu->items[i].text) == c)
            matches.push_back(static_cast<int>(i));
    if (matches.size() == 1) {
        Choose(t, matches[0]);
    } else if (!matches.empty()) {
        // Several items share the letter: each press moves to the next of them.
        auto next = std::upper_bound(matches.begin(), matches.end(), t.hot);
        // For example, with items 1 and 4 sharing 'p': hot -1 moves to 1, hot 1 to 4, and hot 4
        // wraps back to 1.
        SetHot(t, next == matches.end() ? matches.front() : *next);
    }
}

void Paint(Tracking& t) {
    PAINTSTRUCT ps;
    // BeginPaint validates the region, so the InvalidateRect calls in SetHot produce exactly one
    // repaint.
    HDC dc = BeginPaint(t.hwnd, &ps);
    if (!dc) return;
    RECT all;
    GetClientRect(t.hwnd, &all);
    HBRUSH back = CreateSolidBrush(kPopupBackground);
    HBRUSH frame = CreateSolidBrush(kFrame);
    HBRUSH hot = CreateSolidBrush(kPopupHotBackground);
    FillRect(dc, &all, back);
    FrameRect(dc, &all, frame);
    HGDIOBJ oldFont = SelectObject(dc, t.font);
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < t.menu->items.size(); ++i) {
        const MenuItem& item = t.menu->items[i];
        const RECT r = t.rects[i];
        if (item.flags & MF_SEPARATOR) {
            // A one-pixel line in the row's middle, inset 2 pixels: for a separator row from 40 to
            // 47 it is drawn at y=43.
            const RECT line{r.left + 2, (r.top + r.bottom) / 2, r.right - 2, (r.top + r.bottom) / 2 + 1};
            FillRect(dc, &line, frame);
            continue;
        }
        const bool isHot = static_cast<int>(i) == t.hot;
        if (isHot) FillRect(dc, &r, hot);
        const COLORREF color = !Selectable(item) ? kPopupGreyText : isHot ? kPopupHotText : kPopupText;
        if (item.flags & MF_CHECKED) {
            // A tick drawn as two strokes, in the text colour.
            HBRUSH tick = CreateSolidBrush(color);
            // The tick is made of 1-pixel-wide, 3-pixel-tall squares: four stepping down-right
            // from (cx,cy-1), then seven stepping up-right from cx+4.
            const int32_t cx = r.left + 6;
            const int32_t cy = (r.top + r.bottom) / 2;
            for (int32_t k = 0; k < 4; ++k) {
                const RECT a{cx + k, cy + k - 1, cx + k + 1, cy + k + 2};
                FillRect(dc, &a, tick);
            }
            for (int32_t k = 0; k < 7; ++k) {
                const RECT b{cx + 4 + k, cy + 2 - k, cx + 5 + k, cy + 5 - k};
                FillRect(dc, &b, tick);
            }
            DeleteObject(tick);
        }
        SetTextColor(dc, color);
        // The text starts after the check column whether or not the item is checked, so every
        // row's text lines up.
        RECT text{r.left + kCheckWidth, r.top, r.right - kRightMargin, r.bottom};
        DrawText(dc, item.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
    SelectObject(dc, oldFont);
    DeleteObject(back);
    DeleteObject(frame);
    DeleteObject(hot);
    EndPaint(t.hwnd, &ps);
}

intptr_t MenuProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Null before WM_CREATE stores the create parameter and after TrackPopupMenu clears it, and
    // then messages go to DefWindowProc.
    auto* t = reinterpret_cast<Tracking*>(GetWindowUserData(hwnd));
    if (msg == WM_CREATE) {
        SetWindowUserData(hwnd,
                          reinterpret_cast<uintptr_t>(reinterpret_cast<const CREATESTRUCT*>(lParam)->lpCreateParams));
        return 0;
    }
    if (!t) return DefWindowProc(hwnd, msg, wParam, lParam);
    // Decoded for every message but meaningful only for mouse messages; with capture, pointer
    // positions outside the popup arrive with coordinates outside the client rectangle.
    const int32_t x = GET_X_LPARAM(lParam);
    const int32_t y = GET_Y_LPARAM(lParam);
    RECT client;
    GetClientRect(hwnd, &client);
    const bool inside = x >= 0 && y >= 0 && x < client.right && y < client.bottom;
    switch (msg) {
    case WM_PAINT:
        Paint(*t);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEMOVE: {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        const POINT screen{wr.left + x, wr.top + y};
        // Movement over the menu arms it only away from the opening point, so a release where the
        // menu opened chooses nothing until the pointer has moved or pressed inside.
        if (screen.x != t->openedAt.x || screen.y != t->openedAt.y) t->armed = t->armed || inside;
        const int i = inside ? PopupItemAt(*t, x, y) : -1;
        // The highlight follows the pointer and is cleared over separators, greyed items and
        // outside the popup.
        SetHot(*t, i >= 0 && Selectable(t->menu->items[i]) ? i : -1);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
        // A press outside dismisses; a press inside arms the menu, so the following release
        // chooses.
        if (!inside) Dismiss(*t);
        else t->armed = true;
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        // A right release chooses only with TPM_RIGHTBUTTON; a right press still dismisses or
        // arms.
        if (msg == WM_RBUTTONUP && (t->flags & TPM_RIGHTBUTTON) == 0) return 0;
        // PopupItemAt may return a separator, a greyed item or -1; Choose ignores those, and the
        // loop goes on.
        if (inside && t->armed) Choose(*t, PopupItemAt(*t, x, y));
        return 0;
    case WM_CAPTURECHANGED:
        // Something else took the pointer: the menu goes.
        if (static_cast<HWND>(lParam) != hwnd) Dismiss(*t);
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

// WM_SYSCHAR is not among these, so it is dispatched normally while the menu is up.
bool IsKeyboardMessage(uint32_t m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}
// Relies on the client mouse messages lying in one contiguous range up to WM_MOUSEWHEEL.
bool IsMouseMessage(uint32_t m) { return m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL; }

// MF_BYPOSITION means an index; otherwise it means the first non-separator item carrying that id,
// so with duplicate ids only the first is found.
MenuItem* Find(HMENU menu, uint32_t position, uint32_t flags) {
    if (!menu) return nullptr;
    if (flags & MF_BYPOSITION) return position < menu->items.size() ? &menu->items[position] : nullptr;
    for (MenuItem& item : menu->items)
        if ((item.flags & MF_SEPARATOR) == 0 && item.id == position) return &item;
    return nullptr;
}

}  // namespace

// Freed only by DestroyMenu.
HMENU CreatePopupMenu() { return new Menu; }

bool DestroyMenu(HMENU menu) {
    // A bar owns its popups.
    if (menu && menu->bar)
        for (const MenuItem& item : menu->items)
            if (item.flags & MF_POPUP) DestroyMenu(reinterpret_cast<HMENU>(item.id));
    delete menu;
    // False only for null; deleting null is a no-op.
    return menu != nullptr;
}

bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t id, const char* text) {
    // Only a bar may hold MF_POPUP items, whose id is a popup HMENU.
    if (!menu || ((flags & MF_POPUP) && !menu->bar)) return false;
    MenuItem item;
    // Other flag bits are dropped, and a separator keeps no text.
    item.flags = flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP);
    item.id = id;
    if ((flags & MF_SEPARATOR) == 0) item.text = text ? text : "";
    menu->items.push_back(std::move(item));
    return true;
}

bool ModifyMenu(HMENU menu, uint32_t position, uint32_t flags, uintptr_t id, const char* text) {
    MenuItem* item = Find(menu, position, flags);
    // Popups cannot be attached this way; since the mask below drops MF_POPUP, a bar item modified
    // here no longer carries its popup.
    if (!item || (flags & MF_POPUP)) return false;
    item->flags = flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR);
    item->id = id;
    item->text = (flags & MF_SEPARATOR) ? std::string() : std::string(text ? text : "");
    return true;
}

int32_t CheckMenuItem(HMENU menu, uint32_t id, uint32_t check) {
    // The same flags select the lookup, so MF_BYPOSITION in `check` makes `id` an index.
    MenuItem* item = Find(menu, id, check);
    if (!item) return -1;
    // The result is the old MF_CHECKED bit, 0 when the item was unchecked.
    const int32_t old = static_cast<int32_t>(item->flags & MF_CHECKED);
    item->flags = (item->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

int32_t EnableMenuItem(HMENU menu, uint32_t id, uint32_t enable) {
    MenuItem* item = Find(menu, id, enable);
    if (!item) return -1;
    const int32_t old = static_cast<int32_t>(item->flags & (MF_GRAYED | MF_DISABLED));
    // Only the greyed and disabled bits change; MF_ENABLED leaves both clear.
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

// -1 for a null menu, unlike 0 for an empty one.
int GetMenuItemCount(HMENU menu) { return menu ? static_cast<int>(menu->items.size()) : -1; }

int32_t TrackPopupMenu(HMENU menu, uint32_t flags, int32_t x, int32_t y, int32_t /*reserved*/, HWND owner,
                       const RECT* /*ignored*/) {
    // Bars, empty menus and null return 0 without creating a window.
    if (!menu || menu->bar || menu->items.empty()) return 0;
    static std::once_flag registered;
    // The window class is registered once per process, on the first call.
    std::call_once(registered, [] { RegisterClass(kPopupMenuClass, MenuProc); });

    Tracking t;
    t.menu = menu;
    t.flags = flags;
    t.openedAt = POINT{x, y};
    t.font = CreateFont(15, FW_NORMAL, false, false, "MS Shell Dlg");
    // Layout: one row per item, as wide as the widest text.
    HDC measure = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(measure, t.font);
    // For example, a widest text measuring 100×16 gives width max(80, 100+22+18) = 140 and row
    // height max(20, 16+6) = 22.
    int32_t width = kMinWidth;
    int32_t rowHeight = 20;
    for (const MenuItem& item : menu->items) {
        if (item.flags & MF_SEPARATOR) continue;
        RECT r{0, 0, 0, 0};
        DrawText(measure, item.text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
        width = std::max(width, r.right + kCheckWidth + kRightMargin);
        rowHeight = std::max(rowHeight, r.bottom + 6);
    }
    SelectObject(measure, oldFont);
    DeleteDC(measure);
    // Rows start 2 pixels below the top, inside the border. For example, three rows of 20 and one
    // separator give tops 2, 22, 42 and 49, ending at 69, so cy = 71 and cx = width + 4.
    int32_t top = 2;
    for (const MenuItem& item : menu->items) {
        const int32_t h = (item.flags & MF_SEPARATOR) ? kSeparatorHeight : rowHeight;
        t.rects.push_back(RECT{2, top, width + 2, top + h});
        top += h;
    }
    const int32_t cx = width + 4;
    const int32_t cy = top + 2;

    // Aligned at the point, then kept inside the work area (flipping when there is no room).
    int32_t left = (flags & TPM_RIGHTALIGN) ? x - cx : (flags & TPM_CENTERALIGN) ? x - cx / 2 : x;
    int32_t topY = (flags & TPM_BOTTOMALIGN) ? y - cy : (flags & TPM_VCENTERALIGN) ? y - cy / 2 : y;
    RECT area;
    GetWorkArea(&area);
    // A left-aligned menu that overflows flips to end at x. For example, with area.right 1024, x
    // 1000 and cx 140, left becomes 860. Right and centre alignment instead pin the menu to the
    // right edge.
    if (left + cx > area.right) left = (flags & (TPM_RIGHTALIGN | TPM_CENTERALIGN)) ? area.right - cx : x - cx;
    if (topY + cy > area.bottom) topY = (flags & (TPM_BOTTOMALIGN | TPM_VCENTERALIGN)) ? area.bottom - cy : y - cy;
    // The clamp to the left and top edges runs last, so it wins when the menu is larger than the
    // work area.
    left = std::max(left, area.left);
    topY = std::max(topY, area.top);

    // &t is the create parameter that MenuProc stores at WM_CREATE, so the window must be
    // destroyed before `t` goes out of scope.
    t.hwnd = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kPopupMenuClass, "", WS_POPUP, left,
                            topY, cx, cy, 0, &t);
    if (!t.hwnd) {
        DeleteObject(t.font);
        return 0;
    }
    // Shown without activation, so the owner keeps focus while the loop routes keys.
    ShowWindow(t.hwnd, SW_SHOWNA);
    InvalidateRect(t.hwnd, nullptr, true);
    // Capture makes pointer input reach the popup even outside it, which is how outside presses
    // dismiss it.
    const HWND previousCapture = SetCapture(t.hwnd);

    // Reads the current hook by swapping in null and restoring it at once.
    const ThreadMessageHook hook = SetThreadMessageHook(nullptr);
    SetThreadMessageHook(hook);
    const uint32_t self = GetCurrentThreadId();
    while (!t.done) {
        MSG m;
        const int r = GetNextMessage(&m);
        if (r <= 0) {
            // 0 means WM_QUIT, which is posted again with its exit code for the outer loop; a
            // negative result is an error. Both dismiss.
            if (r == 0) PostQuitMessage(static_cast<int>(static_cast<intptr_t>(m.wParam)));
            Dismiss(t);
            break;
        }
        // The thread hook sees each message first and may consume it.
        if (hook && hook(&m)) continue;
        // Messages with no window or for windows of other threads skip the menu's filtering and
        // are dispatched.
        if (m.hwnd != 0 && GetWindowThreadId(m.hwnd) == self) {
            // While the menu is up it has the keyboard, and the pointer does nothing elsewhere.
            if (IsKeyboardMessage(m.message)) {
                OnKey(t, m);
                continue;
            }
            // Mouse messages for the popup itself reach MenuProc through DispatchMessage; a press
            // on any other window of the thread dismisses the menu.
            if (m.hwnd != t.hwnd && IsMouseMessage(m.message)) {
                if (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) Dismiss(t);
                continue;
            }
        }
        DispatchMessage(&m);
    }
    // Cleared before DestroyWindow, so messages sent during destruction find no Tracking pointer.
    SetWindowUserData(t.hwnd, 0);
    // Capture is handed back only if nothing else took it while the menu was up.
    if (GetCapture() == t.hwnd) SetCapture(previousCapture);
    DestroyWindow(t.hwnd);
    DeleteObject(t.font);

    // With TPM_RETURNCMD, nothing is posted; the id is returned.
    if (flags & TPM_RETURNCMD) return static_cast<int32_t>(t.chosen);
    // Otherwise the choice is posted to the owner unless TPM_NONOTIFY is set or there is no owner,
    // and the result only says whether something was chosen.
    if (t.chosen != 0 && (flags & TPM_NONOTIFY) == 0 && owner) PostMessage(owner, WM_COMMAND, t.chosen, 0);
    return t.chosen != 0 ? 1 : 0;
}

}  // namespace vplat
