/*
 * Implements one node of the menu tree. Load builds a node and its children recursively from the
 * root's definition text and reads the bound setting over the definition's value. GetDisplayText
 * and GetLeftIcon turn the node's state into what a row shows, and StoreValue writes an edited
 * value to the settings store and tells the root's sink. Each parent owns its children in a linked
 * list, and each child keeps its own list node in m_pOwnPosition for unlinking and indexing. Clamp
 * keeps every parent's selected child and top row in range, and GetRoot walks the parents to reach
 * the CQspRootMenu2, which holds the sink, the current menu and the visible row count.
 */
#include "SIPClient/ui/menu/CQspMenu2.h"

#include <new>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"

namespace {

constexpr uint32_t kValueKinds = kQspMenuDword | kQspMenuString | kQspMenuPassword;

// The account keys whose value the relay login follows when "settings:AutoSetBurrowAccount" is on.
const char kAccountUsernameKey[] = "general:Username";
const char kAccountPasswordKey[] = "general:Password";
const char kRelayUsernameKey[] = "burrows:BurrowsUsername";
const char kRelayPasswordKey[] = "burrows:BurrowsPassword";
const char kAutoSetRelayKey[] = "settings:AutoSetBurrowAccount";

// The same decimal form is used for showing a number and for parent matching, so a match text "5"
// matches the value 5.
CLbString DecimalText(uint32_t value) { return CLbString(static_cast<unsigned long>(value)); }

}  // namespace

// An item that is never loaded accepts any number in single steps.
CQspMenu2::CQspMenu2()
    : m_dwFlags(0), m_dwValue(0), m_dwLowerLimit(0), m_dwUpperLimit(0xFFFFFFFFu), m_dwStep(1), m_dwTopRow(0),
      m_pParent(nullptr), m_pSelectedChild(nullptr), m_pOwnPosition(nullptr), m_children(kChildNodesPerBlock),
      m_byLeftIcon(0), m_byRightIcon(0) {}

// The root forgets the subtree while this item is still linked and can reach it. Children get
// their parent and list node cleared before deletion, so their own destructors neither climb back
// into this item nor unlink from a list they have already left.
CQspMenu2::~CQspMenu2() {
    if (CQspRootMenu2* root = GetRoot(); root != nullptr && root != this) {
        root->ForgetSubtree(this);
    }
    UnlinkQuietly();
    m_pSelectedChild = nullptr;
    while (!m_children.IsEmpty()) {
        CQspMenu2* child = m_children.RemoveHead();
        if (child != nullptr) {
            child->m_pParent = nullptr;
            child->m_pOwnPosition = nullptr;
            delete child;
        }
    }
}

// Unlinks without a clamp or repaint. A selected item hands the selection to its previous sibling,
// or to none if it was first; the next Clamp then falls back to the head.
void CQspMenu2::UnlinkQuietly() {
    if (m_pParent == nullptr) {
        return;
    }
    if (m_pParent->m_pSelectedChild == this) {
        m_pParent->m_pSelectedChild = GetPreviousSibling();
    }
    if (m_pOwnPosition != nullptr) {
        m_pParent->m_children.RemoveAt(m_pOwnPosition);
    }
    m_pParent = nullptr;
    m_pOwnPosition = nullptr;
}

IQspMenu2Sink* CQspMenu2::GetMenuSink() {
    CQspRootMenu2* root = GetRoot();
    return root != nullptr ? root->GetMenuSink() : nullptr;
}

// Walks the subtree depth-first and always returns true.
bool CQspMenu2::ReloadValues() {
    ReloadSetting();
    for (TPosition pos = m_children.GetHeadPosition(); pos != nullptr;) {
        CQspMenu2* child = m_children.GetNext(pos);
        child->ReloadValues();
    }
    return true;
}

void CQspMenu2::RequestRepaint() {
    if (CQspRootMenu2* root = GetRoot(); root != nullptr) {
        root->RequestRootRepaint();
    }
}

// ---------------------------------------------------------------------------------------------
// Building

