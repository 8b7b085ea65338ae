// Static controls: text (left, centred, right; wrapped at words unless it is one line that fits),
// a bitmap picture, or owner-drawn; with SS_NOTIFY a click reports STN_CLICKED.
#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/ControlClasses.h"
#include <cstdlib>

#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/Resources.h"

namespace vplat::dialog_detail {

namespace {

// Deletes the bitmap only when it was loaded from the template; a bitmap set through STM_SETIMAGE
// remains the caller's to free.
struct StaticState : ControlBase {
    ~StaticState() override {
        if (ownBitmap) DeleteObject(bitmap);
    }
    HBITMAP bitmap = nullptr;
    bool ownBitmap = false;  // loaded from the template's resource id
};

uint32_t StaticStyleOf(HWND hwnd) { return static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)); }

void PaintStatic(HWND hwnd, HDC dc) {
    const uint32_t style = StaticStyleOf(hwnd);
    const uint32_t type = style & SS_TYPEMASK;
    const RECT r = ClientRect(hwnd);
    // Owner-drawn statics fill nothing themselves: the parent gets WM_DRAWITEM with this DC and
    // the full client rectangle.
    if (type == SS_OWNERDRAW) {
        DRAWITEMSTRUCT dis;
        dis.CtlType = ODT_STATIC;
        dis.CtlID = static_cast<uint32_t>(ControlId(hwnd));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = r;
        SendMessage(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<intptr_t>(&dis));
        return;
    }
    const COLORREF bk = ParentColors(hwnd, dc, WM_CTLCOLORSTATIC, look::kFace);
    // Disabled text is drawn in look::kGrayText whatever colour the DC holds.
    const COLORREF text = IsWindowEnabled(hwnd) ? GetTextColor(dc) : look::kGrayText;
    Fill(dc, r, bk);
    if (type == SS_BITMAP) {
        auto* state = StateOf<StaticState>(hwnd);
        if (state && state->bitmap) {
            HDC src = CreateCompatibleDC(dc);
            SelectObject(src, state->bitmap);
            // The bitmap is copied at its own size from the top-left corner, without scaling.
            BitBlt(dc, 0, 0, state->bitmap->Width(), state->bitmap->Height(), src, 0, 0, SRCCOPY);
            DeleteDC(src);
        }
        return;
    }
    // Word breaking is always requested; SS_LEFT adds no alignment flag.
    uint32_t format = DT_WORDBREAK;
    if (type == SS_CENTER) format |= DT_CENTER;
    if (type == SS_RIGHT) format |= DT_RIGHT;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    DrawLabel(hwnd, dc, GetWindowText(hwnd), r, format, text);
}

intptr_t StaticProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case WM_CREATE: {
        auto state = std::make_unique<StaticState>();
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // A picture's text names its bitmap resource.
        if ((cs->style & SS_TYPEMASK) == SS_BITMAP && cs->lpszName && *cs->lpszName) {
            // The text is read as a base-10 resource id. Text that is not a number gives 0 from
            // strtoul.
            state->bitmap = LoadBitmap(static_cast<uint32_t>(std::strtoul(cs->lpszName, nullptr, 10)));
            // Ownership is taken only when a bitmap was actually loaded.
            state->ownBitmap = state->bitmap != nullptr;
        }
        RegisterControl(hwnd, std::move(state));
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintStatic(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    case STM_SETIMAGE: {
        auto* state = StateOf<StaticState>(hwnd);
        if (!state || wParam != IMAGE_BITMAP) return 0;
        HBITMAP old = state->bitmap;
        // An owned bitmap is deleted here, and 0 is returned in its place so the caller never
        // receives a deleted handle. A caller-set bitmap is returned as the old image.
        if (state->ownBitmap) {
            DeleteObject(old);
            old = nullptr;
        }
        state->bitmap = reinterpret_cast<HBITMAP>(lParam);
        state->ownBitmap = false;
        InvalidateControl(hwnd);
        return reinterpret_cast<intptr_t>(old);
    }
    case STM_GETIMAGE: {
        auto* state = StateOf<StaticState>(hwnd);
        return state ? reinterpret_cast<intptr_t>(state->bitmap) : 0;
    }
    case WM_LBUTTONDOWN:
        // Clicks reach the parent only with SS_NOTIFY.
        if (StaticStyleOf(hwnd) & SS_NOTIFY) NotifyParent(hwnd, STN_CLICKED);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    default:
        return DefControlProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterStaticClass() { RegisterClass("Static", StaticProc); }

}  // namespace vplat::dialog_detail
