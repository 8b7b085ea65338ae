#pragma once
// The skin's bitmaps compiled into the program (drawn at build time by the skin generator).
#include "platform/gui/gfx/Resources.h"

extern const vplat::ResourceEntry g_QspSkinResourceTable[];

// Adds the skin's bitmaps to the resource registry (once; later calls do nothing).
void QspRegisterSkinResources();

// Adds the program's built-in dialog templates to the resource registry (once), so the
// platform's dialog functions find them by id as they find the skin's bitmaps.
void QspRegisterDialogResources();
