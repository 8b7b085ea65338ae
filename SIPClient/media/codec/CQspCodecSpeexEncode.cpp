/*
 * Codes Speex narrow-band frames with libspeex for the framed encoder base. The frame size is not
 * known at construction, where 0 is passed. OpenState reads it from the encoder, sizes the float
 * buffer to it and hands it to the base through SetFrameSamples. Each EncodeFrame then converts
 * one frame to floats and writes it as one packet of at most kMaxPacketBytes.
 */
#include "SIPClient/media/codec/CQspCodecSpeexEncode.h"

#include <speex/speex.h>

#include <algorithm>

namespace {
// Narrow band is 20 ms; the library reports it, this only guards against a surprise.
constexpr int kMaxSpeexEncodeSamples = 640;
}  // namespace

CQspCodecSpeexEncode::CQspCodecSpeexEncode(int32_t quality, int32_t complexity)
    : CQspEncodeCodecBase(kCodecNumber, 0, 1, kMaxPacketBytes, 240), m_nQuality(std::clamp(quality, 0, 10)),
      m_nComplexity(std::clamp(complexity, 1, 10)) {}

CQspCodecSpeexEncode::~CQspCodecSpeexEncode() { Stop(); }

bool CQspCodecSpeexEncode::OpenState() {
    m_pState = speex_encoder_init(&speex_nb_mode);
    if (m_pState == nullptr) return false;
    int frame = 0;
    speex_encoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &frame);
    // A size of 0 would leave the base nothing to frame, and one above 640 is refused. The state
    // is torn down and Start leaves the encoder stopped.
    if (frame <= 0 || frame > kMaxSpeexEncodeSamples) {
        speex_encoder_destroy(m_pState);
        m_pState = nullptr;
        return false;
    }
    int quality = m_nQuality, complexity = m_nComplexity;
    speex_encoder_ctl(m_pState, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(m_pState, SPEEX_SET_COMPLEXITY, &complexity);
    speex_bits_init(&m_Bits);
    m_Float.assign(static_cast<size_t>(frame), 0.0f);
    SetFrameSamples(static_cast<uint32_t>(frame));
    return true;
}

void CQspCodecSpeexEncode::CloseState() {
    if (m_pState == nullptr) return;
    speex_bits_destroy(&m_Bits);
    speex_encoder_destroy(m_pState);
    m_pState = nullptr;
}

uint32_t CQspCodecSpeexEncode::EncodeFrame(const int16_t* frame, uint8_t* out) {
    for (size_t i = 0; i < m_Float.size(); ++i) m_Float[i] = frame[i];
    // The bits are reset before every frame, so each packet holds exactly one frame's bits.
    speex_bits_reset(&m_Bits);
    speex_encode(m_pState, m_Float.data(), &m_Bits);
    int bytes = speex_bits_write(&m_Bits, reinterpret_cast<char*>(out), static_cast<int>(kMaxPacketBytes));
    // A zero or negative byte count yields 0, which adds nothing to the packet.
    return bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
}
