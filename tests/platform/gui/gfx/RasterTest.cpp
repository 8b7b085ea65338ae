// Raster operations on small surfaces, as tables: every operation, the colour/monochrome
// conversions, the transparent-bitmap sequence, masked icons, colour keys, stretching, fills,
// the grey blend and clipping.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"

namespace {

using namespace vplat;

// A colour bitmap filled from a list of pixels (row by row), selected into its own dc.
struct Surface {
    HBITMAP bmp;
    HDC dc;
    HGDIOBJ old;
    Surface(int w, int h, std::vector<uint32_t> pixels = {}, bool mono = false)
        : bmp(CreateBitmap(w, h, 1, mono ? 1 : 32, nullptr)), dc(CreateCompatibleDC(nullptr)) {
        for (size_t i = 0; i < pixels.size(); ++i)
            bmp->Set(static_cast<int>(i) % w, static_cast<int>(i) / w, pixels[i]);
        old = SelectObject(dc, bmp);
    }
    ~Surface() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    std::vector<uint32_t> Pixels() const {
        return std::vector<uint32_t>(bmp->Pixels(), bmp->Pixels() + bmp->Width() * bmp->Height());
    }
};

struct RopCase {
    uint32_t rop;
    uint32_t dst, src, want;
};

TEST(Raster, EveryOperationOnOnePixel) {
    const RopCase cases[] = {
        {SRCCOPY, 0x112233, 0x445566, 0x445566},    {SRCINVERT, 0x0F0F0F, 0xFF00FF, 0xF00FF0},
        {SRCAND, 0x0F0F0F, 0xFF00FF, 0x0F000F},     {SRCPAINT, 0x0F0000, 0x00F000, 0x0FF000},
        {NOTSRCCOPY, 0x000000, 0x00FF00, 0xFF00FF}, {BLACKNESS, 0x123456, 0xFFFFFF, 0x000000},
        {WHITENESS, 0x123456, 0x000000, 0xFFFFFF},
    };
    for (const RopCase& c : cases) {
        Surface d(1, 1, {c.dst});
        Surface s(1, 1, {c.src});
        ASSERT_TRUE(BitBlt(d.dc, 0, 0, 1, 1, s.dc, 0, 0, c.rop)) << std::hex << c.rop;
        EXPECT_EQ(d.Pixels()[0], c.want) << std::hex << c.rop;
    }
    Surface d(1, 1);
    Surface s(1, 1);
    EXPECT_FALSE(BitBlt(d.dc, 0, 0, 1, 1, s.dc, 0, 0, 0x00BB0226));  // an operation we do not do
    EXPECT_FALSE(BitBlt(d.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(d.dc, 0, 0, 1, 1, nullptr, 0, 0, WHITENESS));  // needs no source
}

TEST(Raster, ColourToMonochromeByTheSourceBackground) {
    Surface colour(3, 1, {0xFF00FF, 0x00FF00, 0xFF00FF});
    Surface mono(3, 1, {}, true);
    SetBkColor(colour.dc, RGB(255, 0, 255));  // magenta becomes 1 (white), all else 0
    ASSERT_TRUE(BitBlt(mono.dc, 0, 0, 3, 1, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(mono.Pixels(), (std::vector<uint32_t>{kWhitePixel, 0, kWhitePixel}));
}

TEST(Raster, MonochromeToColourByTheTargetsColours) {
    Surface mono(2, 1, {kWhitePixel, 0}, true);
    Surface colour(2, 1);
    SetBkColor(colour.dc, RGB(1, 2, 3));    // bit 1
    SetTextColor(colour.dc, RGB(4, 5, 6));  // bit 0
    ASSERT_TRUE(BitBlt(colour.dc, 0, 0, 2, 1, mono.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(colour.Pixels(), (std::vector<uint32_t>{0x010203, 0x040506}));
}

// The transparent-bitmap sequence: mask from the key colour, then SRCINVERT, SRCAND with the mask,
// SRCINVERT; key pixels leave the target as it was, all others are copied.
TEST(Raster, InvertAndInvertLeavesKeyPixelsUntouched) {
    const uint32_t K = 0xFF00FF;  // key
    Surface picture(3, 3, {K, 0x111111, K, 0x222222, 0x333333, 0x444444, K, K, 0x555555});
    Surface target(3, 3, {0xA0A0A0, 0xB0B0B0, 0xC0C0C0, 0xD0D0D0, 0xE0E0E0, 0xF0F0F0, 0x0A0A0A, 0x0B0B0B, 0x0C0C0C});
    const std::vector<uint32_t> before = target.Pixels();
    Surface mask(3, 3, {}, true);
    SetBkColor(picture.dc, RGB(255, 0, 255));
    ASSERT_TRUE(BitBlt(mask.dc, 0, 0, 3, 3, picture.dc, 0, 0, SRCCOPY));
    // The target keeps its default colours: text black (bit 0), background white (bit 1).
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 3, 3, picture.dc, 0, 0, SRCINVERT));
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 3, 3, mask.dc, 0, 0, SRCAND));
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 3, 3, picture.dc, 0, 0, SRCINVERT));
    const std::vector<uint32_t> after = target.Pixels();
    const std::vector<uint32_t> pic = picture.Pixels();
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(after[i], pic[i] == K ? before[i] : pic[i]) << "pixel " << i;
}

