// The skin generator: a host program the build runs. It reads the built-in skin's INI sections and
// draws every bitmap the element table, the meters and the window name, at the sizes of those same
// rectangles, with the program's own graphics and text code. It writes each bitmap as a BMP file
// and a C++ source that compiles them into the program as "BITMAP" resources.
//
//   vantro_skin_generator <ini file>... <output folder>
// (the INI files in the order the program loads them: a later value wins).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SIPClient/ui/skin/QspElementTable.h"
#include "SIPClient/ui/skin/generator/QspSkinGlyphs.h"
#include "SIPClient/ui/skin/generator/QspSkinPainter.h"
#include "SIPClient/ui/skin/generator/QspSkinResourceWriter.h"
#include "platform/gui/gfx/GdiObjects.h"

using namespace skingen;
using vplat::Bitmap;

namespace {

// ---- the INI sections ------------------------------------------------------------------------

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::map<std::string, std::string> g_ini;

bool LoadIni(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = Lower(line.substr(1, line.find(']') - 1));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        g_ini[section + ":" + Lower(Trim(line.substr(0, eq)))] = value;
    }
    return true;
}

int Int(const std::string& section, const char* key) {
    auto it = g_ini.find(Lower(section) + ":" + Lower(key));
    return it == g_ini.end() ? 0 : std::atoi(it->second.c_str());
}

Box RectOf(const std::string& section) {
    return Box{static_cast<float>(Int(section, "x")), static_cast<float>(Int(section, "y")),
               static_cast<float>(Int(section, "width")), static_cast<float>(Int(section, "height"))};
}

// ---- palette ---------------------------------------------------------------------------------

struct Palette {
    Rgb body, bodyEdge, title;
    Rgb keyTop, keyBottom, keyEdge;
    Rgb accentTop, accentBottom;
    Rgb text, subText, dimText;
    Rgb lcdTop, lcdBottom, lcdEdge, lcdText, lcdAmber;
    Rgb greenTop, greenBottom, redTop, redBottom, amber, teal;
    Rgb groove, ledOff;
};

const Palette kMain{Hex(0x20262E), Hex(0x3A4450), Hex(0x262D36), Hex(0x3B4553), Hex(0x2D3540), Hex(0x4C5868),
                    Hex(0x3D92F2), Hex(0x2366CB), Hex(0xEEF3F7), Hex(0x9CAEBF), Hex(0x6F8091), Hex(0x12303D),
                    Hex(0x0A1D26), Hex(0x2A5868), Hex(0x8FD3F4), Hex(0xFFC857), Hex(0x35C97D), Hex(0x21965A),
                    Hex(0xEF5B60), Hex(0xC4373C), Hex(0xFFB020), Hex(0x1FB5A8), Hex(0x14191F), Hex(0x2B333D)};
// The alternative colour: the same phone in plum.
const Palette kAlternative{Hex(0x2A2330), Hex(0x4A3D55), Hex(0x31283A), Hex(0x4A3D58), Hex(0x382E44), Hex(0x5C4D6B),
                           Hex(0xB56CF0), Hex(0x8446C2), Hex(0xF5F0F8), Hex(0xB7A6C4), Hex(0x85749A), Hex(0x2A1E36),
                           Hex(0x1A1224), Hex(0x5A4470), Hex(0xE0B8F7), Hex(0xFFC857), Hex(0x35C97D), Hex(0x21965A),
                           Hex(0xEF5B60), Hex(0xC4373C), Hex(0xFFB020), Hex(0x1FB5A8), Hex(0x1A141F), Hex(0x382E44)};

// ---- bitmaps ---------------------------------------------------------------------------------

std::map<uint32_t, std::unique_ptr<Bitmap>> g_out;
// "ICON" resources: one BMP with the image above its mask (white = transparent).
std::map<uint32_t, std::unique_ptr<Bitmap>> g_icons;
std::unique_ptr<Bitmap> g_background;
int g_errors = 0;

std::unique_ptr<Bitmap> NewBitmap(int32_t w, int32_t h, uint32_t fill) {
    auto b = std::make_unique<Bitmap>(w, h, false);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b->Set(x, y, fill);
    return b;
}

// A copy of the main background under the rectangle, so opaque images sit seamlessly on it.
std::unique_ptr<Bitmap> Underlay(Box r) {
    const int32_t w = static_cast<int32_t>(r.w), h = static_cast<int32_t>(r.h);
    auto b = NewBitmap(w, h, Pixel(kMain.body));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = static_cast<int32_t>(r.x) + x, sy = static_cast<int32_t>(r.y) + y;
            if (sx >= 0 && sy >= 0 && sx < g_background->Width() && sy < g_background->Height())
                b->Set(x, y, g_background->At(sx, sy));
        }
    return b;
}

void Put(uint32_t id, std::unique_ptr<Bitmap> bmp) {
    if (id == 0) return;
    auto it = g_out.find(id);
    if (it != g_out.end()) {
        if (it->second->Width() != bmp->Width() || it->second->Height() != bmp->Height()) {
            std::fprintf(stderr, "bitmap %u is asked for in two sizes\n", id);
            ++g_errors;
        }
        return;  // the first drawing of a shared image stands
    }
    g_out[id] = std::move(bmp);
}

