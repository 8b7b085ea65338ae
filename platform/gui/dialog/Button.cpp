// Buttons: push and default push buttons, check boxes, auto radio buttons (one checked per
// group), group boxes and owner-drawn buttons. A click is a press and release inside the
// button, or Space; it reports BN_CLICKED.
#include <algorithm>

#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/ControlClasses.h"
#include "platform/gui/text/TextDraw.h"

namespace vplat::dialog_detail {

namespace {

// Created at WM_CREATE and found later through StateOf. check holds whatever BM_SETCHECK or a
// click stored; painting draws a mark only for BST_CHECKED.
struct ButtonState : ControlBase {
    uint32_t check = BST_UNCHECKED;
    bool pushed = false;    // drawn pressed
    bool tracking = false;  // the mouse button went down on it
    // Set by a Space key-down, so a key-up clicks only when the press began on this button.
    bool spaceDown = false;
};

// The type is the style's BS_TYPEMASK bits, read on every use, so BM_SETSTYLE takes effect at
// once.
uint32_t TypeOf(HWND hwnd) { return static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)) & BS_TYPEMASK; }

bool IsCheckType(uint32_t type) { return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX; }
bool IsRadioType(uint32_t type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// (x, y) is the box's top-left corner. The down-stroke covers x+3 to x+5, and the up-stroke covers
// x+6 to x+10, rising to y+3.
void DrawCheckMark(HDC dc, int32_t x, int32_t y) {
    // A tick in a 13 x 13 box: down-stroke then up-stroke, two pixels thick.
    for (int32_t i = 0; i < 3; ++i) {
        SetPixel(dc, x + 3 + i, y + 6 + i, look::kText);
        SetPixel(dc, x + 3 + i, y + 7 + i, look::kText);
    }
    for (int32_t i = 0; i < 5; ++i) {
        SetPixel(dc, x + 6 + i, y + 7 - i, look::kText);
        SetPixel(dc, x + 6 + i, y + 8 - i, look::kText);
    }
}

// Tests every pixel of the bounding square against the squared radius. An outline keeps only d >
// (radius-1)^2; for radius 6 that is the ring where 25 < d <= 36.
void DrawCircle(HDC dc, int32_t cx, int32_t cy, int32_t radius, COLORREF colour, bool filled) {
    const int32_t r2 = radius * radius;
    const int32_t inner = (radius - 1) * (radius - 1);
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            const int32_t d = dx * dx + dy * dy;
            if (d <= r2 && (filled || d > inner)) SetPixel(dc, cx + dx, cy + dy, colour);
        }
    }
}

