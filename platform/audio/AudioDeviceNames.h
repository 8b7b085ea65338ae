#pragma once
// Product names of the sound devices, numbered as the ALSA wave backend numbers them, and the
// name of the card ALSA's "default" device stands for. The default's name is what a program
// compares with mixer names to find the mixer of the device in use when none is chosen.
#include <memory>
#include <string>
#include <vector>

namespace vplat::audio {

class IAudioDeviceNames {
public:
    virtual ~IAudioDeviceNames() = default;
    // Index i names wave device i of that direction.
    virtual std::vector<std::string> GetNames(bool capture) = 0;
    // Empty when there is no default device with a card behind it.
    virtual std::string GetDefaultName(bool capture) = 0;
};

std::unique_ptr<IAudioDeviceNames> CreateAlsaDeviceNames();

}  // namespace vplat::audio
