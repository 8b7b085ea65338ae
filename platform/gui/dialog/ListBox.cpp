// List boxes: a column of texts with item data and one selected item, a vertical scroll bar
// when they do not fit. The arrows, Page Up/Down and Home/End move the selection, a click selects
// and a double-click (or Enter, which the owning dialog sees as a command) chooses; with
// LBS_NOTIFY the parent hears LBN_SELCHANGE and LBN_DBLCLK.
#include <algorithm>
#include <cstring>

#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/ControlClasses.h"
#include "platform/gui/dialog/ControlItemList.h"

namespace vplat::dialog_detail {

namespace {

// Width of the scroll bar strip, and the height of each of its arrow buttons.
constexpr int32_t kListScrollBar = 16;
// Item limit passed to ControlItemList.
constexpr size_t kMaxListItems = 65536;

struct ListState : ControlBase, ControlItemList {
    ListState() : ControlItemList(kMaxListItems) {}
    // Index of the first item drawn, kept so that the selection stays in view.
    int32_t top = 0;
};

int32_t ListItemHeight(HWND hwnd) { return LineHeight(hwnd) + 2; }
// Counts the whole rows that fit between the 1-pixel frame lines, and never fewer than 1. For
// example, a height of 100 with a 13-pixel line gives 15-pixel rows, and 98 / 15 = 6.
int32_t Visible(HWND hwnd) { return std::max(1, (ClientRect(hwnd).bottom - 2) / ListItemHeight(hwnd)); }
int32_t Count(const ListState& s) { return s.Count(); }

void NotifyListParent(HWND hwnd, uint32_t code) {
    if (static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)) & LBS_NOTIFY) NotifyParent(hwnd, code);
}

// Clamps index to the range -1 to Count - 1, using -1 when empty, and moves top so the item is
// visible. For example, with top 0, 6 visible rows and index 8, top becomes 3. Only a real change
// notifies the parent, and only when notify is set.
void Select(HWND hwnd, ListState& s, int32_t index, bool notify) {
    index = Count(s) == 0 ? -1 : std::clamp(index, -1, Count(s) - 1);
    const int32_t visible = Visible(hwnd);
    if (index >= 0 && index < s.top) s.top = index;
    if (index >= s.top + visible) s.top = index - visible + 1;
    const bool changed = index != s.cur;
    s.cur = index;
    InvalidateControl(hwnd);
    if (changed && notify) NotifyListParent(hwnd, LBN_SELCHANGE);
}

void PaintListBox(HWND hwnd, HDC dc) {
    auto* s = StateOf<ListState>(hwnd);
    if (!s) return;
    const RECT r = ClientRect(hwnd);
    const bool enabled = IsWindowEnabled(hwnd);
    const bool focus = HasFocus(hwnd);
    Fill(dc, r, ParentColors(hwnd, dc, WM_CTLCOLORLISTBOX, enabled ? look::kField : look::kFace));
    // The bar appears only when the items need more rows than fit.
    const bool bar = Count(*s) > Visible(hwnd);
    const int32_t right = bar ? r.right - 1 - kListScrollBar : r.right - 1;
    const int32_t ih = ListItemHeight(hwnd);
    for (int32_t i = s->top, row = 0; i < Count(*s); ++i, ++row) {
        const RECT item{r.left + 1, r.top + 1 + row * ih, right, r.top + 1 + (row + 1) * ih};
        if (item.top >= r.bottom - 1) break;
        COLORREF fg = enabled ? look::kText : look::kGrayText;
        if (i == s->cur) {
            Fill(dc, item, focus ? look::kSelection : look::kLight);
            if (focus) fg = look::kSelectionText;
        }
        DrawLabel(hwnd, dc, s->items[static_cast<size_t>(i)].text,
                  RECT{item.left + 3, item.top, item.right - 2, item.bottom},
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, fg);
        if (i == s->cur && focus) FocusRect(dc, item);
    }
    if (bar) {
        const RECT track{right, r.top + 1, r.right - 1, r.bottom - 1};
        Fill(dc, track, look::kScrollTrack);
        DrawArrow(dc, RECT{track.left, track.top, track.right, track.top + kListScrollBar}, Arrow::Up, look::kBorder);
        DrawArrow(dc, RECT{track.left, track.bottom - kListScrollBar, track.right, track.bottom}, Arrow::Down,
                  look::kBorder);
        const int32_t len = track.bottom - track.top - 2 * kListScrollBar;
        const int32_t visible = Visible(hwnd);
        if (len > 4) {
            // Thumb size is proportional to visible / count, at least 12 and at most the track.
            // Its offset is proportional to top. With a 60-pixel track, 6 visible rows and 30
            // items, thumb = 12, and top 12 gives (60 - 12) * 12 / 24 = 24.
            const int32_t thumb = std::min(len, std::max(12, len * visible / Count(*s)));
            const int32_t at = (len - thumb) * s->top / std::max(1, Count(*s) - visible);
            Fill(dc,
                 RECT{track.left + 2, track.top + kListScrollBar + at, track.right - 2,
                      track.top + kListScrollBar + at + thumb},
                 look::kScrollThumb);
        }
    }
    Frame(dc, r, focus ? look::kAccent : enabled ? look::kBorder : look::kLight);
}

void Scroll(HWND hwnd, ListState& s, int32_t delta) {
    // Keeps top between 0 and Count - visible. A delta of 0 only re-clamps top after a delete.
    s.top = std::clamp(s.top + delta, 0, std::max(0, Count(s) - Visible(hwnd)));
    InvalidateControl(hwnd);
}

