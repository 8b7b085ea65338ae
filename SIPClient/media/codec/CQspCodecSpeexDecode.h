#pragma once
// Speex narrow-band decoder (codec 97) on the system's libspeex. The decoder's state runs on
// from payload to payload; lost frames are made good by the library's concealment, at most
// 960 samples' worth per jump; a jump far enough to be a new stream starts the state afresh.
#include <speex/speex_bits.h>

#include <cstdint>
#include <vector>

#include "SIPClient/media/codec/CQspDecodeCodecBase.h"

class CQspCodecSpeexDecode final : public CQspDecodeCodecBase {
public:
    static constexpr uint32_t kCodecNumber = 97;
    // One narrow-band frame never takes more; the rest of a longer payload is not read.
    static constexpr uint32_t kMaxFrameBytes = 160;

    CQspCodecSpeexDecode();
    ~CQspCodecSpeexDecode() override;

    uint32_t GetFrameSamples() const { return m_nFrameSamples; }

protected:
    bool OpenState() override;
    void CloseState() override;
    void DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) override;

private:
    // One frame to the sink: decoded from `bits`, or concealed when null.
    void DecodeFrame(SpeexBits* bits);

    void* m_pState = nullptr;
    SpeexBits m_Bits{};
    uint32_t m_nFrameSamples = 0;
    std::vector<float> m_Float;
};
