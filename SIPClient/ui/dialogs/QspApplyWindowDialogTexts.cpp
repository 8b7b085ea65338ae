/*
 * Adapts a dialog window to IQspDialogTextTarget so that QspApplyDialogTexts can read each
 * control's present text and write its translation through the platform window calls. The adapter
 * lives for a single QspApplyWindowDialogTexts call and holds the window handle without owning it.
 */
#include "SIPClient/ui/dialogs/QspApplyWindowDialogTexts.h"

#include "SIPClient/ui/helpers/QspDialogTexts.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Dialog.h"

namespace {

class CWindowTextTarget final : public IQspDialogTextTarget {
public:
    CWindowTextTarget(vplat::HWND dialog, bool setCaption) : m_dialog(dialog), m_setCaption(setCaption) {}
    void SetCaption(const CLbString& text) override {
        // With setCaption false, the caption the text table supplies is dropped.
        if (m_setCaption) vplat::SetWindowText(m_dialog, text.GetUTF8());
    }
    bool GetControlText(uint32_t controlId, CLbString* text) override {
        const vplat::HWND control = vplat::GetDlgItem(m_dialog, static_cast<int>(controlId));
        // False tells the caller that the dialog has no control with this id.
        if (control == 0) return false;
        *text = CLbString(vplat::GetWindowText(control).c_str());
        return true;
    }
    void SetControlText(uint32_t controlId, const CLbString& text) override {
        vplat::SetDlgItemText(m_dialog, static_cast<int>(controlId), text.GetUTF8());
    }

private:
    vplat::HWND m_dialog;
    bool m_setCaption;
};

}  // namespace

void QspApplyWindowDialogTexts(vplat::HWND dialog, const CLbString& section, bool setCaption) {
    // A null or destroyed window returns before any adapter is made.
    if (dialog == 0 || !vplat::IsWindow(dialog)) return;
    CWindowTextTarget target(dialog, setCaption);
    QspApplyDialogTexts(&target, section);
}
