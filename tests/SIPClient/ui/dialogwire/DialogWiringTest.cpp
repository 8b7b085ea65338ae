// The dialogs and the message window as parts of the UI module, on the display-free backend: the
// module's notifications open them and reach them while they run, the SIP module hears of a
// dialog it waits on only when it closed, and what a person answers lands in the settings.
// The peers are stand-ins registered on the test's thread; their calls arrive as posted work,
// which the dialogs' modal loops run as the UI thread's do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/RecordingPeers.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "SIPClient/ui/menusink/CQspMenuSink.h"
#include "SIPClient/ui/wizard/CQspAudioTuningWizard.h"
#include "SIPClient/ui/wizard/WizardFakes.h"
#include "SIPClient/ui/wizard/WizardTestSupport.h"
#include "platform/Thread.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/null/NullDisplay.h"
#include "support/BuiltInSettings.h"
#include "support/PeerProcess.h"

namespace {

using namespace vplat;
using wiztest::ClickControl;
using wiztest::Script;

// The SIP module: what the UI tells it about the dialogs it waits on.
class FakeSIP : public vtest::Unowned<CLbIgnoringIQspSIPProtocol> {
public:
    int32_t NotifyDoneAudioTuningWizard() override {
        heard.push_back("wizard done");
        return 0;
    }
    int32_t NotifyDoneCustomLoginDialog() override {
        heard.push_back("login done");
        return 0;
    }
    int32_t NotifyApplicationClose() override {
        heard.push_back("close");
        return 0;
    }
    std::vector<std::string> heard;
};

// A stand-in registered under a module's name, its calls posted to this thread.
template <class I, class Proxy, class F>
class Registered {
public:
    explicit Registered(const char* name) : m_name(name) {
        CLbProxyRegistrar::GetInstance()->RegisterProxy(name, 0, GetCurrentThreadId(), static_cast<I*>(&fake),
                                                        static_cast<ILbReference*>(static_cast<I*>(&fake)),
                                                        proxy.GetProxy(), proxy.GetInterface(), nullptr);
    }
    ~Registered() {
        CLbProxyRegistrar::GetInstance()->UnregisterProxy(m_name);
        // The registrar lets go of the proxy by a posted call: it runs before the stand-in goes.
        while (LbRunPendingWorkMessages() > 0) {}
    }
    F fake;
    Proxy proxy;

private:
    const char* m_name;
};

class FakeMenuEntries : public IQspMenuEntryNavigator {
public:
    void GoToMenuEntry(const char* name) override { entries.push_back(name); }
    std::vector<std::string> entries;
};

class DialogWiring : public testing::Test {
protected:
    void SetUp() override {
        m_dir = std::make_unique<vtest::TempDir>();
        setenv("XDG_CONFIG_HOME", (m_dir->Path() + "/config").c_str(), 1);
        unsetenv("DISPLAY");
        ASSERT_TRUE(vtest::LoadBuiltInSettings(m_dir->Path(), &m_store));
        EnsureMessageQueue();
        m_previousHook = SetThreadMessageHook(&LbDispatchWorkMessage);
        m_sip = std::make_unique<Registered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, FakeSIP>>(
            kModuleGUIDText_CQspSIPProtocol);
        m_audio =
            std::make_unique<Registered<IQspAudioManager, CLbProxyIQspAudioManager, vtest::RecordingIQspAudioManager>>(
                kModuleGUIDText_CQspAudioManager);
        m_http = std::make_unique<Registered<IQspHTTPCalls, CLbProxyIQspHTTPCalls, vtest::RecordingIQspHTTPCalls>>(
            kModuleGUIDText_CQspHTTPCalls);
    }
    // `bound`: the UI's interfaces are bound to this thread, so the menu loader's own notice
    // arrives as work the test runs.
    void Start(bool bound = false) {
        Make(bound);
        m_ui->Init(1);
        m_ui->Init(2);
        ASSERT_NE(m_ui->GetMainWindow(), 0u);
    }
    // The module before its start's stages.
    void Make(bool bound) {
        m_ui = new CQspSIPUI();
        if (bound) LbRegisterInterfaces(m_ui->GetRegisterList(), 0, GetCurrentThreadId(), m_ui);
        m_bBound = bound;
        m_ui->Dialogs().SetAudioDevices(std::make_unique<wiztest::FakeMixerSystem>(m_cards),
                                        std::make_unique<wiztest::FakeDeviceNames>());
    }
    void TearDown() override {
        if (m_ui != nullptr) {
            m_ui->Done(5);
            m_ui->Done(6);
            if (m_bBound) {
                LbUnregisterInterfaces(m_ui->GetRegisterList());
                Pump();
            }
            m_ui->Unreference();
        }
        Pump();
        m_http.reset();
        m_audio.reset();
        m_sip.reset();
        SetThreadMessageHook(m_previousHook);
        RemoveMessageQueue();
        vtest::UnloadBuiltInSettings();
        unsetenv("XDG_CONFIG_HOME");
    }

