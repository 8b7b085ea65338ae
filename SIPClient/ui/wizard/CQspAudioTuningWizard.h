#pragma once
// The audio tuning wizard: eight property-sheet pages through which the user picks the speaker and
// microphone devices and their mixers, hears the test voice, records and plays back his voice
// while setting the volumes, calibrates the background noise and states his kind of connection.
//
// The UI module owns one object for the program's life (the mixers chosen and whether the
// calibration ran are kept from one run to the next), runs it modally on the UI thread, and hands
// it the audio manager's answers and the mixer's change notices while it runs. Its volume track
// bars drive the system mixer's controls and follow their changes; with no mixer control they
// drive the main window's own volume sliders instead.
//
// Cancel asks first and then puts back every setting the wizard changed in this run (the devices,
// the connection kind and what its settings commands wrote); the system mixer's volumes stay as
// the user set them.
#include <cstdint>
#include <map>

#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "SIPClient/ui/wizard/CQspSettingsJournal.h"
#include "SIPClient/ui/wizard/IQspAudioTuningWizardHost.h"
#include "SIPClient/ui/wizard/QspMixerControls.h"
#include "SIPClient/ui/wizard/QspWizardDrawing.h"
#include "platform/audio/AudioDeviceNames.h"
#include "platform/audio/Mixer.h"

// Page template ids, in the order the sheet shows them.
enum : uint32_t {
    kQspWizardWelcomePage = 383,
    kQspWizardDevicesPage = 384,
    kQspWizardProblemPage = 385,
    kQspWizardSpeakerPage = 386,
    kQspWizardMicrophonePage = 387,
    kQspWizardCalibrationPage = 388,
    kQspWizardConnectionPage = 389,
    kQspWizardFinishPage = 390,
};

class CQspAudioTuningWizard final : public IQspWindowObject {
public:
    // Test states: what the wizard waits for from the audio manager.
    enum TestState : uint32_t { kIdle = 0, kCheckingDevices = 1, kProblemShown = 2, kRecording = 3, kPlayingBack = 4 };

    // The host, the mixers and the device names outlive the object. Reads the status colours.
    CQspAudioTuningWizard(IQspAudioTuningWizardHost* host, vplat::audio::CMixerDevices* mixers,
                          vplat::audio::IAudioDeviceNames* devices);
    ~CQspAudioTuningWizard();
    CQspAudioTuningWizard(const CQspAudioTuningWizard&) = delete;
    CQspAudioTuningWizard& operator=(const CQspAudioTuningWizard&) = delete;

    // Shows the wizard modally, owned by the main window; the caller has checked that a modal
    // dialog may open. 1 after Finish, 0 after Cancel, -1 when the pages cannot be made.
    intptr_t Run();
    bool IsRunning() const { return m_running; }

    // The audio manager's answers (IQspSIPUI notifications), passed on while the wizard runs or not.
    void OnAudioState(uint32_t state);
    void OnLevels(uint32_t speakerLevel, uint32_t microphoneLevel);
    void OnMicrophoneTestState(bool recording);
    void OnCalibrateAudioComplete(uint32_t level);
    // MM_MIXM_CONTROL_CHANGE as the main window receives it (wParam the mixer, lParam the
    // control): moves the page's track bar when the control is one the open page shows. Always 0.
    intptr_t OnMixerControlChange(uintptr_t mixer, uint32_t controlId);

    // The sheet while it runs, else 0; a page's window once the sheet made it, else 0.
    vplat::HWND GetSheet() const { return m_sheet; }
    vplat::HWND GetPage(uint32_t pageId) const;
    uint32_t GetTestState() const { return m_testState; }
    uint32_t GetMeterPercent() const { return m_meterPercent; }
    // The meter shows the live level only: `now` past kLevelStaleMs after the last level that
    // moved it, it falls back to nothing. Due: how long until that may happen (UINT64_MAX: never).
    void FallBackLevel(uint64_t now);
    uint64_t LevelFallBackDueIn(uint64_t now) const;
    static constexpr uint64_t kLevelStaleMs = 1500;

    // IQspWindowObject: the pages' messages (dialog kind 382).
    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override { ++m_windowReferences; }
    void ReleaseWindowReference() override { --m_windowReferences; }

private:
    intptr_t OnInitPage(vplat::HWND page);
    intptr_t OnNotify(vplat::HWND page, uint32_t code);
    void OnSetActive(uint32_t page);
    void OnKillActive(uint32_t page);
    intptr_t OnWizardNext(vplat::HWND page, uint32_t pageId);
    intptr_t OnWizardBack(uint32_t pageId);
    bool OnQueryCancel();
    void OnTrackBar(uint32_t pageId, vplat::HWND trackBar);
    void OnDrawItem(const void* drawItem);

    void FillDeviceLists(vplat::HWND page);
    void CheckDevices(vplat::HWND page);
    void ApplyConnectionChoice(vplat::HWND page);
    void StartCalibration();

    void OpenMixer(uint32_t wanted);
    void CloseMixer();
    void SetUpSpeakerPage();
    void SetUpMicrophonePage();
    void ShowVolume(uint32_t pageId, uint32_t value);
    void SetSpeakerVolume(uint32_t value);
    void SetMicrophoneVolume(uint32_t value);

    void SetButtons(uint32_t flags);
    void EnableCancel(bool enable);
    void SetStatus(uint32_t pageId, const char* key, bool recording);
    bool IsCurrentPage(uint32_t pageId);

    IQspAudioTuningWizardHost* m_host;
    vplat::audio::CMixerDevices* m_mixers;
    vplat::audio::IAudioDeviceNames* m_devices;
    TQspWizardColours m_colours;

    bool m_running = false;
    vplat::HWND m_sheet = 0;
    bool m_recordingStyle = false;
    uint32_t m_meterPercent = 0;
    uint64_t m_levelTime = 0;
    bool m_calibrated = false;
    uint32_t m_testState = kIdle;
    std::map<uint32_t, vplat::HWND> m_pages;
    uint32_t m_speakerMixer = 0xFFFFFFFFu;
    uint32_t m_microphoneMixer = 0xFFFFFFFFu;
    vplat::audio::HMIXER m_openMixer = nullptr;
    TQspMixerControl m_speakerMaster;
    TQspMixerControl m_speakerWave;
    TQspMixerControl m_microphone;
    CQspSettingsJournal m_journal;
    int m_windowReferences = 0;
};
