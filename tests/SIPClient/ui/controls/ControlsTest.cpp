// The windowless controls: hot-spot masks, the transparent drawing rule, button press, hot-key,
// auto-release and flashing timelines, and the slider and meter mappings, driven the way the main
// window drives them and observed through a recording sink.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "SIPClient/ui/controls/CQspButton.h"
#include "SIPClient/ui/controls/CQspHotSpotBitmapMask.h"
#include "SIPClient/ui/controls/CQspMeterBar.h"
#include "SIPClient/ui/controls/CQspScrollBar.h"
#include "SIPClient/ui/controls/QspElementClock.h"
#include "SIPClient/ui/controls/QspElementDrawing.h"
#include "SIPClient/ui/controls/TQspRect.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/Resources.h"

using namespace vplat;

namespace {

constexpr HWND kWindow = 77;
// Element id given to the buttons; the sink stores it as the first half of every press pair, while
// Values() keeps only the second half.
constexpr uint32_t kId = 5;

// Takes the main window's place as the controls' sink. Both kinds of repaint request bump one
// counter. Each reported press is kept as an (id, value) pair in arrival order. GetLinkCursor
// hands back whatever a test stored in cursor, which is 0 until then.
class RecordingSink : public IQspUIElementSink {
public:
    void RequestRepaint(HWND, bool) override { ++repaints; }
    void RequestRepaintElement(const TQspRect&, HWND) override { ++repaints; }
    void NotifyElementPressed(uint32_t id, uint32_t value) override { presses.push_back({id, value}); }
    HCURSOR GetLinkCursor(uint32_t) override { return cursor; }
    // Strips the ids so a test can compare only the order of reported values, for example {1, 0}
    // for a press followed by its release.
    std::vector<uint32_t> Values() const {
        std::vector<uint32_t> out;
        for (const auto& p : presses) out.push_back(p.second);
        return out;
    }
    std::vector<std::pair<uint32_t, uint32_t>> presses;
    int repaints = 0;
    HCURSOR cursor = 0;
};

// Current time in milliseconds as the controls see it through TestClock. Tests move it by hand, so
// delays such as the 100 ms auto-release and the flashing interval are reached exactly, without
// waiting.
uint64_t g_now = 1000;
uint64_t TestClock() { return g_now; }

// Swaps TestClock in as the element clock for each test and restores the replaced clock in
// TearDown, so the global hook does not outlive the fixture. Resetting g_now to 1000 gives every
// timeline the same starting time.
class ClockFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        // QspSetElementClock returns the clock it replaces, which is kept here for TearDown.
        m_previous = QspSetElementClock(TestClock);
    }
    void TearDown() override { QspSetElementClock(m_previous); }
    QspElementClockFn m_previous = nullptr;
};

// ---- hot-spot masks ------------------------------------------------------------------------

TEST(HotSpotMaskTest, BitsAreReadBackAndOutsideAnswersTheOutsideValue) {
    CQspHotSpotBitmapMask mask;
    // Created 13 wide and 3 high, with 1 as the answer for points outside. The case table shows
    // that inside bits start at 0: (1, 0) and (7, 1) read 0 though they are never set.
    mask.Create(13, 3, 1);
    mask.SetBit(0, 0, 1);
    mask.SetBit(8, 1, 1);
    mask.SetBit(12, 2, 1);
    mask.SetBit(13, 0, 1);  // beyond the width: ignored
    struct Case {
        int32_t x, y;
        uint8_t bit;
    } cases[] = {{0, 0, 1},  {1, 0, 0},  {8, 1, 1},  {7, 1, 0}, {12, 2, 1},
                 {11, 2, 0}, {13, 0, 1}, {-1, 0, 1}, {0, 3, 1}, {0, -1, 1}};
    // Streaming the point into the failure message tells which of the ten cases failed.
    for (const Case& c : cases) EXPECT_EQ(mask.GetBit(c.x, c.y), c.bit) << c.x << "," << c.y;
    EXPECT_TRUE(mask.HasBits());
}

TEST(HotSpotMaskTest, AWriteOfTheUniformValueKeepsNoBuffer) {
    CQspHotSpotBitmapMask mask;
    // The unset inside bits and the outside answer are both 0 here. Writing 0 changes nothing, so
    // no buffer is made, and HasBits reports whether one exists.
    mask.Create(4, 4, 0);
    mask.SetBit(1, 1, 0);
    EXPECT_FALSE(mask.HasBits());
    EXPECT_EQ(mask.GetBit(9, 9), 0);
}

TEST(HotSpotMaskTest, UniformMasksCompactAwayForAnyWidth) {
    // Widths on both sides of 8 and 16, each tried with both uniform values, check that a fully
    // uniform mask is recognised however its rows end.
    for (int32_t width : {1, 7, 8, 9, 16, 17}) {
        for (uint8_t value : {0, 1}) {
            CQspHotSpotBitmapMask mask;
            mask.Create(width, 3, 1);
            mask.SetBit(0, 0, 1);  // force a buffer, then make it uniform
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < width; ++x) mask.SetBit(x, y, value);
            // Compact drops the buffer once every bit matches. Afterwards GetBit still answers the
            // uniform value from inside, and AllOnes or AllZeros says which value it was.
            mask.Compact();
            EXPECT_FALSE(mask.HasBits()) << width << " " << int(value);
            EXPECT_EQ(mask.GetBit(0, 0), value);
            EXPECT_EQ(mask.AllOnes(), value == 1);
            EXPECT_EQ(mask.AllZeros(), value == 0);
        }
    }
    // This mask has a single set bit, in its last row and last column. Compact has to see that bit
    // to keep the buffer, so HasBits stays true.
    CQspHotSpotBitmapMask mixed;
    mixed.Create(9, 2, 1);
    mixed.SetBit(8, 1, 1);
    mixed.Compact();
    EXPECT_TRUE(mixed.HasBits());
}

