// The USB handset module against a real plug-in library (the fake handset built beside this
// test) and a fake UI: hook, keys and device events as UI presses, the auto-dial wait on the
// module's clock, ringing only on hook, the audio-device overrides, which libraries the loader
// accepts, and unloading while the plug-in's own thread is calling in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/ui/usb/CQspUSB.h"
#include "SIPClient/ui/usb/QspUSBPhoneLoader.h"
#include "platform/Window.h"
#include "support/PeerProcess.h"
#include "support/UnownedPeer.h"

namespace {

// The module is given this path through the system list, and FakeExport looks up the library by
// the same path with RTLD_NOLOAD, so both must name the same file for the lookups to find the
// module's copy.
const std::string kFakePath = FAKE_USB_PHONE_PATH;

// Records each notification as one string and returns 0 from it. The mutex is needed because the
// plug-in's own thread calls in, as in the key-storm test, while the test thread takes the list.
class FakeUI : public vtest::Unowned<CLbIgnoringIQspSIPUI> {
public:
    int32_t NotifyUIEvent(uint32_t event, uint32_t value) override {
        return Add("UIEvent " + std::to_string(event) + " " + std::to_string(value));
    }
    int32_t NotifyDialIfCanDial(bool flag) override { return Add("DialIfCanDial " + std::to_string(flag)); }
    int32_t NotifyAllowTones(bool allow) override { return Add("AllowTones " + std::to_string(allow)); }
    int32_t NotifyActivateMenuIfNotActive() override { return Add("ActivateMenu"); }
    int32_t NotifyVirtualKeyDown(uint32_t key, uint32_t value, bool flag) override {
        return Add("KeyDown " + std::to_string(key) + " " + std::to_string(value) + " " + std::to_string(flag));
    }
    int32_t NotifyVirtualKeyUp(uint32_t key, uint32_t value, bool flag) override {
        return Add("KeyUp " + std::to_string(key) + " " + std::to_string(value) + " " + std::to_string(flag));
    }
    int32_t NotifyOffHook() override { return Add("OffHook"); }
    int32_t NotifyOnHook() override { return Add("OnHook"); }

