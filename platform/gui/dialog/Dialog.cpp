/*
 * Implements dialogs on top of the window and control layer. A "#32770" window procedure hands
 * each message to the caller's DLGPROC and falls back to DefDlgProc. CreateDialogImpl builds the
 * window and its items from a template, scaling dialog units by base units measured from the
 * template font, and then sends WM_INITDIALOG. Modal dialogs disable their owner and run
 * RunDialogModalLoop until EndDialog marks the DlgState registered at WM_CREATE as ended. Tab,
 * arrow, Enter and Escape handling in IsDialogMessage walks controls in the order Flatten
 * produces, which includes the controls of visible child dialogs.
 */
#include "platform/gui/dialog/Dialog.h"

#include <algorithm>
#include <mutex>

#include "platform/gui/dialog/ControlBase.h"
#include "platform/gui/dialog/ControlClasses.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"

namespace vplat {

using namespace dialog_detail;

namespace {

constexpr const char* kDialogClass = "#32770";

// The per-dialog record. CreateDialogImpl allocates it and passes it through lpCreateParams, and
// the registry owns it once WM_CREATE registers it. The inherited font aliases ownFont, and only
// ownFont is deleted here.
struct DlgState : ControlBase {
    ~DlgState() override {
        if (ownFont) DeleteObject(ownFont);
    }
    DLGPROC proc = nullptr;
    HFONT ownFont = nullptr;
    // Pixel size of one base unit: average letter width and font height. Dialog units scale as x *
    // cx / 4 and y * cy / 8.
    SIZE base;
    // Set with result by EndDialog; the modal loop stops on it.
    bool ended = false;
    intptr_t result = 0;
    // Control id of the default push button; 0 means none is recorded, and IDOK is used in its
    // place.
    int32_t defId = 0;
    // The focused control saved when the dialog was deactivated; RestoreFocus checks that it still
    // exists before using it.
    HWND lastFocus = 0;
};

DlgState* DialogState(HWND hwnd) { return StateOf<DlgState>(hwnd); }

uint32_t DialogStyleOf(HWND hwnd) { return static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)); }

bool IsDescendant(HWND ancestor, HWND hwnd) {
    // Climbs at most 64 parents and stops at a top-level window, so a window under another
    // top-level window never matches. A window counts as its own descendant.
    for (int depth = 0; hwnd && depth < 64; ++depth) {
        if (hwnd == ancestor) return true;
        if (IsTopLevelWindow(hwnd)) return false;
        hwnd = GetParent(hwnd);
    }
    return false;
}

// Visible and enabled, itself and every parent up to the dialog.
bool Reachable(HWND dlg, HWND hwnd) {
    // The walk stops before dlg, so the dialog's own visibility and enabled state are not checked.
    for (HWND h = hwnd; h && h != dlg; h = GetParent(h))
        if (!IsWindowVisible(h) || !IsWindowEnabled(h)) return false;
    return true;
}

// The dialog's controls in tab order, through child dialogs (property-sheet pages) too, which
// come before their parent's own controls as a sheet's page comes before its buttons.
void Flatten(HWND parent, std::vector<HWND>* out) {
    const std::vector<HWND> children = GetChildWindows(parent);
    // A hidden child dialog adds nothing, so the controls of a hidden page never take Tab focus.
    // Child dialog windows themselves are never listed.
    for (HWND child : children)
        if (IsDialog(child) && IsWindowVisible(child)) Flatten(child, out);
    for (HWND child : children)
        if (!IsDialog(child)) out->push_back(child);
}

intptr_t DlgCode(HWND hwnd, MSG* msg) {
    // Passes the key's wParam and the MSG so the control can answer per key. With a null msg it
    // gives its general code.
    return SendMessage(hwnd, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<intptr_t>(msg));
}

