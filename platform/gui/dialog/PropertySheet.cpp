/*
 * Runs a modal wizard made of page dialogs above a strip holding a divider line and the Back,
 * Next/Finish and Cancel buttons. PropertySheet copies each page descriptor and its template into
 * a Sheet on its stack, sizes the sheet to the largest page, and passes the Sheet as the init
 * parameter. SheetProc keeps the Sheet in DWLP_USER and sends button clicks and PSM_ messages to
 * Press, ChangePage and SetButtons. These query the pages through NotifyPage and act on each
 * answer. Pages are created lazily by EnsurePage the first time they are shown, and are hidden
 * rather than destroyed when left.
 */
#include "platform/gui/dialog/PropertySheet.h"

#include <algorithm>
#include <vector>

#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/Controls.h"

namespace vplat {

namespace {

constexpr int kLineId = 0x3026;  // the line between the page and the buttons

// The caller's descriptor copied by value, its template with DS_CONTROL added, and the child
// window, which stays 0 until the page is first shown.
struct Page {
    PROPSHEETPAGE psp;
    DialogTemplate dialog;
    HWND hwnd = 0;
};

// Lives on PropertySheet's stack for the modal run. cur is the index of the shown page, -1 until a
// ChangePage succeeds; start is the caller's nStartPage.
struct Sheet {
    HWND hwnd = 0;
    std::vector<Page> pages;
    int cur = -1;
    const char* caption = nullptr;
    uint32_t start = 0;
};

Sheet* SheetOf(HWND hwnd) { return reinterpret_cast<Sheet*>(GetWindowLong(hwnd, DWLP_USER)); }

// A page never created answers 0, so asking it PSN_KILLACTIVE or the like counts as consent.
intptr_t NotifyPage(Sheet& s, int index, uint32_t code) {
    Page& p = s.pages[static_cast<size_t>(index)];
    if (!p.hwnd) return 0;
    PSHNOTIFY n;
    n.hdr.hwndFrom = s.hwnd;
    n.hdr.code = code;
    return SendMessage(p.hwnd, WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&n));
}

// Returns -1 when no page's template id matches; ChangePage then rejects that index as out of
// range.
int IndexOfId(const Sheet& s, intptr_t id) {
    for (size_t i = 0; i < s.pages.size(); ++i)
        if (static_cast<intptr_t>(s.pages[i].dialog.id) == id) return static_cast<int>(i);
    return -1;
}

bool EnsurePage(Sheet& s, int index) {
    Page& p = s.pages[static_cast<size_t>(index)];
    if (p.hwnd) return true;
    // &p.psp points into pages, which is filled before the dialog runs and never grows afterwards,
    // so the pointer stays valid for the page's lifetime.
    p.hwnd = CreateDialogIndirectParam(p.dialog, s.hwnd, p.psp.pfnDlgProc, reinterpret_cast<intptr_t>(&p.psp));
    return p.hwnd != 0;
}

// Shows page `index` (travelling in `direction` when a page asks to be skipped). False when the
// current page refuses to go or no page accepts.
bool ChangePage(Sheet& s, int index, int direction) {
    if (index < 0 || index >= static_cast<int>(s.pages.size())) return false;
    // PSN_KILLACTIVE is asked once, of the page being left. Pages skipped later in the loop are
    // never asked it.
    if (s.cur >= 0 && s.cur != index && NotifyPage(s, s.cur, PSN_KILLACTIVE) != 0) return false;
    // Allows at most pages.size() + 1 PSN_SETACTIVE attempts, so pages that redirect in a cycle
    // end in false; with 3 pages that is 4 tries.
    for (size_t guard = 0; guard <= s.pages.size(); ++guard) {
        // A redirect past either end, or to an unknown id, stops here. s.cur and the old page
        // remain shown, even though that page has already answered PSN_KILLACTIVE.
        if (index < 0 || index >= static_cast<int>(s.pages.size()) || !EnsurePage(s, index)) return false;
        const intptr_t r = NotifyPage(s, index, PSN_SETACTIVE);
        if (r == 0) {
            const int old = s.cur;
            s.cur = index;
            ShowWindow(s.pages[static_cast<size_t>(index)].hwnd, SW_SHOW);
            if (old >= 0 && old != index) ShowWindow(s.pages[static_cast<size_t>(old)].hwnd, SW_HIDE);
            // The page's first control takes the focus; a page without one leaves it where it is.
            const HWND first = GetNextDlgTabItem(s.pages[static_cast<size_t>(index)].hwnd, 0, false);
            if (first) {
                SendMessage(s.hwnd, WM_NEXTDLGCTL, first, 1);
            } else {
                // The low word of DM_GETDEFID is the default button's id; that button gets the
                // focus only if it is enabled and visible.
                const HWND def =
                    GetDlgItem(s.hwnd, LOWORD(static_cast<uintptr_t>(SendMessage(s.hwnd, DM_GETDEFID, 0, 0))));
                if (def && IsWindowEnabled(def) && IsWindowVisible(def)) SendMessage(s.hwnd, WM_NEXTDLGCTL, def, 1);
            }
            return true;
        }
        // -1 steps one page in the direction of travel; any other non-zero answer is read as a
        // page template id.
        index = r == -1 ? index + (direction < 0 ? -1 : 1) : IndexOfId(s, r);
    }
    return false;
}

// Finish replaces Next in the same spot. PSWIZB_DISABLEDFINISH shows Finish but leaves it
// disabled, because only PSWIZB_FINISH enables it. For example, BACK | DISABLEDFINISH gives an
// enabled Back, a hidden and disabled Next, a visible but disabled Finish, and Finish as the
// default id.
void SetButtons(HWND sheet, uint32_t flags) {
    const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    EnableWindow(GetDlgItem(sheet, ID_PSBACK), (flags & PSWIZB_BACK) != 0);
    EnableWindow(GetDlgItem(sheet, ID_PSNEXT), !finish && (flags & PSWIZB_NEXT) != 0);
    EnableWindow(GetDlgItem(sheet, ID_PSFINISH), (flags & PSWIZB_FINISH) != 0);
    ShowWindow(GetDlgItem(sheet, ID_PSNEXT), finish ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(sheet, ID_PSFINISH), finish ? SW_SHOW : SW_HIDE);
    // Makes Enter press whichever of Next or Finish is currently shown.
    SendMessage(sheet, DM_SETDEFID, finish ? ID_PSFINISH : ID_PSNEXT, 0);
    // A button that went away or off takes the focus with it: it goes to the default button.
    const HWND focus = GetFocus();
    const int id = GetDlgCtrlID(focus);
    // The focus moves only when it sits on one of the three sheet buttons and that button is now
    // hidden or disabled; it goes to the default button only if that one is enabled.
    if (GetParent(focus) == sheet && (id == ID_PSBACK || id == ID_PSNEXT || id == ID_PSFINISH) &&
        (!IsWindowVisible(focus) || !IsWindowEnabled(focus))) {
        const HWND def = GetDlgItem(sheet, finish ? ID_PSFINISH : ID_PSNEXT);
        if (IsWindowEnabled(def)) SendMessage(sheet, WM_NEXTDLGCTL, def, 1);
    }
}

void Press(Sheet& s, uint32_t button) {
    // Presses before any page is shown are ignored.
    if (s.cur < 0) return;
    switch (button) {
    case PSBTN_NEXT:
    case PSBTN_BACK: {
        const bool next = button == PSBTN_NEXT;
        const intptr_t r = NotifyPage(s, s.cur, next ? PSN_WIZNEXT : PSN_WIZBACK);
        if (r == -1) return;
        // An answer of 0 targets the adjacent index; ChangePage rejects an out-of-range target, so
        // Next answered 0 on the last page changes nothing.
        const int target = r == 0 ? s.cur + (next ? 1 : -1) : IndexOfId(s, r);
        ChangePage(s, target, next ? 1 : -1);
        return;
    }
    case PSBTN_FINISH:
        // Ends the dialog with 1, which PropertySheet returns, only when the page answers 0.
        if (NotifyPage(s, s.cur, PSN_WIZFINISH) == 0) EndDialog(s.hwnd, 1);
        return;
    case PSBTN_CANCEL:
        if (NotifyPage(s, s.cur, PSN_QUERYCANCEL) == 0) EndDialog(s.hwnd, 0);
        return;
    default:
        return;
    }
}

intptr_t SheetProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    Sheet* s = SheetOf(hwnd);
    // PSM_ results go back through DWLP_MSGRESULT, while the procedure returns 1 to mark the
    // message handled.
    auto answer = [hwnd](intptr_t v) {
        SetWindowLong(hwnd, DWLP_MSGRESULT, v);
        return intptr_t{1};
    };
    switch (msg) {
    case WM_INITDIALOG: {
        s = reinterpret_cast<Sheet*>(lParam);
        s->hwnd = hwnd;
        SetWindowLong(hwnd, DWLP_USER, lParam);
        if (s->caption) SetWindowText(hwnd, s->caption);
        // Starts with Next as the only enabled button.
        SetButtons(hwnd, PSWIZB_NEXT);
        // The start page is clamped to the last page; PropertySheet guarantees at least one page.
        // If no page accepts, the sheet ends with -1.
        if (!ChangePage(*s, static_cast<int>(std::min<size_t>(s->start, s->pages.size() - 1)), 1)) EndDialog(hwnd, -1);
        // Returns 0 because ChangePage has already placed the focus.
        return 0;
    }
    case WM_COMMAND:
        if (!s || HIWORD(wParam) != BN_CLICKED) return 0;
        switch (LOWORD(wParam)) {
        case ID_PSBACK:
            Press(*s, PSBTN_BACK);
            return 1;
        case ID_PSNEXT:
            Press(*s, PSBTN_NEXT);
            return 1;
        case ID_PSFINISH:
            Press(*s, PSBTN_FINISH);
            return 1;
        case IDCANCEL:
            Press(*s, PSBTN_CANCEL);
            return 1;
        default:
            return 0;
        }
    case WM_DRAWITEM: {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (dis->CtlID != kLineId) return 0;
        // The divider is a grey pixel row above a white one, each spanning the full control width.
        dialog_detail::Fill(dis->hDC, RECT{0, 0, dis->rcItem.right, 1}, RGB(160, 160, 160));
        dialog_detail::Fill(dis->hDC, RECT{0, 1, dis->rcItem.right, 2}, RGB(255, 255, 255));
        return 1;
    }
    case PSM_SETWIZBUTTONS:
        SetButtons(hwnd, static_cast<uint32_t>(lParam));
        return answer(0);
    case PSM_PRESSBUTTON:
        if (s) Press(*s, static_cast<uint32_t>(wParam));
        return answer(0);
    case PSM_SETCURSELID:
        // An unknown page id gives index -1, so the answer is 0. Pages that skip themselves are
        // passed over moving forward.
        return answer(s && ChangePage(*s, IndexOfId(*s, lParam), 1) ? 1 : 0);
    case PSM_SETCURSEL:
        return answer(s && ChangePage(*s, static_cast<int>(wParam), 1) ? 1 : 0);
    case PSM_SETTITLE:
        SetWindowText(hwnd, reinterpret_cast<const char*>(lParam));
        return answer(0);
    case PSM_GETCURRENTPAGEHWND:
        // Answers 0 before any page has been shown.
        return answer(s && s->cur >= 0 ? static_cast<intptr_t>(s->pages[static_cast<size_t>(s->cur)].hwnd) : 0);
    default:
        return 0;
    }
}

