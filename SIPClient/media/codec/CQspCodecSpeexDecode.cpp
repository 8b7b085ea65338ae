#include "SIPClient/media/codec/CQspCodecSpeexDecode.h"

#include <speex/speex.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMaxSpeexDecodeSamples = 640;
}

CQspCodecSpeexDecode::CQspCodecSpeexDecode() : CQspDecodeCodecBase(kCodecNumber) {}

CQspCodecSpeexDecode::~CQspCodecSpeexDecode() { Stop(); }

bool CQspCodecSpeexDecode::OpenState() {
    m_pState = speex_decoder_init(&speex_nb_mode);
    if (m_pState == nullptr) return false;
    int frame = 0;
    speex_decoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &frame);
    if (frame <= 0 || frame > kMaxSpeexDecodeSamples) {
        speex_decoder_destroy(m_pState);
        m_pState = nullptr;
        return false;
    }
    speex_bits_init(&m_Bits);
    m_nFrameSamples = static_cast<uint32_t>(frame);
    m_Float.assign(m_nFrameSamples, 0.0f);
    return true;
}

void CQspCodecSpeexDecode::CloseState() {
    if (m_pState == nullptr) return;
    speex_bits_destroy(&m_Bits);
    speex_decoder_destroy(m_pState);
    m_pState = nullptr;
}

void CQspCodecSpeexDecode::DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) {
    int32_t distance = 0;
    if (DistanceFromExpected(timestamp, &distance)) {
        if (distance >= kNewStreamDistance || distance <= -kNewStreamDistance) {
            speex_decoder_ctl(m_pState, SPEEX_RESET_STATE, nullptr);
        } else if (distance > 0) {
            uint32_t frames = std::min(static_cast<uint32_t>(distance), kMaxConcealSamples) / m_nFrameSamples;
            for (uint32_t i = 0; i < frames; ++i) {
                speex_decode(m_pState, nullptr, m_Float.data());
                SendFrame();
            }
        }
    }
    speex_bits_read_from(&m_Bits, reinterpret_cast<const char*>(payload),
                         static_cast<int>(std::min(length, kMaxPayloadBytes)));
    uint32_t frames = 0;
    while (frames < kMaxFramesPerPayload && DecodeNext()) {
        SendFrame();
        ++frames;
    }
    // A payload the library refuses from its first frame is concealed instead, so the
    // play-out keeps its time.
    if (frames == 0) {
        speex_decode(m_pState, nullptr, m_Float.data());
        SendFrame();
        frames = 1;
    }
    SetExpected(timestamp + frames * m_nFrameSamples);
}

bool CQspCodecSpeexDecode::DecodeNext() {
    // The padding of the last byte is shorter than a frame header or holds the terminator.
    if (speex_bits_remaining(&m_Bits) <= 0) return false;
    // -1: terminator or end of the bits; -2: a corrupt frame. A frame that ran past the end
    // of the payload was read from nothing.
    return speex_decode(m_pState, &m_Bits, m_Float.data()) == 0 && speex_bits_remaining(&m_Bits) >= 0;
}

void CQspCodecSpeexDecode::SendFrame() {
    int16_t* samples = AllocSamples(m_nFrameSamples);
    if (samples == nullptr) return;
    for (uint32_t i = 0; i < m_nFrameSamples; ++i) {
        float x = std::isnan(m_Float[i]) ? 0.0f : std::clamp(m_Float[i], -32000.0f, 32000.0f);
        samples[i] = static_cast<int16_t>(std::floor(x + 0.5f));
    }
    SendSamples(samples, m_nFrameSamples);
}
