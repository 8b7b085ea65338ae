#pragma once
// The font of a text section of the skin: ":FontFace" ("Arial"), ":FontSize" (12, the cell
// height), ":Bold" (> 0 is bold), ":Italic" (non-zero).
#include "Lb/LbUtils/CLbString.h"
#include "platform/gui/text/Font.h"

vplat::HFONT QspCreateSkinFont(const CLbString& section);