bool IsPushButton(HWND hwnd) { return (DlgCode(hwnd, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0; }

// Moves the focus as the dialog keyboard does: a push button taking the focus looks like the
// default button meanwhile; an edit has its text selected.
void DlgSetFocus(HWND dlg, HWND control) {
    if (!control) return;
    DlgState* st = DialogState(dlg);
    const bool push = IsPushButton(control);
    if (st) {
        std::vector<HWND> all;
        Flatten(dlg, &all);
        // Restyles each non-owner-drawn push button. While a push button holds focus only that
        // button looks default; otherwise the button whose id is defId does. BM_SETSTYLE is sent
        // only when the style differs.
        for (HWND h : all) {
            if (!IsPushButton(h) || (static_cast<uint32_t>(GetWindowLong(h, GWL_STYLE)) & BS_TYPEMASK) == BS_OWNERDRAW)
                continue;
            const bool looksDefault = push ? h == control : GetDlgCtrlID(h) == st->defId;
            const uint32_t want = looksDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
            if ((DialogStyleOf(h) & BS_TYPEMASK) != want) SendMessage(h, BM_SETSTYLE, want, 1);
        }
    }
    if (DlgCode(control, nullptr) & DLGC_HASSETSEL) SendMessage(control, EM_SETSEL, 0, -1);
    SetFocus(control);
}

// Finds the control that Enter presses: the focused push button, else the default one.
HWND DefaultButton(HWND dlg) {
    const HWND focus = GetFocus();
    if (focus && IsDescendant(dlg, focus) && IsPushButton(focus) && Reachable(dlg, focus)) return focus;
    DlgState* st = DialogState(dlg);
    // Searches the flattened list, so a button on a child page can match; the first one in tab
    // order wins.
    const int32_t id = st && st->defId ? st->defId : IDOK;
    std::vector<HWND> all;
    Flatten(dlg, &all);
    for (HWND h : all)
        if (GetDlgCtrlID(h) == id) return h;
    return 0;
}

void PressCommand(HWND dlg, int id, HWND button) {
    // wParam is the id in its low word with notification code 0 in the high word. A negative id
    // such as -1 becomes 0xFFFF.
    SendMessage(dlg, WM_COMMAND, static_cast<uintptr_t>(static_cast<uint16_t>(id)), static_cast<intptr_t>(button));
}

void RestoreFocus(HWND hwnd, DlgState* st) {
    const HWND focus = GetFocus();
    // Leaves focus alone when it is already inside the dialog on some control other than the
    // dialog window itself.
    if (focus && focus != hwnd && IsDescendant(hwnd, focus)) return;
    HWND target = st && st->lastFocus && IsWindow(st->lastFocus) && Reachable(hwnd, st->lastFocus) ? st->lastFocus : 0;
    if (!target) target = GetNextDlgTabItem(hwnd, 0, false);
    if (target) DlgSetFocus(hwnd, target);
}

intptr_t DialogWndProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == WM_CREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // Adopts the DlgState before any DLGPROC call, so the DLGPROC never sees WM_CREATE.
        RegisterControl(hwnd, std::unique_ptr<ControlBase>(static_cast<DlgState*>(cs->lpCreateParams)));
        return 0;
    }
    DlgState* st = DialogState(hwnd);
    if (st && st->proc) {
        // Reset before each call, so a DLGPROC that returns nonzero without setting DWLP_MSGRESULT
        // answers 0.
        SetWindowLong(hwnd, DWLP_MSGRESULT, 0);
        const intptr_t r = st->proc(hwnd, msg, wParam, lParam);
        if (r != 0) {
            // For WM_INITDIALOG and the colour messages, the DLGPROC's return value is the answer
            // itself (a focus flag or a brush). For other messages a nonzero return only means
            // "handled".
            const bool direct = msg == WM_INITDIALOG || msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORSTATIC ||
                                msg == WM_CTLCOLORBTN || msg == WM_CTLCOLORDLG || msg == WM_CTLCOLORLISTBOX;
            return direct ? r : GetWindowLong(hwnd, DWLP_MSGRESULT);
        }
    }
    return DefDlgProc(hwnd, msg, wParam, lParam);
}

void EnsureClasses() {
    static std::once_flag once;
    // call_once makes concurrent first creations register once. The standard controls are
    // registered too, so template item classes exist before any item is created.
    std::call_once(once, [] {
        RegisterStandardControls();
        WNDCLASS wc;
        wc.style = CS_DBLCLKS;  // double-clicks reach the controls (list boxes choose with them)
        wc.proc = DialogWndProc;
        wc.className = kDialogClass;
        RegisterClassEx(wc);
    });
}

