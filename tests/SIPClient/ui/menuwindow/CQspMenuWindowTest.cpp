// The menu window on the display-free screen: the nine-segment frame at two sizes, creation from
// the skin and the stored position and size, the three buttons, resizing through the hot spot
// (including the clamp at the base size), dragging by the strip, input and paint handed to the
// root, and the framed window's picture against the kept one.
#include <cstdlib>

#include "MenuWindowFixture.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"

using namespace vplat;

namespace {

bool Same(const TQspRect& a, const TQspRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string Show(const TQspRect& r) {
    return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height) + "}";
}

// A 40 x 30 frame: 10-pixel columns around a 20-pixel middle, 8 / 14 / 8 rows.
TQspMenuFrameSegments SmallFrame() {
    TQspMenuFrameSegments s;
    const int32_t xs[3] = {0, 10, 30}, ws[3] = {10, 20, 10};
    const int32_t ys[3] = {0, 8, 22}, hs[3] = {8, 14, 8};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) s.segment[row * 3 + col] = TQspRect{xs[col], ys[row], ws[col], hs[row]};
    return s;
}

// ---- the frame -------------------------------------------------------------------------------

TEST(MenuWindowFrame, SegmentsKeepCornersAndStretchEdgesAndMiddle) {
    const TQspMenuFrameSegments s = SmallFrame();
    struct Case {
        int32_t width, height;
        TQspRect expected[kQspFrameSegmentCount];
    } const cases[] = {
        // The bitmap's own size: every segment where it is.
        {40,
         30,
         {{0, 0, 10, 8},
          {10, 0, 20, 8},
          {30, 0, 10, 8},
          {0, 8, 10, 14},
          {10, 8, 20, 14},
          {30, 8, 10, 14},
          {0, 22, 10, 8},
          {10, 22, 20, 8},
          {30, 22, 10, 8}}},
        // 15 wider and 7 higher: the right column and bottom row move, the middle ones stretch.
        {55,
         37,
         {{0, 0, 10, 8},
          {10, 0, 35, 8},
          {45, 0, 10, 8},
          {0, 8, 10, 21},
          {10, 8, 35, 21},
          {45, 8, 10, 21},
          {0, 29, 10, 8},
          {10, 29, 35, 8},
          {45, 29, 10, 8}}},
    };
    for (const Case& c : cases) {
        TQspFrameBlit blits[kQspFrameSegmentCount];
        QspLayoutMenuFrame(s, c.width, c.height, blits);
        for (uint32_t i = 0; i < kQspFrameSegmentCount; ++i) {
            EXPECT_TRUE(Same(blits[i].source, s.segment[i])) << i;
            EXPECT_TRUE(Same(blits[i].target, c.expected[i]))
                << c.width << "x" << c.height << " segment " << i << " " << Show(blits[i].target);
        }
    }
}

TEST(MenuWindowFrame, DrawnFrameTakesEachPixelFromItsSegment) {
    // Each segment of the source has its own colour, and the corners a marked pixel at their
    // outer corner that a stretch would smear or a wrong offset would lose.
    const TQspMenuFrameSegments s = SmallFrame();
    HBITMAP source = CreateBitmap(40, 30, 1, 32, nullptr);
    for (uint32_t i = 0; i < kQspFrameSegmentCount; ++i) {
        const TQspRect& r = s.segment[i];
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x) source->Set(x, y, 0x101010u * (i + 1));
    }
    source->Set(39, 29, 0xFF0000);
    source->Set(0, 0, 0x00FF00);
    HBITMAP target = CreateBitmap(70, 50, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    ASSERT_TRUE(QspDrawMenuFrame(source, dc, s, 70, 50));
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_EQ(target->At(0, 0), 0x00FF00u);
    EXPECT_EQ(target->At(69, 49), 0xFF0000u);
    EXPECT_EQ(target->At(68, 48), 0x909090u);  // bottom right's own colour next to the mark
    struct Probe {
        int32_t x, y;
        uint32_t segment;
    } const probes[] = {{5, 4, 0},   {35, 4, 1}, {64, 4, 2},  {5, 25, 3}, {35, 25, 4},
                        {64, 25, 5}, {5, 45, 6}, {35, 45, 7}, {64, 45, 8}};
    for (const Probe& p : probes) EXPECT_EQ(target->At(p.x, p.y), 0x101010u * (p.segment + 1)) << p.segment;
    EXPECT_FALSE(QspDrawMenuFrame(nullptr, nullptr, s, 70, 50));
    DeleteObject(source);
    DeleteObject(target);
}

