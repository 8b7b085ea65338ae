// The UI module among the real components, through its interface: the SIP module's
// notifications land in the diagnostics log, and the requests the SIP module waits on are
// answered to it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/composition/QspComponentFactory.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/diagnostics/CQspDiagnosticsWindow.h"
#include "platform/SingleInstance.h"
#include "platform/Window.h"
#include "support/BuiltInSettings.h"
#include "support/PeerProcess.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_heard;

void Heard(std::string what) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_heard.push_back(std::move(what));
}

// Stands in for the SIP module: records what the UI answers.
class CRecordingSIPProtocol : public CLbLifeTime, public CLbIgnoringIQspSIPProtocol {
public:
    LB_FORWARD_REFERENCE(CLbLifeTime)
    int32_t NotifyDoneAudioTuningWizard() override {
        Heard("wizard done");
        return 0;
    }
    int32_t NotifyDoneCustomLoginDialog() override {
        Heard("custom login done");
        return 0;
    }
    int32_t RequestLineSelect(uint32_t line) override {
        Heard("select " + std::to_string(line));
        return 0;
    }
    int32_t RequestLineHangup(uint32_t line) override {
        Heard("hangup " + std::to_string(line));
        return 0;
    }
    int32_t NotifyApplicationClose() override {
        Heard("close");
        return 0;
    }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPProtocol, GetRegisterListHead(), kModuleGUIDText_CQspSIPProtocol)
};

CLbLifeTime* CreateRecordingSIPProtocol() { return new CRecordingSIPProtocol(); }

class SIPUIModule : public testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_heard.clear();
        }
        m_dir = std::make_unique<vtest::TempDir>();
        setenv("XDG_RUNTIME_DIR", m_dir->Path().c_str(), 1);
        // The module's windows stay off any desktop the tests run under.
        unsetenv("DISPLAY");
        setenv("VANTRO_HKCU_FILE", (m_dir->Path() + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir->Path() + "/hklm").c_str(), 1);
        const CQspSIPClientModule::PFNQspCreateComponent* factory = QspGetComponentFactory();
        for (int i = 0; i < CQspSIPClientModule::kComponentCount; ++i) m_factory[i] = factory[i];
        m_factory[CQspSIPClientModule::kSIPProtocol] = &CreateRecordingSIPProtocol;
        vplat::EnsureMessageQueue();
        QspSetSIPClientModule(&m_module);
        m_module.SetComponentFactory(m_factory);
        ASSERT_TRUE(m_module.CreateComponents());
        m_ui = static_cast<IQspSIPUI*>(CLbProxyRegistrar::GetInstance()->FindProxy(kModuleGUIDText_CQspSIPUI));
        ASSERT_NE(nullptr, m_ui);
    }
    void TearDown() override {
        m_module.DestroyComponents();
        QspSetSIPClientModule(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        m_dir.reset();
    }
    std::string Diagnostics() {
        auto* ui = static_cast<CQspSIPUI*>(m_module.GetComponent(CQspSIPClientModule::kSIPUI));
        return ui != nullptr ? std::string(ui->GetDiagnosticsText().GetUTF8()) : std::string();
    }

    // Hands the UI a command as a later start does, and waits for the answer it sends back to
    // that start's listener: "done: ..." or "refused: ...", empty when none came.
    std::string Command(const std::string& text) {
        struct Reply {
            std::mutex lock;
            std::condition_variable arrived;
            std::string text;
        } reply;
        auto onReply = [](const vplat::InstanceRecord& record, void* context) {
            auto* r = static_cast<Reply*>(context);
            const size_t prefix = std::strlen(kQspInstanceCommandReplyName);
            if (record.data.size() <= prefix) return false;
            std::lock_guard<std::mutex> guard(r->lock);
            r->text = (record.data[prefix] == '1' ? "done: " : "refused: ") + record.data.substr(prefix + 1);
            r->arrived.notify_all();
            return true;
        };
        const std::string replyName = std::string(kQspCommandReplyListenerPrefix) + "4242";
        vplat::InstanceListener* listener = vplat::StartInstanceListener(replyName.c_str(), onReply, &reply, geteuid());
        if (listener == nullptr) return "no listener";
        vplat::InstanceRecord record;
        record.kind = vplat::InstanceRecordKind::CopyData;
        record.messageName = kQspInstanceCommandName;
        record.data = std::string(kQspInstanceCommandName) + text + '\0' + replyName + '\0';
        CQspSIPClientModule::OnInstanceRecord(record, &m_module);
        std::string answer;
        {
            std::unique_lock<std::mutex> guard(reply.lock);
            reply.arrived.wait_for(guard, std::chrono::seconds(10), [&] { return !reply.text.empty(); });
            answer = reply.text;
        }
        vplat::StopInstanceListener(listener);
        return answer;
    }
    bool Heard(const std::string& what) {
        return vtest::WaitFor(
            [&] {
                std::lock_guard<std::mutex> guard(g_lock);
                for (const std::string& h : g_heard)
                    if (h == what) return true;
                return false;
            },
            std::chrono::seconds(10));
    }

    std::unique_ptr<vtest::TempDir> m_dir;
    CQspSIPClientModule::PFNQspCreateComponent m_factory[CQspSIPClientModule::kComponentCount] = {};
    CQspSIPClientModule m_module;
    IQspSIPUI* m_ui = nullptr;
};

