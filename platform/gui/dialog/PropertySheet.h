#pragma once
// Property-sheet wizards. The sheet is a modal dialog holding one page at a time (pages are child
// dialogs made from "page" templates the first time they are shown) above the buttons Back
// (ID_PSBACK), Next (ID_PSNEXT), Finish (ID_PSFINISH, in Next's place) and Cancel (IDCANCEL).
//
// Each page's procedure hears WM_INITDIALOG with a pointer to its PROPSHEETPAGE (whose lParam is
// the caller's), and WM_NOTIFY with a PSHNOTIFY whose hdr.hwndFrom is the sheet. A page answers a
// notification through DWLP_MSGRESULT (SetWindowLong), as on Windows:
//   PSN_SETACTIVE   0 shows the page, -1 skips it (onwards in the direction of travel), a page
//                   template id shows that page instead;
//   PSN_KILLACTIVE  non-zero keeps the page;
//   PSN_WIZNEXT / PSN_WIZBACK  0 moves to the next / previous page, -1 stays, a page id goes there;
//   PSN_WIZFINISH   non-zero keeps the sheet open; PSN_QUERYCANCEL non-zero refuses the cancel.
// The sheet's messages: PSM_SETWIZBUTTONS (lParam PSWIZB_*), PSM_PRESSBUTTON (wParam PSBTN_*),
// PSM_SETCURSELID (lParam a page id), PSM_SETCURSEL (wParam an index), PSM_SETTITLE (lParam the
// caption; SetWindowText on the sheet does the same), PSM_GETCURRENTPAGEHWND. They may be sent or
// posted. Enter presses the default button (Next, or Finish when shown); Escape is Cancel unless
// the Cancel button is disabled.
#include <cstdint>

#include "platform/PlatformTypes.h"
#include "platform/gui/dialog/Dialog.h"

namespace vplat {

struct NMHDR {
    HWND hwndFrom = 0;
    uintptr_t idFrom = 0;
    uint32_t code = 0;
};

struct PSHNOTIFY {
    NMHDR hdr;
    intptr_t lParam = 0;
};

struct PROPSHEETPAGE {
    uint32_t dwFlags = 0;
    uint32_t templateId = 0;  // a "DIALOG" resource, used when pResource is null
    const DialogTemplate* pResource = nullptr;
    DLGPROC pfnDlgProc = nullptr;
    intptr_t lParam = 0;
};

struct PROPSHEETHEADER {
    uint32_t dwFlags = PSH_WIZARD | PSH_PROPSHEETPAGE;
    HWND hwndParent = 0;
    const char* pszCaption = nullptr;
    uint32_t nPages = 0;
    uint32_t nStartPage = 0;
    const PROPSHEETPAGE* ppsp = nullptr;
};

// Runs the wizard modally: 1 when it ended with Finish, 0 with Cancel, -1 when a page template is
// missing or the sheet cannot be made.
intptr_t PropertySheet(const PROPSHEETHEADER* header);

}  // namespace vplat
