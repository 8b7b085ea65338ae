// Edit controls. Single-line: typing, selection (Shift+arrows, mouse drag, Ctrl+A), a caret,
// password masking (EM_SETPASSWORDCHAR), the clipboard (Ctrl+C/X/V, WM_COPY/CUT/PASTE), focus
// notifications and horizontal scrolling that keeps the caret in view. Multi-line: lines split at
// "\n" (a "\r" before it is not shown), no wrapping, scroll bars (WM_VSCROLL/WM_HSCROLL styles),
// EM_GETLINECOUNT, EM_LINESCROLL and the wheel; read-only ones only scroll.
//
// The text lives in the window's text (GetWindowText reads it); WM_SETTEXT replaces it. Backspace
// acts on its key-down (WM_CHAR 8 is ignored), so a display that sends both deletes once. A
// subclassing procedure may answer WM_ERASEBKGND to fill the background itself.
#include <algorithm>

#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/ControlClasses.h"
#include "platform/gui/text/TextDraw.h"

namespace vplat::dialog_detail {

namespace {

// Thickness in pixels of each scroll bar and of each arrow square at its ends; it is taken off the
// text area and used for hit-testing.
constexpr int32_t kEditScrollBar = 16;
constexpr int32_t kPad = 3;
// The default single-line limit; 16u << 20 is 16,777,216 characters, the multi-line default and
// the highest value EM_LIMITTEXT can set.
constexpr size_t kSingleLineLimit = 32767;
constexpr size_t kMultiLineLimit = 16u << 20;

// Per-control state, registered in WM_CREATE. Text is held as code points, so the caret, the
// anchor and the limit count characters, not UTF-8 bytes. The selection spans anchor and caret in
// either order and is empty when the two are equal.
struct EditState : ControlBase {
    std::u32string text;
    size_t anchor = 0;
    size_t caret = 0;
    char32_t passwordChar = 0;
    size_t limit = kSingleLineLimit;
    bool modified = false;
    // Set by a button-down in the text and cleared by button-up or focus loss; mouse moves extend
    // the selection only while it is set.
    bool selecting = false;
    int32_t scrollX = 0;    // pixels scrolled to the left
    int32_t firstLine = 0;  // multi-line: the top line shown
};

// The style is read on every call, so EM_SETREADONLY and EM_SETPASSWORDCHAR take effect at once.
uint32_t EditStyleOf(HWND hwnd) { return static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)); }
bool IsMulti(HWND hwnd) { return (EditStyleOf(hwnd) & ES_MULTILINE) != 0; }
bool IsReadOnly(HWND hwnd) { return (EditStyleOf(hwnd) & ES_READONLY) != 0; }

struct LineSpan {
    size_t start, end;  // end excludes the line break
};

// Always returns at least one span: an empty text gives {0,0}, and a trailing "\n" gives an empty
// last line. Example: "ab\r\ncd" gives {0,2} and {4,6}, because the "\r" at index 2 is cut from
// the first span's end.
std::vector<LineSpan> Lines(const std::u32string& s) {
    std::vector<LineSpan> lines;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == U'\n') {
            size_t end = i;
            if (end > start && s[end - 1] == U'\r') --end;
            lines.push_back({start, end});
            start = i + 1;
        }
    }
    return lines;
}

size_t LineOf(const std::vector<LineSpan>& lines, size_t index) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (index <= lines[i].end) return i;
    return lines.empty() ? 0 : lines.size() - 1;
}

// The text area inside the border and scroll bars.
RECT TextArea(HWND hwnd) {
    // Removes 1 px per side for a border and the scroll bars (multi-line only), then kPad
    // horizontally and 1 px vertically; the max calls keep a tiny control's area empty rather than
    // inverted.
    RECT r = ClientRect(hwnd);
    const uint32_t style = EditStyleOf(hwnd);
    if (style & WS_BORDER) r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    if (IsMulti(hwnd) && (style & WS_VSCROLL)) r.right -= kEditScrollBar;
    if (IsMulti(hwnd) && (style & WS_HSCROLL)) r.bottom -= kEditScrollBar;
    return RECT{r.left + kPad, r.top + 1, std::max(r.left + kPad, r.right - kPad), std::max(r.top + 1, r.bottom - 1)};
}

