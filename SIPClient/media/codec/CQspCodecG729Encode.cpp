#include "SIPClient/media/codec/CQspCodecG729Encode.h"

#include <algorithm>

namespace {
constexpr int16_t kQuietEncode = 0;
}

CQspCodecG729Encode::CQspCodecG729Encode(int32_t framesPerPacket, int32_t silenceThreshold, int32_t transmitSilence)
    : CQspEncodeCodecBase(kCodecNumber, 0, static_cast<uint32_t>(std::clamp(framesPerPacket, 1, kMaxFramesPerPacket)),
                          0, 0),
      m_nFramesPerPacket(static_cast<uint32_t>(std::clamp(framesPerPacket, 1, kMaxFramesPerPacket))),
      m_nSilenceThreshold(silenceThreshold), m_bTransmitSilence(transmitSilence != 0) {}

CQspCodecG729Encode::~CQspCodecG729Encode() { Stop(); }

bool CQspCodecG729Encode::OpenState() {
    if (!QspOpenG729(0, &m_Codec)) return false;
    SetFrameSamples(m_Codec.frameSamples);
    SetMaxFrameBytes(m_Codec.frameBytes);
    return true;
}

void CQspCodecG729Encode::CloseState() { QspCloseG729(&m_Codec); }

uint32_t CQspCodecG729Encode::EncodeFrame(const int16_t* frame, uint8_t* out) {
    // One frame in, room for one frame out: nothing is ever left over in the library.
    int32_t count = static_cast<int32_t>(m_Codec.frameSamples);
    int32_t bytes = static_cast<int32_t>(m_Codec.frameBytes);
    if (codecLibEncode(&m_Codec.handle, frame, &count, out, &bytes, &m_Codec.options, kQuietEncode) != 0) return 0;
    return bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
}

int32_t CQspCodecG729Encode::SilenceStarted() {
    // The frames coded so far end the talk spurt; the next packet starts the new one.
    SendPendingPacket();
    return CQspEncodeCodecBase::SilenceStarted();
}
