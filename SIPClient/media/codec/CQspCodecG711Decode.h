#pragma once
// G.711 decoder, mu-law (codec 0) or A-law (codec 8). Lost audio ahead of a payload is reported
// as gaps of at most one frame each, 960 samples at most per jump.
#include <cstdint>

#include "SIPClient/media/codec/CQspDecodeCodecBase.h"

class CQspCodecG711Decode final : public CQspDecodeCodecBase {
public:
    CQspCodecG711Decode(bool aLaw, uint32_t frameSamples);

protected:
    bool OpenState() override { return true; }
    void CloseState() override {}
    void DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) override;

private:
    bool m_bALaw;
    uint32_t m_nFrameSamples;
};