std::u32string Shown(const EditState& s, size_t from, size_t to) {
    // With a mask character the result is the same length, so widths and hit-tests measure the
    // mask and not the hidden text.
    if (s.passwordChar) return std::u32string(to - from, s.passwordChar);
    return s.text.substr(from, to - from);
}

int32_t VisibleLines(HWND hwnd) {
    const RECT a = TextArea(hwnd);
    // Never less than 1, even when the area is shorter than one line. Example: an area 40 px high
    // with 13 px lines gives 3.
    return std::max(1, (a.bottom - a.top) / std::max(1, LineHeight(hwnd)));
}

// Scrolling may go on until only the last line is at the top; for example, 10 lines allow a first
// line of 9.
int32_t MaxFirstLine(HWND, const EditState& s) { return std::max(0, static_cast<int32_t>(Lines(s.text).size()) - 1); }

// The caret's pixel x within its line (before scrolling).
int32_t CaretX(HWND hwnd, const EditState& s) {
    const auto lines = Lines(s.text);
    const LineSpan& l = lines[LineOf(lines, s.caret)];
    return TextWidth(hwnd, Shown(s, l.start, std::min(s.caret, l.end)));
}

// Scrolls the minimum vertically, but horizontally it jumps a quarter width past the edge.
// Example: width 100, caret x 250, scrollX 0: since 250 > 99, scrollX becomes 250 - 100 + 1 + 25 =
// 176, which puts the caret 74 px in. Going left sets scrollX to x - 25, but not below 0.
void KeepCaretVisible(HWND hwnd, EditState& s) {
    const RECT a = TextArea(hwnd);
    const int32_t width = a.right - a.left;
    const int32_t x = CaretX(hwnd, s);
    if (x - s.scrollX > width - 1) s.scrollX = x - width + 1 + width / 4;
    if (x < s.scrollX) s.scrollX = std::max(0, x - width / 4);
    if (IsMulti(hwnd)) {
        const auto lines = Lines(s.text);
        const auto line = static_cast<int32_t>(LineOf(lines, s.caret));
        const int32_t visible = VisibleLines(hwnd);
        if (line < s.firstLine) s.firstLine = line;
        if (line >= s.firstLine + visible) s.firstLine = line - visible + 1;
    }
}

// The text index nearest to a point in the control.
size_t IndexAt(HWND hwnd, const EditState& s, int32_t x, int32_t y) {
    const RECT a = TextArea(hwnd);
    const auto lines = Lines(s.text);
    size_t line = 0;
    if (IsMulti(hwnd)) {
        const int32_t row = (y - a.top) / std::max(1, LineHeight(hwnd));
        line = static_cast<size_t>(std::clamp(s.firstLine + row, 0, static_cast<int32_t>(lines.size()) - 1));
    }
    const LineSpan& l = lines[line];
    const int32_t target = x - a.left + s.scrollX;
    Font* font = FontOf(hwnd);
    int32_t pen = 0;
    // Walks the glyph advances and stops at the first glyph whose midpoint lies right of the
    // target, so a click on a glyph's left half puts the caret before it and one on its right half
    // puts it after. A click past the text gives the line's end.
    for (size_t i = l.start; i < l.end; ++i) {
        const int32_t adv = font->GlyphFor(s.passwordChar ? s.passwordChar : s.text[i]).advance;
        if (target < pen + adv / 2) return i;
        pen += adv;
    }
    return l.end;
}

// Writes the text back as the window text, so GetWindowText sees every edit. It then scrolls to
// the caret and repaints, and sends EN_CHANGE only when asked.
void Changed(HWND hwnd, EditState& s, bool notify) {
    s.modified = true;
    SetWindowText(hwnd, EncodeUtf8(s.text).c_str());
    KeepCaretVisible(hwnd, s);
    InvalidateControl(hwnd);
    if (notify) NotifyParent(hwnd, EN_CHANGE);
}

