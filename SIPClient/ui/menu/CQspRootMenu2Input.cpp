/*
 * Turns the menu window's input into menu actions: mouse, wheel, keys, ticks and window messages
 * become selection moves, display commands, row activation or edit box work, and nearly all of it
 * does nothing until the tree is loaded. A click on a command runs it with fromMouse set, and that
 * may start the click repeat, which holds the mouse capture and a window timer until a button goes
 * up or a key is pressed. OnTick does the delayed work: it hands the focus back to the edit box,
 * ends the added message and repeats the held command. The edit box is opened over a row by
 * BeginEdit, stored by CommitEdit only when its trimmed text differs from the trimmed text it
 * opened with, and its own keys are filtered by OnEditMessage so that paging and row moves still
 * reach the menu.
 */
#include "SIPClient/ui/menu/CQspRootMenu2.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/ui/controls/QspElementDrawing.h"
#include "SIPClient/ui/menu/CQspMenuEditBox.h"
#include "platform/MessageQueue.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/TextDraw.h"

namespace {

// What the edit box's text is trimmed of.
constexpr const char kEditTrim[] = " \n\t";

bool ContainsPoint(const TQspRect& rect, TQspPoint point) { return QspRectContainsPoint(rect, point.x, point.y); }

// The first code point of UTF-8 text, 0 for empty text.
char32_t FirstCodePoint(const CLbString& text) {
    const std::u32string decoded = vplat::DecodeUtf8(text.GetUTF8(), -1);
    return decoded.empty() ? U'\0' : decoded.front();
}

// Folds case with the C library's towlower, so the result follows the current locale.
char32_t FoldCase(char32_t c) { return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Input

void CQspRootMenu2::OnMouseMove(TQspPoint) {}

// Rectangles are tried in the order the commands were stored, so where two overlap the one stored
// first wins.
uint32_t CQspRootMenu2::CommandAt(TQspPoint point) const {
    for (uint32_t id : m_commandOrder) {
        if (ContainsPoint(m_commands.at(id).rect, point)) {
            return id;
        }
    }
    return 0;
}

CQspMenu2* CQspRootMenu2::RowItemAt(TQspPoint point) const {
    const int32_t rows = GetVisibleRows();
    const int32_t rowHeight = m_nRowHeight;
    const int32_t pitch = rowHeight + m_nRowGap;
    for (int32_t k = 0; k < rows; ++k) {
        const TQspRect row{m_area.x, m_area.y + k * pitch, m_area.width, rowHeight};
        if (ContainsPoint(row, point)) {
            return m_pCurrentMenu->GetChildAt(m_pCurrentMenu->GetTopRow() + static_cast<uint32_t>(k));
        }
    }
    return nullptr;
}

bool CQspRootMenu2::OnLButtonDown(TQspPoint point) {
    if (!m_bLoaded) {
        return false;
    }
    // The repeat is stopped before the added-message check, so a held repeat ends even while other
    // input is ignored.
    StopRepeat();
    if (m_nAddedStart != 0) {
        return false;
    }
    if (const uint32_t id = CommandAt(point); id != 0) {
        ExecuteCommand(id, true);
        return false;
    }
    if (CQspMenu2* item = RowItemAt(point); item != nullptr) {
        item->Select();
        // A plain click only selects; UpdateEdit opens the box when the menu edits in place.
        UpdateEdit();
        return true;
    }
    return false;
}

// Any release while loaded counts as handled, which also ends a repeat started by a command press.
bool CQspRootMenu2::OnLButtonUp(TQspPoint) {
    StopRepeat();
    return m_bLoaded;
}

bool CQspRootMenu2::ClickActivate(TQspPoint point) {
    if (!m_bLoaded) {
        return false;
    }
    StopRepeat();
    if (m_nAddedStart != 0) {
        return false;
    }
    if (const uint32_t id = CommandAt(point); id != 0) {
        ExecuteCommand(id, true);
        return false;
    }
    CQspMenu2* item = RowItemAt(point);
    if (item == nullptr) {
        return false;
    }
    item->Select();
    // A second click on the row being edited leaves the open box alone. Activation goes through
    // the parent because ActivateMenu runs a menu's selected child.
    if (item != m_pEditedItem) {
        CQspMenu2* parent = item->GetParent();
        if (parent != nullptr && parent->CanActivate()) {
            ActivateMenu(parent);
        }
    }
    return true;
}

void CQspRootMenu2::OnMouseWheel(int32_t delta) {
    if (!AcceptsInput()) {
        return;
    }
    if (delta > 0) {
        MoveUp(true);
    } else {
        MoveDown(true);
    }
}

void CQspRootMenu2::OnActivateWindow(uint32_t state, bool minimized) {
    // Only a flag is set here; the focus itself is handed over at the next tick.
    if ((state == vplat::WA_ACTIVE || state == vplat::WA_CLICKACTIVE) && !minimized) {
        m_bRefocusEdit = true;
    }
}

bool CQspRootMenu2::OnKeyDown(uint32_t key, uint32_t modifier) {
    if (!AcceptsInput()) {
        return false;
    }
    StopRepeat();
    // Right works like Enter and Left like Escape. Unhandled keys return false, so the caller may
    // still use them.
    switch (key) {
    case vplat::VK_TAB:
        if ((modifier & 1) != 0) {
            TabBackward();
        } else {
            TabForward();
        }
        return true;
    case vplat::VK_RETURN:
    case vplat::VK_SPACE:
    case vplat::VK_RIGHT:
        if (m_pCurrentMenu->CanActivate()) {
            CQspMenu2* menu = m_pCurrentMenu;
            menu->Select();
            // In a menu that edits in place, Enter only reselects the row and does not activate
            // it.
            if (!menu->ShouldEditInPlace()) {
                ActivateMenu(menu);
            }
        }
        return true;
    case vplat::VK_ESCAPE:
    case vplat::VK_LEFT:
        Back();
        return true;
    case vplat::VK_PRIOR:
        MovePage(true);
        return true;
    case vplat::VK_NEXT:
        MovePage(false);
        return true;
    case vplat::VK_END:
        MoveEnd();
        return true;
    case vplat::VK_HOME:
        MoveHome();
        return true;
    case vplat::VK_UP:
        MoveUp(false);
        return true;
    case vplat::VK_DOWN:
        MoveDown(false);
        return true;
    case vplat::VK_INSERT:
        AddSelected();
        return true;
    case vplat::VK_DELETE:
        DeleteSelected();
        return true;
    default:
        return false;
    }
}

bool CQspRootMenu2::OnKeyUp(uint32_t, uint32_t) { return false; }

bool CQspRootMenu2::OnChar(uint32_t character) {
    if (!AcceptsInput()) {
        return false;
    }
    const char32_t wanted = FoldCase(static_cast<char32_t>(character));
    // The scan always starts at the first child, so typing the same letter again selects the same
    // row. A row without a label is matched by its display text.
    for (uint32_t i = 0; CQspMenu2* child = m_pCurrentMenu->GetChildAt(i); ++i) {
        CLbString label = child->GetLabel();
        if (label.IsEmpty()) {
            label = child->GetDisplayText(false);
        }
        const char32_t first = FirstCodePoint(label);
        if (first != U'\0' && FoldCase(first) == wanted) {
            SelectAndUpdate(child);
            break;
        }
    }
    // The character counts as handled even when no row matched.
    return true;
}

void CQspRootMenu2::OnTimer() { OnTick(Now()); }

void CQspRootMenu2::OnTick(uint64_t nowMs) {
    if (!m_bLoaded) {
        return;
    }
    if (m_bRefocusEdit) {
        m_bRefocusEdit = false;
        if (m_pEditedItem != nullptr && m_pEditBox != nullptr) {
            m_pEditBox->Focus();
            RequestRootRepaint();
        }
    }
    // The comparison is strict. With a start at 1000 and a duration of 1500, the message ends at
    // the first tick after 2500.
    if (m_nAddedStart != 0 && m_nAddedStart + m_nAddedDurationMs < nowMs) {
        m_nAddedStart = 0;
        RequestRootRepaint();
    }
    // The first repeat waits m_nFirstRepeatMs and later ones wait m_nRepeatMs. With 500 and 100
    // and a press at 1000, the command runs at the first tick after 1500, then about every 100.
    // The reference time is set to the tick's own time, so a late tick causes one run, not a
    // burst.
    if (m_bRepeating && m_nRepeatTime + (m_bAfterFirstRepeat ? m_nRepeatMs : m_nFirstRepeatMs) < nowMs) {
        m_nRepeatTime = nowMs;
        m_bAfterFirstRepeat = true;
        ExecuteCommand(m_nRepeatCommand, true);
    }
}

bool CQspRootMenu2::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
    switch (message) {
    case vplat::WM_KEYDOWN:
    case vplat::WM_KEYUP:
    case vplat::WM_CHAR:
        // While the box is open it is where typing goes. The menu window has the focus for a
        // moment after it is activated (the box gets it back on the next tick): keys typed then
        // would otherwise move the selection away from the field being typed into.
        if (m_pEditedItem == nullptr || m_pEditBox == nullptr || !m_pEditBox->IsVisible()) {
            return false;
        }
        m_pEditBox->Focus();
        *result = vplat::SendMessage(m_pEditBox->Handle(), message, wParam, lParam);
        return true;
    case vplat::WM_TIMER:
        // Other timers of the window are left to the window.
        if (wParam != QspMenuTimerId()) {
            return false;
        }
        OnTick(Now());
        *result = 0;
        return true;
    case vplat::WM_CTLCOLOREDIT:
    case vplat::WM_CTLCOLORSTATIC: {
        // The colours apply only to this box, and only while an item is being edited.
        if (m_pEditedItem == nullptr || m_pEditBox == nullptr ||
            static_cast<vplat::HWND>(lParam) != m_pEditBox->Handle()) {
            return false;
        }
        auto* dc = reinterpret_cast<vplat::HDC>(wParam);
        vplat::SetBkColor(dc, m_editBackgroundColour);
        vplat::SetBkMode(dc, vplat::OPAQUE);
        *result = reinterpret_cast<intptr_t>(m_hEditBrush);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Click repeat

void CQspRootMenu2::StartRepeat(uint32_t id) {
    // A second start while one is running is ignored, so the held command is not replaced.
    if (m_hWindow == 0 || m_bRepeating) {
        return;
    }
    vplat::SetCapture(m_hWindow);
    // The timer runs at the shorter of the two delays, at least 1 ms, so ticks come often enough
    // for both. With 500 and 100, it fires every 100 ms.
    const uint32_t period = std::max<uint32_t>(std::min(m_nRepeatMs, m_nFirstRepeatMs), 1);
    m_nRepeatTimer = vplat::SetTimer(m_hWindow, QspMenuTimerId(), period);
    m_bRepeating = true;
    m_nRepeatTime = Now();
    m_bAfterFirstRepeat = false;
    m_nRepeatCommand = id;
}

void CQspRootMenu2::StopRepeat() {
    if (!m_bRepeating) {
        return;
    }
    vplat::ReleaseCapture();
    m_bRepeating = false;
    m_nRepeatTime = 0;
    m_bAfterFirstRepeat = false;
    m_nRepeatCommand = 0;
    if (m_nRepeatTimer != 0) {
        vplat::KillTimer(m_hWindow, m_nRepeatTimer);
        m_nRepeatTimer = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The edit box

vplat::HWND CQspRootMenu2::GetEditBox() const { return m_pEditBox != nullptr ? m_pEditBox->Handle() : 0; }

// Before loading, or without an existing box, nothing opens; the same item twice is a no-op.
void CQspRootMenu2::BeginEdit(CQspMenu2* item) {
    if (!m_bLoaded || item == nullptr || m_pEditBox == nullptr || !m_pEditBox->Exists() || item == m_pEditedItem) {
        return;
    }
    CQspMenu2* parent = item->GetParent();
    if (parent == nullptr) {
        return;
    }
    SetCurrentMenu(parent);
    // SetCurrentMenu may itself open this item's edit, so the check is repeated after it.
    if (m_pEditedItem == item) {
        return;  // showing the parent opened this very edit
    }
    item->Select();
    // Any other open edit is stored before the box is taken over.
    CommitEdit();
    m_pEditedItem = item;
    m_pEditBox->SetPasswordChar(item->HasFlag(kQspMenuPassword) ? '*' : '\0');
    const int32_t row = item->GetIndexInParent();
    const int32_t top = static_cast<int32_t>(parent->GetTopRow());
    if (row < top) {
        return;
    }
    const CLbString prefix = item->GetLabel() + ": ";
    CLbString text = item->GetDisplayText(true);
    vplat::SIZE prefixSize{};
    // The label prefix is measured in the entry font; if no DC can be made, its width counts as 0.
    if (vplat::HDC measure = vplat::CreateCompatibleDC(nullptr); measure != nullptr) {
        vplat::SelectObject(measure, m_hEntryFont);
        vplat::GetTextExtentPoint32(measure, prefix.GetUTF8(), -1, &prefixSize);
        vplat::DeleteDC(measure);
    }
    const int32_t rowHeight = m_nRowHeight;
    // The box fills the row to the right of the icon and the prefix, and is aligned to the area's
    // right edge. For example, 300 - 24 - 90 gives 186, unless the minimal edit width is larger.
    const int32_t width = std::max(m_area.width - m_leftIcon.width - prefixSize.cx, m_nMinimalEditWidth);
    m_editRect =
        TQspRect{m_area.x + m_area.width - width, m_area.y + (rowHeight + m_nRowGap) * (row - top), width, rowHeight};
    m_pEditBox->Place(m_editRect);
    text.Trim(kEditTrim);
    // The opening text is kept trimmed, like the committed text, so whitespace alone never counts
    // as a change.
    m_strOpeningEditText = text;
    m_pEditBox->Open(text.GetUTF8(), item->HasFlag(kQspMenuEditSelect));
    RequestRootRepaint();
}

void CQspRootMenu2::CommitEdit() {
    CQspMenu2* item = m_pEditedItem;
    if (item == nullptr) {
        return;
    }
    if (m_pEditBox == nullptr) {
        m_pEditedItem = nullptr;
        return;
    }
    // The text must be read before CancelEdit hides the box and clears m_pEditedItem.
    CLbString text(m_pEditBox->GetText().c_str());
    CancelEdit();
    text.Trim(kEditTrim);
    // Only items flagged kQspMenuEdit store the value, and only a stored change is reported for
    // its boundary section.
    if (std::string(text.GetUTF8()) != m_strOpeningEditText.GetUTF8() && item->HasFlag(kQspMenuEdit)) {
        item->StoreValue(text);
        ReportChangedSection(item);
    }
}

void CQspRootMenu2::CancelEdit() {
    if (m_pEditBox != nullptr) {
        // The focus is checked before Hide, because hiding may move it.
        const bool hadFocus = m_pEditBox->Exists() && vplat::GetFocus() == m_pEditBox->Handle();
        m_pEditBox->Hide();
        // A hidden box keeps the focus unless it is handed on: the next keys (Escape to leave the
        // section) would vanish into it.
        if (hadFocus && m_hWindow != 0 && vplat::IsWindowVisible(m_hWindow)) {
            vplat::SetFocus(m_hWindow);
        }
    }
    m_pEditedItem = nullptr;
    RequestRootRepaint();
}

bool CQspRootMenu2::OnEditMessage(vplat::HWND box, uint32_t message, uintptr_t wParam, intptr_t, intptr_t* result) {
    switch (message) {
    case vplat::WM_ERASEBKGND: {
        vplat::RECT client{};
        vplat::GetClientRect(box, &client);
        vplat::FillRect(reinterpret_cast<vplat::HDC>(wParam), &client, m_hEditBrush);
        *result = 1;
        return true;
    }
    // Asking for all keys keeps the dialog manager from taking Tab, Enter and Escape away from the
    // box.
    case vplat::WM_GETDLGCODE:
        *result = vplat::DLGC_WANTALLKEYS;
        return true;
    case vplat::WM_KEYDOWN:
        *result = 0;
        switch (wParam) {
        case vplat::VK_TAB:
            // The message carries no modifier state, so Shift is read from the keyboard state.
            if ((vplat::GetKeyState(vplat::VK_SHIFT) & 0x8000) != 0) {
                TabBackward();
            } else {
                TabForward();
            }
            return true;
        case vplat::VK_RETURN:
            CommitEdit();
            return true;
        case vplat::VK_ESCAPE:
            CancelEdit();
            return true;
        case vplat::VK_PRIOR:
            MovePage(true);
            return true;
        case vplat::VK_NEXT:
            MovePage(false);
            return true;
        case vplat::VK_UP:
            MoveUp(false);
            return true;
        case vplat::VK_DOWN:
            MoveDown(false);
            return true;
        default:
            return false;
        }
    case vplat::WM_CHAR:
        // Tab and Enter are acted on as key-downs, so their character messages are swallowed and
        // do not also reach the box as text.
        if (wParam == '\t' || wParam == '\r' || wParam == '\n') {
            *result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}
