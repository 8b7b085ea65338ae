#pragma once
// Window menu bars: CreateMenu makes a bar whose MF_POPUP items carry a popup menu (the id is the
// popup's HMENU); SetMenu gives a top-level window the bar, drawn by us across the top of the
// window's surface. A click on a bar item, or Alt with the item's mnemonic, opens its popup through
// TrackPopupMenu below the item; the chosen item reaches the window as WM_COMMAND (wParam the id,
// lParam 0). A bar item without a popup sends its own id. The window keeps the bar until SetMenu
// with null or its destruction; DestroyMenu of a bar destroys its popups too.
//
// The bar subclasses the window's procedure (GWLP_WNDPROC): it paints itself after the window's
// own WM_PAINT and takes the presses inside its band. The window's client rectangle still covers
// the band; the window keeps its content below GetMenuBarHeight.
#include <cstdint>

#include "platform/gui/menu/PopupMenu.h"

namespace vplat {

HMENU CreateMenu();
// Null removes the bar. False for a window that is not top-level or a menu that is not a bar.
bool SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
// The popup of the bar item at `position`, null when it has none.
HMENU GetSubMenu(HMENU menu, int position);
// Lays the bar out again and repaints it after its items changed.
bool DrawMenuBar(HWND hwnd);
// The height of the window's bar band (0 without a bar).
int32_t GetMenuBarHeight(HWND hwnd);
// The bar item's rectangle in the window's client coordinates.
bool GetMenuBarItemRect(HWND hwnd, int position, RECT* rect);

}  // namespace vplat