// Clamps to the text length. With extend the anchor stays, so the selection grows from it; without
// it the selection collapses to the caret.
void MoveCaret(HWND hwnd, EditState& s, size_t to, bool extend) {
    s.caret = std::min(to, s.text.size());
    if (!extend) s.anchor = s.caret;
    KeepCaretVisible(hwnd, s);
    InvalidateControl(hwnd);
}

bool HasSelection(const EditState& s) { return s.anchor != s.caret; }
size_t SelStart(const EditState& s) { return std::min(s.anchor, s.caret); }
size_t SelEnd(const EditState& s) { return std::max(s.anchor, s.caret); }

// Replaces the selection with text (bounded by the limit); false when nothing could be inserted.
bool ReplaceSelection(HWND hwnd, EditState& s, std::u32string insert, bool notify) {
    const size_t from = SelStart(s);
    const size_t to = SelEnd(s);
    // room is how many characters fit once the selection is gone. Example: limit 10, text 9,
    // selection 2 gives room 10 - 7 = 3, so a 5-character insert keeps 3 and sends EN_MAXTEXT
    // after the change.
    const size_t room = s.limit - std::min(s.limit, s.text.size() - (to - from));
    bool cut = false;
    if (insert.size() > room) {
        insert.resize(room);
        cut = true;
    }
    // Line breaks are removed after the trim, so in a single-line edit they count toward the limit
    // cut but are not inserted.
    if (!IsMulti(hwnd))
        insert.erase(std::remove_if(insert.begin(), insert.end(), [](char32_t c) { return c == U'\r' || c == U'\n'; }),
                     insert.end());
    // With no selection and nothing left to insert, nothing changes and no EN_CHANGE is sent, but
    // EN_MAXTEXT is still sent when the limit emptied the insert.
    if (from == to && insert.empty()) {
        if (cut) NotifyParent(hwnd, EN_MAXTEXT);
        return false;
    }
    s.text.replace(from, to - from, insert);
    // The caret and anchor both land after the inserted text, which clears the selection.
    s.caret = s.anchor = from + insert.size();
    Changed(hwnd, s, notify);
    if (cut) NotifyParent(hwnd, EN_MAXTEXT);
    return true;
}

void CopySelection(const EditState& s) {
    // A masked text is never copied out.
    if (s.passwordChar || !HasSelection(s)) return;
    ClipboardSet(EncodeUtf8(s.text.substr(SelStart(s), SelEnd(s) - SelStart(s))));
}

void Paste(HWND hwnd, EditState& s) {
    std::string clip;
    // A read-only edit or a failed clipboard read does nothing. Otherwise the insert goes through
    // ReplaceSelection, so the limit, line-break filtering and EN_CHANGE all apply.
    if (IsReadOnly(hwnd) || !ClipboardGet(&clip)) return;
    ReplaceSelection(hwnd, s, DecodeUtf8(clip.c_str(), static_cast<int>(clip.size())), true);
}

void LineScroll(HWND hwnd, EditState& s, int32_t lines) {
    // Clamped to 0..MaxFirstLine; when the clamp leaves firstLine unchanged there is no repaint.
    const int32_t first = std::clamp(s.firstLine + lines, 0, MaxFirstLine(hwnd, s));
    if (first == s.firstLine) return;
    s.firstLine = first;
    InvalidateControl(hwnd);
}

