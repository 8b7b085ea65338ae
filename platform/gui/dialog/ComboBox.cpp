// Drop-down list combo boxes: a list of texts with item data and a current selection, shown as a
// field with an arrow. The keys change the selection (Up/Down, Home/End, a letter jumps to the
// next item starting with it) and F4 or Alt+Down opens the list; a click opens and closes it.
// The open list is a top-level popup of its own ("ComboLBox") under the field; a click on an item
// selects it. Every change of the selection by the user reports CBN_SELCHANGE; the window text is
// the selected item's text.
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/ControlClasses.h"
#include "platform/gui/dialog/ControlItemList.h"
#include "platform/gui/window/Paint.h"

namespace vplat::dialog_detail {

namespace {

// Width in pixels of the arrow button at the field's right edge; PaintComboBox ends the text area
// one pixel to the left of it.
constexpr int32_t kArrowWidth = 17;
// Item limit handed to the ControlItemList constructor for every combo.
constexpr size_t kMaxComboItems = 32768;

// Per-combo state kept in the control registry: ControlBase supplies the font and the paint flag,
// and ControlItemList supplies items and cur (the selected index, -1 for none).
struct ComboState : ControlBase, ControlItemList {
    ComboState() : ControlItemList(kMaxComboItems) {}
    // Read from CREATESTRUCT cy before FitHeight shrinks the window to the field, so the rest of
    // it sizes the open list.
    int32_t dropHeight = 100;  // the template's height: field plus list
    // The open popup, or 0 while closed; every open/closed test in this file checks this field.
    HWND list = 0;
    // Row highlighted in the open list: it follows the mouse, and SetCur and OpenList reset it to
    // cur.
    int32_t hot = -1;
    // Index of the first item shown in the open list; keyboard moves and the wheel adjust it.
    int32_t top = 0;
};

// Combo boxes with an open list, on this thread (each belongs to its window's thread).
std::set<HWND>& Dropped() {
    // thread_local, so each thread sees only its own combos; OpenList inserts after the popup
    // exists and CloseList erases, so membership matches list != 0.
    thread_local std::set<HWND> dropped;
    return dropped;
}

// Line height plus 8 pixels for frame and padding; a 13-pixel font gives a 21-pixel field.
int32_t FieldHeight(HWND hwnd) { return LineHeight(hwnd) + 8; }
// Rows in the open list are line height plus 2, so 15 pixels for a 13-pixel font.
int32_t ComboItemHeight(HWND hwnd) { return LineHeight(hwnd) + 2; }

// Forces the window to the field height while keeping its position and width; it only moves when
// the height differs, which avoids a needless move and repaint.
void FitHeight(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    const int32_t h = FieldHeight(hwnd);
    if (r.bottom - r.top != h) MoveWindow(hwnd, r.left, r.top, r.right - r.left, h, true);
}

// An out-of-range index becomes -1, which means no selection; hot follows cur, and the window text
// mirrors the selected item or is empty. CBN_SELCHANGE is sent only when the index really changed
// and notify is set, so programmatic changes pass false.
void SetCur(HWND hwnd, ComboState& s, int32_t index, bool notify) {
    if (index < -1 || index >= static_cast<int32_t>(s.items.size())) index = -1;
    const bool changed = index != s.cur;
    s.cur = index;
    s.hot = index;
    SetWindowText(hwnd, index >= 0 ? s.items[static_cast<size_t>(index)].text.c_str() : "");
    InvalidateControl(hwnd);
    // The open list repaints as well, because its highlight follows hot.
    if (s.list) InvalidateRect(s.list, nullptr, true);
    if (changed && notify) NotifyParent(hwnd, CBN_SELCHANGE);
}

int32_t VisibleItems(HWND hwnd, const ComboState& s) {
    // Rows that fit below the field, less 2 border pixels: with dropHeight 100 and 13-pixel text,
    // (100-21-2)/15 = 5. That is then capped at the item count, and it is never below 1, even when
    // the list is empty.
    const int32_t fit = std::max(1, (s.dropHeight - FieldHeight(hwnd) - 2) / ComboItemHeight(hwnd));
    return std::max(1, std::min(fit, static_cast<int32_t>(s.items.size())));
}

void CloseList(HWND hwnd, ComboState& s) {
    if (!s.list) return;
    const HWND list = s.list;
    // Cleared before DestroyWindow, so a call that re-enters during destruction finds the list
    // closed and returns at the first check.
    s.list = 0;
    Dropped().erase(hwnd);
    DestroyWindow(list);
    InvalidateControl(hwnd);
    NotifyParent(hwnd, CBN_CLOSEUP);
}

void OpenList(HWND hwnd, ComboState& s) {
    // Does nothing when the list is already open or there is nothing to show; CBN_DROPDOWN is sent
    // before the popup exists.
    if (s.list || s.items.empty()) return;
    NotifyParent(hwnd, CBN_DROPDOWN);
    const HWND root = RootWindowOf(hwnd);
    RECT rootRect;
    GetWindowRect(root, &rootRect);
    const RECT at = ControlRectInRoot(hwnd);
    s.hot = s.cur;
    const int32_t visible = VisibleItems(hwnd, s);
    // Scrolls so that cur is the last visible row once it is past the first page. With 10 items, 5
    // visible and cur 7, clamp(3, 0, 5) = 3 shows rows 3 to 7; cur -1 gives top 0.
    s.top = std::clamp(s.cur - visible + 1, 0, std::max(0, static_cast<int32_t>(s.items.size()) - visible));
    // Screen position is the root's window origin plus the field's rect within the root, placing
    // the popup directly under the field at the field's width, with room for the visible rows and
    // a 1-pixel border.
    s.list = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "ComboLBox", "", WS_POPUP, rootRect.left + at.left,
                            rootRect.top + at.bottom, at.right - at.left, visible * ComboItemHeight(hwnd) + 2, root,
                            nullptr);
    // If creation fails, list stays 0 and the combo counts as closed.
    if (!s.list) return;
    // The popup's user data points back to the combo; ComboListProc reads it to reach this state.
    SetWindowUserData(s.list, hwnd);
    Dropped().insert(hwnd);
    // SW_SHOWNA shows the popup without activating it, so the keys keep going to the combo field.
    ShowWindow(s.list, SW_SHOWNA);
    InvalidateRect(s.list, nullptr, true);
    InvalidateControl(hwnd);
}

// Reached through WM_PRINTCLIENT with the bitmap dc from PaintTree. The background comes from the
// parent's WM_CTLCOLOREDIT answer, the frame is accented while focused, and the arrow looks
// pressed while the list is open.
void PaintComboBox(HWND hwnd, HDC dc) {
    auto* s = StateOf<ComboState>(hwnd);
    if (!s) return;
    const RECT r = ClientRect(hwnd);
    const bool enabled = IsWindowEnabled(hwnd);
    const bool focus = HasFocus(hwnd);
    const COLORREF bk = ParentColors(hwnd, dc, WM_CTLCOLOREDIT, enabled ? look::kField : look::kFace);
    Fill(dc, r, bk);
    Frame(dc, r, focus ? look::kAccent : enabled ? look::kBorder : look::kLight);
    const RECT arrow{r.right - kArrowWidth, r.top + 1, r.right - 1, r.bottom - 1};
    Fill(dc, arrow, s->list ? look::kButtonPressed : look::kButton);
    DrawArrow(dc, arrow, Arrow::Down, enabled ? look::kText : look::kGrayText);
    RECT text{r.left + 2, r.top + 2, arrow.left - 1, r.bottom - 2};
    // The default text colour is whatever ParentColors left on the dc: kText, or the parent's
    // choice.
    COLORREF fg = enabled ? GetTextColor(dc) : look::kGrayText;
    // The selection fill shows only when focused, closed and something is selected; while open,
    // the list shows the highlight instead.
    if (focus && !s->list && s->cur >= 0) {
        Fill(dc, text, look::kSelection);
        fg = look::kSelectionText;
    }
    text.left += 2;
    if (s->cur >= 0)
        DrawLabel(hwnd, dc, s->items[static_cast<size_t>(s->cur)].text, text,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, fg);
}

// Looks for the next item after cur whose first byte matches ch, with ASCII case folded, and wraps
// around. With "Apple", "Bean", "Avocado" and cur 0, 'a' finds 2, and pressing it again finds 0,
// so a repeated letter cycles. An empty list returns -1.
int32_t FindPrefix(const ComboState& s, char32_t ch) {
    auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    const auto n = static_cast<int32_t>(s.items.size());
    for (int32_t k = 1; k <= n; ++k) {
        // Adding n keeps the modulo non-negative when cur is -1, so the search then starts at item
        // 0.
        const int32_t i = (s.cur + k + n) % n;
        const std::string& t = s.items[static_cast<size_t>(i)].text;
        if (!t.empty() && lower(static_cast<unsigned char>(t[0])) == lower(ch)) return i;
    }
    return -1;
}

intptr_t ComboProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto* s = StateOf<ComboState>(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto state = std::make_unique<ComboState>();
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // The template's height is kept as dropHeight before FitHeight shrinks the window; a
        // negative cy becomes 0.
        state->dropHeight = std::max(cs->cy, 0);
        RegisterControl(hwnd, std::move(state));
        SetWindowText(hwnd, "");
        FitHeight(hwnd);
        return 0;
    }
    // The common handler stores the font first, then the field is refit, because its height
    // depends on the font.
    case WM_SETFONT: {
        intptr_t result;
        HandleCommonMessage(hwnd, msg, wParam, lParam, &result);
        FitHeight(hwnd);
        return 0;
    }
    // This is the paint path: WM_PAINT goes through DefControlProc to RepaintControl, whose
    // PaintTree sends WM_PRINTCLIENT with an offscreen dc.
    case WM_PRINTCLIENT:
        PaintComboBox(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_GETDLGCODE:
        // While the list is open, Enter and Escape close it instead of the dialog.
        return DLGC_WANTARROWS | DLGC_WANTCHARS | (s && s->list ? DLGC_WANTALLKEYS : 0);
    case WM_SETTEXT:
        return CB_ERR;  // a drop-down list shows only its items
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        if (!s) return CB_ERR;
        // CB_ADDSTRING appends (position -1); CB_INSERTSTRING uses wParam as the position. A
        // negative result from Insert becomes CB_ERR.
        const intptr_t at = msg == CB_ADDSTRING ? -1 : static_cast<intptr_t>(wParam);
        const intptr_t index = s->Insert(at, reinterpret_cast<const char*>(lParam));
        if (index >= 0) InvalidateControl(hwnd);
        return index >= 0 ? index : CB_ERR;
    }
    case CB_DELETESTRING: {
        const auto index = static_cast<intptr_t>(wParam);
        if (!s || !s->Has(index)) return CB_ERR;
        // Compared before Erase, since erasing shifts the later indices.
        const bool wasCurrent = s->cur == index;
        s->Erase(index);
        // Clearing a deleted selection sends no CBN_SELCHANGE.
        if (wasCurrent) SetCur(hwnd, *s, -1, false);
        InvalidateControl(hwnd);
        return static_cast<intptr_t>(s->items.size());
    }
    case CB_RESETCONTENT:
        if (!s) return 0;
        // The popup is closed before the items go, so it never paints a stale list.
        CloseList(hwnd, *s);
        s->items.clear();
        SetCur(hwnd, *s, -1, false);
        return 0;
    case CB_GETCOUNT:
        return s ? static_cast<intptr_t>(s->items.size()) : 0;
    case CB_GETCURSEL:
        return s ? s->cur : CB_ERR;
    case CB_SETCURSEL: {
        if (!s) return CB_ERR;
        const auto index = static_cast<intptr_t>(wParam);
        // Any index outside the items, including -1, clears the selection and returns CB_ERR;
        // neither case notifies.
        const bool valid = index >= 0 && index < static_cast<intptr_t>(s->items.size());
        SetCur(hwnd, *s, valid ? static_cast<int32_t>(index) : -1, false);
        return valid ? index : CB_ERR;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
        if (!s) return CB_ERR;
        // As on Windows the buffer must hold CB_GETLBTEXTLEN + 1 bytes.
        char* buffer = msg == CB_GETLBTEXT ? reinterpret_cast<char*>(lParam) : nullptr;
        // A null buffer, used for CB_GETLBTEXTLEN, asks only for the length.
        const intptr_t length = s->Text(static_cast<intptr_t>(wParam), buffer);
        return length >= 0 ? length : CB_ERR;
    }
    case CB_GETITEMDATA:
    case CB_SETITEMDATA: {
        const auto index = static_cast<intptr_t>(wParam);
        if (!s || !s->Has(index)) return CB_ERR;
        return msg == CB_GETITEMDATA ? s->Data(index) : s->SetData(index, static_cast<uintptr_t>(lParam));
    }
    case CB_FINDSTRINGEXACT: {
        // Whole-string match with ASCII case folded and other bytes compared exactly.
        if (!s || !lParam) return CB_ERR;
        const std::string want = reinterpret_cast<const char*>(lParam);
        auto same = [](const std::string& a, const std::string& b) {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i) {
                auto f = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
                if (f(static_cast<unsigned char>(a[i])) != f(static_cast<unsigned char>(b[i]))) return false;
            }
            return true;
        };
        const auto n = static_cast<intptr_t>(s->items.size());
        // The search starts after wParam and wraps: with 4 items and wParam 2 it tries 3, 0, 1, 2.
        // An invalid start searches from item 0, and an empty list returns CB_ERR.
        const intptr_t start = static_cast<intptr_t>(wParam) < 0 || static_cast<intptr_t>(wParam) >= n
                                   ? -1
                                   : static_cast<intptr_t>(wParam);
        for (intptr_t k = 1; k <= n; ++k) {
            const intptr_t i = (start + k) % n;
            if (same(s->items[static_cast<size_t>(i)].text, want)) return i;
        }
        return CB_ERR;
    }
    case CB_SHOWDROPDOWN:
        if (s) {
            if (wParam) OpenList(hwnd, *s);
            else CloseList(hwnd, *s);
        }
        // Returns 1 whether or not the state changed.
        return 1;
    case CB_GETDROPPEDSTATE:
        return s && s->list ? 1 : 0;
    case WM_KEYDOWN: {
        if (!s || !IsWindowEnabled(hwnd)) return 0;
        // The high bit of GetKeyState is set while Alt is held down.
        const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
        const auto n = static_cast<int32_t>(s->items.size());
        switch (wParam) {
        case VK_F1 + 3:  // F4
            if (s->list) CloseList(hwnd, *s);
            else OpenList(hwnd, *s);
            break;
        case VK_UP:
        case VK_LEFT:
            // Alt+Up closes the list; otherwise the selection moves back one, stopping at 0, and
            // from no selection it moves to item 0.
            if (alt && wParam == VK_UP) CloseList(hwnd, *s);
            else if (n > 0) SetCur(hwnd, *s, std::max(0, s->cur - 1), true);
            break;
        case VK_DOWN:
        case VK_RIGHT:
            if (alt && wParam == VK_DOWN) OpenList(hwnd, *s);
            else if (n > 0) SetCur(hwnd, *s, std::min(n - 1, s->cur + 1), true);
            break;
        case VK_HOME:
            if (n > 0) SetCur(hwnd, *s, 0, true);
            break;
        case VK_END:
            if (n > 0) SetCur(hwnd, *s, n - 1, true);
            break;
        // Enter and Escape only close the list; selection changes made with the keys while it was
        // open stay.
        case VK_RETURN:
        case VK_ESCAPE:
            CloseList(hwnd, *s);
            break;
        default:
            break;
        }
        // Keeps cur inside the open list's window: with top 0, 5 visible and cur 6, top becomes 2.
        if (s->list) {
            const int32_t visible = VisibleItems(hwnd, *s);
            if (s->cur < s->top) s->top = std::max(0, s->cur);
            if (s->cur >= s->top + visible) s->top = s->cur - visible + 1;
        }
        return 0;
    }
    case WM_CHAR:
        // Space and control characters are ignored; any higher character jumps by prefix.
        if (s && IsWindowEnabled(hwnd) && wParam > 0x20) {
            const int32_t i = FindPrefix(*s, static_cast<char32_t>(wParam));
            if (i >= 0) SetCur(hwnd, *s, i, true);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!s) return 0;
        // Focus comes first, so the field shows its focus state and takes the keys; the click then
        // toggles the list.
        SetFocus(hwnd);
        if (s->list) CloseList(hwnd, *s);
        else OpenList(hwnd, *s);
        return 0;
    case WM_SETFOCUS:
        InvalidateControl(hwnd);
        NotifyParent(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // Losing focus always closes the list.
        if (s) CloseList(hwnd, *s);
        InvalidateControl(hwnd);
        NotifyParent(hwnd, CBN_KILLFOCUS);
        return 0;
    case WM_DESTROY:
        // Closing here destroys the popup with the combo and removes it from Dropped.
        if (s) CloseList(hwnd, *s);
        return 0;
    default:
        return DefControlProc(hwnd, msg, wParam, lParam);
    }
}

