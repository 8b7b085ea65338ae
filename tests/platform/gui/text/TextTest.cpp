// Text: face substitution and metrics, extents, DrawText layout (wrapping, centring, clipping,
// fitting with "...", prefixes), UTF-8 decoding and fallback to a face that has the glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"

namespace {

using namespace vplat;

constexpr uint32_t kPaper = 0xFFFFFF;

// A white surface with a font selected, black text, transparent background.
struct Page {
    HBITMAP bmp;
    HDC dc;
    HGDIOBJ oldBmp;
    HFONT font;
    Page(int w, int h, HFONT f) : bmp(CreateBitmap(w, h, 1, 32, nullptr)), dc(CreateCompatibleDC(nullptr)), font(f) {
        oldBmp = SelectObject(dc, bmp);
        std::fill(bmp->Pixels(), bmp->Pixels() + w * h, kPaper);
        SelectObject(dc, font);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
    }
    ~Page() {
        SelectObject(dc, oldBmp);
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    // The rectangle holding every inked pixel; empty when nothing was drawn.
    RECT Ink() const {
        RECT r{bmp->Width(), bmp->Height(), 0, 0};
        for (int y = 0; y < bmp->Height(); ++y)
            for (int x = 0; x < bmp->Width(); ++x)
                if (bmp->At(x, y) != kPaper) {
                    r.left = std::min(r.left, x);
                    r.top = std::min(r.top, y);
                    r.right = std::max(r.right, x + 1);
                    r.bottom = std::max(r.bottom, y + 1);
                }
        return r;
    }
    std::vector<uint32_t> Pixels() const {
        return std::vector<uint32_t>(bmp->Pixels(), bmp->Pixels() + bmp->Width() * bmp->Height());
    }
};

struct FontOwner {
    HFONT f;
    FontOwner(int h, const char* face, int weight = 0, bool italic = false, bool underline = false)
        : f(CreateFont(h, weight, italic, underline, face)) {}
    ~FontOwner() { DeleteObject(f); }
};

TEST(Fonts, WindowsFacesMapToMetricCompatibleOnes) {
    const struct {
        const char* windows;
        const char* family;
    } cases[] = {{"Arial", "Liberation Sans"},
                 {"Courier New", "Liberation Mono"},
                 {"MS Shell Dlg", "Liberation Sans"},
                 {"MS Sans Serif", "Liberation Sans"}};
    for (const auto& c : cases) {
        EXPECT_EQ(SubstituteFace(c.windows), c.family);
        FontOwner f(12, c.windows);
        ASSERT_NE(f.f, nullptr) << c.windows;
        EXPECT_EQ(f.f->FamilyUsed(), c.family) << c.windows;
    }
    // An unknown face still gives a usable font (fontconfig's fallback).
    FontOwner other(12, "No Such Face Anywhere");
    ASSERT_NE(other.f, nullptr);
    EXPECT_FALSE(other.f->FamilyUsed().empty());
}

TEST(Fonts, PositiveHeightIsTheCellHeight) {
    for (int h : {8, 12, 14, 20}) {
        FontOwner f(h, "Arial");
        const TEXTMETRIC& tm = f.f->Metrics();
        EXPECT_EQ(tm.tmHeight, h);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, h);
        EXPECT_GT(tm.tmAscent, tm.tmDescent);
        EXPECT_GT(tm.tmAveCharWidth, 0);
        EXPECT_GE(tm.tmInternalLeading, 0);
    }
    // A negative height is the em size: the cell comes out taller.
    FontOwner em(-12, "Arial");
    EXPECT_GT(em.f->Metrics().tmHeight, 12);
    FontOwner bold(14, "Courier New", FW_BOLD, true, true);
    EXPECT_EQ(bold.f->Metrics().tmWeight, FW_BOLD);
    EXPECT_EQ(bold.f->Metrics().tmItalic, 1);
    EXPECT_EQ(bold.f->Metrics().tmUnderlined, 1);
    // A monospaced face: every digit as wide as 'W'.
    EXPECT_EQ(bold.f->GlyphFor(U'1').advance, bold.f->GlyphFor(U'W').advance);
}

// Fonts of one face in several sizes and styles read one mapping of each font file: every mapping
// counts whole in the program's resident size.
TEST(Fonts, FacesOfOneFileShareOneMapping) {
    std::vector<std::unique_ptr<FontOwner>> fonts;
    for (int h : {8, 11, 12, 14, 20}) {
        fonts.push_back(std::make_unique<FontOwner>(h, "Arial"));
        fonts.push_back(std::make_unique<FontOwner>(h, "Arial", FW_BOLD));
    }
    for (const auto& f : fonts) {
        ASSERT_NE(f->f, nullptr);
        EXPECT_GT(f->f->GlyphFor(U'8').advance, 0);  // glyphs read through the mapping
    }
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> fontFiles;
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("LiberationSans", at) != std::string::npos)
            fontFiles.push_back(line.substr(at));
    }
    const std::set<std::string> distinct(fontFiles.begin(), fontFiles.end());
    EXPECT_FALSE(distinct.empty());
    EXPECT_EQ(fontFiles.size(), distinct.size()) << "a font file is mapped more than once";
}

