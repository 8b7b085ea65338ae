/*
 * Turns a stream of samples into packets of whole frames for the sink. Encode copies samples into
 * m_Frame and codes each filled frame through EncodeFrame into m_Packet. Once the packet holds
 * framesPerPacket frames, SendPacket copies it to the heap for the sink. m_nTimestamp advances by
 * every captured sample, untransmitted and dropped ones included, and a packet's timestamp is that
 * of its first frame. Start must succeed before Encode, SilenceStarted or Restart do anything.
 */
#include "SIPClient/media/codec/CQspEncodeCodecBase.h"

#include <algorithm>
#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"

CQspEncodeCodecBase::CQspEncodeCodecBase(uint32_t codec, uint32_t frameSamples, uint32_t framesPerPacket,
                                         uint32_t maxFrameBytes, uint32_t initialTimestamp)
    : m_nCodec(codec), m_nFrameSamples(frameSamples), m_nFramesPerPacket(framesPerPacket == 0 ? 1 : framesPerPacket),
      m_nMaxFrameBytes(maxFrameBytes), m_nInitialTimestamp(initialTimestamp) {}

CQspEncodeCodecBase::~CQspEncodeCodecBase() = default;

int32_t CQspEncodeCodecBase::Init(uint32_t line, uint32_t parameter, IQspEncodeCodecSink* sink) {
    m_nLine = line;
    m_nParameter = parameter;
    m_pSink = sink;
    return 0;
}

int32_t CQspEncodeCodecBase::Start() {
    if (m_bStarted) return 0;
    if (!OpenState()) return 0;
    // This is checked after OpenState because a codec may set either value there. With 0 frame
    // samples, Encode would take nothing and loop forever; with 0 bytes there is no room to code
    // into.
    if (m_nFrameSamples == 0 || m_nMaxFrameBytes == 0) {
        CloseState();
        return 0;
    }
    m_Frame.assign(m_nFrameSamples, 0);
    // Room for one full packet, for example 33 bytes × 1 frame for GSM.
    m_Packet.assign(static_cast<size_t>(m_nMaxFrameBytes) * m_nFramesPerPacket, 0);
    m_nFrameFill = 0;
    m_nPacketBytes = 0;
    m_nPacketFrames = 0;
    m_nTimestamp = m_nPacketTimestamp = m_nInitialTimestamp;
    // The first packet after Start carries the marker.
    m_bMarker = true;
    m_bStarted = true;
    return 0;
}

int32_t CQspEncodeCodecBase::Stop() {
    if (!m_bStarted) return 0;
    m_bStarted = false;
    CloseState();
    m_Frame.clear();
    m_Packet.clear();
    m_nFrameFill = m_nPacketBytes = m_nPacketFrames = 0;
    return 0;
}

int32_t CQspEncodeCodecBase::Encode(const int16_t* samples, uint32_t count, uint32_t untransmitted) {
    if (m_pSink == nullptr || !m_bStarted || samples == nullptr || count == 0) return 0;
    m_nTimestamp += untransmitted;
    while (count > 0) {
        // With 160-sample frames, a call of 100 samples fills 100 and stops at the break. The next
        // call of 100 takes 60 to complete the frame, codes it, then stores the remaining 40.
        uint32_t take = std::min(count, m_nFrameSamples - m_nFrameFill);
        std::memcpy(m_Frame.data() + m_nFrameFill, samples, take * sizeof(int16_t));
        m_nFrameFill += take;
        samples += take;
        count -= take;
        if (m_nFrameFill < m_nFrameSamples) break;
        // Read before this frame's samples are added to the clock, so it is the frame's first
        // sample.
        if (m_nPacketFrames == 0) m_nPacketTimestamp = m_nTimestamp;
        uint32_t bytes = EncodeFrame(m_Frame.data(), m_Packet.data() + m_nPacketBytes);
        // Clamped so a codec that reports more than maxFrameBytes cannot push the write offset
        // past the packet buffer.
        m_nPacketBytes += std::min(bytes, m_nMaxFrameBytes);
        m_nTimestamp += m_nFrameSamples;
        m_nFrameFill = 0;
        if (++m_nPacketFrames >= m_nFramesPerPacket) SendPacket();
    }
    return 0;
}

int32_t CQspEncodeCodecBase::SilenceStarted() {
    if (!m_bStarted) return 0;
    if (DropsPartialFrameAtSilence() && m_nFrameFill > 0) {
        // The dropped samples were captured all the same: the clock keeps counting them, so
        // the next talk spurt lands at its true time.
        m_nTimestamp += m_nFrameFill;
        m_nFrameFill = 0;
    }
    m_bMarker = true;
    return 0;
}

int32_t CQspEncodeCodecBase::Restart() {
    if (!m_bStarted) return 0;
    CloseState();
    if (!OpenState()) {
        // As stopped: the state is gone.
        m_bStarted = false;
        m_Frame.clear();
        m_Packet.clear();
        m_nFrameFill = m_nPacketBytes = m_nPacketFrames = 0;
        return 0;
    }
    // The part-filled frame is dropped but its samples are counted, as in SilenceStarted.
    m_nTimestamp += m_nFrameFill;
    m_nFrameFill = m_nPacketBytes = m_nPacketFrames = 0;
    m_bMarker = true;
    return 0;
}

void CQspEncodeCodecBase::SendPendingPacket() {
    if (m_bStarted && m_nPacketFrames > 0) SendPacket();
}

void CQspEncodeCodecBase::SendPacket() {
    uint32_t length = m_nPacketBytes;
    // The counts are cleared before the empty and allocation checks, so a failed packet is dropped
    // rather than resent with the next frame. The marker stays set for the next packet.
    m_nPacketBytes = 0;
    m_nPacketFrames = 0;
    if (length == 0) return;
    auto* copy = static_cast<uint8_t*>(LbHeapAlloc(length));
    if (copy == nullptr) return;
    std::memcpy(copy, m_Packet.data(), length);
    bool marker = m_bMarker;
    m_bMarker = false;
    // Ownership of copy passes to the sink, and m_Packet is reused for the next packet.
    m_pSink->NotifyEncoded(m_nLine, m_nPacketTimestamp, m_nCodec, copy, length, marker);
}
