// The audio tuning wizard on the display-free backend, driven as the user and the audio manager
// drive it: the device page and its lists, the device check that alone moves the sheet, the
// volume track bars bound to the fake mixer (or to the phone's own sliders), the level meter, the
// calibration, the connection choice and its settings commands, and Cancel, which asks and puts
// the settings back.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "SIPClient/ui/wizard/CQspAudioTuningWizard.h"
#include "WizardFakes.h"
#include "WizardTestSupport.h"
#include "platform/audio/AlsaMixer.h"
#include "platform/audio/AlsaWaveBackend.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"

namespace wiztest {
namespace {

using namespace vplat;
using namespace vplat::audio;

// Control ids on the wizard pages, looked up with GetDlgItem and SendDlgItemMessage; an id that
// does not match finds no control.
constexpr int kSpeakers = 1082, kMicrophones = 1083, kSpeakerMixers = 1084, kMicrophoneMixers = 1085;
constexpr int kSpeakerBar = 1089, kMicrophoneBar = 1090, kStatus = 1091, kStartCalibration = 1080;
constexpr int kDialUp = 1059, kBroadband = 1060;

// Each test builds its own wizard, over fake cards or none, and drives it through a Script. Each
// step has a name, a condition to wait for and an action to run once the condition holds; StuckAt
// names the step where a run stopped. The helpers post sheet buttons and read controls the way a
// user would see them.
class AudioTuningWizard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AttachDisplay(&m_display));
        RegisterProgramDialogs();
        RegisterClass("WizardTestMain", FakeMainWindowProc);
        m_host.mainWindow = CreateWindowEx(0, "WizardTestMain", "Vantro", WS_POPUP, 0, 0, 200, 200, 0, nullptr);
        ASSERT_NE(m_host.mainWindow, 0u);
    }
    void TearDown() override {
        // Teardown order: the global wizard pointer is cleared before the wizard goes, and the
        // wizard goes before the mixers it was given by raw pointer; then the main window and the
        // display go. The loop then empties the queue, so no posted message reaches the next test.
        MainWindowWizard() = nullptr;
        m_wizard.reset();
        m_mixers.reset();
        DestroyWindow(m_host.mainWindow);
        DetachDisplay();
        MSG m;
        while (PeekMessage(&m, 0, 0, true)) {}
    }

    void Make(std::vector<std::shared_ptr<FakeCardState>> cards) {
        // The cards are shared with the fake mixer system, so a test can change a card under the
        // wizard and read back what the wizard wrote.
        m_cards = cards;
        m_mixers = std::make_unique<CMixerDevices>(std::make_unique<FakeMixerSystem>(cards));
        m_wizard = std::make_unique<CQspAudioTuningWizard>(&m_host, m_mixers.get(), &m_devices);
        // Published through MainWindowWizard() and cleared again in TearDown before the wizard is
        // destroyed.
        MainWindowWizard() = m_wizard.get();
    }
    // Runs the wizard with the script; a script that gets stuck cancels it without a question.
    intptr_t Run(Script& script) {
        // The stuck handler sets shuttingDown before pressing Cancel, because otherwise Cancel
        // asks through a message box, as the Cancel test shows. Run returns the wizard's result: 0
        // after Cancel and 1 after Finish in these tests.
        script.Start([this] {
            m_host.shuttingDown = true;
            if (m_wizard->GetSheet() != 0) PostMessage(m_wizard->GetSheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        });
        return m_wizard->Run();
    }

    HWND Sheet() const { return m_wizard->GetSheet(); }
    HWND Page(uint32_t id) const { return m_wizard->GetPage(id); }
    bool On(uint32_t id) const {
        // False before Run has made the sheet, and for pages not yet created; otherwise it
        // compares the sheet's current page handle with the page's.
        return Sheet() != 0 && Page(id) != 0 &&
               static_cast<HWND>(SendMessage(Sheet(), PSM_GETCURRENTPAGEHWND, 0, 0)) == Page(id);
    }
    // Posted rather than sent, so the press takes effect only after the current script action has
    // returned.
    void Press(uint32_t button) { PostMessage(Sheet(), PSM_PRESSBUTTON, button, 0); }
    void GoTo(uint32_t id) { PostMessage(Sheet(), PSM_SETCURSELID, 0, id); }
    bool Enabled(int id) const {
        const HWND b = GetDlgItem(Sheet(), id);
        // A button counts as on only when it is present, enabled and visible; for example, "BN-C"
        // has Back and Next on and Finish off.
        return b != 0 && IsWindowEnabled(b) && IsWindowVisible(b);
    }
    // The wizard buttons as "BNFC": Back, Next, Finish, Cancel, '-' where off.
    std::string Buttons() const {
        std::string s;
        s += Enabled(ID_PSBACK) ? 'B' : '-';
        s += Enabled(ID_PSNEXT) ? 'N' : '-';
        s += Enabled(ID_PSFINISH) ? 'F' : '-';
        s += Enabled(IDCANCEL) ? 'C' : '-';
        return s;
    }
    std::string Status(uint32_t page) const { return GetDlgItemText(Page(page), kStatus); }
    intptr_t BarPos(uint32_t page, int bar) const { return SendDlgItemMessage(Page(page), bar, TBM_GETPOS, 0, 0); }
    std::vector<std::string> Items(int list) const {
        std::vector<std::string> out;
        const HWND page = Page(kQspWizardDevicesPage);
        // Always reads from the device page; each entry is copied into a zeroed 256-byte buffer.
        const intptr_t n = SendDlgItemMessage(page, list, CB_GETCOUNT, 0, 0);
        for (intptr_t i = 0; i < n; ++i) {
            char text[256] = {};
            SendDlgItemMessage(page, list, CB_GETLBTEXT, static_cast<uintptr_t>(i), reinterpret_cast<intptr_t>(text));
            out.push_back(text);
        }
        return out;
    }
    intptr_t Selected(int list) const {
        return SendDlgItemMessage(Page(kQspWizardDevicesPage), list, CB_GETCURSEL, 0, 0);
    }
    // Types a key into a control of a page, as the user does after clicking it.
    void TypeInto(uint32_t page, int control, uint32_t vk) {
        // Focus goes to the control first, so the key typed at the sheet reaches that control.
        SetFocus(GetDlgItem(Page(page), control));
        NullDisplay::Type(Sheet(), vk, 0);
    }
    // The open message box (the window that holds the focus, when it is not the sheet).
    HWND MessageBoxUp() const {
        // Only a window outside the sheet that has a Yes button counts; 0 means no box is up.
        const HWND root = RootWindowOf(GetFocus());
        return root != 0 && root != Sheet() && GetDlgItem(root, IDYES) != 0 ? root : 0;
    }
    void Answer(int button) { Click(GetDlgItem(MessageBoxUp(), button)); }
    static void Click(HWND control) { ClickControl(control); }

    NullDisplay m_display;
    ProgramSettings m_settings;
    FakeWizardHost m_host;
    FakeDeviceNames m_devices;
    std::vector<std::shared_ptr<FakeCardState>> m_cards;
    std::unique_ptr<CMixerDevices> m_mixers;
    std::unique_ptr<CQspAudioTuningWizard> m_wizard;
};

