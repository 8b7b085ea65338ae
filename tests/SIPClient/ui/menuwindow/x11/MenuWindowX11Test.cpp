// The menu window on a real X server (a private Xvfb): what the screen shows inside the window's
// shape is the window's own picture, pixel for pixel, and the cut-away corners show the desktop.
#include "platform/gui/x11/X11Fixture.h"
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/menuwindow/CQspMenuWindow.h"
#include "platform/gui/gfx/PngWriter.h"

namespace x11test {
namespace {

// Fixed answers: never closing, never headless, no modal dialog, lists filled; the release and
// reference calls do nothing.
class Host : public IQspMenuWindowHost {
public:
    bool IsClosing() override { return false; }
    bool IsHeadless() override { return false; }
    bool IsModalRunning() override { return false; }
    bool AreMenuListsFilled() override { return true; }
    bool UseAlternativeColours() override { return false; }
    uint32_t GetInactiveGreyness() override { return 0; }
    bool MinimiseButtonHides() override { return false; }
    void ReleaseMenuElements() override {}
    vplat::HWND GetPhoneWindow() override { return 0; }
    void AddWindowReference() override {}
    void ReleaseWindowReference() override {}
};

class MenuWindowX11Test : public X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        // If X11Fixture could not set up its server, the rest of SetUp is skipped.
        if (HasFatalFailure()) return;
        // A fresh temp directory holds the registry files named by the two environment variables,
        // so the test uses its own store files.
        char dir[] = "/tmp/vantro-menuwin-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        // The store becomes the instance before the built-in settings are parsed into it.
        CQspSettingsStore::SetInstance(&m_store);
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        ASSERT_NE(text, nullptr);
        QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        void* block = text;
        LbHeapFree(&block);
    }
    void TearDown() override {
        // The window goes before the store instance is cleared and the directory removed.
        m_window.reset();
        CQspSettingsStore::SetInstance(nullptr);
        const std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
        X11Fixture::TearDown();
    }

    std::string m_dir;
    CQspSettingsStore m_store;
    Host m_host;
    std::unique_ptr<CQspMenuWindow> m_window;
};

TEST_F(MenuWindowX11Test, TheScreenShowsTheFramedWindowInsideItsShape) {
    // The window is placed at (60,40) and grown by the stored resize before it is created; every
    // capture below uses that same origin.
    QspSetSettingInt(CLbString("menu_display:x"), 60, false);
    QspSetSettingInt(CLbString("menu_display:y"), 40, false);
    QspSetSettingRect(CLbString("menu_display_resize"), TQspSettingRect{0, 0, 30, 20}, false);
    m_window = std::make_unique<CQspMenuWindow>(&m_host);
    ASSERT_TRUE(m_window->Create(CLbString("Menu")));
    const HWND hwnd = m_window->GetWindow();
    const int w = m_window->GetWidth(), h = m_window->GetHeight();
    // The desktop is captured before the window shows, so the cut corners can be checked against
    // what was there.
    const std::vector<uint32_t> desktop = CaptureScreen(m_client, 60, 40, w, h);
    ASSERT_TRUE(ShowAndWait(hwnd));
    ASSERT_EQ(w, 277);
    ASSERT_EQ(h, 221);
    const Bitmap* surface = GetWindowSurface(hwnd);
    ASSERT_NE(surface, nullptr);
    // The shape's corners are cut away: the desktop shows there, whatever the picture holds.
    std::vector<uint32_t> shown;
    // Polls until the capture is complete and its centre pixel matches the window's picture, that
    // is, until the server has drawn the window.
    ASSERT_TRUE(PumpUntil([&] {
        shown = CaptureScreen(m_client, 60, 40, w, h);
        return shown.size() == static_cast<size_t>(w * h) && shown[w / 2 + (h / 2) * w] == surface->At(w / 2, h / 2);
    }));
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each pixel inside the region is expected to come from the window's picture, and each
            // pixel outside it from the earlier desktop capture.
            const bool inside = PtInRegion(GetWindowRgn(hwnd), x, y);
            const uint32_t expected = inside ? surface->At(x, y) : desktop[x + y * w];
            differing += shown[x + y * w] != expected;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_FALSE(PtInRegion(GetWindowRgn(hwnd), 0, 0));
    EXPECT_TRUE(PtInRegion(GetWindowRgn(hwnd), w / 2, h / 2));
    // For a person to look at.
    Bitmap picture(w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture.Set(x, y, shown[x + y * w]);
    WritePng(picture, std::string(VANTRO_MENU_PICTURE_DIR) + "/menu_window_x11.png");
}

}  // namespace
}  // namespace x11test
