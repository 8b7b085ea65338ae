#pragma once
// Text into device contexts: DrawText layout with the DT_* flags the program and its servers use,
// TextOut, extents and metrics. Text is UTF-8 (bytes that are not UTF-8 show as U+FFFD). Glyphs are
// blended into the target in the dc's text colour; an OPAQUE background mode first fills each
// line's extent with the background colour.
//
// DrawText follows GDI: lines break at "\n" (and "\r\n") unless DT_SINGLELINE; DT_WORDBREAK wraps
// at spaces and lets a single word wider than the box overflow; DT_VCENTER and DT_BOTTOM apply to
// single lines only; '&' marks the next character's underline unless DT_NOPREFIX ("&&" is '&');
// DT_END_ELLIPSIS (and DT_WORD_ELLIPSIS) cut a line too wide for the box and end it in "...";
// DT_CALCRECT only measures, setting the rectangle's right and bottom; drawing clips to the
// rectangle unless DT_NOCLIP. Returns the height of the text, 0 on failure.
#include <cstdint>
#include <string>

#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/text/Font.h"

namespace vplat {

int DrawText(HDC dc, const char* text, int length, RECT* rect, uint32_t format);
// Draws the text with its cell's top-left corner at (x, y). False on failure.
bool TextOut(HDC dc, int32_t x, int32_t y, const char* text, int length);
// Width of the text (no line breaks considered) and the font's height.
bool GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size);
bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics);

// The text as code points (length -1 = up to the terminating NUL).
std::u32string DecodeUtf8(const char* text, int length);

}  // namespace vplat