// ---- creation, shape and position ------------------------------------------------------------

TEST_F(MenuWindowFixture, CreatedHiddenAtTheStoredPlaceWithTheFrameShapeAndButtons) {
    QspSetSettingInt(CLbString("menu_display:x"), 300, false);
    QspSetSettingInt(CLbString("menu_display:y"), 120, false);
    QspSetSettingRect(CLbString("menu_display_resize"), TQspSettingRect{0, 0, 40, -15}, false);
    const HWND hwnd = Create();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(host.references, 1);  // the window holds the UI module
    const NullDisplay::WindowState* state = display.State(hwnd);
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->visible);
    EXPECT_EQ(GetWindowText(hwnd), "Menu");
    // Base 247 x 201 from the skin, 40 wider; a negative extra height counts as none.
    const RECT r = Bounds();
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 287);
    EXPECT_EQ(r.bottom - r.top, 201);
    EXPECT_EQ(window->GetExtraHeight(), 0);
    // The rounded corners are cut away; the body is there.
    window->Show(true);
    EXPECT_FALSE(display.HitTest(hwnd, 0, 0));
    EXPECT_FALSE(display.HitTest(hwnd, 286, 200));
    EXPECT_TRUE(display.HitTest(hwnd, 143, 100));
    // The buttons sit where the skin puts them, moved right by the extra width.
    for (auto [id, section] : {std::pair<uint32_t, const char*>{68, "menu_display_question"},
                               {69, "menu_display_minimize"},
                               {70, "menu_display_close"}}) {
        CQspButton* button = window->GetButton(id);
        ASSERT_NE(button, nullptr) << id;
        const TQspSettingRect s = QspGetSettingRect(CLbString(section));
        EXPECT_TRUE(Same(button->GetRect(), TQspRect{s.x + 40, s.y, s.width, s.height})) << id;
        EXPECT_NE(button->GetBitmap(0, false), nullptr) << id;
        EXPECT_FALSE(button->GetToolTipText().IsEmpty()) << id;
    }
    // The root's layout is grown by the same extra size.
    EXPECT_EQ(skinCalls, (std::vector<std::string>{"skin 40 0"}));
    window->Destroy();
    EXPECT_EQ(host.references, 0);
}

TEST_F(MenuWindowFixture, AStoredPositionOffTheScreenIsPulledBack) {
    QspSetSettingInt(CLbString("menu_display:x"), 5000, false);
    QspSetSettingInt(CLbString("menu_display:y"), 4000, false);
    Create();
    const RECT r = Bounds();
    EXPECT_LE(r.right, 1280);
    EXPECT_LE(r.bottom, 1024);
    EXPECT_GE(r.left, 0);
}

// With the built-in place (over the phone's display) the menu opens beside the phone, top edges
// level; a place clear of the phone is kept.
TEST_F(MenuWindowFixture, ItOpensBesideThePhoneRatherThanOverIt) {
    RegisterClass("MenuTestPhone", DefWindowProc);
    host.phone = CreateWindowEx(0, "MenuTestPhone", "Vantro", WS_POPUP, 100, 60, 300, 566, 0, nullptr);
    ShowWindow(host.phone, SW_SHOWNA);
    const HWND hwnd = Create();
    window->Show(true);
    RECT r = Bounds();
    EXPECT_EQ(r.left, 408);
    EXPECT_EQ(r.top, 60);
    window->Show(false);
    MoveWindow(hwnd, 900, 300, r.right - r.left, r.bottom - r.top, false);
    window->Show(true);
    r = Bounds();
    EXPECT_EQ(r.left, 900);
    EXPECT_EQ(r.top, 300);
    window->Destroy();
    DestroyWindow(host.phone);
    UnregisterClass("MenuTestPhone");
}

