#pragma once
// Speex narrow-band encoder (codec 97) on the system's libspeex: one frame per packet.
#include <speex/speex_bits.h>

#include <cstdint>
#include <vector>

#include "SIPClient/media/codec/CQspEncodeCodecBase.h"

class CQspCodecSpeexEncode final : public CQspEncodeCodecBase {
public:
    static constexpr uint32_t kCodecNumber = 97;
    static constexpr uint32_t kMaxPacketBytes = 160;
    static constexpr int32_t kDefaultQuality = 8;
    static constexpr int32_t kDefaultComplexity = 4;

    // Quality 0..10 and complexity 1..10; values outside are brought to the nearest end.
    CQspCodecSpeexEncode(int32_t quality, int32_t complexity);
    ~CQspCodecSpeexEncode() override;

protected:
    bool OpenState() override;
    void CloseState() override;
    uint32_t EncodeFrame(const int16_t* frame, uint8_t* out) override;

private:
    int32_t m_nQuality;
    int32_t m_nComplexity;
    void* m_pState = nullptr;
    SpeexBits m_Bits{};
    std::vector<float> m_Float;
};
