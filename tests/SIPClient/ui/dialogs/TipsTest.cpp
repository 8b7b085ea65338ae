// The run-minimised question, the two usage tips and the settings request, driven through a fake
// UI module on the display-free backend: what each answer writes to the settings, when each is
// not shown at all, and when the settings request opens the menu at the account settings.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "SIPClient/ui/dialogs/CQspRunMinimisedQuestion.h"
#include "SIPClient/ui/dialogs/CQspSettingsRequest.h"
#include "SIPClient/ui/dialogs/CQspUsageTips.h"
#include "SIPClient/ui/helpers/QspLaunchAtStartup.h"
#include "SIPClient/ui/wizard/WizardTestSupport.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"

namespace {

using namespace vplat;
using wiztest::ClickControl;
using wiztest::ProgramSettings;
using wiztest::Script;

// Stands in for the UI module. Each call that changes something appends a short string to log, in
// call order, so a test can compare the whole sequence. The public flags decide what the query
// methods answer.
class FakeTipsHost : public IQspTipsHost {
public:
    // A dialog that has called SetModalDialogUp(true) makes this false until it calls it with
    // false. That keeps a second dialog from opening over the first.
    bool CanShowModalDialog() override { return canShow && !modalUp; }
    void SetModalDialogUp(bool up) override {
        modalUp = up;
        log.push_back(up ? "modal" : "modal off");
    }
    HWND GetMainWindow() override { return 0; }
    void MinimiseMainWindow() override { log.push_back("minimise"); }
    bool MinimizeButtonHides() override { return minimizeHides; }
    bool HideButtonExits() override { return hideExits; }
    void ReloadSettingsByType(uint32_t type) override { log.push_back("reload " + std::to_string(type)); }
    void UpdateLaunchAtStartupMenuEntry(bool launch) override {
        log.push_back(launch ? "menu launch on" : "menu launch off");
    }
    bool AreMenusLoaded() override { return menusLoaded; }
    bool IsMenuShown() override { return menuShown; }
    void ShowMenu() override {
        menuShown = true;
        log.push_back("show menu");
    }
    void GoToMenuEntry(const char* name) override { log.push_back(std::string("go to ") + name); }
    // Time only moves when a test adds to now, which is how the five-second window of the settings
    // request is stepped through exactly.
    uint64_t GetTimeMs() override { return now; }

    bool canShow = true, modalUp = false, minimizeHides = false, hideExits = false, menusLoaded = true,
         menuShown = false;
    // The start is not 0, so GetLastOpened can tell a request opened at this time apart from the 0
    // it keeps when nothing was opened.
    uint64_t now = 100000;
    std::vector<std::string> log;
};

class Tips : public ::testing::Test {
protected:
    void SetUp() override {
        // Dialogs run on the display-free backend, so their modal loops need no server; the
        // program's dialog templates are registered before any of them is shown.
        ASSERT_TRUE(AttachDisplay(&m_display));
        wiztest::RegisterProgramDialogs();
    }
    void TearDown() override {
        // Messages left queued after the display is detached are drained so none reaches the next
        // test.
        DetachDisplay();
        MSG m;
        while (PeekMessage(&m, 0, 0, true)) {}
    }
    // Runs `show` with the script, whose steps see the open dialog; a stuck script closes it.
    template <class F>
    intptr_t Run(Script& script, F show) {
        // The script's steps fire while show() runs its modal loop. The callback closes whatever
        // dialog is open if the script stalls, so show() returns instead of hanging the test.
        script.Start([] { QspCloseCurrentDialog(); });
        return show();
    }
    // The dialog currently shown, or 0 when none is, which is how the scripts' first steps wait
    // for a dialog to appear.
    static HWND Open() { return QspGetCurrentDialog(); }
    static void Click(int id) { ClickControl(GetDlgItem(Open(), id)); }
    static bool Ticked(int id) { return IsDlgButtonChecked(Open(), id) == BST_CHECKED; }