TEST_F(MenuWindowFixture, ShowingHidingAndTheThreeButtons) {
    const HWND hwnd = Create();
    window->Show(true);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Help does nothing.
    window->OnButtonPressed(CQspMenuWindow::kButtonHelp, 1);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Minimise minimises, or hides when the user asked for that.
    window->OnButtonPressed(CQspMenuWindow::kButtonMinimise, 1);
    EXPECT_TRUE(IsIconic(hwnd));
    window->Show(true);
    EXPECT_FALSE(IsIconic(hwnd));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    host.minimiseHides = true;
    window->OnButtonPressed(CQspMenuWindow::kButtonMinimise, 1);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(host.releases, 1);
    // Each way of hiding the window lets the root store what was typed in it (the menu's
    // changes take effect as it closes).
    EXPECT_EQ(root.hidden, 1);
    // Close hides and lets the main window's menu and address elements go; so does WM_CLOSE.
    window->Show(true);
    window->OnButtonPressed(CQspMenuWindow::kButtonClose, 1);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(host.releases, 2);
    window->Show(true);
    Send(WM_CLOSE);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(host.releases, 3);
    EXPECT_EQ(root.hidden, 3);
    // A release of a button is no press.
    window->Show(true);
    window->OnButtonPressed(CQspMenuWindow::kButtonClose, 0);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Headless, the window never shows.
    window->Show(false);
    host.headless = true;
    window->Show(true);
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(MenuWindowFixture, ClickingTheCloseButtonHidesTheWindow) {
    const HWND hwnd = Create();
    window->Show(true);
    const TQspRect close = window->GetButton(CQspMenuWindow::kButtonClose)->GetRect();
    const int32_t x = close.x + close.width / 2, y = close.y + close.height / 2;
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(host.releases, 1);
    // The root was offered the press first and did not take it.
    const std::vector<std::string> calls = root.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "down " + std::to_string(x) + " " + std::to_string(y)),
              calls.end());
}

// ---- resizing and dragging -------------------------------------------------------------------

TEST_F(MenuWindowFixture, ResizingThroughTheHotSpotGrowsTheWindowButtonsAndRootAndIsStored) {
    const HWND hwnd = Create();
    window->Show(true);
    const TQspRect closeBefore = window->GetButton(CQspMenuWindow::kButtonClose)->GetRect();
    // Outside the hot spot a press starts no resize.
    Mouse(WM_LBUTTONDOWN, 230, 180);
    EXPECT_FALSE(window->IsResizing());
    Mouse(WM_LBUTTONUP, 230, 180);
    Mouse(WM_LBUTTONDOWN, 244, 198);
    EXPECT_TRUE(window->IsResizing());
    EXPECT_EQ(GetCapture(), hwnd);
    root.Take();
    Mouse(WM_MOUSEMOVE, 274, 218);
    // Applied at the next paint.
    Paint();
    EXPECT_EQ(Bounds().right - Bounds().left, 277);
    EXPECT_EQ(Bounds().bottom - Bounds().top, 221);
    EXPECT_EQ(window->GetButton(CQspMenuWindow::kButtonClose)->GetRect().x, closeBefore.x + 30);
    EXPECT_EQ(root.Take(), (std::vector<std::string>{"offset 30 20"}));
    // The hot spot moved with the corner.
    Mouse(WM_LBUTTONUP, 274, 218);
    EXPECT_FALSE(window->IsResizing());
    EXPECT_EQ(GetCapture(), 0u);
    const TQspSettingRect stored = QspGetSettingRect(CLbString("menu_display_resize"));
    EXPECT_EQ(stored.width, 30);
    EXPECT_EQ(stored.height, 20);
    Mouse(WM_LBUTTONDOWN, 274, 218);
    EXPECT_TRUE(window->IsResizing());
    Mouse(WM_LBUTTONUP, 274, 218);
}

