/*
 * Wraps the edit control that the menu lays over a row. The constructor creates a child "Edit"
 * control, stores this object in the control's user data and replaces the control's procedure with
 * Procedure. Procedure offers each message to the root's OnEditMessage first and passes on to the
 * control's original procedure only the messages the root leaves. On the control's last message,
 * the original procedure is restored and m_hWnd is cleared. From then on every method, each of
 * which checks m_hWnd, does nothing.
 */
#include "SIPClient/ui/menu/CQspMenuEditBox.h"

#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "platform/gui/dialog/Controls.h"

namespace {

// Without WS_VISIBLE the control starts hidden; Open shows it.
constexpr uint32_t kEditStyle = vplat::WS_CHILD | vplat::ES_AUTOHSCROLL;
// The sunken edge the box has on a real display.
constexpr uint32_t kEditExStyle = 0x40000;

}  // namespace

CQspMenuEditBox::CQspMenuEditBox(CQspRootMenu2* root, vplat::HWND parent, bool headless)
    : m_pRoot(root), m_hWnd(0), m_pOldProc(nullptr) {
    if (parent == 0) {
        return;
    }
    vplat::RegisterStandardControls();
    // A headless host gets no extended style. The size is zero until Place gives the real
    // rectangle.
    m_hWnd = vplat::CreateWindowEx(headless ? 0 : kEditExStyle, "Edit", "", kEditStyle, 0, 0, 0, 0, parent, nullptr);
    if (m_hWnd == 0) {
        return;
    }
    // The user data must be set before the procedure is replaced, or the first message through
    // Procedure finds no box and goes to the default procedure instead of the control's own.
    vplat::SetWindowUserData(m_hWnd, reinterpret_cast<uintptr_t>(this));
    // SetWindowLong returns the previous procedure, which is kept both for passing messages on and
    // for restoring on WM_NCDESTROY.
    m_pOldProc = reinterpret_cast<vplat::WndProc>(
        vplat::SetWindowLong(m_hWnd, vplat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&CQspMenuEditBox::Procedure)));
}

CQspMenuEditBox::~CQspMenuEditBox() {
    if (m_hWnd != 0 && vplat::IsWindow(m_hWnd)) {
        // DestroyWindow sends WM_NCDESTROY through Procedure while this object still exists, so
        // the old procedure is put back before the box is gone.
        vplat::DestroyWindow(m_hWnd);
    }
    m_hWnd = 0;
}

intptr_t CQspMenuEditBox::Procedure(vplat::HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* box = reinterpret_cast<CQspMenuEditBox*>(vplat::GetWindowUserData(hwnd));
    // Without a box there is no old procedure to chain to, so the default procedure answers.
    if (box == nullptr) {
        return vplat::DefWindowProc(hwnd, message, wParam, lParam);
    }
    if (message == vplat::WM_NCDESTROY) {
        // The control goes: its own procedure comes back for its last message.
        vplat::WndProc old = box->m_pOldProc;
        vplat::SetWindowUserData(hwnd, 0);
        vplat::SetWindowLong(hwnd, vplat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(old));
        box->m_hWnd = 0;
        return vplat::CallWindowProc(old, hwnd, message, wParam, lParam);
    }
    intptr_t result = 0;
    // True from the root means it handled the message: `result` is returned and the control never
    // sees it.
    if (box->m_pRoot != nullptr && box->m_pRoot->OnEditMessage(hwnd, message, wParam, lParam, &result)) {
        return result;
    }
    return vplat::CallWindowProc(box->m_pOldProc, hwnd, message, wParam, lParam);
}

void CQspMenuEditBox::SetPasswordChar(char character) {
    if (m_hWnd != 0) {
        // The cast to unsigned char keeps characters above 127 from being sign-extended into
        // wParam.
        vplat::SendMessage(m_hWnd, vplat::EM_SETPASSWORDCHAR, static_cast<unsigned char>(character), 0);
    }
}

void CQspMenuEditBox::Place(const TQspRect& rect) {
    if (m_hWnd != 0) {
        vplat::MoveWindow(m_hWnd, rect.x, rect.y, rect.width, rect.height, true);
    }
}

void CQspMenuEditBox::Open(const std::string& text, bool selectAll) {
    if (m_hWnd == 0) {
        return;
    }
    // The control keeps its own copy of the text: it must hear the change.
    vplat::SendMessage(m_hWnd, vplat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
    vplat::ShowWindow(m_hWnd, vplat::SW_SHOW);
    vplat::SetFocus(m_hWnd);
    if (selectAll) {
        vplat::SendMessage(m_hWnd, vplat::EM_SETSEL, 0, -1);
    } else {
        // From the end of the text to the end: the caret at the end, nothing selected.
        vplat::SendMessage(m_hWnd, vplat::EM_SETSEL, 0x7FFFFFFF, -1);
    }
}

// Without a control the text is empty.
std::string CQspMenuEditBox::GetText() const { return m_hWnd != 0 ? vplat::GetWindowText(m_hWnd) : std::string(); }

void CQspMenuEditBox::Hide() {
    if (m_hWnd != 0) {
        vplat::ShowWindow(m_hWnd, vplat::SW_HIDE);
    }
}

void CQspMenuEditBox::Focus() {
    if (m_hWnd != 0) {
        vplat::SetFocus(m_hWnd);
    }
}

bool CQspMenuEditBox::IsVisible() const { return m_hWnd != 0 && vplat::IsWindowVisible(m_hWnd); }
