/*
 * Routes every message of a UI window or dialog to the IQspWindowObject stored with that window,
 * calling the thread's activity hook first. On WM_CREATE or WM_INITDIALOG the object is taken from
 * the creation data, stored in the window (user data, or DWLP_USER for dialogs) and given one
 * reference. Later messages read it back, and on WM_DESTROY it is detached and released after its
 * handler has run. Thread-local state keeps the hook, the open dialog and a running property sheet
 * per thread.
 */
#include "SIPClient/ui/window/QspWindowDispatch.h"

#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Dialog.h"

namespace {
// Windows and dialogs belong to the thread that made them; so does the dialog that is open.
thread_local vplat::HWND t_currentDialog = 0;
thread_local vplat::HWND t_currentSheet = 0;
thread_local PFNQspWindowActivity t_activityHook = nullptr;
thread_local void* t_activityContext = nullptr;

void NoteActivity() {
    if (t_activityHook != nullptr) t_activityHook(t_activityContext);
}

IQspWindowObject* DialogObject(vplat::HWND dialog) {
    return reinterpret_cast<IQspWindowObject*>(vplat::GetWindowLong(dialog, vplat::DWLP_USER));
}
}  // namespace

void QspSetWindowActivityHook(PFNQspWindowActivity hook, void* context) {
    // A null hook removes only the hook registered with the same context, so one owner cannot drop
    // another's; a removal also clears the stored context.
    if (hook == nullptr && context != t_activityContext) return;
    t_activityHook = hook;
    t_activityContext = hook != nullptr ? context : nullptr;
}

intptr_t QspWindowDispatch(vplat::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t kind) {
    NoteActivity();
    IQspWindowObject* object = nullptr;
    if (message == vplat::WM_CREATE) {
        const auto* create = reinterpret_cast<const vplat::CREATESTRUCT*>(lParam);
        object = create != nullptr ? static_cast<IQspWindowObject*>(create->lpCreateParams) : nullptr;
        // Without an object nothing is attached, so every later message also finds no user data
        // and gets default processing.
        if (object == nullptr) return vplat::DefWindowProc(window, message, wParam, lParam);
        vplat::SetWindowUserData(window, reinterpret_cast<uintptr_t>(object));
        object->AddWindowReference();
    } else {
        object = reinterpret_cast<IQspWindowObject*>(vplat::GetWindowUserData(window));
        // Messages that arrive before WM_CREATE, or after WM_DESTROY cleared the user data, end
        // here.
        if (object == nullptr) return vplat::DefWindowProc(window, message, wParam, lParam);
    }
    TQspWindowMessage record{window, message, wParam, lParam, true};
    intptr_t result = object->OnWindowMessage(kind, record);
    // The handler's own result is discarded unless it cleared defaultProcessing.
    if (record.defaultProcessing) result = vplat::DefWindowProc(window, message, wParam, lParam);
    // Detaching after the handler lets it still use its object during WM_DESTROY; the released
    // reference may be the last, so the object is not touched afterwards.
    if (message == vplat::WM_DESTROY) {
        vplat::SetWindowUserData(window, 0);
        object->ReleaseWindowReference();
    }
    return result;
}

intptr_t QspDialogDispatch(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t kind,
                           IQspWindowObject* pageObject) {
    NoteActivity();
    IQspWindowObject* object = nullptr;
    if (message == vplat::WM_INITDIALOG) {
        object = pageObject != nullptr ? pageObject : reinterpret_cast<IQspWindowObject*>(lParam);
        if (object == nullptr) return 0;
        vplat::SetWindowLong(dialog, vplat::DWLP_USER, reinterpret_cast<intptr_t>(object));
        object->AddWindowReference();
        t_currentDialog = dialog;
    } else {
        object = DialogObject(dialog);
        if (object == nullptr) return 0;
    }
    TQspWindowMessage record{dialog, message, wParam, lParam, true};
    // defaultProcessing plays no part for dialogs; the dialog manager handles a message itself
    // when the answer is FALSE.
    const intptr_t result = object->OnWindowMessage(kind, record);
    if (message == vplat::WM_DESTROY) {
        if (t_currentDialog == dialog) t_currentDialog = 0;
        vplat::SetWindowLong(dialog, vplat::DWLP_USER, 0);
        object->ReleaseWindowReference();
    }
    return result > 0 ? 1 : 0;
}

vplat::HWND QspGetCurrentDialog() { return t_currentDialog; }

void QspSetCurrentPropertySheet(vplat::HWND sheet) { t_currentSheet = sheet; }

void QspCloseCurrentDialog() {
    // A live sheet wins over the current dialog; IsWindow skips a handle left over from a sheet
    // that already closed.
    if (t_currentSheet != 0 && vplat::IsWindow(t_currentSheet)) {
        vplat::PostMessage(t_currentSheet, vplat::PSM_PRESSBUTTON, vplat::PSBTN_CANCEL, 0);
        return;
    }
    if (t_currentDialog != 0 && vplat::IsWindow(t_currentDialog)) vplat::EndDialog(t_currentDialog, vplat::IDCANCEL);
}
