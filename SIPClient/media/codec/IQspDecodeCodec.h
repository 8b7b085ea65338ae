#pragma once
// A decoder: turns one RTP payload into 16-bit samples for its sink and reports lost audio.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/media/codec/IQspDecodeCodecSink.h"

class IQspDecodeCodec : public ILbReference {
public:
    // The sink is not referenced: its owner outlives the decoder.
    virtual int32_t Init(uint32_t line, uint32_t parameter, IQspDecodeCodecSink* sink) = 0;
    virtual int32_t Start() = 0;
    virtual int32_t Stop() = 0;
    // The payload stays the caller's.
    virtual int32_t Decode(uint32_t timestamp, const uint8_t* payload, uint32_t length) = 0;

protected:
    ~IQspDecodeCodec() = default;
};
