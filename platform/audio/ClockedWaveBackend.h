#pragma once
// Sound devices without sound hardware, moving samples at the pace of a clock: capture reads a
// WAV file (then silence) or gives silence, playback appends to a WAV file or discards. With no
// files this is the null device. The clock is the monotonic clock, or a virtual one in tests.
// Played audio reaches the file at each 20 ms of a virtual clock, and about every 200 ms of the
// monotonic one (as from a sound card's buffer); all of it by the time the device pauses or closes.
// The file is a record in time: once playback has started, time the device ran dry is in it as
// silence, as a speaker would have played it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/WaveDevices.h"

namespace vplat::audio {

struct TClockedWaveConfig {
    std::function<uint64_t()> clockMs;  // empty = the monotonic clock
    std::string captureFile;            // empty = silence
    std::string playbackFile;           // empty = discard; written only by output device 0
    uint32_t inputDevices = 1;
    uint32_t outputDevices = 1;
};

// Null when the capture file cannot be read (the reason goes to *error when given).
std::unique_ptr<IWaveBackend> CreateClockedWaveBackend(const TClockedWaveConfig& config, std::string* error = nullptr);

}  // namespace vplat::audio
