/*
 * Builds the skin, the call lines, the element commands and the input dispatch once per test, then
 * wires them to the recording fakes. A test presses elements or feeds line states, then reads the
 * noted strings with Take. SetUp keeps a fixed order: it reads the configuration, attaches the
 * display, creates the window, loads the skin and applies its settings. Only after that does it
 * set the peers, advance the clock and clear whatever setup noted. The `now` clock and
 * `host.accounts` are read live through lambdas, so a test's later changes to them reach the call
 * lines.
 */
#pragma once
// The element commands and the main window's input over the built-in skin in a display-free
// window, among recording fakes: a SIP module and a handset that note every request as a line of
// text, the UI's own IQspSIPUI, a UI host that notes what it is asked to do, accounts the test
// sets, and a clock the test moves.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspUSB.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/commands/CQspElementCommands.h"
#include "SIPClient/ui/input/CQspInputDispatch.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"

namespace vtest {

using Calls = std::vector<std::string>;

// Every call noted as "name arg arg"; Take() hands them over and forgets them.
class CNotes {
public:
    // Swapping with an empty vector returns the notes in the order they were made and leaves
    // `calls` empty, so the next Take sees only newer notes.
    Calls Take() {
        Calls taken;
        taken.swap(calls);
        return taken;
    }
    // Returns 0 so each override can pass the result straight back as its request status, and
    // every recorded request then reports success.
    int32_t Note(const std::string& what) {
        calls.push_back(what);
        return 0;
    }
    Calls calls;
};

// The signed cast makes a wrapped value print as negative. For example, 0xFFFFFFFF is noted as
// "-1" rather than "4294967295".
inline std::string N(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }
inline std::string B(bool v) { return v ? "1" : "0"; }

// Only the requests overridden here are noted. Any other protocol call goes to the
// CLbIgnoringIQspSIPProtocol base and leaves no note.
class CRecordingSIP : public CLbReference, public CLbIgnoringIQspSIPProtocol, public CNotes {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t RequestCall(uint32_t line, const char* uri, uint32_t account, const char*) override {
        return Note("call " + N(line) + " " + uri + " " + N(account));
    }
    int32_t RequestLineSelect(uint32_t line) override { return Note("select " + N(line)); }
    int32_t RequestLineHangup(uint32_t line) override { return Note("hangup " + N(line)); }
    int32_t RequestTransfer(uint32_t line, const char* target) override {
        return Note("transfer " + N(line) + " " + target);
    }
    int32_t RequestMonitoredTransfer(uint32_t line, uint32_t other) override {
        return Note("monitored " + N(line) + " " + N(other));
    }
    int32_t RequestMute(bool on) override { return Note("mute " + B(on)); }
    int32_t RequestTalkPushed(bool on) override { return Note("talk " + B(on)); }
    int32_t RequestDigitDialed(uint32_t line, bool notEmpty) override {
        return Note("digit " + N(line) + " " + B(notEmpty));
    }
    int32_t RequestDTMF(uint32_t line, uint32_t digit, bool tones, bool transfer) override {
        return Note("dtmf " + N(line) + " " + N(digit) + " " + B(tones) + " " + B(transfer));
    }
    int32_t RequestSpeakerVolumeLevel(uint32_t v) override { return Note("speaker " + N(v)); }
    int32_t RequestMicrophoneVolumeLevel(uint32_t v) override { return Note("microphone " + N(v)); }
    int32_t RequestSilenceDetectionLevel(uint32_t v) override { return Note("silence " + N(v)); }
    int32_t NotifyApplicationClose() override { return Note("close"); }
    int32_t NotifySettingsChanged() override { return Note("settings changed"); }
    int32_t RequestAllowCodec(uint32_t magic, bool allow) override {
        return Note("codec " + N(magic) + " " + B(allow));
    }
    int32_t RequestEnableConferencing(bool on) override { return Note("conference " + B(on)); }
    int32_t RequestDND(bool on) override { return Note("dnd " + B(on)); }
    int32_t RequestAutoAnswer(bool on) override { return Note("autoanswer " + B(on)); }
    int32_t RequestAutoConference(bool on) override { return Note("autoconference " + B(on)); }
    int32_t RequestIgnore(uint32_t line) override { return Note("ignore " + N(line)); }
    int32_t RequestSendToVoiceMail(uint32_t line) override { return Note("voicemail " + N(line)); }
};

// Records only the mute update; every other USB notification is left to the base class.
class CRecordingUSB : public CLbReference, public CLbIgnoringIQspUSB, public CNotes {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t NotifyUpdateMute(bool on) override { return Note("usb mute " + B(on)); }
};

// The UI module's own interface: the requests the commands send to it.
class CRecordingSelf : public CLbReference, public CLbIgnoringIQspSIPUI, public CNotes {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t NotifyOffHook() override { return Note("off hook"); }
    int32_t NotifyOnHook() override { return Note("on hook"); }
    int32_t NotifyRequestSettingsDialog() override { return Note("settings dialog"); }
};

// One object serves as the UI host, the menu windows and the dialog windows, which is why SetUp
// passes `host` three times to the commands and to the input.
class CRecordingHost : public IQspUIHost, public IQspMenuWindows, public IQspDialogWindows, public CNotes {
public:
    vplat::HWND GetMainWindow() const override { return window; }
    // Repaints are noted apart from the other calls: the main window's by their force flag.
    void RepaintMainWindow(bool force) override { mainRepaints.push_back(force); }
    void RepaintOtherWindow(vplat::HWND w, bool force) override {
        others.push_back(std::to_string(w) + " " + B(force));
    }
    bool IsHeadless() const override { return headless; }
    bool IsModal() const override { return modal; }
    // Stores the flag as well as noting it, so a later IsModal call reflects what the code under
    // test set.
    void SetModal(bool on) override {
        modal = on;
        Note(std::string("modal ") + B(on));
    }
    bool IsClosing() const override { return closing; }
    IQspSIPUI* GetSelf() override { return self; }
    void ShowMenuWindow(bool show) override { Note("menu window " + B(show)); }
    void OpenRootMenu(bool atPhoneBook) override { Note(atPhoneBook ? "menu at phone book" : "menu at top"); }
    void CommitMenuEdit() override { Note("commit menu edit"); }
    // Always reports success, so callers take their success path.
    bool ReloadMenuValues() override {
        Note("reload menu values");
        return true;
    }
    bool IsDiagnosticsAvailable() const override { return diagnosticsAvailable; }
    bool IsDiagnosticsShown() const override { return diagnosticsShown; }
    void ToggleDiagnostics() override { Note("toggle diagnostics"); }
    void RunAudioTuningWizard() override { Note("wizard"); }
    // Any tip other than Minimize is noted as "tip exit".
    void ShowTip(EQspUITip tip) override { Note(tip == EQspUITip::Minimize ? "tip minimize" : "tip exit"); }
    void HideAll() override { Note("hide all"); }
    bool HasTray() override { return tray; }
    void MinimizeMainWindow() override { Note("minimize"); }
    void OpenURL(const CLbString& url) override { Note(std::string("url ") + url.GetUTF8()); }
    void CloseCurrentDialog() override { Note("close dialog"); }
    // Returns a pointer into the map, which stays valid while that entry exists. An index with no
    // entry gives nullptr.
    CQspProxyInfo* GetAccountRecord(int32_t index) override {
        auto found = accounts.find(index);
        return found != accounts.end() ? &found->second : nullptr;
    }
    void MessageWindowElementPressed(uint32_t id, uint32_t value) override {
        Note("message window " + N(id) + " " + N(value));
    }
    void MenuWindowElementPressed(uint32_t id, uint32_t value) override {
        Note("menu window " + N(id) + " " + N(value));
    }
    void MenuKeyDown(uint32_t key, uint32_t flags) override { Note("menu key down " + N(key) + " " + N(flags)); }
    void MenuKeyUp(uint32_t key, uint32_t flags) override { Note("menu key up " + N(key) + " " + N(flags)); }