// Without windows neither dialog can show: the SIP module, which waits for them to close, is
// told at once.
TEST_F(SIPUIModule, AnswersWhatTheSIPModuleWaitsOnWhenNoDialogCanShow) {
    m_module.SetHeadless(true);
    m_ui->NotifyRequestAudioTuningWizard();
    m_ui->NotifyRequestCustomLoginDialog();
    m_ui->NotifyRequestLineSelect(3, false);
    auto all = [] {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_heard.size() >= 3;
    };
    ASSERT_TRUE(vtest::WaitFor(all, std::chrono::seconds(10)));
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ((std::vector<std::string>{"wizard done", "custom login done", "select 3"}), g_heard);
}

TEST_F(SIPUIModule, RecordsNotificationsInTheDiagnosticsLog) {
    m_ui->NotifyLineState(1, 0, eLineStateConnected, true);
    m_ui->NotifyLineCallerID(1, "Bob", "555", "abc@192.0.2.1");
    m_ui->NotifyNATMode(false, 14);
    m_ui->NotifyAddDiagnosticInformation("SEND >> 192.0.2.1:5060\r\n\r\n");
    m_ui->NotifyLineHungUp(1);
    ASSERT_TRUE(vtest::WaitFor([this] { return Diagnostics().find("NotifyLineHungUp") != std::string::npos; },
                               std::chrono::seconds(10)));
    // The log starts with its header, then every notification in arrival order.
    EXPECT_EQ(std::string(QspDiagnosticsHeaderText().GetUTF8()) +
                  "NotifyLineState 1 0 16 1\r\n\r\nNotifyLineCallerID 1 \"Bob\" \"555\" \"abc@192.0.2.1\"\r\n\r\n"
                  "NotifyNATMode 0 14\r\n\r\nSEND >> 192.0.2.1:5060\r\n\r\nNotifyLineHungUp 1\r\n\r\n",
              Diagnostics());
}

// The seventh and later incoming calls ring on hidden lines (10, then 9): a headless user
// answers them by naming the line, and the log says the line is a hidden one.
TEST_F(SIPUIModule, CallRingingOnAHiddenLineIsAnsweredByCommand) {
    QspSetSettingInt(CLbString("settings:TotalLinesIncludingHidden"), 10, false);
    m_ui->NotifyLineState(10, 0, eLineStateIncomingWaitingForRTP, true);
    EXPECT_EQ("done: answering line 10", Command("answer 10"));
    EXPECT_TRUE(Heard("select 10"));
    EXPECT_EQ("refused: \"11\" is not a line number (1-10)", Command("answer 11"));
}

