/*
 * Wraps the codec module's audio codec for codec 3 as a framed encoder: the base class collects
 * samples into 160-sample frames, and this class codes each frame into one 33-byte packet.
 */
#include "SIPClient/media/codec/CQspCodecGSMEncode.h"

#include "Lb/LbCodec/ILbAudioCodec.h"
#include "Lb/LbCodec/LbCodecDescription.h"

CQspCodecGSMEncode::CQspCodecGSMEncode()
    : CQspEncodeCodecBase(kCodecNumber, kFrameSamples, 1, kFrameBytes, kFrameSamples) {}

CQspCodecGSMEncode::~CQspCodecGSMEncode() { Stop(); }

bool CQspCodecGSMEncode::OpenState() {
    m_pCodec = LbCreateAudioCodec(LbGetCodecDescription(kCodecNumber), 1, nullptr);
    return m_pCodec != nullptr;
}

void CQspCodecGSMEncode::CloseState() {
    if (m_pCodec == nullptr) return;
    m_pCodec->Unreference();
    m_pCodec = nullptr;
}

uint32_t CQspCodecGSMEncode::EncodeFrame(const int16_t* frame, uint8_t* out) {
    int32_t bytes = m_pCodec->SinglePacketEncode(frame, kFrameSamples, out, kFrameBytes);
    // Any other byte count becomes 0. The base then adds no bytes, and with one frame a packet
    // SendPacket sends nothing for that frame.
    return bytes == static_cast<int32_t>(kFrameBytes) ? kFrameBytes : 0;
}
