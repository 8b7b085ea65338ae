// The built-in skin loaded into a display-free window: the elements sit where the settings put
// them, every bitmap the table names exists at the size its rectangle asks, line keys follow the
// number of lines across reloads, the window's shape drops only pure white, and the composed phone
// is dumped as PNG pictures in its main states (idle, dialling, ringing on two lines, connected,
// held) for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "SIPClient/ui/skin/QspSkinBitmaps.h"
#include "SIPClient/ui/skin/QspSkinRect.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "platform/Window.h"
#include "platform/gui/dialog/DialogTemplate.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/BmpDecoder.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"
#include "support/PeerProcess.h"

using namespace vplat;

namespace {

constexpr const char* kClass = "SkinTestWindow";

class RecordingSink : public IQspUIElementSink {
public:
    void RequestRepaint(HWND, bool) override {}
    void RequestRepaintElement(const TQspRect&, HWND) override {}
    void NotifyElementPressed(uint32_t id, uint32_t value) override { presses.push_back({id, value}); }
    HCURSOR GetLinkCursor(uint32_t) override { return 0; }
    std::vector<std::pair<uint32_t, uint32_t>> presses;
};

intptr_t Proc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The built-in settings over a private registry store, a display-free screen and one window.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTRO_HKCU_FILE", m_dir.File("hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", m_dir.File("hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        ASSERT_NE(text, nullptr);
        QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        LbHeapFree(&text);
        ASSERT_TRUE(AttachDisplay(&m_display));
        ASSERT_TRUE(RegisterClass(kClass, Proc));
        m_window = CreateWindowEx(WS_EX_APPWINDOW, kClass, "", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 10, 10, 0,
                                  nullptr);
        ASSERT_NE(m_window, 0u);
        ShowWindow(m_window, SW_SHOWNA);
    }
    void TearDown() override {
        QspReleaseSkin(&m_skin);
        if (IsWindow(m_window)) DestroyWindow(m_window);
        UnregisterClass(kClass);
        DetachDisplay();
        CQspSettingsStore::SetInstance(nullptr);
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
    }
    void SetIni(const char* key, const char* value) { QspSetSettingString(CLbString(key), CLbString(value), true); }
    TQspRect IniRect(const char* section) {
        const TQspSettingRect r = QspGetSettingRect(CLbString(section));
        return TQspRect{r.x, r.y, r.width, r.height};
    }
    void Load() { ASSERT_TRUE(QspLoadSkin(&m_skin, m_window, &m_sink)); }

    vtest::TempDir m_dir;
    CQspSettingsStore m_store;
    NullDisplay m_display;
    HWND m_window = 0;
    CQspSkin m_skin;
    RecordingSink m_sink;
};

