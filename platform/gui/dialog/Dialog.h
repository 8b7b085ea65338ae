#pragma once
// The dialog manager. A dialog is a window of class "#32770" made from a template (see
// DialogTemplate.h): its controls are children with their template ids, its font is the
// template's, and its dialog procedure sees every message first. The procedure answers TRUE (non-
// zero) for a message it handled; the message's result is then DWLP_MSGRESULT (SetWindowLong),
// except for WM_INITDIALOG and WM_CTLCOLOR*, whose result is the procedure's own answer.
//
// Modal dialogs (DialogBoxParam) disable their owner's top-level window, run a nested message
// loop that still runs the thread's cross-thread work (the thread message hook of
// platform/Window.h), and return the value given to EndDialog. The loop handles the dialog
// keyboard (IsDialogMessage): Tab and Shift+Tab move through the WS_TABSTOP controls (into a
// radio group at its checked button), the arrows move within a group (checking auto radio
// buttons), Enter presses the focused push button or else the default button (IDOK when there
// is none), Escape sends IDCANCEL; a control answering WM_GETDLGCODE with DLGC_WANTALLKEYS gets
// every key itself. Enter and Escape do nothing while the button they would press is disabled.
// WM_CLOSE becomes IDCANCEL. Mouse input reaching the dialog goes to the control under it.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/PlatformTypes.h"
#include "platform/Window.h"
#include "platform/gui/dialog/DialogTemplate.h"

namespace vplat {

using DLGPROC = intptr_t (*)(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Runs the dialog of the "DIALOG" resource (or the given template) modally; returns EndDialog's
// value, or -1 when the template is missing or the dialog cannot be made (or a quit ended the loop).
intptr_t DialogBoxParam(uint32_t templateId, HWND owner, DLGPROC proc, intptr_t param);
intptr_t DialogBoxIndirectParam(const DialogTemplate& dialog, HWND owner, DLGPROC proc, intptr_t param);
// Makes a modeless dialog (hidden: the caller shows it); a "page" template makes a child of
// `parent` at its top-left corner. 0 on failure.
HWND CreateDialogParam(uint32_t templateId, HWND parent, DLGPROC proc, intptr_t param);
HWND CreateDialogIndirectParam(const DialogTemplate& dialog, HWND parent, DLGPROC proc, intptr_t param);
// Ends a modal dialog's loop with the result (the dialog is destroyed when its loop returns).
// False for a window that is not a dialog.
bool EndDialog(HWND dlg, intptr_t result);
// The default dialog procedure (what the dialog does with a message its procedure leaves).
intptr_t DefDlgProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
bool IsDialog(HWND hwnd);

// Controls by id: the first direct child with that id, 0 when none.
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND control);
intptr_t SendDlgItemMessage(HWND dlg, int id, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Texts go through WM_SETTEXT / WM_GETTEXT, so edits notify and combos answer with their item.
bool SetDlgItemText(HWND dlg, int id, const char* text);
// Copies at most capacity - 1 bytes (never half a character) and terminates; returns the bytes copied.
uint32_t GetDlgItemText(HWND dlg, int id, char* buffer, uint32_t capacity);
std::string GetDlgItemText(HWND dlg, int id);
bool CheckDlgButton(HWND dlg, int id, uint32_t check);
uint32_t IsDlgButtonChecked(HWND dlg, int id);
// Checks `check` and clears the other buttons with ids first..last.
bool CheckRadioButton(HWND dlg, int first, int last, int check);

// Keyboard navigation: the next (or previous) tab stop after `control` (0: the first or last), and
// the next control of its group. 0 when there is none.
HWND GetNextDlgTabItem(HWND dlg, HWND control, bool previous);
HWND GetNextDlgGroupItem(HWND dlg, HWND control, bool previous);
// Handles the message when it is dialog keyboard input for `dlg` (see above); true when it did.
bool IsDialogMessage(HWND dlg, MSG* msg);
// Dialog units to pixels with the dialog's font.
bool MapDialogRect(HWND dlg, RECT* rect);
// Template font base units (average character width, line height) in pixels.
SIZE DialogBaseUnits(const std::string& face, int32_t pointSize);

// The nested loop modal windows share: runs the thread's messages (hook first, then the dialog
// keyboard of `dlg`) until `done` answers true (checked before each message) or a quit comes,
// which is posted again for the outer loop. True when `done` ended it.
bool RunDialogModalLoop(HWND dlg, const std::function<bool()>& done);

}  // namespace vplat
