#pragma once
// One item of the on-screen menu tree. An item is built from one section of the menu
// definition text, may be bound to one setting ("section:key") whose value it loads, shows and
// stores, and owns its children in display order. The root of the tree (CQspRootMenu2) holds the
// definition store while loading, the sink of the user interface and the menu on screen.
//
// Threads: a tree is built on the loader thread while nothing else touches it; afterwards only
// the user interface's thread reads or changes it. Items hold no locks.
#include <cstdint>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/menu/IQspMenu2Sink.h"
#include "SIPClient/ui/menu/QspMenuFlags.h"

class CQspRootMenu2;

class CQspMenu2 {
public:
    typedef CLbList<CQspMenu2*> TChildList;
    typedef TChildList::Node* TPosition;

    // Child list nodes are taken this many at a time.
    static constexpr int kChildNodesPerBlock = 11;

    CQspMenu2();
    // Destroys the whole subtree; an item still linked to a parent is unlinked first.
    virtual ~CQspMenu2();
    CQspMenu2(const CQspMenu2&) = delete;
    CQspMenu2& operator=(const CQspMenu2&) = delete;

    virtual bool IsRoot() const { return false; }
    // The sink of the root above this item; null when the item is not under a root (or the
    // tree is being built).
    virtual IQspMenu2Sink* GetMenuSink();
    // Re-reads the bound setting of this item and then of every descendant, depth first.
    virtual bool ReloadValues();

    // Fills this item from the definition section and builds its subtree. False: the item is
    // not wanted (load=0, "nolinux", a stop request, or a child that could not be allocated)
    // and the caller destroys it.
    bool Load(CQspRootMenu2* root, const CLbString& section);

    // Re-reads the bound setting (nothing when unbound); each value kind is read separately.
    void ReloadSetting();
    void ReloadIfFlagged();

    // The value as shown: a matching child's label, a proxy or phone-type label from the sink,
    // the text, the number, or "****" for a password unless showPlain.
    CLbString GetDisplayText(bool showPlain);
    uint8_t GetLeftIcon() const;
    uint8_t GetRightIcon() const { return m_byRightIcon; }
    CLbString GetLabel() const { return m_strLabel; }

    // Stores an edited value (or a chosen child's match text): filter, clamp and snap, setting
    // write, change reports, template copy. See the unit for the rules.
    void StoreValue(const CLbString& text);

    bool IsEditable() const;
    bool CanAdd() const { return HasFlag(kQspMenuAdd); }
    bool CanDelete() const;
    // Of this item as a menu: its selected child can be entered, edited, chosen or run.
    bool CanActivate() const;
    // Of this item as a menu: its selected child is a leaf value edited in place.
    bool ShouldEditInPlace() const;

    // Tree operations. A null child only clamps.
    void AddHead(CQspMenu2* child);
    void AddTail(CQspMenu2* child);
    // Before the first child whose label compares greater bytewise; equal labels keep order.
    void AddSorted(CQspMenu2* child);
    // Unlinks this item from its parent (the previous sibling takes over a selection).
    void Detach();
    // Keeps a child selected and the selection inside the visible rows.
    void Clamp(bool recursive);
    // Makes this item its parent's selected child.
    void Select();

    // Lookups: this item or a descendant, depth first, exact compare.
    CQspMenu2* FindByName(const CLbString& name);
    CQspMenu2* FindByCommandFilter(const CLbString& filter);
    // This item or the nearest ancestor whose command filter equals, ignoring case.
    CQspMenu2* FindAncestorByCommandFilter(const CLbString& filter);
    // The same, only among "command" items.
    CQspMenu2* FindCommandAncestor(const CLbString& filter);
    // The topmost strict ancestor that has the flag; null when none.
    CQspMenu2* FindOutermostAncestorWithFlag(uint32_t flag) const;
    // The top of the tree when it is a root; null otherwise.
    CQspRootMenu2* GetRoot();
    CQspMenu2* GetParent() const { return m_pParent; }
    CQspMenu2* GetChildAt(uint32_t index) const;
    // -1 without a parent.
    int32_t GetIndexInParent() const;
    CQspMenu2* GetPreviousSibling() const;
    CQspMenu2* GetNextSibling() const;
    CQspMenu2* GetFirstChild() const;
    CQspMenu2* GetLastChild() const;
    uint32_t GetChildCount() const { return m_children.GetCount(); }
    CQspMenu2* GetSelectedChild() const { return m_pSelectedChild; }