// Converts points to pixels at 96 per inch, rounding half up: 8 pt gives (768 + 36) / 72 = 11 px.
int32_t PointsToPixels(int32_t points) { return (points * 96 + 36) / 72; }

HWND CreateDialogImpl(const DialogTemplate& t, HWND parent, DLGPROC proc, intptr_t param) {
    EnsureClasses();
    auto* st = new DlgState;
    st->proc = proc;
    st->ownFont = CreateFont(-PointsToPixels(t.pointSize), FW_NORMAL, false, false, t.face.c_str());
    st->font = st->ownFont;
    st->base = DialogBaseUnits(t.face, t.pointSize);
    // For example, 200 by 100 dialog units with base {6, 13} give 300 by 162 pixels; 1300 / 8
    // truncates to 162.
    const int32_t w = t.cx * st->base.cx / 4;
    const int32_t h = t.cy * st->base.cy / 8;
    // The style is fixed in both branches, so the template's other style bits are not applied to
    // the dialog window. A DS_CONTROL template becomes a page at 0,0 inside its parent.
    const bool child = (t.style & DS_CONTROL) != 0;
    uint32_t style;
    uint32_t exStyle = 0;
    int32_t x = 0, y = 0;
    if (child) {
        style = WS_CHILD | DS_CONTROL;
        exStyle = WS_EX_CONTROLPARENT;
    } else {
        style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        // Centred over the owner, or on the screen.
        RECT around;
        if (!parent || !GetWindowRect(parent, &around)) GetScreenRect(&around);
        // Clamped at 0, so a dialog larger than the area is pinned to its top-left corner. For
        // example, an owner spanning 100..500 with w = 300 gives x = 150.
        x = std::max(0, around.left + (around.right - around.left - w) / 2);
        y = std::max(0, around.top + (around.bottom - around.top - h) / 2);
    }
    const HWND dlg = CreateWindowEx(exStyle, kDialogClass, t.caption.c_str(), style, x, y, w, h, parent, st);
    if (!dlg) {
        delete st;
        return 0;
    }
    SetWindowLong(dlg, DWLP_DLGPROC, reinterpret_cast<intptr_t>(proc));
    for (const DialogItemTemplate& item : t.items) {
        // Item rectangles use the same scaling as the dialog. WS_CHILD is always added, and an
        // item that fails to create is skipped without failing the dialog.
        const int32_t cx = item.x * st->base.cx / 4, cy = item.y * st->base.cy / 8;
        const int32_t cw = item.cx * st->base.cx / 4, ch = item.cy * st->base.cy / 8;
        const HWND c = CreateWindowEx(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                      cx, cy, cw, ch, dlg, nullptr);
        if (!c) continue;
        // The id is set after creation, so the control's own WM_CREATE runs before it has an id.
        SetWindowLong(c, GWLP_ID, item.id);
        // Every item shares the dialog's font, which the DlgState deletes when it is destroyed.
        SendMessage(c, WM_SETFONT, reinterpret_cast<uintptr_t>(st->font), 0);
        // Only the first default push button becomes defId.
        if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && item.className == "Button" && st->defId == 0)
            st->defId = item.id;
    }
    const HWND first = GetNextDlgTabItem(dlg, 0, false);
    // The first tab stop is computed before WM_INITDIALOG and passed as wParam. A nonzero answer
    // accepts it as the focus, which RestoreFocus later applies. The IsWindow checks cover a
    // DLGPROC that destroys the dialog during WM_INITDIALOG.
    if (SendMessage(dlg, WM_INITDIALOG, first, param) != 0 && IsWindow(dlg)) {
        if (DlgState* s = DialogState(dlg)) s->lastFocus = first;
    }
    return IsWindow(dlg) ? dlg : 0;
}

}  // namespace

