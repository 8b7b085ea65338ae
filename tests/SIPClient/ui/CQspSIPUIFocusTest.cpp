// Where the keys go after the phone was activated from another program: the UI's next tick brings
// all of its windows forward, but a person who already moved into the menu (or its edit box) keeps
// typing there. The UI module on the test's thread with the built-in configuration on the
// display-free backend; keys are delivered as a display delivers them, to the focus.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/menu/CQspMenu2.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"
#include "support/BuiltInSettings.h"
#include "support/PeerProcess.h"
#include "SIPClient/ui/UIModuleFixture.h"

namespace {

using namespace std::chrono_literals;

class CQuietSIPProtocol : public CLbLifeTime, public CLbIgnoringIQspSIPProtocol {
public:
    LB_FORWARD_REFERENCE(CLbLifeTime)

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPProtocol, GetRegisterListHead(), kModuleGUIDText_CQspSIPProtocol)
};

class UIFocus : public vtest::UIModuleFixture<CQuietSIPProtocol> {
protected:
    void SetUp() override {
        vtest::UIModuleFixture<CQuietSIPProtocol>::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitLoaded());
    }
    vplat::HWND Main() { return m_ui->GetMainWindow(); }
    void Tick() { m_ui->NotifyTimeEvent(m_ui->GetTickTimerId(), 0); }
    // A key typed where the focus is; `window` is the one the display saw it in.
    void Key(uint32_t vk, vplat::HWND window = 0) {
        vplat::NullDisplay::Type(window != 0 ? window : vplat::GetFocus(), vk, 0);
        RunWork(0ms, [] { return false; });
    }
    // Another program had the focus; a click on the phone's menu element activates the main
    // window from outside and opens the menu, where the person goes on.
    void ActivateFromOutsideAndOpenTheMenu() {
        vplat::SetActiveWindow(0);
        vplat::SetActiveWindow(Main());
        m_ui->NotifyUIEvent(kQspElementMenu, 1);
        ASSERT_TRUE(vplat::IsWindowVisible(MenuWindow()));
        vplat::SetFocus(MenuWindow());
    }
    std::string Selected() {
        CQspMenu2* s = Root()->GetCurrentMenu()->GetSelectedChild();
        return s != nullptr ? s->GetLabel().GetUTF8() : "(none)";
    }
};

// The tick after the activation leaves the focus in the menu window: the next key moves the
// menu's selection and does not reach the main window's hot keys.
TEST_F(UIFocus, TheTickAfterAnOutsideActivationLeavesTheFocusInTheMenu) {
    ActivateFromOutsideAndOpenTheMenu();
    ASSERT_EQ(Selected(), "Recent Calls");
    Tick();
    EXPECT_EQ(vplat::GetFocus(), MenuWindow());
    EXPECT_TRUE(vplat::IsWindowVisible(Main()));
    // The display delivers the key to the window the server has the focus in; the phone's own
    // focus decides which of its windows handles it.
    Key(vplat::VK_DOWN, Main());
    EXPECT_EQ(Selected(), "Phonebook");
}

// Typing into a proxy field while the tick comes: the box keeps the focus, and what was typed
// before and after the tick is stored.
TEST_F(UIFocus, TheTickKeepsTheFocusInTheMenusEditBox) {
    ActivateFromOutsideAndOpenTheMenu();
    for (uint32_t vk : {vplat::VK_DOWN, vplat::VK_DOWN, vplat::VK_DOWN, vplat::VK_RETURN, vplat::VK_DOWN,
                        vplat::VK_RETURN, vplat::VK_RETURN, vplat::VK_DOWN, vplat::VK_DOWN})
        Key(vk);
    ASSERT_NE(Root()->GetEditedItem(), nullptr);
    ASSERT_STREQ(Root()->GetEditedItem()->GetCommandFilter().GetUTF8(), "proxy_username");
    ASSERT_EQ(vplat::GetFocus(), Root()->GetEditBox());
    vplat::NullDisplay::Type(MenuWindow(), 'A', 'a');
    Tick();
    EXPECT_EQ(vplat::GetFocus(), Root()->GetEditBox());
    vplat::NullDisplay::Type(Main(), 'B', 'b');
    Key(vplat::VK_RETURN);
    EXPECT_STREQ(QspGetSettingString(CLbString("general:Username"), CLbString()).GetUTF8(), "ab");
}

// Without a window of the phone in use the main window takes the focus, as before.
TEST_F(UIFocus, TheTickGivesTheMainWindowTheFocusWhenNoneOfThePhonesWindowsHasIt) {
    vplat::SetActiveWindow(0);
    vplat::SetActiveWindow(Main());
    vplat::SetFocus(0);
    Tick();
    EXPECT_EQ(vplat::GetFocus(), Main());
}

}  // namespace
