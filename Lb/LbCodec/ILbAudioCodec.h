#pragma once
// A codec over the voice-packet layer. As a stream an encoder takes 16-bit samples and writes
// voice packets to its output stream; a decoder takes one voice packet per Write and writes
// its samples. The single-packet calls code bare frames for RTP payloads.
#include <cstdint>

#include "Lb/LbCodec/LbCodecDescription.h"
#include "Lb/LbUtils/ILbStream.h"

class ILbAudioCodec : public ILbStream {
public:
    virtual const STLbCodecDescription* GetCodecDescription() = 0;
    // Returns the bytes written to `out`, 0 on failure.
    virtual int32_t SinglePacketEncode(const int16_t* samples, int32_t count, uint8_t* out, int32_t capacity) = 0;
    // Returns the samples written, at most `capacity`.
    virtual int32_t SinglePacketDecode(bool reset, const uint8_t* payload, int32_t length, int16_t* out,
                                       int32_t capacity) = 0;

protected:
    ~ILbAudioCodec() = default;
};

// Null when the codec cannot be made (an encoder needs a known codec whose core is built in).
// The result carries one reference; `output` (may be null) is referenced while it is held.
ILbAudioCodec* LbCreateAudioCodec(const STLbCodecDescription* description, uint8_t encoder, ILbStream* output);