// A start that hands over a command learns what became of it: done, or refused with the reason.
TEST_F(SIPUIModule, CommandsAreAnsweredWithTheirOutcome) {
    const std::pair<const char*, const char*> cases[] = {
        {"hold", "refused: no line is selected"},    {"answer 4", "refused: line 4 is not ringing"},
        {"hangup 2", "refused: line 2 has no call"}, {"dance", "refused: unknown command \"dance\""},
        {"mute", "done: microphone muted"},
    };
    for (const auto& [command, answer] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(answer, Command(command));
    }
}

// A command that finds nothing to do on its line is refused with what the line is doing, so the
// start that handed it over exits with 1; what is done is said as before. Line 1 has a call
// (talked on, then held), line 6 rings, line 3's call is ending, line 2 has none.
TEST_F(SIPUIModule, ACommandThatFindsNothingToDoIsRefusedWithWhatTheLineIsDoing) {
    struct Step {
        int line;   // a state the SIP module reports first (0: none)
        int state;  // with -2 for "line selected" in place of a state
        const char* command;
        const char* answer;
    };
    const Step steps[] = {
        {1, eLineStateConnected, nullptr, nullptr},
        {1, -2, nullptr, nullptr},
        {6, eLineStateIncomingForwarding, nullptr, nullptr},
        {3, eLineStateHangingUp, nullptr, nullptr},
        // Line 1 is talked on.
        {0, 0, "resume 1", "refused: line 1 is not on hold"},
        {0, 0, "resume", "refused: no line is on hold"},
        {0, 0, "answer 1", "refused: line 1 is not ringing"},
        // No call on line 2; line 3's is ending.
        {0, 0, "hold 2", "refused: line 2 has no call"},
        {0, 0, "resume 2", "refused: line 2 has no call"},
        {0, 0, "hangup 2", "refused: line 2 has no call"},
        {0, 0, "answer 2", "refused: line 2 is not ringing"},
        {0, 0, "hold 3", "refused: line 3 has no call"},
        {0, 0, "resume 3", "refused: line 3 has no call"},
        // Line 6 rings.
        {0, 0, "hold 6", "refused: line 6 is ringing, not in a call"},
        {0, 0, "resume 6", "refused: line 6 is not on hold"},
        {0, 0, "hold 1", "done: holding line 1"},
        {1, eLineStateCallOnHold, nullptr, nullptr},
        // Line 1 is held.
        {0, 0, "hold 1", "refused: line 1 is on hold already"},
        {0, 0, "hold", "refused: no line is selected"},
        {0, 0, "answer 1", "refused: line 1 is not ringing"},
        {0, 0, "resume", "done: resuming line 1"},
        // Selected again, line 1 is being resumed (its report still says held): no second resume,
        // but a hold again is the person's to give.
        {0, 0, "resume 1", "refused: line 1 is not on hold"},
        {0, 0, "hold 1", "done: holding line 1"},
        {0, 0, "resume 1", "done: resuming line 1"},
        {1, eLineStateConnected, nullptr, nullptr},
        {0, 0, "resume 1", "refused: line 1 is not on hold"},
        {0, 0, "hangup 1", "done: hanging up line 1"},
    };
    for (const Step& s : steps) {
        if (s.line != 0 && s.state == -2) m_ui->NotifyRequestLineSelect(static_cast<uint32_t>(s.line), false);
        else if (s.line != 0)
            m_ui->NotifyLineState(static_cast<uint32_t>(s.line), 0, static_cast<uint32_t>(s.state), false);
        if (s.command == nullptr) continue;
        SCOPED_TRACE(s.command);
        EXPECT_EQ(s.answer, Command(s.command));
    }
    EXPECT_TRUE(Heard("hangup 1"));
}

}  // namespace