bool CQspMenu2::Load(CQspRootMenu2* root, const CLbString& section) {
    // A false return leaves the item to the caller to delete. The checks run in this order: a stop
    // request, the load switch, the flags, the Linux flag, and entering the section; LeaveSection
    // is reached only after EnterSection succeeded.
    if (root == nullptr || root->IsLoadStopRequested()) {
        return false;
    }
    // "section:load" defaults to 1, so only an explicit 0 leaves an item out, and not even that
    // while the root loads hidden settings.
    if (!root->IsLoadingHiddenSettings() && root->GetDefinitionNumber(section + ":load", 1) == 0) {
        return false;
    }
    m_strName = section;
    m_dwFlags = QspParseMenuFlags(root->GetDefinitionText(section + ":flags", CLbString()));
    // This is the Linux build: items kept out of it are not built; those kept out of the
    // Windows build are.
    if (HasFlag(kQspMenuNoLinux)) {
        return false;
    }
    if (!root->EnterSection(section)) {
        return false;
    }

    m_strLabel = root->GetDefinitionText(section + ":label", CLbString());
    m_strSettingKey = root->GetDefinitionText(section + ":IniSettingToProcess", CLbString());
    m_strMatch = root->GetDefinitionText(section + ":match", CLbString());
    m_strCommandFilter = root->GetDefinitionText(section + ":command_filter", CLbString());
    if (HasFlag(kQspMenuDword)) {
        m_dwValue = root->GetDefinitionNumber(section + ":value", 0);
    }
    if (HasFlag(kQspMenuString | kQspMenuPassword)) {
        m_strValueText = root->GetDefinitionText(section + ":value", CLbString());
    }
    m_dwLowerLimit = root->GetDefinitionNumber(section + ":LowerLimit", 0);
    m_dwUpperLimit = root->GetDefinitionNumber(section + ":UpperLimit", 0xFFFFFFFFu);
    m_dwStep = root->GetDefinitionNumber(section + ":Step", 1);
    m_byLeftIcon = static_cast<uint8_t>(root->GetDefinitionNumber(section + ":lefticon", 0) & 0xFF);
    m_byRightIcon = static_cast<uint8_t>(root->GetDefinitionNumber(section + ":righticon", 0) & 0xFF);

    // Runs after the definition values are read, so a stored setting overrides the definition's
    // value and a missing one keeps it.
    ReloadSetting();

    // "section:submenulist" lets an item take its submenu list from another section; "B" means
    // "B:submenu1", "B:submenu2" and so on are read.
    CLbString list = root->GetDefinitionText(section + ":submenulist", CLbString());
    if (list.IsEmpty()) {
        list = section;
    }
    bool wanted = true;
    // Numbering starts at 1 and ends at the first empty entry. "skip" is tested first, so
    // submenu1, submenu2="skip" and submenu3 load items 1 and 3.
    for (uint32_t i = 1;; ++i) {
        CLbString childSection =
            root->GetDefinitionText(list + ":submenu" + static_cast<unsigned long>(i), CLbString());
        if (childSection.Compare("skip", true) == 0) {
            continue;
        }
        if (childSection.IsEmpty()) {
            break;
        }
        // A nonzero "list:submenu_skip_<child>" leaves that child out.
        if (root->GetDefinitionNumber(list + ":submenu_skip_" + childSection, 0) != 0) {
            continue;
        }
        CQspMenu2* child = new (std::nothrow) CQspMenu2();
        if (child == nullptr) {
            wanted = false;
            break;
        }
        // A child that declines to load is dropped and does not fail this item; only an allocation
        // failure makes Load return false.
        if (!child->Load(root, childSection)) {
            delete child;
            continue;
        }
        AddTail(child);
        if (child->HasFlag(kQspMenuPushType)) {
            // Pushes this item's value as loaded so far, as a phone type, up the tree as a right
            // icon.
            PushTypeIcon(m_dwValue);
        }
        // A push-value child copies its value into this item when both carry that kind; with
        // several such children, the last one wins.
        if (child->HasFlag(kQspMenuPushValue)) {
            if (HasFlag(kQspMenuDword) && child->HasFlag(kQspMenuDword)) {
                m_dwValue = child->m_dwValue;
            }
            if (HasFlag(kQspMenuString) && child->HasFlag(kQspMenuString)) {
                m_strValueText = child->m_strValueText;
            }
            if (HasFlag(kQspMenuPassword) && child->HasFlag(kQspMenuPassword)) {
                m_strValueText = child->m_strValueText;
            }
        }
    }
    root->LeaveSection();
    return wanted;
}

