#pragma once
// The edit control laid over a menu row: a hidden child "Edit" of the menu window whose
// procedure is replaced so that the root sees its messages first (keys that move through the
// menu, Enter and Escape, the background fill). The root decides what is edited; this class
// only holds the control.
#include <cstdint>
#include <string>

#include "SIPClient/ui/controls/TQspRect.h"
#include "platform/PlatformTypes.h"
#include "platform/Window.h"

class CQspRootMenu2;

class CQspMenuEditBox {
public:
    // Creates the hidden control as a child of `parent`; without a parent there is no box.
    CQspMenuEditBox(CQspRootMenu2* root, vplat::HWND parent, bool headless);
    // Destroys the control (its old procedure is put back on the way).
    ~CQspMenuEditBox();
    CQspMenuEditBox(const CQspMenuEditBox&) = delete;
    CQspMenuEditBox& operator=(const CQspMenuEditBox&) = delete;

    vplat::HWND Handle() const { return m_hWnd; }
    bool Exists() const { return m_hWnd != 0; }
    // '*' masks the text; 0 shows it.
    void SetPasswordChar(char character);
    void Place(const TQspRect& rect);
    // Puts the text in, shows the box, focuses it and selects all of it or puts the caret at
    // the end.
    void Open(const std::string& text, bool selectAll);
    std::string GetText() const;
    void Hide();
    void Focus();
    bool IsVisible() const;

private:
    static intptr_t Procedure(vplat::HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

    CQspRootMenu2* m_pRoot;
    vplat::HWND m_hWnd;
    vplat::WndProc m_pOldProc;
};
