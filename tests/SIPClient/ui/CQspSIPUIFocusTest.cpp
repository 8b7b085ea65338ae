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
#include "SIPClient/app/program/QspInstanceRecords.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/menu/CQspMenu2.h"
#include "SIPClient/ui/menusink/CQspMenuSink.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"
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

// What the test does while a modal loop runs: each step is posted to a window of its own and
// runs in order with what the loop dispatches (the phone's dialogs included).
intptr_t StepProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != vplat::WM_APP) return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
    std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lParam));
    (*step)();
    return 0;
}

class UIFileDialogFocus : public UIFocus {
protected:
    void SetUp() override {
        UIFocus::SetUp();
        vplat::RegisterClass("UIFileDialogFocusSteps", StepProc);
        m_steps = vplat::CreateWindow("UIFileDialogFocusSteps", "steps");
        ASSERT_NE(m_steps, 0u);
        m_display = dynamic_cast<vplat::NullDisplay*>(vplat::GetDisplay());
        ASSERT_NE(m_display, nullptr);
        // The dialogs' loops run the work posted to the thread (the tick's timer among it), as
        // the program's loops do.
        m_previousHook = vplat::SetThreadMessageHook(&LbDispatchWorkMessage);
    }
    void TearDown() override {
        vplat::SetThreadMessageHook(m_previousHook);
        vplat::DestroyWindow(m_steps);
        vplat::UnregisterClass("UIFileDialogFocusSteps");
        UIFocus::TearDown();
    }
    void Then(std::function<void()> step) {
        vplat::PostMessage(m_steps, vplat::WM_APP, 0, reinterpret_cast<intptr_t>(new std::function<void()>(step)));
    }
    // The menu's command, as its entry runs it.
    void RunMenuCommand(const char* filter) {
        CQspMenu2* item = Root()->FindByCommandFilter(CLbString(filter));
        ASSERT_NE(item, nullptr) << filter;
        m_ui->Menu().Sink().NotifyMenuCommand(item, CLbString(filter));
    }

    vplat::HWND m_steps = 0;
    vplat::NullDisplay* m_display = nullptr;
    vplat::ThreadMessageHook m_previousHook = nullptr;
};

// The main window waits on the phone's file dialog as on any of its modal dialogs: the phone
// activated from another program (the display's word that its main window got the focus, then
// that the dialog has it again), or another start asking for the phone, neither brings the main
// window over the dialog nor takes the keys from the file name being typed.
TEST_F(UIFileDialogFocus, APopToTopRequestLeavesTheFileDialogInFrontWithTheKeyboard) {
    const struct {
        const char* command;
        const char* title;
        bool options;  // the import asks for its options first
    } commands[] = {{"import", "Open", true}, {"export", "Save As", false}};
    const struct {
        const char* what;
        std::function<void(vplat::HWND main, vplat::HWND dialog)> request;
    } requests[] = {
        {"activated from another program",
         [](vplat::HWND main, vplat::HWND dialog) {
             vplat::SetActiveWindow(0);
             vplat::SetActiveWindow(main);
             vplat::SetActiveWindow(dialog);
         }},
        {"another start asks for the phone",
         [](vplat::HWND main, vplat::HWND) { vplat::SendMessage(main, QSP_WM_SHOWWINDOW, 0, 0); }},
    };
    for (const auto& command : commands) {
        for (const auto& request : requests) {
            SCOPED_TRACE(std::string(command.command) + ", " + request.what);
            // Each step runs after the keys typed before it have reached the dialog; whatever a
            // step finds, the last one cancels the dialog, so that the command returns.
            bool checked = false;
            vplat::HWND dialog = 0, name = 0;
            uint32_t raises = 0;
            auto cancel = [&] {
                if (vplat::IsWindow(dialog)) vplat::SendMessage(dialog, vplat::WM_COMMAND, vplat::IDCANCEL, 0);
            };
            auto typedB = [&] {
                [&] {
                    ASSERT_EQ(vplat::GetWindowText(name), "b");
                    request.request(Main(), dialog);
                    Tick();
                    EXPECT_TRUE(m_display->IsAbove(dialog, Main()));
                    EXPECT_EQ(m_display->State(Main())->raises, raises);
                    EXPECT_EQ(vplat::GetFocus(), name);
                }();
                vplat::NullDisplay::Type(dialog, 'O', 'o');
                // The next key reaches the box too. (A dialog activated again selects its box's
                // text, as dialogs do, so the key may have replaced it.)
                Then([&] {
                    const std::string typed = vplat::GetWindowText(name);
                    EXPECT_TRUE(typed == "bo" || typed == "o") << typed;
                    checked = true;
                    cancel();
                });
            };
            auto inTheFileDialog = [&] {
                dialog = vplat::GetActiveWindow();
                name = vplat::GetFocus();
                raises = m_display->State(Main())->raises;
                EXPECT_EQ(vplat::GetWindowText(dialog), command.title);
                if (vplat::GetParent(name) != dialog) {
                    ADD_FAILURE() << "the file name does not have the focus";
                    cancel();
                    return;
                }
                vplat::NullDisplay::Type(dialog, 'B', 'b');
                Then(typedB);
            };
            if (command.options)
                Then([&] {
                    vplat::SendMessage(vplat::GetActiveWindow(), vplat::WM_COMMAND, vplat::IDOK, 0);
                    Then(inTheFileDialog);
                });
            else Then(inTheFileDialog);
            RunMenuCommand(command.command);
            RunWork(0ms, [] { return false; });
            EXPECT_TRUE(checked);
        }
    }
}

}  // namespace
