// The level meter and the status bar of the audio tuning wizard as pixels. The 95-pixel meter
// at 60 percent is also compared with tests/data/wizard/level-meter-95.png; after a deliberate
// change of the look, run with VANTRO_REGENERATE_GOLDEN=1 to write it again and look at it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SIPClient/ui/wizard/QspWizardDrawing.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/PngWriter.h"

using namespace vplat;

namespace {

constexpr COLORREF kGreen = RGB(0, 255, 0), kYellow = RGB(255, 240, 0), kRed = RGB(255, 0, 0);
constexpr COLORREF kPaleGreen = RGB(208, 255, 208), kPaleYellow = RGB(255, 255, 208), kPaleRed = RGB(255, 208, 208);
constexpr COLORREF kGrey = RGB(192, 192, 192), kBlack = RGB(0, 0, 0), kCanvas = RGB(1, 2, 3);

// A canvas of one colour with a dc drawing into it.
struct Canvas {
    Canvas(int32_t width, int32_t height) {
        bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) SetPixel(dc, x, y, kCanvas);
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    COLORREF At(int32_t x, int32_t y) const { return GetPixel(dc, x, y); }
    HBITMAP bitmap;
    HDC dc;
};

TEST(LevelMeter, SegmentsSplitIntoGreenYellowAndRedByTheMetersWidth) {
    struct Case {
        int32_t width;
        int32_t count, green, yellow, red;
    };
    const Case cases[] = {
        {95, 9, 4, 3, 2},                     // red 2, yellow 3: as wide as the 91 pixels drawn
        {80, 8, 4, 3, 1},                     // red and yellow both 2: red gives one to yellow
        {40, 4, 2, 2, 0},                     // likewise with 1 and 1
        {188, 18, 9, 5, 4}, {9, 0, 0, 0, 0},  // too narrow for a segment
        {-5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const TQspMeterSegments s = QspMeterSegments(c.width);
        EXPECT_EQ(s.count, c.count) << c.width;
        EXPECT_EQ(s.green, c.green) << c.width;
        EXPECT_EQ(s.yellow, c.yellow) << c.width;
        EXPECT_EQ(s.red, c.red) << c.width;
    }
}

TEST(LevelMeter, LevelsAboveFullScaleAndNegativeOnesShowAFullMeter) {
    EXPECT_EQ(QspLevelToMeterPercent(0), 0u);
    EXPECT_EQ(QspLevelToMeterPercent(29), 0u);
    EXPECT_EQ(QspLevelToMeterPercent(1500), 50u);
    EXPECT_EQ(QspLevelToMeterPercent(3000), 100u);
    EXPECT_EQ(QspLevelToMeterPercent(3001), 100u);
    EXPECT_EQ(QspLevelToMeterPercent(static_cast<uint32_t>(-1)), 100u);
}

TEST(LevelMeter, NinetyFivePixelsShowNineSegmentsLitUpToThePercentage) {
    Canvas canvas(95, 8);
    QspDrawLevelMeter(canvas.dc, RECT{0, 0, 95, 8}, 60);  // 9 x 60 / 100: five segments lit
    // The strip is 91 pixels: framed in black, the rest of the control untouched.
    EXPECT_EQ(canvas.At(0, 0), kBlack);
    EXPECT_EQ(canvas.At(90, 7), kBlack);
    EXPECT_EQ(canvas.At(91, 4), kCanvas);
    const COLORREF expected[9] = {kGreen,      kGreen,      kGreen,   kGreen,  kYellow,
                                  kPaleYellow, kPaleYellow, kPaleRed, kPaleRed};
    for (int k = 0; k < 9; ++k) {
        const int32_t x = 1 + 10 * k;
        EXPECT_EQ(canvas.At(x, 1), expected[k]) << "segment " << k;
        EXPECT_EQ(canvas.At(x + 8, 6), expected[k]) << "segment " << k;
        if (k < 8) {
            EXPECT_EQ(canvas.At(x + 9, 4), kGrey) << "gap after segment " << k;
        }
    }

    const std::string path = VANTRO_SOURCE_DIR "/tests/data/wizard/level-meter-95.png";
    const char* regenerate = std::getenv("VANTRO_REGENERATE_GOLDEN");
    if (regenerate != nullptr && *regenerate == '1') {
        ASSERT_TRUE(WritePng(*canvas.bitmap, path));
        return;
    }
    HBITMAP kept = ReadPng(path);
    ASSERT_NE(kept, nullptr) << "no kept picture " << path << " (VANTRO_REGENERATE_GOLDEN=1 writes it)";
    ASSERT_EQ(kept->Width(), 95);
    ASSERT_EQ(kept->Height(), 8);
    int differing = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 95; ++x) differing += kept->At(x, y) != canvas.bitmap->At(x, y);
    EXPECT_EQ(differing, 0);
    DeleteObject(kept);
}

TEST(LevelMeter, FullAndEmptyMetersLightAllOrNoSegments) {
    for (uint32_t percent : {0u, 100u, 250u}) {
        Canvas canvas(95, 8);
        QspDrawLevelMeter(canvas.dc, RECT{0, 0, 95, 8}, percent);
        const bool lit = percent >= 100;
        EXPECT_EQ(canvas.At(1, 3), lit ? kGreen : kPaleGreen) << percent;
        EXPECT_EQ(canvas.At(81, 3), lit ? kRed : kPaleRed) << percent;
    }
}

TEST(WizardStatus, TheSunkenBarTakesTheRecordingColoursAndAnEmptyTextDrawsNothing) {
    TQspWizardColours colours;
    colours.foreground = RGB(0, 0, 0);
    colours.background = RGB(255, 255, 255);
    colours.recordingForeground = RGB(255, 255, 255);
    colours.recordingBackground = RGB(255, 0, 0);
    colours.shadow = RGB(128, 128, 128);
    colours.highlight = RGB(192, 192, 192);
    for (bool recording : {false, true}) {
        Canvas canvas(120, 20);
        QspDrawWizardStatus(canvas.dc, RECT{0, 0, 120, 20}, "Recording", colours, recording);
        EXPECT_EQ(canvas.At(0, 0), colours.shadow);
        EXPECT_EQ(canvas.At(0, 19), colours.shadow);
        EXPECT_EQ(canvas.At(119, 19), colours.highlight);
        EXPECT_EQ(canvas.At(119, 1), colours.highlight);
        EXPECT_EQ(canvas.At(2, 2), recording ? colours.recordingBackground : colours.background);
        // Some text is drawn in the middle, in the foreground colour.
        const COLORREF ink = recording ? colours.recordingForeground : colours.foreground;
        int inked = 0;
        for (int32_t y = 2; y < 18; ++y)
            for (int32_t x = 20; x < 100; ++x) inked += canvas.At(x, y) == ink;
        EXPECT_GT(inked, 10) << recording;
    }
    Canvas empty(120, 20);
    QspDrawWizardStatus(empty.dc, RECT{0, 0, 120, 20}, "", colours, true);
    EXPECT_EQ(empty.At(0, 0), kCanvas);
    EXPECT_EQ(empty.At(60, 10), kCanvas);
}

}  // namespace
