#pragma once
// What the menu tree asks of the user interface: labels it cannot make itself, commands,
// value checks and change reports. Called synchronously on the thread that owns the tree,
// never while the tree is being built on the loader thread. The tree holds the sink without
// owning it; the interface has no reference counting.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

class CQspMenu2;

class IQspMenu2Sink {
public:
    // Display text of a "displayproxy" item.
    virtual CLbString GetProxyLabel(uint32_t proxyIndex) = 0;
    // Display text of a "displayphone" item.
    virtual CLbString GetPhoneTypeLabel(uint32_t type) = 0;
    // A "command" item was chosen; commandFilter is its command word.
    virtual void NotifyMenuCommand(CQspMenu2* item, const CLbString& commandFilter) = 0;
    // Before a "filter" item stores an edit: may rewrite text; false rejects the edit.
    virtual bool FilterValue(CLbString& text, const CLbString& kind) = 0;
    // A bound setting changed outside any boundary section.
    virtual void NotifySettingChanged() = 0;
    // The user left a boundary section in which a value changed.
    virtual void NotifySectionChanged(CQspMenu2* boundary) = 0;
    // The display must be redrawn.
    virtual void RequestRepaint() = 0;
    // The "call" command on an entry.
    virtual void NotifyCallEntrySelected(CQspMenu2* entry) = 0;
    // The "add" command on an entry.
    virtual void NotifyAddToPhoneBook(CQspMenu2* entry) = 0;
    // After every stored change of an item's value.
    virtual void NotifyValueChanged(CQspMenu2* item) = 0;

protected:
    ~IQspMenu2Sink() = default;
};