namespace {

// An account set up but not usable for calls is told once, with what it lacks; an account
// nobody set up is not told at all.
TEST_F(SIPUIModule, AnAccountThatCannotCallIsToldOnceWithWhatItLacks) {
    QspSetSettingString(CLbString("general:Username1"), CLbString("bob"), false);
    QspSetSettingString(CLbString("general:DisplayName1"), CLbString("Bob"), false);
    QspSetSettingString(CLbString("general:Username3"), CLbString("carol"), false);
    QspSetSettingString(CLbString("general:DisplayName3"), CLbString("Carol"), false);
    QspSetSettingString(CLbString("general:Domain3"), CLbString("example.com"), false);
    QspSetSettingInt(CLbString("general:ProxyServerEnabled3"), 0, false);
    testing::internal::CaptureStderr();
    m_ui->NotifyReloadSettings();
    m_ui->NotifyReloadSettings();
    // A command's answer comes once the UI thread has run what was queued before it.
    const std::string answer = Command("mute");
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ("done: microphone muted", answer);
    const size_t first = told.find("vantro: account 1: no domain\n");
    EXPECT_NE(first, std::string::npos) << told;
    EXPECT_EQ(told.find("account 1: no domain", first + 30), std::string::npos) << told;
    EXPECT_NE(told.find("vantro: account 3: not enabled\n"), std::string::npos) << told;
    EXPECT_EQ(told.find("account 2:"), std::string::npos) << told;
}

// The exit hangs every line up and tells the SIP module; a line that rings afterwards is ended
// at once.
TEST_F(SIPUIModule, TheExitEndsEveryLine) {
    m_ui->NotifyLineState(2, 0, eLineStateConnected, false);
    m_ui->NotifyLineState(4, 0, eLineStateIncomingWaitingForRTP, false);
    EXPECT_EQ("done: hanging up line 2", Command("hangup 2"));
    EXPECT_TRUE(Heard("hangup 2"));
    auto* ui = static_cast<CQspSIPUI*>(m_module.GetComponent(CQspSIPClientModule::kSIPUI));
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ("refused: line 5 has no call", Command("hangup 5"));
    // A stop request (a signal) closes the window as the exit button does.
    ASSERT_TRUE(m_module.RequestClose());
    EXPECT_TRUE(Heard("close"));
    EXPECT_TRUE(Heard("hangup 4"));
    m_ui->NotifyLineState(5, 0, eLineStateIncomingWaitingForRTP, false);
    EXPECT_TRUE(Heard("hangup 5"));
    EXPECT_EQ("refused: the phone is closing", Command("mute"));
}

}  // namespace

// ---- the UI module on the test's own thread, with the built-in skin on the display-free backend

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/ui/window/CQspHourglassSection.h"
#include "SIPClient/ui/dial/QspDigitEntry.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "SIPClient/ui/StartedUIFixture.h"