// A 24-bit bottom-up BMP file of the given pixels (0x00RRGGBB).
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, const std::vector<uint32_t>& px) {
    // Each row is padded to a multiple of 4 bytes: width 3 gives (9 + 3) & ~3 = 12 bytes, and
    // width 2 gives (6 + 3) & ~3 = 8.
    const uint32_t row = static_cast<uint32_t>((w * 3 + 3) & ~3);
    // 54 bytes of headers come before the pixels: a 14-byte file header and a 40-byte info header.
    // The same 54 is written as the pixel offset at byte 10.
    const uint32_t size = 54 + row * static_cast<uint32_t>(h);
    std::vector<uint8_t> out(size, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height marks the rows as stored bottom-up, which the h - 1 - y below follows.
    put32(22, static_cast<uint32_t>(h));
    // One plane and 24 bits per pixel; the compression field is left at 0 from the zero-filled
    // buffer.
    out[26] = 1;
    out[28] = 24;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = px[static_cast<size_t>(y * w + x)];
            // Row y of the picture goes to stored row h - 1 - y, so for h = 2 the top row lands
            // second in the file.
            uint8_t* d = &out[54 + static_cast<size_t>(h - 1 - y) * row + static_cast<size_t>(x) * 3];
            // Each pixel is written blue, green, red, the reverse of the 0x00RRGGBB order of the
            // input.
            d[0] = static_cast<uint8_t>(p);
            d[1] = static_cast<uint8_t>(p >> 8);
            d[2] = static_cast<uint8_t>(p >> 16);
        }
    return out;
}

TEST(HotSpotMaskTest, LoadedFromABitmapBlackIsInsideAndBeyondTheMaskIsInside) {
    // A red byte of 0 is inside, whatever green and blue say.
    static const std::vector<uint8_t> bmp = MakeBmp(3, 2, {0x000000, 0xFFFFFF, 0x00FF00, 0x010000, 0x0000FF, 0x808080});
    // The bitmap is registered under resource id 9001 and loaded back from it. 9002 is not
    // registered here, so loading it returns null.
    RegisterResource("BITMAP", 9001, bmp.data(), bmp.size());
    CQspHotSpotBitmapMask* mask = QspLoadHotSpotMask(9001);
    ASSERT_NE(mask, nullptr);
    // Tracing the table: 0x000000, 0x00FF00 and 0x0000FF have red byte 0 and read 1. 0xFFFFFF,
    // 0x010000 and 0x808080 read 0. A point far outside, (50, 50), reads 1.
    EXPECT_EQ(mask->GetBit(0, 0), 1);
    EXPECT_EQ(mask->GetBit(1, 0), 0);
    EXPECT_EQ(mask->GetBit(2, 0), 1);
    EXPECT_EQ(mask->GetBit(0, 1), 0);
    EXPECT_EQ(mask->GetBit(1, 1), 1);
    EXPECT_EQ(mask->GetBit(2, 1), 0);
    EXPECT_EQ(mask->GetBit(50, 50), 1);
    // The caller deletes the mask it got from QspLoadHotSpotMask.
    delete mask;
    EXPECT_EQ(QspLoadHotSpotMask(9002), nullptr);
}

TEST(HotSpotMaskTest, AOneByOneMaskLeavesTheWholeButtonActiveButPossiblyItsCorner) {
    CQspHotSpotBitmapMask* mask = new CQspHotSpotBitmapMask;
    mask->Create(1, 1, 1);  // top-left pixel 0 (white in the bitmap)
    CQspButton button(nullptr, kWindow, kId, mask, false, false, true, true);
    // TQspRect is x, y, width, height, so the button spans 10..29 on both axes. The mask's one
    // pixel sits at the button's top-left, (10, 10).
    button.SetRect({10, 10, 20, 20});
    // (10, 10) is the mask's 0 pixel. (11, 10) and (29, 29) lie beyond the 1x1 mask and take its
    // outside answer, 1. (30, 29) is right of the button.
    EXPECT_FALSE(button.HitTest({10, 10}));
    EXPECT_TRUE(button.HitTest({11, 10}));
    EXPECT_TRUE(button.HitTest({29, 29}));
    EXPECT_FALSE(button.HitTest({30, 29}));
}

// ---- the transparency rule -----------------------------------------------------------------

