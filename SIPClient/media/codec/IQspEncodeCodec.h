#pragma once
// An encoder: buffers 8 kHz 16-bit samples, cuts them into the codec's frames and hands each
// packet with its timestamp and marker to its sink. The timestamp counts this encoder's own
// samples from its start: the sender places it on the stream's clock (CQspRTPSendClock).
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/media/codec/IQspEncodeCodecSink.h"

class IQspEncodeCodec : public ILbReference {
public:
    // The sink is not referenced: its owner outlives the encoder.
    virtual int32_t Init(uint32_t line, uint32_t parameter, IQspEncodeCodecSink* sink) = 0;
    virtual int32_t Start() = 0;
    virtual int32_t Stop() = 0;
    // `untransmitted` samples were captured but not sent (silence) before these.
    virtual int32_t Encode(const int16_t* samples, uint32_t count, uint32_t untransmitted) = 0;
    virtual int32_t SilenceStarted() = 0;
    // The codec's state starts afresh, as at Start, and a part-filled frame is dropped; the
    // timestamp count goes on (the dropped samples counted), so the stream's clock is unmoved.
    // For a decoder that starts afresh too: the far end's, new when it resumes a held call.
    virtual int32_t Restart() = 0;

protected:
    ~IQspEncodeCodec() = default;
};
