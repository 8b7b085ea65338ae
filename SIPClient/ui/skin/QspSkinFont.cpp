/*
 * Builds a skin section's font from settings. The size goes through QspReadSkinLength, so an
 * out-of-range size falls back to 12.
 */
#include "SIPClient/ui/skin/QspSkinFont.h"

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/QspSkinRect.h"

vplat::HFONT QspCreateSkinFont(const CLbString& section) {
    const CLbString face = QspGetSettingString(section + ":FontFace", CLbString("Arial"));
    const int32_t size = QspReadSkinLength(section + ":FontSize", 12);
    // A value of -1 gives italic but not bold.
    const bool bold = QspGetSettingInt(section + ":Bold", 0) > 0;
    const bool italic = QspGetSettingInt(section + ":Italic", 0) != 0;
    return vplat::CreateFont(size, bold ? vplat::FW_BOLD : vplat::FW_DONTCARE, italic, false, face.GetUTF8());
}