bool SameRect(const TQspRect& a, const TQspRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// ---- the skin against its settings and resources -------------------------------------------

TEST_F(SkinTest, ElementsSitWhereTheSettingsPutThem) {
    Load();
    for (const STQspElementRow& row : g_QspElementTable) {
        ASSERT_NE(m_skin.buttons[row.id], nullptr) << row.id;
        if (!row.name) continue;
        EXPECT_TRUE(SameRect(m_skin.buttons[row.id]->GetRect(), IniRect(row.name))) << row.name;
        // Everything that shows an image has somewhere to show it, inside the window.
        if (row.images.normal || row.images.pressed) {
            const TQspRect r = IniRect(row.name);
            EXPECT_GT(r.width, 0) << row.name;
            EXPECT_GE(r.x, 0) << row.name;
            EXPECT_LE(r.x + r.width, m_skin.background.width) << row.name;
            EXPECT_LE(r.y + r.height, m_skin.background.height) << row.name;
        }
    }
    EXPECT_TRUE(SameRect(m_skin.sliders[0]->GetTrack(), IniRect("microphone_area")));
    EXPECT_TRUE(SameRect(m_skin.meters[1]->GetTrack(), IniRect("speaker_meter_area")));
    EXPECT_EQ(m_skin.meters[0]->SegmentCount(), 10u);
    RECT w;
    GetWindowRect(m_window, &w);
    EXPECT_EQ(w.right - w.left, m_skin.background.width);
    EXPECT_EQ(w.bottom - w.top, m_skin.background.height);
    EXPECT_EQ(GetWindowText(m_window), "Dialbeck Vantro");
    ASSERT_NE(m_skin.icon, nullptr);  // the tray's icon
    EXPECT_EQ(m_skin.icon->Width(), 32);
    EXPECT_TRUE(m_skin.icon->Transparent(0, 0));
    EXPECT_FALSE(m_skin.icon->Transparent(16, 16));
}

// Sizes and positions come from files and from provisioning servers: one that no screen shows
// is refused (a position read as 0, 0, a size as 0 x 0), so no window's bitmap or shape asks for
// gigabytes and no sum of coordinates overflows; the rest of the skin loads as it is.
TEST_F(SkinTest, PositionsAndSizesBeyondAnyScreenAreRefused) {
    const int32_t extent = QspSkinExtent();
    EXPECT_GE(extent, kQspMinSkinExtent);
    struct {
        TQspRect rect;
        bool position, size;
    } cases[] = {
        {{100, 60, 300, 566}, true, true},
        {{-extent, extent, extent, -extent}, true, true},  // an extra size may be negative
        {{0, 0, extent + 1, 10}, true, false},
        {{0, 0, 10, -extent - 1}, true, false},
        {{0, 0, 2147483647, 2147483647}, true, false},
        {{2147483600, 10, 100, 100}, false, true},
        {{10, -2147483647 - 1, 10, 10}, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QspIsSkinPositionWithin(c.rect, extent), c.position) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(QspIsSkinSizeWithin(c.rect, extent), c.size) << c.rect.width << "x" << c.rect.height;
    }

    SetIni("message_window:width", "2147483647");
    SetIni("message_window:height", "2147483647");
    SetIni("background:width", "2147483647");
    SetIni("button5:x", "2147483600");
    const TQspRect button5 = IniRect("button5");
    const TQspRect button6 = IniRect("button6");
    const TQspRect message = QspReadSkinRect(CLbString("message_window"));
    EXPECT_EQ(message.width, 0);
    EXPECT_EQ(message.height, 0);
    Load();
    EXPECT_EQ(m_skin.background.width, 0);
    EXPECT_EQ(m_skin.background.height, 0);
    EXPECT_TRUE(SameRect(m_skin.buttons[5]->GetRect(), TQspRect{0, 0, button5.width, button5.height}));
    EXPECT_TRUE(SameRect(m_skin.buttons[6]->GetRect(), button6));

    // Single lengths follow the same bound.
    SetIni("menu_display_entry:PixelsBetweenRows", "2147483647");
    SetIni("digits_text:FontSize", "40");
    EXPECT_EQ(QspReadSkinLength(CLbString("menu_display_entry:PixelsBetweenRows"), 1), 1);
    EXPECT_EQ(QspReadSkinLength(CLbString("digits_text:FontSize"), 12), 40);
}

// Nothing on the face is drawn over anything else: no two elements that can show (the soft keys
// that appear only while a call rings included) and no element and text area share a pixel.
// The codec keys the program never shows are left out, and so is a slider's own knob.
TEST_F(SkinTest, NoTwoElementsOrTextAreasOverlap) {
    Load();
    struct Part {
        std::string name;
        TQspRect r;
    };
    std::vector<Part> parts = {{"message_text", m_skin.messageText},
                               {"caller_id_text", m_skin.callerIdText},
                               {"digits_text", m_skin.digitsText},
                               {"timer_text", m_skin.timerText},
                               {"balance_text", m_skin.balanceText}};
    for (const STQspElementRow& row : g_QspElementTable) {
        if (!row.name || row.id == kQspElementG723 || row.id == kQspElementEvrc || row.id == kQspElementIlbc) continue;
        const TQspRect r = m_skin.buttons[row.id]->GetRect();
        if (r.width > 0 && r.height > 0) parts.push_back({row.name, r});
    }
    for (int i = 0; i < 2; ++i) {
        parts.push_back({i == 0 ? "microphone_area" : "speaker_area", m_skin.sliders[i]->GetTrack()});
        parts.push_back({i == 0 ? "microphone_meter_area" : "speaker_meter_area", m_skin.meters[i]->GetTrack()});
    }
    auto overlap = [](const TQspRect& a, const TQspRect& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(overlap(parts[i].r, parts[j].r)) << parts[i].name << " and " << parts[j].name;
}

// The codec in use (its key's second image) reads at 4.5:1 or better: the most contrasting
// colour of its label against its face, the face being the commonest colour of the image.
// iLBC, which this program lacks, keeps its key hidden whatever the settings say.
TEST_F(SkinTest, TheCodecInUseReadsClearlyAndILBCStaysHidden) {
    QspRegisterSkinResources();
    auto luminance = [](uint32_t p) {
        auto channel = [](uint32_t v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel((p >> 16) & 0xFF) + 0.7152 * channel((p >> 8) & 0xFF) + 0.0722 * channel(p & 0xFF);
    };
    int checked = 0;
    for (uint32_t id = kQspElementFirstCodec; id <= kQspElementLastCodec; ++id) {
        SCOPED_TRACE(g_QspElementTable[id].name);
        HBITMAP b = LoadBitmap(g_QspElementTable[id].imageSet1.normal);
        ASSERT_NE(b, nullptr);
        std::map<uint32_t, int> counts;
        for (int32_t y = 0; y < b->Height(); ++y)
            for (int32_t x = 0; x < b->Width(); ++x) ++counts[b->At(x, y) & 0xFFFFFF];
        uint32_t face = 0;
        int most = 0;
        for (const auto& [colour, n] : counts)
            if (n > most) most = n, face = colour;
        double best = 0;
        for (const auto& [colour, n] : counts) {
            const double a = luminance(colour) + 0.05, f = luminance(face) + 0.05;
            best = std::max(best, a > f ? a / f : f / a);
        }
        EXPECT_GE(best, 4.5);
        DeleteObject(b);
        ++checked;
    }
    EXPECT_GT(checked, 0);

    Load();
    EXPECT_FALSE(m_skin.buttons[kQspElementIlbc]->IsVisible());
    QspApplyElementSettings(&m_skin);
    EXPECT_FALSE(m_skin.buttons[kQspElementIlbc]->IsVisible());
}

// The call and hang-up keys show their second image while pressing them does nothing (a transfer
// being typed, a conference, nothing to hang up): the first image under a shade, no pixel brighter
// and none in another colour, so the key reads as its own action switched off and never offers
// another action (a lit "ANSWER" on the call key while the transfer key is what completes).
TEST_F(SkinTest, TheCallKeysSecondImagesAreTheirFirstImagesDimmed) {
    QspRegisterSkinResources();
    for (uint32_t id : {kQspElementDial, kQspElementHangup}) {
        SCOPED_TRACE(g_QspElementTable[id].name);
        HBITMAP first = LoadBitmap(g_QspElementTable[id].images.normal);
        HBITMAP dimmed = LoadBitmap(g_QspElementTable[id].imageSet1.normal);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(dimmed, nullptr);
        ASSERT_EQ(first->Width(), dimmed->Width());
        ASSERT_EQ(first->Height(), dimmed->Height());
        int brighter = 0, darker = 0;
        for (int32_t y = 0; y < first->Height(); ++y)
            for (int32_t x = 0; x < first->Width(); ++x)
                for (int shift : {0, 8, 16}) {
                    const uint32_t a = (first->At(x, y) >> shift) & 0xFF, b = (dimmed->At(x, y) >> shift) & 0xFF;
                    brighter += b > a;
                    darker += b < a;
                }
        EXPECT_EQ(brighter, 0);
        EXPECT_GT(darker, first->Width() * first->Height());  // the whole face, not a few pixels
        DeleteObject(first);
        DeleteObject(dimmed);
    }
}

// A line key blinks (ringing, held) on its second image set: it shows that set's pressed image in
// every other phase. That image must differ from the selected line's key, or a held line would
// look like the line being talked on half of the time; and from the set's normal image, or the
// key would not blink.
TEST_F(SkinTest, ABlinkingLineKeyNeverLooksLikeTheSelectedLine) {
    QspRegisterSkinResources();
    auto same = [](uint32_t a, uint32_t b) {
        HBITMAP first = LoadBitmap(a), second = LoadBitmap(b);
        bool equal = first != nullptr && second != nullptr && first->Width() == second->Width() &&
                     first->Height() == second->Height();
        for (int32_t y = 0; equal && y < first->Height(); ++y)
            for (int32_t x = 0; equal && x < first->Width(); ++x) equal = first->At(x, y) == second->At(x, y);
        DeleteObject(first);
        DeleteObject(second);
        return equal;
    };
    for (uint32_t id = kQspElementLine1; id <= kQspElementLine6; ++id) {
        const STQspElementRow& row = g_QspElementTable[id];
        SCOPED_TRACE(row.name);
        const STQspElementImages set = row.ImageSet(1);
        ASSERT_NE(set.pressed, 0u);
        EXPECT_FALSE(same(set.pressed, row.images.pressed));
        EXPECT_FALSE(same(set.pressed, set.normal));
    }
}

TEST_F(SkinTest, EveryBitmapTheTableNamesExistsAtTheSizeItsRectangleAsks) {
    QspRegisterSkinResources();
    auto expectSize = [](uint32_t id, const TQspRect& r, const char* what) {
        if (id == 0) return;
        HBITMAP b = LoadBitmap(id);
        ASSERT_NE(b, nullptr) << what << " bitmap " << id;
        EXPECT_EQ(b->Width(), r.width) << what << " bitmap " << id;
        EXPECT_EQ(b->Height(), r.height) << what << " bitmap " << id;
        DeleteObject(b);
    };
    for (const STQspElementRow& row : g_QspElementTable) {
        if (!row.name) continue;
        const TQspRect r = IniRect(row.name);
        expectSize(row.hotSpotMask, r, row.name);
        for (uint32_t imageSet : {0u, 1u, 2u}) {
            const STQspElementImages set = row.ImageSet(imageSet);
            for (uint32_t id : {set.normal, set.pressed, set.normalMask, set.pressedMask}) expectSize(id, r, row.name);
        }
    }
    for (const STQspLedRecord& led : g_QspLedRecords) expectSize(led.bitmap, IniRect(led.section), led.section);
    for (const STQspSliderRecord& rec : g_QspSliderRecords)
        expectSize(rec.knobBitmap, IniRect(rec.knobSection), rec.knobSection);
    const TQspRect window = IniRect("background");
    for (uint32_t id :
         {kQspBitmapBackground, kQspBitmapBackgroundAlternative, kQspBitmapRegionMask, kQspBitmapBackgroundHookOff})
        expectSize(id, TQspRect{0, 0, window.width, window.height}, "background");
}

TEST_F(SkinTest, TheMenuAndMessageWindowsHaveTheirBitmapsAndIcons) {
    QspRegisterSkinResources();
    auto size = [](uint32_t id, int32_t w, int32_t h) {
        HBITMAP b = LoadBitmap(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->Width(), w) << id;
        EXPECT_EQ(b->Height(), h) << id;
        DeleteObject(b);
    };
    const TQspRect menu = IniRect("menu_display");
    for (uint32_t id : {240u, 339u, 237u}) size(id, menu.width, menu.height);
    const TQspRect message = IniRect("message_window");
    for (uint32_t id : {225u, 224u}) size(id, message.width, message.height);
    struct Button {
        const char* section;
        uint32_t normal, pressed, mask;
    } const buttons[] = {
        {"menu_display_question", 234, 232, 471},     {"menu_display_minimize", 236, 235, 470},
        {"menu_display_close", 239, 238, 469},        {"message_window_question", 243, 242, 459},
        {"message_window_minimize", 245, 244, 458},   {"message_window_close", 248, 247, 457},
        {"menu_display_command_select", 312, 313, 0}, {"menu_display_command_back", 306, 307, 0},
        {"menu_display_command_delete", 320, 321, 0}, {"menu_display_command_add", 319, 318, 0},
        {"menu_display_command_up", 314, 315, 0},     {"menu_display_command_down", 308, 309, 0},
    };
    for (const Button& b : buttons) {
        const TQspRect r = IniRect(b.section);
        ASSERT_GT(r.width, 0) << b.section;
        for (uint32_t id : {b.normal, b.pressed, b.mask})
            if (id) size(id, r.width, r.height);
    }
    const TQspRect scroll = IniRect("menu_display_scroll_arrow");
    for (uint32_t id : {328u, 330u, 332u}) size(id, scroll.width, scroll.width);
    // The nine segments cover the frame exactly.
    int32_t area = 0;
    for (const char* row : {"top", "mid", "bot"})
        for (const char* col : {"left", "mid", "right"})
            area += IniRect((std::string("menu_display_bitmap_segment_") + row + "_" + col).c_str()).width *
                    IniRect((std::string("menu_display_bitmap_segment_") + row + "_" + col).c_str()).height;
    EXPECT_EQ(area, menu.width * menu.height);
    // The menu's icons come in normal and selected pairs; the program's icons too.
    for (uint32_t id : {282u, 283u, 285u, 286u, 287u, 288u, 289u, 290u, 291u, 292u,
                        300u, 301u, 302u, 303u, 304u, 305u, 322u, 323u, 101u, 129u}) {
        HICON icon = QspLoadIconResource(id);
        EXPECT_NE(icon, nullptr) << id;
        if (!icon) continue;
        // Read only when first drawn; then the resource's upper half, masked by its lower half.
        EXPECT_FALSE(icon->Decoded()) << id;
        const unsigned char* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(FindResource("ICON", id, &data, &size)) << id;
        HBITMAP both = DecodeBmp(data, size);
        ASSERT_NE(both, nullptr) << id;
        ASSERT_EQ(icon->Height() * 2, both->Height()) << id;
        ASSERT_EQ(icon->Width(), both->Width()) << id;
        int wrong = 0;
        for (int32_t y = 0; y < icon->Height(); ++y)
            for (int32_t x = 0; x < icon->Width(); ++x) {
                wrong += icon->Color().At(x, y) != both->At(x, y);
                wrong += icon->Transparent(x, y) != ((both->At(x, y + icon->Height()) & kWhitePixel) == kWhitePixel);
            }
        EXPECT_EQ(wrong, 0) << id;
        EXPECT_TRUE(icon->Decoded()) << id;
        DeleteObject(both);
        DestroyIcon(icon);
    }
    for (uint32_t id : {392u, 223u, 397u, 398u, 399u}) {
        HBITMAP b = LoadBitmap(id);
        EXPECT_NE(b, nullptr) << id;
        if (b) DeleteObject(b);
    }
}

// The menu's rows sit inside the display panel with a margin (the first row is not glued to its
// top edge, nor the icons to its left), and each menu icon's image keeps free columns after its
// disc, so the row's text never touches a left icon and a right icon never touches the scroll
// column.
TEST_F(SkinTest, MenuRowsAndIconsKeepClearOfThePanelEdgeAndTheText) {
    QspRegisterSkinResources();
    HBITMAP frame = LoadBitmap(240);
    ASSERT_NE(frame, nullptr);
    const TQspRect area = IniRect("menu_display_area");
    const TQspRect scroll = IniRect("menu_display_scroll_arrow");
    const uint32_t body = frame->At(4, area.y + area.height / 2);  // the window's body, left of the panel
    EXPECT_NE(frame->At(area.x - 3, area.y + area.height / 2), body) << "left";
    EXPECT_NE(frame->At(area.x + area.width / 2, area.y - 3), body) << "top";
    EXPECT_NE(frame->At(scroll.x + scroll.width + 2, area.y + area.height / 2), body) << "right";
    DeleteObject(frame);

    const TQspRect left = IniRect("menu_display_left_icon");
    for (uint32_t id : {287u, 300u, 282u, 322u}) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(FindResource("ICON", id, &data, &size)) << id;
        HBITMAP both = DecodeBmp(data, size);
        ASSERT_NE(both, nullptr) << id;
        EXPECT_EQ(both->Width(), left.width) << id;
        const int32_t h = both->Height() / 2;
        int32_t rightmostOpaque = -1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < both->Width(); ++x)
                if ((both->At(x, h + y) & 0xFFFFFF) == 0) rightmostOpaque = std::max(rightmostOpaque, x);
        EXPECT_LE(rightmostOpaque, left.width - 3) << id;
        DeleteObject(both);
    }
}

TEST_F(SkinTest, TheDialPadPaintsOnlyWhenPressedAndHiddenElementsStayHidden) {
    Load();
    CQspButton* five = m_skin.buttons[5];
    EXPECT_EQ(five->GetBitmap(0, false), nullptr);  // PaintNormalState=0: the background shows it
    EXPECT_NE(five->GetBitmap(0, true), nullptr);
    for (uint32_t id : {40u, 43u, 44u, 47u, 52u, 53u, 54u, 58u, 62u, 63u})
        EXPECT_FALSE(m_skin.buttons[id]->IsVisible()) << id;
    for (uint32_t id : {0u, 12u, 17u, 18u, 23u, 24u, 39u, 45u}) EXPECT_TRUE(m_skin.buttons[id]->IsVisible()) << id;
    // Conference stays off unless allowed; transfer is allowed by default.
    EXPECT_FALSE(m_skin.buttons[kQspElementConference]->IsVisible());
    EXPECT_FALSE(m_skin.buttons[kQspElementConference]->IsEnabled());
    EXPECT_TRUE(m_skin.buttons[kQspElementTransfer]->IsVisible());
    // Icons with masks became icons; the push-to-talk key follows its setting.
    EXPECT_NE(m_skin.buttons[kQspElementDnd]->GetIcon(0, false), nullptr);
    EXPECT_NE(m_skin.buttons[kQspElementDnd]->GetIcon(1, true), nullptr);
    EXPECT_EQ(m_skin.pushToTalkKey, 123u);
}

TEST_F(SkinTest, LinesBeyondTheConfiguredCountStayHiddenAfterLoadAndReload) {
    SetIni("settings:TotalLines", "2");
    SetIni("line4:Hide", "0");  // a Hide key does not bring a line back
    Load();
    auto visibleLines = [this] {
        std::vector<bool> v;
        for (uint32_t id = 12; id <= 17; ++id) v.push_back(m_skin.buttons[id]->IsVisible());
        return v;
    };
    const std::vector<bool> two{true, true, false, false, false, false};
    EXPECT_EQ(visibleLines(), two);
    QspApplyElementSettings(&m_skin);
    EXPECT_EQ(visibleLines(), two);
    QspReleaseSkin(&m_skin);
    Load();  // and on a second load
    EXPECT_EQ(visibleLines(), two);
}

TEST_F(SkinTest, ApplyingSettingsShowsSwitchedOnStatesAndMovesElements) {
    Load();
    SetIni("settings:DNDEnabled", "1");
    SetIni("settings:DNDFlashingRateInMilliseconds", "700");
    SetIni("settings:PushToTalkVirtualScanCode", "120");
    SetIni("mute:x", "40");
    m_sink.presses.clear();
    QspApplyElementSettings(&m_skin);
    CQspButton* dnd = m_skin.buttons[kQspElementDnd];
    EXPECT_TRUE(dnd->IsPressed());
    EXPECT_TRUE(dnd->IsFlashing());
    EXPECT_EQ(dnd->GetImageSet(), 1u);
    EXPECT_EQ(m_skin.buttons[kQspElementMute]->GetRect().x, 40);
    EXPECT_EQ(m_skin.pushToTalkKey, 120u);
    EXPECT_TRUE(m_sink.presses.empty());  // showing states is not pressing
}

TEST_F(SkinTest, LevelsAreToldAndMetersSpanTheirSettings) {
    SetIni("settings:MicrophoneLevel", "150");
    Load();
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{100, 150}, {101, 100}, {102, 75}, {103, 75}};
    EXPECT_EQ(m_sink.presses, expected);
    EXPECT_EQ(m_skin.meters[0]->GetMaximum(), 3000u);  // the built-in MaxValue
    QspReleaseSkin(&m_skin);
    SetIni("microphone_meter_area:MaxValue", "0");
    Load();
    EXPECT_EQ(m_skin.meters[0]->GetMaximum(), 7000u);  // without one: the record's
}