    // Swapping with an empty vector hands back every call since the previous Take and clears the
    // list under one lock, so each check sees only what happened after the last Take.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }

private:
    int32_t Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
        return 0;
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// An export of the fake plug-in as loaded by the module (the lookup holds no reference of its
// own, so the module's unload really unmaps it).
template <class F>
F FakeExport(const char* name) {
    // With RTLD_NOLOAD the lookup succeeds only while the library is already mapped, so this
    // returns nullptr before the module loads it and after the module unloads it.
    void* handle = dlopen(kFakePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    F f = reinterpret_cast<F>(dlsym(handle, name));
    dlclose(handle);
    return f;
}

// Drains the fake's log into a 4096-byte buffer, so each call shows only entries since the
// previous one. Tests call it once with the result ignored to drop what start-up wrote. The string
// ends at the first NUL in the buffer.
std::string DeviceLog() {
    auto take = FakeExport<size_t (*)(char*, size_t)>("FakePhone_TakeLog");
    if (take == nullptr) return "(not loaded)";
    char buffer[4096];
    take(buffer, sizeof buffer);
    return buffer;
}

class USBHandset : public SettingsFixture {
protected:
    // m_usb can still be null if a test never called Start. The loop test below resets it to null
    // after calling TearDown itself, so that the same module is not unreferenced twice.
    void TearDown() override {
        if (m_usb != nullptr) {
            m_usb->Done(5);
            m_usb->Unreference();
        }
        SettingsFixture::TearDown();
    }

    // Writes the system store's handset list (the program itself may only read that store).
    void ListInSystemStore(const std::vector<std::pair<std::string, std::string>>& phones) {
        // Writing to the "hklm" file goes through the user-store API with the file variable
        // pointed elsewhere; WriteList handles the redirection.
        WriteList(m_dir + "/hklm", phones);
    }
    void ListInUserStore(const std::vector<std::pair<std::string, std::string>>& phones) {
        WriteList(m_dir + "/hkcu", phones);
    }

    // The clock is installed before Init, so every time the module reads comes from the fixture's
    // now. The lambda captures this, so a test moves time simply by changing now.
    void Start() {
        m_usb = new CQspUSB();
        m_usb->InitMembers();
        m_usb->SetPeers(nullptr, &ui);
        m_usb->SetClock([this] { return now; });
        m_usb->Init(1);
        m_usb->Init(2);
    }

    // "(none)" is returned for a missing key, so a deleted override can be told apart from an
    // empty one.
    static std::string Setting(const char* key) { return QspGetSettingString(key, "(none)").GetUTF8(); }

    FakeUI ui;
    CQspUSB* m_usb = nullptr;
    // Taken as milliseconds by the dial test, where 4000 is four seconds.
    uint64_t now = 100000;

private:
    // The store file is chosen by the environment variable, so entries go to the target file and
    // the variable is then pointed back at the user file for the rest of the test.
    void WriteList(const std::string& file, const std::vector<std::pair<std::string, std::string>>& phones) {
        const std::string user = m_dir + "/hkcu";
        setenv("VANTRO_HKCU_FILE", file.c_str(), 1);
        for (const auto& [name, path] : phones)
            ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, kQspUSBPhonesKey, name.c_str(), path.c_str()));
        setenv("VANTRO_HKCU_FILE", user.c_str(), 1);
    }
};

TEST_F(USBHandset, HookKeysAndEventsBecomeUIPresses) {
    ListInSystemStore({{"Fake", kFakePath}});
    Start();
    ASSERT_TRUE(m_usb->HasDevice());
    EXPECT_EQ(ui.Take(), std::vector<std::string>{"AllowTones 0"});
    // Drops the start-up entries so the later check sees only the event acknowledgements.
    DeviceLog();

    FakeExport<void (*)()>("FakePhone_OffHook")();
    FakeExport<void (*)()>("FakePhone_OffHook")();  // already off hook: nothing
    auto key = FakeExport<void (*)(char)>("FakePhone_Key");
    // Six keys give five calls. '1', '2' and '3' become UIEvent 1 to 3, '*' becomes UIEvent 10,
    // 'x' gives nothing, and '#' asks to dial at once with the flag set.
    for (char c : {'1', '2', '3', '*', 'x', '#'}) key(c);
    EXPECT_EQ(ui.Take(), (std::vector<std::string>{"OffHook", "UIEvent 1 1", "UIEvent 2 1", "UIEvent 3 1",
                                                   "UIEvent 10 1", "DialIfCanDial 1"}));

    auto event = FakeExport<void (*)(uint32_t, void*)>("FakePhone_Event");
    uint8_t muted = 1;
    int32_t up = 0, bad = 7;
    // The first field picks press or release. The key 0x41 reaches the UI as 65 with value 3, and
    // the last flag is 0 on KeyDown and 1 on KeyUp.
    QspUSBPhoneVirtualKey down{1, 0x41, 3}, release{0, 0x41, 3};
    event(1001, &muted);
    event(1002, nullptr);
    event(1003, nullptr);
    event(1004, &up);
    event(1004, &bad);
    event(1005, nullptr);
    event(1006, nullptr);
    event(1007, nullptr);
    event(1008, &down);
    event(1008, &release);
    event(1009, nullptr);
    EXPECT_EQ(ui.Take(), (std::vector<std::string>{"UIEvent 18 1", "UIEvent 24 1", "UIEvent 24 0", "UIEvent 23 1",
                                                   "UIEvent 23 0", "ActivateMenu", "KeyDown 38 0 1", "KeyUp 38 0 1",
                                                   "ActivateMenu", "AllowTones 1", "KeyDown 65 3 0", "KeyUp 65 3 1",
                                                   "UIEvent 25 1", "UIEvent 25 0"}));
    // Every event is acknowledged once and in order, including 1004 with the value 7 and the
    // events passed null data.
    EXPECT_EQ(DeviceLog(),
              "EventDone 1001;EventDone 1002;EventDone 1003;EventDone 1004;EventDone 1004;"
              "EventDone 1005;EventDone 1006;EventDone 1007;EventDone 1008;EventDone 1008;"
              "EventDone 1009;");

    FakeExport<void (*)()>("FakePhone_OnHook")();
    EXPECT_EQ(ui.Take(), std::vector<std::string>{"OnHook"});
}

// The keys are pressed at 100000 and 103000, so the dial is due only after 107000. OnTimer at
// 107000 gives nothing and OnTimer at 107001 dials, with the flag 0 this time.
TEST_F(USBHandset, FourSecondsAfterTheLastKeyTheNumberIsDialled) {
    ListInSystemStore({{"Fake", kFakePath}});
    Start();
    ui.Take();
    auto key = FakeExport<void (*)(char)>("FakePhone_Key");
    key('1');
    now += 3000;
    key('2');  // the wait starts again
    // Drops the key presses so that only what the timer produces is checked.
    ui.Take();
    now += 4000;
    m_usb->OnTimer(now);
    EXPECT_TRUE(ui.Take().empty()) << "exactly four seconds is not yet later";
    now += 1;
    m_usb->OnTimer(now);
    EXPECT_EQ(ui.Take(), std::vector<std::string>{"DialIfCanDial 0"});
    now += 10000;
    m_usb->OnTimer(now);
    EXPECT_TRUE(ui.Take().empty()) << "only once per run of keys";

    // With USBAutoDialIfNotActive off, even ten seconds after the key only the key's own press
    // appears and no dial follows.
    Load("[settings]\nUSBAutoDialIfNotActive=0\n");
    key('3');
    now += 10000;
    m_usb->OnTimer(now);
    EXPECT_EQ(ui.Take(), std::vector<std::string>{"UIEvent 3 1"});
}

TEST_F(USBHandset, TheHandsetRingsOnlyWhileOnHook) {
    ListInSystemStore({{"Fake", kFakePath}});
    Start();
    DeviceLog();
    // The second identical request is dropped, so only one SetRing reaches the device.
    m_usb->NotifyRing(true);
    m_usb->NotifyRing(true);
    EXPECT_EQ(DeviceLog(), "SetRing 1;");

    FakeExport<void (*)()>("FakePhone_OffHook")();
    m_usb->OnTimer(now);  // the tick makes the ringing follow the hook
    EXPECT_EQ(DeviceLog(), "SetRing 0;Poll;");
    // While off hook a ring request sends nothing to the device.
    m_usb->NotifyRing(true);
    EXPECT_EQ(DeviceLog(), "");

    FakeExport<void (*)()>("FakePhone_OnHook")();
    // Back on hook, re-applying the ringing state turns the ringer on again.
    m_usb->NotifyUpdateRinging();
    EXPECT_EQ(DeviceLog(), "SetRing 1;");

    // Mute works the same way: a repeat of the same value sends nothing, and option 2000 carries
    // the new state.
    m_usb->NotifyUpdateMute(true);
    m_usb->NotifyUpdateMute(true);
    m_usb->NotifyUpdateMute(false);
    EXPECT_EQ(DeviceLog(), "SetOption 2000 1;SetOption 2000 0;");
}

TEST_F(USBHandset, OverridesAreWrittenWhileTheHandsetIsInUseAndDeletedAfter) {
    ListInSystemStore({{"Fake", kFakePath}});
    Load("[settings]\nMicrophoneAudioDeviceID=3\nUSBClickAfterOffHookIsDial=1\n");
    // A stale ring override must be cleared when the module starts, as the check three lines below
    // shows.
    QspSetSettingString("settings:RingTemporyAudioDeviceIDOverride", "5", false);  // left by an earlier run
    Start();
    EXPECT_EQ(Setting("settings:SpeakerTemporyAudioDeviceIDOverride"), "7");
    EXPECT_EQ(Setting("settings:MicrophoneTemporyAudioDeviceIDOverride"), "(none)");
    EXPECT_EQ(Setting("settings:RingTemporyAudioDeviceIDOverride"), "(none)");
    EXPECT_EQ(DeviceLog(), "Created;Detect;Open;SetOption 2001 1;");

    // The handset's own audio events walk speaker, microphone, ring.
    auto event = FakeExport<void (*)(uint32_t, void*)>("FakePhone_Event");
    // The events walk speaker, microphone, ring and then wrap. With -1, 12, 13, 14 in turn, 12
    // lands on the microphone, 13 on the ring, and 14 on the speaker, which replaces whatever the
    // first event left there.
    int32_t ids[] = {-1, 12, 13, 14};
    for (int32_t& id : ids) event(1000, &id);
    // The event with null data is not acknowledged: five events give four EventDone entries.
    event(1000, nullptr);
    EXPECT_EQ(Setting("settings:SpeakerTemporyAudioDeviceIDOverride"), "14");
    EXPECT_EQ(Setting("settings:MicrophoneTemporyAudioDeviceIDOverride"), "12");
    EXPECT_EQ(Setting("settings:RingTemporyAudioDeviceIDOverride"), "13");
    EXPECT_EQ(DeviceLog(), "EventDone 1000;EventDone 1000;EventDone 1000;EventDone 1000;");

    // Done deletes all three overrides, lets the device go and unloads the library, which the
    // NOLOAD lookup then confirms.
    m_usb->Done(5);
    for (const char* key :
         {"settings:SpeakerTemporyAudioDeviceIDOverride", "settings:MicrophoneTemporyAudioDeviceIDOverride",
          "settings:RingTemporyAudioDeviceIDOverride"})
        EXPECT_EQ(Setting(key), "(none)") << key;
    EXPECT_FALSE(m_usb->HasDevice());
    EXPECT_EQ(FakeExport<void (*)()>("FakePhone_OffHook"), nullptr) << "the library is unloaded";
}

TEST_F(USBHandset, OnlyLibrariesTheSystemListNamesAreLoaded) {
    vtest::TempDir dir;
    const std::string writable = dir.Path() + "/writable.so";
    // A copy made writable by everyone, so that the loader's permission check has a real file to
    // refuse.
    ASSERT_EQ(std::system(("cp '" + kFakePath + "' '" + writable + "'").c_str()), 0);
    ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> system;
        std::vector<std::pair<std::string, std::string>> user;
        const char* preferred;
        bool loads;
        const char* logged;
    };
    const Case cases[] = {
        {"listed", {{"Fake", kFakePath}}, {}, "", true, nullptr},
        {"a missing library is skipped",
         {{"Other", "/nonexistent/x.so"}, {"Fake", kFakePath}},
         {},
         "",
         true,
         "\"Other\" (/nonexistent/x.so) not loaded: no such file"},
        {"preferred, any case", {{"Other", "/nonexistent/x.so"}, {"Fake", kFakePath}}, {}, "fAKE", true, nullptr},
        {"none preferred", {{"Fake", kFakePath}}, {}, "None", false, nullptr},
        {"only in the user store", {}, {{"Fake", kFakePath}}, "Fake", false, "only the system list is used"},
        {"user store names an unlisted one",
         {{"Other", "/nonexistent/x.so"}},
         {{"Fake", kFakePath}},
         "Fake",
         false,
         "no handset named \"Fake\""},
        {"relative path", {{"Fake", "libfake.so"}}, {}, "", false, "not an absolute path"},
        {"world-writable file", {{"Fake", writable}}, {}, "", false, "writable by every user"},
        {"a directory", {{"Fake", dir.Path()}}, {}, "", false, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is rebuilt for each case, so every case starts with fresh stores and
        // settings. m_usb is cleared so the next TearDown does not release the old module again.
        TearDown();
        m_usb = nullptr;
        SetUp();
        ListInSystemStore(c.system);
        ListInUserStore(c.user);
        // Matching the preferred name ignores case, as "fAKE" shows. "None" means no handset is
        // loaded even when one is listed.
        Load(("[settings]\nPreferredUSBPhone=" + std::string(c.preferred) + "\n").c_str());
        // The loader reports each refused library on stderr, so Start is run inside the capture.
        testing::internal::CaptureStderr();
        Start();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m_usb->HasDevice(), c.loads);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        // A refused library must leave no speaker override behind.
        if (!c.loads) {
            EXPECT_EQ(Setting("settings:SpeakerTemporyAudioDeviceIDOverride"), "(none)");
        }
    }
}

