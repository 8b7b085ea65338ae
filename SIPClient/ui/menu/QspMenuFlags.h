#pragma once
// The flag words of a menu item and the parser of a definition's "flags" key.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

constexpr uint32_t kQspMenuDword = 0x1;                  // the value is the 32-bit number
constexpr uint32_t kQspMenuString = 0x2;                 // the value is the text
constexpr uint32_t kQspMenuPassword = 0x4;               // text shown as "****", stored enciphered
constexpr uint32_t kQspMenuEdit = 0x10;                  // editable unless the setting is permanent
constexpr uint32_t kQspMenuAdd = 0x20;                   // the "add to phone book" command applies
constexpr uint32_t kQspMenuDelete = 0x40;                // the "delete" command may remove it
constexpr uint32_t kQspMenuCommand = 0x80;               // choosing it runs its command filter
constexpr uint32_t kQspMenuParentMatch = 0x100;          // one choice of its parent's value
constexpr uint32_t kQspMenuChecked = 0x200;              // always shows the tick
constexpr uint32_t kQspMenuChildMatch = 0x400;           // shows the label of its matching child
constexpr uint32_t kQspMenuEditSelect = 0x800;           // the edit box opens with all selected
constexpr uint32_t kQspMenuNew = 0x1000;                 // a template: editing it makes a copy
constexpr uint32_t kQspMenuPushType = 0x2000;            // a stored value sets the phone-type icon upwards
constexpr uint32_t kQspMenuPushStop = 0x4000;            // where "pushtype" stops (inclusive)
constexpr uint32_t kQspMenuPushValue = 0x8000;           // a stored value is stored into the parent too
constexpr uint32_t kQspMenuBoundary = 0x10000;           // bounds a settings section
constexpr uint32_t kQspMenuChanged = 0x20000;            // a value inside this boundary changed (no name)
constexpr uint32_t kQspMenuNoWin32 = 0x100000;           // kept; built on this system
constexpr uint32_t kQspMenuNoCE = 0x200000;              // kept; nothing tests it
constexpr uint32_t kQspMenuNoMac = 0x400000;             // kept; nothing tests it
constexpr uint32_t kQspMenuNoLinux = 0x800000;           // the item is not built on this system
constexpr uint32_t kQspMenuDisplayProxy = 0x1000000;     // the value is a proxy index, shown by the sink
constexpr uint32_t kQspMenuDisplayPhone = 0x2000000;     // the value is a phone type, shown by the sink
constexpr uint32_t kQspMenuDisplayNumbered = 0x4000000;  // rows numbered from the end
constexpr uint32_t kQspMenuReload = 0x10000000;          // re-read the setting whenever shown
constexpr uint32_t kQspMenuNoStore = 0x20000000;         // the phone book save skips it
constexpr uint32_t kQspMenuFilter = 0x80000000;          // edits pass the sink's FilterValue first

struct TQspMenuFlagName {
    const char* name;  // as the definition writes it (case counts)
    uint32_t value;
};

// Every named flag in the order the parser searches them; ends with {nullptr, 0}.
extern const TQspMenuFlagName g_QspMenuFlagNames[];

// A comma-separated list of flag names: each piece trimmed of spaces, line feeds and tabs and
// compared exactly; unknown names add nothing.
uint32_t QspParseMenuFlags(CLbString text);

// The right icon that shows phone type 0..5 (7..12); 0 for any other type.
uint8_t QspPhoneTypeIcon(uint32_t type);