TEST(Raster, MaskedIconOverAPattern) {
    // Checkerboard target; a 2 x 2 icon whose mask is white on the diagonal.
    Surface target(2, 2, {0x000000, 0xFFFFFF, 0xFFFFFF, 0x000000});
    Surface colour(2, 2, {0x0000FF, 0x00FF00, 0xFF0000, 0x123456});
    Surface mask(2, 2, {kWhitePixel, 0, 0, kWhitePixel}, true);
    HICON icon = CreateIconFromBitmaps(colour.bmp, mask.bmp);
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(DrawIconEx(target.dc, 0, 0, icon, 0, 0, DI_NORMAL));
    EXPECT_EQ(target.Pixels(), (std::vector<uint32_t>{0x000000, 0x00FF00, 0xFF0000, 0x000000}));
    // A colour mask works the same (white = transparent), and the icon clips at the edges.
    Surface colourMask(2, 2, {0xFFFFFF, 0xFEFEFE, 0, 0xFFFFFF});
    HICON icon2 = CreateIconFromBitmaps(colour.bmp, colourMask.bmp);
    Surface small(1, 1, {0x777777});
    ASSERT_TRUE(DrawIconEx(small.dc, -1, 0, icon2, 2, 2, DI_NORMAL));
    EXPECT_EQ(small.Pixels()[0], 0x00FF00u);  // icon pixel (1, 0): mask not pure white
    EXPECT_EQ(CreateIconFromBitmaps(colour.bmp, nullptr), nullptr);
    DestroyIcon(icon);
    DestroyIcon(icon2);
}

TEST(Raster, ColourKeyTransparentCopy) {
    Surface target(3, 1, {1, 2, 3});
    Surface source(3, 1, {0xFF00FF, 0x00AA00, 0xFF00FF});
    ASSERT_TRUE(TransparentBlt(target.dc, 0, 0, 3, 1, source.dc, 0, 0, 3, 1, RGB(255, 0, 255)));
    EXPECT_EQ(target.Pixels(), (std::vector<uint32_t>{1, 0x00AA00, 3}));
}