// A shape mask: black inside the rounded box, white outside (for hot spots and icon masks).
std::unique_ptr<Bitmap> ShapeMask(int32_t w, int32_t h, float radius) {
    auto b = NewBitmap(w, h, 0xFFFFFF);
    const Box box{0, 0, static_cast<float>(w), static_cast<float>(h)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (InRoundRect(box, radius, x + 0.5f, y + 0.5f)) b->Set(x, y, 0);
    return b;
}

Box Local(Box r) { return Box{0, 0, r.w, r.h}; }

// ---- key faces -------------------------------------------------------------------------------

using Face = EQspElementFace;

void KeyFace(Bitmap& b, Box box, float radius, Face face, const Palette& p = kMain) {
    switch (face) {
    case Face::Key:
        FillRoundRect(b, box, radius, p.keyTop, p.keyBottom);
        StrokeRoundRect(b, box, radius, 1, p.keyEdge, 0.9f);
        // A thin top light: the key looks raised.
        FillRoundRect(b, Box{box.x + 2, box.y + 1, box.w - 4, 1}, 0, Mix(p.keyTop, p.text, 0.18f),
                      Mix(p.keyTop, p.text, 0.18f), 0.8f);
        break;
    case Face::Accent:
        FillRoundRect(b, box, radius, p.accentTop, p.accentBottom);
        StrokeRoundRect(b, box, radius, 1, Mix(p.accentTop, p.text, 0.3f), 0.8f);
        break;
    case Face::Danger:
    case Face::Red:
        FillRoundRect(b, box, radius, p.redTop, p.redBottom);
        StrokeRoundRect(b, box, radius, 1, Mix(p.redTop, p.text, 0.25f), 0.7f);
        break;
    case Face::Green:
        FillRoundRect(b, box, radius, p.greenTop, p.greenBottom);
        StrokeRoundRect(b, box, radius, 1, Mix(p.greenTop, p.text, 0.25f), 0.7f);
        break;
    case Face::Amber:
        FillRoundRect(b, box, radius, p.amber, Mix(p.amber, Hex(0x000000), 0.2f));
        break;
    case Face::Teal:
        FillRoundRect(b, box, radius, p.teal, Mix(p.teal, Hex(0x000000), 0.2f));
        break;
    case Face::Outline:
        FillRoundRect(b, box, radius, p.body, p.body);
        StrokeRoundRect(b, box, radius, 1, p.keyEdge);
        break;
    case Face::Lcd:
        FillRoundRect(b, box, radius, Mix(p.lcdTop, p.lcdAmber, 0.08f), Mix(p.lcdBottom, p.lcdAmber, 0.08f));
        StrokeRoundRect(b, box, radius, 1, p.lcdAmber, 0.85f);
        break;
    case Face::LcdOn:
        FillRoundRect(b, box, radius, p.lcdAmber, Mix(p.lcdAmber, Hex(0x000000), 0.15f));
        break;
    }
}

// ---- the dial pad ----------------------------------------------------------------------------

const char* const kLetters[12] = {"+", "", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "", ""};
const char* const kDigits[12] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"};

void DialKey(Bitmap& b, Box box, uint32_t index, bool pressed) {
    KeyFace(b, box, 9, pressed ? Face::Accent : Face::Key);
    const Rgb digit = kMain.text;
    const Rgb letters = pressed ? Mix(kMain.text, kMain.accentTop, 0.25f) : kMain.subText;
    const bool hasLetters = kLetters[index][0] != 0;
    const float digitY = hasLetters ? box.y + 2 : box.y + 1;
    const int size = (index == 10) ? 28 : 22;
    DrawLabel(b, Box{box.x, digitY, box.w, hasLetters ? box.h - 13 : box.h}, kDigits[index], size, true, digit);
    if (hasLetters) DrawLabel(b, Box{box.x, box.y + box.h - 16, box.w, 12}, kLetters[index], 10, false, letters);
}

// ---- the background --------------------------------------------------------------------------

std::unique_ptr<Bitmap> Background(const Palette& p, bool hookOff) {
    const Box win = RectOf("background");
    auto b = NewBitmap(static_cast<int32_t>(win.w), static_cast<int32_t>(win.h), 0xFFFFFF);
    const Box body{0, 0, win.w, win.h};
    FillRoundRect(*b, body, 18, p.body, p.body);
    // The title band fades into the body, so its own lower corners vanish.
    FillRoundRect(*b, Box{0, 0, win.w, 48}, 18, p.title, p.body);
    StrokeRoundRect(*b, body, 18, 1.2f, p.bodyEdge);
    FillRoundRect(*b, Box{14, 30, win.w - 28, 1}, 0, p.bodyEdge, p.bodyEdge, 0.6f);

    // The display.
    const Box lcd{12, 36, win.w - 24, 108};
    FillRoundRect(*b, lcd, 9, p.lcdTop, p.lcdBottom);
    StrokeRoundRect(*b, lcd, 9, 1, p.lcdEdge);
    FillRoundRect(*b, Box{lcd.x + 8, lcd.y + 1.5f, lcd.w - 16, 1}, 0, p.lcdEdge, p.lcdEdge, 0.5f);

    // The dial pad keys (their normal state is part of the background).
    for (uint32_t i = 0; i < 12; ++i) DialKey(*b, RectOf(g_QspElementTable[i].name), i, false);

    // Meter grooves with their dark segments, slider grooves, and the speaker's mark.
    for (const char* meter : {"microphone_meter_area", "speaker_meter_area"}) {
        const Box m = RectOf(meter);
        FillRoundRect(*b, m, 4, p.groove, p.groove);
    }
    for (const STQspLedRecord& led : g_QspLedRecords) FillRoundRect(*b, RectOf(led.section), 2, p.ledOff, p.ledOff);
    for (const char* area : {"microphone_area", "speaker_area"}) {
        const Box a = RectOf(area);
        FillRoundRect(*b, Box{a.x + 2, a.y + a.h / 2 - 2, a.w - 4, 4}, 2, p.groove, p.groove);
        for (int t = 0; t <= 4; ++t)
            FillRoundRect(*b, Box{a.x + 4 + (a.w - 8) * t / 4.0f, a.y + a.h - 1, 1, 2}, 0, p.dimText, p.dimText, 0.7f);
    }
    const Box spk = RectOf("speaker_area");
    Speaker(*b, spk.x - 13, spk.y + spk.h / 2, p.subText);
    if (hookOff) {
        FillRoundRect(*b, Box{124, 8, 70, 16}, 8, p.greenTop, p.greenBottom);
        DrawLabel(*b, Box{124, 8, 70, 16}, "OFF HOOK", 10, true, p.text);
    }
    return b;
}

std::unique_ptr<Bitmap> RegionMask() {
    const Box win = RectOf("background");
    return ShapeMask(static_cast<int32_t>(win.w), static_cast<int32_t>(win.h), 18);
}

// ---- elements --------------------------------------------------------------------------------

// How each element looks is its row's look: the painter that draws it, the faces of its normal
// and pressed images and its label (labelled keys, call keys, links, codecs).
using Paint = EQspElementPaint;
using Look = STQspElementLook;

// Keys with a display face have tighter corners.
float Radius(const Look& look) { return look.face == Face::Lcd ? 5 : 7; }

Rgb LabelColour(Face f) {
    switch (f) {
    case Face::Lcd:
        return kMain.lcdAmber;
    case Face::LcdOn:
        return Hex(0x1A1A1A);
    case Face::Amber:
        return Hex(0x2A1F05);
    case Face::Outline:
        return kMain.subText;
    default:
        return kMain.text;
    }
}

// A label; "|" splits it over two lines.
void KeyLabel(Bitmap& b, Box r, const char* label, int size, Rgb colour) {
    const char* bar = std::strchr(label, '|');
    if (!bar) {
        DrawLabel(b, r, label, size, true, colour);
        return;
    }
    const float half = r.h / 2;
    DrawLabel(b, Box{r.x, r.y + 2, r.w, half - 1}, std::string(label, bar), 9, true, colour);
    DrawLabel(b, Box{r.x, r.y + half - 1, r.w, half - 1}, bar + 1, 9, true, colour);
}

std::unique_ptr<Bitmap> LabelledKey(Box r, Face face, const char* label, float radius, int size = 11) {
    auto b = Underlay(r);
    KeyFace(*b, Local(r), radius, face);
    KeyLabel(*b, Local(r), label, size, LabelColour(face));
    return b;
}

std::unique_ptr<Bitmap> LineKey(Box r, int line, int state /* 0 idle, 1 active, 2 amber */) {
    auto b = Underlay(r);
    KeyFace(*b, Local(r), 7, state == 1 ? Face::Accent : Face::Key);
    char label[4];
    std::snprintf(label, sizeof label, "L%d", line);
    DrawLabel(*b, Box{4, 0, r.w - 16, r.h}, label, 13, true, kMain.text);
    const Rgb led = state == 1 ? Hex(0x3DDC84) : state == 2 ? kMain.amber : Hex(0x55606C);
    if (state != 0) FillCircle(*b, r.w - 10, r.h / 2, 5.5f, led, 0.35f);
    FillCircle(*b, r.w - 10, r.h / 2, 3.6f, led);
    return b;
}

std::unique_ptr<Bitmap> CallKey(Box r, bool hangup, const char* label, bool pressed, bool alternate) {
    auto b = Underlay(r);
    Face face = hangup ? Face::Red : (alternate ? Face::Accent : Face::Green);
    KeyFace(*b, Local(r), 10, face);
    if (pressed) FillRoundRect(*b, Local(r), 10, Hex(0x000000), Hex(0x000000), 0.22f);
    const float glyphX = label[0] ? r.w / 2 - 30 : r.w / 2;
    Handset(*b, glyphX, r.h / 2, 20, kMain.text, hangup);
    if (label[0])
        DrawLabel(*b, Box{glyphX + 14, 0, r.w - glyphX - 18, r.h}, label, 15, true, kMain.text,
                  0x24 /* DT_LEFT | DT_VCENTER | DT_SINGLELINE */);
    return b;
}

// A call key that does nothing at the moment: its normal face under a shade.
std::unique_ptr<Bitmap> DimmedCallKey(Box r, bool hangup, const char* label) {
    std::unique_ptr<Bitmap> key = CallKey(r, hangup, label, false, false);
    FillRoundRect(*key, Local(r), 10, Hex(0x000000), Hex(0x000000), 0.45f);
    return key;
}

std::unique_ptr<Bitmap> TitleKey(Box r, uint32_t id, bool pressed) {
    auto b = Underlay(r);
    if (pressed) KeyFace(*b, Local(r), 5, id == kQspElementClose ? Face::Red : Face::Key);
    const Rgb c = pressed ? kMain.text : kMain.subText;
    if (id == kQspElementQuestion) DrawLabel(*b, Local(r), "?", 15, true, c);
    if (id == kQspElementMinimize) FillRoundRect(*b, Box{r.w / 2 - 5, r.h / 2 + 2, 10, 2}, 1, c, c);
    if (id == kQspElementClose) {
        FillTriangle(*b, r.w / 2 - 5, r.h / 2 - 4, r.w / 2 - 3.6f, r.h / 2 - 5.4f, r.w / 2 + 5, r.h / 2 + 4, c);
        FillTriangle(*b, r.w / 2 - 3.6f, r.h / 2 - 5.4f, r.w / 2 + 5, r.h / 2 + 4, r.w / 2 + 3.6f, r.h / 2 + 5.4f, c);
        FillTriangle(*b, r.w / 2 + 5, r.h / 2 - 4, r.w / 2 + 3.6f, r.h / 2 - 5.4f, r.w / 2 - 5, r.h / 2 + 4, c);
        FillTriangle(*b, r.w / 2 + 3.6f, r.h / 2 - 5.4f, r.w / 2 - 5, r.h / 2 + 4, r.w / 2 - 3.6f, r.h / 2 + 5.4f, c);
    }
    return b;
}

std::unique_ptr<Bitmap> Logo(Box r, const char* label, bool pressed) {
    auto b = Underlay(r);
    const Rgb accent = pressed ? kMain.text : kMain.accentTop;
    FillCircle(*b, 7, r.h / 2, 6, accent);
    Handset(*b, 7, r.h / 2, 9, kMain.title, false);
    DrawLabel(*b, Box{17, 0, r.w - 17, r.h}, label, 15, true, pressed ? kMain.accentTop : kMain.text, 0x24);
    return b;
}

std::unique_ptr<Bitmap> Codec(Box r, const char* label, int state /* 0 off, 1 on, 2 in use */) {
    auto b = Underlay(r);
    if (state == 2) {
        // The call's codec: the brightest face of the row, a teal rim and a dark label, so it
        // stands out from the switched-on ones rather than looking switched off.
        FillRoundRect(*b, Local(r), r.h / 2, kMain.text, kMain.text);
        StrokeRoundRect(*b, Local(r), r.h / 2, 1.5f, kMain.teal);
        DrawLabel(*b, Local(r), label, 10, true, Hex(0x0B4F49));
        return b;
    }
    const Face face = state == 1 ? Face::Teal : Face::Outline;
    KeyFace(*b, Local(r), r.h / 2, face);
    DrawLabel(*b, Local(r), label, 10, true, state == 1 ? Hex(0x06201E) : LabelColour(face));
    return b;
}

std::unique_ptr<Bitmap> StatusIcon(Box r, uint32_t id) {
    auto b = Underlay(r);
    const Rgb colours[] = {Hex(0x4FA8F7), Hex(0x35C97D), Hex(0xFFB020), Hex(0xB8C4CE), Hex(0xB56CF0)};
    const Rgb c = id == kQspElementMwi ? Hex(0xEF5B60) : colours[id - kQspElementSmsFirst];
    FillRoundRect(*b, Local(r), 3, c, c);
    if (id == kQspElementMwi) {
        FillCircle(*b, r.w / 2, r.h / 2, 2.5f, kMain.lcdBottom);
    } else {
        // An envelope: its flap as a triangle.
        FillTriangle(*b, 1.5f, 2.5f, r.w - 1.5f, 2.5f, r.w / 2, r.h / 2 + 1, kMain.lcdBottom);
        FillTriangle(*b, 2.5f, 2.5f, r.w - 2.5f, 2.5f, r.w / 2, r.h / 2 - 0.5f, c);
    }
    return b;
}

std::unique_ptr<Bitmap> Padlock(Box r, int state) {
    auto b = Underlay(r);
    const Rgb c = state == 0 ? kMain.dimText : state == 1 ? Hex(0x35C97D) : kMain.amber;
    StrokeRoundRect(*b, Box{r.w / 2 - 4, 3, 8, 10}, 4, 1.6f, c);
    FillRoundRect(*b, Box{r.w / 2 - 6, 8, 12, 9}, 2, c, c);
    return b;
}

std::unique_ptr<Bitmap> MicKey(Box r, bool pressed) {
    auto b = Underlay(r);
    if (pressed) KeyFace(*b, Local(r), 5, Face::Key);
    Microphone(*b, r.w / 2, r.h / 2, pressed ? kMain.text : kMain.subText);
    return b;
}

std::unique_ptr<Bitmap> Link(Box r, const char* label, bool pressed) {
    auto b = Underlay(r);
    DrawLabel(*b, Local(r), label, 11, false, pressed ? kMain.accentTop : kMain.dimText,
              0x24 /* DT_LEFT | DT_VCENTER | DT_SINGLELINE */);
    return b;
}

std::unique_ptr<Bitmap> Led(Box r, int index /* 1..10 */) {
    auto b = Underlay(r);
    const Rgb c = index <= 6 ? Hex(0x3DDC84) : index <= 8 ? Hex(0xF5C542) : Hex(0xF25555);
    FillRoundRect(*b, Local(r), 2, Mix(c, Hex(0xFFFFFF), 0.25f), c);
    return b;
}

std::unique_ptr<Bitmap> Knob(Box r) {
    auto b = Underlay(r);
    FillRoundRect(*b, Local(r), 3, Hex(0xE9EEF3), Hex(0xB9C4CF));
    StrokeRoundRect(*b, Local(r), 3, 1, Hex(0x7C8996));
    FillRoundRect(*b, Box{r.w / 2 - 0.5f, 3, 1, r.h - 6}, 0, Hex(0x6A7684), Hex(0x6A7684));
    return b;
}

std::unique_ptr<Bitmap> Triangle(Box r) {
    auto b = Underlay(r);
    FillTriangle(*b, 0.5f, r.h / 2, r.w - 0.5f, 0.5f, r.w - 0.5f, r.h - 0.5f, Hex(0xE9EEF3));
    return b;
}

// The images of one element of the table, from its row and its section's rectangle.
void DrawElement(const STQspElementRow& row) {
    if (!row.name || (!row.images.normal && !row.images.pressed)) return;
    const Box r = RectOf(row.name);
    if (r.w <= 0 || r.h <= 0) {
        std::fprintf(stderr, "element %s names bitmaps but has no rectangle\n", row.name);
        ++g_errors;
        return;
    }
    const uint32_t id = row.id;
    const Look& look = row.look;
    std::unique_ptr<Bitmap> normal, pressed;
    float maskRadius = 7;
    switch (look.paint) {
    case Paint::DialKey:
        normal = Underlay(r);
        DialKey(*normal, Local(r), id, false);
        pressed = Underlay(r);
        DialKey(*pressed, Local(r), id, true);
        maskRadius = 9;
        break;
    case Paint::LineKey:
        normal = LineKey(r, static_cast<int>(id - kQspElementLine1) + 1, 0);
        pressed = LineKey(r, static_cast<int>(id - kQspElementLine1) + 1, 1);
        break;
    case Paint::CallKey:
        normal = CallKey(r, id == kQspElementHangup, look.label, false, false);
        pressed = CallKey(r, id == kQspElementHangup, "", true, false);
        maskRadius = 10;
        break;
    case Paint::TitleKey:
        normal = TitleKey(r, id, false);
        pressed = TitleKey(r, id, true);
        maskRadius = 5;
        break;
    case Paint::Link:
        normal = Link(r, look.label, false);
        pressed = Link(r, look.label, true);
        maskRadius = 0;
        break;
    case Paint::Logo:
        normal = Logo(r, look.label, false);
        pressed = Logo(r, look.label, true);
        maskRadius = 0;
        break;
    case Paint::MicKey:
        normal = MicKey(r, false);
        pressed = MicKey(r, true);
        maskRadius = 5;
        break;
    case Paint::Padlock:
        normal = Padlock(r, 0);
        pressed = Padlock(r, 1);
        maskRadius = 4;
        break;
    case Paint::Codec:
        normal = Codec(r, look.label, 0);
        pressed = Codec(r, look.label, 1);
        maskRadius = r.h / 2;
        break;
    case Paint::StatusIcon:
        normal = StatusIcon(r, id);
        maskRadius = 3;
        break;
    case Paint::Labelled:
        normal = LabelledKey(r, look.face, look.label, Radius(look), look.labelSize);
        pressed = LabelledKey(r, look.pressedFace, look.label, Radius(look), look.labelSize);
        maskRadius = Radius(look);
        break;
    case Paint::NotDrawn:
        std::fprintf(stderr, "element %s names bitmaps but no painter\n", row.name);
        ++g_errors;
        return;
    }
    const int32_t w = static_cast<int32_t>(r.w), h = static_cast<int32_t>(r.h);
    if (row.images.normalMask) Put(row.images.normalMask, ShapeMask(w, h, maskRadius));
    if (row.images.pressedMask) Put(row.images.pressedMask, ShapeMask(w, h, maskRadius));
    if (row.hotSpotMask) Put(row.hotSpotMask, ShapeMask(w, h, maskRadius));
    if (!pressed) {  // the status icons show one image in both states
        Put(row.images.normal, std::move(normal));
        return;
    }
    Put(row.images.normal, std::move(normal));
    Put(row.images.pressed, std::move(pressed));
}

// The images of an alternative set (1 or 2) of a row that its set 0 does not already draw.
void DrawAlternative(const STQspElementRow& row, uint32_t imageSet, const STQspElementImages& set) {
    const Box r = RectOf(row.name);
    const int32_t w = static_cast<int32_t>(r.w), h = static_cast<int32_t>(r.h);
    const uint32_t id = row.id;
    const Look& look = row.look;
    if (look.paint == Paint::LineKey) {
        Put(set.normal, LineKey(r, static_cast<int>(id - kQspElementLine1) + 1, 2));
    } else if (id == kQspElementDial && imageSet == 1) {
        // The call key's second image shows that it does nothing now (a transfer being typed,
        // which the transfer key completes; a conference; a menu entry without a number): the
        // key, dimmed, with its own label rather than that of some other action.
        Put(set.normal, DimmedCallKey(r, false, look.label));
        Put(set.pressed, CallKey(r, false, "", true, false));
    } else if (id == kQspElementDial) {
        Put(set.normal, CallKey(r, false, "REDIAL", false, true));
        Put(set.pressed, CallKey(r, false, "", true, true));
    } else if (id == kQspElementHangup) {
        // The hang-up key's second image shows that there is nothing to hang up (no line, a
        // transfer being typed, a conference): the key, dimmed.
        Put(set.normal, DimmedCallKey(r, true, look.label));
    } else if (look.paint == Paint::Padlock) {
        Put(set.normal, Padlock(r, static_cast<int>(imageSet)));
        Put(set.pressed, Padlock(r, imageSet == 1 ? 2 : 1));
    } else if (look.paint == Paint::Labelled) {
        // Switched on: the lit face, a brighter one for the flash's other phase.
        Put(set.normal, LabelledKey(r, look.pressedFace, look.label, Radius(look)));
        auto bright = LabelledKey(r, look.pressedFace, look.label, Radius(look));
        FillRoundRect(*bright, Local(r), Radius(look), Hex(0xFFFFFF), Hex(0xFFFFFF), 0.18f);
        KeyLabel(*bright, Local(r), look.label, 11, LabelColour(look.pressedFace));
        Put(set.pressed, std::move(bright));
    } else if (look.paint == Paint::Codec) {
        Put(set.normal, Codec(r, look.label, 2));
    }
    const float maskRadius = look.paint == Paint::Codec ? r.h / 2 : 7;
    if (set.normalMask) Put(set.normalMask, ShapeMask(w, h, maskRadius));
    if (set.pressedMask) Put(set.pressedMask, ShapeMask(w, h, maskRadius));
}

void DrawAlternatives() {
    for (const STQspElementRow& row : g_QspElementTable)
        for (uint32_t imageSet : {1u, 2u})
            if (const STQspElementImages set = row.ImageSet(imageSet); set.IsNamed())
                DrawAlternative(row, imageSet, set);
}

void DrawMeters() {
    for (int i = 0; i < 20; ++i) Put(g_QspLedRecords[i].bitmap, Led(RectOf(g_QspLedRecords[i].section), i % 10 + 1));
    for (const STQspSliderRecord& rec : g_QspSliderRecords) {
        if (!rec.knobBitmap) continue;
        const Box r = RectOf(rec.knobSection);
        Put(rec.knobBitmap, rec.meter ? Triangle(r) : Knob(r));
    }
}

// The program's icon (tray, task bar): a handset on the accent colour, its mask the rounded square.
std::unique_ptr<Bitmap> AppIcon(int32_t size) {
    const float s = static_cast<float>(size);
    auto both = NewBitmap(size, 2 * size, 0xFFFFFF);
    const Box square{0.5f, 0.5f, s - 1, s - 1};
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) both->Set(x, y, Pixel(kMain.body));
    FillRoundRect(*both, square, s / 4.5f, kMain.accentTop, kMain.accentBottom);
    Handset(*both, s / 2, s / 2, s * 0.62f, Hex(0xF4F8FB), false);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            both->Set(x, size + y, InRoundRect(square, s / 4.5f, x + 0.5f, y + 0.5f) ? 0 : 0xFFFFFF);
    return both;
}