void PaintButton(HWND hwnd, HDC dc) {
    auto* state = StateOf<ButtonState>(hwnd);
    if (!state) return;
    const uint32_t type = TypeOf(hwnd);
    const RECT r = ClientRect(hwnd);
    const bool enabled = IsWindowEnabled(hwnd);
    const bool focus = HasFocus(hwnd);
    const std::string text = GetWindowText(hwnd);
    // An owner-drawn button paints nothing itself. The parent gets WM_DRAWITEM with the control id
    // as wParam and a DRAWITEMSTRUCT that lives only for this call.
    if (type == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis;
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<uint32_t>(ControlId(hwnd));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (state->pushed ? ODS_SELECTED : 0) | (enabled ? 0 : ODS_DISABLED) | (focus ? ODS_FOCUS : 0);
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = r;
        SendMessage(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<intptr_t>(&dis));
        return;
    }
    const COLORREF textColour = enabled ? look::kText : look::kGrayText;
    if (type == BS_GROUPBOX) {
        const COLORREF bk = ParentColors(hwnd, dc, WM_CTLCOLORSTATIC, look::kFace);
        const int32_t h = LineHeight(hwnd);
        // The frame starts half a line down, so the label fill below covers the frame's top edge
        // behind the text.
        Frame(dc, RECT{r.left, r.top + h / 2, r.right, r.bottom}, look::kLight);
        if (!text.empty()) {
            const int32_t w = TextWidth(hwnd, DecodeUtf8(text.c_str(), -1));
            // The label spans 6 px in to 4 px past the text, clipped 2 px inside the right edge.
            // For example, left 0 and text width 40 give 6..50, with the text drawn from 8.
            RECT label{r.left + 6, r.top, std::min(r.right - 2, r.left + 10 + w), r.top + h};
            Fill(dc, label, bk);
            label.left += 2;
            DrawLabel(hwnd, dc, text, label, DT_SINGLELINE, enabled ? GetTextColor(dc) : look::kGrayText);
        }
        return;
    }
    if (IsCheckType(type) || IsRadioType(type)) {
        const COLORREF bk = ParentColors(hwnd, dc, WM_CTLCOLORBTN, look::kFace);
        Fill(dc, r, bk);
        const int32_t box = 13;
        // The box and circle are centred vertically; for example, a 21-pixel-high client area
        // gives y = top + 4.
        const int32_t y = r.top + (r.bottom - r.top - box) / 2;
        const COLORREF field = state->pushed ? look::kButtonPressed : look::kField;
        if (IsCheckType(type)) {
            Fill(dc, RECT{0, y, box, y + box}, field);
            Frame(dc, RECT{0, y, box, y + box}, enabled ? look::kBorder : look::kLight);
            if (state->check == BST_CHECKED) DrawCheckMark(dc, 0, y);
        } else {
            // The radio circle has radius 6 and is centred at (6, y+6), so it fills the same
            // 13-pixel square as the check box.
            DrawCircle(dc, 6, y + 6, 6, field, true);
            DrawCircle(dc, 6, y + 6, 6, enabled ? look::kBorder : look::kLight, false);
            if (state->check == BST_CHECKED) DrawCircle(dc, 6, y + 6, 3, textColour, true);
        }
        RECT label{box + 5, r.top, r.right, r.bottom};
        DrawLabel(hwnd, dc, text, label, DT_SINGLELINE | DT_VCENTER, enabled ? GetTextColor(dc) : look::kGrayText);
        if (focus) {
            const int32_t w = TextWidth(hwnd, DecodeUtf8(text.c_str(), -1));
            const int32_t h = LineHeight(hwnd);
            const int32_t top = r.top + (r.bottom - r.top - h) / 2;
            // The focus rectangle wraps the text with 2 px of padding and is clipped at the right
            // edge.
            FocusRect(dc, RECT{label.left - 2, top - 1, std::min(r.right, label.left + w + 2), top + h + 1});
        }
        return;
    }
    // Push buttons.
    const bool isDefault = type == BS_DEFPUSHBUTTON;
    Fill(dc, r, ParentColors(hwnd, dc, WM_CTLCOLORBTN, look::kFace));
    Fill(dc, r, state->pushed ? look::kButtonPressed : look::kButton);
    // The frame is light when the button is disabled, and the accent colour when it is the default
    // or has focus. An enabled default button also gets a second accent frame 1 px inside.
    Frame(dc, r, !enabled ? look::kLight : (isDefault || focus) ? look::kAccent : look::kBorder);
    if (isDefault && enabled) Frame(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, look::kAccent);
    DrawLabel(hwnd, dc, text, r, DT_SINGLELINE | DT_CENTER | DT_VCENTER, textColour);
    if (focus) FocusRect(dc, RECT{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3});
}

void SetCheck(HWND hwnd, uint32_t check) {
    auto* state = StateOf<ButtonState>(hwnd);
    if (!state || state->check == check) return;
    state->check = check;
    InvalidateControl(hwnd);
}

