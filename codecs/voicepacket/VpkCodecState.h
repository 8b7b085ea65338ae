#pragma once
// A voice-packet encoder or decoder state: which codec, the packet sequence and the codec's
// own state. Opaque to callers; they hold it by pointer only.
#include <cstdint>

struct VpkCodecState {
    uint8_t codec = 0;             // 0 while no codec is set
    uint16_t sequence = 0;         // encoder: next to send; decoder: last taken
    bool sequenceStarted = false;  // decoder: a packet has been taken, so the sequence means something
    void* core = nullptr;          // frame codecs: the core's state (owned)
    int16_t adpcmPredicted = 0;    // ADPCM encoder: carried from packet to packet
    uint8_t adpcmIndex = 0;
};