    // Stays 0 until SetUp creates the window.
    vplat::HWND window = 0;
    std::vector<bool> mainRepaints;
    std::vector<std::string> others;
    // Switches a test can flip before pressing an element, to steer which branch the commands
    // take.
    bool headless = false;
    bool tray = true;
    bool modal = false;
    bool closing = false;
    bool diagnosticsAvailable = true;
    bool diagnosticsShown = false;
    IQspSIPUI* self = nullptr;
    std::map<int32_t, CQspProxyInfo> accounts;
};

// What the call lines change on the skin's elements, as the UI module does it.
class CSkinElementStates : public IQspUIElementStateSink {
public:
    // Holds the skin by reference, so the skin must outlive this object. The fixture declares
    // `skin` before `states` for that reason.
    explicit CSkinElementStates(CQspSkin& skin) : m_skin(skin) {}
    bool HasElement(int32_t id) const override { return Button(id) != nullptr; }
    void SetElementFlashing(int32_t id, uint32_t ms) override {
        // A period of 0 turns flashing off; any other value flashes with that period.
        if (CQspButton* b = Button(id)) b->SetFlashing(ms != 0, ms);
    }
    void SetElementPressed(int32_t id, bool pressed, bool notify) override {
        if (CQspButton* b = Button(id)) b->SetPressed(pressed, notify);
    }
    // An id with no button reads as not pressed.
    bool IsElementPressed(int32_t id) const override { return Button(id) != nullptr && Button(id)->IsPressed(); }
    void SetElementImage(int32_t id, int32_t image) override {
        if (CQspButton* b = Button(id)) b->SetImageSet(static_cast<uint32_t>(image));
    }
    void SetElementEnabled(int32_t id, bool on) override {
        if (CQspButton* b = Button(id)) b->SetEnabled(on);
    }
    void SetElementVisible(int32_t id, bool on) override {
        if (CQspButton* b = Button(id)) b->SetVisible(on, false);
    }
    void SetElementToolTip(int32_t id, const CLbString& suffix) override {
        QspSetElementToolTip(&m_skin, static_cast<uint32_t>(id), suffix.GetUTF8());
    }
    // Passing nullptr instead of a suffix rebuilds the tooltip from the skin alone.
    void RefreshElementToolTip(int32_t id) override {
        QspSetElementToolTip(&m_skin, static_cast<uint32_t>(id), nullptr);
    }
    // True only when both meters exist.
    bool HasMeters() const override { return m_skin.meters[0] != nullptr && m_skin.meters[1] != nullptr; }
    void SetMeterLevel(int32_t id, uint32_t level) override {
        // Ids 102 and 103 map to meters[0] and meters[1]; for example, 103 gives meters[1]. Every
        // other id, or a missing meter, is ignored.
        if (id >= 102 && id <= 103 && m_skin.meters[id - 102] != nullptr) m_skin.meters[id - 102]->SetLevel(level);
    }
    // The answers from here down are fixed: an incoming-call image exists, the window always has
    // focus, and no menu entry can be dialled.
    bool HasIncomingCallImage() const override { return true; }
    void RepaintMainWindow() override {}
    void HideMainWindow() override {}
    bool MainWindowHasFocus() const override { return true; }
    bool ActiveMenuHasCallableEntry() const override { return false; }
    bool DialActiveMenuEntry() override { return false; }

private:
    // Negative ids give nullptr instead of being cast to a huge unsigned id, so every setter above
    // quietly ignores them.
    CQspButton* Button(int32_t id) const { return id >= 0 ? m_skin.Button(static_cast<uint32_t>(id)) : nullptr; }
    CQspSkin& m_skin;
};

// Account 0 ("alice" at example.com) places calls; tests add or change accounts. The proxy is a
// loopback address, so that asking whether it resolves sends nothing to a name server.
inline CQspProxyInfo MakeAccount(const char* user, const char* domain, const char* prefixes = "") {
    CQspProxyInfo account;
    // Reset comes first so that fields not set below hold their reset values.
    account.Reset();
    account.SetProxyServer(CLbString("127.0.0.1"));
    account.SetUsername(CLbString(user));
    account.SetDisplayName(CLbString(user));
    account.SetDomain(CLbString(domain));
    account.SetDialPrefixes(CLbString(prefixes));
    account.m_bProxyServerEnabled = 1;
    return account;
}

class CommandsFixture : public SettingsFixture {
protected:
    static constexpr const char* kClass = "CommandsTestWindow";

