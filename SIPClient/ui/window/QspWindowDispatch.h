#pragma once
// The two common procedures through which every window and dialog of the user interface reaches
// the object behind it. The object lives in the window's user data, and the dispatcher holds one
// reference on it for the window's life, so a window never outlives what it draws or drives.
// A window class's procedure is a one-line call of QspWindowDispatch with its kind; a dialog's
// procedure calls QspDialogDispatch with its template id as the kind.
#include <cstdint>

#include "platform/PlatformTypes.h"

// One message as the kind's handler sees it. A handler that clears defaultProcessing answers the
// message itself; otherwise the default window procedure answers it.
struct TQspWindowMessage {
    vplat::HWND window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    bool defaultProcessing = true;
};

// The object behind a window or dialog.
class IQspWindowObject {
public:
    // The handler of one kind of window (or one dialog template).
    virtual intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) = 0;
    // The dispatcher's hold on the object while a window of it exists.
    virtual void AddWindowReference() = 0;
    virtual void ReleaseWindowReference() = 0;

protected:
    ~IQspWindowObject() = default;
};

// Window kinds, one per window procedure.
enum : uint32_t {
    kQspWindowKindMain = 1,
    kQspWindowKindMessage = 2,
    kQspWindowKindMenu = 3,
    kQspWindowKindDiagnostics = 4,
    // The text-message diagnostics window: default processing only.
    kQspWindowKindTextMessageDiagnostics = 5,
};

// Dialog kinds: the dialog's template id.
enum : uint32_t {
    kQspDialogProvisioning = 221,
    kQspDialogRunMinimisedTip = 373,
    kQspDialogImportOptions = 374,
    kQspDialogAudioWizardPage = 382,
    kQspDialogMinimiseTip = 395,
    kQspDialogExitTip = 396,
    kQspDialogCustomLogin = 400,
};

// WM_CREATE takes the object from the creation parameters (CreateWindowEx's last argument);
// WM_DESTROY, after the handler, forgets it and lets the reference go.
intptr_t QspWindowDispatch(vplat::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t kind);

// The same for dialogs: WM_INITDIALOG takes the object from lParam, or, for a property-sheet
// page, from `pageObject` (the page's lParam is the sheet's own record). The handler's answer is
// returned as TRUE when positive. The dialog becomes the current dialog of the thread from
// WM_INITDIALOG to WM_DESTROY.
intptr_t QspDialogDispatch(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t kind,
                           IQspWindowObject* pageObject = nullptr);

// Called before every message that one of the thread's windows or dialogs receives: the
// interface's tick, stopped while idle, starts again when the person does something. One per
// thread; null removes the hook of `context` (another's stays).
using PFNQspWindowActivity = void (*)(void* context);
void QspSetWindowActivityHook(PFNQspWindowActivity hook, void* context);

// The dialog of the user interface that is open on this thread; 0 when none.
vplat::HWND QspGetCurrentDialog();
// While a property sheet runs, the sheet (so that closing the current dialog cancels the sheet).
void QspSetCurrentPropertySheet(vplat::HWND sheet);
// Closes what is open: a running property sheet is cancelled (PSM_PRESSBUTTON, PSBTN_CANCEL,
// posted), another dialog ends with IDCANCEL. Nothing when none is open.
void QspCloseCurrentDialog();
