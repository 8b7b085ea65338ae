#pragma once
// The usage tips shown when the user minimises the phone or closes its window, until he ticks
// "don't show this again"; the closing tip also sets the launch options (start with the desktop
// session, start hidden in the tray).
#include <cstdint>

#include "SIPClient/ui/dialogs/CQspModalTipDialog.h"

class CQspMinimiseTip final : public CQspModalTipDialog {
public:
    explicit CQspMinimiseTip(IQspTipsHost* host);
    // Shown unless the minimise or close buttons hide or exit the phone, or the user said not
    // to. 0 when not shown, 1 OK, 2 Escape.
    intptr_t Show();

private:
    void OnInit(vplat::HWND) override {}
    bool OnCommand(vplat::HWND dialog, int id) override;
};

class CQspExitTip final : public CQspModalTipDialog {
public:
    explicit CQspExitTip(IQspTipsHost* host);
    // Shown unless the close button exits the phone or the user said not to. 0 when not shown,
    // 1 OK (the launch options taken), 2 Escape (nothing changed).
    intptr_t Show();

private:
    void OnInit(vplat::HWND dialog) override;
    bool OnCommand(vplat::HWND dialog, int id) override;
};
