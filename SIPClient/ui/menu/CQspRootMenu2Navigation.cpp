/*
 * Implements the root menu's navigation: which menu is current, which row is selected, activating
 * items, stepping through the tree with tab, removing items and applying queued "hide:" commands.
 * Every entry point except SelectAndUpdate, RemoveItem and ForgetSubtree returns early until
 * m_bLoaded is set. SetCurrentMenu is the path every menu change takes: it commits the open edit,
 * reports a changed section the user is leaving, reloads flagged items, then lets UpdateEdit
 * reopen an in-place edit. Row moves end in SelectAndUpdate, which selects, updates the edit and
 * repaints. RemoveItem and ForgetSubtree keep m_pEditedItem and m_pCurrentMenu out of a subtree
 * that is going away.
 */
#include "SIPClient/ui/menu/CQspRootMenu2.h"

#include <algorithm>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// Walks up the parent chain from item, so it is true when top is item itself or any ancestor of
// it; a null item, or a null top, gives false.
bool IsInSubtree(const CQspMenu2* item, const CQspMenu2* top) {
    for (const CQspMenu2* walk = item; walk != nullptr; walk = walk->GetParent()) {
        if (walk == top) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Navigation

bool CQspRootMenu2::AcceptsInput() const { return m_bLoaded && m_nAddedStart == 0; }

// A null item means the root. Choosing the menu already shown returns before CommitEdit, so the
// open edit survives. Without a sink the edit is committed but the current menu stays as it is.
void CQspRootMenu2::SetCurrentMenu(CQspMenu2* item) {
    if (!m_bLoaded) {
        return;
    }
    if (item == nullptr) {
        item = this;
    }
    if (item == m_pCurrentMenu) {
        return;
    }
    CommitEdit();
    IQspMenu2Sink* sink = GetMenuSink();
    if (sink == nullptr) {
        return;
    }
    // The section that holds the old menu, judged by its outermost changed boundary.
    auto changedSection = [](CQspMenu2* menu) -> CQspMenu2* {
        CQspMenu2* outer = menu->FindOutermostAncestorWithFlag(kQspMenuChanged);
        if (outer == nullptr && menu->HasFlag(kQspMenuChanged)) {
            outer = menu;
        }
        return outer;
    };
    // A section is reported only when the new menu lies outside it: with a changed Proxy1 holding
    // the old menu, going to Proxy1 reports nothing, while going to the root reports Proxy1.
    CQspMenu2* left = changedSection(m_pCurrentMenu);
    if (left != nullptr && changedSection(item) != left) {
        // Cleared before the report so that a nested menu change cannot report it twice.
        left->ClearFlags(kQspMenuChanged);
        sink->NotifySectionChanged(left);
    }
    m_pCurrentMenu = item;
    // The new menu and then its direct children are reloaded if flagged before UpdateEdit, so an
    // in-place edit opens over fresh values; the loop ends at the first index with no child.
    item->Clamp(false);
    item->ReloadIfFlagged();
    for (uint32_t i = 0; CQspMenu2* child = item->GetChildAt(i); ++i) {
        child->ReloadIfFlagged();
    }
    UpdateEdit();
    RequestRootRepaint();
}

// Reports the outermost changed section that holds item, at once, wherever the user goes next.
// Without a loaded tree, an item, a changed section or a sink nothing happens, and with no sink
// the flag stays set.
void CQspRootMenu2::ReportChangedSection(CQspMenu2* item) {
    if (!m_bLoaded || item == nullptr) {
        return;
    }
    CQspMenu2* section = item->FindOutermostAncestorWithFlag(kQspMenuChanged);
    if (section == nullptr && item->HasFlag(kQspMenuChanged)) {
        section = item;
    }
    IQspMenu2Sink* sink = GetMenuSink();
    if (section == nullptr || sink == nullptr) {
        return;
    }
    section->ClearFlags(kQspMenuChanged);
    sink->NotifySectionChanged(section);
}

// The edit is committed first so a value still in the edit box is stored before the section around
// the current menu is checked.
void CQspRootMenu2::CommitChanges() {
    if (!m_bLoaded) {
        return;
    }
    CommitEdit();
    ReportChangedSection(m_pCurrentMenu);
}

void CQspRootMenu2::GoHome() { SetCurrentMenu(this); }

// If no item has that filter, the null result shows the root, because SetCurrentMenu treats null
// as the root. Unlike GoToProxies, the rows on the way keep their selection.
void CQspRootMenu2::GoToPhoneBook() { SetCurrentMenu(FindByCommandFilter("phonebook")); }

void CQspRootMenu2::GoToProxies() { GoTo(FindByCommandFilter("proxy")); }

void CQspRootMenu2::GoTo(CQspMenu2* item) {
    // The phone takes the person there (a new user to the account): the rows on the way are
    // selected as a walk there would have left them, so Back and the top shown again read as
    // the path the person was taken along.
    if (m_bLoaded && item != nullptr) {
        // Selects each item from the target up to the root's child; the root has no parent, so it
        // is never selected itself.
        for (CQspMenu2* step = item; step->GetParent() != nullptr; step = step->GetParent()) {
            step->Select();
        }
    }
    SetCurrentMenu(item);
}

// menu must not be null. The cases are tried in order: a selected row with children opens as the
// new menu, even if it also carries a flag; then a command; then a "parentmatch" choice; then the
// edit of an editable number, text or password leaf.
void CQspRootMenu2::ActivateMenu(CQspMenu2* menu) {
    CQspMenu2* selected = menu->GetSelectedChild();
    if (selected == nullptr || !menu->CanActivate()) {
        return;
    }
    if (selected->GetChildCount() != 0) {
        menu->Clamp(false);
        SetCurrentMenu(selected);
    } else if (selected->HasFlag(kQspMenuCommand)) {
        if (IQspMenu2Sink* sink = GetMenuSink(); sink != nullptr) {
            sink->NotifyMenuCommand(selected, selected->GetCommandFilter());
        }
    } else if (selected->HasFlag(kQspMenuParentMatch)) {
        if (menu->IsEditable()) {
            // The choice's match value is stored into the parent menu, and its section is reported
            // straight away rather than when the user leaves it.
            menu->StoreValue(selected->GetMatch());
            ReportChangedSection(menu);
            RequestRootRepaint();
        }
    } else if (selected->IsEditable() && selected->HasFlag(kQspMenuDword | kQspMenuString | kQspMenuPassword)) {
        BeginEdit(selected);
    }
}

void CQspRootMenu2::UpdateEdit() {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    // Returning when the selected row is already the edited one keeps repeated calls from
    // committing and reopening the same edit.
    if (selected == nullptr || selected == m_pEditedItem) {
        return;
    }
    CommitEdit();
    // An editable leaf opens its edit box as soon as it is selected.
    if (m_pCurrentMenu->ShouldEditInPlace()) {
        ActivateMenu(m_pCurrentMenu);
    }
}

// Selecting the current menu makes its row the selected one once the parent is shown. At the root
// the parent is null, which SetCurrentMenu turns into the root itself, so nothing changes.
void CQspRootMenu2::Back() {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* menu = m_pCurrentMenu;
    menu->Select();
    SetCurrentMenu(menu->GetParent());
}

void CQspRootMenu2::SelectAndUpdate(CQspMenu2* item) {
    if (item == nullptr) {
        return;
    }
    item->Select();
    UpdateEdit();
    RequestRootRepaint();
}

// noWrap stops at the first row: the previous sibling is null and SelectAndUpdate ignores it.
// ExecuteCommand passes fromMouse here, so a held mouse button stops at the ends instead of
// cycling.
void CQspRootMenu2::MoveUp(bool noWrap) {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    if (selected == nullptr) {
        return;
    }
    CQspMenu2* target = selected->GetPreviousSibling();
    if (target == nullptr && !noWrap) {
        target = m_pCurrentMenu->GetLastChild();
    }
    SelectAndUpdate(target);
}

void CQspRootMenu2::MoveDown(bool noWrap) {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    if (selected == nullptr) {
        return;
    }
    CQspMenu2* target = selected->GetNextSibling();
    if (target == nullptr && !noWrap) {
        target = m_pCurrentMenu->GetFirstChild();
    }
    SelectAndUpdate(target);
}

void CQspRootMenu2::MoveHome() {
    if (m_bLoaded) {
        SelectAndUpdate(m_pCurrentMenu->GetFirstChild());
    }
}

void CQspRootMenu2::MoveEnd() {
    if (m_bLoaded) {
        SelectAndUpdate(m_pCurrentMenu->GetLastChild());
    }
}

// Moves rows-1 siblings, stopping at the first or last row: with 5 visible rows, row 2 goes to row
// 6, and row 8 of 10 goes to row 10.
void CQspRootMenu2::MovePage(bool up) {
    if (!m_bLoaded) {
        return;
    }
    const int32_t rows = GetVisibleRows();
    CQspMenu2* target = m_pCurrentMenu->GetSelectedChild();
    if (rows == 0 || target == nullptr) {
        return;
    }
    for (int32_t step = 1; step < rows; ++step) {
        CQspMenu2* next = up ? target->GetPreviousSibling() : target->GetNextSibling();
        if (next == nullptr) {
            break;
        }
        target = next;
    }
    SelectAndUpdate(target);
}

// Starts from the selected row, or from the menu when nothing is selected. The next item in the
// tree is shown inside its parent; with no next item, or when it is the root, tabbing wraps to the
// root's first row.
void CQspRootMenu2::TabForward() {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* menu = m_pCurrentMenu;
    menu->Select();
    menu->Clamp(false);
    CQspMenu2* from = menu->GetSelectedChild() != nullptr ? menu->GetSelectedChild() : menu;
    CQspMenu2* target = from->GetNextInTree();
    if (target != nullptr && target->GetParent() != nullptr) {
        SetCurrentMenu(target->GetParent());
        SelectAndUpdate(target);
    } else {
        SetCurrentMenu(this);
        SelectAndUpdate(GetFirstChild());
    }
}

// With no previous item, or when it is the root, only the root is shown; its selection is left as
// it was.
void CQspRootMenu2::TabBackward() {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* menu = m_pCurrentMenu;
    menu->Select();
    CQspMenu2* from = menu->GetSelectedChild() != nullptr ? menu->GetSelectedChild() : menu;
    CQspMenu2* target = from->GetPreviousInTree();
    if (target == nullptr || target->GetParent() == nullptr) {
        SetCurrentMenu(this);
        return;
    }
    SetCurrentMenu(target->GetParent());
    SelectAndUpdate(target);
}

// item must not be null. The steps run in order: end an edit inside the subtree, move the current
// menu out of it, detach, clamp the menu on screen (it may have lost a row), then delete and
// repaint.
void CQspRootMenu2::RemoveItem(CQspMenu2* item) {
    if (IsInSubtree(m_pEditedItem, item)) {
        CancelEdit();
    }
    // A detached item no longer knows its root: the menu on screen must leave it first.
    if (IsInSubtree(m_pCurrentMenu, item)) {
        CQspMenu2* parent = item->GetParent() != nullptr ? item->GetParent() : this;
        SetCurrentMenu(parent);
        // SetCurrentMenu may return early (not loaded, no sink, or already current) without
        // moving; this assignment makes sure the current menu never points into the deleted
        // subtree.
        m_pCurrentMenu = parent;
    }
    item->Detach();
    m_pCurrentMenu->Clamp(false);
    delete item;
    RequestRootRepaint();
}

void CQspRootMenu2::DeleteSelected() {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    if (selected == nullptr || !selected->CanDelete()) {
        return;
    }
    // The next sibling, or else the previous one, takes the selection before removal; deleting the
    // only row leaves nothing selected.
    CQspMenu2* next =
        selected->GetNextSibling() != nullptr ? selected->GetNextSibling() : selected->GetPreviousSibling();
    if (next != nullptr) {
        next->Select();
    }
    RemoveItem(selected);
}

void CQspRootMenu2::AddSelected() {
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    IQspMenu2Sink* sink = GetMenuSink();
    if (selected == nullptr || !selected->CanAdd() || sink == nullptr) {
        return;
    }
    // While m_nAddedStart is nonzero, Paint shows the added message instead of the menu and
    // AcceptsInput is false.
    sink->NotifyAddToPhoneBook(selected);
    // 0 means "not showing": a clock that starts at 0 still shows the message.
    m_nAddedStart = std::max<uint64_t>(Now(), 1);
    sink->RequestRepaint();
}

// Searches like CallSelected but without needing a sink, so a true result here can still be
// followed by CallSelected returning false.
bool CQspRootMenu2::CanCall() {
    if (!m_bLoaded) {
        return false;
    }
    CQspMenu2* from =
        m_pCurrentMenu->GetSelectedChild() != nullptr ? m_pCurrentMenu->GetSelectedChild() : m_pCurrentMenu;
    return from->FindCommandAncestor("call") != nullptr;
}

bool CQspRootMenu2::CallSelected() {
    if (!m_bLoaded) {
        return false;
    }
    CQspMenu2* from =
        m_pCurrentMenu->GetSelectedChild() != nullptr ? m_pCurrentMenu->GetSelectedChild() : m_pCurrentMenu;
    CQspMenu2* entry = from->FindCommandAncestor("call");
    IQspMenu2Sink* sink = GetMenuSink();
    if (entry == nullptr || sink == nullptr) {
        return false;
    }
    sink->NotifyCallEntrySelected(entry);
    return true;
}

// Ids not listed are ignored. Up and down from the mouse do not wrap and start the click repeat
// for the same id.
void CQspRootMenu2::ExecuteCommand(uint32_t id, bool fromMouse) {
    if (!m_bLoaded) {
        return;
    }
    switch (id) {
    case kCommandSelect:
        if (m_pCurrentMenu->GetSelectedChild() != nullptr && m_pCurrentMenu->CanActivate()) {
            ActivateMenu(m_pCurrentMenu);
        }
        break;
    case kCommandBack:
        Back();
        break;
    case kCommandDelete:
        DeleteSelected();
        break;
    case kCommandAdd:
        AddSelected();
        break;
    case kCommandCall:
        CallSelected();
        break;
    case kCommandUp:
        MoveUp(fromMouse);
        if (fromMouse) {
            StartRepeat(id);
        }
        break;
    case kCommandDown:
        MoveDown(fromMouse);
        if (fromMouse) {
            StartRepeat(id);
        }
        break;
    case kCommandHome:
        MoveHome();
        break;
    case kCommandEnd:
        MoveEnd();
        break;
    case kCommandTabBackward:
        TabBackward();
        break;
    case kCommandTabForward:
        TabForward();
        break;
    default:
        break;
    }
}

void CQspRootMenu2::QueueMenuCommand(const CLbString& text) { m_commandQueue.push_back(text); }

// Drains the queue oldest first; entries queued before the tree is loaded wait for a later call.
// Each entry is popped before it is handled, so a skipped one is gone.
void CQspRootMenu2::ApplyMenuCommands() {
    if (!m_bLoaded) {
        return;
    }
    while (!m_commandQueue.empty()) {
        const std::string text = m_commandQueue.front().GetUTF8();
        m_commandQueue.erase(m_commandQueue.begin());
        const size_t colon = text.find(':');
        // Skips an entry with no colon, nothing before the first colon, or nothing after it, e.g.
        // "hide:" or ":x".
        if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
            continue;
        }
        if (CLbString(text.substr(0, colon).c_str()).Compare("hide", true) != 0) {
            continue;
        }
        const CLbString section(text.substr(colon + 1).c_str());
        // Every item built from the section goes, wherever the definition placed it.
        for (;;) {
            CQspMenu2* item = FindByName(section);
            if (item == nullptr || item == this) {
                break;
            }
            // Steps off the menu being removed and moves its selection to a neighbour, as
            // DeleteSelected does, before RemoveItem runs.
            if (item == m_pCurrentMenu) {
                SetCurrentMenu(item->GetParent());
            }
            if (item == m_pCurrentMenu->GetSelectedChild()) {
                CQspMenu2* next =
                    item->GetNextSibling() != nullptr ? item->GetNextSibling() : item->GetPreviousSibling();
                if (next != nullptr) {
                    next->Select();
                }
            }
            RemoveItem(item);
        }
    }
}

void CQspRootMenu2::SetRowLayout(int32_t areaHeight, int32_t rowHeight, int32_t rowGap) {
    m_nAreaHeight = areaHeight;
    m_nRowHeight = rowHeight;
    m_nRowGap = rowGap;
}

// rows = (area - rowHeight) / pitch + 1, with a negative gap left out of the pitch. Area 100, row
// 20, gap 5 gives 80/25+1 = 4 rows. An area of 10 still gives 1, because -10/25 truncates to 0.
int32_t CQspRootMenu2::GetVisibleRows() const {
    const int32_t rowHeight = m_nRowHeight;
    const int32_t rowGap = m_nRowGap;
    if (rowHeight < 1) {
        return 0;
    }
    const int32_t pitch = rowHeight + (rowGap > 0 ? rowGap : 0);
    const int32_t rows = (m_nAreaHeight - rowHeight) / pitch + 1;
    return rows < 0 ? 0 : rows;
}

// Unlike RemoveItem, it does not cancel the edit, change the menu through SetCurrentMenu, detach
// or delete; it only resets the two pointers. Null and the root are ignored.
void CQspRootMenu2::ForgetSubtree(CQspMenu2* item) {
    if (item == nullptr || item == this) {
        return;
    }
    if (IsInSubtree(m_pEditedItem, item)) {
        m_pEditedItem = nullptr;
    }
    if (IsInSubtree(m_pCurrentMenu, item)) {
        CQspMenu2* parent = item->GetParent();
        m_pCurrentMenu = parent != nullptr ? parent : this;
    }
}
