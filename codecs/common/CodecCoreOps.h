#pragma once
// The one shape every frame codec core has, so the voice-packet layer (and any other user)
// lists a codec as a descriptor plus its functions in one table and needs no switch.
//
// A core is: create (a zero-filled state, null on failure), init (state and, where the codec
// has several, the frame length in samples), encode one frame (samples in, bytes written
// out), decode one frame (bytes in, samples written out) and a null-tolerant free. Cores have
// no threads and no process-wide state: every call for one state comes from one thread.
#include <cstdint>

struct CodecCoreOps {
    const char* name;     // for logs and tests, e.g. "GSM 06.10"
    int samplesPerFrame;  // input samples one encode call consumes (8000 Hz)
    int bytesPerFrame;    // bytes one encode call writes, one decode call reads
    void* (*create)();
    // Re-initialises a state for frameLength samples (codecs with one frame size ignore it).
    // Also the decoder reset. Returns false when the frame length is not one the codec has.
    bool (*init)(void* state, int frameLength);
    // One frame: samplesPerFrame samples in, bytesPerFrame bytes out; returns bytes written.
    int (*encode)(void* state, const int16_t* samples, uint8_t* out);
    // One frame: bytesPerFrame bytes in, samplesPerFrame samples out; returns samples written.
    int (*decode)(void* state, const uint8_t* in, int16_t* samples);
    void (*destroy)(void* state);
    // Optional process-set encoder hints applied before each packet (CELP codebook search
    // size, GSM LTP cut); null when the codec has none.
    void (*hint)(void* state, int celpSearchSize, int gsmLtpCut);
};
