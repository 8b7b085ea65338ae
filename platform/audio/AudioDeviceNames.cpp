#include "platform/audio/AudioDeviceNames.h"

#include <cstdlib>
#include <cstring>

#include "platform/audio/AlsaLibrary.h"
#include "platform/audio/AlsaWaveBackend.h"

namespace vplat::audio {

namespace {

std::string CardName(int card) {
    char* text = nullptr;
    if (Alsa().snd_card_get_name(card, &text) < 0 || text == nullptr) return {};
    std::string name = text;
    std::free(text);
    return name;
}

class CAlsaDeviceNames final : public IAudioDeviceNames {
public:
    std::vector<std::string> GetNames(bool capture) override {
        // The same hints, filter and order as the wave backend's device list, so the numbers agree.
        std::vector<std::string> names;
        if (!AlsaHasSoundCard()) return names;
        void** hints = nullptr;
        if (Alsa().snd_device_name_hint(-1, "pcm", &hints) != 0) return names;
        for (void** h = hints; *h != nullptr; ++h) {
            char* name = Alsa().snd_device_name_get_hint(*h, "NAME");
            char* io = Alsa().snd_device_name_get_hint(*h, "IOID");
            char* desc = Alsa().snd_device_name_get_hint(*h, "DESC");
            const bool fits = io == nullptr || std::strcmp(io, capture ? "Input" : "Output") == 0;
            if (name != nullptr && fits && std::strncmp(name, "hw:", 3) == 0) {
                // A description's first line is "card, device"; without one the device's own name.
                std::string text = desc != nullptr ? desc : name;
                text = text.substr(0, text.find('\n'));
                names.push_back(text.empty() ? name : text);
            }
            std::free(name);
            std::free(io);
            std::free(desc);
        }
        Alsa().snd_device_name_free_hint(hints);
        return names;
    }

    std::string GetDefaultName(bool capture) override {
        // The card of the opened default device; when it cannot be opened (busy, or no card behind
        // it) the card its control interface names; failing that the first card.
        // Without a card ALSA would only complain on standard error about the default device.
        if (!AlsaHasSoundCard()) return {};
        snd_pcm_t* pcm = nullptr;
        if (Alsa().snd_pcm_open(&pcm, "default", capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                                SND_PCM_NONBLOCK) == 0) {
            snd_pcm_info_t* info = nullptr;
            int card = -1;
            if (Alsa().snd_pcm_info_malloc(&info) == 0) {
                if (Alsa().snd_pcm_info(pcm, info) == 0) card = Alsa().snd_pcm_info_get_card(info);
                Alsa().snd_pcm_info_free(info);
            }
            Alsa().snd_pcm_close(pcm);
            if (card >= 0) return CardName(card);
        }
        snd_ctl_t* ctl = nullptr;
        if (Alsa().snd_ctl_open(&ctl, "default", SND_CTL_NONBLOCK) == 0) {
            std::string name;
            snd_ctl_card_info_t* info = nullptr;
            if (Alsa().snd_ctl_card_info_malloc(&info) == 0) {
                if (Alsa().snd_ctl_card_info(ctl, info) == 0 && Alsa().snd_ctl_card_info_get_name(info) != nullptr)
                    name = Alsa().snd_ctl_card_info_get_name(info);
                Alsa().snd_ctl_card_info_free(info);
            }
            Alsa().snd_ctl_close(ctl);
            if (!name.empty()) return name;
        }
        int card = -1;
        if (Alsa().snd_card_next(&card) == 0 && card >= 0) return CardName(card);
        return {};
    }
};

}  // namespace

std::unique_ptr<IAudioDeviceNames> CreateAlsaDeviceNames() { return std::make_unique<CAlsaDeviceNames>(); }

}  // namespace vplat::audio
