#pragma once
// Picks the sound backend: "alsa", "file", "null", or empty for ALSA when a sound card exists and
// the null device otherwise.
#include <memory>
#include <string>

#include "platform/audio/AudioDeviceNames.h"
#include "platform/audio/ClockedWaveBackend.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/WaveDevices.h"

namespace vplat::audio {

struct TWaveChoice {
    std::string backend;
    std::string captureFile;   // file backend
    std::string playbackFile;  // file backend
};

// Never null: an unknown name or an unreadable capture file falls back to the null device.
// `note` receives one line for the log saying what was chosen and why.
std::unique_ptr<CWaveDevices> CreateWaveDevices(const TWaveChoice& choice, std::string* note);

// Whether the backend name stands for the sound card: "alsa", or empty.
bool BackendUsesAlsa(const std::string& backend);
// The device names and mixers that go with the backend: the sound card's under ALSA; none for
// the WAV-file and null devices, so choosing those never opens ALSA (nor lets it complain on
// standard error about a card that is not there).
std::unique_ptr<IAudioDeviceNames> CreateDeviceNames(const std::string& backend);
std::unique_ptr<IMixerSystem> CreateMixerSystem(const std::string& backend);

}  // namespace vplat::audio
