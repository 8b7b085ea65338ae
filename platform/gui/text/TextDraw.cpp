/*
 * Lays out and draws text into a dc's bitmap in the GDI manner. DrawText decodes UTF-8, turns "&"
 * prefixes into per-character marks, and splits the text into one line, or into paragraphs at '\n'
 * that may be wrapped. It can then cut each line with "...", and finally either reports the size
 * (DT_CALCRECT) or places each line and paints it through DrawLine. TextOut paints one line
 * clipped only to the bitmap, while GetTextExtentPoint32 and GetTextMetrics measure with the dc's
 * current font. Width and DrawLine share the same advance and tab rules, so measured and drawn
 * extents agree.
 */
#include "platform/gui/text/TextDraw.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vplat {

namespace {

// Stands in for each malformed UTF-8 sequence.
constexpr char32_t kReplacement = 0xFFFD;

// One line of laid-out text: its characters and which of them carry a prefix underline.
struct Line {
    std::u32string text;
    // Parallel to text, but may be shorter (TextOut leaves it empty); DrawLine treats missing
    // entries as unmarked.
    std::vector<bool> marked;
};

struct Clip {
    // Pixel bounds with right and bottom exclusive, as FillClipped and DrawLine test them.
    int32_t left, top, right, bottom;
};

// Sums glyph advances over [from, to); a tab jumps to the next multiple of eight average widths,
// counted from `from`. With tmAveCharWidth 6 the stop is 48: w = 50 becomes 96, and w = 48 also
// becomes 96.
int32_t Width(Font& font, const std::u32string& s, size_t from, size_t to, bool expandTabs) {
    int32_t w = 0;
    const int32_t tab = 8 * std::max(1, font.Metrics().tmAveCharWidth);
    for (size_t i = from; i < to; ++i) {
        if (s[i] == U'\t' && expandTabs) w = (w / tab + 1) * tab;
        else w += font.GlyphFor(s[i]).advance;
    }
    return w;
}
int32_t Width(Font& font, const Line& line, bool expandTabs) {
    return Width(font, line.text, 0, line.text.size(), expandTabs);
}

// Blends the three colour channels with coverage `a` (0..255); the top byte of d ends up zero
// unless a is 255, where d takes c whole.
inline void Blend(uint32_t& d, uint32_t c, uint32_t a) {
    if (a >= 255) {
        d = c;
        return;
    }
    const uint32_t inv = 255 - a;
    // x / 255 rounded, exact for x up to 255 * 255, without a division.
    auto div255 = [](uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; };
    const uint32_t r = div255(((c >> 16) & 0xFF) * a + ((d >> 16) & 0xFF) * inv);
    const uint32_t g = div255(((c >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * inv);
    const uint32_t b = div255((c & 0xFF) * a + (d & 0xFF) * inv);
    d = (r << 16) | (g << 8) | b;
}

// Clamps to the clip first; std::max(l, r) keeps a span empty when the rectangle lies left of the
// clip.
void FillClipped(Bitmap* target, const Clip& clip, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t pixel) {
    l = std::max(l, clip.left);
    t = std::max(t, clip.top);
    r = std::min(r, clip.right);
    b = std::min(b, clip.bottom);
    for (int32_t y = t; y < b; ++y) std::fill(target->Row(y) + l, target->Row(y) + std::max(l, r), pixel);
}

// Draws one line with its cell's top-left at (x, y).
void DrawLine(HDC dc, Font& font, const Line& line, int32_t x, int32_t y, const Clip& clip, bool expandTabs) {
    Bitmap* target = dc->Target();
    const TEXTMETRIC& tm = font.Metrics();
    const bool mono = target->Monochrome();
    uint32_t colour = PixelFromColor(dc->textColor);
    // A one-bit target keeps only exact white; every other colour becomes 0.
    if (mono) colour = colour == kWhitePixel ? kWhitePixel : 0;
    const int32_t width = Width(font, line, expandTabs);
    if (dc->bkMode == OPAQUE) {
        uint32_t bk = PixelFromColor(dc->bkColor);
        if (mono) bk = bk == kWhitePixel ? kWhitePixel : 0;
        // The opaque background covers the whole measured line and the full cell height, before
        // any glyph.
        FillClipped(target, clip, x, y, x + width, y + tm.tmHeight, bk);
    }
    const int32_t baseline = y + tm.tmAscent;
    // Centres the underline band on the font's position below the baseline: baseline 20, position
    // 2 and thickness 3 give rows 21 to 23.
    const int32_t ulTop = baseline + font.UnderlinePosition() - font.UnderlineThickness() / 2;
    const int32_t ulBottom = ulTop + font.UnderlineThickness();
    const int32_t tab = 8 * std::max(1, tm.tmAveCharWidth);
    int32_t pen = x;
    for (size_t i = 0; i < line.text.size(); ++i) {
        const char32_t ch = line.text[i];
        if (ch == U'\t' && expandTabs) {
            // Tab stops count from the line's own x, matching Width so the opaque box and the
            // underline line up.
            pen = x + ((pen - x) / tab + 1) * tab;
            continue;
        }
        const Glyph& g = font.GlyphFor(ch);
        const int32_t gx = pen + g.left;
        const int32_t gy = baseline - g.top;
        for (int32_t row = 0; row < g.height; ++row) {
            const int32_t ty = gy + row;
            if (ty < clip.top || ty >= clip.bottom) continue;
            const uint8_t* cov = g.coverage.data() + static_cast<size_t>(row) * static_cast<size_t>(g.width);
            uint32_t* out = target->Row(ty);
            // Columns outside the clip are cut here, while rows are skipped one at a time above.
            const int32_t c0 = std::max(0, clip.left - gx);
            const int32_t c1 = std::min(g.width, clip.right - gx);
            for (int32_t col = c0; col < c1; ++col) {
                const uint32_t a = cov[col];
                if (a == 0) continue;
                if (mono) {
                    // On a one-bit target, coverage of half or more sets the pixel, and lower
                    // coverage leaves it untouched.
                    if (a >= 128) out[gx + col] = colour;
                } else {
                    Blend(out[gx + col], colour, a);
                }
            }
        }
        if (i < line.marked.size() && line.marked[i])
            FillClipped(target, clip, pen, ulTop, pen + g.advance, ulBottom, colour);
        pen += g.advance;
    }
    // A font-wide underline spans the full measured width, tabs included.
    if (font.Underlined()) FillClipped(target, clip, x, ulTop, x + width, ulBottom, colour);
}

// Removes prefix marks: "&x" underlines x, "&&" is a plain '&'.
Line StripPrefixes(const std::u32string& text, bool noPrefix) {
    // "&File" gives "File" with F marked, "&&" gives an unmarked '&', and a lone trailing '&' is
    // dropped.
    Line out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool mark = false;
        if (!noPrefix && text[i] == U'&') {
            if (i + 1 >= text.size()) break;
            ++i;
            mark = text[i] != U'&';
        }
        out.text.push_back(text[i]);
        out.marked.push_back(mark);
    }
    return out;
}

// Needs from <= to <= text size, with marked as long as text.
Line Slice(const Line& l, size_t from, size_t to) {
    Line out;
    out.text = l.text.substr(from, to - from);
    out.marked.assign(l.marked.begin() + static_cast<ptrdiff_t>(from), l.marked.begin() + static_cast<ptrdiff_t>(to));
    return out;
}

// Greedy wrapping at spaces; a word wider than the box stays whole on its own line.
void Wrap(Font& font, const Line& para, int32_t boxWidth, bool expandTabs, std::vector<Line>* lines) {
    const std::u32string& s = para.text;
    size_t start = 0;
    while (start < s.size() && s[start] == U' ') ++start;
    // A paragraph of only spaces still yields one empty line, so blank lines keep their height.
    if (start >= s.size()) {
        lines->push_back(Line{});
        return;
    }
    while (start < s.size()) {
        size_t end = start;  // end of the text that fits so far (exclusive, after a word)
        size_t scan = start;
        while (scan < s.size()) {
            size_t wordEnd = scan;
            while (wordEnd < s.size() && s[wordEnd] == U' ') ++wordEnd;
            while (wordEnd < s.size() && s[wordEnd] != U' ') ++wordEnd;
            // The first word is always taken, even when wider than the box. Width runs from the
            // line start, so a candidate includes the spaces before its word.
            if (end > start && Width(font, s, start, wordEnd, expandTabs) > boxWidth) break;
            end = wordEnd;
            scan = wordEnd;
        }
        // Box 50 with words of 20 and a space of 5: "aa bb" is 45 and fits, "aa bb cc" is 70, so
        // the lines are "aa bb" and "cc".
        lines->push_back(Slice(para, start, end));
        start = end;
        while (start < s.size() && s[start] == U' ') ++start;
    }
}

// Cuts the line until it fits with "..." after it.
void FitWithEllipsis(Font& font, Line* line, int32_t boxWidth, bool expandTabs) {
    // Drops characters from the end until the rest plus "..." fits. When even "..." alone is too
    // wide the line becomes just "...", and the dots are never marked.
    if (Width(font, *line, expandTabs) <= boxWidth) return;
    const std::u32string dots = U"...";
    const int32_t dotsWidth = Width(font, dots, 0, dots.size(), false);
    while (!line->text.empty() && Width(font, *line, expandTabs) + dotsWidth > boxWidth) {
        line->text.pop_back();
        line->marked.pop_back();
    }
    line->text += dots;
    line->marked.resize(line->text.size(), false);
}

}  // namespace

std::u32string DecodeUtf8(const char* text, int length) {
    std::u32string out;
    if (!text) return out;
    // A negative length means the text is NUL-terminated.
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t extra;
        char32_t cp;
        char32_t min;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t k = 1;
        // Stops at the first byte that is not a continuation byte, or at the end of input.
        for (; k <= extra && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        // Rejects truncated, overlong, out-of-range and surrogate sequences: C0 80 decodes to 0,
        // below min 0x80, so it gives one U+FFFD and skips both bytes.
        if (k <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            i += k;  // skip what was consumed, resynchronise on the next lead byte
            continue;
        }
        out.push_back(cp);
        i += k;
    }
    return out;
}

int DrawText(HDC dc, const char* text, int length, RECT* rect, uint32_t format) {
    // Returns the total height drawn or measured, and 0 when an argument is null.
    if (!dc || !rect || !text) return 0;
    Font* font = CurrentFont(dc);
    if (!font) return 0;
    const TEXTMETRIC& tm = font->Metrics();
    const bool single = (format & DT_SINGLELINE) != 0;
    const bool expandTabs = (format & DT_EXPANDTABS) != 0;
    const int32_t boxWidth = rect->right - rect->left;

    const Line all = StripPrefixes(DecodeUtf8(text, length), (format & DT_NOPREFIX) != 0);
    std::vector<Line> lines;
    if (single) {
        Line one;
        for (size_t i = 0; i < all.text.size(); ++i) {
            // DT_SINGLELINE removes CR and LF outright, without putting spaces in their place.
            if (all.text[i] == U'\r' || all.text[i] == U'\n') continue;
            one.text.push_back(all.text[i]);
            one.marked.push_back(all.marked[i]);
        }
        lines.push_back(std::move(one));
    } else {
        size_t start = 0;
        // Running to i == size closes the last paragraph, so a trailing '\n' adds a final empty
        // line.
        for (size_t i = 0; i <= all.text.size(); ++i) {
            if (i < all.text.size() && all.text[i] != U'\n') continue;
            size_t end = i;
            // A CR before the LF is dropped, so CRLF text splits like LF text.
            if (end > start && all.text[end - 1] == U'\r') --end;
            const Line para = Slice(all, start, end);
            if (format & DT_WORDBREAK) Wrap(*font, para, boxWidth, expandTabs, &lines);
            else lines.push_back(para);
            start = i + 1;
        }
    }
    // Ellipsis applies to each line after wrapping.
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
        for (Line& l : lines) FitWithEllipsis(*font, &l, boxWidth, expandTabs);

    // Every line takes one cell height: three lines at tmHeight 16 give 48.
    const int32_t height = tm.tmHeight * static_cast<int32_t>(lines.size());
    // DT_CALCRECT only moves right and bottom, to the widest line and the total height, and draws
    // nothing.
    if (format & DT_CALCRECT) {
        int32_t widest = 0;
        for (const Line& l : lines) widest = std::max(widest, Width(*font, l, expandTabs));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    Bitmap* target = dc->Target();
    if (!target) return 0;
    // The clip starts as the whole bitmap; without DT_NOCLIP it is narrowed to the rectangle.
    Clip clip{0, 0, target->Width(), target->Height()};
    if ((format & DT_NOCLIP) == 0) {
        clip.left = std::max(clip.left, rect->left);
        clip.top = std::max(clip.top, rect->top);
        clip.right = std::min(clip.right, rect->right);
        clip.bottom = std::min(clip.bottom, rect->bottom);
    }
    int32_t y = rect->top;
    // Vertical placement holds only for a single line: top 0, bottom 30 and tmHeight 16 give y =
    // 7.
    if (single && (format & DT_VCENTER)) y = rect->top + (rect->bottom - rect->top - tm.tmHeight) / 2;
    else if (single && (format & DT_BOTTOM)) y = rect->bottom - tm.tmHeight;
    for (const Line& l : lines) {
        int32_t x = rect->left;
        const int32_t w = Width(*font, l, expandTabs);
        // A line wider than the box starts left of rect->left when centred.
        if (format & DT_CENTER) x = rect->left + (boxWidth - w) / 2;
        else if (format & DT_RIGHT) x = rect->right - w;
        // An empty clip skips painting, but y still advances.
        if (clip.right > clip.left && clip.bottom > clip.top) DrawLine(dc, *font, l, x, y, clip, expandTabs);
        y += tm.tmHeight;
    }
    return height;
}

// Paints with no prefix handling and no tab expansion; (x, y) is the cell's top-left, and only the
// bitmap's bounds clip.
bool TextOut(HDC dc, int32_t x, int32_t y, const char* text, int length) {
    if (!dc || !dc->Target() || !text) return false;
    Font* font = CurrentFont(dc);
    if (!font) return false;
    Line line;
    line.text = DecodeUtf8(text, length);
    const Clip clip{0, 0, dc->Target()->Width(), dc->Target()->Height()};
    DrawLine(dc, *font, line, x, y, clip, false);
    return true;
}

bool GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size) {
    // A null dc is allowed: CurrentFont then gives the default dialog font, and cy is the cell
    // height whatever the text.
    if (!size || !text) return false;
    Font* font = CurrentFont(dc);
    if (!font) return false;
    const std::u32string s = DecodeUtf8(text, length);
    size->cx = Width(*font, s, 0, s.size(), false);
    size->cy = font->Metrics().tmHeight;
    return true;
}

bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
    // Copies the current font's metrics, which are all zero when no face could be opened.
    if (!metrics) return false;
    Font* font = CurrentFont(dc);
    if (!font) return false;
    *metrics = font->Metrics();
    return true;
}

}  // namespace vplat