// The open list: items from the combo's top item, the selected one highlighted.
intptr_t ComboListProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The combo handle comes from the user data that OpenList sets right after creation; messages
    // arriving before then find no state.
    const auto combo = static_cast<HWND>(GetWindowUserData(hwnd));
    auto* s = combo ? StateOf<ComboState>(combo) : nullptr;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        Fill(dc, r, look::kField);
        Frame(dc, r, look::kBorder);
        if (s) {
            const int32_t ih = ComboItemHeight(combo);
            // row counts painted rows from top; painting stops once a row would start at the
            // bottom border.
            for (int32_t i = s->top, row = 0; i < static_cast<int32_t>(s->items.size()); ++i, ++row) {
                const RECT item{r.left + 1, r.top + 1 + row * ih, r.right - 1, r.top + 1 + (row + 1) * ih};
                if (item.top >= r.bottom - 1) break;
                const bool hot = i == s->hot;
                if (hot) Fill(dc, item, look::kSelection);
                DrawLabel(combo, dc, s->items[static_cast<size_t>(i)].text,
                          RECT{item.left + 3, item.top, item.right - 2, item.bottom},
                          DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
                          hot ? look::kSelectionText : look::kText);
            }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
        if (!s) return 0;
        // Subtracts the 1-pixel border, then divides by row height: with 15-pixel rows, y = 33
        // gives row 2. For y = 0, division truncates toward zero, giving row 0.
        const int32_t row = (GET_Y_LPARAM(lParam) - 1) / std::max(1, ComboItemHeight(combo));
        const int32_t index = s->top + row;
        if (index < 0 || index >= static_cast<int32_t>(s->items.size())) return 0;
        // Release selects the row and closes the list, while moves and presses only move the
        // highlight. SetCur runs first, so CBN_SELCHANGE precedes CBN_CLOSEUP.
        if (msg == WM_LBUTTONUP) {
            SetCur(combo, *s, index, true);
            CloseList(combo, *s);
        } else if (s->hot != index) {
            s->hot = index;
            InvalidateRect(hwnd, nullptr, true);
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
        if (s) {
            const int32_t visible = VisibleItems(combo, *s);
            const int32_t maxTop = std::max(0, static_cast<int32_t>(s->items.size()) - visible);
            // A positive wheel delta scrolls up one item and a negative one scrolls down one,
            // clamped so the last page stays full.
            s->top = std::clamp(s->top + (static_cast<int16_t>(HIWORD(wParam)) > 0 ? -1 : 1), 0, maxTop);
            InvalidateRect(hwnd, nullptr, true);
        }
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void CloseDropDowns() {
    // Iterates over a copy, because CloseList erases from the set; only this thread's combos are
    // closed.
    const std::set<HWND> open = Dropped();
    for (HWND combo : open)
        if (auto* s = StateOf<ComboState>(combo)) CloseList(combo, *s);
}

// The ComboLBox class name must match the one OpenList passes to CreateWindowEx.
void RegisterComboBoxClass() {
    RegisterClass("ComboBox", ComboProc);
    RegisterClass("ComboLBox", ComboListProc);
}

}  // namespace vplat::dialog_detail