struct Canvas {
    // A 32-bit bitmap selected into a memory dc and filled with one colour. It serves as a drawing
    // target whose pixels GetPixel can read.
    Canvas(int32_t w, int32_t h, COLORREF fill)
        : bitmap(CreateBitmap(w, h, 1, 32, nullptr)), dc(CreateCompatibleDC(nullptr)) {
        SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(fill);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    // The dc goes first so the bitmap is no longer selected into it when DeleteObject frees the
    // bitmap.
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HBITMAP bitmap;
    HDC dc;
};

TEST(TransparencyTest, WhiteLeavesTheTargetOverColourAndMonochromeScratchBitmaps) {
    // The source: white (the key), near-white and a colour.
    const uint32_t src[3] = {0xFFFFFF, 0xFEFFFF, 0x123456};
    // A 1-bit and a 32-bit scratch bitmap must give the same three pixels.
    for (bool monochromeScratch : {true, false}) {
        Canvas target(3, 1, RGB(0, 0, 200));
        // Colours a caller may have left on the dcs must not change the rule.
        SetTextColor(target.dc, RGB(255, 0, 0));
        SetBkColor(target.dc, RGB(0, 255, 0));
        HDC memory = CreateCompatibleDC(target.dc);
        SetBkColor(memory, RGB(1, 2, 3));
        HBITMAP bitmap = CreateBitmap(3, 1, 1, 32, src);
        HBITMAP scratch = CreateBitmap(3, 1, 1, monochromeScratch ? 1 : 32, nullptr);
        ASSERT_TRUE(QspDrawTransparentBitmap(target.dc, memory, bitmap, scratch, 0, 0));
        // Only exact white is transparent. Pixel 0 keeps the target's blue, while 0xFEFFFF, one
        // step off in red, is copied like any other colour.
        EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(0, 0, 200)) << monochromeScratch;
        EXPECT_EQ(GetPixel(target.dc, 1, 0), RGB(0xFE, 0xFF, 0xFF)) << monochromeScratch;
        EXPECT_EQ(GetPixel(target.dc, 2, 0), RGB(0x12, 0x34, 0x56)) << monochromeScratch;
        // The text and background colours of both dcs must read back unchanged, so whatever the
        // draw changes on them for its masking has to be restored.
        EXPECT_EQ(GetTextColor(target.dc), RGB(255, 0, 0));
        EXPECT_EQ(GetBkColor(target.dc), RGB(0, 255, 0));
        EXPECT_EQ(GetBkColor(memory), RGB(1, 2, 3));
        DeleteDC(memory);
        DeleteObject(bitmap);
        DeleteObject(scratch);
    }
}

TEST(TransparencyTest, ElementImagesDrawIconsBitmapsAndMaskedBitmaps) {
    const uint32_t src[2] = {0xFFFFFF, 0x00FF00};
    const uint32_t iconMask[2] = {0x000000, 0xFFFFFF};  // icon: left opaque, right transparent
    Canvas target(2, 1, RGB(9, 9, 9));
    HDC memory = CreateCompatibleDC(target.dc);

    HBITMAP plain = CreateBitmap(2, 1, 1, 32, src);
    QspDrawElementImage(target.dc, memory, nullptr, plain, nullptr, 0, 0, 2, 1);
    EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(255, 255, 255));  // no mask: copied as is

    Canvas target2(2, 1, RGB(9, 9, 9));
    HBITMAP scratch = CreateBitmap(2, 1, 1, 1, nullptr);
    // Passing a scratch bitmap turns on the white-is-transparent rule: the white pixel leaves 9,
    // 9, 9 and the green one is copied.
    QspDrawElementImage(target2.dc, memory, nullptr, plain, scratch, 0, 0, 2, 1);
    EXPECT_EQ(GetPixel(target2.dc, 0, 0), RGB(9, 9, 9));
    EXPECT_EQ(GetPixel(target2.dc, 1, 0), RGB(0, 255, 0));

    Canvas target3(2, 1, RGB(9, 9, 9));
    HBITMAP color = CreateBitmap(2, 1, 1, 32, src);
    HBITMAP mask = CreateBitmap(2, 1, 1, 32, iconMask);
    // On success the icon takes both bitmaps and the caller's handles are cleared to null, so they
    // are not deleted here.
    HICON icon = QspMakeIconFromBitmapAndMask(&color, &mask);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(color, nullptr);
    EXPECT_EQ(mask, nullptr);
    EXPECT_FALSE(icon->Decoded());  // the images' pixels are copied when first drawn
    // Drawn as an icon, its own mask decides. The left pixel is opaque and shows white, not
    // treated as the key colour; the right is masked out and keeps 9, 9, 9.
    QspDrawElementImage(target3.dc, memory, icon, nullptr, nullptr, 0, 0, 2, 1);
    EXPECT_EQ(GetPixel(target3.dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(target3.dc, 1, 0), RGB(9, 9, 9));

    HBITMAP lone = CreateBitmap(2, 1, 1, 32, src);
    HBITMAP none = nullptr;
    // With a null mask no icon is made, and the colour bitmap stays with the caller, which still
    // deletes it.
    EXPECT_EQ(QspMakeIconFromBitmapAndMask(&lone, &none), nullptr);
    EXPECT_NE(lone, nullptr);
    DeleteObject(lone);
    DestroyIcon(icon);
    DeleteObject(plain);
    DeleteObject(scratch);
    DeleteDC(memory);
}

// ---- buttons -------------------------------------------------------------------------------

class ButtonTest : public ClockFixture {
protected:
    // Replacing the unique_ptr deletes any earlier button, so each case starts from an unpressed
    // button with a 10x10 rectangle at the origin. The flag after byChar is autoRelease; the last
    // one is fixed at true.
    CQspButton* Make(bool latching, bool byChar, bool autoRelease = true) {
        m_button.reset(new CQspButton(&sink, kWindow, kId, nullptr, latching, byChar, autoRelease, true));
        m_button->SetRect({0, 0, 10, 10});
        return m_button.get();
    }
    RecordingSink sink;
    std::unique_ptr<CQspButton> m_button;
};

