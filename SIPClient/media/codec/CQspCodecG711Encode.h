#pragma once
// G.711 encoder, mu-law (codec 0) or A-law (codec 8): one byte per sample, one frame per packet.
#include <cstdint>

#include "SIPClient/media/codec/CQspEncodeCodecBase.h"

class CQspCodecG711Encode final : public CQspEncodeCodecBase {
public:
    static constexpr uint32_t kDefaultFrameSamples = 160;
    // 200 ms: a packet stays well inside one datagram whatever the setting says.
    static constexpr uint32_t kMaxFrameSamples = 1600;

    // The frame in samples; 0 takes the default, a larger one than the maximum is cut to it.
    static uint32_t ChooseFrameSamples(int64_t requested);

    CQspCodecG711Encode(bool aLaw, uint32_t frameSamples);

protected:
    bool OpenState() override { return true; }
    void CloseState() override {}
    uint32_t EncodeFrame(const int16_t* frame, uint8_t* out) override;
    bool DropsPartialFrameAtSilence() const override { return true; }

private:
    bool m_bALaw;
};