// The current value is passed as the default, so an absent setting keeps it. With both the string
// and password flags, the password read comes last and wins.
void CQspMenu2::ReloadSetting() {
    if (m_strSettingKey.IsEmpty()) {
        return;
    }
    if (HasFlag(kQspMenuDword)) {
        m_dwValue = static_cast<uint32_t>(QspGetSettingInt(m_strSettingKey, static_cast<int32_t>(m_dwValue)));
    }
    if (HasFlag(kQspMenuString)) {
        m_strValueText = QspGetSettingString(m_strSettingKey, m_strValueText);
    }
    if (HasFlag(kQspMenuPassword)) {
        m_strValueText = QspGetSettingPassword(m_strSettingKey, m_strValueText);
    }
}

void CQspMenu2::ReloadIfFlagged() {
    if (HasFlag(kQspMenuReload)) {
        ReloadSetting();
    }
}

// ---------------------------------------------------------------------------------------------
// Showing

CLbString CQspMenu2::GetDisplayText(bool showPlain) {
    // Order of precedence: proxy and phone-type labels from the sink, then string or matched-child
    // text, then the decimal number, then the password, shown as "****" unless showPlain is set.
    CLbString text = m_strValueText;
    const uint32_t number = m_dwValue;
    bool found = false;
    if (HasFlag(kQspMenuChildMatch)) {
        for (TPosition pos = m_children.GetHeadPosition(); pos != nullptr;) {
            CQspMenu2* child = m_children.GetNext(pos);
            // The loop does not stop at the first match, so the last child whose left icon is 1
            // and whose label is set gives the text.
            if (child->GetLeftIcon() == 1 && !child->m_strLabel.IsEmpty()) {
                text = child->m_strLabel;
                found = true;
            }
        }
    }
    if (HasFlag(kQspMenuDisplayProxy)) {
        IQspMenu2Sink* sink = GetMenuSink();
        return sink != nullptr ? sink->GetProxyLabel(number) : CLbString();
    }
    if (HasFlag(kQspMenuDisplayPhone)) {
        IQspMenu2Sink* sink = GetMenuSink();
        return sink != nullptr ? sink->GetPhoneTypeLabel(number) : CLbString();
    }
    if (HasFlag(kQspMenuString) || found) {
        return text;
    }
    if (HasFlag(kQspMenuDword)) {
        return DecimalText(number);
    }
    if (HasFlag(kQspMenuPassword)) {
        return showPlain ? text : CLbString("****");
    }
    return CLbString();
}