TEST_F(USBHandset, AHandsetThatIsNotThereOrOfAnotherVersionIsLetGo) {
    // The test holds the library so the switches survive between the module's loads.
    void* own = dlopen(kFakePath.c_str(), RTLD_NOW);
    ASSERT_NE(own, nullptr);
    DeviceLog();
    ListInSystemStore({{"Fake", kFakePath}});
    reinterpret_cast<void (*)(int)>(dlsym(own, "FakePhone_SetDetect"))(0);
    Start();
    EXPECT_FALSE(m_usb->HasDevice());
    // A failed detect still releases the device, and tones are turned back on in the UI.
    EXPECT_EQ(DeviceLog(), "Created;Detect;Release;");
    EXPECT_EQ(ui.Take(), (std::vector<std::string>{"AllowTones 0", "AllowTones 1"}));

    reinterpret_cast<void (*)(int)>(dlsym(own, "FakePhone_SetDetect"))(1);
    reinterpret_cast<void (*)(uint32_t)>(dlsym(own, "FakePhone_SetVersion"))(QSP_USB_PHONE_ABI_VERSION + 1);
    testing::internal::CaptureStderr();
    m_usb->NotifyReloadSettings();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("interface version 2 is not supported"), std::string::npos);
    EXPECT_FALSE(m_usb->HasDevice());
    // No Detect is logged, so the version is refused before detection is tried.
    EXPECT_EQ(DeviceLog(), "Created;Release;");
    // Drops the test's reference, so the library can unmap once the module lets go of it as well.
    dlclose(own);
}