TEST_F(ButtonTest, PressAndReleaseSequences) {
    struct Step {
        char what;  // d = mouse down, u = up, m = move, t = tick
        int32_t x, y;
    };
    struct Case {
        const char* name;
        bool latching;
        std::vector<Step> steps;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"click: pressed at once, released at mouse-up", false, {{'d', 5, 5}, {'u', 5, 5}, {'t', 0, 0}}, {1, 0}},
        {"click: released at the tick when the mouse stays down",
         false,
         {{'d', 5, 5}, {'t', 0, 0}, {'u', 5, 5}},
         {1, 0}},
        {"drag out releases before the mouse-up", false, {{'d', 5, 5}, {'m', 50, 50}, {'u', 50, 50}}, {1, 0}},
        {"latching: one toggle per click, nothing on release",
         true,
         {{'d', 5, 5}, {'u', 5, 5}, {'t', 0, 0}, {'d', 5, 5}, {'u', 5, 5}},
         {1, 0}},
        {"a press outside does nothing", false, {{'d', 50, 5}, {'u', 50, 5}}, {}},
    };
    // In the second case the tick releases the press and the later mouse-up reports nothing. In
    // the latching case the first click reports 1 and the second reports 0, while ups and ticks
    // stay silent.
    for (const Case& c : cases) {
        Make(c.latching, false);
        // Clearing per case keeps each expectation to its own presses, because the sink outlives
        // the buttons that Make replaces.
        sink.presses.clear();
        for (const Step& s : c.steps) {
            // Every step, ticks included, comes 200 ms after the one before. That is past the 100
            // ms a press is held at least, so a tick after a mouse-down releases it.
            g_now += 200;
            if (s.what == 'd') m_button->OnLButtonDown({s.x, s.y});
            if (s.what == 'u') m_button->OnLButtonUp({s.x, s.y});
            if (s.what == 'm') m_button->OnMouseMove({s.x, s.y});
            if (s.what == 't') m_button->OnTimer();
        }
        EXPECT_EQ(sink.Values(), c.expected) << c.name;
    }
}

TEST_F(ButtonTest, AHeldCharacterPressesOnceUntilAKeyUpOrAnotherKeyDown) {
    // byChar makes the hot key match OnChar; modifier 0 is given with it.
    CQspButton* b = Make(false, true);
    b->SetHotKey1('5', 0);
    EXPECT_TRUE(b->OnChar('5'));
    g_now += 50;
    EXPECT_FALSE(b->OnChar('5'));  // auto-repeat
    b->OnTimer();                  // within 100 ms of the press: stays down
    EXPECT_TRUE(b->IsPressed());
    // 50 + 51 = 101 ms after the press, the tick releases the button even though the character is
    // still held.
    g_now += 51;
    b->OnTimer();
    EXPECT_FALSE(b->IsPressed());
    EXPECT_FALSE(b->OnChar('5'));  // still the same held key
    b->OnKeyUp('5', 0);
    EXPECT_TRUE(b->OnChar('5'));
    g_now += 500;
    b->OnTimer();
    b->OnKeyDown('6', 0);
    b->OnKeyDown('5', 0);  // a different key came between: the next character presses again
    EXPECT_TRUE(b->OnChar('5'));
    // The five values: press at 1000 (1), release by the tick at 1101 (0), press after the key-up
    // (1), release by the tick 500 ms later (0), and a press once another key came between (1).
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{1, 0, 1, 0, 1}));
}

TEST_F(ButtonTest, VirtualKeyHotKeysCompareTheModifierExactly) {
    // Modifier 2 must match exactly, so 3 and 0 both miss.
    CQspButton* b = Make(false, false);
    b->SetHotKey1('T', 2);
    EXPECT_FALSE(b->OnKeyDown('T', 3));  // Ctrl+Shift+T is not Ctrl+T
    EXPECT_FALSE(b->OnKeyDown('T', 0));
    EXPECT_TRUE(b->OnKeyDown('T', 2));
    EXPECT_FALSE(b->OnKeyDown('T', 2));      // held
    EXPECT_FALSE(b->OnLButtonDown({5, 5}));  // a key holds it: the mouse is ignored
    // The key-up returns true and reports the release, 0.
    EXPECT_TRUE(b->OnKeyUp('T', 2));
    EXPECT_FALSE(b->OnChar('T'));  // keys by virtual key are not characters
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{1, 0}));
}

TEST_F(ButtonTest, WithoutAutoReleaseAPressLastsUntilItsKeyGoesUp) {
    CQspButton* b = Make(false, false, false);
    b->SetHotKey1(VK_F12, 0);
    EXPECT_TRUE(b->OnKeyDown(VK_F12, 0));
    // Five ticks 450 ms apart, 2250 ms in all, leave the button down; only OnKeyUp reports the 0.
    for (int i = 0; i < 5; ++i) {
        g_now += 450;
        b->OnTimer();
    }
    EXPECT_TRUE(b->IsPressed());
    b->OnKeyUp(VK_F12, 0);
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{1, 0}));
}

TEST_F(ButtonTest, FlashingTogglesThePhaseOncePerInterval) {
    CQspButton* b = Make(true, false);
    // The latching button is shown pressed without telling the sink. Flashing with a 1000 ms
    // interval then changes only what ShowsPressed answers.
    b->SetPressed(true, false);
    b->SetFlashing(true, 1000);
    // Ticks every 450 ms from t=1000: the last toggle starts at 0, so the first tick flips.
    struct Tick {
        uint64_t now;
        bool showsPressed;
    } timeline[] = {{1450, false}, {1900, false}, {2350, false}, {2800, true},
                    {3250, true},  {3700, true},  {4150, false}};
    g_now = 1000;
    // A toggle happens at the first tick at least 1000 ms after the previous toggle, and that
    // tick's time becomes the new start. 1450 flips to unpressed; 1900 and 2350 are only 450 and
    // 900 ms on; 2800 (1350 ms on) flips back; 4150 flips again.
    for (const Tick& t : timeline) {
        g_now = t.now;
        b->OnTimer();
        EXPECT_EQ(b->ShowsPressed(), t.showsPressed) << t.now;
    }
    // Turning flashing off shows the real pressed state again.
    b->SetFlashing(false, 1000);
    EXPECT_TRUE(b->ShowsPressed());
    EXPECT_TRUE(sink.presses.empty());  // showing a state is not a press
}