SIZE DialogBaseUnits(const std::string& face, int32_t pointSize) {
    HFONT font = CreateFont(-PointsToPixels(pointSize), FW_NORMAL, false, false, face.c_str());
    // Falls back to {6, 13} when the font cannot be made.
    if (!font) return SIZE{6, 13};
    // The average width of the letters, rounded, as dialog units are defined.
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    int32_t width = 0;
    for (const char* p = letters; *p; ++p) width += font->GlyphFor(static_cast<char32_t>(*p)).advance;
    // The 52 advances summed and divided by 26 give twice the average width, and (x + 1) / 2
    // rounds it. A sum of 338 gives 13, then 14 / 2 = 7, for an average of 6.5.
    const SIZE base{(width / 26 + 1) / 2, font->Metrics().tmHeight};
    DeleteObject(font);
    return base;
}

// True only for windows whose registered state is a DlgState, so controls registered with other
// records are not dialogs.
bool IsDialog(HWND hwnd) { return hwnd != 0 && DialogState(hwnd) != nullptr; }

HWND CreateDialogIndirectParam(const DialogTemplate& dialog, HWND parent, DLGPROC proc, intptr_t param) {
    return CreateDialogImpl(dialog, parent, proc, param);
}

HWND CreateDialogParam(uint32_t templateId, HWND parent, DLGPROC proc, intptr_t param) {
    DialogTemplate t;
    return LoadDialogTemplate(templateId, &t) ? CreateDialogImpl(t, parent, proc, param) : 0;
}

intptr_t DialogBoxIndirectParam(const DialogTemplate& dialog, HWND owner, DLGPROC proc, intptr_t param) {
    DialogTemplate t = dialog;
    t.style &= ~DS_CONTROL;  // a modal dialog is always a window of its own
    // The dialog is owned by the owner's top-level window, which is also the one disabled. It is
    // re-enabled only if this call disabled it.
    const HWND ownerRoot = owner ? RootWindowOf(owner) : 0;
    const HWND dlg = CreateDialogImpl(t, ownerRoot, proc, param);
    if (!dlg) return -1;
    const bool disableOwner = ownerRoot && IsWindowEnabled(ownerRoot);
    if (disableOwner) EnableWindow(ownerRoot, false);
    DlgState* st = DialogState(dlg);
    // A dialog ended during WM_INITDIALOG is never shown, and the loop below returns at once.
    if (st && !st->ended) {
        ShowWindow(dlg, SW_SHOW);
        RestoreFocus(dlg, st);
        InvalidateRect(dlg, nullptr, true);
    }
    RunDialogModalLoop(dlg, [dlg] {
        DlgState* s = DialogState(dlg);
        return s == nullptr || s->ended;
    });
    st = DialogState(dlg);
    // -1 when the dialog vanished or the loop stopped without EndDialog.
    const intptr_t result = st && st->ended ? st->result : -1;
    // The owner is enabled again before the dialog is hidden and the owner made active; the dialog
    // is destroyed last.
    if (disableOwner) EnableWindow(ownerRoot, true);
    if (IsWindow(dlg)) ShowWindow(dlg, SW_HIDE);
    if (ownerRoot && IsWindow(ownerRoot) && IsWindowVisible(ownerRoot)) SetActiveWindow(ownerRoot);
    if (IsWindow(dlg)) DestroyWindow(dlg);
    return result;
}

intptr_t DialogBoxParam(uint32_t templateId, HWND owner, DLGPROC proc, intptr_t param) {
    DialogTemplate t;
    if (!LoadDialogTemplate(templateId, &t)) return -1;
    return DialogBoxIndirectParam(t, owner, proc, param);
}

bool EndDialog(HWND dlg, intptr_t result) {
    DlgState* st = DialogState(dlg);
    if (!st) return false;
    // Only records the result. The window stays until the caller of the modal loop destroys it,
    // and a modeless dialog is not destroyed here.
    st->ended = true;
    st->result = result;
    PostMessage(dlg, WM_NULL, 0, 0);  // wakes a loop waiting for its next message
    return true;
}

