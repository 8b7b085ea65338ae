/*
 * Sets up one gtest fixture, AccountDialogsTest, whose SetUp swaps process-wide hooks (the
 * settings store instance, the account message box and the URL opener) for recording ones, and
 * whose TearDown puts the earlier hooks back in reverse order. The free helpers keep their state
 * in function-local statics, so every test in the process shares the clock and the message list.
 * SetUp clears the messages but never resets the clock, which only moves forward as tests add to
 * it. FakeHost answers the dialogs' host calls from plain public fields and appends a short word
 * to events for each request; tests then filter those words with Saw and Only. WhenReady chains
 * polling steps on dialogtest::Then, so a test can wait for a condition inside a modal loop.
 */
#pragma once
// What the account dialog tests share: the null display with scripted input (steps run inside the
// dialogs' modal loops), a settings store of the test's own, a fake host that records what the
// dialogs ask of the UI module, a recording HTTP calls module, recorded message boxes and opened
// pages, and an injected clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/RecordingPeers.h"
#include "SIPClient/ui/dialogs/CQspAccountDialogs.h"
#include "SIPClient/ui/dialogs/IQspAccountDialogsHost.h"
#include "SIPClient/ui/dialogs/QspAccountDialogWindow.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "platform/Shell.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/dialog/DialogTestSupport.h"

namespace accounttest {

using namespace vplat;

// Starts at a fixed nonzero value and is never reset here; tests add to it to step past time
// limits, and FakeClock hands its current value to the dialogs.
inline uint64_t& FakeNow() {
    static uint64_t now = 1000000;
    return now;
}
inline uint64_t FakeClock() { return FakeNow(); }

struct ShownMessage {
    HWND owner;
    std::string text, caption;
    uint32_t type;
};
// Every message box the dialogs show, in order; SetUp empties it before each test.
inline std::vector<ShownMessage>& Messages() {
    static std::vector<ShownMessage> shown;
    return shown;
}
// Installed as the account message box: it records the call, storing a null text or caption as
// empty, and answers IDOK at once, so no box ever waits for a user.
inline int RecordMessage(HWND owner, const char* text, const char* caption, uint32_t type) {
    Messages().push_back({owner, text ? text : "", caption ? caption : "", type});
    return IDOK;
}

// The program's dialog templates, registered from the generated resource table.
inline void RegisterDialogTemplates() {
    // The table ends at the first entry with a null type; entries of any other type than DIALOG
    // are skipped.
    for (const QspResourceEntry* e = g_QspResourceTable; e->type != nullptr; ++e)
        if (std::string(e->type) == "DIALOG") RegisterResource("DIALOG", e->id, e->data, e->size);
}

class FakeHost : public IQspAccountDialogsHost, public IQspURLOpenerHost {
public:
    HWND GetMainWindow() override { return mainWindow; }
    // Refuses while a dialog has reported itself up through SetModalDialogUp, so a second modal
    // dialog cannot open over the first; tests set canOpen false to refuse outright.
    bool CanOpenModalDialog() override { return canOpen && !modalUp; }
    // Logs modal+ or modal-, so tests can check that each open is matched by a close.
    void SetModalDialogUp(bool up) override {
        modalUp = up;
        events.push_back(up ? "modal+" : "modal-");
    }
    IQspHTTPCalls* GetHTTPCalls() override { return http; }
    void NotifyDoneCustomLoginDialog() override { events.push_back("done"); }
    // The type is folded into the word, so type 1 is logged as reload1.
    void ReloadSettingsByType(uint32_t type) override { events.push_back("reload" + std::to_string(type)); }
    void MessagesAvailable(const char* text) override {
        events.push_back("messages");
        messageTexts.push_back(text ? text : "");
    }
    void RequestSettingsDialog() override { events.push_back("settings"); }
    void PressExitElement() override { events.push_back("exit"); }
    void AskRunMinimised() override { events.push_back("runminimised"); }
    bool IsFirstAccountUsable() override { return firstAccountUsable; }
    CLbString GetProgramFolder() override { return CLbString(folder.c_str()); }
    // The host is also its own URL opener host; its OpenURLWithSessionKey does nothing.
    IQspURLOpenerHost* GetURLOpenerHost() override { return this; }
    IQspMenuUnlockSink* GetMenuUnlockSink() override { return nullptr; }
    uint64_t GetSettingsLastOpened() override { return settingsLastOpened; }
    void SetSettingsLastOpened(uint64_t timeMs) override { settingsLastOpened = timeMs; }

    uint32_t GetNATMode() override { return 0; }
    void RequestCustomLoginDialog() override { events.push_back("link"); }
    void OpenURLWithSessionKey(const CLbString&) override {}

