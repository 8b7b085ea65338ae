#pragma once
// Creating the root menu at the start of the user interface: its fonts, row settings, colours
// and layout from the menu skin sections, the display commands' bitmaps and rectangles, the
// icons and the scroll bitmaps from the program's resources, and the start of the loader thread
// on the built-in menu definition (INI resource 100).
#include <cstdint>
#include <memory>

#include "SIPClient/ui/menu/CQspRootMenu2.h"

// The menu definition resource.
constexpr uint32_t kQspMenuDefinitionResource = 100;

// What the menu window contributes to the display: the extra size the user gave it and the
// colour scheme.
struct TQspMenuDisplayFrame {
    int32_t extraWidth;
    int32_t extraHeight;
    bool alternativeColours;
};

// Colours and rectangles of the "menu_display_*" sections (with "_alternative" colour sections
// when asked), grown by the extra size, stored in the root. Also what a skin reload calls.
void QspApplyMenuDisplaySkin(CQspRootMenu2* root, const TQspMenuDisplayFrame& frame);

// Steps one to seven of creating the root: a root with the sink and host, set up for the menu
// window (0: none; no edit box), fonts, commands, icons and scroll bitmaps. Not loading yet.
std::unique_ptr<CQspRootMenu2> QspCreateRootMenu(IQspMenu2Sink* sink, IQspRootMenuHost* host, vplat::HWND menuWindow,
                                                 const TQspMenuDisplayFrame& frame);

// Loads the definition resource and starts the loader thread on it. False when the resource is
// missing or the thread does not start; the menu then keeps showing the loading text.
bool QspStartMenuLoading(CQspRootMenu2* root);
