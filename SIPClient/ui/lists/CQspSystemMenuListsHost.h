#pragma once
// The menu lists' view of this machine: ALSA's device names, the system store's USB handset
// list and the desktop session's autostart entry.
#include <memory>

#include "SIPClient/ui/lists/IQspMenuListsHost.h"
#include "platform/audio/AudioDeviceNames.h"

class CQspSystemMenuListsHost : public IQspMenuListsHost {
public:
    CQspSystemMenuListsHost();
    std::vector<std::string> GetAudioDeviceNames(bool capture) override;
    std::vector<std::string> GetUSBPhoneNames() override;
    bool IsLaunchAtStartup() override;

private:
    std::unique_ptr<vplat::audio::IAudioDeviceNames> m_devices;
};