TEST_F(AudioTuningWizard, TheDeviceListsOfferTheDefaultAndEveryDeviceAndFindTheMixerOfTheDeviceInUse) {
    // Mixer entries index the cards as passed to Make: 0 is the HDA card and 1 the USB headset.
    // For example, SpeakerAudioDeviceID=0 selects speaker entry 1 and mixer 0, and
    // MicrophoneAudioDeviceID=1 selects microphone entry 2 and mixer 1.
    struct Case {
        const char* settings;
        intptr_t speaker, microphone;  // selected entries: 0 "(default)", then device i at i + 1
        intptr_t speakerMixer, microphoneMixer;
    };
    const Case cases[] = {
        // The default devices are in use: their card's name (trimmed) picks the headset's mixer.
        {"", 0, 0, 1, 1},
        {"[settings]\nSpeakerAudioDeviceID=0\nMicrophoneAudioDeviceID=1\n", 1, 2, 0, 1},
        // "Default" with a temporary override: the override's device; a bad override is device 0.
        {"[settings]\nSpeakerTemporyAudioDeviceIDOverride=1\nMicrophoneTemporyAudioDeviceIDOverride=x1\n", 2, 1, 1, 0},
        // A device that is not there: the default entry, and the first mixer.
        {"[settings]\nSpeakerAudioDeviceID=7\nMicrophoneAudioDeviceID=7\n", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Each case loads its own settings before its wizard is made.
        ProgramSettings settings;
        settings.Load(c.settings);
        // Only the missing-device case also clears the default device names, so no name leads to a
        // mixer and the first mixer is selected.
        if (std::string(c.settings).find("=7") != std::string::npos)
            m_devices.defaultOutput = m_devices.defaultInput = "";
        // A fresh wizard for each case, over freshly made cards.
        Make({HdaCard(), UsbCard()});
        Script s;
        s.Add(
            "welcome", [&] { return On(kQspWizardWelcomePage); }, [&] { Press(PSBTN_NEXT); });
        s.Add(
            "devices", [&] { return On(kQspWizardDevicesPage); },
            [&] {
                EXPECT_EQ(Items(kSpeakers),
                          (std::vector<std::string>{"(default)", "Built-in Audio Analog Stereo", "USB Headset"}));
                EXPECT_EQ(Items(kMicrophones).size(), 3u);
                EXPECT_EQ(Items(kSpeakerMixers), (std::vector<std::string>{"HDA Intel PCH", "USB Headset"}));
                EXPECT_EQ(Selected(kSpeakers), c.speaker);
                EXPECT_EQ(Selected(kMicrophones), c.microphone);
                EXPECT_EQ(Selected(kSpeakerMixers), c.speakerMixer);
                EXPECT_EQ(Selected(kMicrophoneMixers), c.microphoneMixer);
                EXPECT_EQ(Buttons(), "BN-C");
                // With shuttingDown set, Cancel closes without asking and the run returns 0.
                m_host.shuttingDown = true;
                Press(PSBTN_CANCEL);
            });
        EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
        EXPECT_TRUE(s.Done());
        // The flag and the device names are reset, so the next case starts as the first did.
        m_host.shuttingDown = false;
        m_devices = FakeDeviceNames();
    }
}

TEST_F(AudioTuningWizard, OnlyTheAudioManagersAnswerMovesTheSheetOnFromTheDevicePage) {
    Make({HdaCard(), UsbCard()});
    // With no answer from the host, the wizard stays in its checking state until the test reports
    // a state through OnAudioState.
    m_host.deviceAnswer = kNoAnswer;
    Script s;
    s.Add(
        "welcome", [&] { return On(kQspWizardWelcomePage); }, [&] { Press(PSBTN_NEXT); });
    s.Add(
        "devices", [&] { return On(kQspWizardDevicesPage); },
        [&] {
            // Entry 2 is device 1, so SpeakerAudioDeviceID becomes "1" below.
            SendDlgItemMessage(Page(kQspWizardDevicesPage), kSpeakers, CB_SETCURSEL, 2, 0);
            SendDlgItemMessage(Page(kQspWizardDevicesPage), kMicrophoneMixers, CB_SETCURSEL, 0, 0);
            Press(PSBTN_NEXT);
        });
    s.Add(
        "checking: everything off, still on the devices", [&] { return m_wizard->GetTestState() == 1; },
        [&] {
            EXPECT_TRUE(On(kQspWizardDevicesPage));
            EXPECT_EQ(Buttons(), "----");
            EXPECT_EQ(Status(kQspWizardDevicesPage), "Checking the sound devices...");
            EXPECT_EQ(ProgramSettings::Get("settings:SpeakerAudioDeviceID"), "1");
            EXPECT_EQ(ProgramSettings::Get("settings:MicrophoneAudioDeviceID"), "4294967295");
            // The settings are written, and the audio manager is asked to reload once, before the
            // check starts.
            EXPECT_EQ(m_host.reloads, 1);
            // A report of 2 moves the sheet to the problem page; a later report of 0 lets the user
            // go on.
            m_wizard->OnAudioState(2);
        });
    s.Add(
        "a problem shows the problem page", [&] { return On(kQspWizardProblemPage); },
        [&] {
            EXPECT_EQ(Buttons(), "B--C");
            EXPECT_EQ(m_wizard->GetTestState(), 2u);
            // A later report without a problem lets the user go on.
            m_wizard->OnAudioState(0);
            EXPECT_EQ(Buttons(), "BN-C");
            EXPECT_EQ(Status(kQspWizardProblemPage), "The problem is corrected: click Next.");
            Press(PSBTN_BACK);
        });
    s.Add(
        "back to the devices", [&] { return On(kQspWizardDevicesPage); }, [&] { Press(PSBTN_NEXT); });
    s.Add(
        "checking again", [&] { return m_wizard->GetTestState() == 1; }, [&] { m_wizard->OnAudioState(0); });
    s.Add(
        "fine devices show the speaker test", [&] { return On(kQspWizardSpeakerPage); },
        [&] {
            EXPECT_EQ(m_wizard->GetTestState(), 0u);
            EXPECT_EQ(Buttons(), "BN-C");
            EXPECT_EQ(Status(kQspWizardSpeakerPage), "Playing the test voice...");
            // Back stops the speaker test, which is the 0 that follows the 2 in the log checked at
            // the end.
            Press(PSBTN_BACK);
        });
    s.Add(
        "Back skips the problem page", [&] { return On(kQspWizardDevicesPage); },
        [&] {
            m_host.shuttingDown = true;
            Press(PSBTN_CANCEL);
        });
    EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
    // Check, check, speaker test, stop it on Back, stop on Cancel.
    EXPECT_EQ(m_host.tests, (std::vector<uint32_t>{1, 1, 2, 0, 0}));
}

TEST_F(AudioTuningWizard, TheVolumeTrackBarsFollowTheMixerAndMoveIt) {
    auto hda = HdaCard();
    auto usb = UsbCard();
    {
        // Card state is changed under its mutex, which the fake mixer system shares.
        std::lock_guard<std::mutex> lock(hda->mutex);
        hda->elements[kHdaMaster].playbackSwitch = {false, false};  // muted
        hda->elements[kHdaPcm].playbackSwitch = {false, false};
        // Master at 87 and wave at 0 are shown averaged, as 49, on the speaker bar.
        hda->elements[kHdaMaster].playbackVolume = {87, 87};
        hda->elements[kHdaPcm].playbackVolume = {0, 0};
    }
    {
        std::lock_guard<std::mutex> lock(usb->mutex);
        usb->elements[kUsbLine].captureSwitch = {true, true};
        usb->elements[kUsbMic].captureVolume = {15};
    }
    Make({hda, usb});
    Script s;
    s.Add(
        "welcome", [&] { return On(kQspWizardWelcomePage); }, [&] { Press(PSBTN_NEXT); });
    s.Add(
        "devices: the headset's mixer for the microphone", [&] { return On(kQspWizardDevicesPage); },
        [&] {
            // The speaker uses the HDA mixer and the microphone the headset's.
            SendDlgItemMessage(Page(kQspWizardDevicesPage), kSpeakerMixers, CB_SETCURSEL, 0, 0);
            SendDlgItemMessage(Page(kQspWizardDevicesPage), kMicrophoneMixers, CB_SETCURSEL, 1, 0);
            Press(PSBTN_NEXT);
        });
    s.Add(
        "speaker page: master full, wave silent, shown as their average", [&] { return On(kQspWizardSpeakerPage); },
        [&] {
            EXPECT_EQ(BarPos(kQspWizardSpeakerPage, kSpeakerBar), 49);
            // Entering the page switched on both controls that had started muted.
            EXPECT_TRUE(hda->Switch(kHdaMaster, false, 0));
            EXPECT_TRUE(hda->Switch(kHdaPcm, false, 1));
            // Another program turns the wave volume up.
            hda->ChangeVolume(kHdaPcm, false, 0, 255);
            hda->ChangeVolume(kHdaPcm, false, 1, 255);
        });
    s.Add(
        "the track bar follows", [&] { return BarPos(kQspWizardSpeakerPage, kSpeakerBar) == 100; },
        [&] { TypeInto(kQspWizardSpeakerPage, kSpeakerBar, VK_HOME); });
    s.Add(
        "moving the bar sets both controls",
        [&] { return hda->Volume(kHdaMaster, false, 1) == 0 && hda->Volume(kHdaPcm, false, 0) == 0; },
        [&] { Press(PSBTN_NEXT); });
    s.Add(
        "microphone page: the microphone records, its volume shown",
        [&] { return On(kQspWizardMicrophonePage) && BarPos(kQspWizardMicrophonePage, kMicrophoneBar) == 100; },
        [&] {
            // The microphone page selects the microphone for capture and takes the line input off.
            EXPECT_TRUE(usb->Switch(kUsbMic, true, 0));
            EXPECT_FALSE(usb->Switch(kUsbLine, true, 0));
            // The speaker mixer was closed on leaving its page: its changes reach nobody.
            hda->ChangeVolume(kHdaMaster, false, 0, 40);
            TypeInto(kQspWizardMicrophonePage, kMicrophoneBar, VK_PRIOR);  // a page down the scale
        });
    s.Add(
        "the microphone volume follows the bar", [&] { return usb->Volume(kUsbMic, true, 0) < 15; },
        [&] {
            // Still 0: the later change to master never reached the speaker bar.
            EXPECT_EQ(BarPos(kQspWizardSpeakerPage, kSpeakerBar), 0);
            m_host.shuttingDown = true;
            Press(PSBTN_CANCEL);
        });
    EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
    EXPECT_EQ(m_host.sliders[0], 100u);  // the mixer took the volume, not the phone's slider
}

TEST_F(AudioTuningWizard, WithoutAMixerTheTrackBarsDriveThePhonesOwnSliders) {
    Make({});
    m_host.sliders[0] = 100;  // of 200
    m_host.sliders[1] = 200;
    Script s;
    s.Add(
        "speaker page", [&] { return On(kQspWizardWelcomePage); }, [&] { GoTo(kQspWizardSpeakerPage); });
    s.Add(
        "half way, as the slider", [&] { return On(kQspWizardSpeakerPage); },
        [&] {
            EXPECT_EQ(BarPos(kQspWizardSpeakerPage, kSpeakerBar), 49);  // 32767 of 65535
            // End moves the bar to the top and the slider follows to 200. The 49 above comes from
            // 100 of 200 scaling to 32767 of 65535, which is just under 50 percent, and the bar
            // shows only the whole part.
            TypeInto(kQspWizardSpeakerPage, kSpeakerBar, VK_END);
        });
    s.Add(
        "the slider follows to the top", [&] { return m_host.sliders[0] == 200; }, [&] { Press(PSBTN_NEXT); });
    s.Add(
        "microphone page", [&] { return On(kQspWizardMicrophonePage); },
        [&] {
            // The microphone slider at 200 is full scale and shows as 100.
            EXPECT_EQ(BarPos(kQspWizardMicrophonePage, kMicrophoneBar), 100);
            TypeInto(kQspWizardMicrophonePage, kMicrophoneBar, VK_HOME);
        });
    s.Add(
        "the microphone slider follows", [&] { return m_host.sliders[1] == 0; },
        [&] {
            m_host.shuttingDown = true;
            Press(PSBTN_CANCEL);
        });
    EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
}

// The wizard opens beside the phone, not over its display.
TEST_F(AudioTuningWizard, TheSheetOpensBesideThePhone) {
    // The phone is placed at (200, 60), 300 by 566, and shown without being activated.
    MoveWindow(m_host.mainWindow, 200, 60, 300, 566, false);
    ShowWindow(m_host.mainWindow, SW_SHOWNA);
    Make({});
    Script s;
    s.Add(
        "welcome", [&] { return On(kQspWizardWelcomePage); },
        [&] {
            RECT sheet, phone;
            GetWindowRect(Sheet(), &sheet);
            GetWindowRect(m_host.mainWindow, &phone);
            // The rectangles overlap only when each starts before the other ends on both axes;
            // edges that merely touch do not count.
            const bool covers = sheet.left < phone.right && phone.left < sheet.right && sheet.top < phone.bottom &&
                                phone.top < sheet.bottom;
            EXPECT_FALSE(covers) << sheet.left << "," << sheet.top << " " << sheet.right << "," << sheet.bottom;
            m_host.shuttingDown = true;
            Press(PSBTN_CANCEL);
        });
    EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
}

TEST_F(AudioTuningWizard, TheMeterShowsTheRecordedOrPlayedLevelWhileItsPageShows) {
    Make({});
    Script s;
    s.Add(
        "levels before the page count for nothing", [&] { return On(kQspWizardWelcomePage); },
        [&] {
            // Levels that arrive before the microphone page leave the meter at 0.
            m_wizard->OnLevels(3000, 3000);
            EXPECT_EQ(m_wizard->GetMeterPercent(), 0u);
            GoTo(kQspWizardMicrophonePage);
        });
    s.Add(
        "microphone page", [&] { return On(kQspWizardMicrophonePage); },
        [&] {
            // Entering the microphone page logged test command 3.
            EXPECT_EQ(m_host.tests, std::vector<uint32_t>{3});
            m_wizard->OnMicrophoneTestState(true);
            EXPECT_EQ(Status(kQspWizardMicrophonePage), "Recording: speak now");
            // The second argument is the microphone's level and the first the speaker's: while
            // recording, 1500 shows as 50; while playing back, 600 shows as 20.
            m_wizard->OnLevels(600, 1500);  // recording: the microphone's level
            EXPECT_EQ(m_wizard->GetMeterPercent(), 50u);
            m_wizard->OnMicrophoneTestState(false);
            EXPECT_EQ(Status(kQspWizardMicrophonePage), "Playing back what you said");
            m_wizard->OnLevels(600, 1500);  // playing back: the speaker's
            EXPECT_EQ(m_wizard->GetMeterPercent(), 20u);
            // -20 wraps to a huge unsigned value, which shows as a full meter, 100.
            m_wizard->OnLevels(static_cast<uint32_t>(-20), 0);
            EXPECT_EQ(m_wizard->GetMeterPercent(), 100u);
            // No further level: the meter falls back rather than staying up.
            const uint64_t now = LbGetTimeMs();
            EXPECT_LE(m_wizard->LevelFallBackDueIn(now), CQspAudioTuningWizard::kLevelStaleMs);
            // At the time of the last level nothing falls yet; a full kLevelStaleMs later the
            // meter drops to 0, and no further fall-back is due, which is reported as UINT64_MAX.
            m_wizard->FallBackLevel(now);
            EXPECT_EQ(m_wizard->GetMeterPercent(), 100u);
            m_wizard->FallBackLevel(now + CQspAudioTuningWizard::kLevelStaleMs);
            EXPECT_EQ(m_wizard->GetMeterPercent(), 0u);
            EXPECT_EQ(m_wizard->LevelFallBackDueIn(now), UINT64_MAX);
            Press(PSBTN_NEXT);
        });
    s.Add(
        "leaving stops the test", [&] { return On(kQspWizardCalibrationPage); },
        [&] {
            // Leaving the page logged 4 after 3 and reset the test state to 0.
            EXPECT_EQ(m_host.tests, (std::vector<uint32_t>{3, 4}));
            EXPECT_EQ(m_wizard->GetTestState(), 0u);
            m_host.shuttingDown = true;
            Press(PSBTN_CANCEL);
        });
    EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
}

TEST_F(AudioTuningWizard, AfterOneCalibrationLaterRunsMayLeaveTheCalibrationPageAtOnce) {
    // One wizard serves both runs, so the calibration done in the first run is still known in the
    // second.
    Make({});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Script s;
        s.Add(
            "to the microphone page", [&] { return On(kQspWizardWelcomePage); },
            [&] { GoTo(kQspWizardMicrophonePage); });
        s.Add(
            "then calibration", [&] { return On(kQspWizardMicrophonePage); }, [&] { Press(PSBTN_NEXT); });
        if (run == 0) {
            s.Add(
                "Back only until calibrated", [&] { return On(kQspWizardCalibrationPage); },
                [&] {
                    // Until calibration is done, only Back and Cancel are offered.
                    EXPECT_EQ(Buttons(), "B--C");
                    EXPECT_EQ(Status(kQspWizardCalibrationPage), "Click Start calibration when you are ready.");
                    Click(GetDlgItem(Page(kQspWizardCalibrationPage), kStartCalibration));
                });
            s.Add(
                "the calibration runs", [&] { return !m_host.tests.empty() && m_host.tests.back() == 5; },
                [&] {
                    // All four buttons are off while the calibration listens.
                    EXPECT_EQ(Buttons(), "----");
                    EXPECT_EQ(Status(kQspWizardCalibrationPage), "Listening: please do not talk");
                    // The completion report ends the listening and turns Next on.
                    m_wizard->OnCalibrateAudioComplete(12);
                    EXPECT_EQ(Status(kQspWizardCalibrationPage), "Calibration complete.");
                    EXPECT_EQ(Buttons(), "BN-C");
                    m_host.shuttingDown = true;
                    Press(PSBTN_CANCEL);
                });
        } else {
            s.Add(
                "Next at once", [&] { return On(kQspWizardCalibrationPage); },
                [&] {
                    // Already calibrated, so Next is on at once.
                    EXPECT_EQ(Buttons(), "BN-C");
                    m_host.shuttingDown = true;
                    Press(PSBTN_CANCEL);
                });
        }
        EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
        EXPECT_TRUE(s.Done());
        m_host.shuttingDown = false;
    }
}

