#pragma once
// G.729 decoder (codec 18) through the codec library (codec id 0). Only payloads whose
// length is a non-zero multiple of the 10-byte frame are decoded (a payload carrying a
// 2-byte comfort-noise frame is not); every frame gives 80 samples. A timestamp ahead of the
// expected one reports the lost frames as gaps of one frame each, three at most.
#include <cstdint>

#include "SIPClient/media/codec/CQspDecodeCodecBase.h"
#include "SIPClient/media/codec/QspG729Library.h"

class CQspCodecG729Decode final : public CQspDecodeCodecBase {
public:
    static constexpr uint32_t kCodecNumber = 18;
    static constexpr uint32_t kMaxLostFrames = 3;
    // The output of one call into the library.
    static constexpr uint32_t kOutputSamples = 8192;

    CQspCodecG729Decode();
    ~CQspCodecG729Decode() override;

    uint32_t GetFrameSamples() const { return m_Codec.frameSamples; }

protected:
    bool OpenState() override;
    void CloseState() override;
    void DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) override;

private:
    TQspG729Instance m_Codec;
};