    NullDisplay m_display;
    ProgramSettings m_settings;
    FakeTipsHost m_host;
};

TEST_F(Tips, TheRunMinimisedAnswerSetsHowThePhoneStartsAndTheQuestionIsAskedOnce) {
    struct Case {
        // As the expectations below show, Ask returns 1 for IDOK and 2 for IDCANCEL.
        int button;  // IDOK "yes", IDCANCEL "no" (as Escape gives)
        bool remember;
        const char* startMinimized;
        const char* popToTop;
        const char* askAgain;
        bool minimised;
    };
    // "Yes" starts the phone minimised and turns pop-to-top off, and "no" does the reverse.
    // Ticking box 1037 stores 0 for ShowRunMinimizedDialog so it is not asked again, and only
    // "yes" minimises the main window.
    const Case cases[] = {
        {IDOK, false, "1", "0", "1", true},
        {IDCANCEL, false, "0", "1", "1", false},
        {IDOK, true, "1", "0", "0", true},
        {IDCANCEL, true, "0", "1", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.button) + (c.remember ? " remember" : ""));
        ProgramSettings settings;
        // Each case starts from settings in which the question is due and both options hold the
        // value the answer will change.
        settings.Load("[settings]\nShowRunMinimizedDialog=1\nStartMinimized=0\nUSBOffHookPopToTop=0\n");
        m_host.log.clear();
        CQspRunMinimisedQuestion question(&m_host);
        Script s;
        s.Add(
            "asked", [] { return Open() != 0; },
            [&] {
                EXPECT_EQ(GetWindowText(Open()), "Run minimized...");
                EXPECT_EQ(GetDlgItemText(Open(), 1069),
                          "Would you like this program to run minimized in the taskbar (recommended)?");
                EXPECT_FALSE(Ticked(1037));
                if (c.remember) Click(1037);
            });
        // The answer is only pressed once the box shows the wanted state, so the click on 1037 has
        // taken effect first.
        s.Add(
            "remember as wanted", [&] { return Ticked(1037) == c.remember; }, [&] { Click(c.button); });
        EXPECT_EQ(Run(s, [&] { return question.Ask(); }), c.button == IDOK ? 1 : 2) << s.StuckAt();
        EXPECT_TRUE(s.Done());
        EXPECT_EQ(ProgramSettings::Get("settings:StartMinimized"), c.startMinimized);
        EXPECT_EQ(ProgramSettings::Get("settings:USBOffHookPopToTop"), c.popToTop);
        EXPECT_EQ(ProgramSettings::Get("settings:ShowRunMinimizedDialog"), c.askAgain);
        // The modal flag is set and cleared around the dialog, and the window is minimised only
        // after the flag is cleared.
        std::vector<std::string> expected{"modal", "modal off"};
        if (c.minimised) expected.push_back("minimise");
        EXPECT_EQ(m_host.log, expected);
        EXPECT_TRUE(question.WasAsked());
        // Once per run of the program.
        EXPECT_EQ(question.Ask(), 0);
    }
}

TEST_F(Tips, TheRunMinimisedQuestionWaitsForItsSettingAndForTheUI) {
    CQspRunMinimisedQuestion question(&m_host);
    EXPECT_EQ(question.Ask(), 0);  // ShowRunMinimizedDialog defaults to 0
    m_settings.Load("[settings]\nShowRunMinimizedDialog=1\n");
    // The setting now asks for the question, but the host refuses a modal dialog.
    m_host.canShow = false;
    EXPECT_EQ(question.Ask(), 0);
    EXPECT_FALSE(question.WasAsked());  // still to be asked when the UI allows
    // Nothing is logged, so not even the modal flag was set while it was refused.
    EXPECT_TRUE(m_host.log.empty());
}