TEST_F(AudioTuningWizard, TheConnectionChoiceAppliesItsCommandsAndOpensItsAddress) {
    struct Case {
        // The fields are the bandwidth stored beforehand, the radio checked on arrival, the radio
        // chosen, the Bandwidth, g711u Enabled and gsm Order values expected afterwards, and the
        // single address expected to open.
        const char* bandwidth;  // stored before the run, "" for the built-in 20
        int checkedAtStart;
        int choose;
        const char* written;
        const char* g711uEnabled;
        const char* gsmOrder;
        const char* url;
    };
    // For example, with nothing stored the built-in 20 checks broadband; choosing dial-up then
    // writes Bandwidth 0, turns g711u off, sets gsm order 2 and opens the dial-up address. Stored
    // values of 0 and 5 both start on dial-up.
    const Case cases[] = {
        {"", kBroadband, kDialUp, "0", "0", "2", "audio_tuning_wizard:ATWizDialupURL"},
        {"0", kDialUp, kBroadband, "20", "1", "4", "audio_tuning_wizard:ATWizBroadbandURL"},
        {"5", kDialUp, kDialUp, "0", "0", "2", "audio_tuning_wizard:ATWizDialupURL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bandwidth);
        ProgramSettings settings;
        // Only a non-empty value is stored, so the first case runs on the built-in default.
        if (*c.bandwidth) settings.Load((std::string("[settings]\nBandwidth=") + c.bandwidth + "\n").c_str());
        // Cleared for each case, so each case expects exactly one address.
        m_host.urls.clear();
        Make({});
        Script s;
        s.Add(
            "connection page", [&] { return On(kQspWizardWelcomePage); }, [&] { GoTo(kQspWizardConnectionPage); });
        s.Add(
            "choose", [&] { return On(kQspWizardConnectionPage); },
            [&] {
                const HWND page = Page(kQspWizardConnectionPage);
                EXPECT_EQ(IsDlgButtonChecked(page, c.checkedAtStart), BST_CHECKED);
                CheckRadioButton(page, kDialUp, kBroadband, c.choose);
                Press(PSBTN_NEXT);
            });
        s.Add(
            "finish", [&] { return On(kQspWizardFinishPage); },
            [&] {
                EXPECT_EQ(Buttons(), "B-FC");
                Press(PSBTN_FINISH);
            });
        // Finish ends the run with 1.
        EXPECT_EQ(Run(s), 1) << "stuck at " << s.StuckAt();
        EXPECT_TRUE(s.Done());
        EXPECT_EQ(ProgramSettings::Get("settings:Bandwidth"), c.written);
        EXPECT_EQ(ProgramSettings::Get("g711u:Enabled"), c.g711uEnabled);
        EXPECT_EQ(ProgramSettings::Get("gsm:Order"), c.gsmOrder);
        // The g729 order is 1 whichever connection is chosen.
        EXPECT_EQ(ProgramSettings::Get("g729:Order"), "1");
        EXPECT_EQ(m_host.urls, std::vector<std::string>{c.url});
    }
}

TEST_F(AudioTuningWizard, CancelAsksAndThenPutsBackEverySettingTheWizardChanged) {
    m_settings.Load("[settings]\nMicrophoneAudioDeviceID=1\n");
    const char* keys[] = {"settings:SpeakerAudioDeviceID",
                          "settings:MicrophoneAudioDeviceID",
                          "settings:Bandwidth",
                          "g711u:Enabled",
                          "g711a:Order",
                          "Speex:Order",
                          "g729:Enabled"};
    std::map<std::string, std::string> before;
    // A snapshot of each key taken before the wizard runs, compared after Cancel.
    for (const char* key : keys) before[key] = ProgramSettings::Get(key);
    Make({HdaCard()});
    Script s;
    s.Add(
        "welcome", [&] { return On(kQspWizardWelcomePage); }, [&] { Press(PSBTN_NEXT); });
    s.Add(
        "devices", [&] { return On(kQspWizardDevicesPage); },
        [&] {
            // Speaker entry 1 is device 0; microphone entry 0 is the default.
            SendDlgItemMessage(Page(kQspWizardDevicesPage), kSpeakers, CB_SETCURSEL, 1, 0);
            SendDlgItemMessage(Page(kQspWizardDevicesPage), kMicrophones, CB_SETCURSEL, 0, 0);
            Press(PSBTN_NEXT);
        });
    s.Add(
        "speaker page", [&] { return On(kQspWizardSpeakerPage); }, [&] { GoTo(kQspWizardConnectionPage); });
    s.Add(
        "dial-up", [&] { return On(kQspWizardConnectionPage); },
        [&] {
            CheckRadioButton(Page(kQspWizardConnectionPage), kDialUp, kBroadband, kDialUp);
            Press(PSBTN_NEXT);
        });
    s.Add(
        "finish page, the choice applied", [&] { return On(kQspWizardFinishPage); },
        [&] {
            EXPECT_EQ(ProgramSettings::Get("settings:SpeakerAudioDeviceID"), "0");
            EXPECT_EQ(ProgramSettings::Get("settings:Bandwidth"), "0");
            EXPECT_EQ(ProgramSettings::Get("g711u:Enabled"), "0");
            // shuttingDown is still false, so this Cancel asks first.
            Press(PSBTN_CANCEL);
        });
    s.Add(
        "the question", [&] { return MessageBoxUp() != 0; }, [&] { Answer(IDNO); });
    s.Add(
        "No keeps the wizard", [&] { return MessageBoxUp() == 0 && On(kQspWizardFinishPage); },
        [&] { Press(PSBTN_CANCEL); });
    s.Add(
        "asked again", [&] { return MessageBoxUp() != 0; }, [&] { Answer(IDYES); });
    const int reloadsBefore = m_host.reloads;
    EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
    // Every key in the snapshot is back to its earlier value.
    for (const char* key : keys) EXPECT_EQ(ProgramSettings::Get(key), before[key]) << key;
    EXPECT_GT(m_host.reloads, reloadsBefore + 1);  // the audio manager rereads the devices put back
    // The last test command logged is the stop, 0.
    EXPECT_EQ(m_host.tests.back(), 0u);

    // Finish keeps what was chosen.
    Script keep;
    // The same wizard runs again; Finish asks nothing and keeps Bandwidth at 0.
    keep.Add(
        "connection page", [&] { return On(kQspWizardWelcomePage); }, [&] { GoTo(kQspWizardConnectionPage); });
    keep.Add(
        "dial-up", [&] { return On(kQspWizardConnectionPage); },
        [&] {
            CheckRadioButton(Page(kQspWizardConnectionPage), kDialUp, kBroadband, kDialUp);
            Press(PSBTN_NEXT);
        });
    keep.Add(
        "finish", [&] { return On(kQspWizardFinishPage); }, [&] { Press(PSBTN_FINISH); });
    EXPECT_EQ(Run(keep), 1) << "stuck at " << keep.StuckAt();
    EXPECT_EQ(ProgramSettings::Get("settings:Bandwidth"), "0");
}

}  // namespace
}  // namespace wiztest