// Draws the track and an arrow square at each end, and a thumb only when the track is over 4 px
// and total exceeds page. The thumb is page/total of the track, at least 12 px and at most the
// whole track, and its offset scales pos over total - page. Example: track 100, page 10, total 40,
// pos 15 give thumb 25 and offset 75 * 15 / 30 = 37.
void DrawScrollBar(HDC dc, RECT r, bool vertical, int32_t pos, int32_t page, int32_t total) {
    Fill(dc, r, look::kScrollTrack);
    const int32_t len = vertical ? r.bottom - r.top : r.right - r.left;
    const RECT a = vertical ? RECT{r.left, r.top, r.right, r.top + kEditScrollBar}
                            : RECT{r.left, r.top, r.left + kEditScrollBar, r.bottom};
    const RECT b = vertical ? RECT{r.left, r.bottom - kEditScrollBar, r.right, r.bottom}
                            : RECT{r.right - kEditScrollBar, r.top, r.right, r.bottom};
    DrawArrow(dc, a, vertical ? Arrow::Up : Arrow::Left, look::kBorder);
    DrawArrow(dc, b, vertical ? Arrow::Down : Arrow::Right, look::kBorder);
    const int32_t track = len - 2 * kEditScrollBar;
    if (track <= 4 || total <= page) return;
    const int32_t thumb = std::min(track, std::max(12, track * page / total));
    const int32_t at = (track - thumb) * std::clamp(pos, 0, total - page) / std::max(1, total - page);
    RECT t = vertical
                 ? RECT{r.left + 2, r.top + kEditScrollBar + at, r.right - 2, r.top + kEditScrollBar + at + thumb}
                 : RECT{r.left + kEditScrollBar + at, r.top + 2, r.left + kEditScrollBar + at + thumb, r.bottom - 2};
    Fill(dc, t, look::kScrollThumb);
}

void PaintEdit(HWND hwnd, HDC dc) {
    auto* s = StateOf<EditState>(hwnd);
    if (!s) return;
    const uint32_t style = EditStyleOf(hwnd);
    const bool enabled = IsWindowEnabled(hwnd);
    const bool focus = HasFocus(hwnd);
    const RECT all = ClientRect(hwnd);
    // A disabled or read-only edit asks its parent with WM_CTLCOLORSTATIC, otherwise with
    // WM_CTLCOLOREDIT. The text colour is whatever the DC holds after ParentColors, or grey when
    // the edit is disabled.
    const uint32_t colourMsg = (!enabled || IsReadOnly(hwnd)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    const COLORREF bk = ParentColors(hwnd, dc, colourMsg, enabled ? look::kField : look::kFace);
    const COLORREF fg = enabled ? GetTextColor(dc) : look::kGrayText;
    // The background is filled only when WM_ERASEBKGND answers 0, which is EditProc's own answer,
    // so a subclass that answers non-zero has painted it itself.
    if (SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc), 0) == 0) Fill(dc, all, bk);
    if (style & WS_BORDER) Frame(dc, all, focus ? look::kAccent : enabled ? look::kBorder : look::kLight);
    const RECT area = TextArea(hwnd);
    const int32_t lh = LineHeight(hwnd);
    const auto lines = Lines(s->text);
    const bool multi = IsMulti(hwnd);
    const size_t first =
        multi ? static_cast<size_t>(std::min<int32_t>(s->firstLine, static_cast<int32_t>(lines.size()) - 1)) : 0;
    // A single-line edit centres its one line vertically; a multi-line edit starts at the top of
    // the area.
    const int32_t top = multi ? area.top : area.top + (area.bottom - area.top - lh) / 2;
    for (size_t li = first; li < lines.size(); ++li) {
        const int32_t y = top + static_cast<int32_t>(li - first) * lh;
        if (y >= area.bottom) break;
        const LineSpan& l = lines[li];
        const int32_t x0 = area.left - s->scrollX;
        const RECT box{area.left, y, area.right, std::min(area.bottom, y + lh)};
        auto draw = [&](size_t from, size_t to, COLORREF colour) {
            if (from >= to) return;
            // Text scrolled off to the left spills into the padding, which is painted over below.
            RECT r{x0 + TextWidth(hwnd, Shown(*s, l.start, from)), box.top, box.right, box.bottom};
            HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
            SetTextColor(dc, colour);
            SetBkMode(dc, TRANSPARENT);
            const std::string utf8 = EncodeUtf8(Shown(*s, from, to));
            if (r.left < r.right) DrawText(dc, utf8.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX);
            dc->font = old;
        };
        const size_t ss = std::clamp(SelStart(*s), l.start, l.end);
        const size_t se = std::clamp(SelEnd(*s), l.start, l.end);
        // The whole line is drawn in the normal colour first; the selected part is then filled and
        // redrawn on top in the selection colours.
        draw(l.start, l.end, fg);
        // A single-line edit shows its selection only while focused; a multi-line edit always
        // shows it.
        if (HasSelection(*s) && se > ss && (focus || multi)) {
            const int32_t xa = x0 + TextWidth(hwnd, Shown(*s, l.start, ss));
            const int32_t xb = x0 + TextWidth(hwnd, Shown(*s, l.start, se));
            Fill(dc, RECT{std::max(xa, box.left), box.top, std::min(xb, box.right), box.bottom}, look::kSelection);
            draw(ss, se, look::kSelectionText);
        }
        // The caret is a 1 px bar, drawn only with focus, no selection and a writable edit, and
        // only when it falls inside the line's box.
        if (focus && !HasSelection(*s) && LineOf(lines, s->caret) == li && !IsReadOnly(hwnd)) {
            const int32_t cx = x0 + TextWidth(hwnd, Shown(*s, l.start, s->caret));
            if (cx >= box.left && cx < box.right) Fill(dc, RECT{cx, box.top, cx + 1, box.bottom}, fg);
        }
    }
    const int32_t b = (style & WS_BORDER) ? 1 : 0;
    Fill(dc, RECT{all.left + b, all.top + b, area.left, all.bottom - b}, bk);
    // The border is framed again because scrolled text may have been drawn over it.
    if (style & WS_BORDER) Frame(dc, all, focus ? look::kAccent : enabled ? look::kBorder : look::kLight);
    if (multi && (style & WS_VSCROLL)) {
        RECT r = all;
        if (style & WS_BORDER) r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        r.left = r.right - kEditScrollBar;
        if (style & WS_HSCROLL) r.bottom -= kEditScrollBar;
        // A total of lines + visible - 1 makes total - page equal MaxFirstLine, so the thumb
        // reaches the bottom exactly when the last line is at the top.
        DrawScrollBar(dc, r, true, s->firstLine, VisibleLines(hwnd),
                      static_cast<int32_t>(lines.size()) + VisibleLines(hwnd) - 1);
    }
    if (multi && (style & WS_HSCROLL)) {
        RECT r = all;
        if (style & WS_BORDER) r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        r.top = r.bottom - kEditScrollBar;
        if (style & WS_VSCROLL) r.right -= kEditScrollBar;
        int32_t widest = 0;
        for (const LineSpan& l : lines) widest = std::max(widest, TextWidth(hwnd, Shown(*s, l.start, l.end)));
        // The horizontal range is the widest line's width, but never less than the text area
        // width.
        DrawScrollBar(dc, r, false, s->scrollX, area.right - area.left, std::max(widest, area.right - area.left));
    }
}