TEST_F(SkinTest, AnElementWithoutAnAreaHasNoToolTip) {
    SetIni("mute:width", "0");
    Load();
    EXPECT_STREQ(m_skin.buttons[kQspElementTransfer]->GetToolTipText().GetUTF8(), "Transfer the call");
    EXPECT_STREQ(m_skin.buttons[kQspElementMute]->GetToolTipText().GetUTF8(), "");
    EXPECT_STREQ(m_skin.sliders[0]->GetToolTipText().GetUTF8(), "Microphone volume");
}

// ---- the window's shape and the bitmap helpers ---------------------------------------------

TEST_F(SkinTest, TheWindowShapeDropsOnlyPureWhite) {
    Load();
    const NullDisplay::WindowState* state = m_display.State(m_window);
    ASSERT_NE(state, nullptr);
    ASSERT_FALSE(state->shape.empty());
    EXPECT_FALSE(m_display.HitTest(m_window, 0, 0));  // a rounded corner
    EXPECT_FALSE(m_display.HitTest(m_window, 299, 565));
    EXPECT_TRUE(m_display.HitTest(m_window, 150, 300));
    EXPECT_TRUE(m_display.HitTest(m_window, 0, 300));

    const uint32_t px[4] = {0xFFFFFF, 0xFEFFFF, 0xFFFFFE, 0x000000};
    HBITMAP mask = CreateBitmap(4, 1, 1, 32, px);
    HRGN region = QspCreateRegionFromBitmap(mask, RGB(255, 255, 255));
    ASSERT_NE(region, nullptr);
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_TRUE(PtInRegion(region, 1, 0));
    EXPECT_TRUE(PtInRegion(region, 2, 0));
    EXPECT_TRUE(PtInRegion(region, 3, 0));
    EXPECT_EQ(QspCreateRegionFromBitmap(nullptr, 0), nullptr);
    DeleteObject(region);
    DeleteObject(mask);
}