// ---- the menu window, the message window, menu icons and pictures ---------------------------

// A window frame in the phone's style: rounded body, title band, and (when given) a display panel.
std::unique_ptr<Bitmap> WindowFrame(int32_t w, int32_t h, const Palette& p, const Box* panel, const char* title) {
    auto b = NewBitmap(w, h, 0xFFFFFF);
    const Box body{0, 0, static_cast<float>(w), static_cast<float>(h)};
    FillRoundRect(*b, body, 14, p.body, p.body);
    FillRoundRect(*b, Box{0, 0, body.w, 44}, 14, p.title, p.body);
    StrokeRoundRect(*b, body, 14, 1.2f, p.bodyEdge);
    if (panel) {
        FillRoundRect(*b, *panel, 8, p.lcdTop, p.lcdBottom);
        StrokeRoundRect(*b, *panel, 8, 1, p.lcdEdge);
    }
    if (title) DrawLabel(*b, Box{14, 6, 110, 18}, title, 13, true, p.text, 0x24);
    return b;
}

// Title-bar buttons of the other windows: the same faces as the phone's.
void TitleButtons(const char* question, const char* minimise, const char* close, uint32_t ids[6], uint32_t masks[3],
                  const std::unique_ptr<Bitmap>& frame) {
    const char* sections[3] = {question, minimise, close};
    const uint32_t kinds[3] = {kQspElementQuestion, kQspElementMinimize, kQspElementClose};
    for (int i = 0; i < 3; ++i) {
        const Box r = RectOf(sections[i]);
        auto under = [&] {
            auto u = NewBitmap(static_cast<int32_t>(r.w), static_cast<int32_t>(r.h), 0);
            for (int32_t y = 0; y < u->Height(); ++y)
                for (int32_t x = 0; x < u->Width(); ++x)
                    u->Set(x, y, frame->At(static_cast<int32_t>(r.x) + x, static_cast<int32_t>(r.y) + y));
            return u;
        };
        for (int pressed = 0; pressed < 2; ++pressed) {
            auto img = under();
            if (pressed) KeyFace(*img, Local(r), 5, kinds[i] == kQspElementClose ? Face::Red : Face::Key);
            const Rgb c = pressed ? kMain.text : kMain.subText;
            if (kinds[i] == kQspElementQuestion) DrawLabel(*img, Local(r), "?", 15, true, c);
            if (kinds[i] == kQspElementMinimize) FillRoundRect(*img, Box{r.w / 2 - 5, r.h / 2 + 2, 10, 2}, 1, c, c);
            if (kinds[i] == kQspElementClose) DrawLabel(*img, Local(r), "\xC3\x97", 17, false, c);  // U+00D7
            Put(ids[2 * i + pressed], std::move(img));
        }
        Put(masks[i], ShapeMask(static_cast<int32_t>(r.w), static_cast<int32_t>(r.h), 5));
    }
}