bool FontFileMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(".ttf") != std::string::npos || line.find("/fontconfig/") != std::string::npos) return true;
    return false;
}

// What AFontLoadsNothingUntilItIsUsed checks, in a process of its own; how many checks failed
// (each told on stderr).
int LazyFontScenario() {
    int failed = 0;
    auto check = [&failed](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failed;
        }
    };
    HFONT unused = CreateFont(12, FW_BOLD, false, false, "Arial");
    HFONT later = CreateFont(14, FW_NORMAL, true, true, "Courier New");
    check(unused != nullptr && later != nullptr, "fonts are made");
    check(later->Underlined() && later->RequestedFace() == "Courier New", "the request is kept");
    check(!FontFileMapped(), "no font file or font cache is read while nothing is measured");
    DeleteObject(unused);
    check(!FontFileMapped(), "a font never used opens nothing when deleted");
    check(later->Metrics().tmHeight == 14 && later->Metrics().tmItalic == 1, "the first measure opens the face");
    check(later->FamilyUsed() == "Liberation Mono", "the face asked for is the one opened");
    check(FontFileMapped(), "the face's file is read once used");
    DeleteObject(later);
    return failed;
}

// A headless phone makes its skin's fonts but never draws: a font finds and opens its face at
// its first measure or glyph, so until then no font file, cache or configuration is read. Run in
// a fresh process: the other tests here have opened fonts already.
TEST(Fonts, AFontLoadsNothingUntilItIsUsed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(LazyFontScenario()), ::testing::ExitedWithCode(0), "");
}

TEST(Text, ExtentOfTheCallTimerInArial12) {
    FontOwner f(12, "Arial");
    Page page(200, 20, f.f);
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32(page.dc, "Call Timer: 0:00:00", -1, &size));
    EXPECT_EQ(size.cy, 12);
    // Arial's advances (units of 2048) total 17301 for this text; at a 12-pixel cell (win ascent
    // 1854 + descent 434) that is 90.7 pixels, each glyph's hinted advance whole pixels.
    EXPECT_GE(size.cx, 86);
    EXPECT_LE(size.cx, 96);
    // The extent is the sum of the parts, and the ink stays within it.
    SIZE a, b;
    GetTextExtentPoint32(page.dc, "Call Timer: ", -1, &a);
    GetTextExtentPoint32(page.dc, "0:00:00", -1, &b);
    EXPECT_EQ(a.cx + b.cx, size.cx);
    ASSERT_TRUE(TextOut(page.dc, 0, 0, "Call Timer: 0:00:00", -1));
    const RECT ink = page.Ink();
    EXPECT_LT(ink.left, 3);
    EXPECT_LE(ink.right, size.cx + 1);
    EXPECT_GE(ink.right, size.cx - 4);
    EXPECT_LE(ink.bottom, 12);
}

