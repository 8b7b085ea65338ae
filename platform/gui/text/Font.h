#pragma once
// Fonts through FreeType and fontconfig. A font is asked for by a Windows face name and a cell
// height; the face names the program uses map onto metric-compatible faces ("Arial" and the
// dialog faces onto Liberation Sans, "Courier New" onto Liberation Mono), with fontconfig's sans
// or mono fallback when those are missing. Glyphs a face lacks (accents beyond it, CJK) come from
// a fallback face fontconfig finds for that character. Rendered glyphs are kept per font.
//
// Fonts may be made on any thread; a font is then used by one thread at a time (the UI thread).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

struct TEXTMETRIC {
    int32_t tmHeight = 0;  // ascent + descent: the line height
    int32_t tmAscent = 0;
    int32_t tmDescent = 0;
    int32_t tmInternalLeading = 0;
    int32_t tmExternalLeading = 0;
    int32_t tmAveCharWidth = 0;
    int32_t tmMaxCharWidth = 0;
    int32_t tmWeight = 0;
    uint8_t tmItalic = 0;
    uint8_t tmUnderlined = 0;
};

// One rendered glyph: 8-bit coverage, placed relative to the pen on the baseline.
struct Glyph {
    int32_t left = 0;  // from the pen to the bitmap's left edge
    int32_t top = 0;   // from the baseline up to the bitmap's top row
    int32_t width = 0;
    int32_t height = 0;
    int32_t advance = 0;  // whole pixels, as GDI advances
    std::vector<uint8_t> coverage;
};

class Font : public GdiObject {
public:
    ~Font() override;
    const std::string& RequestedFace() const { return m_requested; }
    // The family actually used for the face's own glyphs.
    const std::string& FamilyUsed() const;
    const TEXTMETRIC& Metrics() const;
    int32_t UnderlinePosition() const;  // below the baseline
    int32_t UnderlineThickness() const;
    bool Underlined() const { return m_underlined; }
    // The glyph for a code point (from a fallback face when this one lacks it; a missing glyph
    // box when no face has it). Never null.
    const Glyph& GlyphFor(char32_t ch);
    // The family that drew a code point: this font's own or a fallback's.
    std::string FamilyFor(char32_t ch);

    struct Impl;

private:
    friend Font* CreateFont(int32_t, int32_t, bool, bool, const char*);
    Font();
    // Finds and opens the face on the first call; every accessor but the requested face and the
    // underline flag goes through it.
    Impl& Opened() const;
    std::string m_requested;
    bool m_underlined = false;
    std::unique_ptr<Impl> m_impl;
};
using HFONT = Font*;

// A font of `height` pixels (positive: cell height, ascent + descent; negative: character
// height, the em size), weight (FW_BOLD = 700 makes it bold; 0 = normal), italic, underline and
// face. Delete with DeleteObject. Never null: the face is looked up and opened when the font is
// first measured or drawn with, so a program that never draws text (headless) loads no font
// files and starts no font lookup. When no usable face is installed at all, the font has
// zero metrics, no family, and empty glyphs.
HFONT CreateFont(int32_t height, int32_t weight, bool italic, bool underline, const char* face);
// The face a Windows face name is looked up as ("Arial" -> "Liberation Sans"; other names pass).
std::string SubstituteFace(const char* face);
// The dc's selected font, or the default dialog font when none is selected.
HFONT CurrentFont(HDC dc);

}  // namespace vplat
