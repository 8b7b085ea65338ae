/*
 * Answers the menu lists' questions about this machine: device names come from an object built for
 * the chosen sound backend, handset names from the stored USB phone list, and the startup state
 * from the launch helper. When no device-names object could be made, the audio lists are empty.
 */
#include "SIPClient/ui/lists/CQspSystemMenuListsHost.h"

#include "SIPClient/app/settings/QspSoundBackend.h"
#include "SIPClient/ui/helpers/QspLaunchAtStartup.h"
#include "platform/audio/WaveBackendChoice.h"
#include "SIPClient/ui/usb/QspUSBPhoneLoader.h"

CQspSystemMenuListsHost::CQspSystemMenuListsHost() : m_devices(vplat::audio::CreateDeviceNames(QspGetSoundBackend())) {}

std::vector<std::string> CQspSystemMenuListsHost::GetAudioDeviceNames(bool capture) {
    return m_devices ? m_devices->GetNames(capture) : std::vector<std::string>();
}

std::vector<std::string> CQspSystemMenuListsHost::GetUSBPhoneNames() {
    std::vector<std::string> names;
    for (const TQspUSBPhoneEntry& phone : QspReadUSBPhoneList()) names.push_back(phone.name);
    return names;
}

bool CQspSystemMenuListsHost::IsLaunchAtStartup() { return QspIsLaunchAtStartup(); }
