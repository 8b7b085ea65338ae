#pragma once
// GSM 06.10 full-rate encoder (codec 3) through the codec module's audio codec for
// voice-packet codec 3: 160 samples make one 33-byte frame, one frame per packet.
#include <cstdint>

#include "SIPClient/media/codec/CQspEncodeCodecBase.h"

class ILbAudioCodec;

class CQspCodecGSMEncode final : public CQspEncodeCodecBase {
public:
    static constexpr uint32_t kCodecNumber = 3;
    static constexpr uint32_t kFrameSamples = 160;
    static constexpr uint32_t kFrameBytes = 33;

    CQspCodecGSMEncode();
    ~CQspCodecGSMEncode() override;

protected:
    bool OpenState() override;
    void CloseState() override;
    uint32_t EncodeFrame(const int16_t* frame, uint8_t* out) override;

private:
    ILbAudioCodec* m_pCodec = nullptr;
};
