// The main window's class and creation, and the display the program picks for it: the X11
// display only for a start that is not headless and has $DISPLAY; otherwise the display-free
// one, which it brings up itself and takes down with it. A display attached by others stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/CQspMainWindow.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"
#include "support/PeerProcess.h"

namespace {

// The object behind the window: default processing for everything.
class NoObject : public IQspWindowObject {
public:
    intptr_t OnWindowMessage(uint32_t, TQspWindowMessage&) override { return 0; }
    void AddWindowReference() override { ++references; }
    void ReleaseWindowReference() override { --references; }
    int references = 0;
};

class SavedDisplayVariable {
public:
    SavedDisplayVariable() {
        const char* value = std::getenv("DISPLAY");
        if (value != nullptr) m_saved = value, m_had = true;
    }
    ~SavedDisplayVariable() {
        if (m_had)
            setenv("DISPLAY", m_saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::string m_saved;
    bool m_had = false;
};

TEST(CQspMainWindow, WithoutADesktopTheWindowLivesOnTheDisplayFreeBackend) {
    SavedDisplayVariable saved;
    // Headless with a display variable, and not headless without one (or with one that does
    // not connect): no desktop either way.
    const struct {
        bool headless;
        const char* display;
    } cases[] = {{true, ":0"}, {false, nullptr}, {false, "unix:/nonexistent/vantro-no-display"}};
    for (const auto& c : cases) {
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        ASSERT_EQ(vplat::GetDisplay(), nullptr);
        EXPECT_FALSE(CQspMainWindow::AttachDisplay(c.headless));
        EXPECT_NE(dynamic_cast<vplat::NullDisplay*>(vplat::GetDisplay()), nullptr);
        CQspMainWindow::DetachDisplay();
        EXPECT_EQ(vplat::GetDisplay(), nullptr);
    }
}

TEST(CQspMainWindow, LeavesAnAttachedDisplayInPlace) {
    vplat::NullDisplay own;
    ASSERT_TRUE(vplat::AttachDisplay(&own));
    CQspMainWindow::AttachDisplay(false);
    EXPECT_EQ(vplat::GetDisplay(), &own);
    CQspMainWindow::DetachDisplay();
    EXPECT_EQ(vplat::GetDisplay(), &own);
    vplat::DetachDisplay();
}

// The window is found by its class, holds its object while it exists, and is topmost only with
// "settings:AlwaysOnTop".
TEST(CQspMainWindow, CreatesTheFindablePopupHoldingItsObject) {
    vtest::TempDir dir;
    setenv("VANTRO_HKCU_FILE", dir.File("hkcu").c_str(), 1);
    setenv("VANTRO_HKLM_FILE", dir.File("hklm").c_str(), 1);
    CQspSettingsStore store;
    CQspSettingsStore::SetInstance(&store);
    vplat::NullDisplay display;
    ASSERT_TRUE(vplat::AttachDisplay(&display));
    ASSERT_TRUE(QspRegisterMainWindowClass(kQspMainWindowClassName));
    for (int onTop : {0, 1}) {
        QspSetSettingInt(CLbString("settings:AlwaysOnTop"), onTop, false);
        NoObject object;
        vplat::HWND window = 0;
        ASSERT_TRUE(QspCreateMainWindow(&object, kQspMainWindowClassName, vplat::SW_SHOWNORMAL, &window));
        EXPECT_EQ(object.references, 1);
        EXPECT_EQ(vplat::FindWindow(kQspMainWindowClassName), window);
        EXPECT_TRUE(vplat::IsWindowVisible(window));
        ASSERT_NE(display.State(window), nullptr);
        EXPECT_TRUE(display.State(window)->taskbarButton);
        EXPECT_EQ(display.State(window)->topmost, onTop != 0);
        vplat::DestroyWindow(window);
        EXPECT_EQ(object.references, 0);
    }
    QspUnregisterMainWindowClass(kQspMainWindowClassName);
    vplat::DetachDisplay();
    vplat::RemoveMessageQueue();
    CQspSettingsStore::SetInstance(nullptr);
    unsetenv("VANTRO_HKCU_FILE");
    unsetenv("VANTRO_HKLM_FILE");
}

}  // namespace