namespace {

class SIPUIWindow : public vtest::StartedUIFixture<> {
protected:
    bool Visible(uint32_t id) { return m_ui->MainFrame().Skin().Button(id)->IsVisible(); }
    std::vector<bool> MessageIcons() {
        std::vector<bool> shown;
        for (uint32_t id = 58; id <= 62; ++id) shown.push_back(Visible(id));
        return shown;
    }
};

TEST_F(SIPUIWindow, TextMessageIconsFollowTheMessageSink) {
    using V = std::vector<bool>;
    EXPECT_EQ(MessageIcons(), (V{false, false, false, false, false}));
    const struct {
        int kind;  // -1: more messages to deliver
        bool flag;
        V icons;
    } steps[] = {
        {-1, true, {false, true, false, false, false}},  {1, true, {false, true, true, false, false}},
        {3, true, {false, true, true, false, true}},     {4, true, {false, true, true, false, true}},  // no such kind
        {0, true, {false, true, true, false, true}},     {1, false, {false, true, false, false, true}},
        {-1, false, {false, false, false, false, true}},
    };
    for (const auto& s : steps) {
        if (s.kind < 0) m_ui->OnMoreMessagesToDeliver(s.flag);
        else m_ui->OnMessageWaitingIndication(static_cast<uint32_t>(s.kind), s.flag);
        EXPECT_EQ(MessageIcons(), s.icons) << s.kind << " " << s.flag;
    }
    // Only the five icons may be switched this way.
    EXPECT_FALSE(m_ui->SetTextMessageIconVisible(12, false));
    EXPECT_TRUE(Visible(12));
    EXPECT_FALSE(m_ui->SetTextMessageIconVisible(63, true));
}

// A balance answer shows its balance; the settings it carries are applied only when the balance
// address is https (over plain http anyone on the way could have written them).
TEST_F(SIPUIWindow, BalanceAnswerAppliesSettingsOnlyOverHttps) {
    const char* answer = "Balance=12.40\r\n[settings]\r\nmemory:dword:AlwaysOnTop=1\r\n";
    const struct {
        const char* address;
        int32_t alwaysOnTop;
    } cases[] = {{"http://balance.example.com/b", 0}, {"HTTPS://balance.example.com/b", 1}};
    for (const auto& c : cases) {
        QspSetSettingInt(CLbString("settings:AlwaysOnTop"), 0, false);
        QspSetSettingString(CLbString("balance_text:href"), CLbString(c.address), false);
        m_ui->NotifyBalanceUpdated(answer);
        EXPECT_STREQ(m_ui->GetBalanceText().GetUTF8(), "12.40");
        EXPECT_EQ(QspGetSettingInt(CLbString("settings:AlwaysOnTop"), -1), c.alwaysOnTop) << c.address;
    }
    // An answer without a balance empties the text.
    m_ui->NotifyBalanceUpdated("Other=1\r\n");
    EXPECT_TRUE(m_ui->GetBalanceText().IsEmpty());
}

// Hiding the phone needs a tray to bring it back from; this display has none. So the minimise
// button set to hide minimises instead, and closing the window as a person does (not a stop
// request) is the close button, which then ends the phone.
TEST_F(SIPUIWindow, WithoutATrayHidingMinimisesAndClosingEndsThePhone) {
    // The close button's usage tip is for a person; here it would wait for an answer.
    QspSetSettingInt(CLbString("exit_tip_dialog:user_said_dont_show_again"), 1, false);
    QspSetSettingInt(CLbString("settings:minimize_button_hides"), 1, false);
    m_ui->NotifyReloadSettings();
    const vplat::HWND window = m_ui->GetMainWindow();
    vplat::ShowWindow(window, vplat::SW_SHOWNORMAL);
    // The person's click on the button first activates the phone from another program, which
    // asks to bring it forward; the hiding ends that request.
    vplat::SendMessage(window, vplat::WM_ACTIVATE, vplat::WA_CLICKACTIVE, 0);
    m_ui->NotifyUIEvent(27, 1);
    m_ui->NotifyTimeEvent(0, 0);
    EXPECT_TRUE(vplat::IsWindowVisible(window));
    EXPECT_TRUE(vplat::IsIconic(window)) << "brought back by the click that hid it";
    EXPECT_FALSE(m_ui->GetLines().IsExitRequested());

    vplat::ShowWindow(window, vplat::SW_SHOWNORMAL);
    vplat::SendMessage(window, vplat::WM_CLOSE, 0, 0);
    EXPECT_TRUE(m_ui->GetLines().IsExitRequested());
    // The exit leaves the window up until the program quits.
    EXPECT_TRUE(vplat::IsWindowVisible(window));
}

// The redial key shows once a number was dialled, and still after a restart, which keeps the
// number.
TEST_F(SIPUIWindow, TheRedialKeyComesBackWithTheLastDialledNumber) {
    EXPECT_FALSE(Visible(54)) << "nothing dialled yet";
    const_cast<CQspCallLines&>(m_ui->GetLines()).SetLastDialledNumber(CLbString("2025550100"));
    m_ui->Done(5);
    m_ui->Done(6);
    m_ui->Unreference();
    m_ui = new CQspSIPUI();
    m_ui->Init(1);
    m_ui->Init(2);
    EXPECT_TRUE(Visible(54));
}

// Line states change the skinned buttons: a ringing line's key flashes.
TEST_F(SIPUIWindow, LineStatesChangeTheLineKeysOnTheWindow) {
    CQspButton* lineKey = m_ui->MainFrame().Skin().Button(13);
    ASSERT_NE(lineKey, nullptr);
    EXPECT_FALSE(lineKey->IsFlashing());
    m_ui->NotifyLineState(2, 0, eLineStateIncomingWaitingForRTP, false);
    EXPECT_TRUE(lineKey->IsFlashing());
    m_ui->NotifyLineHungUp(2);
    EXPECT_FALSE(lineKey->IsFlashing());
}

// What a person types on the window reaches the line as the dial pad would: digits by their hot
// keys, letters as the keypad's digits.
TEST_F(SIPUIWindow, TypingOnTheWindowDialsOnTheCurrentLine) {
    const vplat::HWND window = m_ui->GetMainWindow();
    for (char c : std::string("5h1")) vplat::SendMessage(window, vplat::WM_CHAR, static_cast<uintptr_t>(c), 1);
    const int32_t current = m_ui->GetLines().GetCurrentLine();
    ASSERT_NE(current, -1);
    const CQspCallLines::TLineInfo* line = const_cast<CQspCallLines&>(m_ui->GetLines()).FindLine(current, true, false);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->dialString.GetUTF8(), "541");
}