// A click on a multi-line edit's scroll bars; true when it hit one.
bool ScrollBarClick(HWND hwnd, EditState& s, int32_t x, int32_t y) {
    const uint32_t style = EditStyleOf(hwnd);
    if (!IsMulti(hwnd)) return false;
    const RECT all = ClientRect(hwnd);
    const int32_t b = (style & WS_BORDER) ? 1 : 0;
    if ((style & WS_VSCROLL) && x >= all.right - b - kEditScrollBar) {
        const int32_t page = VisibleLines(hwnd);
        if (y < all.top + b + kEditScrollBar) LineScroll(hwnd, s, -1);
        else if (y >= all.bottom - b - kEditScrollBar - ((style & WS_HSCROLL) ? kEditScrollBar : 0))
            LineScroll(hwnd, s, 1);
        else LineScroll(hwnd, s, y < (all.top + all.bottom) / 2 ? -page : page);
        return true;
    }
    if ((style & WS_HSCROLL) && y >= all.bottom - b - kEditScrollBar) {
        const RECT a = TextArea(hwnd);
        const int32_t step = (x < (all.left + all.right) / 2) ? -(a.right - a.left) / 2 : (a.right - a.left) / 2;
        s.scrollX = std::max(0, s.scrollX + step);
        InvalidateControl(hwnd);
        return true;
    }
    return false;
}