TEST(SkinBitmapsTest, GreyingBlendsEachByteHalfwayToTheLevel) {
    struct Case {
        uint32_t pixel, level, expected;
    } cases[] = {
        {0x000000, 200, 0x646464}, {0xFFFFFF, 0, 0x7F7F7F}, {0x102030, 1000, 0x878F97}, {0x804020, 64, 0x604030}};
    for (const Case& c : cases) {
        HBITMAP b = CreateBitmap(1, 1, 1, 32, &c.pixel);
        ASSERT_TRUE(QspBlendBitmapToGrey(b, c.level));
        EXPECT_EQ(b->At(0, 0), c.expected) << std::hex << c.pixel << " " << std::dec << c.level;
        DeleteObject(b);
    }
    // Through a dc: the selected bitmap is greyed and selected again; level 0 does nothing.
    const uint32_t black = 0;
    HBITMAP b = CreateBitmap(1, 1, 1, 32, &black);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(QspGreyOutSelectedBitmap(dc, 100));  // only the dc's own 1 x 1 bitmap
    SelectObject(dc, b);
    EXPECT_FALSE(QspGreyOutSelectedBitmap(dc, 0));
    EXPECT_TRUE(QspGreyOutSelectedBitmap(dc, 100));
    EXPECT_EQ(GetCurrentBitmap(dc), b);
    EXPECT_EQ(b->At(0, 0), 0x323232u);
    DeleteDC(dc);
    DeleteObject(b);
}