intptr_t ListBoxProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto* s = StateOf<ListState>(hwnd);
    switch (msg) {
    case WM_CREATE:
        RegisterControl(hwnd, std::make_unique<ListState>());
        return 0;
    case WM_PRINTCLIENT:
        PaintListBox(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_GETDLGCODE:
        // The list takes the arrow keys itself; Enter is not requested, so the dialog gets it as a
        // command.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        if (!s) return LB_ERR;
        // Add passes -1 to Insert, while insert passes the wParam position.
        const auto at = msg == LB_ADDSTRING ? -1 : static_cast<int32_t>(static_cast<intptr_t>(wParam));
        const intptr_t index = s->Insert(at, reinterpret_cast<const char*>(lParam));
        if (index >= 0) InvalidateControl(hwnd);
        return index >= 0 ? index : LB_ERR;
    }
    case LB_DELETESTRING: {
        const auto index = static_cast<intptr_t>(wParam);
        if (!s || !s->Has(index)) return LB_ERR;
        const bool wasCurrent = s->cur == index;
        s->Erase(index);
        // Deleting the selected item leaves nothing selected; the count left is returned.
        if (wasCurrent) s->cur = -1;
        Scroll(hwnd, *s, 0);
        return Count(*s);
    }
    case LB_RESETCONTENT:
        if (!s) return 0;
        s->items.clear();
        s->cur = -1;
        s->top = 0;
        InvalidateControl(hwnd);
        return 0;
    case LB_GETCOUNT:
        return s ? Count(*s) : 0;
    case LB_GETCURSEL:
        return s ? s->cur : LB_ERR;
    case LB_SETCURSEL: {
        if (!s) return LB_ERR;
        const auto index = static_cast<intptr_t>(wParam);
        const bool valid = index >= 0 && index < Count(*s);
        // A selection set by the program never sends LBN_SELCHANGE, and an out-of-range index
        // clears the selection and returns LB_ERR.
        Select(hwnd, *s, valid ? static_cast<int32_t>(index) : -1, false);
        return valid ? index : LB_ERR;
    }
    case LB_GETTOPINDEX:
        return s ? s->top : 0;
    case LB_GETTEXT:
    case LB_GETTEXTLEN: {
        if (!s) return LB_ERR;
        // As on Windows the buffer must hold LB_GETTEXTLEN + 1 bytes.
        char* buffer = msg == LB_GETTEXT ? reinterpret_cast<char*>(lParam) : nullptr;
        const intptr_t length = s->Text(static_cast<intptr_t>(wParam), buffer);
        return length >= 0 ? length : LB_ERR;
    }
    case LB_GETITEMDATA:
    case LB_SETITEMDATA: {
        const auto index = static_cast<intptr_t>(wParam);
        if (!s || !s->Has(index)) return LB_ERR;
        return msg == LB_GETITEMDATA ? s->Data(index) : s->SetData(index, static_cast<uintptr_t>(lParam));
    }
    case WM_KEYDOWN: {
        if (!s || !IsWindowEnabled(hwnd) || Count(*s) == 0) return 0;
        const int32_t page = Visible(hwnd);
        switch (wParam) {
        case VK_UP:
            // With no selection (cur -1), Up and Down both select item 0. Moves past the end are
            // clamped by Select. For example, Page Down from 2 with 6 visible rows goes to 7, and
            // Page Up from 7 goes back to 2.
            Select(hwnd, *s, std::max(0, s->cur - 1), true);
            break;
        case VK_DOWN:
            Select(hwnd, *s, s->cur + 1, true);
            break;
        case VK_PRIOR:
            Select(hwnd, *s, std::max(0, s->cur - page + 1), true);
            break;
        case VK_NEXT:
            Select(hwnd, *s, std::max(0, s->cur) + page - 1, true);
            break;
        case VK_HOME:
            Select(hwnd, *s, 0, true);
            break;
        case VK_END:
            Select(hwnd, *s, Count(*s) - 1, true);
            break;
        default:
            break;
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (!s) return 0;
        SetFocus(hwnd);
        const RECT r = ClientRect(hwnd);
        const int32_t x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        // Clicks in the scroll strip scroll the list without selecting. The arrow ends move one
        // row, and the rest of the strip moves a page up or down depending on which half of the
        // list was clicked.
        if (Count(*s) > Visible(hwnd) && x >= r.right - 1 - kListScrollBar) {
            const int32_t page = Visible(hwnd);
            if (y < kListScrollBar) Scroll(hwnd, *s, -1);
            else if (y >= r.bottom - kListScrollBar) Scroll(hwnd, *s, 1);
            else Scroll(hwnd, *s, y < r.bottom / 2 ? -page : page);
            return 0;
        }
        // Maps y to a row. For example, y 40 with 15-pixel rows and top 3 gives 3 + 39 / 15 = 5.
        // Clicks below the last item are ignored.
        const int32_t index = s->top + (y - 1) / ListItemHeight(hwnd);
        if (index < 0 || index >= Count(*s)) return 0;
        Select(hwnd, *s, index, true);
        // A double-click first selects (LBN_SELCHANGE) and then reports LBN_DBLCLK.
        if (msg == WM_LBUTTONDBLCLK) NotifyListParent(hwnd, LBN_DBLCLK);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // A positive wheel delta scrolls up three rows; only top moves, not the selection.
        if (s) Scroll(hwnd, *s, static_cast<int16_t>(HIWORD(wParam)) > 0 ? -3 : 3);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The selection colours and the frame depend on focus, so the list repaints when focus
        // changes.
        InvalidateControl(hwnd);
        return 0;
    default:
        return DefControlProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterListBoxClass() { RegisterClass("ListBox", ListBoxProc); }

}  // namespace vplat::dialog_detail
