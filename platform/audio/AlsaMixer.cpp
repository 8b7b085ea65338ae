/*
 * Exposes each ALSA sound card's simple mixer elements as numbered elements with per-side volume,
 * switch and selector control. CAlsaMixerSystem numbers cards in the order snd_card_next reports
 * them, listing them again on every call, and Open builds a mixer on "hw:N" before handing it to
 * CAlsaMixerCard. The card records its active elements once, in its constructor, so element
 * numbers stay fixed for its life. A caller's channel number indexes that side's list of ALSA
 * channel ids. HandleEvents lends a vector that the per-element callback fills with the numbers of
 * changed elements while ALSA dispatches events.
 */
#include "platform/audio/AlsaMixer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/AlsaLibrary.h"
#include "platform/audio/AlsaWaveBackend.h"

namespace vplat::audio {

namespace {

// Card numbers in ALSA's order: starting from -1 makes snd_card_next give the first card, and it
// sets the number to -1 after the last. AlsaHasSoundCard runs first, so Alsa() is used only once
// that check has loaded the library, and the list is empty without a card.
std::vector<int> Cards() {
    std::vector<int> cards;
    if (!AlsaHasSoundCard()) return cards;
    int card = -1;
    while (Alsa().snd_card_next(&card) == 0 && card >= 0) cards.push_back(card);
    return cards;
}

// One simple element and the ALSA channels behind our channel numbers, per side.
struct Element {
    snd_mixer_elem_t* elem = nullptr;  // null once ALSA removed it (a card unplugged)
    MixerElementInfo info;
    // Index c holds the ALSA channel id behind our channel c on that side; a side with neither
    // volume nor switch keeps an empty list.
    std::vector<snd_mixer_selem_channel_id_t> playback, capture;
};

// A mono side maps to the single MONO id. Otherwise the result holds each id from 0 to
// SND_MIXER_SCHN_LAST that the element has on that side, in ascending order.
std::vector<snd_mixer_selem_channel_id_t> Channels(snd_mixer_elem_t* elem, bool capture) {
    std::vector<snd_mixer_selem_channel_id_t> out;
    const bool mono =
        capture ? Alsa().snd_mixer_selem_is_capture_mono(elem) : Alsa().snd_mixer_selem_is_playback_mono(elem);
    if (mono) return {SND_MIXER_SCHN_MONO};
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (capture ? Alsa().snd_mixer_selem_has_capture_channel(elem, id)
                    : Alsa().snd_mixer_selem_has_playback_channel(elem, id))
            out.push_back(id);
    }
    return out;
}

bool IsCaptureSelector(snd_mixer_elem_t* elem, const std::string& name) {
    if (!Alsa().snd_mixer_selem_is_enumerated(elem)) return false;
    if (Alsa().snd_mixer_selem_is_enum_capture(elem)) return true;
    // HD-audio codecs name their selector "Input Source" without marking it as capture.
    const auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        // The size check keeps compare's start position from wrapping when the name is shorter
        // than the tail.
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    return endsWith("Input Source") || endsWith("Capture Source");
}

// Owns the snd_mixer_t passed in by Open and closes it on destruction. Removed elements stay in
// the list as null slots, so the numbers GetElements hands out keep their meaning.
class CAlsaMixerCard final : public IMixerCard {
public:
    explicit CAlsaMixerCard(snd_mixer_t* mixer) : m_mixer(mixer) {
        for (snd_mixer_elem_t* e = Alsa().snd_mixer_first_elem(mixer); e != nullptr;
             e = Alsa().snd_mixer_elem_next(e)) {
            // Inactive elements are skipped, so element numbers count only the elements that were
            // active when the card was opened.
            if (!Alsa().snd_mixer_selem_is_active(e)) continue;
            Element el;
            el.elem = e;
            el.info.name = Alsa().snd_mixer_selem_get_name(e);
            // Elements that share a name are told apart by index. Index 2 of "Mic" becomes "Mic
            // 2"; index 0 keeps the bare name.
            if (Alsa().snd_mixer_selem_get_index(e) != 0)
                el.info.name += " " + std::to_string(Alsa().snd_mixer_selem_get_index(e));
            const bool pVol = Alsa().snd_mixer_selem_has_playback_volume(e),
                       pSw = Alsa().snd_mixer_selem_has_playback_switch(e);
            const bool cVol = Alsa().snd_mixer_selem_has_capture_volume(e),
                       cSw = Alsa().snd_mixer_selem_has_capture_switch(e);
            // A side is described only when it has a volume or a switch. Otherwise its channel
            // list stays empty and Find refuses every channel on it.
            if (pVol || pSw) {
                el.playback = Channels(e, false);
                el.info.playback.channels = static_cast<uint32_t>(el.playback.size());
                el.info.playback.hasVolume = pVol;
                el.info.playback.hasSwitch = pSw;
                // The range is read only when there is a volume; without one, minimum and maximum
                // keep their defaults.
                if (pVol)
                    Alsa().snd_mixer_selem_get_playback_volume_range(e, &el.info.playback.minimum,
                                                                     &el.info.playback.maximum);
            }
            if (cVol || cSw) {
                el.capture = Channels(e, true);
                el.info.capture.channels = static_cast<uint32_t>(el.capture.size());
                el.info.capture.hasVolume = cVol;
                el.info.capture.hasSwitch = cSw;
                if (cVol)
                    Alsa().snd_mixer_selem_get_capture_volume_range(e, &el.info.capture.minimum,
                                                                    &el.info.capture.maximum);
            }
            if (IsCaptureSelector(e, el.info.name)) {
                const int count = Alsa().snd_mixer_selem_get_enum_items(e);
                for (int i = 0; i < count; ++i) {
                    // The buffer is zeroed and ALSA is given one byte less than its size, so the
                    // last byte stays zero.
                    char text[128] = {};
                    // A failing item ends the list there, so captureItems can hold fewer names
                    // than the element's item count.
                    if (Alsa().snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof text - 1, text) <
                        0)
                        break;
                    el.info.captureItems.emplace_back(text);
                }
            }
            // Each kept element sends its events to OnElement, with this card as the private
            // pointer that OnElement reads back.
            Alsa().snd_mixer_elem_set_callback(e, &CAlsaMixerCard::OnElement);
            Alsa().snd_mixer_elem_set_callback_private(e, this);
            m_elements.push_back(std::move(el));
        }
    }
    ~CAlsaMixerCard() override { Alsa().snd_mixer_close(m_mixer); }

