#include "SIPClient/media/rtp/CQspRTPSendClock.h"

#include "SIPClient/media/rtp/QspRTPPacket.h"

namespace {

// a before b on the 32-bit timestamp circle.
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Samples of the clock rate in a stretch of milliseconds, bounded to what a timestamp step can
// say (half the circle).
uint32_t SamplesIn(uint64_t ms) {
    constexpr uint64_t kMaxMs = 0x7FFFFFFFu / (QspRTP::kClockRate / 1000);
    return static_cast<uint32_t>((ms < kMaxMs ? ms : kMaxMs) * (QspRTP::kClockRate / 1000));
}

}  // namespace

void CQspRTPSendClock::Reset() {
    m_packetSamples = m_defaultPacketSamples;
    m_placed = false;
    m_position = 0;
    m_positionMs = 0;
    m_inRun = false;
    m_cover = false;
    m_coverEnd = 0;
    m_sequence = 0;
    m_markNext = false;
}

void CQspRTPSendClock::SetPacketSamples(uint32_t samples) {
    m_defaultPacketSamples = samples != 0 ? samples : kDefaultPacketSamples;
    if (!m_inRun) m_packetSamples = m_defaultPacketSamples;
}

CQspRTPSendClock::TAudio CQspRTPSendClock::PlaceAudio(uint32_t codec, uint32_t encoderTimestamp, bool marker,
                                                      uint64_t nowMs) {
    TAudio out;
    if (m_inRun && codec == m_runCodec && Before(m_runEncoderTimestamp, encoderTimestamp)) {
        const uint32_t step = encoderTimestamp - m_runEncoderTimestamp;
        // Without a marker nothing was left out between the two: the step is one packet.
        if (!marker && step <= kMaxPacketSamples) m_packetSamples = step;
        out.timestamp = m_runTimestamp + step;
    } else if (m_placed) {
        // A new encoder: its packet, just finished, ends where the clock stands now; it is
        // taken to be one packet interval of its codec until its packets show their own.
        m_packetSamples = m_defaultPacketSamples;
        const uint32_t elapsed = SamplesIn(nowMs > m_positionMs ? nowMs - m_positionMs : 0);
        out.timestamp = m_position + (elapsed > m_packetSamples ? elapsed - m_packetSamples : 0);
    } else {
        out.timestamp = encoderTimestamp;
    }
    m_inRun = true;
    m_runCodec = codec;
    m_runEncoderTimestamp = encoderTimestamp;
    m_runTimestamp = out.timestamp;
    m_placed = true;
    m_position = out.timestamp + m_packetSamples;
    m_positionMs = nowMs;
    out.send = !(m_cover && Before(out.timestamp, m_coverEnd));
    out.marker = marker || m_markNext;
    // A talk spurt whose first packet stays home begins with the next that goes out.
    if (!out.send) m_markNext = out.marker;
    return out;
}

uint32_t CQspRTPSendClock::PlaceEvent(uint64_t nowMs, uint32_t samples) {
    uint32_t start = 0;
    if (m_placed) {
        start = m_position + SamplesIn(nowMs > m_positionMs ? nowMs - m_positionMs : 0);
    } else {
        // An event before any audio sets the clock going.
        m_placed = true;
        m_position = start;
        m_positionMs = nowMs;
    }
    if (m_cover && Before(start, m_coverEnd)) start = m_coverEnd;
    m_cover = true;
    m_coverEnd = start + samples;
    return start;
}

uint32_t CQspRTPSendClock::ClockAt(uint64_t nowMs) const {
    if (!m_placed) return 0;
    return m_position + SamplesIn(nowMs > m_positionMs ? nowMs - m_positionMs : 0);
}

uint16_t CQspRTPSendClock::Send(bool audio) {
    if (audio) m_markNext = false;
    return ++m_sequence;
}