TEST_F(Tips, TheMinimiseTipShowsUntilTheUserSaysNotTo) {
    struct Case {
        bool minimizeHides, hideExits, canShow;
        const char* stored;
        bool shown;
    };
    // The tip shows only when the minimise button neither hides nor exits, the UI allows a dialog,
    // and the stored value is not 1. A stored 2 still shows it, so only 1 counts as "don't show
    // again".
    const Case cases[] = {
        {false, false, true, "", true},
        {true, false, true, "", false},
        {false, true, true, "", false},
        {false, false, false, "", false},
        {false, false, true, "[minimize_tip_dialog]\nuser_said_dont_show_again=1\n", false},
        {false, false, true, "[minimize_tip_dialog]\nuser_said_dont_show_again=2\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.minimizeHides << c.hideExits << c.canShow << c.stored);
        ProgramSettings settings;
        settings.Load(c.stored);
        m_host.minimizeHides = c.minimizeHides;
        m_host.hideExits = c.hideExits;
        m_host.canShow = c.canShow;
        CQspMinimiseTip tip(&m_host);
        Script s;
        s.Add(
            "shown", [] { return Open() != 0; },
            [&] {
                EXPECT_EQ(GetDlgItemText(Open(), 1071),
                          "To hide the phone in the system tray, click on the 'X' button.");
                Click(IDOK);
            });
        if (!c.shown) {
            // When the tip is not due, Show returns 0 at once and the script is never started.
            EXPECT_EQ(tip.Show(), 0);
            continue;
        }
        EXPECT_EQ(Run(s, [&] { return tip.Show(); }), 1) << s.StuckAt();
        EXPECT_TRUE(s.Done());
    }
}

TEST_F(Tips, TickingDontShowOnTheMinimiseTipIsKeptOnlyWithOk) {
    CQspMinimiseTip tip(&m_host);
    Script escaped;
    escaped.Add(
        "shown", [] { return Open() != 0; }, [&] { Click(1054); });
    escaped.Add(
        "ticked, then Escape", [] { return Ticked(1054); }, [&] { NullDisplay::Type(Open(), VK_ESCAPE, 0); });
    EXPECT_EQ(Run(escaped, [&] { return tip.Show(); }), 2) << escaped.StuckAt();
    EXPECT_EQ(ProgramSettings::Get("minimize_tip_dialog:user_said_dont_show_again"), "(none)");

    Script ok;
    ok.Add(
        "shown again", [] { return Open() != 0; }, [&] { Click(1054); });
    ok.Add(
        "ticked, then OK", [] { return Ticked(1054); }, [&] { Click(IDOK); });
    EXPECT_EQ(Run(ok, [&] { return tip.Show(); }), 1) << ok.StuckAt();
    EXPECT_EQ(ProgramSettings::Get("minimize_tip_dialog:user_said_dont_show_again"), "1");
    // Once 1 is stored after OK, the tip is not shown again.
    EXPECT_EQ(tip.Show(), 0);
}

TEST_F(Tips, TheExitTipSetsTheLaunchOptions) {
    // StartMinimized=1 and launch-at-startup off decide the boxes' first states: 1054 starts
    // unticked and 1055 starts ticked.
    m_settings.Load("[settings]\nStartMinimized=1\n");
    QspSetLaunchAtStartup(false);
    {
        CQspExitTip tip(&m_host);
        Script s;
        s.Add(
            "shown with the options as they are", [] { return Open() != 0; },
            [&] {
                EXPECT_FALSE(Ticked(1054));
                EXPECT_TRUE(Ticked(1055));
                EXPECT_EQ(GetDlgItemText(Open(), 1054), "&Launch the application when you log in (recommended)");
                EXPECT_EQ(GetDlgItemText(Open(), 1055), "&Always launch the application hidden in the system tray");
                // Each click toggles its box: launch goes on and "hidden" goes off.
                Click(1054);
                Click(1055);
            });
        s.Add(
            "launch on, hidden off", [] { return Ticked(1054) && !Ticked(1055); }, [&] { Click(IDOK); });
        EXPECT_EQ(Run(s, [&] { return tip.Show(); }), 1) << s.StuckAt();
        EXPECT_TRUE(QspIsLaunchAtStartup());
        EXPECT_EQ(ProgramSettings::Get("settings:StartMinimized"), "0");
        EXPECT_EQ(ProgramSettings::Get("exit_tip_dialog:user_said_dont_show_again"), "(none)");
        // OK writes the options, then asks the host to reload settings of type 3 and to update the
        // launch menu entry, all inside the modal pair. The don't-show key stays unset because
        // 1056 was never ticked.
        EXPECT_EQ(m_host.log, (std::vector<std::string>{"modal", "reload 3", "menu launch on", "modal off"}));
    }
    {
        // Escape changes nothing, even with boxes ticked.
        m_host.log.clear();
        CQspExitTip tip(&m_host);
        Script s;
        s.Add(
            "shown", [] { return Open() != 0; }, [&] { Click(1054); });
        s.Add(
            "launch off", [] { return !Ticked(1054); }, [&] { NullDisplay::Type(Open(), VK_ESCAPE, 0); });
        EXPECT_EQ(Run(s, [&] { return tip.Show(); }), 2) << s.StuckAt();
        EXPECT_TRUE(QspIsLaunchAtStartup());
        // Launch is still on from the first block, and Escape logs only the modal pair.
        EXPECT_EQ(m_host.log, (std::vector<std::string>{"modal", "modal off"}));
    }
    {
        // Launch off and don't show again.
        CQspExitTip tip(&m_host);
        Script s;
        s.Add(
            "shown", [] { return Open() != 0; },
            [&] {
                // 1054 is ticked now, so this click turns launch off. 1056 is the tip's "don't
                // show again" box.
                Click(1054);
                Click(1056);
            });
        s.Add(
            "ticked", [] { return !Ticked(1054) && Ticked(1056); }, [&] { Click(IDOK); });
        EXPECT_EQ(Run(s, [&] { return tip.Show(); }), 1) << s.StuckAt();
        EXPECT_FALSE(QspIsLaunchAtStartup());
        EXPECT_EQ(ProgramSettings::Get("exit_tip_dialog:user_said_dont_show_again"), "1");
        EXPECT_EQ(tip.Show(), 0);
    }
    // The close button exits the phone: no tip.
    ProgramSettings fresh;
    m_host.hideExits = true;
    CQspExitTip tip(&m_host);
    EXPECT_EQ(tip.Show(), 0);
}

TEST_F(Tips, TheSettingsRequestOpensTheMenuAtTheAccountAtMostOnceInFiveSeconds) {
    CQspSettingsRequest request(&m_host);
    request.OnRequestSettingsDialog();
    // The first request shows the menu and moves to the "proxy" entry, and the time of opening is
    // kept as 100000.
    EXPECT_EQ(m_host.log, (std::vector<std::string>{"show menu", "go to proxy"}));
    EXPECT_EQ(request.GetLastOpened(), 100000u);

    m_host.log.clear();
    // At 4999 ms after the last opening the request is ignored and the time is not updated.
    m_host.now += 4999;
    request.OnRequestSettingsDialog();
    EXPECT_TRUE(m_host.log.empty());
    // Exactly 5000 ms after passes the limit: the time moves to 105000, though nothing is logged.
    m_host.now += 1;
    // The menu still shows and the settings were opened before: nothing to move.
    request.OnRequestSettingsDialog();
    EXPECT_TRUE(m_host.log.empty());
    EXPECT_EQ(request.GetLastOpened(), 105000u);

    // After "use existing" in the provisioning dialog the time is cleared: at once, and with the
    // menu already up the root menu goes to the account.
    request.SetLastOpened(0);
    m_host.now += 10;
    request.OnRequestSettingsDialog();
    // The menu is still shown, so only the move to the entry is logged, with no second "show
    // menu".
    EXPECT_EQ(m_host.log, std::vector<std::string>{"go to proxy"});
}

TEST_F(Tips, TheSettingsRequestIsRefusedWhenTheUICannotShowIt) {
    struct Case {
        const char* settings;
        bool canShow, menusLoaded;
    };
    // One reason to refuse per case: AllowSettingsDialog=0 in the settings, no modal dialog
    // allowed, or menus not loaded. A refusal logs nothing and leaves the last-opened time at 0.
    const Case cases[] = {
        {"[settings]\nAllowSettingsDialog=0\n", true, true},
        {"", false, true},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.settings << c.canShow << c.menusLoaded);
        ProgramSettings settings;
        settings.Load(c.settings);
        m_host.canShow = c.canShow;
        m_host.menusLoaded = c.menusLoaded;
        m_host.log.clear();
        CQspSettingsRequest request(&m_host);
        request.OnRequestSettingsDialog();
        EXPECT_TRUE(m_host.log.empty());
        EXPECT_EQ(request.GetLastOpened(), 0u);
    }
}

}  // namespace