TEST_F(USBHandset, UnloadingWhileThePlugInIsCallingInIsSafe) {
    ListInSystemStore({{"Fake", kFakePath}});
    Start();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(m_usb->HasDevice());
        std::atomic<int> started{0};
        // FakeExport resolves the copy loaded in this round, so each storm runs in the library
        // that the reload is about to close.
        FakeExport<void (*)(std::atomic<int>*)>("FakePhone_StartKeyStorm")(&started);
        while (started.load() == 0) std::this_thread::yield();
        m_usb->NotifyReloadSettings();  // closes, frees and loads the library again
    }
    std::atomic<int> started{0};
    FakeExport<void (*)(std::atomic<int>*)>("FakePhone_StartKeyStorm")(&started);
    while (started.load() == 0) std::this_thread::yield();
    m_usb->Done(5);
    EXPECT_FALSE(m_usb->HasDevice());
    const std::vector<std::string> calls = ui.Take();
    // The storm must have reached the UI. Each call must come from the keys or from the module's
    // own teardown, and no stray or half-formed call is accepted.
    ASSERT_FALSE(calls.empty());
    for (const std::string& call : calls)
        EXPECT_TRUE(call == "UIEvent 5 1" || call == "UIEvent 25 1" || call == "UIEvent 25 0" || call == "AllowTones 0")
            << call;
}

TEST_F(USBHandset, TheTimerOfTheHiddenWindowPollsTheDevice) {
    ListInSystemStore({{"Fake", kFakePath}});
    Start();
    ASSERT_NE(m_usb->GetWindow(), 0u);
    DeviceLog();
    // The window's timer posts to this thread (the one that made it); run its next message.
    vplat::MSG msg;
    while (vplat::GetMessage(&msg) > 0) {
        vplat::DispatchMessage(&msg);
        if (msg.message == vplat::WM_TIMER && msg.hwnd == m_usb->GetWindow()) break;  // not an earlier test's
    }
    // One timer tick gives exactly one poll of the device.
    EXPECT_EQ(DeviceLog(), "Poll;");
}

}  // namespace
