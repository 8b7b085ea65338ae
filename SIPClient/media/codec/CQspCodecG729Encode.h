#pragma once
// G.729 encoder (codec 18) through the codec library (codec id 0): 80 samples make one
// 10-byte frame (the geometry is the library's answer), FramesPerPacket frames a packet. A
// talk spurt that ends with a part-filled packet sends it at once, so a packet never spans
// a silence and its timestamp stays true.
#include <cstdint>

#include "SIPClient/media/codec/CQspEncodeCodecBase.h"
#include "SIPClient/media/codec/QspG729Library.h"

class CQspCodecG729Encode final : public CQspEncodeCodecBase {
public:
    static constexpr uint32_t kCodecNumber = 18;
    static constexpr int32_t kDefaultFramesPerPacket = 1;
    // 200 ms of audio: a packet stays well inside one datagram whatever the setting says.
    static constexpr int32_t kMaxFramesPerPacket = 20;
    static constexpr int32_t kDefaultSilenceThreshold = 500;

    // "g729:FramesPerPacket" (brought into 1..kMaxFramesPerPacket),
    // "settings:ThresholdSilenceUntilStopTransmitting" and "settings:TransmitSilence"; the
    // last two are kept for the silence handling and change nothing yet.
    CQspCodecG729Encode(int32_t framesPerPacket, int32_t silenceThreshold, int32_t transmitSilence);
    ~CQspCodecG729Encode() override;

    int32_t SilenceStarted() override;

    uint32_t GetFramesPerPacket() const { return m_nFramesPerPacket; }
    int32_t GetSilenceThreshold() const { return m_nSilenceThreshold; }
    bool GetTransmitSilence() const { return m_bTransmitSilence; }

protected:
    bool OpenState() override;
    void CloseState() override;
    uint32_t EncodeFrame(const int16_t* frame, uint8_t* out) override;

private:
    uint32_t m_nFramesPerPacket;
    int32_t m_nSilenceThreshold;
    bool m_bTransmitSilence;
    TQspG729Instance m_Codec;
};