TEST(Text, WordWrappedCentredTextInTheMessageArea) {
    FontOwner f(14, "Arial");
    // The message window's area: 175 x 136 at (15, 51) in a 202 x 201 window.
    Page page(202, 201, f.f);
    const RECT area{15, 51, 15 + 175, 51 + 136};
    const char* text = "Your account balance is low. Please visit our web site to add credit before your next call.";
    RECT calc = area;
    const int height = DrawText(page.dc, text, -1, &calc, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    EXPECT_GT(height, 14);  // more than one line
    EXPECT_EQ(height % 14, 0);
    EXPECT_LE(calc.right, area.right);
    EXPECT_EQ(calc.bottom, area.top + height);
    EXPECT_EQ(page.Ink().right, 0);  // measuring draws nothing

    RECT box = area;
    EXPECT_EQ(DrawText(page.dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_NOPREFIX), height);
    const RECT ink = page.Ink();
    // Inside the box, starting at its top (DT_VCENTER applies to single lines only), centred.
    EXPECT_GE(ink.left, area.left);
    EXPECT_LE(ink.right, area.right);
    EXPECT_GE(ink.top, area.top);
    EXPECT_LE(ink.bottom, area.top + height);
    EXPECT_LE(std::abs((ink.left - area.left) - (area.right - ink.right)), 4);

    // A single word wider than the box overflows on its own line; drawing still clips to the box.
    Page narrow(60, 40, f.f);
    RECT small{10, 0, 40, 40};
    EXPECT_EQ(DrawText(narrow.dc, "Supercalifragilistic", -1, &small, DT_WORDBREAK), 14);
    const RECT cut = narrow.Ink();
    EXPECT_GE(cut.left, 10);
    EXPECT_LE(cut.right, 40);
}

TEST(Text, FittedCaptionEndsInEllipsis) {
    FontOwner f(12, "Arial");
    const char* caption = "Incoming call from a caller with a long name";
    const int width = 90;
    Page fitted(120, 14, f.f);
    RECT r{0, 0, width, 14};
    DrawText(fitted.dc, caption, -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    EXPECT_LE(fitted.Ink().right, width);
    // The same picture as the longest prefix that fits with "..." drawn plainly.
    std::string prefix = caption;
    SIZE s, dots;
    GetTextExtentPoint32(fitted.dc, "...", -1, &dots);
    for (;;) {
        GetTextExtentPoint32(fitted.dc, prefix.c_str(), -1, &s);
        if (s.cx + dots.cx <= width) break;
        prefix.pop_back();
    }
    ASSERT_FALSE(prefix.empty());
    Page plain(120, 14, f.f);
    RECT r2{0, 0, width, 14};
    DrawText(plain.dc, (prefix + "...").c_str(), -1, &r2, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(fitted.Pixels(), plain.Pixels());
    // Text that fits is left alone.
    Page shortText(120, 14, f.f), shortPlain(120, 14, f.f);
    RECT r3{0, 0, width, 14}, r4{0, 0, width, 14};
    DrawText(shortText.dc, "Hi", -1, &r3, DT_SINGLELINE | DT_END_ELLIPSIS);
    DrawText(shortPlain.dc, "Hi", -1, &r4, DT_SINGLELINE);
    EXPECT_EQ(shortText.Pixels(), shortPlain.Pixels());
}

TEST(Text, LayoutFlags) {
    FontOwner f(12, "Arial");
    Page page(100, 40, f.f);
    // Vertical centring of a single line; right alignment.
    RECT box{0, 0, 100, 40};
    DrawText(page.dc, "Hold", -1, &box, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    RECT ink = page.Ink();
    EXPECT_GE(ink.top, 14);
    EXPECT_LE(ink.bottom, 26);
    EXPECT_GE(ink.right, 97);

    // Prefixes: "&File" draws "File" with an underline under F; DT_NOPREFIX draws the '&'.
    SIZE withAmp, plainSize;
    GetTextExtentPoint32(page.dc, "&File", -1, &withAmp);
    GetTextExtentPoint32(page.dc, "File", -1, &plainSize);
    Page pre(100, 14, f.f), bare(100, 14, f.f);
    RECT a{0, 0, 100, 14}, b{0, 0, 100, 14};
    DrawText(pre.dc, "&File", -1, &a, DT_SINGLELINE);
    DrawText(bare.dc, "File", -1, &b, DT_SINGLELINE);
    EXPECT_NE(pre.Pixels(), bare.Pixels());  // the underline
    RECT calc{0, 0, 100, 14};
    DrawText(pre.dc, "&File", -1, &calc, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(calc.right, plainSize.cx);
    calc = RECT{0, 0, 100, 14};
    DrawText(pre.dc, "&File", -1, &calc, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    EXPECT_EQ(calc.right, withAmp.cx);

    // Line breaks count unless DT_SINGLELINE.
    RECT lines{0, 0, 100, 100};
    EXPECT_EQ(DrawText(page.dc, "one\r\ntwo\nthree", -1, &lines, DT_CALCRECT), 36);
    lines = RECT{0, 0, 100, 100};
    EXPECT_EQ(DrawText(page.dc, "one\r\ntwo", -1, &lines, DT_CALCRECT | DT_SINGLELINE), 12);

    // An opaque background fills the text's cell.
    Page opaque(60, 12, f.f);
    SetBkMode(opaque.dc, OPAQUE);
    SetBkColor(opaque.dc, RGB(0, 0, 255));
    TextOut(opaque.dc, 0, 0, "ii", -1);
    EXPECT_EQ(opaque.bmp->At(0, 0), 0x0000FFu);
    EXPECT_EQ(opaque.bmp->At(59, 0), kPaper);
}

TEST(Text, Utf8DecodingRefusesMalformedBytes) {
    EXPECT_EQ(DecodeUtf8("a\xC3\xA9", -1), std::u32string(U"a\u00E9"));
    EXPECT_EQ(DecodeUtf8("\xE4\xB8\xAD", -1), std::u32string(U"\u4E2D"));
    EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80", -1), std::u32string(U"\U0001F600"));
    const struct {
        const char* bytes;
        std::u32string want;
    } bad[] = {
        {"\xC3", U"\uFFFD"},          // cut short
        {"\xC0\xAF", U"\uFFFD"},      // overlong
        {"\xED\xA0\x80", U"\uFFFD"},  // surrogate
        {"\xFF"
         "a",
         U"\uFFFDa"},  // not a lead byte
        {"\xE4\xB8"
         "b",
         U"\uFFFDb"},  // resynchronises on the next character
    };
    for (const auto& c : bad) EXPECT_EQ(DecodeUtf8(c.bytes, -1), c.want) << c.bytes;
    EXPECT_EQ(DecodeUtf8("abc", 2), std::u32string(U"ab"));
}

TEST(Text, AccentsAndCjkFallBackToAFaceThatHasThem) {
    FontOwner f(14, "Arial");
    // Accented Latin is in the face itself.
    EXPECT_EQ(f.f->FamilyFor(U'\u00E9'), "Liberation Sans");
    EXPECT_EQ(f.f->FamilyFor(U'\u00F1'), "Liberation Sans");
    // CJK comes from another face, and draws a real glyph rather than the missing-glyph box.
    const std::string cjk = f.f->FamilyFor(U'\u4E2D');
    EXPECT_NE(cjk, "Liberation Sans");
    const Glyph& zhong = f.f->GlyphFor(U'\u4E2D');
    const Glyph& missing = f.f->GlyphFor(U'\U0010FFFD');  // private use: no face has it
    EXPECT_GT(zhong.advance, 0);
    EXPECT_FALSE(zhong.coverage == missing.coverage && zhong.width == missing.width);

    // A caller name mixing both draws every character.
    Page page(200, 14, f.f);
    RECT r{0, 0, 200, 14};
    DrawText(page.dc, "Jos\xC3\xA9 \xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    SIZE ascii;
    GetTextExtentPoint32(page.dc, "Jos\xC3\xA9 ", -1, &ascii);
    RECT right = page.Ink();
    EXPECT_GT(right.right, ascii.cx + 2 * 10);  // the three ideographs are wide
}

}  // namespace