TEST_F(MenuWindowFixture, ShrinkingStopsAtTheBaseSizeAndGrowingAgainStartsThere) {
    Create();
    window->Show(true);
    Mouse(WM_LBUTTONDOWN, 244, 198);
    Mouse(WM_MOUSEMOVE, 264, 208);  // +20, +10
    Mouse(WM_MOUSEMOVE, 100, 50);   // far beyond the base size
    Paint();
    EXPECT_EQ(Bounds().right - Bounds().left, 247);
    EXPECT_EQ(Bounds().bottom - Bounds().top, 201);
    // The grip waits at the base corner (8, 7 inside it): moving right from there grows at once.
    Mouse(WM_MOUSEMOVE, 247 - 8 + 12, 201 - 7 + 5);
    Paint();
    EXPECT_EQ(Bounds().right - Bounds().left, 259);
    EXPECT_EQ(Bounds().bottom - Bounds().top, 206);
    Mouse(WM_LBUTTONUP, 251, 199);
    // Every move went to the root as offsets that add up to the final size.
    int32_t dx = 0, dy = 0;
    for (const std::string& call : root.Take()) {
        int a = 0, b = 0;
        if (std::sscanf(call.c_str(), "offset %d %d", &a, &b) == 2) dx += a, dy += b;
    }
    EXPECT_EQ(dx, 12);
    EXPECT_EQ(dy, 5);
}

TEST_F(MenuWindowFixture, DraggingTheStripMovesTheWindowAndStoresThePosition) {
    QspSetSettingInt(CLbString("menu_display:x"), 100, false);
    QspSetSettingInt(CLbString("menu_display:y"), 50, false);
    const HWND hwnd = Create();
    window->Show(true);
    SetCursorPosition(POINT{100 + 20, 50 + 10});
    Mouse(WM_LBUTTONDOWN, 20, 10);
    EXPECT_TRUE(window->IsDragging());
    SetCursorPosition(POINT{100 + 20 + 70, 50 + 10 + 40});
    Mouse(WM_MOUSEMOVE, 90, 50);
    EXPECT_EQ(Bounds().left, 170);
    EXPECT_EQ(Bounds().top, 90);
    EXPECT_TRUE(root.Take().empty() == false);
    Mouse(WM_LBUTTONUP, 90, 50);
    EXPECT_FALSE(window->IsDragging());
    EXPECT_EQ(QspGetSettingInt(CLbString("menu_display:x"), 0), 170);
    EXPECT_EQ(QspGetSettingInt(CLbString("menu_display:y"), 0), 90);
    // The next start puts the window there, at the size it had.
    window->Destroy();
    EXPECT_FALSE(IsWindow(hwnd));
    Create();
    EXPECT_EQ(Bounds().left, 170);
    EXPECT_EQ(Bounds().top, 90);
    // A press below the strip drags nothing.
    Mouse(WM_LBUTTONDOWN, 20, 100);
    EXPECT_FALSE(window->IsDragging());
}

TEST_F(MenuWindowFixture, ARootThatTakesThePressLeavesTheHotSpotAndStripAlone) {
    Create();
    window->Show(true);
    root.takePresses = true;
    Mouse(WM_LBUTTONDOWN, 244, 198);
    EXPECT_FALSE(window->IsResizing());
    Mouse(WM_LBUTTONDOWN, 20, 10);
    EXPECT_FALSE(window->IsDragging());
}

// ---- input handed to the root ----------------------------------------------------------------

TEST_F(MenuWindowFixture, KeysCharactersWheelAndDoubleClicksGoToTheRoot) {
    Create();
    window->Show(true);
    struct Case {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        std::vector<std::string> expected;
    } const cases[] = {
        {WM_KEYDOWN, 0x28, 1, {"key 40 0"}},
        {WM_KEYUP, 0x28, 1, {"keyup 40 0"}},
        {WM_CHAR, 'p', 1, {"char 112"}},
        // The repeat count's low four bits; none counts as one.
        {WM_CHAR, 'x', 3, {"char 120", "char 120", "char 120"}},
        {WM_CHAR, 'x', 0, {"char 120"}},
        {WM_CHAR, 'x', 16, {"char 120"}},
        {WM_MOUSEWHEEL, static_cast<uintptr_t>(120) << 16, 0, {"wheel 120"}},
        {WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(-240)) << 16 | MK_SHIFT, 0, {"wheel -240"}},
        {WM_LBUTTONDBLCLK, 0, MAKELPARAM(50, 60), {"activate 50 60"}},
        {WM_ACTIVATE, WA_ACTIVE, 0, {"activated 1"}},
        {WM_TIMER, 1, 0, {"tick"}},
    };
    for (const Case& c : cases) {
        root.Take();
        Send(c.message, c.wParam, c.lParam);
        EXPECT_EQ(root.Take(), c.expected) << "message " << c.message << " " << c.wParam;
    }
    // Shift held: modifier bit 0.
    SetKeyDown(VK_SHIFT, true);
    Send(WM_KEYDOWN, 0x26, 1);
    SetKeyDown(VK_SHIFT, false);
    EXPECT_EQ(root.Take(), (std::vector<std::string>{"key 38 1"}));
}

