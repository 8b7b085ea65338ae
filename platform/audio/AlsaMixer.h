#pragma once
// The mixer over ALSA: one mixer per sound card ("hw:N"), its simple elements as the card's
// elements, their changes read from the mixer's poll descriptors.
#include <memory>

#include "platform/audio/Mixer.h"

namespace vplat::audio {

std::unique_ptr<IMixerSystem> CreateAlsaMixerSystem();

}  // namespace vplat::audio