void KeyDown(HWND hwnd, EditState& s, uint32_t vk) {
    // The modifier state is read when the key is handled, not taken from the message.
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool readOnly = IsReadOnly(hwnd);
    const auto lines = Lines(s.text);
    const size_t line = LineOf(lines, s.caret);
    switch (vk) {
    case VK_LEFT:
        // Without Shift an existing selection collapses to its start. Otherwise the caret steps
        // back one character, or two across a "\r\n" pair so it never rests between them. Example:
        // in "a\r\nb" a caret at 3 goes to 1.
        if (!shift && HasSelection(s)) MoveCaret(hwnd, s, SelStart(s), false);
        else
            MoveCaret(hwnd, s,
                      s.caret > 0
                          ? s.caret - 1 - (s.caret >= 2 && s.text[s.caret - 1] == U'\n' && s.text[s.caret - 2] == U'\r')
                          : 0,
                      shift);
        break;
    case VK_RIGHT:
        if (!shift && HasSelection(s)) MoveCaret(hwnd, s, SelEnd(s), false);
        else
            MoveCaret(
                hwnd, s,
                s.caret + 1 + (s.caret + 1 < s.text.size() && s.text[s.caret] == U'\r' && s.text[s.caret + 1] == U'\n'),
                shift);
        break;
    case VK_HOME:
        // Home and End go to the caret's line bounds, or with Ctrl to the ends of the whole text;
        // Ctrl+Home also scrolls a multi-line edit to its top.
        MoveCaret(hwnd, s, ctrl ? 0 : lines[line].start, shift);
        if (ctrl && IsMulti(hwnd)) LineScroll(hwnd, s, -s.firstLine);
        break;
    case VK_END:
        MoveCaret(hwnd, s, ctrl ? s.text.size() : lines[line].end, shift);
        break;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
        if (!IsMulti(hwnd)) break;
        const int32_t page = VisibleLines(hwnd);
        const int32_t delta = vk == VK_UP ? -1 : vk == VK_DOWN ? 1 : vk == VK_PRIOR ? -page : page;
        // A read-only edit only scrolls. Otherwise the caret keeps its column in characters, not
        // pixels, clamped to the target line's end.
        if (readOnly) {
            LineScroll(hwnd, s, delta);
            break;
        }
        const int32_t target =
            std::clamp(static_cast<int32_t>(line) + delta, 0, static_cast<int32_t>(lines.size()) - 1);
        const size_t column = s.caret - lines[line].start;
        const LineSpan& to = lines[static_cast<size_t>(target)];
        MoveCaret(hwnd, s, std::min(to.start + column, to.end), shift);
        break;
    }
    case VK_DELETE:
        if (readOnly) break;
        // With no selection, moving the caret one ahead selects the next character, so
        // ReplaceSelection deletes it; Shift+Delete copies first, which makes it a cut.
        if (!HasSelection(s) && s.caret < s.text.size()) s.caret = std::min(s.text.size(), s.caret + 1);
        if (shift) CopySelection(s);
        ReplaceSelection(hwnd, s, U"", true);
        break;
    case VK_BACK:
        if (readOnly) break;
        // With no selection, the anchor moves back one character, which selects the character
        // before the caret for deletion.
        if (!HasSelection(s) && s.caret > 0) s.anchor = s.caret - 1;
        ReplaceSelection(hwnd, s, U"", true);
        break;
    case 'A':
        if (ctrl) {
            // Ctrl+A selects all, with the caret at the end.
            s.anchor = 0;
            MoveCaret(hwnd, s, s.text.size(), true);
        }
        break;
    case 'C':
        if (ctrl) CopySelection(s);
        break;
    case 'X':
        if (ctrl && !readOnly && !s.passwordChar) {
            CopySelection(s);
            ReplaceSelection(hwnd, s, U"", true);
        }
        break;
    case 'V':
        if (ctrl) Paste(hwnd, s);
        break;
    default:
        break;
    }
}

