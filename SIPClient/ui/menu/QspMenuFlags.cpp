/*
 * Maps the flag names written in a menu definition to their bits and parses a definition's "flags"
 * text into one word by OR-ing the bit of each named piece. It also maps a phone type to its
 * right-hand icon.
 */
#include "SIPClient/ui/menu/QspMenuFlags.h"

// FlagOfName stops at the {nullptr, 0} row, so every named flag must come before it.
const TQspMenuFlagName g_QspMenuFlagNames[] = {
    {"dword", kQspMenuDword},
    {"string", kQspMenuString},
    {"password", kQspMenuPassword},
    {"edit", kQspMenuEdit},
    {"add", kQspMenuAdd},
    {"delete", kQspMenuDelete},
    {"command", kQspMenuCommand},
    {"parentmatch", kQspMenuParentMatch},
    {"checked", kQspMenuChecked},
    {"childmatch", kQspMenuChildMatch},
    {"editselect", kQspMenuEditSelect},
    {"new", kQspMenuNew},
    {"pushtype", kQspMenuPushType},
    {"pushstop", kQspMenuPushStop},
    {"pushvalue", kQspMenuPushValue},
    {"boundry", kQspMenuBoundary},
    {"nowin32", kQspMenuNoWin32},
    {"noce", kQspMenuNoCE},
    {"nomac", kQspMenuNoMac},
    {"nolinux", kQspMenuNoLinux},
    {"displayproxy", kQspMenuDisplayProxy},
    {"displayphone", kQspMenuDisplayPhone},
    {"displaynumbered", kQspMenuDisplayNumbered},
    {"reload", kQspMenuReload},
    {"filter", kQspMenuFilter},
    {"nostore", kQspMenuNoStore},
    {nullptr, 0},
};

namespace {

// The first entry whose name compares equal wins; a name not in the table gives 0, which adds
// nothing.
uint32_t FlagOfName(const CLbString& name) {
    for (const TQspMenuFlagName* entry = g_QspMenuFlagNames; entry->name != nullptr; ++entry) {
        if (name.Compare(entry->name) == 0) {
            return entry->value;
        }
    }
    return 0;
}

}  // namespace

// Example: "edit, dword,,x" gives 0x10 | 0x1 = 0x11; the empty piece is skipped and the unknown
// "x" adds 0.
uint32_t QspParseMenuFlags(CLbString text) {
    uint32_t flags = 0;
    while (!text.IsEmpty()) {
        int comma = text.Find(0, ',');
        CLbString piece = comma < 0 ? text : text.Left(comma);
        text = comma < 0 ? CLbString() : text.Mid(comma + 1);
        piece.Trim(" \n\t");
        if (!piece.IsEmpty()) {
            flags |= FlagOfName(piece);
        }
    }
    return flags;
}

// Example: type 2 gives icon 9, and type 6 gives 0.
uint8_t QspPhoneTypeIcon(uint32_t type) { return type <= 5 ? static_cast<uint8_t>(7 + type) : 0; }