bool RunDialogModalLoop(HWND dlg, const std::function<bool()>& done) {
    MSG msg;
    // done is checked before each wait. A quit message is posted again so an outer loop also sees
    // it, and this loop reports false.
    while (!done()) {
        const int r = GetNextMessage(&msg);
        if (r < 0) return false;
        if (r == 0) {
            PostQuitMessage(static_cast<int>(static_cast<intptr_t>(msg.wParam)));
            return false;
        }
        if (ThreadMessageHook hook = GetThreadMessageHook(); hook && hook(&msg)) continue;
        // IsWindow guards against a dialog destroyed by an earlier message. The thread hook gets
        // each message first, then the dialog keyboard, then normal dispatch.
        if (IsWindow(dlg) && IsDialogMessage(dlg, &msg)) continue;
        DispatchMessage(&msg);
    }
    return true;
}

intptr_t DefDlgProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    DlgState* st = DialogState(hwnd);
    const bool topLevel = IsTopLevelWindow(hwnd);
    switch (msg) {
    // Nonzero accepts the default focus that CreateDialogImpl offered.
    case WM_INITDIALOG:
        return 1;
    case WM_PAINT:
        // Only a top-level dialog paints its surface. A child dialog falls through to
        // DefControlProc's control painting.
        if (topLevel) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (!dc) return 0;
            RECT r;
            GetClientRect(hwnd, &r);
            Fill(dc, r, look::kFace);
            PaintChildControls(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        break;
    case WM_PRINTCLIENT:
        Fill(reinterpret_cast<HDC>(wParam), ClientRect(hwnd), look::kFace);
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased, because WM_PAINT fills the whole client area.
        return 1;
    case WM_CLOSE:
        // Closing acts like pressing Cancel. GetDlgItem searches direct children only, so lParam
        // is 0 when no direct child has IDCANCEL.
        PressCommand(hwnd, IDCANCEL, GetDlgItem(hwnd, IDCANCEL));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
        if (!topLevel) return 0;
        // A button press that no control has captured first closes any open combo box list.
        if (!MouseOwner(hwnd)) CloseDropDowns();
        RouteMouseToControl(hwnd, msg, wParam, lParam);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (topLevel) RouteMouseToControl(hwnd, msg, wParam, lParam);
        return 0;
    case WM_MOUSEWHEEL: {
        const HWND focus = GetFocus();
        // The wheel goes to the focused control inside the dialog.
        if (topLevel && focus && focus != hwnd && IsDescendant(hwnd, focus)) SendMessage(focus, msg, wParam, lParam);
        return 0;
    }
    case WM_ACTIVATE:
        if (!st) return 0;
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && focus != hwnd && IsDescendant(hwnd, focus)) st->lastFocus = focus;
        } else if (HIWORD(wParam) == 0) {
            RestoreFocus(hwnd, st);
        }
        return 0;
    case WM_SETFOCUS:
        RestoreFocus(hwnd, st);
        return 0;
    case WM_NEXTDLGCTL: {
        // A nonzero lParam means wParam is the target control; otherwise a nonzero wParam steps
        // backwards.
        HWND target = lParam ? static_cast<HWND>(wParam) : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
        if (target) DlgSetFocus(hwnd, target);
        return 0;
    }
    case DM_GETDEFID:
        return st && st->defId ? static_cast<intptr_t>(MAKELPARAM(st->defId, static_cast<int32_t>(DC_HASDEFID))) : 0;
    case DM_SETDEFID: {
        if (!st) return 0;
        const int32_t oldId = st->defId;
        st->defId = static_cast<int32_t>(wParam);
        // Restyles only direct children that are push buttons. It answers 1 even when the new id
        // matches no control.
        if (HWND old = GetDlgItem(hwnd, oldId); old && IsPushButton(old))
            SendMessage(old, BM_SETSTYLE, BS_PUSHBUTTON, 1);
        if (HWND now = GetDlgItem(hwnd, st->defId); now && IsPushButton(now))
            SendMessage(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
        return 1;
    }
    case WM_GETDLGCODE:
        // The dialog window itself asks for no keys, so IsDialogMessage handles all of them.
        return 0;
    default:
        break;
    }
    if (msg == WM_SETTEXT && topLevel) {
        SetWindowText(hwnd, reinterpret_cast<const char*>(lParam));
        return 1;
    }
    return DefControlProc(hwnd, msg, wParam, lParam);
}

