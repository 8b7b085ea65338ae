/*
 * Keeps what every decoder shares. Init records line, parameter and sink. Start opens the codec
 * state once and forgets the expected timestamp. Decode drops calls with no sink, before Start, or
 * with an empty or null payload before DecodePayload runs. The helpers measure timestamp distance
 * and hand sample blocks or gaps to the sink.
 */
#include "SIPClient/media/codec/CQspDecodeCodecBase.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"

CQspDecodeCodecBase::CQspDecodeCodecBase(uint32_t codec) : m_nCodec(codec) {}

CQspDecodeCodecBase::~CQspDecodeCodecBase() = default;

int32_t CQspDecodeCodecBase::Init(uint32_t line, uint32_t parameter, IQspDecodeCodecSink* sink) {
    m_nLine = line;
    m_nParameter = parameter;
    m_pSink = sink;
    return 0;
}

int32_t CQspDecodeCodecBase::Start() {
    if (m_bStarted) return 0;
    // If OpenState fails the decoder stays stopped and Decode ignores every payload. The return is
    // 0 either way.
    if (!OpenState()) return 0;
    m_bHaveExpected = false;
    m_bStarted = true;
    return 0;
}

int32_t CQspDecodeCodecBase::Stop() {
    if (!m_bStarted) return 0;
    m_bStarted = false;
    m_bHaveExpected = false;
    CloseState();
    return 0;
}

int32_t CQspDecodeCodecBase::Decode(uint32_t timestamp, const uint8_t* payload, uint32_t length) {
    if (m_pSink == nullptr || !m_bStarted || payload == nullptr || length == 0) return 0;
    DecodePayload(timestamp, payload, length);
    return 0;
}

bool CQspDecodeCodecBase::DistanceFromExpected(uint32_t timestamp, int32_t* distance) const {
    if (!m_bHaveExpected) return false;
    // RTP timestamps wrap: the difference is taken modulo 2^32.
    *distance = static_cast<int32_t>(timestamp - m_nExpected);
    return true;
}

int16_t* CQspDecodeCodecBase::AllocSamples(uint32_t count) {
    // Calloc zero-fills, so samples the codec leaves unwritten are silence.
    return static_cast<int16_t*>(LbHeapCalloc(count, sizeof(int16_t)));
}

void CQspDecodeCodecBase::SendSamples(int16_t* samples, uint32_t count) {
    if (samples == nullptr) return;
    m_pSink->NotifyDecoded(m_nLine, samples, count);
}

void CQspDecodeCodecBase::SendGap(uint32_t count) {
    if (count > 0) m_pSink->NotifyDecoded(m_nLine, nullptr, count);
}