    std::vector<MixerElementInfo> GetElements() override {
        std::vector<MixerElementInfo> out;
        for (const Element& e : m_elements) out.push_back(e.info);
        return out;
    }

    // Fails when the number, side or channel is out of range, when the element has been removed,
    // or when ALSA reports an error. The value is in the element's raw range from its info.
    bool GetVolume(size_t element, bool capture, uint32_t channel, long* value) override {
        snd_mixer_selem_channel_id_t ch;
        snd_mixer_elem_t* e = Find(element, capture, channel, &ch);
        if (e == nullptr) return false;
        return (capture ? Alsa().snd_mixer_selem_get_capture_volume(e, ch, value)
                        : Alsa().snd_mixer_selem_get_playback_volume(e, ch, value)) >= 0;
    }
    bool SetVolume(size_t element, bool capture, uint32_t channel, long value) override {
        snd_mixer_selem_channel_id_t ch;
        snd_mixer_elem_t* e = Find(element, capture, channel, &ch);
        if (e == nullptr) return false;
        return (capture ? Alsa().snd_mixer_selem_set_capture_volume(e, ch, value)
                        : Alsa().snd_mixer_selem_set_playback_volume(e, ch, value)) >= 0;
    }
    // *on is written even when ALSA fails, and is then false from the zero start; the return value
    // says whether it can be used.
    bool GetSwitch(size_t element, bool capture, uint32_t channel, bool* on) override {
        snd_mixer_selem_channel_id_t ch;
        snd_mixer_elem_t* e = Find(element, capture, channel, &ch);
        if (e == nullptr) return false;
        int value = 0;
        const int rc = capture ? Alsa().snd_mixer_selem_get_capture_switch(e, ch, &value)
                               : Alsa().snd_mixer_selem_get_playback_switch(e, ch, &value);
        *on = value != 0;
        return rc >= 0;
    }
    bool SetSwitch(size_t element, bool capture, uint32_t channel, bool on) override {
        snd_mixer_selem_channel_id_t ch;
        snd_mixer_elem_t* e = Find(element, capture, channel, &ch);
        if (e == nullptr) return false;
        return (capture ? Alsa().snd_mixer_selem_set_capture_switch(e, ch, on)
                        : Alsa().snd_mixer_selem_set_playback_switch(e, ch, on)) >= 0;
    }
    // Reads the item on the MONO channel only, treating a selector as a single value. No side's
    // channel list is consulted, so a selector without volume or switch still works.
    bool GetItem(size_t element, uint32_t* item) override {
        if (element >= m_elements.size() || m_elements[element].elem == nullptr) return false;
        unsigned value = 0;
        if (Alsa().snd_mixer_selem_get_enum_item(m_elements[element].elem, SND_MIXER_SCHN_MONO, &value) < 0)
            return false;
        *item = value;
        return true;
    }
    bool SetItem(size_t element, uint32_t item) override {
        if (element >= m_elements.size() || m_elements[element].elem == nullptr) return false;
        snd_mixer_elem_t* e = m_elements[element].elem;
        bool ok = true;
        // Sets the item on ids from 0 upward until ALSA refuses one. Example: a two-channel
        // selector accepts 0 and 1 and refuses 2, which still counts as success; a refusal at 0
        // sets nothing and returns false.
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            if (Alsa().snd_mixer_selem_set_enum_item(e, static_cast<snd_mixer_selem_channel_id_t>(ch), item) < 0) {
                ok = ch > 0;  // the element has fewer channels: the rest is refused
                break;
            }
        }
        return ok;
    }

    // The vector is trimmed to the number ALSA reports filling, and to empty when ALSA returns an
    // error.
    std::vector<pollfd> GetPollFds() override {
        const int count = Alsa().snd_mixer_poll_descriptors_count(m_mixer);
        if (count <= 0) return {};
        std::vector<pollfd> fds(static_cast<size_t>(count));
        const int got = Alsa().snd_mixer_poll_descriptors(m_mixer, fds.data(), static_cast<unsigned>(count));
        fds.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return fds;
    }
    // m_changed is set only while snd_mixer_handle_events runs OnElement. Indexes are appended to
    // whatever the caller's vector already holds, one per event, so an element hit twice appears
    // twice.
    void HandleEvents(std::vector<size_t>* changed) override {
        m_changed = changed;
        Alsa().snd_mixer_handle_events(m_mixer);
        m_changed = nullptr;
    }