// The wizard over ALSA itself, with ALSA's null device as the default: the lists offer what ALSA
// enumerates, and with no card (so no mixer) the track bars fall back to the phone's own sliders.
// A machine with a sound card skips the part that would unmute and move its real mixer.
namespace wiztest {
namespace {

// Makes ALSA's default PCM the null device for the object's lifetime. It writes a one-line
// configuration to a temporary file named with the process id, points ALSA_CONFIG_PATH at that
// file, and frees ALSA's cached global configuration so the next use rereads it. The destructor
// puts the variable back (or unsets it), frees the cache again and deletes the file.
class NullAlsaDefault {
public:
    NullAlsaDefault() {
        m_path = std::filesystem::temp_directory_path() / ("vantro-wizard-alsa-" + std::to_string(getpid()) + ".conf");
        std::ofstream(m_path) << "pcm.!default { type null }\n";
        if (const char* old = std::getenv("ALSA_CONFIG_PATH")) m_old = old;
        setenv("ALSA_CONFIG_PATH", m_path.c_str(), 1);
        snd_config_update_free_global();
    }
    ~NullAlsaDefault() {
        if (m_old.empty()) unsetenv("ALSA_CONFIG_PATH");
        else setenv("ALSA_CONFIG_PATH", m_old.c_str(), 1);
        snd_config_update_free_global();
        std::filesystem::remove(m_path);
    }

private:
    std::filesystem::path m_path;
    std::string m_old;
};

TEST_F(AudioTuningWizard, OverAlsaWithoutACardTheListsHoldWhatAlsaNamesAndTheSlidersStandIn) {
    NullAlsaDefault alsa;
    snd_pcm_t* pcm = nullptr;
    // Checks that the default playback device opens under this configuration before the wizard
    // uses ALSA.
    ASSERT_EQ(snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    snd_pcm_close(pcm);
    if (AlsaHasSoundCard())
        GTEST_SKIP() << "this machine has a sound card: the wizard would unmute and move its real mixer";
    auto names = CreateAlsaDeviceNames();
    // The number of outputs ALSA names, compared below with the speaker list.
    const size_t outputs = names->GetNames(false).size();
    m_mixers = std::make_unique<CMixerDevices>(CreateAlsaMixerSystem());
    EXPECT_EQ(m_mixers->GetNumDevs(), 0u);
    m_wizard = std::make_unique<CQspAudioTuningWizard>(&m_host, m_mixers.get(), names.get());
    MainWindowWizard() = m_wizard.get();
    // A full slider, 200, shows as 100 on the speaker bar.
    m_host.sliders[0] = 200;
    Script s;
    s.Add(
        "welcome", [&] { return On(kQspWizardWelcomePage); }, [&] { Press(PSBTN_NEXT); });
    s.Add(
        "devices", [&] { return On(kQspWizardDevicesPage); },
        [&] {
            // The list holds the "(default)" entry plus one entry for each output ALSA named.
            EXPECT_EQ(Items(kSpeakers).size(), outputs + 1);
            EXPECT_EQ(Items(kSpeakers).front(), "(default)");
            EXPECT_TRUE(Items(kSpeakerMixers).empty());
            Press(PSBTN_NEXT);
        });
    s.Add(
        "speaker page", [&] { return On(kQspWizardSpeakerPage); },
        [&] {
            EXPECT_EQ(BarPos(kQspWizardSpeakerPage, kSpeakerBar), 100);
            TypeInto(kQspWizardSpeakerPage, kSpeakerBar, VK_HOME);
        });
    s.Add(
        "the slider follows", [&] { return m_host.sliders[0] == 0; },
        [&] {
            m_host.shuttingDown = true;
            Press(PSBTN_CANCEL);
        });
    EXPECT_EQ(Run(s), 0) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
}

}  // namespace
}  // namespace wiztest
