/*
 * Decodes G.729 payloads through the codec library: gaps for frames lost before the payload first,
 * then the payload decoded in whole-frame pieces into one sample buffer, which is sent and
 * advances the expected timestamp.
 */
#include "SIPClient/media/codec/CQspCodecG729Decode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {
constexpr int16_t kQuietDecode = 0;
}

CQspCodecG729Decode::CQspCodecG729Decode() : CQspDecodeCodecBase(kCodecNumber) {}

CQspCodecG729Decode::~CQspCodecG729Decode() { Stop(); }

bool CQspCodecG729Decode::OpenState() {
    if (!QspOpenG729(1, &m_Codec)) return false;
    // A frame larger than one call's output would leave the piece size below one frame, so
    // decoding could never advance.
    if (m_Codec.frameSamples > kOutputSamples) {
        QspCloseG729(&m_Codec);
        return false;
    }
    return true;
}

void CQspCodecG729Decode::CloseState() { QspCloseG729(&m_Codec); }

void CQspCodecG729Decode::DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) {
    const uint32_t frameBytes = m_Codec.frameBytes;
    const uint32_t frameSamples = m_Codec.frameSamples;
    // Partial frames and oversized payloads are dropped untouched.
    if (length > kMaxPayloadBytes || length % frameBytes != 0) return;
    const uint32_t frames = length / frameBytes;

    int32_t distance = 0;
    if (DistanceFromExpected(timestamp, &distance) && distance > 0) {
        // Example: 250 samples ahead with 80-sample frames gives 3 gaps, 1000 ahead is capped at
        // 3, under 80 gives none.
        uint32_t lost = std::min(static_cast<uint32_t>(distance) / frameSamples, kMaxLostFrames);
        for (uint32_t i = 0; i < lost; ++i) SendGap(frameSamples);
    }

    int16_t* samples = AllocSamples(frames * frameSamples);
    if (samples == nullptr) return;
    // The library decodes into an output of kOutputSamples per call: a longer payload goes in
    // pieces of whole frames that fit it, so no call ends with frames left inside the library
    // to be played in front of the next payload.
    std::vector<int16_t> out(kOutputSamples);
    // With 80-sample frames, 8192 / 80 gives 102 frames per call.
    const uint32_t piece = kOutputSamples / frameSamples;
    uint32_t produced = 0;
    for (uint32_t done = 0; done < frames;) {
        uint32_t take = std::min(piece, frames - done);
        int32_t bytes = static_cast<int32_t>(take * frameBytes);
        int32_t written = static_cast<int32_t>(kOutputSamples);
        int32_t result = codecLibDecode(&m_Codec.handle, payload + done * frameBytes, &bytes, out.data(), &written,
                                        &m_Codec.options, kQuietDecode);
        // A failed call or an output longer than its frames stops decoding; what was decoded
        // before is still sent.
        if (result != 0 || written < 0 || static_cast<uint32_t>(written) > take * frameSamples) break;
        std::memcpy(samples + produced, out.data(), sizeof(int16_t) * static_cast<uint32_t>(written));
        produced += static_cast<uint32_t>(written);
        done += take;
    }
    // Nothing decoded: the buffer is freed and the expected timestamp is left as it was.
    if (produced == 0) {
        LbHeapFree(&samples);
        return;
    }
    SendSamples(samples, produced);
    // Advances by the samples actually produced, not the payload's nominal length.
    SetExpected(timestamp + produced);
}
