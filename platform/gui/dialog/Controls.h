#pragma once
// The standard controls, drawn by us in one plain style: window classes "Static", "Button",
// "Edit", "ComboBox", "ListBox" and "msctls_trackbar32" (names compare without case), registered once by
// RegisterStandardControls (the dialog manager calls it). They work as children of any window:
// a dialog, a property-sheet page, or a plain top-level window such as the diagnostics window.
//
// Painting: a control paints itself into its top-level window's surface. A change posts WM_PAINT
// to the control itself; WM_PRINTCLIENT (wParam = a dc of the control's size, origin at its
// top-left corner) draws it, as on Windows. A parent answering WM_CTLCOLORSTATIC / WM_CTLCOLOREDIT
// / WM_CTLCOLORBTN with a brush (and the dc's colours and mode) recolours it; owner-drawn buttons
// and statics are drawn by their parent through WM_DRAWITEM with a dc and rectangle of their own.
//
// Notifications reach the parent as on Windows: WM_COMMAND (id, code; lParam = the control) for
// buttons (BN_*), edits (EN_*), combo boxes (CBN_*), list boxes (LBN_*) and notifying statics; WM_HSCROLL (code,
// position; lParam = the control) for track bars.
//
// Mouse input arrives at top-level windows; RouteMouseToControl hands it to the control under
// the pointer (dialogs call it; any other parent of controls may).
#include <cstdint>
#include <string>

#include "platform/PlatformTypes.h"
#include "platform/gui/gfx/DeviceContext.h"

namespace vplat {

// WM_DRAWITEM's lParam: rcItem is the control's client rectangle in hDC's coordinates.
struct DRAWITEMSTRUCT {
    uint32_t CtlType = 0;  // ODT_BUTTON or ODT_STATIC
    uint32_t CtlID = 0;
    uint32_t itemID = 0;
    uint32_t itemAction = 0;  // ODA_DRAWENTIRE
    uint32_t itemState = 0;   // ODS_SELECTED | ODS_DISABLED | ODS_FOCUS
    HWND hwndItem = 0;
    HDC hDC = nullptr;
    RECT rcItem;
    uintptr_t itemData = 0;
};

// Registers the control classes (once per process).
void RegisterStandardControls();

// Redraws a child control (and its own children) into its top-level window's surface now.
void RepaintControl(HWND control);
// Paints every visible child of `parent` (and theirs) into `dc`, a dc over parent's top-level
// window's surface; a top-level window with controls calls it from its WM_PAINT.
void PaintChildControls(HWND parent, HDC dc);
// A control's rectangle in its top-level window's client coordinates.
RECT ControlRectInRoot(HWND control);
// The top-level window a control belongs to (the window itself when top-level).
HWND RootWindowOf(HWND hwnd);
// Whether the window and every parent up to its top-level window are visible.
bool IsShownOnScreen(HWND hwnd);

// Hands a mouse message that reached the top-level window `root` (client coordinates) to the
// deepest visible child control under the pointer, or to the control that took the button down
// until it is released. True when a control took it.
bool RouteMouseToControl(HWND root, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// The clipboard the edit controls cut, copy and paste through. In-process by default; the display
// backend installs the system clipboard.
using ClipboardGetText = bool (*)(std::string* text);
using ClipboardSetText = bool (*)(const std::string& text);
void SetEditClipboard(ClipboardGetText get, ClipboardSetText set);

}  // namespace vplat