TEST_F(MenuWindowFixture, InputWaitsForTheListsAndStopsWhileAModalDialogRuns) {
    Create();
    window->Show(true);
    root.Take();
    for (int blocked = 0; blocked < 2; ++blocked) {
        host.modal = blocked == 0;
        host.listsFilled = blocked == 0;
        Send(WM_KEYDOWN, 0x28, 1);
        Send(WM_CHAR, 'a', 1);
        Mouse(WM_LBUTTONDBLCLK, 50, 60);
        Send(WM_MOUSEWHEEL, static_cast<uintptr_t>(120) << 16, 0);
        EXPECT_TRUE(window->MenuKeyDown(0x28, 0) == false);
        EXPECT_TRUE(root.Take().empty()) << blocked;
    }
    // Activation needs only the lists; paint and tick only the root.
    host.modal = true;
    host.listsFilled = true;
    Send(WM_ACTIVATE, WA_INACTIVE, 0);
    window->MenuTick(5);
    EXPECT_EQ(root.Take(), (std::vector<std::string>{"activated 0", "tick"}));
    // Without a root nothing is handed on, and nothing breaks.
    window->SetRoot(nullptr);
    host.modal = false;
    Send(WM_KEYDOWN, 0x28, 1);
    Paint();
    EXPECT_TRUE(root.Take().empty());
}

TEST_F(MenuWindowFixture, WhileClosingOnlyDestructionIsHandled) {
    const HWND hwnd = Create();
    window->Show(true);
    root.Take();
    host.closing = true;
    Send(WM_KEYDOWN, 0x28, 1);
    Send(WM_ACTIVATE, WA_ACTIVE, 0);
    Send(WM_CLOSE);
    EXPECT_TRUE(root.Take().empty());
    EXPECT_EQ(host.releases, 0);
    window->Destroy();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(host.references, 0);
}

// ---- the picture -----------------------------------------------------------------------------

TEST_F(MenuWindowFixture, PaintComposesFrameButtonsAndRootThroughTheCache) {
    Create();
    window->Show(true);
    const Bitmap* frame = Paint();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(root.paints, 1);
    HBITMAP picture = LoadBitmap(CQspMenuWindow::kFrameBitmap);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(frame->At(120, 100), picture->At(120, 100));
    // A paint without a change comes from the cache: the root is not asked again.
    Paint();
    EXPECT_EQ(root.paints, 1);
    window->Invalidate();
    Paint();
    EXPECT_EQ(root.paints, 2);
    // Alternative colours take the alternative frame.
    host.alternative = true;
    window->Invalidate();
    frame = Paint();
    HBITMAP alternative = LoadBitmap(CQspMenuWindow::kAlternativeFrameBitmap);
    ASSERT_NE(alternative, nullptr);
    EXPECT_NE(picture->At(120, 100), alternative->At(120, 100));
    EXPECT_EQ(frame->At(120, 100), alternative->At(120, 100));
    // Greyed while another window is in front.
    host.alternative = false;
    host.greyness = 128;
    window->Invalidate();
    frame = Paint();
    if (GetForegroundWindow() != Hwnd()) {
        EXPECT_NE(frame->At(120, 100), picture->At(120, 100));
    }
    DeleteObject(picture);
    DeleteObject(alternative);
}

TEST_F(MenuWindowFixture, TheFramedWindowLooksAsKept) {
    // Grown, so the picture shows the stretched edges and the moved corner and buttons.
    QspSetSettingRect(CLbString("menu_display_resize"), TQspSettingRect{0, 0, 60, 40}, false);
    root.paintArea = true;
    Create();
    window->Show(true);
    const Bitmap* frame = Paint();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Width(), 307);
    ComparePicture(frame, "menu_window.png");
}

}  // namespace
