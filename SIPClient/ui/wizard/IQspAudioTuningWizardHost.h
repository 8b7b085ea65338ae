#pragma once
// What the audio tuning wizard needs of the user interface module that owns it.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "platform/PlatformTypes.h"

class IQspMenuUnlockSink;

class IQspAudioTuningWizardHost {
public:
    // The main window: owner of the sheet, and the window the mixer's change notices go to.
    virtual vplat::HWND GetMainWindow() = 0;
    // True once the user interface is closing (cancelling then asks no question).
    virtual bool IsShuttingDown() = 0;
    // IQspAudioManager::RequestAudioTest with the mode (0 stop, 1 check devices, 2 speaker test,
    // 3 start and 4 stop the microphone test, 5 calibrate).
    virtual void RequestAudioTest(uint32_t mode) = 0;
    // IQspAudioManager::NotifyReloadSettings.
    virtual void ReloadAudioSettings() = 0;
    // The main window's volume slider (microphone 100 or speaker 101), 0..200.
    virtual uint32_t GetVolumeSlider(bool microphone) = 0;
    // Moves that slider with notification, so the phone's own volume follows.
    virtual void SetVolumeSlider(bool microphone, uint32_t value) = 0;
    // Opens the web address held in that setting (nothing for an empty one).
    virtual void OpenURLFromSetting(const CLbString& settingKey) = 0;
    // Where "menu" entries of applied settings commands go; may be null.
    virtual IQspMenuUnlockSink* GetMenuUnlockSink() = 0;

protected:
    ~IQspAudioTuningWizardHost() = default;
};
