// The main window's picture, composed in software: a 300 x 500 frame from the background and 70
// element bitmaps (plain copies, masked icons and colour-keyed transparent bitmaps, in the mix a
// skin uses) plus 6 text areas; and DrawText of 100 short strings. Target: a full frame in under
// 1 ms on one core. The shape of the frame (region from its colour key) and the inactive grey
// blend are measured beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Region.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"

namespace {

using namespace vplat;

constexpr int kWidth = 300;
constexpr int kHeight = 500;
// Pixels of this colour count as transparent: MakePicture paints borders with it, masks turn it
// white, and the region benchmark cuts it away.
constexpr COLORREF kKey = RGB(255, 0, 255);

// A bitmap with a little picture in it: a gradient with a key-coloured border of `keyBorder`.
HBITMAP MakePicture(int w, int h, uint32_t seed, int keyBorder) {
    // Each pixel inside the border gets the seed times a fixed multiplier, XORed with x*7+y*13 and
    // kept to the low 24 bits.
    HBITMAP b = CreateBitmap(w, h, 1, 32, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A keyBorder of 0 paints no key pixels, since neither x<0 nor x>=w can hold; with
            // w=24 and keyBorder=2, columns 0, 1, 22 and 23, the top two rows and the bottom two
            // rows are key.
            const bool edge = x < keyBorder || y < keyBorder || x >= w - keyBorder || y >= h - keyBorder;
            b->Set(x, y, edge ? PixelFromColor(kKey) : ((seed * 2654435761u) ^ (x * 7 + y * 13)) & 0xFFFFFF);
        }
    return b;
}

// Position and size are in frame pixels; kind picks the drawing path in Compose; mask is set only
// for Icon and Transparent elements, icon only for Icon ones.
struct Element {
    int x, y, w, h;
    enum Kind { Copy, Icon, Transparent } kind;
    HBITMAP bitmap = nullptr;
    HBITMAP mask = nullptr;  // monochrome, for the transparent sequence
    HICON icon = nullptr;
};

// Each area is drawn with one DrawText call; its font belongs to Skin's fonts list, not to the
// area.
struct TextArea {
    RECT rect;
    HFONT font;
    std::string text;
    COLORREF colour;
};

// The skin: background, 70 elements laid out in a grid over the frame, 6 text areas.
class Skin {
public:
    // frameDc keeps the frame selected for the Skin's whole lifetime, while imageDc and maskDc are
    // scratch DCs that bitmaps are selected into and taken out of again.
    Skin() {
        frame = CreateBitmap(kWidth, kHeight, 1, 32, nullptr);
        frameDc = CreateCompatibleDC(nullptr);
        SelectObject(frameDc, frame);
        background = MakePicture(kWidth, kHeight, 1, 3);
        imageDc = CreateCompatibleDC(nullptr);
        maskDc = CreateCompatibleDC(nullptr);
        for (int i = 0; i < 70; ++i) {
            Element e;
            // x = 6 + (i%7)*41 gives seven columns from 6 to 252 and y = 120 + (i/7)*36 gives ten
            // rows from 120 to 444; the widest element (48) in the last column ends at 300 and the
            // tallest (30) in the last row ends at 474, so every element fits.
            e.w = 24 + (i % 4) * 8;
            e.h = 18 + (i % 3) * 6;
            e.x = 6 + (i % 7) * 41;
            e.y = 120 + (i / 7) * 36;
            // i%3 cycles Copy, Icon, Transparent; Copy elements get no key border because they are
            // blitted whole.
            e.kind = static_cast<Element::Kind>(i % 3);
            e.bitmap = MakePicture(e.w, e.h, static_cast<uint32_t>(i + 2), e.kind == Element::Copy ? 0 : 2);
            if (e.kind != Element::Copy) {
                // Mask: white where the key colour is (transparent), as the skin's masks are.
                e.mask = CreateBitmap(e.w, e.h, 1, 1, nullptr);
                HGDIOBJ a = SelectObject(imageDc, e.bitmap);
                HGDIOBJ m = SelectObject(maskDc, e.mask);
                SetBkColor(imageDc, kKey);
                BitBlt(maskDc, 0, 0, e.w, e.h, imageDc, 0, 0, SRCCOPY);
                // Putting the previous objects back frees the element's bitmap and mask from the
                // scratch DCs before the next element selects into them.
                SelectObject(imageDc, a);
                SelectObject(maskDc, m);
            }
            if (e.kind == Element::Icon) e.icon = CreateIconFromBitmaps(e.bitmap, e.mask);
            elements.push_back(e);
        }
        fonts.push_back(CreateFont(12, FW_NORMAL, false, false, "Arial"));
        fonts.push_back(CreateFont(14, FW_BOLD, false, false, "Arial"));
        fonts.push_back(CreateFont(20, FW_BOLD, false, false, "Arial"));
        areas = {
            {{20, 30, 280, 44}, fonts[0], "Line 1: Connected", RGB(0, 0, 0)},
            {{20, 46, 280, 66}, fonts[2], "+1 555 0123 4567", RGB(20, 40, 200)},
            {{20, 68, 280, 82}, fonts[1], "Call Timer: 0:12:34", RGB(0, 0, 0)},
            {{20, 84, 280, 96}, fonts[0], "G.711 u-law", RGB(80, 80, 80)},
            {{20, 98, 150, 110}, fonts[0], "Registered", RGB(0, 128, 0)},
            {{150, 98, 280, 110}, fonts[0], "Firewall: full-cone NAT", RGB(128, 0, 0)},
        };
    }
    // The DCs go before frame and background, since frame stays selected in frameDc until
    // DeleteDC.
    ~Skin() {
        for (Element& e : elements) {
            DestroyIcon(e.icon);
            DeleteObject(e.bitmap);
            DeleteObject(e.mask);
        }
        for (HFONT f : fonts) DeleteObject(f);
        DeleteDC(imageDc);
        DeleteDC(maskDc);
        DeleteDC(frameDc);
        DeleteObject(frame);
        DeleteObject(background);
    }

