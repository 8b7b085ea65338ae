// The main window without a display server: it lives on the display-free backend, which it brings
// up itself and takes down with it, and it still answers another start's hand-over.
#include <gtest/gtest.h>

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/ui/CQspMainWindow.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"

namespace {

TEST(CQspMainWindow, RunsOnTheDisplayFreeBackendWhenNoDisplayIsAttached) {
    ASSERT_EQ(vplat::GetDisplay(), nullptr);
    const vplat::HWND window = CQspMainWindow::Create(nullptr);
    ASSERT_NE(window, 0u);
    auto* display = dynamic_cast<vplat::NullDisplay*>(vplat::GetDisplay());
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(vplat::IsTopLevelWindow(window));
    ASSERT_NE(display->State(window), nullptr);
    EXPECT_TRUE(display->State(window)->taskbarButton);
    EXPECT_EQ(vplat::FindWindow(kQspMainWindowClassName), window);  // another start still finds it
    CQspMainWindow::Destroy(window);
    EXPECT_FALSE(vplat::IsWindow(window));
    EXPECT_EQ(vplat::GetDisplay(), nullptr);
    vplat::RemoveMessageQueue();
}

TEST(CQspMainWindow, LeavesAnAttachedDisplayInPlace) {
    vplat::NullDisplay own;
    ASSERT_TRUE(vplat::AttachDisplay(&own));
    const vplat::HWND window = CQspMainWindow::Create(nullptr);
    ASSERT_NE(window, 0u);
    EXPECT_NE(own.State(window), nullptr);
    CQspMainWindow::Destroy(window);
    EXPECT_EQ(vplat::GetDisplay(), &own);
    vplat::DetachDisplay();
    vplat::RemoveMessageQueue();
}

}  // namespace