    void Settings(const char* text) { QspParseIniText(text, &m_store.GetIniMap(), false, false); }
    static void Pump() {
        MSG m;
        while (PeekMessage(&m, 0, 0, true))
            if (!LbDispatchWorkMessage(&m)) DispatchMessage(&m);
    }
    std::vector<std::string>& SIPHeard() { return m_sip->fake.heard; }
    vtest::CallLog& Audio() { return m_audio->fake.log; }
    vtest::CallLog& HTTP() { return m_http->fake.log; }
    // Runs `open` with the script's steps running inside the modal loops it starts; a step that
    // never comes true closes the dialog that is open.
    template <class F>
    void Run(Script& script, F open) {
        script.Start([] { QspCloseCurrentDialog(); });
        open();
        Pump();
    }
    // The wizard's sheet while it runs, and the question its Cancel asks (0 when none is up).
    HWND Sheet() {
        CQspAudioTuningWizard* wizard = m_ui->Dialogs().Wizard();
        return wizard != nullptr ? wizard->GetSheet() : 0;
    }
    HWND Question() {
        const HWND root = RootWindowOf(GetFocus());
        return root != 0 && root != Sheet() && GetDlgItem(root, IDYES) != 0 ? root : 0;
    }
    // Runs `open` with the script; a script that gets stuck cancels the wizard and says yes to
    // its question.
    template <class F>
    void RunWizard(Script& script, F open) {
        Script rescue;
        script.Start([&] {
            rescue.Add(
                "the question once more", [&]() -> bool { return Question() != 0 || Sheet() == 0; },
                [&] {
                    if (Question() != 0) ClickControl(GetDlgItem(Question(), IDYES));
                });
            rescue.Start({});
            PostMessage(Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        });
        open();
        Pump();
    }
    static int Setting(const char* key, int defaultValue = -1) {
        return QspGetSettingInt(CLbString(key), defaultValue);
    }

    std::unique_ptr<vtest::TempDir> m_dir;
    CQspSettingsStore m_store;
    ThreadMessageHook m_previousHook = nullptr;
    std::unique_ptr<Registered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, FakeSIP>> m_sip;
    std::unique_ptr<Registered<IQspAudioManager, CLbProxyIQspAudioManager, vtest::RecordingIQspAudioManager>> m_audio;
    std::unique_ptr<Registered<IQspHTTPCalls, CLbProxyIQspHTTPCalls, vtest::RecordingIQspHTTPCalls>> m_http;
    std::vector<std::shared_ptr<wiztest::FakeCardState>> m_cards{wiztest::HdaCard()};
    CQspSIPUI* m_ui = nullptr;
    bool m_bBound = false;
};

// The SIP module's request runs the wizard; the audio manager's answers and the mixer's notices
// reach it through the UI module while it runs, and the SIP module hears of it once it closed.
TEST_F(DialogWiring, TheWizardTheSIPModuleAsksForRunsAndItsCloseIsToldAfterwards) {
    wiztest::FakeCardState& card = *m_cards[0];
    {
        std::lock_guard<std::mutex> lock(card.mutex);
        card.elements[wiztest::kHdaMaster].playbackVolume = {0, 0};
        card.elements[wiztest::kHdaPcm].playbackVolume = {0, 0};
    }
    Start();
    CQspAudioTuningWizard* wizard = nullptr;
    auto sheet = [&]() -> HWND { return Sheet(); };
    auto on = [&](uint32_t page) -> bool {
        return sheet() != 0 && wizard->GetPage(page) != 0 &&
               static_cast<HWND>(SendMessage(sheet(), PSM_GETCURRENTPAGEHWND, 0, 0)) == wizard->GetPage(page);
    };
    auto press = [&](uint32_t button) { PostMessage(sheet(), PSM_PRESSBUTTON, button, 0); };
    auto bar = [&] { return SendDlgItemMessage(wizard->GetPage(kQspWizardSpeakerPage), 1089, TBM_GETPOS, 0, 0); };
    auto question = [&]() -> HWND { return Question(); };
    Script s;
    s.Add(
        "the wizard is up",
        [&]() -> bool { return (wizard = m_ui->Dialogs().Wizard()) != nullptr && on(kQspWizardWelcomePage); },
        [&] {
            EXPECT_TRUE(m_ui->MainFrame().IsModal());
            press(PSBTN_NEXT);
        });
    s.Add(
        "devices", [&]() -> bool { return on(kQspWizardDevicesPage); }, [&] { press(PSBTN_NEXT); });
    s.Add(
        "the audio manager is asked to check the devices", [&]() -> bool { return Audio().Has("RequestAudioTest(1)"); },
        [&] {
            EXPECT_TRUE(SIPHeard().empty());
            m_ui->NotifyAudioState(0);
        });
    s.Add(
        "its answer moves the sheet on", [&]() -> bool { return on(kQspWizardSpeakerPage); },
        [&] {
            EXPECT_EQ(bar(), 0);
            // Another program turns the master volume up full.
            card.ChangeVolume(wiztest::kHdaMaster, false, 0, 87);
            card.ChangeVolume(wiztest::kHdaMaster, false, 1, 87);
        });
    s.Add(
        "the mixer's notice reaches the track bar", [&]() -> bool { return bar() == 50 || bar() == 49; },
        [&] { press(PSBTN_CANCEL); });
    s.Add(
        "Cancel asks", [&]() -> bool { return question() != 0; },
        [&] {
            EXPECT_TRUE(SIPHeard().empty());
            ClickControl(GetDlgItem(question(), IDYES));
        });
    RunWizard(s, [&] { m_ui->NotifyRequestAudioTuningWizard(); });
    EXPECT_TRUE(s.Done()) << "stuck at " << s.StuckAt();
    EXPECT_EQ(SIPHeard(), (std::vector<std::string>{"wizard done"}));
    EXPECT_FALSE(m_ui->MainFrame().IsModal());
    EXPECT_EQ(sheet(), 0u);
}

// The main window's audio element runs the same wizard; the SIP module, which did not ask, hears
// nothing of it.
TEST_F(DialogWiring, TheAudioElementRunsTheWizardWithoutTellingTheSIPModule) {
    Start();
    Script s;
    s.Add(
        "the wizard is up", [&]() -> bool { return Sheet() != 0; },
        [&] { PostMessage(Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0); });
    s.Add(
        "Cancel asks", [&]() -> bool { return Question() != 0; }, [&] { ClickControl(GetDlgItem(Question(), IDYES)); });
    RunWizard(s, [&] {
        m_ui->NotifyUIEvent(34, 1);
        m_ui->NotifyUIEvent(34, 0);
    });
    EXPECT_TRUE(s.Done()) << "stuck at " << s.StuckAt();
    EXPECT_EQ(Sheet(), 0u);
    EXPECT_TRUE(SIPHeard().empty());
    EXPECT_FALSE(m_ui->MainFrame().IsModal());
}

// The wizard opens only when no other modal dialog is up; the SIP module is answered anyway.
TEST_F(DialogWiring, AWizardThatCannotOpenIsAnsweredAtOnce) {
    Start();
    m_ui->MainFrame().SetModal(true);
    m_ui->NotifyRequestAudioTuningWizard();
    Pump();
    EXPECT_EQ(SIPHeard(), (std::vector<std::string>{"wizard done"}));
    EXPECT_EQ(m_ui->Dialogs().Wizard(), nullptr);
    m_ui->MainFrame().SetModal(false);
}

// A screen without windows of its own whose desktop has a tray: the close button hides into it.
class NullDisplayWithTray : public NullDisplay {
public:
    bool TrayIcon(uint32_t, HWND, uint32_t, uint32_t, uint32_t, const Icon*, const std::string&) override {
        return true;
    }
};

class DialogWiringWithTray : public DialogWiring {
protected:
    void SetUp() override {
        ASSERT_TRUE(AttachDisplay(&m_trayDisplay));
        DialogWiring::SetUp();
    }
    void TearDown() override {
        DialogWiring::TearDown();
        DetachDisplay();
    }
    NullDisplayWithTray m_trayDisplay;
};

// The minimise and close buttons show their tip first; its "don't show" box is stored, and the
// button then does its own work.
TEST_F(DialogWiringWithTray, TheMinimiseAndCloseButtonsShowTheirTipAndItsAnswerIsStored) {
    const struct {
        uint32_t element;
        int dontShow;
        const char* key;
    } cases[] = {
        {27, 1054, "minimize_tip_dialog:user_said_dont_show_again"},
        {29, 1056, "exit_tip_dialog:user_said_dont_show_again"},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        ShowWindow(m_ui->GetMainWindow(), SW_SHOWNORMAL);
        Script s;
        s.Add(
            "the tip", [] { return QspGetCurrentDialog() != 0; },
            [&] {
                EXPECT_TRUE(m_ui->MainFrame().IsModal());
                ClickControl(GetDlgItem(QspGetCurrentDialog(), c.dontShow));
            });
        s.Add(
            "ticked", [&] { return IsDlgButtonChecked(QspGetCurrentDialog(), c.dontShow) == BST_CHECKED; },
            [] { ClickControl(GetDlgItem(QspGetCurrentDialog(), IDOK)); });
        Run(s, [&] {
            m_ui->NotifyUIEvent(c.element, 1);
            m_ui->NotifyUIEvent(c.element, 0);
        });
        EXPECT_TRUE(s.Done()) << "stuck at " << s.StuckAt();
        EXPECT_EQ(Setting(c.key), 1);
        EXPECT_FALSE(m_ui->MainFrame().IsModal());
        // The button went on to minimise or hide the window.
        EXPECT_FALSE(IsWindowVisible(m_ui->GetMainWindow()) && !IsIconic(m_ui->GetMainWindow()));
        // Told once: the next press shows nothing (a tip would wait here for an answer).
        ShowWindow(m_ui->GetMainWindow(), SW_SHOWNORMAL);
        m_ui->NotifyUIEvent(c.element, 1);
        m_ui->NotifyUIEvent(c.element, 0);
        EXPECT_EQ(QspGetCurrentDialog(), 0u);
    }
}

// The message check runs from the UI's tick; the list the HTTP module answers with pops up in
// the message window, and the window's close button dismisses it for good.
TEST_F(DialogWiring, AFetchedMessageShowsInTheMessageWindowAndItsCloseButtonDismissesIt) {
    Start();
    m_ui->NotifyTimeEvent(m_ui->GetTickTimerId(), 0);
    Pump();
    EXPECT_EQ(HTTP().Count("CheckForMessages"), 1);
    m_ui->NotifyMessagesAvailable(
        "MessageID1=hello\nMessageText1=\"Hello from the service\"\n"
        "MessageDisplayInSeconds1=60\n",
        false);
    m_ui->NotifyTimeEvent(m_ui->GetTickTimerId(), 0);
    Pump();
    const HWND window = m_ui->Dialogs().MessageWindow().GetWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(Setting("displayed_message:hello"), -1);
    const CQspButton* close = m_ui->Dialogs().MessageWindow().GetButton(CQspMessageWindow::kButtonClose);
    ASSERT_NE(close, nullptr);
    const TQspRect r = close->GetRect();
    NullDisplay::Click(window, r.x + r.width / 2, r.y + r.height / 2, 5000);
    Pump();
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(Setting("displayed_message:hello"), 1);
    // Remembered: the same list later shows nothing.
    m_ui->NotifyMessagesAvailable("MessageID1=hello\nMessageText1=\"Hello from the service\"\n", false);
    m_ui->NotifyTimeEvent(m_ui->GetTickTimerId(), 0);
    Pump();
    EXPECT_FALSE(IsWindowVisible(window));
}

// The SIP module's request shows the custom login; Cancel ends the program unless the login is
// configured not to. The SIP module hears of the login when its window closed, and at once when
// no login could be shown.
TEST_F(DialogWiring, TheCustomLoginTheSIPModuleAsksForEndsTheProgramOnCancel) {
    const struct {
        const char* settings;
        bool shown;
        bool exits;
    } cases[] = {
        {"[custom_login]\nServer=MEMORY\n", true, true},
        {"[custom_login]\nServer=MEMORY\nCloseApplicationOnCancel=0\n", true, false},
        {"[settings]\nAllowCustomLoginDialog=0\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Settings(c.settings);
        Start();
        Script s;
        if (c.shown) {
            s.Add(
                "the login", [&] { return m_ui->Dialogs().AccountDialogs().GetCustomLoginWindow() != 0; },
                [&] {
                    const HWND login = m_ui->Dialogs().AccountDialogs().GetCustomLoginWindow();
                    EXPECT_EQ(login, QspGetCurrentDialog());
                    EXPECT_TRUE(m_ui->MainFrame().IsModal());
                    EXPECT_TRUE(SIPHeard().empty());
                    ClickControl(GetDlgItem(login, IDCANCEL));
                });
        }
        Run(s, [&] { m_ui->NotifyRequestCustomLoginDialog(); });
        EXPECT_TRUE(s.Done()) << "stuck at " << s.StuckAt();
        ASSERT_FALSE(SIPHeard().empty());
        EXPECT_EQ(SIPHeard().front(), "login done");
        EXPECT_EQ(m_ui->GetLines().IsExitRequested(), c.exits);
        EXPECT_EQ(std::count(SIPHeard().begin(), SIPHeard().end(), "close"), c.exits ? 1 : 0);
        EXPECT_FALSE(m_ui->MainFrame().IsModal());
        m_ui->Done(5);
        m_ui->Done(6);
        m_ui->Unreference();
        m_ui = nullptr;
        Pump();
        SIPHeard().clear();
        Settings("[custom_login]\nServer=\nCloseApplicationOnCancel=1\n[settings]\nAllowCustomLoginDialog=1\n");
    }
}

// The SIP module starts beside the UI and may ask for the login while the main window is still
// being made: the login shows once the window stands, and the SIP module hears of it only when it
// closed (told at once, it would never ask again and the person would never see the login).
TEST_F(DialogWiring, ALoginAskedForBeforeTheWindowStandsShowsOnceItDoes) {
    Settings("[custom_login]\nServer=MEMORY\nCloseApplicationOnCancel=0\n");
    Make(true);
    m_ui->Init(1);
    m_ui->NotifyRequestCustomLoginDialog();
    EXPECT_TRUE(SIPHeard().empty());
    Script s;
    s.Add(
        "the login", [&] { return m_ui->Dialogs().AccountDialogs().GetCustomLoginWindow() != 0; },
        [&] {
            EXPECT_NE(m_ui->GetMainWindow(), 0u);
            EXPECT_TRUE(SIPHeard().empty());
            ClickControl(GetDlgItem(m_ui->Dialogs().AccountDialogs().GetCustomLoginWindow(), IDCANCEL));
        });
    Run(s, [&] { m_ui->Init(2); });
    EXPECT_TRUE(s.Done()) << "stuck at " << s.StuckAt();
    EXPECT_EQ(SIPHeard(), (std::vector<std::string>{"login done"}));
    EXPECT_FALSE(m_ui->MainFrame().IsModal());
    Settings("[custom_login]\nServer=\nCloseApplicationOnCancel=1\n");
}

// A login the SIP module asks for while another modal dialog is up (here the wizard a person
// opened) waits for it to close, then shows; the SIP module hears of it only when it closed.
TEST_F(DialogWiring, ALoginAskedForWhileTheWizardRunsShowsOnceItCloses) {
    Settings("[custom_login]\nServer=MEMORY\nCloseApplicationOnCancel=0\n");
    Start(true);
    auto login = [&] { return m_ui->Dialogs().AccountDialogs().GetCustomLoginWindow(); };
    Script s;
    s.Add(
        "the wizard is up", [&]() -> bool { return Sheet() != 0; },
        [&] {
            m_ui->NotifyRequestCustomLoginDialog();
            PostMessage(Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        });
    s.Add(
        "Cancel asks", [&]() -> bool { return Question() != 0; },
        [&] {
            EXPECT_EQ(login(), 0u);
            EXPECT_TRUE(SIPHeard().empty());
            ClickControl(GetDlgItem(Question(), IDYES));
        });
    s.Add(
        "the login, once the wizard is gone", [&]() -> bool { return login() != 0; },
        [&] {
            EXPECT_EQ(Sheet(), 0u);
            EXPECT_TRUE(SIPHeard().empty());
            ClickControl(GetDlgItem(login(), IDCANCEL));
        });
    RunWizard(s, [&] {
        m_ui->NotifyUIEvent(34, 1);
        m_ui->NotifyUIEvent(34, 0);
    });
    EXPECT_TRUE(s.Done()) << "stuck at " << s.StuckAt();
    EXPECT_EQ(SIPHeard(), (std::vector<std::string>{"login done"}));
    EXPECT_FALSE(m_ui->MainFrame().IsModal());
    Settings("[custom_login]\nServer=\nCloseApplicationOnCancel=1\n");
}

// The settings request waits for the menus, then opens the menu at the account settings, at most
// once in five seconds.
TEST_F(DialogWiring, TheSettingsRequestOpensTheMenuAtTheAccounts) {
    Start(true);
    FakeMenuEntries menu;
    m_ui->Dialogs().SetMenuEntryNavigator(&menu);
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_TRUE(menu.entries.empty());
    // The loader thread's own notice: one given by hand would let the UI into the tree while the
    // loader is still building it.
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            Pump();
            return m_ui->Menu().Root() != nullptr && m_ui->Menu().Root()->IsLoaded();
        },
        std::chrono::seconds(60)));
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_EQ(menu.entries, (std::vector<std::string>{"proxy"}));
    EXPECT_TRUE(m_ui->MainFrame().Skin().Button(22)->IsPressed());
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_EQ(menu.entries.size(), 1u);
    m_ui->Dialogs().SetMenuEntryNavigator(nullptr);
}

// The menu's account update asks the HTTP module once, keeps its answer (the account it brings
// is taken), and a later update may run once that answer came.
TEST_F(DialogWiring, TheMenusAccountUpdateTakesItsAnswerAndMayRunAgain) {
    Settings("[general]\nUpdateUserSettingsURL=\"https://p.example/u?id=$proxyid$\"\n");
    Start(true);
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            Pump();
            return m_ui->Menu().Root() != nullptr && m_ui->Menu().Root()->IsLoaded();
        },
        std::chrono::seconds(60)));
    CQspMenu2* yes = m_ui->Menu().Root()->FindByCommandFilter(CLbString("updateproxysettingsyes"));
    ASSERT_NE(yes, nullptr);
    auto update = [&] {
        m_ui->Menu().Sink().NotifyMenuCommand(yes, CLbString("updateproxysettingsyes"));
        Pump();
    };
    update();
    EXPECT_EQ(HTTP().Texts("CreateProvisioningAccountFromURL"),
              (std::vector<std::string>{"CreateProvisioningAccountFromURL(https://p.example/u?id=0)"}));
    // While it runs a second one is not asked.
    update();
    EXPECT_EQ(HTTP().Count("CreateProvisioningAccountFromURL"), 1);
    m_ui->NotifyProvisioningAccountCreated("Success=1\r\n", true);
    Pump();
    EXPECT_EQ(Setting("provisioning:ProvisioningSuccess"), 1);
    update();
    EXPECT_EQ(HTTP().Count("CreateProvisioningAccountFromURL"), 2);
    // A failed request (no answer text) ends the update too.
    m_ui->NotifyProvisioningAccountCreated(nullptr, true);
    Pump();
    update();
    EXPECT_EQ(HTTP().Count("CreateProvisioningAccountFromURL"), 3);
}