void Click(HWND hwnd) {
    const uint32_t type = TypeOf(hwnd);
    auto* state = StateOf<ButtonState>(hwnd);
    if (!state) return;
    // Only the auto types change their own check; plain check boxes and radio buttons just notify.
    if (type == BS_AUTOCHECKBOX) SetCheck(hwnd, state->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    if (type == BS_AUTORADIOBUTTON) {
        // Every other radio button in the group that has button state is unchecked before this one
        // is checked, which keeps one checked per group. SetCheck repaints only the buttons whose
        // state changes.
        for (HWND other : GroupOf(hwnd))
            if (other != hwnd && IsRadioType(TypeOf(other)) && StateOf<ButtonState>(other))
                SetCheck(other, BST_UNCHECKED);
        SetCheck(hwnd, BST_CHECKED);
    }
    // Sent for every button type, after any change to the check.
    NotifyParent(hwnd, BN_CLICKED);
}

// Repaints only on a change, so mouse moves that stay on the same side of the edge draw nothing.
void SetPushed(HWND hwnd, ButtonState* state, bool pushed) {
    if (state->pushed == pushed) return;
    state->pushed = pushed;
    InvalidateControl(hwnd);
}

intptr_t ButtonProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto* state = StateOf<ButtonState>(hwnd);
    const uint32_t type = TypeOf(hwnd);
    switch (msg) {
    // RegisterControl takes ownership of the state. Before this message, state is null, and the
    // handlers below allow for that.
    case WM_CREATE:
        RegisterControl(hwnd, std::make_unique<ButtonState>());
        return 0;
    case WM_PRINTCLIENT:
        PaintButton(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_GETDLGCODE:
        if (type == BS_GROUPBOX) return DLGC_STATIC;
        if (IsRadioType(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (IsCheckType(type)) return DLGC_BUTTON;
        return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case BM_GETCHECK:
        return state ? state->check : 0;
    case BM_SETCHECK:
        SetCheck(hwnd, static_cast<uint32_t>(wParam));
        return 0;
    case BM_GETSTATE:
        // Combines the check value with the pushed and focus bits. A window without state answers
        // 0.
        return state ? (state->check | (state->pushed ? BST_PUSHED : 0) | (HasFocus(hwnd) ? BST_FOCUS : 0)) : 0;
    case BM_SETSTATE:
        if (state) SetPushed(hwnd, state, wParam != 0);
        return 0;
    case BM_SETSTYLE: {
        const auto style = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
        // Only the type bits are replaced and the other style bits stay. A non-zero lParam asks
        // for a repaint.
        SetWindowLong(hwnd, GWL_STYLE, static_cast<intptr_t>((style & ~BS_TYPEMASK) | (wParam & BS_TYPEMASK)));
        if (lParam) InvalidateControl(hwnd);
        return 0;
    }
    case BM_CLICK:
        // A disabled button ignores BM_CLICK. Unlike a mouse click, this never shows the pressed
        // look.
        if (IsWindowEnabled(hwnd)) Click(hwnd);
        return 0;
    // A double click counts as a press too, so two quick clicks give two BN_CLICKED.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!state || type == BS_GROUPBOX) return 0;
        SetFocus(hwnd);
        state->tracking = true;
        SetPushed(hwnd, state, true);
        return 0;
    case WM_MOUSEMOVE:
        if (state && state->tracking) {
            const RECT r = ClientRect(hwnd);
            const int32_t x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            // Inside means 0 <= x < r.right and 0 <= y < r.bottom; with right 75, x = 75 is
            // already outside.
            SetPushed(hwnd, state, x >= 0 && y >= 0 && x < r.right && y < r.bottom);
        }
        return 0;
    case WM_LBUTTONUP:
        if (state && state->tracking) {
            state->tracking = false;
            // pushed records whether the last mouse position was inside, so a release outside the
            // button gives no click.
            const bool inside = state->pushed;
            SetPushed(hwnd, state, false);
            if (inside) Click(hwnd);
        }
        return 0;
    case WM_KEYDOWN:
        // Space on a group box does nothing. Key repeat only sets the same flag again, so one
        // key-up gives one click.
        if (state && wParam == VK_SPACE && type != BS_GROUPBOX) {
            state->spaceDown = true;
            SetPushed(hwnd, state, true);
        }
        return 0;
    case WM_KEYUP:
        if (state && wParam == VK_SPACE && state->spaceDown) {
            state->spaceDown = false;
            SetPushed(hwnd, state, false);
            Click(hwnd);
        }
        return 0;
    case WM_CHAR:
        // Characters are answered here and not passed to DefControlProc.
        return 0;
    case WM_SETFOCUS:
        InvalidateControl(hwnd);
        return 0;
    case WM_KILLFOCUS:
        // Losing focus cancels a press in progress without a click, so a later key-up or mouse
        // release does nothing.
        if (state) {
            state->spaceDown = false;
            state->tracking = false;
            state->pushed = false;
        }
        InvalidateControl(hwnd);
        return 0;
    default:
        return DefControlProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Needs button state as well as the group-box style, so a window without ButtonState is never a
// group box.
bool IsGroupBox(HWND hwnd) { return StateOf<ButtonState>(hwnd) != nullptr && TypeOf(hwnd) == BS_GROUPBOX; }

void RegisterButtonClass() { RegisterClass("Button", ButtonProc); }

}  // namespace vplat::dialog_detail