TEST_F(ButtonTest, DisablingAndSettingStates) {
    CQspButton* b = Make(false, false, false);
    b->SetHotKey1('X', 0);
    b->OnKeyDown('X', 0);
    b->SetEnabled(false);  // a held press without auto-release is released and told
    EXPECT_FALSE(b->IsPressed());
    EXPECT_FALSE(b->OnLButtonDown({5, 5}));
    b->SetEnabled(true);
    // The second argument decides whether the sink is told. True reports 1, a repeat of the same
    // state reports nothing, and false releases silently, giving {1, 0, 1}.
    b->SetPressed(true, true);
    b->SetPressed(true, true);  // unchanged: nothing
    b->SetPressed(false, false);
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{1, 0, 1}));
}

TEST_F(ButtonTest, HiddenButtonsIgnoreInputAndShowNoTip) {
    CQspButton* b = Make(false, true);
    b->SetHotKey1('1', 0);
    b->SetToolTip(CLbString("One"));
    b->SetToolTipSuffix(CLbString(" (F1)"));
    // The tip is the text plus its suffix while the point is inside the 0..9 square; (11, 1) is
    // outside and gets an empty string.
    EXPECT_STREQ(b->GetToolTip({1, 1}).GetUTF8(), "One (F1)");
    EXPECT_STREQ(b->GetToolTip({11, 1}).GetUTF8(), "");
    // Once the button is hidden, the hot key, the mouse and the tip all act as if it were absent,
    // and nothing reaches the sink.
    b->SetVisible(false, false);
    EXPECT_FALSE(b->OnChar('1'));
    EXPECT_FALSE(b->OnLButtonDown({1, 1}));
    EXPECT_STREQ(b->GetToolTip({1, 1}).GetUTF8(), "");
    EXPECT_TRUE(sink.presses.empty());
}

TEST_F(ButtonTest, TheLinkCursorIsSetOverTheButton) {
    CQspButton* b = Make(false, false);
    sink.cursor = LoadCursor(IDC_HAND);
    SetCursor(LoadCursor(IDC_ARROW));
    // The sink's link cursor is set only when the move lands on the button; a move outside leaves
    // the arrow the test set.
    b->OnMouseMove({50, 50});
    EXPECT_EQ(GetCursor(), LoadCursor(IDC_ARROW));
    b->OnMouseMove({5, 5});
    EXPECT_EQ(GetCursor(), LoadCursor(IDC_HAND));
}

TEST_F(ButtonTest, PaintShowsTheImageOfTheStateAndNothingWithoutAnEntry) {
    CQspButton* b = Make(true, false);
    const uint32_t red = 0xFF0000, blue = 0x0000FF;
    // The first two bitmaps show the up and pressed states. The rectangle is cut to 1x1 to match
    // them.
    b->SetImages(CreateBitmap(1, 1, 1, 32, &red), CreateBitmap(1, 1, 1, 32, &blue), nullptr, nullptr, 0);
    b->SetRect({0, 0, 1, 1});
    Canvas target(1, 1, RGB(0, 0, 0));
    HDC memory = CreateCompatibleDC(target.dc);
    b->Paint(target.dc, memory);
    EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(255, 0, 0));
    b->SetPressed(true, false);
    b->Paint(target.dc, memory);
    EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(0, 0, 255));
    b->SetImageSet(1);  // no entry for set 1
    // The pixel is repainted first, so an untouched 7, 7, 7 proves that Paint drew nothing for the
    // missing set.
    SetPixel(target.dc, 0, 0, RGB(7, 7, 7));
    b->Paint(target.dc, memory);
    EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(7, 7, 7));
    DeleteDC(memory);
}

// ---- meter bar -----------------------------------------------------------------------------

TEST(MeterBarTest, PixelAndValueMapping) {
    CQspMeterBar meter(nullptr, kWindow, 102);
    // The track is x 0, y 100, 10 wide, 100 high, and the thumb is 5 high. The range is 0..7000,
    // with the top of the track as the maximum.
    meter.SetImages({0, 100, 10, 100}, {0, 0, 10, 5}, 0, 0, nullptr, nullptr, 0, 7000);
    struct Case {
        int32_t y;
        uint32_t value;
    } toValue[] = {{100, 7000}, {50, 7000}, {200, 0}, {300, 0}, {150, 3500}, {199, 70}, {101, 6930}};
    // PixelToValue is (200 - y) * 7000 / 100, clamped. y = 101 gives 99 * 70 = 6930; y = 50 clamps
    // to 7000 and y = 300 to 0.
    for (const Case& c : toValue) EXPECT_EQ(meter.PixelToValue(c.y), c.value) << c.y;
    Case toPixel[] = {{200, 0}, {100, 7000}, {100, 9000}, {150, 3500}, {199, 70}, {171, 2000}};
    // The results fit 100 + (7000 - value) * 100 / 7000, truncated, with the value capped at 7000.
    // 2000 gives 100 + 71 = 171, and 9000 gives 100.
    for (const Case& c : toPixel) EXPECT_EQ(meter.ValueToPixel(c.value), c.y) << c.value;
    EXPECT_EQ(meter.GetThumb().y, 200);  // placed at the minimum
}