void DrawMenuWindow() {
    const Box win = RectOf("menu_display");
    const int32_t w = static_cast<int32_t>(win.w), h = static_cast<int32_t>(win.h);
    // The panel frames the rows and the scroll column with a margin, so no row, icon or
    // selection bar touches its edge.
    const Box area = RectOf("menu_display_area");
    const Box scroll = RectOf("menu_display_scroll_arrow");
    const Box wide{area.x - 5, area.y - 4, scroll.x + scroll.w + 4 - (area.x - 5), area.h + 8};
    auto frame = WindowFrame(w, h, kMain, &wide, nullptr);
    // The resize grip in the lower right corner.
    for (int i = 0; i < 3; ++i)
        FillTriangle(*frame, w - 6.0f - 4 * i, h - 4.0f, w - 4.0f, h - 6.0f - 4 * i, w - 4.0f, h - 4.0f, kMain.dimText);
    uint32_t ids[6] = {234, 232, 236, 235, 239, 238};
    uint32_t masks[3] = {471, 470, 469};
    TitleButtons("menu_display_question", "menu_display_minimize", "menu_display_close", ids, masks, frame);
    Put(237, ShapeMask(w, h, 14));
    Put(339, WindowFrame(w, h, kAlternative, &wide, nullptr));

    // Command keys (image, and a scratch of the same size for the transparent blit).
    struct Command {
        const char* section;
        uint32_t image, scratch;
        const char* label;
    } const commands[] = {
        {"menu_display_command_back", 306, 307, "BACK"}, {"menu_display_command_up", 314, 315, "UP"},
        {"menu_display_command_down", 308, 309, "DOWN"}, {"menu_display_command_select", 312, 313, "OK"},
        {"menu_display_command_add", 319, 318, "ADD"},   {"menu_display_command_delete", 320, 321, "DEL"},
    };
    for (const Command& c : commands) {
        const Box r = RectOf(c.section);
        auto img = NewBitmap(static_cast<int32_t>(r.w), static_cast<int32_t>(r.h), 0);
        for (int32_t y = 0; y < img->Height(); ++y)
            for (int32_t x = 0; x < img->Width(); ++x)
                img->Set(x, y, frame->At(static_cast<int32_t>(r.x) + x, static_cast<int32_t>(r.y) + y));
        KeyFace(*img, Local(r), 6, Face::Key);
        DrawLabel(*img, Local(r), c.label, 10, true, kMain.text);
        Put(c.image, std::move(img));
        Put(c.scratch, ShapeMask(static_cast<int32_t>(r.w), static_cast<int32_t>(r.h), 6));
    }
    Put(240, std::move(frame));

    // Scroll arrows and track, as wide as the scroll column.
    const int32_t sw = static_cast<int32_t>(RectOf("menu_display_scroll_arrow").w);
    auto up = NewBitmap(sw, sw, Pixel(kMain.lcdTop));
    FillTriangle(*up, sw / 2.0f, 1.5f, sw - 1.0f, sw - 2.0f, 1.0f, sw - 2.0f, kMain.lcdText);
    auto down = NewBitmap(sw, sw, Pixel(kMain.lcdBottom));
    FillTriangle(*down, 1.0f, 2.0f, sw - 1.0f, 2.0f, sw / 2.0f, sw - 1.5f, kMain.lcdText);
    auto track = NewBitmap(sw, sw, Pixel(kMain.lcdBottom));
    FillRoundRect(*track, Box{sw / 2.0f - 1.5f, 0, 3, static_cast<float>(sw)}, 1.5f, kMain.lcdEdge, kMain.lcdEdge);
    Put(328, std::move(up));
    Put(330, std::move(down));
    Put(332, std::move(track));
}