HWND GetDlgItem(HWND dlg, int id) {
    // Searches direct children only and returns the first match, so controls on a child page are
    // not found through its parent.
    for (HWND child : GetChildWindows(dlg))
        if (GetWindowLong(child, GWLP_ID) == id) return child;
    return 0;
}

int GetDlgCtrlID(HWND control) { return static_cast<int>(GetWindowLong(control, GWLP_ID)); }

intptr_t SendDlgItemMessage(HWND dlg, int id, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    const HWND c = GetDlgItem(dlg, id);
    return c ? SendMessage(c, msg, wParam, lParam) : 0;
}

bool SetDlgItemText(HWND dlg, int id, const char* text) {
    const HWND c = GetDlgItem(dlg, id);
    return c && SendMessage(c, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text ? text : "")) != 0;
}

uint32_t GetDlgItemText(HWND dlg, int id, char* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return 0;
    // The buffer is terminated even when no control matches. CopyText truncates to capacity.
    buffer[0] = '\0';
    const HWND c = GetDlgItem(dlg, id);
    if (!c) return 0;
    return static_cast<uint32_t>(CopyText(GetDlgItemText(dlg, id), buffer, capacity));
}

std::string GetDlgItemText(HWND dlg, int id) {
    const HWND c = GetDlgItem(dlg, id);
    return c ? GetWindowText(c) : std::string();
}

bool CheckDlgButton(HWND dlg, int id, uint32_t check) {
    const HWND c = GetDlgItem(dlg, id);
    if (!c) return false;
    SendMessage(c, BM_SETCHECK, check, 0);
    return true;
}