TEST(MeterBarTest, StepsAreFivePercentOfTheRangeTruncated) {
    struct Case {
        uint32_t minimum, maximum, step;
    } cases[] = {{0, 7000, 350}, {1, 200, 9}, {0, 3000, 150}, {0, 19, 0}};
    // The step is 5 % of maximum minus minimum, truncated. The range 199 gives 9.95, which becomes
    // 9, and a range of 19 gives 0.
    for (const Case& c : cases) {
        CQspMeterBar meter(nullptr, kWindow, 102);
        meter.SetImages({0, 0, 10, 100}, {0, 0, 10, 5}, 0, 0, nullptr, nullptr, c.minimum, c.maximum);
        EXPECT_EQ(meter.Step(), c.step) << c.maximum;
    }
    RecordingSink sink;
    CQspMeterBar meter(&sink, kWindow, 102);
    meter.SetImages({0, 0, 10, 100}, {0, 0, 10, 5}, 0, 0, nullptr, nullptr, 0, 7000);
    // Passing false keeps SetValue from telling the sink, so only the steps appear in the values.
    meter.SetValue(6900, false);
    meter.StepUp();    // capped at the maximum
    meter.StepDown();  // 6650
    meter.SetValue(200, false);
    meter.StepDown();  // below one step: the minimum
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{7000, 6650, 0}));
}

TEST(MeterBarTest, LitSegmentsFollowTheLevel) {
    CQspMeterBar meter(nullptr, kWindow, 103);
    meter.SetImages({0, 0, 10, 100}, {0, 0, 10, 5}, 0, 0, nullptr, nullptr, 0, 3000);
    // Ten 8-pixel segments are stacked upward from y 90. With a range of 3000, one more segment
    // lights for each full 300 of level.
    for (int i = 0; i < 10; ++i) meter.AddSegment({0, 90 - 10 * i, 10, 8}, nullptr, nullptr);
    struct Case {
        uint32_t level, lit;
    } cases[] = {{0, 0}, {299, 0}, {300, 1}, {1500, 5}, {3000, 10}, {9000, 10}};
    // lit = level * 10 / 3000, truncated and capped at 10: 299 gives 0, 1500 gives 5 and 9000
    // gives 10.
    for (const Case& c : cases) {
        meter.SetLevel(c.level);
        EXPECT_EQ(meter.LitCount(), c.lit) << c.level;
    }
}

TEST(MeterBarTest, ClicksAndDragsSetTheThreshold) {
    RecordingSink sink;
    CQspMeterBar meter(&sink, kWindow, 102);
    // Thumb drawn centred on its position: offset -2.
    meter.SetImages({0, 100, 10, 100}, {0, 0, 10, 5}, 0, -2, nullptr, nullptr, 0, 7000);
    meter.SetValue(3500, false);
    // For value 3500 the thumb's position is 150. The -2 offset only moves where it is drawn and
    // hit, 148..152.
    EXPECT_EQ(meter.GetThumb().y, 150);
    // 180 is below the drawn thumb, so the value jumps to (200 - 180) * 70 = 1400 and the thumb
    // moves there.
    EXPECT_TRUE(meter.OnLButtonDown({5, 180}));  // in the track below the thumb: jumps there
    EXPECT_EQ(meter.GetValue(), 1400u);
    EXPECT_TRUE(meter.OnLButtonDown({5, 179}));  // on the thumb (178..182): a drag
    meter.OnMouseMove({5, 109});
    // Releasing above the track clamps the value to the maximum.
    EXPECT_TRUE(meter.OnLButtonUp({5, 90}));
    EXPECT_EQ(meter.GetValue(), 7000u);
    EXPECT_FALSE(meter.OnLButtonDown({50, 150}));
    meter.SetHasThumb(false);
    EXPECT_FALSE(meter.OnLButtonDown({5, 150}));
    // The sink got the jump, at least one drag update and the release, the last of them with 7000.
    ASSERT_GE(sink.presses.size(), 3u);
    EXPECT_EQ(sink.presses.back().second, 7000u);
}

TEST(MeterBarTest, AnEmptyRangeDrawsEmptyAndTakesNoValue) {
    RecordingSink sink;
    CQspMeterBar meter(&sink, kWindow, 102);
    // Here the minimum equals the maximum. No segment lights at any level; SetValue, StepUp and
    // clicks are all refused, and the value stays at the minimum.
    meter.SetImages({0, 0, 10, 100}, {0, 0, 10, 5}, 0, 0, nullptr, nullptr, 500, 500);
    meter.AddSegment({0, 0, 10, 8}, nullptr, nullptr);
    meter.SetLevel(9000);
    EXPECT_EQ(meter.LitCount(), 0u);
    meter.SetValue(100, true);
    meter.StepUp();
    EXPECT_FALSE(meter.OnLButtonDown({5, 50}));
    EXPECT_TRUE(sink.presses.empty());
    EXPECT_EQ(meter.GetValue(), 500u);
}

