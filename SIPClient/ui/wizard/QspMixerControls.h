#pragma once
// Finding, reading and writing the mixer controls the audio tuning wizard works with: the volume
// of a destination line (speakers, recording) or of one of its sources (the wave-out source, the
// microphone), their mutes, and the recording source selector.
#include <cstdint>

#include "platform/audio/Mixer.h"

// One control as the wizard keeps it. A record without a control has the id kQspNoMixerControl
// and zeros elsewhere.
inline constexpr uint32_t kQspNoMixerControl = 0xFFFFFFFFu;
struct TQspMixerControl {
    uint32_t controlId = kQspNoMixerControl;
    uint32_t channels = 0;       // 1 for a uniform control, else the line's channel count
    uint32_t multipleItems = 0;  // the item count of a multiple-item control, else 0
    uint32_t lineId = 0;

    bool Exists() const { return controlId != kQspNoMixerControl; }
};

// The first control of `controlType` on the first destination line of `targetType` (component 0:
// the destination line itself, trying later destinations of that target when one has no such
// control), or on the first source of that destination with `componentType` that has one. A
// record without a control when there is none or the mixer cannot be read.
TQspMixerControl QspFindMixerControl(vplat::audio::CMixerDevices* mixers, vplat::audio::HMIXER mixer,
                                     uint32_t targetType, uint32_t componentType, uint32_t controlType);

// The control's value: the sum of everything it reports divided by its channel count; 0 without
// a control or when it cannot be read.
uint32_t QspReadMixerControl(vplat::audio::CMixerDevices* mixers, vplat::audio::HMIXER mixer,
                             const TQspMixerControl& control);
// Sets every channel (of every item) to `value`; false without a control or when refused.
bool QspWriteMixerControl(vplat::audio::CMixerDevices* mixers, vplat::audio::HMIXER mixer,
                          const TQspMixerControl& control, uint32_t value);
// Selects the recording source of a multiplexer or mixer-list control: each item is on exactly
// when its line is `lineId`. Written only when some item is that line; false otherwise.
bool QspSelectMixerSource(vplat::audio::CMixerDevices* mixers, vplat::audio::HMIXER mixer,
                          const TQspMixerControl& selector, uint32_t lineId);
