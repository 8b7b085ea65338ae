#pragma once
// Dialog text translation applied to a live dialog window: its caption and the texts of its
// controls, keyed by what the template put there (see QspDialogTexts.h).
#include "Lb/LbUtils/CLbString.h"
#include "platform/PlatformTypes.h"

// Nothing for a window that is not there or a section that is empty. `setCaption` false leaves
// the window's own caption (a property-sheet page has none to show).
void QspApplyWindowDialogTexts(vplat::HWND dialog, const CLbString& section, bool setCaption = true);
