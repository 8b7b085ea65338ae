#include "platform/audio/WaveBackendChoice.h"

#include "platform/audio/AlsaWaveBackend.h"

namespace vplat::audio {

std::unique_ptr<CWaveDevices> CreateWaveDevices(const TWaveChoice& choice, std::string* note) {
    std::unique_ptr<IWaveBackend> backend;
    std::string why;
    if (choice.backend == "alsa" || choice.backend.empty()) {
        if (AlsaHasSoundCard()) {
            backend = CreateAlsaWaveBackend();
            why = "sound devices: ALSA";
        } else {
            why = "sound devices: no sound card found, using the null device";
        }
    } else if (choice.backend == "file") {
        TClockedWaveConfig config;
        config.captureFile = choice.captureFile;
        config.playbackFile = choice.playbackFile;
        std::string error;
        backend = CreateClockedWaveBackend(config, &error);
        why = backend ? "sound devices: WAV files (capture \"" + choice.captureFile + "\", playback \"" +
                            choice.playbackFile + "\")"
                      : "sound devices: " + error + ", using the null device";
    } else if (choice.backend != "null") {
        why = "sound devices: unknown backend \"" + choice.backend + "\", using the null device";
    } else {
        why = "sound devices: the null device";
    }
    if (!backend) backend = CreateClockedWaveBackend(TClockedWaveConfig{});
    if (note != nullptr) *note = why;
    return std::make_unique<CWaveDevices>(std::move(backend));
}

}  // namespace vplat::audio