    // Depth-first order over the whole tree (null past either end).
    CQspMenu2* GetNextInTree() const;
    CQspMenu2* GetPreviousInTree() const;
    // Bit 0: rows above the top row; bit 1: children below the visible rows.
    uint32_t GetScrollState();

    // Deep copy of the subtree ("new" cleared, name left empty). When the tracked item is in
    // the subtree, *copyOfTrack receives its copy. Null when memory runs out.
    CQspMenu2* Clone(const CQspMenu2* track, CQspMenu2** copyOfTrack) const;
    // Appends a clone to this item's parent and clamps it; null without a parent.
    CQspMenu2* CloneIntoParent(const CQspMenu2* track, CQspMenu2** copyOfTrack);

    // Fields.
    uint32_t GetFlags() const { return m_dwFlags; }
    bool HasFlag(uint32_t flag) const { return (m_dwFlags & flag) != 0; }
    void SetFlags(uint32_t flags) { m_dwFlags = flags; }
    void AddFlags(uint32_t flags) { m_dwFlags |= flags; }
    void ClearFlags(uint32_t flags) { m_dwFlags &= ~flags; }
    const CLbString& GetName() const { return m_strName; }
    void SetLabel(const CLbString& label) { m_strLabel = label; }
    const CLbString& GetSettingKey() const { return m_strSettingKey; }
    void SetSettingKey(const CLbString& key) { m_strSettingKey = key; }
    const CLbString& GetMatch() const { return m_strMatch; }
    void SetMatch(const CLbString& match) { m_strMatch = match; }
    const CLbString& GetValueText() const { return m_strValueText; }
    void SetValueText(const CLbString& text) { m_strValueText = text; }
    uint32_t GetValue() const { return m_dwValue; }
    void SetValue(uint32_t value) { m_dwValue = value; }
    uint32_t GetLowerLimit() const { return m_dwLowerLimit; }
    uint32_t GetUpperLimit() const { return m_dwUpperLimit; }
    uint32_t GetStep() const { return m_dwStep; }
    uint32_t GetTopRow() const { return m_dwTopRow; }
    const CLbString& GetCommandFilter() const { return m_strCommandFilter; }
    void SetCommandFilter(const CLbString& filter) { m_strCommandFilter = filter; }
    const CLbString& GetTagText() const { return m_strTagText; }
    void SetTagText(const CLbString& tag) { m_strTagText = tag; }
    void SetLeftIcon(uint8_t icon) { m_byLeftIcon = icon; }
    uint8_t GetOwnLeftIcon() const { return m_byLeftIcon; }
    void SetRightIcon(uint8_t icon) { m_byRightIcon = icon; }

protected:
    // Asks the root for a repaint (nothing without a root).
    void RequestRepaint();

private:
    // Links child after `after` (null: at the head) and reports as AddHead/AddTail do.
    void LinkChild(CQspMenu2* child, TPosition before);
    // Sets the phone-type icon of `type` on this item and its ancestors up to the first
    // "pushstop" item (inclusive).
    void PushTypeIcon(uint32_t type);
    void StoreNumber(const CLbString& text, CQspMenu2* boundary, IQspMenu2Sink* sink);
    void StoreText(const CLbString& text, CQspMenu2* boundary, IQspMenu2Sink* sink, bool password);
    void StoreIntoTemplateCopy(CQspMenu2* templateItem, const CLbString& text);
    CQspMenu2* CloneTree(const CQspMenu2* track, CQspMenu2** copyOfTrack) const;
    // Unlinks without clamping or reporting (destruction).
    void UnlinkQuietly();

    uint32_t m_dwFlags;
    CLbString m_strName;
    CLbString m_strLabel;
    CLbString m_strSettingKey;
    CLbString m_strMatch;
    CLbString m_strValueText;
    uint32_t m_dwValue;
    uint32_t m_dwLowerLimit;
    uint32_t m_dwUpperLimit;
    uint32_t m_dwStep;
    uint32_t m_dwTopRow;
    CLbString m_strCommandFilter;
    CLbString m_strTagText;
    CQspMenu2* m_pParent;
    CQspMenu2* m_pSelectedChild;
    TPosition m_pOwnPosition;
    TChildList m_children;
    uint8_t m_byLeftIcon;
    uint8_t m_byRightIcon;
};