    void Compose() {
        // The full-size background blit overwrites every frame pixel, so each Compose starts from
        // the same picture whatever the previous frame held.
        HGDIOBJ old = SelectObject(imageDc, background);
        BitBlt(frameDc, 0, 0, kWidth, kHeight, imageDc, 0, 0, SRCCOPY);
        for (const Element& e : elements) {
            switch (e.kind) {
            case Element::Copy:
                SelectObject(imageDc, e.bitmap);
                BitBlt(frameDc, e.x, e.y, e.w, e.h, imageDc, 0, 0, SRCCOPY);
                break;
            case Element::Icon:
                // Icons go through DrawIconEx with their own mask rather than the three-blit
                // sequence below.
                DrawIconEx(frameDc, e.x, e.y, e.icon, e.w, e.h, DI_NORMAL);
                break;
            case Element::Transparent: {
                // Invert, AND with the mask, invert: key pixels leave the frame as it is.
                SelectObject(imageDc, e.bitmap);
                HGDIOBJ m = SelectObject(maskDc, e.mask);
                // Per pixel: where the mask is white the AND keeps frame XOR image and the second
                // XOR gives the frame back; where it is black the AND clears the pixel and the
                // second XOR leaves the image.
                BitBlt(frameDc, e.x, e.y, e.w, e.h, imageDc, 0, 0, SRCINVERT);
                BitBlt(frameDc, e.x, e.y, e.w, e.h, maskDc, 0, 0, SRCAND);
                BitBlt(frameDc, e.x, e.y, e.w, e.h, imageDc, 0, 0, SRCINVERT);
                SelectObject(maskDc, m);
                break;
            }
            }
        }
        // Restores imageDc's original object so no element bitmap stays selected between frames.
        SelectObject(imageDc, old);
        // TRANSPARENT leaves the pixels between glyphs as composed instead of filling the text
        // rectangle.
        SetBkMode(frameDc, TRANSPARENT);
        for (TextArea& a : areas) {
            SelectObject(frameDc, a.font);
            SetTextColor(frameDc, a.colour);
            // DrawText gets a local copy, so the stored rect stays unchanged.
            RECT r = a.rect;
            DrawText(frameDc, a.text.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX);
        }
    }

    HBITMAP frame;
    HDC frameDc;
    HBITMAP background;
    HDC imageDc;
    HDC maskDc;
    std::vector<Element> elements;
    std::vector<HFONT> fonts;
    std::vector<TextArea> areas;
};

void BM_GuiComposeFrame(benchmark::State& state) {
    Skin skin;
    skin.Compose();  // glyphs rendered once, as after the first paint
    for (auto _ : state) {
        skin.Compose();
        // Index 300*40+30 = 12030 is row 40, column 30, inside the first text area (x 20 to 280, y
        // 30 to 44); reading it gives the compose an observed result.
        benchmark::DoNotOptimize(skin.frame->Pixels()[kWidth * 40 + 30]);
    }
    state.SetLabel("300x500, 70 bitmaps, 6 text areas");
}
BENCHMARK(BM_GuiComposeFrame)->Unit(benchmark::kMicrosecond);

void BM_GuiDrawText100(benchmark::State& state) {
    HBITMAP surface = CreateBitmap(kWidth, kHeight, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, surface);
    HFONT font = CreateFont(12, FW_NORMAL, false, false, "Arial");
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    std::vector<std::string> texts;
    // Strings are built once, outside timing; i=23 gives "Contact 23 555-013".
    for (int i = 0; i < 100; ++i) texts.push_back("Contact " + std::to_string(i) + " 555-01" + std::to_string(i % 10));
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // Two columns 140 px wide at x 4 and 154, rows 10 px apart: i=23 lands at (154, 110).
            RECT r{4 + (i % 2) * 150, (i / 2) * 10, 4 + (i % 2) * 150 + 140, (i / 2) * 10 + 12};
            DrawText(dc, texts[static_cast<size_t>(i)].c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX);
        }
        benchmark::DoNotOptimize(surface->Pixels()[10]);
    }
    state.SetLabel("100 strings, Arial 12");
    DeleteObject(font);
    DeleteDC(dc);
    DeleteObject(surface);
}
BENCHMARK(BM_GuiDrawText100)->Unit(benchmark::kMicrosecond);

void BM_GuiRegionFromFrame(benchmark::State& state) {
    HBITMAP shape = MakePicture(kWidth, kHeight, 9, 4);
    for (auto _ : state) {
        // The region is built and freed within each iteration, so handles do not accumulate and
        // every pass starts from the same bitmap.
        HRGN rgn = CreateRegionFromBitmap(shape, kKey);
        benchmark::DoNotOptimize(rgn);
        DeleteObject(rgn);
    }
    DeleteObject(shape);
}
BENCHMARK(BM_GuiRegionFromFrame)->Unit(benchmark::kMicrosecond);

void BM_GuiGreyFrame(benchmark::State& state) {
    // With keyBorder 0, no pixel has the key colour.
    HBITMAP frame = MakePicture(kWidth, kHeight, 5, 0);
    for (auto _ : state) {
        // The blend works in place, so each pass starts from the previous pass's output rather
        // than the original picture.
        BlendBitmapToGrey(frame, 128);
        benchmark::DoNotOptimize(frame->Pixels()[0]);
    }
    DeleteObject(frame);
}
BENCHMARK(BM_GuiGreyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