    // Extra INI text read after the built-in configuration (pins included).
    virtual const char* ExtraSettings() const { return ""; }

    void SetUp() override {
        SettingsFixture::SetUp();
        // The built-in configuration is a heap buffer, so it is freed once parsed; the parsed text
        // lands in the store's INI map.
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        ASSERT_NE(text, nullptr);
        QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        LbHeapFree(&text);
        // A message text and PushToTalk=1 are loaded before ExtraSettings, so a subclass's text is
        // read last.
        Load("[ui_messages]\nCallNotApproved=\"Call not approved\"\n[settings]\nPushToTalk=1\n");
        Load(ExtraSettings());
        // The display must be attached before the window class is registered and the window
        // created.
        ASSERT_TRUE(vplat::AttachDisplay(&display));
        vplat::RegisterClass(kClass, [](vplat::HWND h, uint32_t m, uintptr_t w, intptr_t l) {
            return vplat::DefWindowProc(h, m, w, l);
        });
        window = vplat::CreateWindowEx(vplat::WS_EX_APPWINDOW, kClass, "", vplat::WS_POPUP, 0, 0, 10, 10, 0, nullptr);
        ASSERT_NE(window, 0u);
        host.window = window;
        host.self = &self;
        host.accounts[0] = MakeAccount("alice", "example.com");

        CQspCallLines::THost linesHost;
        // Looks the id up at call time, so accounts a test adds or changes after SetUp are seen.
        // It copies the record and returns false for an unknown id.
        linesHost.accounts = [this](int32_t id, CQspProxyInfo& record) {
            auto found = host.accounts.find(id);
            if (found == host.accounts.end()) return false;
            record = found->second;
            return true;
        };
        linesHost.dialOptions = [] { return TQspDialOptions(); };
        // The clock lambda reads `now` through `this`, so a test that moves `now` moves time for
        // the call lines.
        lines = std::make_unique<CQspCallLines>(
            states, [this] { return now; }, linesHost);
        commands = std::make_unique<CQspElementCommands>(*lines, skin, host, host, host);
        input = std::make_unique<CQspInputDispatch>(*lines, skin, host, host, host, *commands);
        // Key events raised by the commands are routed back into the input dispatch, which already
        // exists at this point.
        commands->SetKeyHandler([this](uint32_t key, uint32_t modifier, bool down) {
            if (down) input->OnKeyDown(key, modifier);
            else input->OnKeyUp(key, modifier);
        });
        // The skin is loaded only once the commands exist, because it receives them.
        ASSERT_TRUE(QspLoadSkin(&skin, window, commands.get()));
        std::vector<int32_t> magic;
        CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
        // Codec magic numbers are collected in codec index order, and the element list below
        // follows the same order.
        for (int32_t i = 0; i < codecs.GetCodecCount(); ++i) magic.push_back(codecs.GetCodecMagicNumberByIndex(i));
        codecElements.clear();
        lines->LoadLineCounts();
        lines->LoadUISettings(magic);
        // A negative element from GetCodecElement is clamped to 0, so -1 is stored as 0.
        for (size_t i = 0; i < magic.size(); ++i)
            codecElements.push_back(
                static_cast<uint32_t>(std::max(0, lines->GetCodecElement(static_cast<int32_t>(i)))));
        // The skin keeps a raw pointer into `codecElements`, so that vector must not grow or be
        // cleared until the skin is released.
        skin.codecElements = codecElements.data();
        skin.codecElementCount = static_cast<uint32_t>(codecElements.size());
        QspApplyElementSettings(&skin);
        commands->LoadSettings();
        // The SIP fake is the peer of the lines, the commands and the input. The lines get nullptr
        // for their other two peers.
        lines->SetPeers(&sip, nullptr, nullptr);
        commands->SetPeers(&sip, &usb);
        input->SetPeers(&sip);
        // Moves the clock from 1000000 to 1002000 before the test starts.
        now += 2000;
        // Clears the notes and repaints made during setup, so a test sees only its own.
        Forget();
    }
    void TearDown() override {
        // Teardown runs in reverse: input and commands go before the skin is released, and the
        // lines after it. Then the window, its class and the display go last.
        input.reset();
        commands.reset();
        QspReleaseSkin(&skin);
        lines.reset();
        if (vplat::IsWindow(window)) vplat::DestroyWindow(window);
        vplat::UnregisterClass(kClass);
        vplat::DetachDisplay();
        SettingsFixture::TearDown();
    }

