/*
 * Maps a requested frame size into the allowed range and encodes one frame of linear samples to
 * G.711 bytes.
 */
#include "SIPClient/media/codec/CQspCodecG711Encode.h"

#include "Lb/LbCodec/LbG711/LbG711.h"

uint32_t CQspCodecG711Encode::ChooseFrameSamples(int64_t requested) {
    // Example: 0 or -5 gives 160 samples; 2000 gives 1600.
    if (requested <= 0) return kDefaultFrameSamples;
    if (requested > kMaxFrameSamples) return kMaxFrameSamples;
    return static_cast<uint32_t>(requested);
}

CQspCodecG711Encode::CQspCodecG711Encode(bool aLaw, uint32_t frameSamples)
    : CQspEncodeCodecBase(aLaw ? 8 : 0, ChooseFrameSamples(frameSamples), 1, ChooseFrameSamples(frameSamples),
                          ChooseFrameSamples(frameSamples)),
      m_bALaw(aLaw) {}

uint32_t CQspCodecG711Encode::EncodeFrame(const int16_t* frame, uint8_t* out) {
    // One byte per sample, so the frame's sample count is also its byte count.
    int32_t count = static_cast<int32_t>(GetFrameSamples());
    int32_t done = m_bALaw ? LbLinearToALawBuffer(frame, out, count) : LbLinearToULawBuffer(frame, out, count);
    // A library result of zero or below yields an empty frame.
    return done > 0 ? static_cast<uint32_t>(done) : 0;
}