void DrawMessageWindow() {
    const Box win = RectOf("message_window");
    const int32_t w = static_cast<int32_t>(win.w), h = static_cast<int32_t>(win.h);
    const Box area = RectOf("message_window_message_area");
    const Box panel{area.x - 5, area.y - 5, area.w + 10, area.h + 9};
    // The message text is dark: the panel is light.
    auto face = WindowFrame(w, h, kMain, nullptr, "Messages");
    FillRoundRect(*face, panel, 8, Hex(0xF4F7FA), Hex(0xE3E9EF));
    StrokeRoundRect(*face, panel, 8, 1, kMain.keyEdge);
    uint32_t ids[6] = {243, 242, 245, 244, 248, 247};
    uint32_t masks[3] = {459, 458, 457};
    TitleButtons("message_window_question", "message_window_minimize", "message_window_close", ids, masks, face);
    Put(225, std::move(face));
    Put(224, ShapeMask(w, h, 14));
}

// The menu's icons, normal and selected: a glyph on a 16 x 16 coloured disc in an image as wide as
// the skin's icon column, the disc at the column's outer edge, so the rest of the column keeps it
// off the row's text and off the selected row's bar, which reaches the column. The first six are
// the menus' left icons; the phone types are shown on the right.
void DrawMenuIcons() {
    const int32_t iw = std::max(16, static_cast<int32_t>(RectOf("menu_display_left_icon").w));
    struct IconPair {
        uint32_t normal, selected;
        const char* glyph;
        uint32_t colour;
        bool right;
    } const icons[] = {
        {287, 288, "\xE2\x9C\x93", 0x35C97D, false},  // tick
        {300, 301, "R", 0x4FA8F7, false},             // recent calls
        {282, 283, "B", 0xFFB020, false},             // phone book
        {322, 323, "U", 0x1FB5A8, false},             // user settings
        {302, 303, "S", 0x9CAEBF, false},             // system settings
        {285, 286, "A", 0xB56CF0, false},             // advanced settings
        {304, 305, "W", 0x7C8996, true},              // work, fax
        {289, 290, "H", 0x35C97D, true},              // home, main
        {291, 292, "M", 0xEF5B60, true},              // mobile, pager
    };
    for (const IconPair& i : icons) {
        const int32_t left = i.right ? iw - 16 : 0;
        const float fl = static_cast<float>(left);
        for (int selected = 0; selected < 2; ++selected) {
            auto both = NewBitmap(iw, 32, 0xFFFFFF);
            const Rgb disc = selected ? kMain.lcdBottom : Hex(i.colour);
            FillCircle(*both, fl + 8, 8, 7.5f, disc);
            DrawLabel(*both, Box{fl, 0, 16, 16}, i.glyph, 12, true, selected ? Hex(i.colour) : kMain.lcdBottom);
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < iw; ++x)
                    both->Set(
                        x, 16 + y,
                        ((x - left - 7.5f) * (x - left - 7.5f) + (y - 7.5f) * (y - 7.5f) <= 60.0f) ? 0 : 0xFFFFFF);
            g_icons[selected ? i.selected : i.normal] = std::move(both);
        }
    }
}

