#pragma once
// The question, asked once after a successful custom login, whether the phone should run
// minimised in the taskbar; the answer (and whether to ask again) goes to the settings.
#include <cstdint>

#include "SIPClient/ui/dialogs/CQspModalTipDialog.h"

class CQspRunMinimisedQuestion final : public CQspModalTipDialog {
public:
    explicit CQspRunMinimisedQuestion(IQspTipsHost* host);

    // Asks when settings:ShowRunMinimizedDialog is set, the UI allows a modal dialog and the
    // question was not asked before in this run. 0 when not asked, 1 "yes", 2 "no".
    intptr_t Ask();
    bool WasAsked() const { return m_askedAt != 0; }

private:
    void OnInit(vplat::HWND dialog) override;
    bool OnCommand(vplat::HWND dialog, int id) override;

    bool m_remember = false;
    uint64_t m_askedAt = 0;
};
