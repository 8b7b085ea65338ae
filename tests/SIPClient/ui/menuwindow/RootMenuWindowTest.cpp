// The menu window with the real root menu behind it: keys reach the tree, a resize grows the
// rows the root shows, and the framed window with the menu drawn in it looks as kept.
#include "MenuWindowFixture.h"
#include "SIPClient/ui/menu/QspMenuLoader.h"
#include "SIPClient/ui/menuwindow/CQspRootMenuWindowAdapter.h"

using namespace vplat;

namespace {

// Answers every question with an empty label or an acceptance and counts only the repaint
// requests.
class QuietSink : public IQspMenu2Sink {
public:
    CLbString GetProxyLabel(uint32_t) override { return CLbString(); }
    CLbString GetPhoneTypeLabel(uint32_t) override { return CLbString(); }
    void NotifyMenuCommand(CQspMenu2*, const CLbString&) override {}
    bool FilterValue(CLbString&, const CLbString&) override { return true; }
    void NotifySettingChanged() override {}
    void NotifySectionChanged(CQspMenu2*) override {}
    void RequestRepaint() override { ++repaints; }
    void NotifyCallEntrySelected(CQspMenu2*) override {}
    void NotifyAddToPhoneBook(CQspMenu2*) override {}
    void NotifyValueChanged(CQspMenu2*) override {}
    int repaints = 0;
};

// The clock always reads 1000 ms, so nothing in the root that depends on time moves during a test.
class StillClock : public IQspRootMenuHost {
public:
    uint64_t GetTickMs() override { return 1000; }
    bool IsHeadless() override { return false; }
    void NotifyMenuLoaded() override {}
};

// Twelve rows under the top, the first one with two of its own.
std::string Definition() {
    // Row i gets lefticon 2 + i % 5, so rows 1 to 5 get 3, 4, 5, 6 and 2 and the cycle repeats;
    // only row 1 gets the two inner submenus.
    std::string text = "[menu_main]\nlabel=\"Vantro\"\n";
    for (int i = 1; i <= 12; ++i) text += "submenu" + std::to_string(i) + "=row" + std::to_string(i) + "\n";
    for (int i = 1; i <= 12; ++i)
        text += "[row" + std::to_string(i) + "]\nlabel=\"Row " + std::to_string(i) +
                "\"\nlefticon=" + std::to_string(2 + i % 5) + "\n" +
                (i == 1 ? "submenu1=inner1\nsubmenu2=inner2\n" : "");
    text += "[inner1]\nlabel=\"Inner one\"\n[inner2]\nlabel=\"Inner two\"\n";
    return text;
}

class RootMenuWindowTest : public MenuWindowFixture {
protected:
    // The root is made after Create because it needs the window's handle and frame sizes, and it
    // is attached only once loaded, unlike in the fixture's Create.
    void MakeRoot() {
        window = std::make_unique<CQspMenuWindow>(&host);
        ASSERT_TRUE(window->Create(CLbString("Menu")));
        realRoot = QspCreateRootMenu(&sink, &clock, window->GetWindow(),
                                     TQspMenuDisplayFrame{window->GetExtraWidth(), window->GetExtraHeight(), false});
        ASSERT_TRUE(realRoot->LoadFromText(Definition().c_str()));
        realRoot->MarkLoaded();
        adapter = std::make_unique<CQspRootMenuWindowAdapter>(realRoot.get());
        window->SetRoot(adapter.get());
        window->Show(true);
    }
    void TearDown() override {
        // The window drops the adapter before the adapter and the root are destroyed; the base
        // TearDown then destroys the window.
        if (window) window->SetRoot(nullptr);
        adapter.reset();
        realRoot.reset();
        MenuWindowFixture::TearDown();
    }
    // Reports "(none)" when the current menu has no selected child.
    std::string Selected() const {
        CQspMenu2* s = realRoot->GetCurrentMenu()->GetSelectedChild();
        return s != nullptr ? s->GetLabel().GetUTF8() : "(none)";
    }

    QuietSink sink;
    StillClock clock;
    std::unique_ptr<CQspRootMenu2> realRoot;
    std::unique_ptr<CQspRootMenuWindowAdapter> adapter;
};

TEST_F(RootMenuWindowTest, KeysFromTheWindowMoveThroughTheTree) {
    MakeRoot();
    EXPECT_EQ(Selected(), "Row 1");
    // Two downs from Row 1 reach Row 3, two ups return to Row 1, and Return enters it, which
    // selects its first child, Inner one.
    Send(WM_KEYDOWN, VK_DOWN, 1);
    Send(WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(Selected(), "Row 3");
    Send(WM_KEYDOWN, VK_UP, 1);
    Send(WM_KEYDOWN, VK_UP, 1);
    Send(WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_EQ(std::string(realRoot->GetCurrentMenu()->GetLabel().GetUTF8()), "Row 1");
    // Not while a dialog of the UI is up.
    host.modal = true;
    // With the host reporting a modal dialog, the key leaves the selection on Inner one.
    Send(WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(Selected(), "Inner one");
}

TEST_F(RootMenuWindowTest, GrowingTheWindowShowsMoreRowsAndShrinkingBackShowsTheBaseCount) {
    MakeRoot();
    const int32_t base = realRoot->GetVisibleRows();
    ASSERT_GT(base, 0);
    // The press and a move of 20 across and 60 down drag the window larger; the row count is read
    // after a paint.
    Mouse(WM_LBUTTONDOWN, 244, 198);
    Mouse(WM_MOUSEMOVE, 264, 198 + 60);
    Paint();
    EXPECT_GT(realRoot->GetVisibleRows(), base);
    // Moving back to (100,100), above and left of the press, and then releasing brings the count
    // back to base.
    Mouse(WM_MOUSEMOVE, 100, 100);
    Paint();
    Mouse(WM_LBUTTONUP, 100, 100);
    EXPECT_EQ(realRoot->GetVisibleRows(), base);
}

TEST_F(RootMenuWindowTest, TheMenuInItsGrownWindowLooksAsKept) {
    // The stored resize of 40 by 36 is in place before the window is made, so the window opens
    // grown.
    QspSetSettingRect(CLbString("menu_display_resize"), TQspSettingRect{0, 0, 40, 36}, false);
    MakeRoot();
    // One key down selects Row 2 before the picture is taken.
    Send(WM_KEYDOWN, VK_DOWN, 1);
    const Bitmap* frame = Paint();
    ASSERT_NE(frame, nullptr);
    ComparePicture(frame, "menu_window_with_menu.png");
}

}  // namespace
