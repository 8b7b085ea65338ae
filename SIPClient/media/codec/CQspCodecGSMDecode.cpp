#include "SIPClient/media/codec/CQspCodecGSMDecode.h"

#include "Lb/LbCodec/ILbAudioCodec.h"
#include "Lb/LbCodec/LbCodecDescription.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

CQspCodecGSMDecode::CQspCodecGSMDecode() : CQspDecodeCodecBase(kCodecNumber) {}

CQspCodecGSMDecode::~CQspCodecGSMDecode() { Stop(); }

bool CQspCodecGSMDecode::OpenState() {
    m_pCodec = LbCreateAudioCodec(LbGetCodecDescription(kCodecNumber), 0, nullptr);
    return m_pCodec != nullptr;
}

void CQspCodecGSMDecode::CloseState() {
    if (m_pCodec == nullptr) return;
    m_pCodec->Unreference();
    m_pCodec = nullptr;
}

void CQspCodecGSMDecode::DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) {
    // Only whole frames are read: the stray bytes of a 34-byte payload are never handed on,
    // and the output holds exactly the samples of the frames taken.
    uint32_t frames = length / kFrameBytes;
    if (frames == 0 || length > kMaxPayloadBytes) return;
    int32_t distance = 0;
    bool reset = DistanceFromExpected(timestamp, &distance) &&
                 (distance >= kNewStreamDistance || distance <= -kNewStreamDistance);
    uint32_t capacity = frames * kFrameSamples;
    int16_t* samples = AllocSamples(capacity);
    if (samples == nullptr) return;
    int32_t produced = m_pCodec->SinglePacketDecode(reset, payload, static_cast<int32_t>(frames * kFrameBytes), samples,
                                                    static_cast<int32_t>(capacity));
    if (produced <= 0) {
        // No frame carried the GSM signature: nothing to play, and the clock stays put.
        LbHeapFree(&samples);
        return;
    }
    SendSamples(samples, static_cast<uint32_t>(produced));
    SetExpected(timestamp + static_cast<uint32_t>(produced));
}
