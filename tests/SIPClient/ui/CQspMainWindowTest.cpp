// The main window's class and creation, and the display the program picks for it: the desktop
// the composition handed over (the X11 display) only for a start that is not headless and has
// $DISPLAY; otherwise the display-free one, which it brings up itself and takes down with it. A
// display attached by others stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/CQspMainWindow.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/x11/X11Display.h"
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
        if (m_had) setenv("DISPLAY", m_saved.c_str(), 1);
        else unsetenv("DISPLAY");
    }

private:
    std::string m_saved;
    bool m_had = false;
};

// Hands the main window an opener for the test's scope, and takes it back after.
class HandedOpener {
public:
    explicit HandedOpener(CQspMainWindow::TDesktopOpener open) { CQspMainWindow::SetDesktopOpener(open); }
    ~HandedOpener() { CQspMainWindow::SetDesktopOpener(nullptr); }
};

TEST(CQspMainWindow, WithoutADesktopTheWindowLivesOnTheDisplayFreeBackend) {
    SavedDisplayVariable saved;
    HandedOpener x11([] { return vplat::OpenX11Display(); });
    // Headless with a display variable, and not headless without one (or with one that does
    // not connect): no desktop either way.
    const struct {
        bool headless;
        const char* display;
    } cases[] = {{true, ":0"}, {false, nullptr}, {false, "unix:/nonexistent/vantro-no-display"}};
    for (const auto& c : cases) {
        if (c.display) setenv("DISPLAY", c.display, 1);
        else unsetenv("DISPLAY");
        ASSERT_EQ(vplat::GetDisplay(), nullptr);
        EXPECT_FALSE(CQspMainWindow::AttachDisplay(c.headless));
        EXPECT_NE(dynamic_cast<vplat::NullDisplay*>(vplat::GetDisplay()), nullptr);
        CQspMainWindow::DetachDisplay();
        EXPECT_EQ(vplat::GetDisplay(), nullptr);
    }
}

// The window opens only the desktop it was handed, and only when a start is not headless and
// names a display; a desktop that opens is the one it lives on, and goes when it is detached.
int g_desktopOpens = 0;
bool g_desktopConnects = false;
std::unique_ptr<vplat::IDisplay> OpenHandedDesktop() {
    ++g_desktopOpens;
    if (!g_desktopConnects) return nullptr;
    return std::make_unique<vplat::NullDisplay>(vplat::NullDisplay::Frames::Counted);
}

TEST(CQspMainWindow, OpensOnlyTheDesktopItWasHanded) {
    SavedDisplayVariable saved;
    const struct {
        bool handed;
        bool headless;
        const char* display;
        bool connects;
        int opens;
        bool desktop;
    } cases[] = {
        {false, false, ":0", true, 0, false},                                          // nothing handed: no desktop
        {true, true, ":0", true, 0, false},                                            // headless
        {true, false, nullptr, true, 0, false},                                        // no display named
        {true, false, "", true, 0, false},      {true, false, ":0", false, 1, false},  // the desktop does not connect
        {true, false, ":0", true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "handed " << c.handed << ", headless " << c.headless << ", display "
                                        << (c.display ? c.display : "(none)") << ", connects " << c.connects);
        HandedOpener opener(c.handed ? &OpenHandedDesktop : nullptr);
        if (c.display) setenv("DISPLAY", c.display, 1);
        else unsetenv("DISPLAY");
        g_desktopOpens = 0;
        g_desktopConnects = c.connects;
        ASSERT_EQ(vplat::GetDisplay(), nullptr);
        EXPECT_EQ(CQspMainWindow::AttachDisplay(c.headless), c.desktop);
        EXPECT_EQ(g_desktopOpens, c.opens);
        EXPECT_NE(vplat::GetDisplay(), nullptr);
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