TEST(MeterBarTest, KeysStepByCharacterOrByKey) {
    RecordingSink sink;
    CQspMeterBar meter(&sink, kWindow, 102);
    meter.SetImages({0, 0, 10, 100}, {0, 0, 10, 5}, 0, 0, nullptr, nullptr, 0, 7000);
    // True takes the key from OnChar and false from OnKeyDown, so '+' arriving as a key-down is
    // ignored.
    meter.SetIncreaseKey('+', true);
    meter.SetDecreaseKey(VK_DOWN, false);
    EXPECT_TRUE(meter.OnChar('+'));
    EXPECT_FALSE(meter.OnKeyDown('+', 0));
    EXPECT_TRUE(meter.OnKeyDown(VK_DOWN, 4));  // the modifier is ignored
    EXPECT_FALSE(meter.OnKeyUp(VK_DOWN, 0));
    // The '+' steps 0 to 350, VK_DOWN steps back to 0 despite modifier 4, and the key-up is not
    // handled.
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{350, 0}));
}

// ---- scroll bar ----------------------------------------------------------------------------

TEST(ScrollBarTest, OrientationComesFromTheTrack) {
    CQspScrollBar tall(nullptr, kWindow, 100);
    // A track taller than it is wide makes the bar vertical; the last two arguments are the
    // minimum 1 and the maximum 200.
    tall.SetImages({0, 0, 12, 59}, {0, 0, 12, 9}, nullptr, nullptr, 1, 200);
    EXPECT_TRUE(tall.IsVertical());
    CQspScrollBar wide(nullptr, kWindow, 101);
    wide.SetImages({0, 0, 110, 12}, {0, 0, 10, 12}, nullptr, nullptr, 1, 200);
    EXPECT_FALSE(wide.IsVertical());
    // A new horizontal bar reads its maximum, 200, before any SetValue.
    EXPECT_EQ(wide.GetValue(), 200u);
}

TEST(ScrollBarTest, PixelAndValueMappingBothWays) {
    CQspScrollBar h(nullptr, kWindow, 100);
    h.SetImages({10, 0, 110, 12}, {0, 0, 10, 12}, nullptr, nullptr, 0, 200);  // lo 10, hi 110
    CQspScrollBar v(nullptr, kWindow, 101);
    v.SetImages({0, 10, 12, 110}, {0, 0, 12, 10}, nullptr, nullptr, 0, 200);
    struct Case {
        int32_t pixel;
        uint32_t horizontal, vertical;
    } cases[] = {{0, 0, 200}, {10, 0, 200}, {60, 100, 100}, {35, 50, 150}, {110, 200, 0}, {500, 200, 0}};
    // The thumb travels the track's length less its own, 110 - 10 = 100 pixels from x 10. value =
    // (p - 10) * 200 / 100, clamped, so 35 gives 50. The vertical bar reads the same pixels upside
    // down: 200 - 50 = 150.
    for (const Case& c : cases) {
        EXPECT_EQ(h.PixelToValue(c.pixel), c.horizontal) << c.pixel;
        EXPECT_EQ(v.PixelToValue(c.pixel), c.vertical) << c.pixel;
    }
    // The reverse mapping is 10 + value * 100 / 200 horizontally, with 300 clamped to 110.
    // Vertically it is 110 - value * 100 / 200, so 50 gives 85.
    EXPECT_EQ(h.ValueToPixel(0), 10);
    EXPECT_EQ(h.ValueToPixel(100), 60);
    EXPECT_EQ(h.ValueToPixel(300), 110);
    EXPECT_EQ(v.ValueToPixel(0), 110);
    EXPECT_EQ(v.ValueToPixel(50), 85);
    EXPECT_EQ(v.ValueToPixel(200), 10);
}

// Rectangles at the edge of the 32-bit range (from a hostile skin) saturate instead of wrapping
// round: the sanitizer build reports any overflow here.
TEST(RectTest, SumsNearTheEdgeOfTheRangeSaturate) {
    const int32_t top = INT32_MAX;
    // x + width would pass INT32_MAX, so the right and bottom edges stop at it.
    const vplat::RECT r = QspRectToRECT({top - 10, top - 10, top, top});
    EXPECT_EQ(r.right, top);
    EXPECT_EQ(r.bottom, top);
    TQspRect moved{top - 1, -top, 0, 0};
    // Each coordinate is clamped on its own: top - 1 + 100 stops at INT32_MAX, and -top - 100
    // stops at INT32_MIN.
    QspOffsetRect(&moved, 100, -100);
    EXPECT_EQ(moved.x, top);
    EXPECT_EQ(moved.y, INT32_MIN);
    TQspRect window{top - 1, top - 1, top, top};
    // A width of INT32_MAX cannot fit, so the right edge is put on the desktop's, 1024, leaving x
    // at 1024 - INT32_MAX.
    QspClampRectToDesktop(&window, vplat::RECT{0, 0, 1024, 768});
    EXPECT_EQ(window.x, 1024 - top);
    EXPECT_EQ(window.y, 768 - top);
    CQspScrollBar bar(nullptr, kWindow, 100);
    // The track ends at INT32_MAX, and the extreme pixels still clamp to 0 and 200.
    bar.SetImages({top - 20, 0, top, 12}, {0, 0, 10, 12}, nullptr, nullptr, 0, 200);
    EXPECT_EQ(bar.PixelToValue(INT32_MIN), 0u);
    EXPECT_EQ(bar.PixelToValue(top), 200u);
}

