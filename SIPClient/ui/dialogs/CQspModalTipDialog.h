#pragma once
// What the tip dialogs and the run-minimised question share: each is a modal dialog of its own
// template, owned by the main window, opened only when the UI allows a modal dialog, with the
// UI's modal-dialog flag set while it runs and its texts from its own section.
#include <cstdint>

#include "SIPClient/ui/dialogs/IQspTipsHost.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"

class CQspModalTipDialog : public IQspWindowObject {
public:
    CQspModalTipDialog(IQspTipsHost* host, uint32_t templateId, const char* textSection);
    CQspModalTipDialog(const CQspModalTipDialog&) = delete;
    CQspModalTipDialog& operator=(const CQspModalTipDialog&) = delete;

    void AddWindowReference() override { ++m_windowReferences; }
    void ReleaseWindowReference() override { --m_windowReferences; }
    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;

protected:
    ~CQspModalTipDialog() = default;
    // Runs the dialog: 0 when the UI allows no modal dialog now (nothing shown), else the
    // dialog's result (1 for the first button, 2 for "no" or Escape; -1 when it cannot be made).
    intptr_t RunModal();
    // After the texts are applied.
    virtual void OnInit(vplat::HWND dialog) = 0;
    // A button was clicked; true when it ended the dialog (IDOK and IDCANCEL end it by default,
    // with 1 and 2).
    virtual bool OnCommand(vplat::HWND dialog, int id);

    IQspTipsHost* m_host;

private:
    uint32_t m_templateId;
    const char* m_textSection;
    int m_windowReferences = 0;
};