    void Forget() {
        sip.Take();
        usb.Take();
        self.Take();
        host.Take();
        // Repaints aren't kept in CNotes, so their lists are cleared separately.
        host.mainRepaints.clear();
        host.others.clear();
    }
    void Press(uint32_t id) {
        // Sends value 1 then 0, so every Press is a full press followed by a release.
        commands->NotifyElementPressed(id, 1);
        commands->NotifyElementPressed(id, 0);
    }
    // A line with a call in `state` (16 connected, 18 on hold), made current when asked.
    void Call(int32_t line, uint32_t state, bool select) {
        // Zero is passed as the second argument and false as the last.
        lines->NotifyLineState(static_cast<uint32_t>(line), 0, state, false);
        if (select) lines->SelectLine(line);
        // Runs after each state change, so transfers waiting on the new state are processed before
        // the test looks.
        commands->ProcessPendingTransfers();
    }
    CQspCallLines::TLineInfo* Line(int32_t id) { return lines->FindLine(id, true, false); }
    CQspButton* Button(uint32_t id) { return skin.Button(id); }

    // The clock starts at 1000000 and is moved only by SetUp and by tests.
    uint64_t now = 1000000;
    vplat::NullDisplay display;
    vplat::HWND window = 0;
    CRecordingSIP sip;
    CRecordingUSB usb;
    CRecordingSelf self;
    CRecordingHost host;
    CQspSkin skin;
    // Declared after `skin` so that it binds to a skin that has already been constructed.
    CSkinElementStates states{skin};
    std::vector<uint32_t> codecElements;
    // Created in SetUp and reset in TearDown in the order given there.
    std::unique_ptr<CQspCallLines> lines;
    std::unique_ptr<CQspElementCommands> commands;
    std::unique_ptr<CQspInputDispatch> input;
};

}  // namespace vtest