// What the provisioning dialog shows until the service's security picture has come: a framed
// landscape, the sign of a picture, and a line saying that it is on its way.
std::unique_ptr<Bitmap> SecurityPicturePlaceholder(int32_t w, int32_t h) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    auto b = NewBitmap(w, h, Pixel(Hex(0xF4F7FA)));
    StrokeRoundRect(*b, Box{0, 0, fw, fh}, 4, 1, Hex(0x9CAEBF));
    const Box frame{6, 6, fh - 12 + 8, fh - 12};
    FillRoundRect(*b, frame, 3, Hex(0xBFE3FF), Hex(0xEAF6FF));
    StrokeRoundRect(*b, frame, 3, 1, Hex(0x7C8996));
    FillCircle(*b, frame.x + frame.w * 0.72f, frame.y + frame.h * 0.3f, frame.h * 0.13f, Hex(0xFFB020));
    FillTriangle(*b, frame.x + 2, frame.y + frame.h - 2, frame.x + frame.w * 0.4f, frame.y + frame.h * 0.35f,
                 frame.x + frame.w * 0.75f, frame.y + frame.h - 2, Hex(0x35A06D));
    const Box text{frame.x + frame.w + 6, 4, fw - frame.w - 18, fh - 8};
    DrawLabel(*b, Box{text.x, text.y, text.w, text.h / 2}, "Security picture", 13, true, Hex(0x2A3440));
    DrawLabel(*b, Box{text.x, text.y + text.h / 2, text.w, text.h / 2}, "loading...", 12, false, Hex(0x5A6675));
    return b;
}

