#pragma once
// Sound cards through ALSA: non-blocking PCM, S16_LE mono. Device WAVE_MAPPER is ALSA's
// "default"; other ids index the hardware PCM devices ALSA lists for that direction.
#include <memory>

#include "platform/audio/WaveDevices.h"

namespace vplat::audio {

// ALSA's negative error numbers as wave results.
MMRESULT MapAlsaError(int error);
// True when ALSA knows at least one sound card.
bool AlsaHasSoundCard();
std::unique_ptr<IWaveBackend> CreateAlsaWaveBackend();

}  // namespace vplat::audio