private:
    // On success writes the ALSA channel id to *ch; on any failure returns null and leaves *ch
    // unset.
    snd_mixer_elem_t* Find(size_t element, bool capture, uint32_t channel, snd_mixer_selem_channel_id_t* ch) const {
        if (element >= m_elements.size()) return nullptr;
        const Element& e = m_elements[element];
        const auto& channels = capture ? e.capture : e.playback;
        if (e.elem == nullptr || channel >= channels.size()) return nullptr;
        *ch = channels[channel];
        return e.elem;
    }

    // Matches the ALSA element against the list by pointer, so events for an element that was not
    // recorded at open time are ignored. It always returns 0.
    static int OnElement(snd_mixer_elem_t* elem, unsigned int mask) {
        auto* self = static_cast<CAlsaMixerCard*>(Alsa().snd_mixer_elem_get_callback_private(elem));
        if (self == nullptr) return 0;
        for (size_t i = 0; i < self->m_elements.size(); ++i) {
            if (self->m_elements[i].elem != elem) continue;
            // A removed element is freed by ALSA after this call: forget it so no later call reaches it.
            if (mask == SND_CTL_EVENT_MASK_REMOVE) self->m_elements[i].elem = nullptr;
            // A removed element is still reported as changed, so the caller learns of it. After
            // that, every call on that number fails.
            if (self->m_changed != nullptr) self->m_changed->push_back(i);
        }
        return 0;
    }

    snd_mixer_t* m_mixer;
    std::vector<Element> m_elements;
    // Non-null only while HandleEvents is running.
    std::vector<size_t>* m_changed = nullptr;
};

// Holds no state: each call maps an id to a card again through Cards(), so an id names whichever
// card is at that position at the time of the call.
class CAlsaMixerSystem final : public IMixerSystem {
public:
    const char* GetName() const override { return "alsa"; }
    uint32_t GetCount() override { return static_cast<uint32_t>(Cards().size()); }
    bool GetCardName(uint32_t id, std::string* name) override {
        const std::vector<int> cards = Cards();
        if (id >= cards.size()) return false;
        char* text = nullptr;
        // ALSA allocates the name with malloc, and the caller frees it.
        if (Alsa().snd_card_get_name(cards[id], &text) < 0 || text == nullptr) return false;
        *name = text;
        std::free(text);
        return true;
    }
    MMRESULT Open(uint32_t id, std::unique_ptr<IMixerCard>* out) override {
        const std::vector<int> cards = Cards();
        if (id >= cards.size()) return MMSYSERR_BADDEVICEID;
        snd_mixer_t* mixer = nullptr;
        int rc = Alsa().snd_mixer_open(&mixer, 0);
        if (rc < 0) return MapAlsaError(rc);
        const std::string device = "hw:" + std::to_string(cards[id]);
        rc = Alsa().snd_mixer_attach(mixer, device.c_str());
        // Attach, register simple elements, then load: each step runs only if the one before it
        // succeeded. Any failure closes the half-built mixer and maps the error.
        if (rc >= 0) rc = Alsa().snd_mixer_selem_register(mixer, nullptr, nullptr);
        if (rc >= 0) rc = Alsa().snd_mixer_load(mixer);
        if (rc < 0) {
            Alsa().snd_mixer_close(mixer);
            return MapAlsaError(rc);
        }
        *out = std::make_unique<CAlsaMixerCard>(mixer);
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

std::unique_ptr<IMixerSystem> CreateAlsaMixerSystem() { return std::make_unique<CAlsaMixerSystem>(); }

}  // namespace vplat::audio