TEST(SkinBitmapsTest, HeaderSizesAndPixels) {
    TQspBitmapInfoHeader h{};
    struct Case {
        uint32_t size;
        uint16_t bits;
        uint32_t used, count, table;
    } cases[] = {{40, 1, 0, 2, 8}, {40, 4, 0, 16, 64}, {40, 8, 0, 256, 1024}, {40, 8, 17, 17, 68}, {40, 24, 0, 0, 0}};
    for (const Case& c : cases) {
        h.biSize = c.size;
        h.biBitCount = c.bits;
        h.biClrUsed = c.used;
        EXPECT_EQ(QspGetDIBColourCount(&h), c.count);
        EXPECT_EQ(QspGetDIBColourTableSize(&h), c.table);
    }
    // A core header: 16-bit sizes, the bit count at byte 10, three bytes per colour.
    uint8_t core[40] = {12, 0, 0, 0, 4, 0, 4, 0, 1, 0, 8, 0};
    EXPECT_EQ(QspGetDIBColourCount(reinterpret_cast<TQspBitmapInfoHeader*>(core)), 256u);
    EXPECT_EQ(QspGetDIBColourTableSize(reinterpret_cast<TQspBitmapInfoHeader*>(core)), 768u);

    const uint32_t px[3] = {0x010203, 0x040506, 0x070809};
    HBITMAP b = CreateBitmap(3, 1, 1, 32, px);
    int32_t w = 0, hgt = 0;
    uint8_t* bits = QspGetBitmapPixels24(b, &w, &hgt);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(hgt, 1);
    EXPECT_EQ(bits[0], 3);  // blue first
    EXPECT_EQ(bits[8], 7);
    delete[] bits;
    DeleteObject(b);
}

