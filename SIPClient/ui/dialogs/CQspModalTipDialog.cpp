/*
 * Shows modal tip dialogs: RunModal picks the dialog procedure for the template and runs it owned
 * by the main window, with the host's modal flag set around it. OnWindowMessage applies the
 * section texts and then hands initialisation and button clicks to the derived class.
 */
#include "SIPClient/ui/dialogs/CQspModalTipDialog.h"

#include "SIPClient/ui/dialogs/QspApplyWindowDialogTexts.h"
#include "platform/Win32Values.h"
#include "platform/gui/dialog/Dialog.h"

using namespace vplat;

namespace {

// One instantiation per dialog kind, since the procedure signature has no room for the kind.
template <uint32_t Kind>
intptr_t TipDialogProc(HWND dialog, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return QspDialogDispatch(dialog, msg, wParam, lParam, Kind);
}

// An unknown template gives null, which RunModal answers with 0 and no dialog.
DLGPROC ProcFor(uint32_t templateId) {
    switch (templateId) {
    case kQspDialogRunMinimisedTip:
        return TipDialogProc<kQspDialogRunMinimisedTip>;
    case kQspDialogMinimiseTip:
        return TipDialogProc<kQspDialogMinimiseTip>;
    case kQspDialogExitTip:
        return TipDialogProc<kQspDialogExitTip>;
    default:
        return nullptr;
    }
}

}  // namespace

CQspModalTipDialog::CQspModalTipDialog(IQspTipsHost* host, uint32_t templateId, const char* textSection)
    : m_host(host), m_templateId(templateId), m_textSection(textSection) {}

intptr_t CQspModalTipDialog::RunModal() {
    const DLGPROC proc = ProcFor(m_templateId);
    if (proc == nullptr || !m_host->CanShowModalDialog()) return 0;
    m_host->SetModalDialogUp(true);
    const intptr_t result = DialogBoxParam(m_templateId, m_host->GetMainWindow(), proc,
                                           reinterpret_cast<intptr_t>(static_cast<IQspWindowObject*>(this)));
    m_host->SetModalDialogUp(false);
    return result;
}

intptr_t CQspModalTipDialog::OnWindowMessage(uint32_t kind, TQspWindowMessage& message) {
    // Messages dispatched for another kind are left alone.
    if (kind != m_templateId) return 0;
    switch (message.message) {
    case WM_INITDIALOG:
        QspApplyWindowDialogTexts(message.window, m_textSection);
        OnInit(message.window);
        return 1;
    case WM_COMMAND:
        if (HIWORD(message.wParam) != BN_CLICKED) return 0;
        return OnCommand(message.window, LOWORD(message.wParam)) ? 1 : 0;
    default:
        return 0;
    }
}

bool CQspModalTipDialog::OnCommand(HWND dialog, int id) {
    if (id != IDOK && id != IDCANCEL) return false;
    // IDOK ends with 1 and IDCANCEL with 2, the results RunModal returns.
    EndDialog(dialog, id == IDOK ? 1 : 2);
    return true;
}