// Every item is made visible; PropertySheet strips WS_VISIBLE from Finish afterwards.
DialogItemTemplate SheetItem(const char* cls, uint32_t style, int id, int32_t x, int32_t y, int32_t cx, int32_t cy,
                             const char* text) {
    DialogItemTemplate i;
    i.className = cls;
    i.style = style | WS_VISIBLE;
    i.id = id;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.text = text;
    return i;
}

}  // namespace

intptr_t PropertySheet(const PROPSHEETHEADER* header) {
    // Rejects a missing header, zero pages or a null page array with -1 before anything is
    // created.
    if (!header || header->nPages == 0 || !header->ppsp) return -1;
    Sheet sheet;
    sheet.caption = header->pszCaption;
    sheet.start = header->nStartPage;
    int32_t cx = 0, cy = 0;
    for (uint32_t i = 0; i < header->nPages; ++i) {
        Page p;
        p.psp = header->ppsp[i];
        // Uses the page's in-memory template when one is given, otherwise loads templateId. A
        // failed load aborts the whole sheet with -1.
        if (p.psp.pResource) p.dialog = *p.psp.pResource;
        else if (!LoadDialogTemplate(p.psp.templateId, &p.dialog)) return -1;
        p.dialog.style |= DS_CONTROL;
        // The sheet is as wide as the widest page and as tall as the tallest, in dialog units.
        cx = std::max(cx, p.dialog.cx);
        cy = std::max(cy, p.dialog.cy);
        sheet.pages.push_back(std::move(p));
    }
    DialogTemplate t;
    // The sheet takes its font from the first page.
    t.face = sheet.pages[0].dialog.face;
    t.pointSize = sheet.pages[0].dialog.pointSize;
    t.cx = cx;
    // Adds 30 units below the page area: the divider at cy + 2 and the buttons at cy + 10.
    t.cy = cy + 30;
    const int32_t by = cy + 10;
    const int32_t bw = 50, bh = 14;
    t.items.push_back(SheetItem("Static", SS_OWNERDRAW, kLineId, 0, cy + 2, cx, 2, ""));
    // With cx 200, Cancel is at 143, Next and Finish at 85 (leaving an 8-unit gap before Cancel),
    // and Back at 35, ending where Next begins.
    t.items.push_back(SheetItem("Button", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, ID_PSBACK, cx - 7 - 3 * bw - 8, by, bw,
                                bh, "< &Back"));
    t.items.push_back(
        SheetItem("Button", BS_DEFPUSHBUTTON | WS_TABSTOP, ID_PSNEXT, cx - 7 - 2 * bw - 8, by, bw, bh, "&Next >"));
    // Finish occupies Next's position and stays hidden until SetButtons shows it.
    DialogItemTemplate finish =
        SheetItem("Button", BS_PUSHBUTTON | WS_TABSTOP, ID_PSFINISH, cx - 7 - 2 * bw - 8, by, bw, bh, "Finish");
    finish.style &= ~WS_VISIBLE;
    t.items.push_back(finish);
    t.items.push_back(SheetItem("Button", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, cx - 7 - bw, by, bw, bh, "Cancel"));
    return DialogBoxIndirectParam(t, header->hwndParent, SheetProc, reinterpret_cast<intptr_t>(&sheet));
}

}  // namespace vplat