// The main window's "custom_login" link opens the login; the user name and password it settles
// on go with the balance request after a call and with an address that needs a session key.
TEST_F(DialogWiring, TheCustomLoginsValuesGoWithTheBalanceAndTheSessionAddresses) {
    Settings("[custom_login]\nServer=MEMORY\n[hyperlink]\nhref=custom_login\n");
    Start();
    auto clickLink = [&] {
        const CQspButton* link = m_ui->MainFrame().Skin().Button(35);
        ASSERT_NE(link, nullptr);
        const TQspRect r = link->GetRect();
        NullDisplay::Click(m_ui->GetMainWindow(), r.x + r.width / 2, r.y + r.height / 2, 5000);
    };
    auto login = [&] { return m_ui->Dialogs().AccountDialogs().GetCustomLoginWindow(); };
    Script s;
    s.Add(
        "the login", [&] { return login() != 0; },
        [&] {
            SetDlgItemText(login(), 1039, "alice");
            SetDlgItemText(login(), 1045, "s3cret");
            ClickControl(GetDlgItem(login(), IDOK));
        });
    Run(s, clickLink);
    EXPECT_TRUE(s.Done()) << "stuck at " << s.StuckAt();
    EXPECT_EQ(login(), 0u);

    m_ui->NotifyLineState(1, 0, eLineStateConnected, false);
    m_ui->NotifyLineHungUp(1);
    Pump();
    EXPECT_EQ(HTTP().Last("UpdateBalance"), (std::vector<std::string>{"alice", "s3cret"}));

    Settings("[hyperlink]\nhref=\"https://example.com/account?sid=$sessionID$\"\n");
    clickLink();
    Pump();
    EXPECT_EQ(
        HTTP().Texts("OpenURLWithSessionKey"),
        (std::vector<std::string>{"OpenURLWithSessionKey(https://example.com/account?sid=$sessionID$,alice,s3cret)"}));
}

// Going headless hides the menu window that stood open beside the main window, and coming back
// shows it again.
TEST_F(DialogWiring, HeadlessHidesTheOpenMenuWindowAndShowingBringsItBack) {
    Start(true);
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            Pump();
            return m_ui->Menu().Root() != nullptr && m_ui->Menu().Root()->IsLoaded();
        },
        std::chrono::seconds(60)));
    m_ui->NotifyRequestSettingsDialog();
    const HWND menu = m_ui->Menu().MenuWindow().GetWindow();
    ASSERT_NE(menu, 0u);
    ASSERT_TRUE(IsWindowVisible(menu));
    m_ui->NotifyRequestShowHeadless(true);
    EXPECT_FALSE(IsWindowVisible(menu));
    EXPECT_FALSE(IsWindowVisible(m_ui->GetMainWindow()));
    m_ui->NotifyRequestShowHeadless(false);
    EXPECT_TRUE(IsWindowVisible(menu));
    EXPECT_TRUE(IsWindowVisible(m_ui->GetMainWindow()));
}

}  // namespace
