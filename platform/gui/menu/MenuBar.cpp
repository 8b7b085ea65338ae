/*
 * Gives top-level windows a menu bar drawn in a band across the top of the client area, by
 * replacing the window's procedure with BarProc. A global map keyed by window holds each bar's
 * menu, the procedure it replaced, the cached item rectangles and the item whose popup is open.
 * SetMenu installs the hook and the map entry. BarProc paints the band after the old WM_PAINT, and
 * turns presses in the band and Alt-mnemonics into Open, which runs TrackPopupMenu and posts the
 * chosen id as WM_COMMAND. DrawMenuBar clears the cached layout so that Rects measures again on
 * next use, and WM_NCDESTROY drops the entry.
 */
#include "platform/gui/menu/MenuBar.h"

#include <algorithm>
#include <map>

#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"

namespace vplat {

namespace {

// Colours for the band, its text, greyed text, and the open item's highlight and text.
constexpr COLORREF kBarBackground = RGB(240, 240, 240);
constexpr COLORREF kBarText = RGB(0, 0, 0);
constexpr COLORREF kBarGreyText = RGB(128, 128, 128);
constexpr COLORREF kBarHotBackground = RGB(51, 153, 255);
constexpr COLORREF kBarHotText = RGB(255, 255, 255);
// Height in client pixels of the band; layout, hit tests and GetMenuBarHeight all use it.
constexpr int32_t kBarHeight = 20;
// Space on each side of an item's text; a separator takes just this width and draws nothing.
constexpr int32_t kItemPadding = 8;

// Per-window bar state, valid from SetMenu until SetMenu with null or WM_NCDESTROY erases it.
struct Bar {
    HMENU menu = nullptr;
    // The procedure SetMenu replaced; BarProc passes every message it doesn't consume on to it.
    WndProc old = nullptr;
    std::vector<RECT> rects;
    bool laidOut = false;  // rects measured for the items as they are now
    int hot = -1;          // the item whose popup is open
};

// UI thread only: bars belong to top-level windows, which live on that thread.
std::map<HWND, Bar>& Bars() {
    // Allocated once and never deleted, so the map is not torn down by static destruction at exit.
    static auto* bars = new std::map<HWND, Bar>;
    return *bars;
}

// Null for a window without a bar; std::map nodes don't move on insert, so the pointer lasts until
// this window's entry is erased.
Bar* BarOf(HWND hwnd) {
    auto it = Bars().find(hwnd);
    return it == Bars().end() ? nullptr : &it->second;
}

// Only an item that is not a separator, greyed or disabled can be opened or matched by its
// mnemonic.
bool Usable(const MenuItem& item) { return (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0; }

HFONT BarFont() { return CreateFont(15, FW_NORMAL, false, false, "MS Shell Dlg"); }

// The items' rectangles, measured when first needed after a change: measuring opens the bar's
// font, which a window never shown (a headless phone's) has no need to load.
const std::vector<RECT>& Rects(Bar& bar) {
    if (bar.laidOut) return bar.rects;
    bar.laidOut = true;
    bar.rects.clear();
    // Text is measured in a memory DC with the same font PaintBar draws with, so the widths match
    // what is painted.
    HFONT font = BarFont();
    HDC measure = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(measure, font);
    int32_t left = 0;
    for (const MenuItem& item : bar.menu->items) {
        RECT r{0, 0, 0, 0};
        if ((item.flags & MF_SEPARATOR) == 0) DrawText(measure, item.text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
        // Items are laid out left to right. For example, "File" measuring 30 gives 30 + 2*8 = 46,
        // so it spans [0,46); a following "Edit" measuring 28 spans [46,90).
        const int32_t width = (item.flags & MF_SEPARATOR) ? kItemPadding : r.right + 2 * kItemPadding;
        bar.rects.push_back(RECT{left, 0, left + width, kBarHeight});
        left += width;
    }
    SelectObject(measure, oldFont);
    DeleteDC(measure);
    DeleteObject(font);
    return bar.rects;
}

// Draws through GetDC rather than BeginPaint, so it can run at any time, including from
// DrawMenuBar and Open, without validating the window's update region.
void PaintBar(HWND hwnd, Bar& bar) {
    HDC dc = GetDC(hwnd);
    if (!dc) return;
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH back = CreateSolidBrush(kBarBackground);
    HBRUSH hot = CreateSolidBrush(kBarHotBackground);
    const RECT band{0, 0, client.right, kBarHeight};
    FillRect(dc, &band, back);
    HFONT font = BarFont();
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    const std::vector<RECT>& rects = Rects(bar);
    // Bounded by both counts: AppendMenu does not clear laidOut, so items added without
    // DrawMenuBar have no rectangle and are not drawn.
    for (size_t i = 0; i < bar.menu->items.size() && i < rects.size(); ++i) {
        const MenuItem& item = bar.menu->items[i];
        if (item.flags & MF_SEPARATOR) continue;
        RECT r = rects[i];
        const bool isHot = static_cast<int>(i) == bar.hot;
        if (isHot) FillRect(dc, &r, hot);
        // Greyed text wins over the hot colours.
        SetTextColor(dc, !Usable(item) ? kBarGreyText : isHot ? kBarHotText : kBarText);
        DrawText(dc, item.text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    SelectObject(dc, oldFont);
    DeleteObject(font);
    DeleteObject(back);
    DeleteObject(hot);
    ReleaseDC(hwnd, dc);
}

// Opens the bar item's popup below it (or sends a plain item's id). The window may go while the
// popup is up, so the bar is looked up again afterwards.
void Open(HWND hwnd, int index) {
    Bar* bar = BarOf(hwnd);
    if (!bar || index < 0 || index >= static_cast<int>(bar->menu->items.size())) return;
    // Copied, because the popup's modal loop below dispatches messages that can erase this bar's
    // entry; nothing from `bar` is used after TrackPopupMenu until it is looked up again.
    const MenuItem item = bar->menu->items[index];
    if (!Usable(item)) return;
    if ((item.flags & MF_POPUP) == 0) {
        // Posted, not sent, so the command arrives after the press handler has returned.
        PostMessage(hwnd, WM_COMMAND, item.id, 0);
        return;
    }
    RECT wr;
    GetWindowRect(hwnd, &wr);
    // The popup's screen point is the window's top-left plus the item's bottom-left. For example,
    // with the window at (100,50) and the item at [46,90)×[0,20), the popup opens at (146,70).
    const RECT r = Rects(*bar)[index];
    // The item stays highlighted for as long as TrackPopupMenu's loop runs.
    bar->hot = index;
    PaintBar(hwnd, *bar);
    const int32_t chosen =
        TrackPopupMenu(reinterpret_cast<HMENU>(item.id), TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, wr.left + r.left,
                       wr.top + r.bottom, 0, hwnd, nullptr);
    bar = BarOf(hwnd);
    if (!bar) return;
    bar->hot = -1;
    PaintBar(hwnd, *bar);
    // Zero means the popup was dismissed without a choice.
    if (chosen != 0) PostMessage(hwnd, WM_COMMAND, static_cast<uintptr_t>(chosen), 0);
}

// Returns -1 between or past the items, which Open's index check rejects.
int BarItemAt(Bar& bar, int32_t x, int32_t y) {
    const std::vector<RECT>& rects = Rects(bar);
    for (size_t i = 0; i < rects.size(); ++i) {
        const RECT& r = rects[i];
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
    }
    return -1;
}

intptr_t BarProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    Bar* bar = BarOf(hwnd);
    // A message can arrive after the entry is gone, for example when SetMenu with null could not
    // unhook; without an entry there is no old procedure to call.
    if (!bar) return DefWindowProc(hwnd, msg, wParam, lParam);
    // Saved before any chaining, because the old procedure may end up erasing this window's entry.
    const WndProc old = bar->old;
    switch (msg) {
    case WM_PAINT: {
        // The bar is painted after the window's own paint, so the window's content never covers
        // the band.
        const intptr_t result = CallWindowProc(old, hwnd, msg, wParam, lParam);
        if ((bar = BarOf(hwnd)) != nullptr) PaintBar(hwnd, *bar);
        return result;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const int32_t y = GET_Y_LPARAM(lParam);
        // Presses below the band are not the bar's and fall through to the old procedure.
        if (y < 0 || y >= kBarHeight) break;
        Open(hwnd, BarItemAt(*bar, GET_X_LPARAM(lParam), y));
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
        // Releases and movement inside the band are swallowed, so the window never sees them as
        // content input.
        if (GET_Y_LPARAM(lParam) >= 0 && GET_Y_LPARAM(lParam) < kBarHeight) return 0;
        break;
    case WM_CHAR:
    case WM_SYSCHAR: {
        // Alt with a bar item's mnemonic opens it.
        if (msg == WM_CHAR && GetKeyState(VK_MENU) >= 0) break;
        char32_t c = static_cast<char32_t>(wParam);
        // Only ASCII capitals are folded, which matches the lower case MenuMnemonic returns.
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        for (size_t i = 0; i < bar->menu->items.size(); ++i) {
            const MenuItem& item = bar->menu->items[i];
            if ((item.flags & MF_SEPARATOR) == 0 && Usable(item) && MenuMnemonic(item.text) == c) {
                Open(hwnd, static_cast<int>(i));
                return 0;
            }
        }
        break;
    }
    case WM_SIZE: {
        const intptr_t result = CallWindowProc(old, hwnd, msg, wParam, lParam);
        // The band spans the client width, so the whole window is invalidated when that width
        // changes.
        InvalidateRect(hwnd, nullptr, false);
        return result;
    }
    case WM_NCDESTROY:
        // The entry is erased first; the saved `old` still lets the window's own procedure see
        // WM_NCDESTROY.
        Bars().erase(hwnd);
        return CallWindowProc(old, hwnd, msg, wParam, lParam);
    default:
        break;
    }
    return CallWindowProc(old, hwnd, msg, wParam, lParam);
}

}  // namespace

// A bar is an ordinary menu flagged `bar`; the flag lets AppendMenu accept MF_POPUP items and
// makes DestroyMenu free their popups.
HMENU CreateMenu() {
    HMENU menu = CreatePopupMenu();
    menu->bar = true;
    return menu;
}

bool SetMenu(HWND hwnd, HMENU menu) {
    // Popup menus from CreatePopupMenu are refused as bars.
    if (!IsTopLevelWindow(hwnd) || (menu && !menu->bar)) return false;
    Bar* bar = BarOf(hwnd);
    if (!menu) {
        if (!bar) return true;
        // Unhook only when nobody subclassed over us; otherwise the bar stays inert.
        if (reinterpret_cast<WndProc>(GetWindowLong(hwnd, GWLP_WNDPROC)) == &BarProc)
            SetWindowLong(hwnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(bar->old));
        Bars().erase(hwnd);
        // The background is erased so the band left by the removed bar is cleared.
        InvalidateRect(hwnd, nullptr, true);
        return true;
    }
    // Only the first bar hooks the window and saves its procedure; a later SetMenu only swaps the
    // menu, which keeps `old` from ever pointing at BarProc.
    if (!bar) {
        Bar fresh;
        fresh.menu = menu;
        fresh.old = reinterpret_cast<WndProc>(GetWindowLong(hwnd, GWLP_WNDPROC));
        bar = &Bars().emplace(hwnd, fresh).first->second;
        SetWindowLong(hwnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&BarProc));
    }
    bar->menu = menu;
    return DrawMenuBar(hwnd);
}

HMENU GetMenu(HWND hwnd) {
    const Bar* bar = BarOf(hwnd);
    return bar ? bar->menu : nullptr;
}

HMENU GetSubMenu(HMENU menu, int position) {
    if (!menu || position < 0 || position >= static_cast<int>(menu->items.size())) return nullptr;
    const MenuItem& item = menu->items[position];
    // For an MF_POPUP item, the id holds the popup's HMENU.
    return (item.flags & MF_POPUP) ? reinterpret_cast<HMENU>(item.id) : nullptr;
}

bool DrawMenuBar(HWND hwnd) {
    Bar* bar = BarOf(hwnd);
    if (!bar) return false;
    // Forces Rects to measure again, so changed texts or counts get new rectangles.
    bar->laidOut = false;
    // A hidden window's bar is drawn by the paint that comes when it is shown.
    if (!IsWindowVisible(hwnd)) {
        RECT client;
        GetClientRect(hwnd, &client);
        const RECT band{0, 0, client.right, kBarHeight};
        // Only the band is invalidated; Rects measures lazily on that later paint.
        InvalidateRect(hwnd, &band, false);
        return true;
    }
    PaintBar(hwnd, *bar);
    return true;
}

// The height is fixed for any bar, including one with no items.
int32_t GetMenuBarHeight(HWND hwnd) { return BarOf(hwnd) ? kBarHeight : 0; }

bool GetMenuBarItemRect(HWND hwnd, int position, RECT* rect) {
    Bar* bar = BarOf(hwnd);
    // Rects is called for the bounds check, so the layout is measured before `bar->rects` is read.
    if (!bar || !rect || position < 0 || position >= static_cast<int>(Rects(*bar).size())) return false;
    *rect = bar->rects[position];
    return true;
}

}  // namespace vplat
