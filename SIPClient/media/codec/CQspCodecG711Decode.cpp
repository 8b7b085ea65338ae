/*
 * Turns G.711 payloads into linear samples, reporting any lost audio before them as gaps, then
 * advancing the expected timestamp.
 */
#include "SIPClient/media/codec/CQspCodecG711Decode.h"

#include <algorithm>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "SIPClient/media/codec/CQspCodecG711Encode.h"

CQspCodecG711Decode::CQspCodecG711Decode(bool aLaw, uint32_t frameSamples)
    : CQspDecodeCodecBase(aLaw ? 8 : 0), m_bALaw(aLaw),
      m_nFrameSamples(CQspCodecG711Encode::ChooseFrameSamples(frameSamples)) {}

void CQspCodecG711Decode::DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) {
    int32_t distance = 0;
    // Example: 400 samples missing with 160-sample frames sends gaps of 160, 160 and 80; larger
    // jumps count as a new stream.
    if (DistanceFromExpected(timestamp, &distance) && distance > 0 && distance < kNewStreamDistance) {
        uint32_t lost = std::min(static_cast<uint32_t>(distance), kMaxConcealSamples);
        while (lost > 0) {
            uint32_t piece = std::min(lost, m_nFrameSamples);
            SendGap(piece);
            lost -= piece;
        }
    }
    // One byte per sample: the output is exactly as long as the payload.
    int16_t* samples = AllocSamples(length);
    // Without a buffer nothing is sent and the expected timestamp stays put.
    if (samples == nullptr) return;
    int32_t count = static_cast<int32_t>(length);
    if (m_bALaw) LbALawToLinearBuffer(payload, samples, count);
    else LbULawToLinearBuffer(payload, samples, count);
    SendSamples(samples, length);
    // The next payload is expected right after this one's samples.
    SetExpected(timestamp + length);
}
