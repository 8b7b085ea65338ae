#pragma once
// The skin's bitmaps compiled into the program (drawn at build time by the skin generator).
#include "platform/gui/gfx/Resources.h"

extern const vplat::ResourceEntry g_QspSkinResourceTable[];

// Adds the skin's bitmaps to the resource registry (once; later calls do nothing).
void QspRegisterSkinResources();
