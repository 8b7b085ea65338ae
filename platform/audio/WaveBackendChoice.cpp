/*
 * Maps a backend name to the wave devices, device names and mixers the program uses.
 * BackendUsesAlsa is the one test all three factories share, so an empty name or "alsa" means the
 * sound card for each of them, and any other name gets the empty implementations below.
 */
#include "platform/audio/WaveBackendChoice.h"

#include "platform/audio/AlsaMixer.h"
#include "platform/audio/AlsaWaveBackend.h"

namespace vplat::audio {

namespace {

class CNoDeviceNames final : public IAudioDeviceNames {
public:
    std::vector<std::string> GetNames(bool) override { return {}; }
    std::string GetDefaultName(bool) override { return {}; }
};

// Has no cards: the count is zero, no card name is ever found, and opening any index fails with
// MMSYSERR_BADDEVICEID.
class CNoMixerSystem final : public IMixerSystem {
public:
    const char* GetName() const override { return "none"; }
    uint32_t GetCount() override { return 0; }
    bool GetCardName(uint32_t, std::string*) override { return false; }
    MMRESULT Open(uint32_t, std::unique_ptr<IMixerCard>*) override { return MMSYSERR_BADDEVICEID; }
};

}  // namespace

bool BackendUsesAlsa(const std::string& backend) { return backend.empty() || backend == "alsa"; }

std::unique_ptr<IAudioDeviceNames> CreateDeviceNames(const std::string& backend) {
    if (BackendUsesAlsa(backend)) return CreateAlsaDeviceNames();
    return std::make_unique<CNoDeviceNames>();
}

std::unique_ptr<IMixerSystem> CreateMixerSystem(const std::string& backend) {
    if (BackendUsesAlsa(backend)) return CreateAlsaMixerSystem();
    return std::make_unique<CNoMixerSystem>();
}

std::unique_ptr<CWaveDevices> CreateWaveDevices(const TWaveChoice& choice, std::string* note) {
    std::unique_ptr<IWaveBackend> backend;
    std::string why;
    if (BackendUsesAlsa(choice.backend)) {
        // Without a card the backend stays null, and the fallback below supplies one.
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
        // On failure the backend is null and error holds the reason, which goes into the note.
        backend = CreateClockedWaveBackend(config, &error);
        why = backend ? "sound devices: WAV files (capture \"" + choice.captureFile + "\", playback \"" +
                            choice.playbackFile + "\")"
                      : "sound devices: " + error + ", using the null device";
    } else if (choice.backend != "null") {
        why = "sound devices: unknown backend \"" + choice.backend + "\", using the null device";
    } else {
        why = "sound devices: the null device";
    }
    // Every path that made no backend arrives here. A default TClockedWaveConfig names no files,
    // so the devices are never built without a backend.
    if (!backend) backend = CreateClockedWaveBackend(TClockedWaveConfig{});
    if (note != nullptr) *note = why;
    return std::make_unique<CWaveDevices>(std::move(backend));
}

}  // namespace vplat::audio