uint32_t IsDlgButtonChecked(HWND dlg, int id) {
    const HWND c = GetDlgItem(dlg, id);
    return c ? static_cast<uint32_t>(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

bool CheckRadioButton(HWND dlg, int first, int last, int check) {
    bool found = false;
    // Every direct child with an id in [first, last], of any class, is set checked or unchecked.
    // Returns whether the id to check was found.
    for (HWND child : GetChildWindows(dlg)) {
        const int id = GetDlgCtrlID(child);
        if (id < first || id > last) continue;
        SendMessage(child, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
        found = found || id == check;
    }
    return found;
}

HWND GetNextDlgTabItem(HWND dlg, HWND control, bool previous) {
    std::vector<HWND> all;
    Flatten(dlg, &all);
    if (all.empty()) return 0;
    const auto n = static_cast<int64_t>(all.size());
    // at stays -1 when control is null or absent. The scan then starts from the first item, or
    // from the last when previous.
    int64_t at = -1;
    for (int64_t i = 0; i < n; ++i)
        if (all[static_cast<size_t>(i)] == control) at = i;
    // A radio button in the middle of its group counts as the group's tab stop.
    if (at >= 0 && (DlgCode(control, nullptr) & DLGC_RADIOBUTTON)) {
        const std::vector<HWND> group = GroupOf(control);
        for (int64_t i = 0; i < n; ++i)
            if (all[static_cast<size_t>(i)] == (previous ? group.front() : group.back())) at = i;
    }
    for (int64_t step = 1; step <= n; ++step) {
        // The modulo wraps in both directions. With n = 5, at = 0 and previous, step 1 gives ((0 -
        // 1) % 5 + 5) % 5 = 4. Step n reaches at itself, so a lone tab stop returns the control it
        // started from.
        int64_t i = at < 0 ? (previous ? n - step : step - 1) : ((at + (previous ? -step : step)) % n + n) % n;
        const HWND h = all[static_cast<size_t>(i)];
        if (!(DialogStyleOf(h) & WS_TABSTOP) || !Reachable(dlg, h)) continue;
        // Landing on a radio group gives its checked, reachable button if there is one; otherwise
        // it gives the radio reached.
        if (DlgCode(h, nullptr) & DLGC_RADIOBUTTON) {
            for (HWND r : GroupOf(h))
                if (Reachable(dlg, r) && SendMessage(r, BM_GETCHECK, 0, 0) == BST_CHECKED) return r;
        }
        return h;
    }
    return 0;
}

HWND GetNextDlgGroupItem(HWND dlg, HWND control, bool previous) {
    if (!control || !IsDescendant(dlg, control)) return 0;
    const std::vector<HWND> group = GroupOf(control);
    const auto n = static_cast<int64_t>(group.size());
    int64_t at = 0;
    for (int64_t i = 0; i < n; ++i)
        if (group[static_cast<size_t>(i)] == control) at = i;
    // Cycles the group skipping unreachable controls but not checking WS_TABSTOP. With no other
    // candidate it returns control.
    for (int64_t step = 1; step < n; ++step) {
        const HWND h = group[static_cast<size_t>(((at + (previous ? -step : step)) % n + n) % n)];
        if (Reachable(dlg, h)) return h;
    }
    return control;
}

bool IsDialogMessage(HWND dlg, MSG* msg) {
    if (!msg || !msg->hwnd || !IsDescendant(dlg, msg->hwnd)) return false;
    if (msg->message != WM_KEYDOWN && msg->message != WM_CHAR) return false;
    // Only key-down and character messages for windows inside the dialog are considered.
    // DLGC_WANTALLKEYS hands every key to the control.
    const intptr_t code = msg->hwnd == dlg ? 0 : DlgCode(msg->hwnd, msg);
    if (code & DLGC_WANTALLKEYS) return false;
    const auto key = static_cast<uint32_t>(msg->wParam);
    if (msg->message == WM_CHAR) {
        // The characters of the keys handled here go nowhere.
        return key == '\t' || key == '\r' || key == 0x1B || (key == '\n');
    }
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const HWND focus = GetFocus();
    switch (key) {
    case VK_TAB:
        if (code & DLGC_WANTTAB) return false;
        // A focus outside the dialog starts the scan from the first (or, with Shift, the last) tab
        // stop.
        if (HWND next = GetNextDlgTabItem(dlg, focus && IsDescendant(dlg, focus) ? focus : 0, shift))
            DlgSetFocus(dlg, next);
        return true;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
        if (code & DLGC_WANTARROWS) return false;
        // Arrow keys are consumed even when nothing in the dialog has focus.
        if (!focus || !IsDescendant(dlg, focus)) return true;
        const HWND next = GetNextDlgGroupItem(dlg, focus, key == VK_LEFT || key == VK_UP);
        if (next && next != focus) {
            DlgSetFocus(dlg, next);
            // A radio reached by an arrow is also clicked, so the checked button follows the
            // focus.
            if (DlgCode(next, nullptr) & DLGC_RADIOBUTTON) SendMessage(next, BM_CLICK, 0, 0);
        }
        return true;
    }
    case VK_RETURN: {
        const HWND button = DefaultButton(dlg);
        // A disabled default button swallows Enter. With no button at all, IDOK goes to the dialog
        // with lParam 0.
        if (button && !IsWindowEnabled(button)) return true;
        const int id = button ? GetDlgCtrlID(button) : IDOK;
        // The command goes to the button's parent, so a button on a child page notifies that page.
        PressCommand(button ? GetParent(button) : dlg, id, button);
        return true;
    }
    case VK_ESCAPE: {
        HWND cancel = 0;
        std::vector<HWND> all;
        Flatten(dlg, &all);
        for (HWND h : all)
            if (GetDlgCtrlID(h) == IDCANCEL) cancel = h;
        if (cancel && !IsWindowEnabled(cancel)) return true;
        PressCommand(cancel ? GetParent(cancel) : dlg, IDCANCEL, cancel);
        return true;
    }
    default:
        return false;
    }
}

bool MapDialogRect(HWND dlg, RECT* rect) {
    DlgState* st = DialogState(dlg);
    if (!st || !rect) return false;
    // Uses the same truncating scale as creation: a left of 7 with base.cx 6 becomes 42 / 4 = 10.
    rect->left = rect->left * st->base.cx / 4;
    rect->right = rect->right * st->base.cx / 4;
    rect->top = rect->top * st->base.cy / 8;
    rect->bottom = rect->bottom * st->base.cy / 8;
    return true;
}

}  // namespace vplat
