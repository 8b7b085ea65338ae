#pragma once
// Picks the sound backend: "alsa", "file", "null", or empty for ALSA when a sound card exists and
// the null device otherwise.
#include <memory>
#include <string>

#include "platform/audio/ClockedWaveBackend.h"
#include "platform/audio/WaveDevices.h"

namespace vplat::audio {

struct TWaveChoice {
    std::string backend;
    std::string captureFile;    // file backend
    std::string playbackFile;   // file backend
};

// Never null: an unknown name or an unreadable capture file falls back to the null device.
// `note` receives one line for the log saying what was chosen and why.
std::unique_ptr<CWaveDevices> CreateWaveDevices(const TWaveChoice& choice, std::string* note);

}  // namespace vplat::audio