intptr_t EditProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto* s = StateOf<EditState>(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto state = std::make_unique<EditState>();
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // The create style sets the starting mask ('*') and the multi-line limit; the initial text
        // comes from the creation name.
        if (cs->style & ES_PASSWORD) state->passwordChar = U'*';
        if (cs->style & ES_MULTILINE) state->limit = kMultiLineLimit;
        state->text = DecodeUtf8(cs->lpszName ? cs->lpszName : "", -1);
        RegisterControl(hwnd, std::move(state));
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintEdit(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        // Answering 0 here lets PaintEdit fill the background itself unless a subclass answers
        // non-zero.
        return 0;
    case WM_GETDLGCODE:
        // A multi-line edit adds DLGC_WANTALLKEYS, so the dialog keyboard passes Enter, Tab and
        // Escape to it.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (IsMulti(hwnd) ? DLGC_WANTALLKEYS : 0);
    case WM_SETTEXT: {
        if (!s) return 0;
        const char* text = reinterpret_cast<const char*>(lParam);
        s->text = DecodeUtf8(text ? text : "", -1);
        // The text is trimmed to the current limit. Selection and scrolling are reset, and
        // EN_CHANGE is sent only for a single-line edit. modified is cleared after Changed sets
        // it, so it reports only later edits.
        if (s->text.size() > s->limit) s->text.resize(s->limit);
        s->anchor = s->caret = 0;
        s->scrollX = 0;
        s->firstLine = 0;
        Changed(hwnd, *s, !IsMulti(hwnd));
        s->modified = false;
        return 1;
    }
    case EM_GETSEL: {
        if (!s) return 0;
        if (wParam) *reinterpret_cast<uint32_t*>(wParam) = static_cast<uint32_t>(SelStart(*s));
        if (lParam) *reinterpret_cast<uint32_t*>(lParam) = static_cast<uint32_t>(SelEnd(*s));
        // Both bounds are written through the optional pointers and also packed into the result,
        // with the start in the low word.
        return static_cast<intptr_t>(MAKELPARAM(static_cast<int32_t>(SelStart(*s)), static_cast<int32_t>(SelEnd(*s))));
    }
    case EM_SETSEL: {
        if (!s) return 0;
        const auto start = static_cast<intptr_t>(wParam);
        if (start < 0) {
            MoveCaret(hwnd, *s, s->caret, false);  // -1 removes the selection
            return 0;
        }
        const size_t size = s->text.size();
        const size_t a = std::min(static_cast<size_t>(start), size);
        // A negative end means the end of the text. The start may exceed the end, which leaves the
        // caret before the anchor. Example: EM_SETSEL(0, -1) selects everything with the caret at
        // the end.
        const size_t b = lParam < 0 ? size : std::min(static_cast<size_t>(lParam), size);
        s->anchor = a;
        s->caret = b;
        // A multi-line edit scrolls to the caret only when asked (EM_SCROLLCARET).
        if (!IsMulti(hwnd)) KeepCaretVisible(hwnd, *s);
        InvalidateControl(hwnd);
        return 0;
    }
    case EM_REPLACESEL:
        if (s && lParam) ReplaceSelection(hwnd, *s, DecodeUtf8(reinterpret_cast<const char*>(lParam), -1), true);
        return 0;
    case EM_GETLINECOUNT:
        return s ? static_cast<intptr_t>(Lines(s->text).size()) : 1;
    case EM_GETFIRSTVISIBLELINE:
        return s ? s->firstLine : 0;
    case EM_LINESCROLL:
        if (!s || !IsMulti(hwnd)) return 0;
        // wParam counts characters, each the font's average width, scrolled horizontally (not
        // below 0); lParam counts lines. The answer is 1 even when the scroll is clamped.
        if (wParam) {
            s->scrollX = std::max(0, s->scrollX + static_cast<int32_t>(static_cast<intptr_t>(wParam)) *
                                                      std::max(1, FontOf(hwnd)->Metrics().tmAveCharWidth));
            InvalidateControl(hwnd);
        }
        LineScroll(hwnd, *s, static_cast<int32_t>(lParam));
        return 1;
    case EM_SCROLLCARET:
        if (s) {
            KeepCaretVisible(hwnd, *s);
            InvalidateControl(hwnd);
        }
        return 1;
    case EM_LIMITTEXT:
        if (s)
            s->limit = wParam == 0 ? (IsMulti(hwnd) ? kMultiLineLimit : kSingleLineLimit)
                                   : std::min<size_t>(wParam, kMultiLineLimit);
        return 0;
    case EM_SETPASSWORDCHAR: {
        if (!s) return 0;
        s->passwordChar = static_cast<char32_t>(wParam);
        const auto style = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
        // The ES_PASSWORD bit follows the character, so a character of 0 clears it.
        SetWindowLong(hwnd, GWL_STYLE, static_cast<intptr_t>(wParam ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD)));
        InvalidateControl(hwnd);
        return 0;
    }
    case EM_GETPASSWORDCHAR:
        return s ? static_cast<intptr_t>(s->passwordChar) : 0;
    case EM_SETREADONLY: {
        const auto style = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
        SetWindowLong(hwnd, GWL_STYLE, static_cast<intptr_t>(wParam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
        InvalidateControl(hwnd);
        return 1;
    }
    case WM_COPY:
        if (s) CopySelection(*s);
        return 0;
    case WM_CUT:
        if (s && !IsReadOnly(hwnd) && !s->passwordChar) {
            CopySelection(*s);
            ReplaceSelection(hwnd, *s, U"", true);
        }
        return 0;
    case WM_PASTE:
        if (s) Paste(hwnd, *s);
        return 0;
    case WM_CLEAR:
        if (s && !IsReadOnly(hwnd)) ReplaceSelection(hwnd, *s, U"", true);
        return 0;
    case WM_KEYDOWN:
        if (s && IsWindowEnabled(hwnd)) KeyDown(hwnd, *s, static_cast<uint32_t>(wParam));
        return 0;
    case WM_CHAR: {
        if (!s || !IsWindowEnabled(hwnd) || IsReadOnly(hwnd)) return 0;
        const auto ch = static_cast<char32_t>(wParam);
        // The repeat count comes from lParam's low word, at least 1, and is capped at 256 copies.
        const uint32_t repeat = std::max<uint32_t>(1, static_cast<uint32_t>(lParam & 0xFFFF));
        // Enter inserts "\r\n" in a multi-line edit. In a single-line edit it falls below 0x20 and
        // is dropped, as are the other control characters, DEL, surrogates and values beyond
        // Unicode.
        if (ch == U'\r' && IsMulti(hwnd)) {
            ReplaceSelection(hwnd, *s, U"\r\n", true);
        } else if (ch >= 0x20 && ch != 0x7F && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF)) {
            ReplaceSelection(hwnd, *s, std::u32string(std::min<uint32_t>(repeat, 256), ch), true);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (!s) return 0;
        // Focus is taken even when the click lands on a scroll bar.
        SetFocus(hwnd);
        const int32_t x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        if (ScrollBarClick(hwnd, *s, x, y)) return 0;
        if (msg == WM_LBUTTONDBLCLK) {
            // A double-click selects the whole text, not a word.
            s->anchor = 0;
            MoveCaret(hwnd, *s, s->text.size(), true);
            return 0;
        }
        // A Shift+click extends the selection from the existing anchor.
        MoveCaret(hwnd, *s, IndexAt(hwnd, *s, x, y), (wParam & MK_SHIFT) != 0);
        s->selecting = true;
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s && s->selecting) MoveCaret(hwnd, *s, IndexAt(hwnd, *s, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), true);
        return 0;
    case WM_LBUTTONUP:
        if (s) s->selecting = false;
        return 0;
    case WM_MOUSEWHEEL:
        // Every wheel step scrolls three lines, up when the delta is positive, whatever its size.
        if (s && IsMulti(hwnd)) LineScroll(hwnd, *s, static_cast<int16_t>(HIWORD(wParam)) > 0 ? -3 : 3);
        return 0;
    case WM_SETFOCUS:
        InvalidateControl(hwnd);
        NotifyParent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        if (s) s->selecting = false;
        InvalidateControl(hwnd);
        NotifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    default:
        return DefControlProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Registers the "Edit" class, which the template kinds edit and multiedit name.
void RegisterEditClass() { RegisterClass("Edit", EditProc); }

}  // namespace vplat::dialog_detail
