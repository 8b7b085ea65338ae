// Horizontal track bars: a range (default 0..100), a position, ticks (TBS_AUTOTICKS every
// TBM_SETTICFREQ), line and page steps. Keys and the mouse move the thumb and tell the parent
// through WM_HSCROLL: TB_LINEUP/DOWN, TB_PAGEUP/DOWN, TB_TOP/BOTTOM, TB_THUMBTRACK while dragging
// and TB_THUMBPOSITION at the drop (position in the high word), each run ended by TB_ENDTRACK.
#include <algorithm>

#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/ControlClasses.h"

namespace vplat::dialog_detail {

namespace {

// Thumb size and channel inset, in pixels.
constexpr int32_t kThumbWidth = 11;
constexpr int32_t kThumbHeight = 18;
constexpr int32_t kMargin = 4;

struct TrackState : ControlBase {
    int32_t min = 0;
    int32_t max = 100;
    int32_t pos = 0;
    int32_t ticFreq = 1;
    int32_t line = 1;
    // 20 matches the rule TBM_SETRANGE* applies: a fifth of the default 0..100 span.
    int32_t page = 20;
    // dragging and paging record how the current mouse press began, so that WM_LBUTTONUP knows
    // which notifications to send.
    bool dragging = false;
    bool paging = false;
};

// The channel's first and last pixel that the thumb's centre can take.
void Channel(HWND hwnd, int32_t* left, int32_t* right) {
    // For a 100-pixel-wide client, left = 4 + 5 = 9 and right = 100 - 4 - 5 - 1 = 90. The max
    // keeps right above left, so the span is never zero.
    const RECT r = ClientRect(hwnd);
    *left = r.left + kMargin + kThumbWidth / 2;
    *right = std::max(*left + 1, r.right - kMargin - kThumbWidth / 2 - 1);
}

int32_t XOf(HWND hwnd, const TrackState& s, int32_t pos) {
    int32_t l, r;
    Channel(hwnd, &l, &r);
    // An empty or reversed range puts the thumb at the channel's left end.
    if (s.max <= s.min) return l;
    // Linear map from position to pixel, multiplied in 64 bits so that (pos - min) times the span
    // cannot overflow. With 0..100, channel 9..90 and pos 50: 9 + 50 * 81 / 100 = 49.
    return l + static_cast<int32_t>(static_cast<int64_t>(pos - s.min) * (r - l) / (s.max - s.min));
}

int32_t PosAt(HWND hwnd, const TrackState& s, int32_t x) {
    int32_t l, r;
    Channel(hwnd, &l, &r);
    if (s.max <= s.min) return s.min;
    const int64_t span = r - l;
    // The inverse of XOf, rounded to nearest, with x first clamped to the channel so dragging past
    // either end pins the value. With channel 9..90, range 0..100 and x = 90: (81 * 200 + 81) /
    // 162 = 100.
    const int64_t v =
        s.min + ((static_cast<int64_t>(std::clamp(x, l, r) - l) * (s.max - s.min) * 2 + span) / (2 * span));
    return static_cast<int32_t>(std::clamp<int64_t>(v, s.min, s.max));
}

void NotifyTrackParent(HWND hwnd, uint32_t code, int32_t pos) {
    // Only the thumb codes carry the position, truncated to 16 bits, in the high word. The low
    // word is the code, and lParam is the track bar's own handle.
    const uintptr_t hi = (code == TB_THUMBPOSITION || code == TB_THUMBTRACK) ? static_cast<uint16_t>(pos) : 0;
    SendMessage(GetParent(hwnd), WM_HSCROLL, (hi << 16) | code, static_cast<intptr_t>(hwnd));
}

bool SetPos(HWND hwnd, TrackState& s, int32_t pos) {
    // std::max(min, max) keeps clamp's lower bound at or below the upper bound even when max <
    // min.
    pos = std::clamp(pos, s.min, std::max(s.min, s.max));
    // Returns false when the position is unchanged; WM_MOUSEMOVE uses this to skip redundant
    // TB_THUMBTRACK messages.
    if (pos == s.pos) return false;
    s.pos = pos;
    InvalidateControl(hwnd);
    return true;
}

void PaintTrackBar(HWND hwnd, HDC dc) {
    auto* s = StateOf<TrackState>(hwnd);
    if (!s) return;
    const RECT r = ClientRect(hwnd);
    const bool enabled = IsWindowEnabled(hwnd);
    Fill(dc, r, ParentColors(hwnd, dc, WM_CTLCOLORSTATIC, look::kFace));
    int32_t l, rr;
    Channel(hwnd, &l, &rr);
    const int32_t top = r.top + kMargin;
    const int32_t cy = top + kThumbHeight / 2;
    Fill(dc, RECT{l - 2, cy - 2, rr + 3, cy + 2}, look::kLight);
    Frame(dc, RECT{l - 2, cy - 2, rr + 3, cy + 2}, look::kBorder);
    const uint32_t style = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
    if ((style & TBS_AUTOTICKS) && s->max > s->min) {
        const int32_t freq = std::max(1, s->ticFreq);
        const int32_t ty = top + kThumbHeight + 2;
        // Ticks start at min and step by freq in 64 bits, so p cannot overflow near INT32_MAX.
        for (int64_t p = s->min; p <= s->max; p += freq)
            Fill(dc,
                 RECT{XOf(hwnd, *s, static_cast<int32_t>(p)), ty, XOf(hwnd, *s, static_cast<int32_t>(p)) + 1, ty + 4},
                 look::kBorder);
        // A tick is always drawn at max, even when the step does not land on it.
        Fill(dc, RECT{XOf(hwnd, *s, s->max), ty, XOf(hwnd, *s, s->max) + 1, ty + 4}, look::kBorder);
    }
    // The thumb: a box with a point downwards.
    const int32_t x = XOf(hwnd, *s, s->pos);
    const COLORREF body = !enabled ? look::kLight : s->dragging ? look::kButtonPressed : look::kAccent;
    const int32_t half = kThumbWidth / 2;
    // The body spans 18 - 5 = 13 rows. The point below narrows by two pixels per row, giving
    // widths 9, 7, 5, 3 and 1.
    Fill(dc, RECT{x - half, top, x + half + 1, top + kThumbHeight - half}, body);
    for (int32_t i = 0; i < half; ++i)
        Fill(dc, RECT{x - half + i + 1, top + kThumbHeight - half + i, x + half - i, top + kThumbHeight - half + i + 1},
             body);
    if (HasFocus(hwnd)) FocusRect(dc, r);
}

intptr_t TrackProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto* s = StateOf<TrackState>(hwnd);
    switch (msg) {
    case WM_CREATE:
        RegisterControl(hwnd, std::make_unique<TrackState>());
        return 0;
    case WM_PRINTCLIENT:
        PaintTrackBar(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case TBM_GETPOS:
        return s ? s->pos : 0;
    case TBM_GETRANGEMIN:
        return s ? s->min : 0;
    case TBM_GETRANGEMAX:
        return s ? s->max : 0;
    case TBM_SETPOS:
        // Programmatic moves are clamped but never notify the parent.
        if (s) SetPos(hwnd, *s, static_cast<int32_t>(lParam));
        return 0;
    case TBM_SETRANGE:
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
        if (!s) return 0;
        if (msg == TBM_SETRANGE) {
            // TBM_SETRANGE packs min and max as signed 16-bit halves of lParam; the _MIN and _MAX
            // messages take the full value.
            s->min = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
            s->max = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
        } else if (msg == TBM_SETRANGEMIN) {
            s->min = static_cast<int32_t>(lParam);
        } else {
            s->max = static_cast<int32_t>(lParam);
        }
        // Any range change resets the page step to a fifth of the span, at least 1, replacing a
        // size set by TBM_SETPAGESIZE.
        s->page = std::max(1, (s->max - s->min) / 5);
        // The position is clamped silently, with no notification to the parent.
        s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max));
        InvalidateControl(hwnd);
        return 0;
    case TBM_SETTICFREQ:
        if (s) s->ticFreq = std::max<int32_t>(1, static_cast<int32_t>(wParam));
        InvalidateControl(hwnd);
        return 0;
    case TBM_SETPAGESIZE: {
        if (!s) return 0;
        const int32_t old = s->page;
        // The page and line setters enforce a minimum of 1 and return the previous size.
        s->page = std::max<int32_t>(1, static_cast<int32_t>(lParam));
        return old;
    }
    case TBM_GETPAGESIZE:
        return s ? s->page : 0;
    case TBM_SETLINESIZE: {
        if (!s) return 0;
        const int32_t old = s->line;
        s->line = std::max<int32_t>(1, static_cast<int32_t>(lParam));
        return old;
    }
    case TBM_GETLINESIZE:
        return s ? s->line : 0;
    case WM_KEYDOWN: {
        // A disabled track bar ignores keys.
        if (!s || !IsWindowEnabled(hwnd)) return 0;
        uint32_t code;
        int32_t to;
        switch (wParam) {
        case VK_LEFT:
        case VK_UP:
            code = TB_LINEUP;
            to = s->pos - s->line;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            code = TB_LINEDOWN;
            to = s->pos + s->line;
            break;
        case VK_PRIOR:
            code = TB_PAGEUP;
            to = s->pos - s->page;
            break;
        case VK_NEXT:
            code = TB_PAGEDOWN;
            to = s->pos + s->page;
            break;
        case VK_HOME:
            code = TB_TOP;
            to = s->min;
            break;
        case VK_END:
            code = TB_BOTTOM;
            to = s->max;
            break;
        default:
            return 0;
        }
        SetPos(hwnd, *s, to);
        // The parent is notified even when the position did not change, for example Left pressed
        // at min.
        NotifyTrackParent(hwnd, code, s->pos);
        return 0;
    }
    case WM_KEYUP:
        // Each keystroke run ends with TB_ENDTRACK when one of the same keys is released.
        if (s && (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN ||
                  wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_HOME || wParam == VK_END))
            NotifyTrackParent(hwnd, TB_ENDTRACK, s->pos);
        return 0;
    case WM_LBUTTONDOWN: {
        if (!s) return 0;
        SetFocus(hwnd);
        const int32_t x = GET_X_LPARAM(lParam);
        const int32_t tx = XOf(hwnd, *s, s->pos);
        // Hit test for the thumb: one pixel beyond half its width on each side, so a thumb at x =
        // 49 is caught from 43 to 55.
        if (x >= tx - kThumbWidth / 2 - 1 && x <= tx + kThumbWidth / 2 + 1) {
            s->dragging = true;
            InvalidateControl(hwnd);
        } else {
            s->paging = true;
            const bool up = x < tx;
            // A click beside the thumb moves it one page towards the click, once per press.
            SetPos(hwnd, *s, s->pos + (up ? -s->page : s->page));
            NotifyTrackParent(hwnd, up ? TB_PAGEUP : TB_PAGEDOWN, s->pos);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s && s->dragging && SetPos(hwnd, *s, PosAt(hwnd, *s, GET_X_LPARAM(lParam))))
            NotifyTrackParent(hwnd, TB_THUMBTRACK, s->pos);
        return 0;
    case WM_LBUTTONUP:
        if (!s) return 0;
        if (s->dragging) {
            s->dragging = false;
            // The drop point sets the final position, then TB_THUMBPOSITION and TB_ENDTRACK follow
            // in that order.
            SetPos(hwnd, *s, PosAt(hwnd, *s, GET_X_LPARAM(lParam)));
            InvalidateControl(hwnd);
            NotifyTrackParent(hwnd, TB_THUMBPOSITION, s->pos);
            NotifyTrackParent(hwnd, TB_ENDTRACK, s->pos);
        } else if (s->paging) {
            s->paging = false;
            NotifyTrackParent(hwnd, TB_ENDTRACK, s->pos);
        }
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Repaints so the focus rectangle appears or disappears.
        InvalidateControl(hwnd);
        return 0;
    default:
        return DefControlProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterTrackBarClass() { RegisterClass("msctls_trackbar32", TrackProc); }

}  // namespace vplat::dialog_detail
