// Regions as masks: the shape from a colour-keyed picture, the per-pixel exclusive-or the shape
// code performs giving the same shape, combinations and hit tests.
#include <gtest/gtest.h>

#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Region.h"

namespace {

using namespace vplat;

// 3 x 3 picture, key white (W): the shape keeps the rest.
//   W . W
//   . . .
//   W . .
constexpr uint32_t W = 0xFFFFFF;
const uint32_t kPicture[9] = {W, 0x010101, W, 0, 0xFEFEFE, 0, W, 0, 0};

HBITMAP Picture() {
    HBITMAP bmp = CreateBitmap(3, 3, 1, 32, kPicture);
    return bmp;
}

TEST(Region, ThreeByThreeFromAColourKeyMask) {
    HBITMAP bmp = Picture();
    HRGN shape = CreateRegionFromBitmap(bmp, RGB(255, 255, 255));
    ASSERT_NE(shape, nullptr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(PtInRegion(shape, x, y), kPicture[y * 3 + x] != W) << x << "," << y;  // near-white stays
    EXPECT_FALSE(PtInRegion(shape, 3, 1));
    EXPECT_FALSE(PtInRegion(shape, -1, 1));
    RECT box;
    EXPECT_EQ(GetRgnBox(shape, &box), COMPLEXREGION);
    EXPECT_EQ(box.right, 3);

    // Removing each key pixel by exclusive-or with its 1 x 1 region gives the same shape.
    HRGN built = CreateRectRgn(0, 0, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            if (kPicture[y * 3 + x] == W) {
                HRGN pixel = CreateRectRgn(x, y, x + 1, y + 1);
                EXPECT_NE(CombineRgn(built, built, pixel, RGN_XOR), RGN_ERROR);
                DeleteObject(pixel);
            }
    EXPECT_TRUE(EqualRgn(built, shape));
    EXPECT_EQ(CreateRegionFromBitmap(nullptr, 0), nullptr);
    DeleteObject(built);
    DeleteObject(shape);
    DeleteObject(bmp);
}

TEST(Region, CombinationsAndKinds) {
    HRGN a = CreateRectRgn(0, 0, 4, 2);
    HRGN b = CreateRectRgn(2, 1, 6, 3);
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetRgnBox(r, nullptr), NULLREGION);
    struct {
        int mode;
        int kind;
        POINT in, out;
    } cases[] = {
        {RGN_OR, COMPLEXREGION, {5, 2}, {0, 2}},
        {RGN_AND, SIMPLEREGION, {3, 1}, {1, 1}},
        {RGN_XOR, COMPLEXREGION, {1, 1}, {3, 1}},
        {RGN_DIFF, COMPLEXREGION, {1, 1}, {2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CombineRgn(r, a, b, c.mode), c.kind) << c.mode;
        EXPECT_TRUE(PtInRegion(r, c.in.x, c.in.y)) << c.mode;
        EXPECT_FALSE(PtInRegion(r, c.out.x, c.out.y)) << c.mode;
    }
    EXPECT_EQ(CombineRgn(r, a, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(r, a));
    EXPECT_EQ(CombineRgn(r, a, b, 99), RGN_ERROR);
    OffsetRgn(r, 10, 10);
    EXPECT_TRUE(PtInRegion(r, 10, 10));
    EXPECT_FALSE(PtInRegion(r, 0, 0));
    // Taking everything away leaves a null region.
    EXPECT_EQ(CombineRgn(r, a, a, RGN_DIFF), NULLREGION);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(r);
}

TEST(Region, MaskForTheDisplay) {
    HBITMAP bmp = Picture();
    HRGN shape = CreateRegionFromBitmap(bmp, RGB(255, 255, 255));
    const std::vector<uint8_t> mask = RegionMask(shape, 3, 3);
    EXPECT_EQ(mask, (std::vector<uint8_t>{0, 1, 0, 1, 1, 1, 0, 1, 1}));
    DeleteObject(shape);
    DeleteObject(bmp);
}

}  // namespace