// Pictures of the dialogs: the wizard's strip, the provisioning dialog's first picture and the
// tips' pictures. Their sizes are the dialogs' picture areas at the dialog font.
void DrawPictures() {
    auto picture = [](int32_t w, int32_t h, const char* caption) {
        auto b = NewBitmap(w, h, Pixel(kMain.body));
        FillRoundRect(*b, Box{0, 0, static_cast<float>(w), static_cast<float>(h)}, 0, kMain.accentTop, kMain.body);
        Handset(*b, w / 2.0f, h / 2.0f - (caption ? 8.0f : 0.0f), std::min(w, h) * 0.45f, kMain.text, false);
        // The caption sits under the handset, not at the foot: a dialog font smaller than the
        // one these sizes assume gives the picture a shorter area, which cuts its foot off.
        const float captionY = std::min(h - 26.0f, h / 2.0f + 28.0f);
        if (caption) DrawLabel(*b, Box{0, captionY, static_cast<float>(w), 20}, caption, 12, true, kMain.text);
        return b;
    };
    Put(392, picture(122, 228, "VANTRO"));
    Put(223, SecurityPicturePlaceholder(215, 49));
    Put(397, picture(96, 80, "Tray"));
    Put(398, picture(96, 80, "Minimise"));
    Put(399, picture(96, 96, "Exit"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <ini file>... <output folder>\n", argv[0]);
        return 2;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (!LoadIni(argv[i])) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    g_background = Background(kMain, false);
    for (const STQspElementRow& row : g_QspElementTable) DrawElement(row);
    DrawAlternatives();
    DrawMeters();
    Put(kQspBitmapBackground, std::move(g_background));
    Put(kQspBitmapBackgroundAlternative, Background(kAlternative, false));
    Put(kQspBitmapBackgroundHookOff, Background(kMain, true));
    Put(kQspBitmapRegionMask, RegionMask());
    {
        auto logo = NewBitmap(96, 18, Pixel(kMain.title));
        DrawLabel(*logo, Box{0, 0, 96, 18}, "VANTRO", 15, true, kMain.text);
        Put(kQspBitmapBrandLogo, std::move(logo));
    }
    DrawMenuWindow();
    DrawMessageWindow();
    DrawMenuIcons();
    DrawPictures();
    g_icons[kQspIconApplication] = AppIcon(32);
    g_icons[101] = AppIcon(48);
    if (g_errors) return 1;
    if (!WriteSkinResources(argv[argc - 1], g_out, g_icons)) {
        std::fprintf(stderr, "cannot write into %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