uint8_t CQspMenu2::GetLeftIcon() const {
    // A left icon from the definition wins. A parent-match item shows 1 when its match text equals
    // the parent's value ignoring case: match "2" under a number parent holding 2.
    if (m_byLeftIcon != 0) {
        return m_byLeftIcon;
    }
    if (HasFlag(kQspMenuChecked)) {
        return 1;
    }
    if (HasFlag(kQspMenuParentMatch) && m_pParent != nullptr) {
        if (m_pParent->HasFlag(kQspMenuDword)) {
            return m_strMatch.Compare(DecimalText(m_pParent->m_dwValue), true) == 0 ? 1 : 0;
        }
        if (m_pParent->HasFlag(kQspMenuString)) {
            return m_strMatch.Compare(m_pParent->m_strValueText, true) == 0 ? 1 : 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Storing

void CQspMenu2::PushTypeIcon(uint32_t type) {
    // Icon 0 sets nothing. Otherwise the walk sets the icon from this item upward and stops after
    // the first item flagged push-stop; that item still gets the icon, and without one the walk
    // reaches the root.
    const uint8_t icon = QspPhoneTypeIcon(type);
    if (icon == 0) {
        return;
    }
    for (CQspMenu2* item = this; item != nullptr; item = item->m_pParent) {
        item->m_byRightIcon = icon;
        if (item->HasFlag(kQspMenuPushStop)) {
            break;
        }
    }
}

void CQspMenu2::StoreValue(const CLbString& original) {
    // The steps run in this order: parent-match items never store; the sink's filter may rewrite
    // or refuse the text; inside a template the value goes to a copy; a push-value item stores
    // into its parent first; and a boundary ancestor is marked changed and takes the place of the
    // setting-changed notice.
    if (HasFlag(kQspMenuParentMatch)) {
        return;
    }
    CLbString text = original;
    if (HasFlag(kQspMenuFilter)) {
        IQspMenu2Sink* sink = GetMenuSink();
        if (sink == nullptr || !sink->FilterValue(text, m_strCommandFilter)) {
            return;
        }
    }

    // The outermost ancestor flagged new is the template, and the item itself is the template only
    // when no ancestor is flagged.
    CQspMenu2* templateItem = FindOutermostAncestorWithFlag(kQspMenuNew);
    if (templateItem == nullptr && HasFlag(kQspMenuNew)) {
        templateItem = this;
    }
    if (templateItem != nullptr) {
        StoreIntoTemplateCopy(templateItem, text);
        return;
    }

    if (HasFlag(kQspMenuPushValue)) {
        if (m_pParent == nullptr) {
            return;
        }
        // The parent gets the same text before this item stores it; without a parent nothing is
        // stored.
        m_pParent->StoreValue(text);
    }
    IQspMenu2Sink* sink = GetMenuSink();
    if (sink == nullptr) {
        return;
    }
    CQspMenu2* boundary = FindOutermostAncestorWithFlag(kQspMenuBoundary);
    if (boundary == nullptr && HasFlag(kQspMenuBoundary)) {
        boundary = this;
    }
    if (boundary != nullptr) {
        boundary->AddFlags(kQspMenuChanged);
    }
    // A password stays enciphered even if a definition also marks it as plain text.
    if (HasFlag(kQspMenuDword)) {
        StoreNumber(text, boundary, sink);
    } else if (HasFlag(kQspMenuPassword)) {
        StoreText(text, boundary, sink, true);
    } else if (HasFlag(kQspMenuString)) {
        StoreText(text, boundary, sink, false);
    }
}

// Example with limits 10 to 100 and step 5: "37" snaps down to 10 + (27/5)*5 = 35, and "abc" reads
// as 0 and is raised to 10.
void CQspMenu2::StoreNumber(const CLbString& text, CQspMenu2* boundary, IQspMenu2Sink* sink) {
    uint32_t value = 0;
    if (!CLbNumeric(text).ParseUInt32(&value)) {
        value = 0;
    }
    if (value < m_dwLowerLimit) {
        value = m_dwLowerLimit;
    }
    if (value > m_dwUpperLimit) {
        value = m_dwUpperLimit;
    }
    // A definition without a usable step moves in single units.
    const uint32_t step = m_dwStep == 0 ? 1 : m_dwStep;
    if (value % step != 0 && value >= m_dwLowerLimit) {
        value = m_dwLowerLimit + ((value - m_dwLowerLimit) / step) * step;
    }
    // An unchanged value writes nothing and sends no notice, yet the type icon is still pushed
    // below.
    if (value != m_dwValue) {
        m_dwValue = value;
        ClearFlags(kQspMenuEditSelect);
        if (!m_strSettingKey.IsEmpty()) {
            QspSetSettingInt(m_strSettingKey, static_cast<int32_t>(value), false);
            // Inside a boundary only the value notice is sent; the boundary's changed flag stands
            // in for the setting-changed notice.
            if (boundary == nullptr) {
                sink->NotifySettingChanged();
            }
        }
        sink->NotifyValueChanged(this);
    }
    if (HasFlag(kQspMenuPushType)) {
        PushTypeIcon(value);
    }
}

void CQspMenu2::StoreText(const CLbString& text, CQspMenu2* boundary, IQspMenu2Sink* sink, bool password) {
    // The comparison is exact, so only a text that changed is written and notified.
    if (text.Compare(m_strValueText) == 0) {
        return;
    }
    m_strValueText = text;
    ClearFlags(kQspMenuEditSelect);
    if (!m_strSettingKey.IsEmpty()) {
        if (password) {
            QspSetSettingPassword(m_strSettingKey, text, false);
            // The relay logs in with the account's password when told to follow the account.
            if (m_strSettingKey.Compare(kAccountPasswordKey) == 0 && QspGetSettingBool(kAutoSetRelayKey, false) &&
                QspGetSettingPassword(kRelayPasswordKey, CLbString()).Compare(text) != 0) {
                QspSetSettingPassword(kRelayPasswordKey, text, false);
            }
        } else {
            QspSetSettingString(m_strSettingKey, text, false);
            if (m_strSettingKey.Compare(kAccountUsernameKey) == 0 && QspGetSettingBool(kAutoSetRelayKey, false) &&
                QspGetSettingString(kRelayUsernameKey, CLbString()).Compare(text) != 0) {
                QspSetSettingString(kRelayUsernameKey, text, false);
            }
        }
        if (boundary == nullptr) {
            sink->NotifySettingChanged();
        }
    }
    sink->NotifyValueChanged(this);
}

void CQspMenu2::StoreIntoTemplateCopy(CQspMenu2* templateItem, const CLbString& text) {
    // The copy keeps the row the user is on: when the parent is the menu on screen, its selected
    // row's index is used; otherwise this item's own index is used.
    CQspRootMenu2* root = GetRoot();
    uint32_t index = 0;
    if (root != nullptr && m_pParent != nullptr && root->GetCurrentMenu() == m_pParent) {
        const CQspMenu2* selected = m_pParent->m_pSelectedChild;
        const int32_t selectedIndex = selected != nullptr ? selected->GetIndexInParent() : -1;
        index = selectedIndex < 0 ? 0 : static_cast<uint32_t>(selectedIndex);
    } else {
        const int32_t own = GetIndexInParent();
        index = own < 0 ? 0 : static_cast<uint32_t>(own);
    }
    CQspMenu2* copy = nullptr;
    // Clones the template to the end of its parent, tracking this item so that copy names this
    // item's clone.
    templateItem->CloneIntoParent(this, &copy);
    if (copy == nullptr || copy->m_pParent == nullptr || root == nullptr) {
        return;
    }
    CQspMenu2* copyParent = copy->m_pParent;
    // The clone cleared the new flags, so the copy stores through the normal path instead of being
    // copied again; the template keeps its value.
    copy->StoreValue(text);
    CQspMenu2* select = copyParent->GetChildAt(index);
    (select != nullptr ? select : copy)->Select();
    root->SetCurrentMenu(copyParent);
}

// ---------------------------------------------------------------------------------------------
// Predicates

bool CQspMenu2::IsEditable() const {
    // Editable means flagged for editing and not bound to a setting QspIsPermanentSetting reports.
    return HasFlag(kQspMenuEdit) && (m_strSettingKey.IsEmpty() || !QspIsPermanentSetting(m_strSettingKey));
}

bool CQspMenu2::CanDelete() const {
    // Templates and every item inside one cannot be deleted.
    return HasFlag(kQspMenuDelete) && !HasFlag(kQspMenuNew) && FindOutermostAncestorWithFlag(kQspMenuNew) == nullptr;
}

bool CQspMenu2::CanActivate() const {
    // Answers for this item as a menu: its selected child opens, edits or runs a command.
    const CQspMenu2* s = m_pSelectedChild;
    return s != nullptr &&
           (s->GetChildCount() != 0 || s->IsEditable() || s->HasFlag(kQspMenuCommand | kQspMenuParentMatch));
}

bool CQspMenu2::ShouldEditInPlace() const {
    // True only for a selected leaf that is editable, carries a value kind and is neither a
    // command nor a parent-match item.
    const CQspMenu2* s = m_pSelectedChild;
    return CanActivate() && s->GetChildCount() == 0 && !s->HasFlag(kQspMenuCommand | kQspMenuParentMatch) &&
           s->IsEditable() && s->HasFlag(kValueKinds);
}

// ---------------------------------------------------------------------------------------------
// Tree operations

void CQspMenu2::LinkChild(CQspMenu2* child, TPosition before) {
    // The child must not be linked elsewhere. Clamp runs on every path, so the first child linked
    // becomes selected.
    if (child != nullptr) {
        TPosition node = before != nullptr ? m_children.InsertBefore(before, child) : m_children.AddTail(child);
        if (node == nullptr) {
            // No memory for the list node: the child stays unlinked and is the caller's.
            Clamp(false);
            return;
        }
        child->m_pParent = this;
        child->m_pOwnPosition = node;
        CQspRootMenu2* root = GetRoot();
        // Repaints only when the root shows this menu or the new child.
        if (root != nullptr && (root->GetCurrentMenu() == child || root->GetCurrentMenu() == this)) {
            root->RequestRootRepaint();
        }
    }
    Clamp(false);
}

void CQspMenu2::AddHead(CQspMenu2* child) { LinkChild(child, m_children.GetHeadPosition()); }

void CQspMenu2::AddTail(CQspMenu2* child) { LinkChild(child, nullptr); }

// Inserts before the first child whose label compares greater, so equal labels go after the ones
// already present: with A and C, B goes before C and a second C goes after C.
void CQspMenu2::AddSorted(CQspMenu2* child) {
    if (child == nullptr) {
        Clamp(false);
        return;
    }
    for (TPosition pos = m_children.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        if (pos->value->m_strLabel.Compare(child->m_strLabel) > 0) {
            LinkChild(child, pos);
            return;
        }
    }
    LinkChild(child, nullptr);
}

// After this the caller owns the item; the parent's selection is fixed and the parent repaints.
void CQspMenu2::Detach() {
    CQspMenu2* parent = m_pParent;
    if (parent == nullptr) {
        return;
    }
    UnlinkQuietly();
    parent->Clamp(false);
    parent->RequestRepaint();
}

// Example with 4 visible rows, top row 0 and selected index 6: the top row becomes 3, showing rows
// 3 to 6. Selected index 1 with top row 3 moves the top row to 1. Without a root, the top row is
// 0.
void CQspMenu2::Clamp(bool recursive) {
    if (m_children.IsEmpty()) {
        m_pSelectedChild = nullptr;
        m_dwTopRow = 0;
    } else {
        if (m_pSelectedChild == nullptr) {
            m_pSelectedChild = m_children.GetAt(m_children.GetHeadPosition());
        }
        const uint32_t oldTop = m_dwTopRow;
        CQspRootMenu2* root = GetRoot();
        if (root == nullptr) {
            m_dwTopRow = 0;
        } else {
            const uint32_t index = static_cast<uint32_t>(m_pSelectedChild->GetIndexInParent());
            const int32_t rows = root->GetVisibleRows();
            if (index < m_dwTopRow) {
                m_dwTopRow = index;
            }
            // Without a visible row nothing can be scrolled into view; the top stays on the selection.
            if (rows > 0 && index >= m_dwTopRow + static_cast<uint32_t>(rows)) {
                m_dwTopRow = index - static_cast<uint32_t>(rows) + 1;
            }
        }
        if (m_dwTopRow != oldTop) {
            RequestRepaint();
        }
    }
    if (recursive) {
        for (TPosition pos = m_children.GetHeadPosition(); pos != nullptr;) {
            m_children.GetNext(pos)->Clamp(true);
        }
    }
}

void CQspMenu2::Select() {
    CQspMenu2* parent = m_pParent;
    if (parent == nullptr) {
        return;
    }
    // Selecting another row of the menu on screen commits an edit open on a different item first.
    parent->m_pSelectedChild = this;
    parent->Clamp(false);
    CQspRootMenu2* root = GetRoot();
    if (root != nullptr && root->GetCurrentMenu() == parent && root->GetEditedItem() != nullptr &&
        root->GetEditedItem() != this) {
        root->CommitEdit();
    }
    RequestRepaint();
}

// ---------------------------------------------------------------------------------------------
// Lookups

CQspMenu2* CQspMenu2::FindByName(const CLbString& name) {
    // Searches depth-first in pre-order with a case-sensitive comparison and returns the first
    // hit, this item included.
    if (m_strName.Compare(name) == 0) {
        return this;
    }
    for (TPosition pos = m_children.GetHeadPosition(); pos != nullptr;) {
        if (CQspMenu2* found = m_children.GetNext(pos)->FindByName(name); found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

CQspMenu2* CQspMenu2::FindByCommandFilter(const CLbString& filter) {
    if (m_strCommandFilter.Compare(filter) == 0) {
        return this;
    }
    for (TPosition pos = m_children.GetHeadPosition(); pos != nullptr;) {
        if (CQspMenu2* found = m_children.GetNext(pos)->FindByCommandFilter(filter); found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

CQspMenu2* CQspMenu2::FindAncestorByCommandFilter(const CLbString& filter) {
    // Ancestor searches compare the command filter ignoring case and include the item itself.
    for (CQspMenu2* item = this; item != nullptr; item = item->m_pParent) {
        if (item->m_strCommandFilter.Compare(filter, true) == 0) {
            return item;
        }
    }
    return nullptr;
}

CQspMenu2* CQspMenu2::FindCommandAncestor(const CLbString& filter) {
    for (CQspMenu2* item = this; item != nullptr; item = item->m_pParent) {
        if (item->HasFlag(kQspMenuCommand) && item->m_strCommandFilter.Compare(filter, true) == 0) {
            return item;
        }
    }
    return nullptr;
}

CQspMenu2* CQspMenu2::FindOutermostAncestorWithFlag(uint32_t flag) const {
    // Starts at the parent, so the item itself never counts, and keeps the last hit, which is the
    // one nearest the root.
    CQspMenu2* found = nullptr;
    for (CQspMenu2* item = m_pParent; item != nullptr; item = item->m_pParent) {
        if (item->HasFlag(flag)) {
            found = item;
        }
    }
    return found;
}

CQspRootMenu2* CQspMenu2::GetRoot() {
    CQspMenu2* top = this;
    while (top->m_pParent != nullptr) {
        top = top->m_pParent;
    }
    // Gives null for a detached subtree or a clone that is not linked yet, so such items never
    // repaint or notify.
    return top->IsRoot() ? static_cast<CQspRootMenu2*>(top) : nullptr;
}

CQspMenu2* CQspMenu2::GetChildAt(uint32_t index) const {
    TPosition pos = m_children.GetHeadPosition();
    // An index past the end gives null.
    for (uint32_t i = 0; pos != nullptr && i < index; ++i) {
        pos = pos->pNext;
    }
    return pos != nullptr ? pos->value : nullptr;
}

int32_t CQspMenu2::GetIndexInParent() const {
    // Found by walking the parent's list for this item's own node; an item without a parent gives
    // -1.
    if (m_pParent == nullptr) {
        return -1;
    }
    int32_t index = 0;
    for (TPosition pos = m_pParent->m_children.GetHeadPosition(); pos != nullptr; pos = pos->pNext, ++index) {
        if (pos == m_pOwnPosition) {
            return index;
        }
    }
    return -1;
}

CQspMenu2* CQspMenu2::GetPreviousSibling() const {
    return m_pOwnPosition != nullptr && m_pOwnPosition->pPrev != nullptr ? m_pOwnPosition->pPrev->value : nullptr;
}

CQspMenu2* CQspMenu2::GetNextSibling() const {
    return m_pOwnPosition != nullptr && m_pOwnPosition->pNext != nullptr ? m_pOwnPosition->pNext->value : nullptr;
}

CQspMenu2* CQspMenu2::GetFirstChild() const {
    TPosition head = m_children.GetHeadPosition();
    return head != nullptr ? head->value : nullptr;
}

CQspMenu2* CQspMenu2::GetLastChild() const {
    TPosition tail = m_children.GetTailPosition();
    return tail != nullptr ? tail->value : nullptr;
}

// Pre-order: the first child, otherwise the next sibling of this item or of its nearest ancestor
// that has one.
CQspMenu2* CQspMenu2::GetNextInTree() const {
    if (CQspMenu2* first = GetFirstChild(); first != nullptr) {
        return first;
    }
    for (const CQspMenu2* item = this; item != nullptr; item = item->m_pParent) {
        if (CQspMenu2* next = item->GetNextSibling(); next != nullptr) {
            return next;
        }
    }
    return nullptr;
}

// The reverse of GetNextInTree: the deepest last descendant of the previous sibling, otherwise the
// parent.
CQspMenu2* CQspMenu2::GetPreviousInTree() const {
    CQspMenu2* previous = GetPreviousSibling();
    if (previous == nullptr) {
        return m_pParent;
    }
    while (CQspMenu2* last = previous->GetLastChild()) {
        previous = last;
    }
    return previous;
}

uint32_t CQspMenu2::GetScrollState() {
    CQspRootMenu2* root = GetRoot();
    const int32_t rows = root != nullptr ? root->GetVisibleRows() : 0;
    // Bit 1 means rows are hidden above and bit 2 rows hidden below. With 10 children, top row 3
    // and 4 visible rows, both bits are set and the result is 3.
    uint32_t state = 0;
    if (m_dwTopRow != 0) {
        state |= 1;
    }
    const uint32_t count = m_children.GetCount();
    if (count > m_dwTopRow && count - m_dwTopRow > static_cast<uint32_t>(rows < 0 ? 0 : rows)) {
        state |= 2;
    }
    return state;
}

// ---------------------------------------------------------------------------------------------
// Copies

CQspMenu2* CQspMenu2::Clone(const CQspMenu2* track, CQspMenu2** copyOfTrack) const {
    // A local stands in for the caller's pointer, so CloneTree always has a place to write the
    // tracked copy.
    CQspMenu2* found = nullptr;
    CQspMenu2* copy = CloneTree(track, &found);
    if (copyOfTrack != nullptr) {
        // Set only on success: after a failure the copy it named is gone.
        *copyOfTrack = copy != nullptr ? found : nullptr;
    }
    return copy;
}

// Makes a deep copy without the new flag. m_strName and the parent link are not copied, and the
// selected child is mapped onto its copy. Any failure deletes the partial copy.
CQspMenu2* CQspMenu2::CloneTree(const CQspMenu2* track, CQspMenu2** copyOfTrack) const {
    CQspMenu2* copy = new (std::nothrow) CQspMenu2();
    if (copy == nullptr) {
        return nullptr;
    }
    copy->m_dwFlags = m_dwFlags & ~kQspMenuNew;
    copy->m_strLabel = m_strLabel;
    copy->m_strSettingKey = m_strSettingKey;
    copy->m_strMatch = m_strMatch;
    copy->m_strValueText = m_strValueText;
    copy->m_dwValue = m_dwValue;
    copy->m_dwLowerLimit = m_dwLowerLimit;
    copy->m_dwUpperLimit = m_dwUpperLimit;
    copy->m_dwStep = m_dwStep;
    copy->m_dwTopRow = m_dwTopRow;
    copy->m_strCommandFilter = m_strCommandFilter;
    copy->m_strTagText = m_strTagText;
    copy->m_byLeftIcon = m_byLeftIcon;
    copy->m_byRightIcon = m_byRightIcon;
    if (this == track) {
        *copyOfTrack = copy;
    }
    for (TPosition pos = m_children.GetHeadPosition(); pos != nullptr; pos = pos->pNext) {
        const CQspMenu2* child = pos->value;
        CQspMenu2* childCopy = child->CloneTree(track, copyOfTrack);
        TPosition node = childCopy != nullptr ? copy->m_children.AddTail(childCopy) : nullptr;
        if (node == nullptr) {
            delete childCopy;
            delete copy;
            return nullptr;
        }
        childCopy->m_pParent = copy;
        childCopy->m_pOwnPosition = node;
        if (child == m_pSelectedChild) {
            copy->m_pSelectedChild = childCopy;
        }
    }
    return copy;
}

// Appends the copy after the parent's other children and then clamps the whole copy, which now has
// a root to take its row count from.
CQspMenu2* CQspMenu2::CloneIntoParent(const CQspMenu2* track, CQspMenu2** copyOfTrack) {
    if (copyOfTrack != nullptr) {
        *copyOfTrack = nullptr;
    }
    if (m_pParent == nullptr) {
        return nullptr;
    }
    CQspMenu2* copy = Clone(track, copyOfTrack);
    if (copy == nullptr) {
        return nullptr;
    }
    m_pParent->AddTail(copy);
    // LinkChild leaves the copy without a parent when no list node could be made.
    if (copy->m_pParent == nullptr) {
        // The parent could not take it.
        if (copyOfTrack != nullptr) {
            *copyOfTrack = nullptr;
        }
        delete copy;
        return nullptr;
    }
    copy->Clamp(true);
    return copy;
}
