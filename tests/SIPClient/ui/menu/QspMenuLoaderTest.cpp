// Creating the root as the program does and loading the menu on the loader thread: the built-in
// definition arrives once through the host, from the loader thread; a stop during a load ends
// quickly; hidden settings load for one start only. And the look of the built-in menu, kept as a
// picture: after a deliberate change of the look, run with VANTRO_REGENERATE_GOLDEN=1 to write
// tests/data/menu/root_menu.png again, and look at it before committing it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "RootMenuFixture.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"

namespace {

using namespace std::chrono_literals;

// Generous for a slow sanitizer build; a healthy load takes milliseconds.
constexpr auto kLoadWait = 60s;

uint8_t* HeapText(const std::string& text) {
    auto* copy = static_cast<uint8_t*>(LbHeapAlloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

class MenuLoading : public RootMenuFixture {
protected:
    void Create() { m_root = QspCreateRootMenu(&m_sink, &m_host, m_window, TQspMenuDisplayFrame{0, 0, false}); }
};

TEST_F(MenuLoading, TheBuiltInMenuArrivesOnceFromTheLoaderThread) {
    Create();
    ASSERT_TRUE(QspStartMenuLoading(m_root.get()));
    ASSERT_TRUE(m_host.WaitLoaded(1, kLoadWait));
    EXPECT_NE(m_host.LoadedOn(), std::this_thread::get_id());
    // The user interface has not taken it over yet: nothing reacts and nothing was reported.
    EXPECT_FALSE(m_root->IsLoaded());
    EXPECT_FALSE(m_root->OnKeyDown(vplat::VK_DOWN, 0));
    EXPECT_EQ(m_sink.calls, std::vector<std::string>{});
    ASSERT_NE(m_root->FindByCommandFilter("phonebook"), nullptr);
    ASSERT_NE(m_root->FindByCommandFilter("proxy"), nullptr);

    m_root->MarkLoaded();
    m_root->GoToPhoneBook();
    EXPECT_EQ(m_root->GetCurrentMenu(), m_root->FindByCommandFilter("phonebook"));
    m_root.reset();  // joins the loader
    EXPECT_EQ(m_host.LoadedCount(), 1);
}

TEST_F(MenuLoading, AStopDuringTheLoadEndsItWithinFiveSeconds) {
    Create();
    // The build's first item reads its setting: holding the settings lock keeps the loader there,
    // inside the build, until the stop has been asked for.
    CLbLock& settings = CQspSettingsStore::GetInstance()->GetSettingsLock();
    settings.Lock();
    ASSERT_TRUE(
        m_root->StartLoading(HeapText("[menu_main]\nflags=string\nIniSettingToProcess=general:Server\n"
                                      "submenu1=a\n[a]\nlabel=A\n")));
    const auto deadline = std::chrono::steady_clock::now() + kLoadWait;
    while (!m_root->IsBuilding() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(m_root->IsBuilding());

    std::mutex mutex;
    std::condition_variable done;
    bool destroyed = false;
    CQspRootMenu2* root = m_root.release();
    const auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        delete root;
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
        done.notify_all();
    });
    // The root asks the loader to stop before it waits for it; it cannot be gone before the
    // loader, which waits for the lock held here.
    while (!root->IsLoadStopRequested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    settings.Unlock();
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, 5s, [&] { return destroyed; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    closer.join();
    EXPECT_EQ(m_host.LoadedCount(), 0);
}

TEST_F(MenuLoading, HiddenSettingsAreBuiltForOneStartOnly) {
    const char* definition =
        "[menu_main]\nsubmenu1=shown\nsubmenu2=service\n"
        "[shown]\nlabel=Shown\n[service]\nlabel=Service\nload=0\n";
    QspSetSettingInt("menu_settings:LoadHiddenSettings", 1, false);
    Create();
    ASSERT_TRUE(m_root->StartLoading(HeapText(definition)));
    ASSERT_TRUE(m_host.WaitLoaded(1, kLoadWait));
    EXPECT_EQ(Labels(m_root.get()), (std::vector<std::string>{"Shown", "Service"}));
    EXPECT_EQ(QspGetSettingInt("menu_settings:LoadHiddenSettings", -1), -1);

    Create();
    ASSERT_TRUE(m_root->StartLoading(HeapText(definition)));
    ASSERT_TRUE(m_host.WaitLoaded(2, kLoadWait));
    EXPECT_EQ(Labels(m_root.get()), (std::vector<std::string>{"Shown"}));
}

TEST_F(MenuLoading, AMenuNotBuiltOnThisSystemIsNeverAnnounced) {
    Create();
    ASSERT_TRUE(m_root->StartLoading(HeapText("[menu_main]\nflags=nolinux\nsubmenu1=a\n[a]\nlabel=A\n")));
    m_root.reset();  // joins the loader
    EXPECT_EQ(m_host.LoadedCount(), 0);
}

// ---- The look ----

// One panel of the picture: the menu window's frame with the root painted over it.
void PaintPanel(CQspRootMenu2* root, vplat::Bitmap* picture, int32_t panel) {
    const TQspSettingRect size = QspGetSettingRect("menu_display");
    vplat::HBITMAP frame = vplat::LoadBitmap(240);
    ASSERT_NE(frame, nullptr);
    vplat::HBITMAP canvas = vplat::CreateBitmap(size.width, size.height, 1, 32, nullptr);
    vplat::HDC target = vplat::CreateCompatibleDC(nullptr);
    vplat::HDC source = vplat::CreateCompatibleDC(nullptr);
    vplat::HDC memory = vplat::CreateCompatibleDC(nullptr);
    vplat::SelectObject(target, canvas);
    vplat::SelectObject(source, frame);
    vplat::BitBlt(target, 0, 0, size.width, size.height, source, 0, 0, vplat::SRCCOPY);
    root->Paint(target, memory);
    for (int32_t y = 0; y < size.height; ++y) {
        for (int32_t x = 0; x < size.width; ++x) {
            picture->Set(panel * size.width + x, y, canvas->At(x, y));
        }
    }
    // Deleting a dc lets go of the bitmap selected into it.
    vplat::DeleteDC(memory);
    vplat::DeleteDC(source);
    vplat::DeleteDC(target);
    vplat::DeleteObject(canvas);
    vplat::DeleteObject(frame);
}

// The selected row's bar stops short of the row's icons: between the bar and the drawn pixels of
// an icon at either end of the row (a menu's icon on the left, a phone book entry's type on the
// right) the panel shows through, and the icon is drawn whole, as on a row that is not selected.
TEST_F(MenuLoading, TheSelectionBarKeepsClearOfTheRowsIcons) {
    MakeRoot(
        "[menu_main]\nlabel=Menu\nsubmenu1=book\nsubmenu2=entry\n"
        "[book]\nlabel=Phonebook\nlefticon=3\n[entry]\nlabel=\"Bob Builder\"\nrighticon=7\n");
    const TQspSettingRect window = QspGetSettingRect("menu_display");
    const TQspSettingRect area = QspGetSettingRect("menu_display_area");
    const TQspSettingRect left = QspGetSettingRect("menu_display_left_icon");
    const TQspSettingRect right = QspGetSettingRect("menu_display_right_icon");
    const uint32_t bar = vplat::PixelFromColor(QspGetSettingColor("menu_display_entry", 0));
    struct Case {
        const char* row;
        uint32_t selectedIcon;  // the icon's selected variant
        int32_t iconX, iconWidth;
    } const cases[] = {
        {"menu icon", 283, area.x, left.width},
        {"phone type", 305, area.x + area.width - right.width, right.width},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        if (&c != &cases[0]) {
            m_root->MoveDown(false);
        }
        vplat::HBITMAP picture = vplat::CreateBitmap(window.width, window.height, 1, 32, nullptr);
        PaintPanel(m_root.get(), picture, 0);
        // The selected row: where the middle of the area shows the bar.
        int32_t top = -1;
        int32_t rows = 0;
        for (int32_t y = area.y; y < area.y + area.height; ++y) {
            if (picture->At(area.x + area.width / 2, y) == bar) {
                top = top < 0 ? y : top;
                ++rows;
            }
        }
        ASSERT_EQ(rows, left.height);  // one row's height
        vplat::HICON icon = QspLoadIconResource(c.selectedIcon);
        ASSERT_NE(icon, nullptr);
        ASSERT_EQ(icon->Width(), c.iconWidth);
        ASSERT_EQ(icon->Height(), rows);
        int wrong = 0;
        int32_t gap = window.width;
        for (int32_t iy = 0; iy < icon->Height(); ++iy) {
            for (int32_t ix = 0; ix < icon->Width(); ++ix) {
                if (icon->Transparent(ix, iy)) {
                    continue;
                }
                const int32_t x = c.iconX + ix;
                wrong += picture->At(x, top + iy) != icon->Color().At(ix, iy) ? 1 : 0;
                for (int32_t bx = area.x; bx < area.x + area.width; ++bx) {
                    if (picture->At(bx, top + iy) == bar) {
                        gap = std::min(gap, std::abs(bx - x) - 1);
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GE(gap, 2) << "columns of panel between the bar and the icon";
        vplat::DestroyIcon(icon);
        vplat::DeleteObject(picture);
    }
}

TEST_F(MenuLoading, TheBuiltInMenuLooksAsKept) {
    QspSetSettingString("proxy_0:Server", "sip.example.org", false);
    QspSetSettingString("proxy_0:Username", "alice", false);
    QspSetSettingPassword("proxy_0:Password", "s3cret", false);
    uint32_t size = 0;
    uint8_t* text = QspLoadResourceBytes(kQspMenuDefinitionResource, &size);
    ASSERT_NE(text, nullptr);
    const std::string definition(reinterpret_cast<const char*>(text));
    void* block = text;
    LbHeapFree(&block);

    // Loading, the top with the phone book selected, and an account's settings.
    const TQspSettingRect window = QspGetSettingRect("menu_display");
    vplat::HBITMAP picture = vplat::CreateBitmap(window.width * 3, window.height, 1, 32, nullptr);
    MakeRoot(definition.c_str(), false);
    PaintPanel(m_root.get(), picture, 0);
    m_root->MarkLoaded();
    m_root->MoveDown(false);
    PaintPanel(m_root.get(), picture, 1);
    m_root->GoToProxies();
    m_root->MoveDown(false);
    m_root->MoveDown(false);
    PaintPanel(m_root.get(), picture, 2);

    const std::string path = VANTRO_SOURCE_DIR "/tests/data/menu/root_menu.png";
    const char* regenerate = std::getenv("VANTRO_REGENERATE_GOLDEN");
    if (regenerate != nullptr && *regenerate == '1') {
        ASSERT_TRUE(vplat::WritePng(*picture, path));
    } else {
        vplat::HBITMAP kept = vplat::ReadPng(path);
        ASSERT_NE(kept, nullptr) << "no kept picture " << path << " (VANTRO_REGENERATE_GOLDEN=1 writes it)";
        ASSERT_EQ(kept->Width(), picture->Width());
        ASSERT_EQ(kept->Height(), picture->Height());
        int differing = 0;
        for (int32_t y = 0; y < picture->Height(); ++y) {
            for (int32_t x = 0; x < picture->Width(); ++x) {
                differing += kept->At(x, y) != picture->At(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0) << "the menu no longer looks as kept; the picture is in " << testing::TempDir()
                                << "root_menu-actual.png";
        if (differing != 0) {
            vplat::WritePng(*picture, testing::TempDir() + "root_menu-actual.png");
        }
        vplat::DeleteObject(kept);
    }
    vplat::DeleteObject(picture);
}

}  // namespace
