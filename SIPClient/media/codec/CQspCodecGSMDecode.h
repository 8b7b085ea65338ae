#pragma once
// GSM 06.10 full-rate decoder (codec 3) through the codec module's audio codec for
// voice-packet codec 3. A payload is decoded in whole 33-byte frames, 160 samples each; a
// shorter rest is dropped. The decoder's state runs on from payload to payload and starts
// afresh only at a discontinuity: a timestamp at least kNewStreamDistance away from the
// expected one, either way. Lost audio is not reported.
#include <cstdint>

#include "SIPClient/media/codec/CQspDecodeCodecBase.h"

class ILbAudioCodec;

class CQspCodecGSMDecode final : public CQspDecodeCodecBase {
public:
    static constexpr uint32_t kCodecNumber = 3;
    static constexpr uint32_t kFrameSamples = 160;
    static constexpr uint32_t kFrameBytes = 33;

    CQspCodecGSMDecode();
    ~CQspCodecGSMDecode() override;

protected:
    bool OpenState() override;
    void CloseState() override;
    void DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) override;

private:
    ILbAudioCodec* m_pCodec = nullptr;
};
