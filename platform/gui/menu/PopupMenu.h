#pragma once
// Popup menus with TrackPopupMenu's semantics, drawn by our own renderer on whichever display is
// attached: string items with '&' mnemonics, check marks, greyed items and separators; shown at a
// screen point with left/centre/right and top/centre/bottom alignment, kept inside the work area.
//
// TrackPopupMenu runs a modal loop until an item is chosen or the menu is dismissed: it takes the
// pointer (capture) and every keyboard message of the thread (Up/Down/Home/End move, Return
// chooses, Escape dismisses, a mnemonic chooses its item or moves between items sharing it), and
// keeps dispatching everything else (timers, paints, the thread's work items through its hook).
// A release over an item chooses it (the left button, or either with TPM_RIGHTBUTTON) once the
// pointer has moved over the menu or pressed in it; a press outside dismisses. With TPM_RETURNCMD
// the chosen id (0 for none) is returned; otherwise WM_COMMAND goes to the owner and the result
// says whether an item was chosen. WM_QUIT ends the menu and is posted again for the outer loop.
// Submenus are not supported (MF_POPUP items are refused, except in a menu bar: MenuBar.h).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"
#include "platform/Win32Values.h"

namespace vplat {

struct MenuItem {
    uint32_t flags = 0;  // MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_SEPARATOR
    uintptr_t id = 0;
    std::string text;
};

struct Menu {
    std::vector<MenuItem> items;
    bool bar = false;  // made by CreateMenu: a window menu bar, whose MF_POPUP items hold a popup
};
using HMENU = Menu*;

HMENU CreatePopupMenu();
bool DestroyMenu(HMENU menu);
bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t id, const char* text);
// Replaces an item (MF_BYCOMMAND: the item with that id; MF_BYPOSITION: the index).
bool ModifyMenu(HMENU menu, uint32_t position, uint32_t flags, uintptr_t id, const char* text);
// Returns the previous state (MF_CHECKED or MF_UNCHECKED), -1 for no such item.
int32_t CheckMenuItem(HMENU menu, uint32_t id, uint32_t check);
// MF_ENABLED, MF_GRAYED or MF_DISABLED; returns the previous state, -1 for no such item.
int32_t EnableMenuItem(HMENU menu, uint32_t id, uint32_t enable);
int GetMenuItemCount(HMENU menu);
// An item text's mnemonic in lower case ("&&" is a literal '&'), 0 for none.
char32_t MenuMnemonic(const std::string& text);

int32_t TrackPopupMenu(HMENU menu, uint32_t flags, int32_t x, int32_t y, int32_t reserved, HWND owner,
                       const RECT* ignored);

// The class name of a menu's window while it is up ("#32768", as Windows names it).
constexpr const char* kPopupMenuClass = "#32768";

}  // namespace vplat
