/*
 * FakeMixerSystem hands out FakeMixerCard objects, each wrapping a FakeCardState that the test
 * keeps its own shared pointer to. The card implements IMixerCard by reading and writing that
 * state's per-channel vectors under the state's mutex. Each change records the element index, and
 * the mixer picks the changes up by polling GetPollFds and then calling HandleEvents. The eventfd
 * exists only while a card is open; changes made with no card open are recorded but dropped when
 * the next card is made.
 */
#pragma once
// An in-memory card of simple elements for mixer tests. Every change, through the mixer or from
// "another program" (the Change* calls), marks the element and makes the poll descriptor ready.
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/Mixer.h"

namespace vplat::audio::testing {

// The vectors hold one entry per channel; item indexes info.captureItems.
struct FakeElement {
    MixerElementInfo info;
    std::vector<long> playbackVolume, captureVolume;
    std::vector<bool> playbackSwitch, captureSwitch;
    uint32_t item = 0;
};

// What one card holds; shared so a test can look at it while the mixer owns the card.
struct FakeCardState {
    std::string name;
    std::vector<FakeElement> elements;
    // Makes Open fail with MMSYSERR_ALLOCATED, as a card in use elsewhere would.
    bool failOpen = false;
    std::mutex mutex;
    // -1 whenever no card is open.
    int eventFd = -1;
    // Element indices in the order they changed; repeats are kept.
    std::vector<size_t> changed;

    // Callers must hold mutex. Writing 1 adds to the eventfd counter, which makes the descriptor
    // readable.
    void Mark(size_t element) {
        changed.push_back(element);
        const uint64_t one = 1;
        if (eventFd >= 0) (void)!write(eventFd, &one, sizeof one);
    }
    // The channel is checked by at() and throws when out of range; the element index is not
    // checked here.
    void ChangeVolume(size_t element, bool capture, uint32_t channel, long raw) {
        std::lock_guard<std::mutex> lock(mutex);
        (capture ? elements[element].captureVolume : elements[element].playbackVolume).at(channel) = raw;
        Mark(element);
    }
    // These readers let a test look at the card without marking any change.
    long Volume(size_t element, bool capture, uint32_t channel) {
        std::lock_guard<std::mutex> lock(mutex);
        return (capture ? elements[element].captureVolume : elements[element].playbackVolume).at(channel);
    }
    bool Switch(size_t element, bool capture, uint32_t channel) {
        std::lock_guard<std::mutex> lock(mutex);
        return (capture ? elements[element].captureSwitch : elements[element].playbackSwitch).at(channel);
    }
    uint32_t Item(size_t element) {
        std::lock_guard<std::mutex> lock(mutex);
        return elements[element].item;
    }
};

// Volumes start at each side's minimum, playback switches on and capture switches off, with item
// 0. For example, two playback channels with minimum 0 give volumes {0, 0}.
inline FakeElement MakeElement(const std::string& name, MixerElementSide playback, MixerElementSide capture,
                               std::vector<std::string> items = {}) {
    FakeElement e;
    e.info.name = name;
    e.info.playback = playback;
    e.info.capture = capture;
    e.info.captureItems = std::move(items);
    e.playbackVolume.assign(playback.channels, playback.minimum);
    e.captureVolume.assign(capture.channels, capture.minimum);
    e.playbackSwitch.assign(playback.channels, true);
    e.captureSwitch.assign(capture.channels, false);
    return e;
}

class FakeMixerCard final : public IMixerCard {
public:
    explicit FakeMixerCard(std::shared_ptr<FakeCardState> state) : m_state(std::move(state)) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The descriptor is non-blocking, so HandleEvents returns at once when nothing is pending.
        // Clearing changed drops marks made before the card opened.
        m_state->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_state->changed.clear();
    }
    // Resetting to -1 stops later Change* calls from writing to a closed descriptor.
    ~FakeMixerCard() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        close(m_state->eventFd);
        m_state->eventFd = -1;
    }
    std::vector<MixerElementInfo> GetElements() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        std::vector<MixerElementInfo> out;
        for (const FakeElement& e : m_state->elements) out.push_back(e.info);
        return out;
    }
    // A bad element throws through at(); a bad channel returns false and leaves value untouched.
    bool GetVolume(size_t element, bool capture, uint32_t channel, long* value) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto& v =
            capture ? m_state->elements.at(element).captureVolume : m_state->elements.at(element).playbackVolume;
        if (channel >= v.size()) return false;
        *value = v[channel];
        return true;
    }
    bool SetVolume(size_t element, bool capture, uint32_t channel, long value) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto& v = capture ? m_state->elements.at(element).captureVolume : m_state->elements.at(element).playbackVolume;
        if (channel >= v.size()) return false;
        v[channel] = value;
        m_state->Mark(element);
        return true;
    }
    bool GetSwitch(size_t element, bool capture, uint32_t channel, bool* on) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto& v =
            capture ? m_state->elements.at(element).captureSwitch : m_state->elements.at(element).playbackSwitch;
        if (channel >= v.size()) return false;
        *on = v[channel];
        return true;
    }
    bool SetSwitch(size_t element, bool capture, uint32_t channel, bool on) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto& v = capture ? m_state->elements.at(element).captureSwitch : m_state->elements.at(element).playbackSwitch;
        if (channel >= v.size()) return false;
        v[channel] = on;
        m_state->Mark(element);
        return true;
    }
    // Always succeeds for an existing element.
    bool GetItem(size_t element, uint32_t* item) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        *item = m_state->elements.at(element).item;
        return true;
    }
    bool SetItem(size_t element, uint32_t item) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        FakeElement& e = m_state->elements.at(element);
        // An element without capture items refuses every item.
        if (item >= e.info.captureItems.size()) return false;
        e.item = item;
        m_state->Mark(element);
        return true;
    }
    std::vector<pollfd> GetPollFds() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return {pollfd{m_state->eventFd, POLLIN, 0}};
    }
    // A read takes the whole eventfd count and resets it to zero. Clearing after the move leaves
    // changed surely empty, since a moved-from vector's contents are unspecified.
    void HandleEvents(std::vector<size_t>* changed) override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        uint64_t count = 0;
        (void)!read(m_state->eventFd, &count, sizeof count);
        *changed = std::move(m_state->changed);
        m_state->changed.clear();
    }

private:
    std::shared_ptr<FakeCardState> m_state;
};

class FakeMixerSystem final : public IMixerSystem {
public:
    explicit FakeMixerSystem(std::vector<std::shared_ptr<FakeCardState>> cards) : m_cards(std::move(cards)) {}
    const char* GetName() const override { return "fake"; }
    uint32_t GetCount() override { return static_cast<uint32_t>(m_cards.size()); }
    bool GetCardName(uint32_t id, std::string* name) override {
        if (id >= m_cards.size()) return false;
        *name = m_cards[id]->name;
        return true;
    }
    // The id range is checked before failOpen. Each successful open makes a new card over the same
    // shared state.
    MMRESULT Open(uint32_t id, std::unique_ptr<IMixerCard>* out) override {
        if (id >= m_cards.size()) return MMSYSERR_BADDEVICEID;
        if (m_cards[id]->failOpen) return MMSYSERR_ALLOCATED;
        *out = std::make_unique<FakeMixerCard>(m_cards[id]);
        return MMSYSERR_NOERROR;
    }

private:
    std::vector<std::shared_ptr<FakeCardState>> m_cards;
};

}  // namespace vplat::audio::testing