// ---- the phone in its main states ----------------------------------------------------------

struct PhoneState {
    const char* name;
    const char* status;
    const char* callerId;
    bool incoming;
    const char* digits;
    const char* timer;
    uint32_t micLevel, speakerLevel;
    std::vector<std::pair<uint32_t, uint32_t>> imageSets;  // element, set
    std::vector<uint32_t> pressed;
    std::vector<uint32_t> shown;
};

// What the main window's paint does with the skin, in short: background, elements, texts.
void ComposePhone(const CQspSkin& skin, HDC target, const PhoneState& state) {
    HDC memory = CreateCompatibleDC(target);
    HGDIOBJ old =
        SelectObject(memory, skin.alternativeColour ? skin.backgroundAlternativeBitmap : skin.backgroundBitmap);
    BitBlt(target, 0, 0, skin.background.width, skin.background.height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    for (CQspButton* b : skin.buttons)
        if (b) b->Paint(target, memory);
    for (CQspScrollBar* s : skin.sliders) s->Paint(target, memory);
    for (CQspMeterBar* m : skin.meters) m->Paint(target, memory);
    SetBkMode(target, TRANSPARENT);
    auto text = [&](const TQspRect& area, HFONT font, COLORREF colour, const char* t) {
        if (!t || !*t) return;
        target->font = font;
        SetTextColor(target, colour);
        RECT r = QspRectToRECT(area);
        DrawText(target, t, -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);
    };
    text(skin.messageText, skin.messageFont, skin.messageColour, state.status);
    text(skin.callerIdText, skin.callerIdFont, state.incoming ? skin.incomingCallerIdColour : skin.callerIdColour,
         state.callerId);
    text(skin.digitsText, skin.digitsFont, skin.digitsColour, state.digits);
    text(skin.timerText, skin.timerFont, skin.timerColour, state.timer);
    text(skin.balanceText, skin.balanceFont, skin.balanceColour, "Balance: 12.40");
    target->font = nullptr;
    DeleteDC(memory);
}

std::string PictureDir() {
    const char* env = std::getenv("VANTRO_SKIN_PICTURE_DIR");
    return env ? env : VANTRO_SKIN_PICTURE_DIR;
}

TEST_F(SkinTest, ThePhoneInItsMainStatesIsDumpedAsPictures) {
    SetIni("settings:MicrophoneLevel", "140");
    SetIni("settings:SpeakerLevel", "120");
    Load();
    const PhoneState states[] = {
        {"idle", "Registered", "", false, "", "", 0, 0, {}, {45, 46}, {}},
        {"dialling", "Enter Phone Number", "", false, "+1 555 0142", "", 300, 0, {}, {45, 46}, {}},
        {"ringing",
         "Call Incoming",
         "Alice Moreau <201>",
         true,
         "",
         "",
         0,
         0,
         {{12, 1}, {13, 1}, {23, 1}, {24, 1}},
         {45, 46},
         {43, 44}},
        {"connected",
         "Connected  G.711u",
         "Alice Moreau",
         false,
         "201",
         "Call Timer: 0:03:27",
         1700,
         2300,
         {},
         {12, 45, 46},
         {}},
        {"held", "Call On Hold", "Alice Moreau", false, "201", "Call Timer: 0:04:02", 0, 0, {{12, 1}}, {45, 46}, {}},
    };
    const int32_t w = m_skin.background.width, h = m_skin.background.height, gap = 16;
    const int32_t count = static_cast<int32_t>(sizeof states / sizeof states[0]);
    std::unique_ptr<Bitmap> sheet(CreateBitmap(count * (w + gap) + gap, h + 2 * gap, 1, 32, nullptr));
    for (int32_t y = 0; y < sheet->Height(); ++y)
        for (int32_t x = 0; x < sheet->Width(); ++x) sheet->Set(x, y, 0xE9EDF2);
    for (int32_t i = 0; i < count; ++i) {
        const PhoneState& s = states[i];
        for (const auto& [id, set] : s.imageSets) m_skin.buttons[id]->SetImageSet(set);
        for (uint32_t id : s.pressed) m_skin.buttons[id]->SetPressed(true, false);
        for (uint32_t id : s.shown) m_skin.buttons[id]->SetVisible(true, false);
        m_skin.meters[0]->SetLevel(s.micLevel);
        m_skin.meters[1]->SetLevel(s.speakerLevel);
        HDC dc = GetDC(m_window);
        ASSERT_NE(dc, nullptr);
        ComposePhone(m_skin, dc, s);
        ReleaseDC(m_window, dc);
        const std::string path = PictureDir() + "/phone-" + s.name + ".png";
        ASSERT_TRUE(m_display.DumpFrame(m_window, path)) << path;
        const Bitmap* frame = m_display.State(m_window)->frame.get();
        ASSERT_NE(frame, nullptr);
        // Onto the sheet, the window's shape cut out against the page.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (m_display.HitTest(m_window, x, y)) sheet->Set(gap + i * (w + gap) + x, gap + y, frame->At(x, y));
        // Back to idle for the next state.
        for (const auto& [id, set] : s.imageSets) m_skin.buttons[id]->SetImageSet(0);
        for (uint32_t id : s.pressed) m_skin.buttons[id]->SetPressed(false, false);
        for (uint32_t id : s.shown) m_skin.buttons[id]->SetVisible(false, false);
    }
    std::string error;
    EXPECT_TRUE(WritePng(*sheet, PictureDir() + "/skin-states.png", &error)) << error;
    // The display is the display: the dial string's pixels differ from the empty display's.
    HBITMAP idle = ReadPng(PictureDir() + "/phone-idle.png");
    HBITMAP dialling = ReadPng(PictureDir() + "/phone-dialling.png");
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(dialling, nullptr);
    int differing = 0;
    for (int32_t y = m_skin.digitsText.y; y < m_skin.digitsText.y + m_skin.digitsText.height; ++y)
        for (int32_t x = m_skin.digitsText.x; x < m_skin.digitsText.x + m_skin.digitsText.width; ++x)
            differing += idle->At(x, y) != dialling->At(x, y);
    EXPECT_GT(differing, 200);
    DeleteObject(idle);
    DeleteObject(dialling);
}

}  // namespace

// The program registers its own dialog templates at start: each one the build compiled in is then
// found and read by id, as the wizard, the tips and the account dialogs ask for them.
TEST_F(SkinTest, TheProgramsDialogTemplatesAreFoundByIdOnceRegistered) {
    QspRegisterDialogResources();
    int dialogs = 0;
    for (const QspResourceEntry* e = g_QspResourceTable; e->type != nullptr; ++e) {
        if (std::strcmp(e->type, "DIALOG") != 0) continue;
        ++dialogs;
        DialogTemplate t;
        std::string error;
        EXPECT_TRUE(LoadDialogTemplate(e->id, &t, &error)) << e->id << ": " << error;
        EXPECT_FALSE(t.items.empty()) << e->id;
    }
    EXPECT_GT(dialogs, 0);
    // The ids the wizard pages and the custom login use.
    for (uint32_t id : {374u, 383u, 390u, 401u, 404u}) EXPECT_TRUE(FindResource("DIALOG", id, nullptr, nullptr)) << id;
}
