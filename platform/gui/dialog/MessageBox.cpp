/*
 * Builds and runs a modal message box from an in-memory dialog template. MessageBox picks the
 * button set from the type bits, measures the wrapped text with the dialog font in pixels,
 * converts the sizes to dialog units, and lays out the icon, the text and a right-aligned button
 * row. A BoxState on MessageBox's stack is handed to the dialog as its init parameter. BoxProc
 * keeps that pointer in DWLP_USER, paints the owner-drawn icon from the stored type, and ends the
 * dialog with the clicked button's id, which MessageBox returns.
 */
#include "platform/gui/dialog/MessageBox.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/TextDraw.h"

namespace vplat {

namespace {

// Control id of the owner-drawn icon; BoxProc paints only for a WM_DRAWITEM carrying this id.
constexpr int kIconId = 20;
constexpr int kTextId = 0xFFFF;
constexpr const char* kFace = "MS Shell Dlg";
constexpr int32_t kPoints = 8;
// Wrap width given to the DT_CALCRECT measurement: longer text breaks at words, so the box grows
// taller rather than wider.
constexpr int32_t kMaxTextWidth = 420;  // pixels

// Shared by MessageBox and BoxProc: the caller's full type flags (icon bits for painting, type
// bits for the OK-only cancel rule) and the ids of the buttons actually created, left to right.
struct BoxState {
    uint32_t type = 0;
    std::vector<int> buttons;
};

bool Has(const BoxState& box, int id) {
    return std::find(box.buttons.begin(), box.buttons.end(), id) != box.buttons.end();
}

// Sets every pixel whose distance from the centre is at most r, so r = 15 gives a 31-pixel-wide
// disc inside the 32-pixel icon cell.
void Disc(HDC dc, int32_t cx, int32_t cy, int32_t r, COLORREF colour) {
    for (int32_t y = -r; y <= r; ++y)
        for (int32_t x = -r; x <= r; ++x)
            if (x * x + y * y <= r * r) SetPixel(dc, cx + x, cy + y, colour);
}

// Draws one bold character centred in r with a transparent background, so the disc or triangle
// beneath stays visible.
void Glyph(HDC dc, const RECT& r, const char* text, COLORREF colour) {
    HFONT bold = CreateFont(-20, FW_BOLD, false, false, "Arial");
    HGDIOBJ old = SelectObject(dc, bold);
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    RECT box = r;
    DrawText(dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    dc->font = old;
    DeleteObject(bold);
}

// The icon, 32 x 32: a red disc with a cross, a yellow triangle with "!", a blue disc with "?"
// or "i".
void DrawIcon(HDC dc, const RECT& r, uint32_t icon) {
    const int32_t cx = r.left + 16, cy = r.top + 16;
    if (icon == MB_ICONERROR) {
        Disc(dc, cx, cy, 15, RGB(220, 40, 40));
        // The cross is two white diagonals from -7 to +7 about the centre, each made three pixels
        // thick by the horizontal offset t.
        for (int32_t i = -7; i <= 7; ++i)
            for (int32_t t = -1; t <= 1; ++t) {
                SetPixel(dc, cx + i + t, cy + i, RGB(255, 255, 255));
                SetPixel(dc, cx + i + t, cy - i, RGB(255, 255, 255));
            }
    } else if (icon == MB_ICONWARNING) {
        // Row y of the triangle has half-width y / 2 + 1, so the top row is 3 pixels wide and row
        // 27 is 29 pixels wide, starting 2 pixels below the cell top.
        for (int32_t y = 0; y < 28; ++y) {
            const int32_t half = y / 2 + 1;
            for (int32_t x = -half; x <= half; ++x) SetPixel(dc, cx + x, r.top + 2 + y, RGB(250, 200, 20));
        }
        // The "!" is centred in a rectangle lowered by 8 pixels, so it sits in the wider lower
        // part of the triangle.
        Glyph(dc, RECT{r.left, r.top + 8, r.right, r.bottom}, "!", RGB(0, 0, 0));
    } else if (icon == MB_ICONQUESTION || icon == MB_ICONINFORMATION) {
        Disc(dc, cx, cy, 15, RGB(30, 100, 210));
        Glyph(dc, r, icon == MB_ICONQUESTION ? "?" : "i", RGB(255, 255, 255));
    }
}

intptr_t BoxProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // box stays null until WM_INITDIALOG stores it, so the other cases check it before use.
    auto* box = reinterpret_cast<BoxState*>(GetWindowLong(hwnd, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLong(hwnd, DWLP_USER, lParam);
        return 1;
    case WM_DRAWITEM: {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (box && dis->CtlID == kIconId) DrawIcon(dis->hDC, dis->rcItem, box->type & MB_ICONMASK);
        return 1;
    }
    case WM_COMMAND: {
        if (!box || HIWORD(wParam) != BN_CLICKED) return 0;
        const int id = LOWORD(wParam);
        if (Has(*box, id)) {
            EndDialog(hwnd, id);
        } else if (id == IDCANCEL && (box->type & MB_TYPEMASK) == MB_OK) {
            EndDialog(hwnd, IDOK);
        }
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace

int MessageBox(HWND owner, const char* text, const char* caption, uint32_t type) {
    BoxState box;
    box.type = type;
    std::vector<std::pair<int, const char*>> buttons;
    // Any type value other than the three listed falls back to the OK-only set.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        break;
    case MB_YESNO:
        buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
        break;
    default:
        buttons = {{IDOK, "OK"}};
        break;
    }
    for (const auto& b : buttons) box.buttons.push_back(b.first);
    // MB_DEFBUTTON2 is tested as a bit and is honoured only when there is a second button;
    // otherwise the first button is the default.
    const size_t defIndex = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;

    // Measure the text in pixels with the dialog's font, then lay out in dialog units.
    const SIZE base = DialogBaseUnits(kFace, kPoints);
    // Converts points to pixels at 96 per inch, rounded to nearest: 8 pt gives (768 + 36) / 72 =
    // 11. The negative height asks for that character height.
    HFONT font = CreateFont(-((kPoints * 96 + 36) / 72), FW_NORMAL, false, false, kFace);
    RECT measure{0, 0, kMaxTextWidth, 0};
    {
        // The DC goes out of scope before DeleteObject(font) below, so the font is never deleted
        // while it is selected into a live DC.
        DC dc;
        SelectObject(&dc, font);
        DrawText(&dc, text ? text : "", -1, &measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    DeleteObject(font);
    // Pixels to dialog units: 4 per base width horizontally and 8 per base height vertically,
    // rounded up so the text is not clipped. With base units 6 x 13, duX(32) = (128 + 5) / 6 = 22
    // and duY(32) = (256 + 12) / 13 = 20.
    auto duX = [&](int32_t px) { return (px * 4 + base.cx - 1) / base.cx; };
    auto duY = [&](int32_t px) { return (px * 8 + base.cy - 1) / base.cy; };
    const bool icon = (type & MB_ICONMASK) != 0;
    const int32_t margin = 7;
    const int32_t iconW = icon ? duX(32) : 0, iconH = icon ? duY(32) : 0;
    const int32_t textX = margin + (icon ? iconW + 6 : 0);
    // Adds two units of width and one of height on top of the rounded-up measurement.
    const int32_t textW = duX(measure.right) + 2;
    const int32_t textH = duY(measure.bottom) + 1;
    const int32_t bodyH = std::max(iconH, textH);
    const int32_t bw = 50, bh = 14, gap = 4;
    // For example, three 50-unit buttons with 4-unit gaps give 3 * 54 - 4 = 158.
    const int32_t buttonsW = static_cast<int32_t>(buttons.size()) * (bw + gap) - gap;
    // The width is the wider of the icon-and-text row and the button row plus both margins, so
    // Yes/No/Cancel is at least 158 + 14 = 172 units wide.
    const int32_t cx = std::max(textX + textW + margin, buttonsW + 2 * margin);
    // Top margin, the taller of icon and text, a 10-unit gap, the button row, then the bottom
    // margin.
    const int32_t cy = margin + bodyH + 10 + bh + margin;

    DialogTemplate t;
    t.cx = cx;
    t.cy = cy;
    t.face = kFace;
    t.pointSize = kPoints;
    t.caption = caption ? caption : "";
    if (icon) {
        DialogItemTemplate i;
        i.className = "Static";
        i.style = SS_OWNERDRAW | WS_VISIBLE;
        i.id = kIconId;
        i.x = margin;
        i.y = margin;
        i.cx = iconW;
        i.cy = iconH;
        t.items.push_back(i);
    }
    DialogItemTemplate label;
    label.className = "Static";
    label.style = SS_LEFT | SS_NOPREFIX | WS_VISIBLE;
    label.id = kTextId;
    label.x = textX;
    // Centres the text against a taller icon: with bodyH 20 and textH 10, y = 7 + 5 = 12.
    label.y = margin + (bodyH - textH) / 2;
    label.cx = textW;
    label.cy = textH;
    label.text = text ? text : "";
    t.items.push_back(label);
    // The buttons are right-aligned: the first starts buttonsW plus one margin from the right
    // edge.
    int32_t x = cx - margin - buttonsW;
    for (size_t i = 0; i < buttons.size(); ++i) {
        DialogItemTemplate b;
        b.className = "Button";
        b.style =
            (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | WS_VISIBLE | (i == 0 ? WS_GROUP : 0);
        b.id = buttons[i].first;
        b.x = x;
        b.y = cy - margin - bh;
        b.cx = bw;
        b.cy = bh;
        b.text = buttons[i].second;
        t.items.push_back(b);
        x += bw + gap;
    }
    // The default button has the focus from the start.
    struct Start {
        // Wraps BoxProc so that, after BoxProc has stored the state at WM_INITDIALOG, the focus is
        // placed on the default button.
        static intptr_t Proc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
            if (msg == WM_INITDIALOG) {
                BoxProc(hwnd, msg, wParam, lParam);
                auto* b = reinterpret_cast<BoxState*>(lParam);
                const HWND def =
                    GetDlgItem(hwnd, b->buttons[b->buttons.size() > 1 && (b->type & MB_DEFBUTTON2) ? 1 : 0]);
                SendMessage(hwnd, WM_NEXTDLGCTL, def, 1);
                // Returns 0 after setting the focus itself, following the Windows convention for
                // WM_INITDIALOG.
                return 0;
            }
            return BoxProc(hwnd, msg, wParam, lParam);
        }
    };
    // box lives in this stack frame for the whole modal loop, so the pointer handed to the dialog
    // stays valid until DialogBoxIndirectParam returns.
    return static_cast<int>(DialogBoxIndirectParam(t, owner, &Start::Proc, reinterpret_cast<intptr_t>(&box)));
}

}  // namespace vplat