// The levels set on the window and the numbers dialled are still there after a restart: the
// sliders and meter marks come back, and typing the start of an earlier number completes it.
TEST_F(SIPUIWindow, LevelsAndDialledNumbersOutliveARestart) {
    CQspSkin& skin = m_ui->MainFrame().Skin();
    skin.sliders[0]->SetValue(37, true);
    skin.sliders[1]->SetValue(64, true);
    skin.meters[0]->SetValue(21, true);
    skin.meters[1]->SetValue(58, true);
    auto& lines = const_cast<CQspCallLines&>(m_ui->GetLines());
    // What the dial step does with each number, the older one first.
    for (const char* number : {"2025550100", "3105550111"}) QspRememberDialledNumber(lines.DialledNumbers(), number);
    m_ui->Done(5);
    m_ui->Done(6);
    m_ui->Unreference();
    EXPECT_EQ(QspGetSettingInt(CLbString("settings:MicrophoneLevel"), -1), 37);
    EXPECT_EQ(QspGetSettingInt(CLbString("settings:SpeakerLevel"), -1), 64);
    EXPECT_EQ(QspGetSettingInt(CLbString("settings:SilenceDetectionLevel"), -1), 21);
    EXPECT_STREQ(QspGetSettingString(CLbString("last_dialed:Number1"), "").GetUTF8(), "3105550111");
    EXPECT_STREQ(QspGetSettingString(CLbString("last_dialed:Number2"), "").GetUTF8(), "2025550100");

    m_ui = new CQspSIPUI();
    m_ui->Init(1);
    m_ui->Init(2);
    CQspSkin& again = m_ui->MainFrame().Skin();
    EXPECT_EQ(again.sliders[0]->GetValue(), 37u);
    EXPECT_EQ(again.sliders[1]->GetValue(), 64u);
    EXPECT_EQ(again.meters[0]->GetValue(), 21u);
    EXPECT_EQ(again.meters[1]->GetValue(), 58u);
    const vplat::HWND window = m_ui->GetMainWindow();
    for (char c : std::string("202")) vplat::SendMessage(window, vplat::WM_CHAR, static_cast<uintptr_t>(c), 1);
    const int32_t current = m_ui->GetLines().GetCurrentLine();
    ASSERT_NE(current, -1);
    const CQspCallLines::TLineInfo* line = const_cast<CQspCallLines&>(m_ui->GetLines()).FindLine(current, true, false);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->completion.GetUTF8(), "2025550100");
}

TEST_F(SIPUIWindow, ReloadByAnUnknownTypeOrWithoutPeersChangesNothing) {
    const vplat::HCURSOR before = vplat::GetCursor();
    for (uint32_t type : {0u, 5u}) m_ui->NotifyReloadSettingsByType(type);
    EXPECT_EQ(vplat::GetCursor(), before);
}

TEST(HourglassSection, ShowsTheWaitCursorAndRestoresThePreviousOne) {
    vplat::SetCursor(vplat::IDC_ARROW);
    {
        CQspHourglassSection hourglass;
        EXPECT_EQ(vplat::GetCursor(), vplat::IDC_WAIT);
    }
    EXPECT_EQ(vplat::GetCursor(), vplat::IDC_ARROW);
}

}  // namespace
