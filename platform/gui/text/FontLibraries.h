#pragma once
// FreeType and fontconfig, loaded when the first font is opened rather than linked: a phone that
// never measures or draws text (headless) does not map them, nor what they pull in (png, z,
// brotli, expat).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>

#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <string>

// The name lists stay as written: the formatter would break a name from its F(.
// clang-format off
#define VPLAT_FREETYPE_FUNCTIONS(F)                                                                       \
    F(FT_Done_Face) F(FT_Get_Char_Index) F(FT_Get_Sfnt_Table) F(FT_GlyphSlot_Embolden) F(FT_GlyphSlot_Oblique) \
    F(FT_Init_FreeType) F(FT_Load_Glyph) F(FT_New_Face) F(FT_New_Memory_Face) F(FT_Render_Glyph)              \
    F(FT_Set_Char_Size)
#define VPLAT_FONTCONFIG_FUNCTIONS(F)                                                                     \
    F(FcCharSetHasChar) F(FcConfigSubstitute) F(FcDefaultSubstitute) F(FcFontMatch) F(FcFontSetDestroy)  \
    F(FcFontSort) F(FcInit) F(FcPatternAddBool) F(FcPatternAddInteger) F(FcPatternAddString)              \
    F(FcPatternCreate) F(FcPatternDestroy) F(FcPatternGetCharSet) F(FcPatternGetInteger) F(FcPatternGetString)

namespace vplat {

struct FontLibraries {
// clang-format on
#define VPLAT_FONT_POINTER(name) decltype(&::name) name = nullptr;
    VPLAT_FREETYPE_FUNCTIONS(VPLAT_FONT_POINTER)
    VPLAT_FONTCONFIG_FUNCTIONS(VPLAT_FONT_POINTER)
#undef VPLAT_FONT_POINTER
};

// Loads both libraries on the first call (any thread); null when a library or one of its
// functions is missing, with the reason in *error. Later calls give the same answer.
const FontLibraries* LoadFontLibraries(std::string* error = nullptr);
// The loaded table; only for code that runs once a font has opened (LoadFontLibraries succeeded).
const FontLibraries& Ft();

}  // namespace vplat
