#pragma once
// Speex narrow-band decoder (codec 97) on the system's libspeex. The decoder's state runs on
// from payload to payload; lost frames are made good by the library's concealment, at most
// 960 samples' worth per jump; a jump far enough to be a new stream starts the state afresh.
// A payload may carry several frames back to back (peers that send 40 ms or more a packet):
// each is decoded in turn, up to kMaxFramesPerPayload.
#include <speex/speex_bits.h>

#include <cstdint>
#include <vector>

#include "SIPClient/media/codec/CQspDecodeCodecBase.h"

class CQspCodecSpeexDecode final : public CQspDecodeCodecBase {
public:
    static constexpr uint32_t kCodecNumber = 97;
    // 120 ms a packet, the same bound as for concealment: a hostile payload of tiny frames
    // cannot make one packet play for seconds.
    static constexpr uint32_t kMaxFramesPerPayload = 6;
    // Six frames of the highest narrow-band rate (62 bytes) fit; the rest is not read.
    static constexpr uint32_t kMaxPayloadBytes = 6 * 62;

    CQspCodecSpeexDecode();
    ~CQspCodecSpeexDecode() override;

    uint32_t GetFrameSamples() const { return m_nFrameSamples; }

protected:
    bool OpenState() override;
    void CloseState() override;
    void DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) override;

private:
    // Decodes the next frame of m_Bits into m_Float; false when no sound frame is left.
    bool DecodeNext();
    // m_Float to the sink as one frame of samples.
    void SendFrame();

    void* m_pState = nullptr;
    SpeexBits m_Bits{};
    uint32_t m_nFrameSamples = 0;
    std::vector<float> m_Float;
};