// A nine-segment frame: corners copied, edges and middle stretched to fill a larger window.
TEST(Raster, NineSegmentFrameByStretching) {
    // 3 x 3 source, one colour per segment.
    Surface src(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Surface dst(5, 4);
    const int ex = 2, ey = 1;  // extra width and height
    auto seg = [&](int sx, int sy, int dx, int dy, int w, int h) {
        ASSERT_TRUE(StretchBlt(dst.dc, dx, dy, w, h, src.dc, sx, sy, 1, 1, SRCCOPY));
    };
    seg(0, 0, 0, 0, 1, 1);
    seg(1, 0, 1, 0, 1 + ex, 1);
    seg(2, 0, 2 + ex, 0, 1, 1);
    seg(0, 1, 0, 1, 1, 1 + ey);
    seg(1, 1, 1, 1, 1 + ex, 1 + ey);
    seg(2, 1, 2 + ex, 1, 1, 1 + ey);
    seg(0, 2, 0, 2 + ey, 1, 1);
    seg(1, 2, 1, 2 + ey, 1 + ex, 1);
    seg(2, 2, 2 + ex, 2 + ey, 1, 1);
    EXPECT_EQ(dst.Pixels(), (std::vector<uint32_t>{1, 2, 2, 2, 3,  //
                                                   4, 5, 5, 5, 6,  //
                                                   4, 5, 5, 5, 6,  //
                                                   7, 8, 8, 8, 9}));
    // Shrinking picks the nearest source pixels.
    Surface wide(4, 1, {10, 20, 30, 40});
    Surface narrow(2, 1);
    ASSERT_TRUE(StretchBlt(narrow.dc, 0, 0, 2, 1, wide.dc, 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(narrow.Pixels(), (std::vector<uint32_t>{10, 30}));
    EXPECT_FALSE(StretchBlt(narrow.dc, 0, 0, -2, 1, wide.dc, 0, 0, 4, 1, SRCCOPY));
}

TEST(Raster, CopiesClipToBothBitmapsAndOverlapSafely) {
    Surface dst(3, 3);
    Surface src(2, 2, {1, 2, 3, 4});
    // Partly off the target's top-left, and asking for more than the source has.
    ASSERT_TRUE(BitBlt(dst.dc, -1, -1, 5, 5, src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.Pixels(), (std::vector<uint32_t>{4, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Scrolling within one bitmap (overlapping rows) moves the picture whole.
    Surface s(1, 4, {1, 2, 3, 4});
    ASSERT_TRUE(BitBlt(s.dc, 0, 1, 1, 3, s.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(s.Pixels(), (std::vector<uint32_t>{1, 1, 2, 3}));
}

TEST(Raster, FillAndFrameClip) {
    Surface s(4, 3);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT all{-5, -5, 50, 50};
    EXPECT_EQ(FillRect(s.dc, &all, red), 1);
    for (uint32_t p : s.Pixels()) EXPECT_EQ(p, 0xFF0000u);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    const RECT frame{0, 0, 4, 3};
    FrameRect(s.dc, &frame, black);
    EXPECT_EQ(s.Pixels(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0xFF0000, 0xFF0000, 0, 0, 0, 0, 0}));
    DeleteObject(red);
    DeleteObject(black);
}

TEST(Raster, GreyBlendHalvesTowardsTheLevel) {
    struct {
        uint32_t pixel, level, want;
    } cases[] = {
        {0x000000, 0, 0x000000},   {0xFFFFFF, 0, 0x7F7F7F},   {0x000000, 255, 0x7F7F7F},
        {0x102030, 100, 0x3A424A}, {0xFF0080, 999, 0xFF7FBF},  // the level is capped at 255
    };
    for (const auto& c : cases) {
        Surface s(1, 1, {c.pixel});
        ASSERT_TRUE(BlendBitmapToGrey(s.bmp, c.level));
        EXPECT_EQ(s.Pixels()[0], c.want) << std::hex << c.pixel << " " << std::dec << c.level;
    }
    Surface mono(1, 1, {}, true);
    EXPECT_FALSE(BlendBitmapToGrey(mono.bmp, 10));
}

TEST(Bitmaps, CompatibilityDepthAndSelection) {
    HDC fresh = CreateCompatibleDC(nullptr);
    // As on Windows: compatible with a memory dc that still has its stock bitmap means monochrome.
    HBITMAP mono = CreateCompatibleBitmap(fresh, 4, 4);
    HBITMAP colour = CreateCompatibleBitmap(nullptr, 4, 4);
    BITMAP info;
    ASSERT_EQ(GetObject(mono, &info), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(info.bmBitsPixel, 1);
    GetObject(colour, &info);
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(info.bmWidth, 4);
    HGDIOBJ stock = SelectObject(fresh, colour);
    ASSERT_NE(stock, nullptr);
    EXPECT_FALSE(DeleteObject(colour));  // still selected
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, colour), nullptr);  // one dc at a time
    EXPECT_EQ(SelectObject(fresh, stock), colour);
    EXPECT_TRUE(DeleteObject(colour));
    EXPECT_TRUE(DeleteObject(mono));
    DeleteDC(other);
    DeleteDC(fresh);
    EXPECT_EQ(CreateBitmap(0, 4, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);
}

TEST(Bitmaps, DibRowsAre24BitTopDownPaddedToFour) {
    // Width 3: 9 bytes of pixels + 3 pad bytes a row.
    Surface s(3, 2, {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112});
    ASSERT_EQ(DibRowBytes24(3), 12u);
    std::vector<uint8_t> rows(24, 0xEE);
    EXPECT_EQ(GetDIBits24(s.bmp, rows.data(), rows.size() - 1), 0);  // too small
    ASSERT_EQ(GetDIBits24(s.bmp, rows.data(), rows.size()), 2);
    EXPECT_EQ(rows[0], 0x03);  // blue first
    EXPECT_EQ(rows[2], 0x01);
    EXPECT_EQ(rows[9], 0x00);  // padding
    EXPECT_EQ(rows[12], 0x0C);
    rows[12] = 0xFF;
    ASSERT_EQ(SetDIBits24(s.bmp, rows.data(), rows.size()), 2);
    EXPECT_EQ(s.bmp->At(0, 1), 0x0A0BFFu);
    // The same rows make a bitmap.
    HBITMAP made = CreateBitmap(3, 2, 1, 24, rows.data());
    EXPECT_EQ(made->At(2, 1), 0x101112u);
    DeleteObject(made);
}

}  // namespace
