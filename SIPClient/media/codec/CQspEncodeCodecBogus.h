#pragma once
// The encoder of a codec this program cannot code: it accepts every call and never sends.
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "SIPClient/media/codec/IQspEncodeCodec.h"

class CQspEncodeCodecBogus final : public CLbReference, public IQspEncodeCodec {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    int32_t Init(uint32_t, uint32_t, IQspEncodeCodecSink*) override { return 0; }
    int32_t Start() override { return 0; }
    int32_t Stop() override { return 0; }
    int32_t Encode(const int16_t*, uint32_t, uint32_t) override { return 0; }
    int32_t SilenceStarted() override { return 0; }
    int32_t Restart() override { return 0; }
};