    bool Saw(const std::string& event) const {
        for (const std::string& e : events)
            if (e == event) return true;
        return false;
    }
    // The events among `names`, in order.
    std::vector<std::string> Only(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        // Events are walked in the outer loop, so the result keeps the order they were logged in
        // and repeats an event as often as it happened; the order of names does not matter.
        for (const std::string& e : events)
            for (const std::string& n : names)
                if (e == n) out.push_back(e);
        return out;
    }

    HWND mainWindow = 0;
    bool canOpen = true;
    bool modalUp = false;
    bool firstAccountUsable = false;
    IQspHTTPCalls* http = nullptr;
    // A folder that does not exist, unless a test points it at one it made.
    std::string folder = "/nonexistent/";
    uint64_t settingsLastOpened = 0;
    std::vector<std::string> events;
    std::vector<std::string> messageTexts;
};

class AccountDialogsTest : public dialogtest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // mkdtemp replaces the X's in place, so dir then holds the name of the folder it created.
        char dir[] = "/tmp/vantro-account-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // Both variables name files inside that fresh folder, which TearDown deletes with
        // everything in it.
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        // Installs m_store as the process-wide instance; TearDown sets it back to null before the
        // fixture, and m_store with it, is destroyed.
        CQspSettingsStore::SetInstance(&m_store);
        RegisterDialogTemplates();
        Messages().clear();
        // The previous hook is kept so TearDown can restore it.
        m_previousMessageBox = QspSetAccountMessageBox(&RecordMessage);
        // Records each address instead of opening it and reports success; the lock keeps this
        // callback and Opened() from touching m_opened at the same time.
        m_previousOpener = SetURLOpener([this](const std::string& url, std::string*) {
            std::lock_guard<std::mutex> guard(m_openedLock);
            m_opened.push_back(url);
            return true;
        });
        m_host.http = &m_http;
        // Both dialogs take their time from FakeClock, so tests move it through FakeNow.
        m_dialogs.CustomLogin().SetClock(&FakeClock);
        m_dialogs.Provisioning().SetClock(&FakeClock);
    }
    void TearDown() override {
        SetURLOpener(m_previousOpener);
        QspSetAccountMessageBox(m_previousMessageBox);
        CQspSettingsStore::SetInstance(nullptr);
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
        DialogTest::TearDown();
    }

    // Adds the INI text to the in-memory map; repeated calls add to what is already there unless a
    // test empties the map first.
    void Settings(const std::string& text) { QspParseIniText(text.c_str(), &m_store.GetIniMap(), false, false); }
    // Where a value is kept: in the user's registry store, in memory (the INI map) or not at all.
    std::string RegistryValue(const char* key) {
        CLbString value;
        if (!LbRegReadString(HKEY_CURRENT_USER, m_store.GetRegistryRoot(), CLbString(key), value)) return "<none>";
        return value.GetUTF8();
    }
    std::string MemoryValue(const char* key) {
        const CLbString* value = QspMapFind(m_store.GetIniMap(), CLbString(key));
        return value ? value->GetUTF8() : "<none>";
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> guard(m_openedLock);
        return m_opened;
    }

    // Runs `check` in the loop until it holds, then `then`; fails the test and ends the open
    // dialogs after the deadline.
    void WhenReady(std::function<bool()> check, std::function<void()> then,
                   std::chrono::steady_clock::time_point deadline = {}) {
        // A default time point means no deadline was given: the first call fixes it 20 seconds
        // ahead, and each retry passes the same one on, so retrying never pushes it back.
        if (deadline == std::chrono::steady_clock::time_point{})
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The step copies check and then, since the caller's function objects may be gone by the
        // time the loop runs it.
        dialogtest::Then([=, this] {
            if (check()) {
                then();
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a step's condition never held";
                // Ending whichever dialogs are open lets their modal loops return, so the test
                // fails instead of hanging.
                if (HWND d = m_dialogs.GetCustomLoginWindow()) EndDialog(d, -7);
                if (HWND d = m_dialogs.GetProvisioningWindow()) EndDialog(d, -7);
                return;
            }
            // Not ready and not late: queue the same test again for a later turn of the loop.
            WhenReady(check, then, deadline);
        });
    }
    static void Type(HWND dialog, int id, const char* text) { SetDlgItemText(dialog, id, text); }
    static void Click(HWND dialog, int id) { dialogtest::ClickControl(GetDlgItem(dialog, id)); }

    std::string m_dir;
    CQspSettingsStore m_store;
    FakeHost m_host;
    vtest::RecordingIQspHTTPCalls m_http;
    // Members are built in declaration order, so m_host and m_http exist before m_dialogs receives
    // the host pointer; SetUp then gives the host the HTTP module.
    CQspAccountDialogs m_dialogs{&m_host};
    QspAccountMessageFn m_previousMessageBox = nullptr;
    URLOpener m_previousOpener;
    std::mutex m_openedLock;
    std::vector<std::string> m_opened;
};

}  // namespace accounttest