TEST(ScrollBarTest, TrackClicksStepTowardsThePointAndDragsFollowIt) {
    RecordingSink sink;
    CQspScrollBar h(&sink, kWindow, 100);
    h.SetImages({10, 0, 110, 12}, {0, 0, 10, 12}, nullptr, nullptr, 1, 200);
    h.SetValue(100, false);  // thumb at 10 + 99 * 100 / 199 = 59
    EXPECT_EQ(h.GetThumb().x, 59);
    EXPECT_TRUE(h.OnLButtonDown({100, 5}));   // right of the thumb: up one step (9)
    EXPECT_TRUE(h.OnLButtonDown({15, 5}));    // left: down
    EXPECT_FALSE(h.OnLButtonDown({15, 50}));  // outside the track
    const int32_t x = h.GetThumb().x;
    // Grabbing the thumb reports the value its pixel maps to. With the thumb at 59 that is 1 + (59
    // - 10) * 199 / 100 = 98, which is why 98 follows 100.
    EXPECT_TRUE(h.OnLButtonDown({x + 2, 5}));
    h.OnMouseMove({200, 5});
    // The drag past the track's end reports 200 on the move and again on the release.
    EXPECT_TRUE(h.OnLButtonUp({200, 5}));
    EXPECT_EQ(h.GetValue(), 200u);
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{109, 100, 98, 200, 200}));  // the grab re-reads the thumb position
}

TEST(ScrollBarTest, KeyDownStepsButIsNeverHandled) {
    RecordingSink sink;
    CQspScrollBar v(&sink, kWindow, 101);
    v.SetImages({0, 0, 12, 59}, {0, 0, 12, 9}, nullptr, nullptr, 1, 200);
    v.SetValue(100, false);
    v.SetIncreaseKey(VK_UP, false);
    v.SetDecreaseKey('-', true);
    // OnKeyDown steps 100 to 109 yet returns false; the character key '-' steps back to 100 and
    // returns true.
    EXPECT_FALSE(v.OnKeyDown(VK_UP, 0));
    EXPECT_TRUE(v.OnChar('-'));
    EXPECT_EQ(sink.Values(), (std::vector<uint32_t>{109, 100}));
}

TEST(ScrollBarTest, AnEmptyRangeOrATrackNoLargerThanTheThumbTakesNoValue) {
    RecordingSink sink;
    CQspScrollBar same(&sink, kWindow, 100);
    // Minimum equals maximum here. The next bar's track is exactly the thumb's 9 pixels, which
    // leaves the thumb no travel. Both bars refuse values and clicks.
    same.SetImages({0, 0, 12, 59}, {0, 0, 12, 9}, nullptr, nullptr, 50, 50);
    same.SetValue(10, true);
    same.StepUp();
    CQspScrollBar tight(&sink, kWindow, 101);
    tight.SetImages({0, 0, 12, 9}, {0, 0, 12, 9}, nullptr, nullptr, 1, 200);
    tight.SetValue(10, true);
    EXPECT_FALSE(tight.OnLButtonDown({5, 5}));
    EXPECT_TRUE(sink.presses.empty());
}

TEST(RectTest, ContainmentAndDesktopClamp) {
    const TQspRect r{10, 20, 5, 5};
    // Containment is half-open: {10, 20, 5, 5} holds x 10..14 and y 20..24.
    EXPECT_TRUE(QspRectContainsPoint(r, 10, 20));
    EXPECT_TRUE(QspRectContainsPoint(r, 14, 24));
    EXPECT_FALSE(QspRectContainsPoint(r, 15, 24));
    EXPECT_FALSE(QspRectContainsPoint(r, 9, 24));
    const RECT desk{0, 0, 800, 600};
    struct Case {
        TQspRect in;
        int32_t x, y;
    } cases[] = {{{-200, -200, 100, 100}, 0, 0}, {{750, 550, 100, 100}, 700, 500}, {{100, 100, 100, 100}, 100, 100}};
    // A window off the top-left moves to 0, 0. One past the bottom-right is pulled to 800 - 100,
    // 600 - 100. One inside stays where it is.
    for (const Case& c : cases) {
        TQspRect w = c.in;
        QspClampRectToDesktop(&w, desk);
        EXPECT_EQ(w.x, c.x);
        EXPECT_EQ(w.y, c.y);
    }
}

// A window opening over the phone (300 x 566 at 100, 60) goes beside it; one clear of it stays.
TEST(RectTest, AWindowOverThePhoneMovesBesideIt) {
    // The phone's right edge is 100 + 300 = 400. Windows placed to its right land at 408, an
    // 8-pixel gap, with their top at the phone's top, 60.
    const TQspRect phone{100, 60, 300, 566};
    const RECT desk{0, 0, 1024, 768};
    struct Case {
        const char* name;
        TQspRect in;
        int32_t x, y;
    } cases[] = {
        {"over the display: to the right", {275, 0, 247, 201}, 408, 60},
        {"a wide one still fits on the right", {300, 200, 400, 300}, 408, 60},
        {"clear of the phone: stays", {420, 300, 247, 201}, 420, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQspRect w = c.in;
        QspPlaceBesidePhone(&w, phone, desk);
        EXPECT_EQ(w.x, c.x);
        EXPECT_EQ(w.y, c.y);
    }
    // A phone at the right edge: the window goes to its left.
    TQspRect w{700, 100, 247, 201};
    // There is no room to the right of this phone, since 1000 + 8 + 247 > 1024, so the window goes
    // left: 700 - 8 - 247 = 445.
    QspPlaceBesidePhone(&w, TQspRect{700, 60, 300, 566}, desk);
    EXPECT_EQ(w.x, 700 - 8 - 247);
    EXPECT_EQ(w.y, 60);
}

}  // namespace
