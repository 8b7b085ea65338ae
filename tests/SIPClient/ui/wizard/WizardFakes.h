#pragma once
// The wizard's surroundings for tests: a host that records what the wizard asks of the UI module
// and of the audio manager, a main window that hands the mixer's notices and the audio manager's
// answers to the wizard as the UI module will, device names, and two sound cards of the fake mixer.
#include <memory>
#include <string>
#include <vector>

#include "SIPClient/ui/wizard/CQspAudioTuningWizard.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/audio/FakeMixer.h"

namespace wiztest {

using vplat::audio::testing::FakeCardState;
using vplat::audio::testing::FakeMixerSystem;
using vplat::audio::testing::MakeElement;

// Posted to the main window: the audio manager's answer to the device check (wParam the state).
constexpr uint32_t kAudioStateAnswer = vplat::WM_APP + 7;
constexpr uint32_t kNoAnswer = 0xFFFFFFFFu;

class FakeWizardHost : public IQspAudioTuningWizardHost {
public:
    vplat::HWND GetMainWindow() override { return mainWindow; }
    bool IsShuttingDown() override { return shuttingDown; }
    void RequestAudioTest(uint32_t mode) override {
        tests.push_back(mode);
        if (mode == 1 && deviceAnswer != kNoAnswer) vplat::PostMessage(mainWindow, kAudioStateAnswer, deviceAnswer, 0);
    }
    void ReloadAudioSettings() override { ++reloads; }
    uint32_t GetVolumeSlider(bool microphone) override { return sliders[microphone ? 1 : 0]; }
    void SetVolumeSlider(bool microphone, uint32_t value) override { sliders[microphone ? 1 : 0] = value; }
    void OpenURLFromSetting(const CLbString& key) override { urls.push_back(key.GetUTF8()); }
    IQspMenuUnlockSink* GetMenuUnlockSink() override { return nullptr; }

    vplat::HWND mainWindow = 0;
    bool shuttingDown = false;
    uint32_t deviceAnswer = 0;  // kNoAnswer: the test answers itself
    std::vector<uint32_t> tests;
    int reloads = 0;
    uint32_t sliders[2] = {100, 100};
    std::vector<std::string> urls;
};

class FakeDeviceNames : public vplat::audio::IAudioDeviceNames {
public:
    std::vector<std::string> GetNames(bool capture) override { return capture ? inputs : outputs; }
    std::string GetDefaultName(bool capture) override { return capture ? defaultInput : defaultOutput; }

    std::vector<std::string> outputs{"Built-in Audio Analog Stereo", "USB Headset"};
    std::vector<std::string> inputs{"Built-in Audio Analog Stereo", "USB Headset"};
    std::string defaultOutput = " USB Headset\n";
    std::string defaultInput = "\tUSB Headset ";
};

inline vplat::audio::MixerElementSide Volume(uint32_t channels, long max, bool hasSwitch = false) {
    return vplat::audio::MixerElementSide{channels, true, 0, max, hasSwitch};
}

// A card with a capture-source selector and one capture volume.
enum Hda : size_t { kHdaMaster, kHdaPcm, kHdaCapture, kHdaInputSource };
inline std::shared_ptr<FakeCardState> HdaCard() {
    auto card = std::make_shared<FakeCardState>();
    card->name = "HDA Intel PCH";
    card->elements = {MakeElement("Master", Volume(2, 87, true), {}), MakeElement("PCM", Volume(2, 255, true), {}),
                      MakeElement("Capture", {}, Volume(2, 63, true)),
                      MakeElement("Input Source", {}, {}, {"Front Mic", "Line", "Mic"})};
    return card;
}

// A headset: a speaker volume, a microphone with a volume of its own and a capture switch per source.
enum Usb : size_t { kUsbSpeaker, kUsbMic, kUsbLine };
inline std::shared_ptr<FakeCardState> UsbCard() {
    auto card = std::make_shared<FakeCardState>();
    card->name = "USB Headset";
    card->elements = {MakeElement("Speaker", Volume(1, 31, true), {}), MakeElement("Mic", {}, Volume(1, 15, true)),
                      MakeElement("Line", {}, vplat::audio::MixerElementSide{2, false, 0, 0, true})};
    return card;
}

// The main window's part: the wizard hears the mixer's notices and the audio manager's answers.
inline CQspAudioTuningWizard*& MainWindowWizard() {
    static CQspAudioTuningWizard* wizard = nullptr;
    return wizard;
}

inline intptr_t FakeMainWindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    CQspAudioTuningWizard* wizard = MainWindowWizard();
    if (wizard != nullptr && msg == vplat::MM_MIXM_CONTROL_CHANGE)
        return wizard->OnMixerControlChange(wParam, static_cast<uint32_t>(lParam));
    if (wizard != nullptr && msg == kAudioStateAnswer) {
        wizard->OnAudioState(static_cast<uint32_t>(wParam));
        return 0;
    }
    return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace wiztest
