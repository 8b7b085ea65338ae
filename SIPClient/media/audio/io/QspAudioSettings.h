#pragma once
// What the audio manager's parts read of the settings and of the user's requests. The manager
// owns the one copy, loads it and changes it on its thread; the device and the pumps read it.
#include <cstdint>

#include "platform/audio/EchoCanceller.h"

struct TQspAudioSettings {
    // From the settings store.
    bool pushToTalk = false;
    bool pushToTalkSilenceSpeaker = false;
    bool useConcealment = false;
    bool transmitSilence = false;
    int32_t thresholdSilenceMs = 500;
    int32_t updateMetersMs = 500;
    int32_t panicShortenAfterMs = 20000;
    int32_t increasePanicBelowMs = 30;
    int32_t panicFillMs = 180;
    int32_t panicFillConferenceMs = 180;
    int32_t idealFillMs = 210;
    int32_t delayStopMs = 0;
    int32_t silenceDetectionLevel = 75;
    int32_t dtmfToneLength = 800;
    vplat::audio::TEchoCancellerKind echoKind = vplat::audio::TEchoCancellerKind::PassThrough;

    // From the user.
    bool mute = false;
    bool talkPushed = false;
    uint32_t speakerVolume = 100;
    uint32_t microphoneVolume = 100;
};
