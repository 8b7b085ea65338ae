/*
 * Runs one line's RTP session in both directions. Outgoing audio, telephone events, keep-alives
 * and RTCP reports are built here and handed to the sink. Incoming datagrams are parsed, checked
 * against the receive map and numbered on an extended 32-bit scale. Each is then either given to
 * the sink at once or held in a sequence-ordered list until the gap before it closes or it has
 * waited too long. Init binds sink, clock and settings, and Start draws the own SSRC, which
 * SendRTP, SendDTMF and OnTimer's sending need. After that, Receive, OnTimer and PumpEvents drive
 * everything, and the send clock stamps audio and events on one timeline.
 */
#include "SIPClient/media/rtp/CQspRTTPJitterBuffer.h"

#include <algorithm>
#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"

using namespace QspRTP;

namespace {

// A packet this far behind the highest number received is taken for a restarted stream rather
// than a late one (RFC 3550 A.1's MAX_MISORDER).
constexpr int32_t kMaxLateWindow = 100;
// Offset of the first extended number: a first packet numbered 65530 becomes 131066, so even a
// packet 100 behind it stays far above 0.
constexpr uint32_t kExtendedBase = 65536;
// RFC 4733 2.5.1.4: the end of an event is sent three times.
constexpr uint32_t kEndPacketRepeats = 3;

// Returns a heap copy the caller owns, or null for null data, zero length or a failed allocation;
// every caller reports any null as NoMemory.
uint8_t* CopyBlock(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(LbHeapAlloc(length));
    if (copy != nullptr) std::memcpy(copy, data, length);
    return copy;
}

}  // namespace

CQspRTTPJitterBuffer::CQspRTTPJitterBuffer() = default;

// Frees the payload copies still waiting in the reordering buffer.
CQspRTTPJitterBuffer::~CQspRTTPJitterBuffer() { Flush(); }

void CQspRTTPJitterBuffer::Init(uint32_t line, IQspRTTPJitterBufferSink* sink, IQspRTPClock* clock,
                                const TSettings& settings) {
    m_nLine = line;
    m_pSink = sink;
    // Without a clock of its own, the buffer uses the process-wide system clock.
    m_pClock = clock != nullptr ? clock : &CQspRTPSystemClock::GetInstance();
    m_Settings = settings;
    // Restores the default 160 samples per event packet and hands that interval to the send clock
    // before the stream state is cleared.
    SetPreferredCodec(kNone, 0);
    Reset();
}

void CQspRTTPJitterBuffer::Start() {
    Reset();
    m_bActive = true;
    // Counts as a send, so the first keep-alive waits a full interval after Start.
    m_nLastSendTime = m_pClock->NowMs();
    // Four random bytes, the first drawn most significant; 0 means "not started", so never 0.
    do {
        m_nOwnSSRC = 0;
        for (int i = 0; i < 4; ++i) m_nOwnSSRC = (m_nOwnSSRC << 8) | (m_pClock->Random32() & 0xFF);
    } while (m_nOwnSSRC == 0);
}

// Maps, settings, preferred codec and canonical name survive; only stream state goes, and
// ResetSource(0) also frees the reordering buffer.
void CQspRTTPJitterBuffer::Reset() {
    m_bActive = false;
    m_nOwnSSRC = 0;
    m_bAudioSent = false;
    m_SendClock.Reset();
    m_PendingEvents.clear();
    m_bEventActive = false;
    m_nEventNextDue = 0;
    m_nPacketsSent = 0;
    m_nOctetsSent = 0;
    m_nHighestTimestampSent = 0;
    m_nLastSendTime = 0;
    m_nLastReportTime = 0;
    m_nLastDescriptionTime = 0;
    ResetSource(0);
}

// Takes ssrc as the remote source and forgets all about the previous one, buffered packets
// included. The report counters restart too, so the next block describes only this source.
void CQspRTTPJitterBuffer::ResetSource(uint32_t ssrc) {
    Flush();
    m_nPeerSSRC = ssrc;
    m_nPacketsReceived = 0;
    m_nPacketsLost = 0;
    m_nHighestSequence = 0;
    m_nLastReleased = 0;
    m_nMisorder = 0;
    m_nBadSequence = 0;
    m_nJitter = 0;
    m_nLastTransit = 0;
    m_bHaveTransit = false;
    m_nLastSR = 0;
    m_nLastSRArrival = 0;
    m_nReceivedPrior = 0;
    m_nLostPrior = 0;
}

void CQspRTTPJitterBuffer::Flush() {
    while (m_Packets.GetHeadPosition() != nullptr) FreeRecord(m_Packets.GetHeadPosition());
}

void CQspRTTPJitterBuffer::FreeRecord(PacketList::Node* node) {
    LbHeapFree(&node->value.payload);
    m_Packets.RemoveAt(node);
}

void CQspRTTPJitterBuffer::SetPayloadNumbers(uint32_t sendPayloadType, uint32_t codec, uint32_t receivePayloadType) {
    if (sendPayloadType == kNone && codec == kNone && receivePayloadType == kNone) {
        // Ending an agreement: e.g. the map holds 0, 8 and 18, and the offer and answer just gave
        // 0 and 8, so 18 is removed and the list is emptied for the next agreement.
        auto* node = m_ReceiveMap.GetHeadPosition();
        while (node != nullptr) {
            // The successor is read before RemoveKey, so the walk never depends on the node just
            // removed.
            auto* next = node->pOrderNext;
            if (std::find(m_AgreedReceive.begin(), m_AgreedReceive.end(), node->key) == m_AgreedReceive.end())
                m_ReceiveMap.RemoveKey(node->key);
            node = next;
        }
        m_AgreedReceive.clear();
        return;
    }
    if (receivePayloadType != kNone) {
        m_ReceiveMap.SetAt(receivePayloadType, codec);
        if (std::find(m_AgreedReceive.begin(), m_AgreedReceive.end(), receivePayloadType) == m_AgreedReceive.end())
            m_AgreedReceive.push_back(receivePayloadType);
    }
    // Entered even with sendPayloadType kNone; SendRTP and SendDTMF treat such an entry as not
    // sendable.
    m_SendMap.SetAt(codec, sendPayloadType);
}

void CQspRTTPJitterBuffer::SetPreferredCodec(uint32_t magicNumber, uint32_t dtmfSamplesPerPacket) {
    m_nPreferredCodec = magicNumber;
    // Zero means the default, so the event interval and the send clock's packet size are never 0.
    m_nDTMFSamplesPerPacket = dtmfSamplesPerPacket != 0 ? dtmfSamplesPerPacket : kDefaultSamplesPerPacket;
    // The codec's packet interval, until its packets show their own.
    m_SendClock.SetPacketSamples(m_nDTMFSamplesPerPacket);
}

// ---- sending ------------------------------------------------------------------------------

CQspRTTPJitterBuffer::ESend CQspRTTPJitterBuffer::SendRTP(uint32_t codec, uint32_t timestamp, const uint8_t* payload,
                                                          uint32_t length, bool marker) {
    uint32_t payloadType = kNone;
    if (!m_SendMap.Lookup(codec, payloadType) || payloadType == kNone) return ESend::Refused;
    // No SSRC means Start has not run since the last Reset.
    if (m_pSink == nullptr || m_nOwnSSRC == 0 || payload == nullptr || length == 0) return ESend::Refused;
    const uint64_t now = m_pClock->NowMs();
    // Placed whether or not it goes out, so the clock follows the encoder through a hold.
    const CQspRTPSendClock::TAudio placed = m_SendClock.PlaceAudio(codec, timestamp, marker, now);
    // The time of a telephone event is the event's: audio captured meanwhile stays home.
    if (!placed.send) return ESend::Covered;
    if (!m_pSink->CanSendRTP(m_nLine)) {
        // The send clock learns that this placement did not leave, since it numbers only packets
        // that go out.
        m_SendClock.HeldBack();
        return ESend::HeldBack;
    }
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(static_cast<size_t>(length) + kHeaderSize));
    if (block == nullptr) return ESend::Refused;
    // The sequence number is taken only after the allocation succeeded, so a refused packet leaves
    // no hole in the numbering.
    WriteHeader(block, static_cast<uint8_t>(payloadType), placed.marker, m_SendClock.Send(true), placed.timestamp,
                m_nOwnSSRC);
    std::memcpy(block + kHeaderSize, payload, length);
    m_nLastSendTime = now;
    m_pSink->SendRTPPacket(m_nLine, block, length + kHeaderSize);
    ++m_nPacketsSent;
    // Payload octets only, without the header, as the sender report counts them.
    m_nOctetsSent += length;
    // Compared by signed difference so the 32-bit wrap counts as forward: highest 0xFFFFFF00 and
    // new 0x00000040 differ by +0x140, so the new one is taken.
    if (!m_bAudioSent || static_cast<int32_t>(placed.timestamp - m_nHighestTimestampSent) > 0)
        m_nHighestTimestampSent = placed.timestamp;
    m_bAudioSent = true;
    return ESend::Sent;
}

void CQspRTTPJitterBuffer::SendKeepAlive() {
    // Needs no SSRC and writes SSRC 0 and timestamp 0; it still takes a sequence number and counts
    // as a send for the keep-alive timer.
    if (m_Settings.keepAlivePayloadType == kNone || m_pSink == nullptr || !m_pSink->CanSendRTP(m_nLine)) return;
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(kKeepAliveSize));
    if (block == nullptr) return;
    WriteHeader(block, static_cast<uint8_t>(m_Settings.keepAlivePayloadType), false, m_SendClock.Send(false), 0, 0);
    std::memcpy(block + kHeaderSize, kKeepAlivePayload, kKeepAliveSize - kHeaderSize);
    m_nLastSendTime = m_pClock->NowMs();
    m_pSink->SendRTPPacket(m_nLine, block, kKeepAliveSize);
}

void CQspRTTPJitterBuffer::SendDTMF(uint8_t event, uint32_t toneLength) {
    if (m_nOwnSSRC == 0 || m_pSink == nullptr || toneLength == 0) return;
    uint32_t payloadType = kNone;
    if (!m_SendMap.Lookup(kTelephoneEventCodec, payloadType) || payloadType == kNone) return;
    // Queued first, so a key given during another event waits; when idle, PumpEvents starts it and
    // sends its first packet at once.
    m_PendingEvents.push_back({event, toneLength});
    if (!m_bEventActive) PumpEvents(m_pClock->NowMs());
}

void CQspRTTPJitterBuffer::BeginEvent(uint64_t now) {
    m_Event = m_PendingEvents.front();
    m_PendingEvents.pop_front();
    // The event starts where the stream's clock stands now and covers the span of its packets,
    // the repeated end included: audio resumes after the last, so no later packet of the
    // stream carries an earlier timestamp.
    const uint32_t step = m_nDTMFSamplesPerPacket;
    // Example: toneLength 800 with 160-sample packets gives 5 growing packets plus 2 further end
    // repeats, 7 packets, so 1120 samples are placed.
    const uint32_t packets = (m_Event.toneLength + step - 1) / step + kEndPacketRepeats - 1;
    m_nEventTimestamp = m_SendClock.PlaceEvent(now, packets * step);
    m_nEventDuration = 0;
    m_nEventEndPackets = 0;
    m_bEventFirst = true;
    m_nEventNextDue = now;
    m_bEventActive = true;
}

void CQspRTTPJitterBuffer::SendEventPacket() {
    uint32_t payloadType = kNone;
    // If the mapping vanished or the stream stopped mid-event, the current event and every waiting
    // one are dropped.
    if (!m_SendMap.Lookup(kTelephoneEventCodec, payloadType) || payloadType == kNone || m_nOwnSSRC == 0) {
        m_bEventActive = false;
        m_PendingEvents.clear();
        return;
    }
    const uint32_t step = m_nDTMFSamplesPerPacket;
    // Durations grow by one packet; the packet that reaches the tone's length carries the end
    // bit and is repeated as it is.
    if (m_nEventEndPackets == 0) m_nEventDuration += step;
    // With 160 and 800 the durations run 160, 320, 480, 640 and 800; the 800 packet is the first
    // end, and the two after it repeat 800.
    const bool end = m_nEventDuration >= m_Event.toneLength;
    if (end && ++m_nEventEndPackets == kEndPacketRepeats) m_bEventActive = false;
    // The series goes on while the far end takes nothing: what it would have missed is not numbered.
    if (!m_pSink->CanSendRTP(m_nLine)) return;
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(kEventPacketSize));
    if (block == nullptr) return;
    WriteHeader(block, static_cast<uint8_t>(payloadType), m_bEventFirst, m_SendClock.Send(false), m_nEventTimestamp,
                m_nOwnSSRC);
    m_bEventFirst = false;
    block[12] = m_Event.event;
    block[13] = end ? (kEventEndBit | kEventVolume) : kEventVolume;
    // The duration field is 16 bits, so longer tones are clamped to 65535.
    Put16(block + 14, static_cast<uint16_t>(m_nEventDuration > 0xFFFF ? 0xFFFF : m_nEventDuration));
    m_nLastSendTime = m_pClock->NowMs();
    m_pSink->SendRTPPacket(m_nLine, block, kEventPacketSize);
    // The reports count every packet of our SSRC, events too (RFC 3550 6.4.1).
    ++m_nPacketsSent;
    m_nOctetsSent += kEventPacketSize - kHeaderSize;
}

bool CQspRTTPJitterBuffer::PumpEvents(uint64_t now) {
    // Example: 160 samples at 8 samples per millisecond give 20 ms; an interval under 1 ms
    // advances by 1 so the loop ends.
    const uint64_t intervalMs = m_nDTMFSamplesPerPacket / (kClockRate / 1000);
    while (m_pSink != nullptr && m_nOwnSSRC != 0) {
        if (!m_bEventActive) {
            // The next key follows one packet interval after the last packet of the one before.
            if (m_PendingEvents.empty() || m_nEventNextDue > now) break;
            BeginEvent(now);
        }
        if (m_nEventNextDue > now) break;
        SendEventPacket();
        // Packets catch up on a late tick, but each keeps its place in the series.
        m_nEventNextDue += intervalMs > 0 ? intervalMs : 1;
    }
    return IsSendingEvents();
}

QspRTP::TReportBlock CQspRTTPJitterBuffer::MakeReportBlock(uint64_t now) {
    TReportBlock block;
    block.ssrc = m_nPeerSSRC;
    // Differences since the last report; e.g. 5 lost and 95 received give (5 << 8) / 100 = 12 as
    // the fraction lost.
    uint32_t lost = m_nPacketsLost - m_nLostPrior;
    uint32_t received = m_nPacketsReceived - m_nReceivedPrior;
    uint64_t expected = static_cast<uint64_t>(lost) + received;
    if (expected > 0) {
        uint64_t fraction = (static_cast<uint64_t>(lost) << 8) / expected;
        block.fractionLost = static_cast<uint8_t>(fraction > 255 ? 255 : fraction);
    }
    m_nLostPrior = m_nPacketsLost;
    m_nReceivedPrior = m_nPacketsReceived;
    // The field holds 24 bits, so the count is clamped to 0x7FFFFF.
    block.cumulativeLost = m_nPacketsLost > 0x7FFFFF ? 0x7FFFFF : static_cast<int32_t>(m_nPacketsLost);
    // Removes the base, leaving cycles in the high 16 bits.
    block.extendedHighestSequence = m_nHighestSequence != 0 ? m_nHighestSequence - kExtendedBase : 0;
    // The estimate is kept times 16; the report takes the unscaled value.
    uint64_t jitter = m_nJitter >> 4;
    block.jitter = jitter > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(jitter);
    if (m_nLastSRArrival != 0 || m_nLastSR != 0) {
        block.lastSR = m_nLastSR;
        uint64_t delay = now > m_nLastSRArrival ? now - m_nLastSRArrival : 0;
        // Delay in 1/65536 s: 1500 ms gives (1500 << 16) / 1000 = 98304.
        delay = (delay << 16) / 1000;
        block.delaySinceLastSR = delay > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(delay);
    }
    return block;
}

uint8_t* CQspRTTPJitterBuffer::BuildReport(uint32_t extra) {
    // Zero-filled, with extra bytes left after the report for the caller to fill; the caller owns
    // the block.
    auto* block = static_cast<uint8_t*>(LbHeapCalloc(static_cast<size_t>(kReportSize) + extra, 1));
    if (block == nullptr) return nullptr;
    TSenderInfo sender;
    sender.ssrc = m_nOwnSSRC;
    sender.ntp = m_pClock->NowNTP();
    // The stream's clock at the report's time (RFC 3550 6.4.1), also while nothing goes out:
    // the far end's hold, our mute or our own hold.
    sender.rtpTimestamp = m_SendClock.ClockAt(m_pClock->NowMs());
    sender.packetCount = m_nPacketsSent;
    sender.octetCount = m_nOctetsSent;
    WriteReport(block, sender, MakeReportBlock(m_pClock->NowMs()));
    return block;
}

void CQspRTTPJitterBuffer::SendReport() {
    if (m_pSink == nullptr) return;
    uint8_t* block = BuildReport(0);
    // When memory runs out, nothing is sent this time.
    if (block != nullptr) m_pSink->SendRTCPPacket(m_nLine, block, kReportSize);
}

void CQspRTTPJitterBuffer::SendSourceDescription() {
    if (m_pSink == nullptr) return;
    size_t nameLength = static_cast<size_t>(m_strCanonicalName.GetLength());
    uint32_t size = SourceDescriptionSize(nameLength);
    uint8_t* block = BuildReport(size);
    if (block == nullptr) return;
    // A size of 0 sends the report without a description.
    if (size != 0) WriteSourceDescription(block + kReportSize, m_nOwnSSRC, m_strCanonicalName.GetUTF8(), nameLength);
    m_pSink->SendRTCPPacket(m_nLine, block, kReportSize + size);
}

// ---- receiving ----------------------------------------------------------------------------

void CQspRTTPJitterBuffer::UpdateJitter(uint32_t timestamp, uint64_t now) {
    // RFC 3550 A.8, with arrival measured in the same 8 kHz units as the timestamps.
    uint32_t arrival = static_cast<uint32_t>(now * (kClockRate / 1000));
    // Example: at 1000 ms the arrival is 8000, and timestamp 7840 gives transit 160; 20 ms later,
    // timestamp 8000 gives transit 160 again, so d is 0.
    uint32_t transit = arrival - timestamp;
    if (m_bHaveTransit) {
        int64_t d = static_cast<int32_t>(transit - m_nLastTransit);
        if (d < 0) d = -d;
        // Since m_nJitter is J times 16, adding d and subtracting about m_nJitter/16 moves J by (d
        // - J)/16; the +8 rounds the shift.
        m_nJitter = m_nJitter + static_cast<uint64_t>(d) - ((m_nJitter + 8) >> 4);
    }
    m_nLastTransit = transit;
    m_bHaveTransit = true;
}

bool CQspRTTPJitterBuffer::HandOn(uint32_t codec, uint32_t timestamp, const uint8_t* payload, uint32_t length) {
    // The sink gets its own copy; a packet counts as received only once the copy exists.
    uint8_t* copy = CopyBlock(payload, length);
    if (copy == nullptr) return false;
    ++m_nPacketsReceived;
    m_pSink->NotifyPayloadReady(m_nLine, codec, timestamp, copy, length);
    return true;
}

CQspRTTPJitterBuffer::EReceive CQspRTTPJitterBuffer::Store(const TPacket& packet, const uint8_t* payload) {
    // Packets mostly arrive in order, so the place is found from the tail.
    PacketList::Node* after = m_Packets.GetTailPosition();
    while (after != nullptr && after->value.sequence > packet.sequence) after = after->pPrev;
    if (after != nullptr && after->value.sequence == packet.sequence) return EReceive::Duplicate;
    TPacket record = packet;
    record.payload = CopyBlock(payload, packet.length);
    if (record.payload == nullptr) return EReceive::NoMemory;
    PacketList::Node* before = after != nullptr ? after->pNext : m_Packets.GetHeadPosition();
    if (m_Packets.InsertBefore(before, record) == nullptr) {
        LbHeapFree(&record.payload);
        return EReceive::NoMemory;
    }
    return EReceive::Buffered;
}

bool CQspRTTPJitterBuffer::IsNegotiatedMedia(const uint8_t* data, uint32_t length, uint32_t* ssrc,
                                             uint16_t* sequence) const {
    TPacketView view;
    uint32_t codec = 0;
    // Only looks: no counters, SSRC or parse result change.
    if (ParsePacket(data, length, &view) != EParse::Ok || !m_ReceiveMap.Lookup(view.payloadType, codec)) return false;
    if (ssrc != nullptr) *ssrc = view.ssrc;
    if (sequence != nullptr) *sequence = view.sequence;
    return true;
}

CQspRTTPJitterBuffer::EReceive CQspRTTPJitterBuffer::Receive(const uint8_t* data, uint32_t length) {
    if (m_pSink == nullptr || !m_bActive) return EReceive::Inactive;
    TPacketView view;
    m_eLastParse = ParsePacket(data, length, &view);
    if (m_eLastParse != EParse::Ok) return EReceive::Malformed;
    uint32_t codec = 0;
    if (!m_ReceiveMap.Lookup(view.payloadType, codec)) return EReceive::UnknownPayloadType;
    const uint64_t now = m_pClock->NowMs();
    // A new SSRC drops the old source's buffer and statistics before this packet is numbered.
    if (view.ssrc != m_nPeerSSRC) ResetSource(view.ssrc);

    uint32_t sequence;
    if (m_nHighestSequence == 0) {
        // The first packet sets both the highest number and, with m_nLastReleased still 0, goes
        // straight on below.
        sequence = kExtendedBase + view.sequence;
        m_nHighestSequence = sequence;
    } else {
        // The 16-bit difference from the highest, read signed, extends the number. Example:
        // highest 131066, so low bits 65530, and a new 2 gives delta 8 and extended 131074.
        int32_t delta = static_cast<int16_t>(static_cast<uint16_t>(view.sequence - m_nHighestSequence));
        sequence = m_nHighestSequence + static_cast<uint32_t>(delta);
        // Example: with highest 70000, a packet mapping to 80000 sets 80001 and is dropped. If the
        // next maps to 80001, the source restarts with it; otherwise a new candidate replaces the
        // old one.
        if (delta >= kMaxDropout || delta < -kMaxLateWindow) {
            // A jump: the stream restarted, or a stray packet. Two in sequence confirm a restart.
            if (m_nBadSequence == 0 || sequence != m_nBadSequence) {
                m_nBadSequence = sequence + 1;
                return EReceive::Late;
            }
            ResetSource(view.ssrc);
            sequence = kExtendedBase + view.sequence;
            m_nHighestSequence = sequence;
            UpdateJitter(view.timestamp, now);
            m_nLastReleased = sequence;
            return HandOn(codec, view.timestamp, view.payload, view.payloadLength) ? EReceive::Restarted
                                                                                   : EReceive::NoMemory;
        }
        // The highest number only rises, so late packets leave it as it is.
        if (sequence > m_nHighestSequence) m_nHighestSequence = sequence;
    }
    // Any packet inside the window cancels a restart candidate.
    m_nBadSequence = 0;
    UpdateJitter(view.timestamp, now);

    // The next expected number goes on at once, and then any buffered packets that now follow it.
    if (m_nLastReleased == 0 || sequence == m_nLastReleased + 1) {
        m_nLastReleased = sequence;
        m_nMisorder = 0;
        bool handed = HandOn(codec, view.timestamp, view.payload, view.payloadLength);
        ReleasePackets(now);
        return handed ? EReceive::HandedOn : EReceive::NoMemory;
    }
    // Example: nine late or repeated packets in a row exceed 8. The buffer is emptied, and with
    // m_nLastReleased 0 the next packet goes on at once.
    if (sequence <= m_nLastReleased) {
        // A run of late packets means the peer went back and stays there: start afresh.
        if (++m_nMisorder > kMaxMisorder) {
            m_nLastReleased = 0;
            m_nMisorder = 0;
            Flush();
        }
        return EReceive::Late;
    }
    // Ahead of a gap: kept in the reordering buffer until the gap fills or its hold time runs out.
    m_nMisorder = 0;
    TPacket packet;
    packet.arrival = now;
    packet.sequence = sequence;
    packet.timestamp = view.timestamp;
    packet.codec = codec;
    packet.length = view.payloadLength;
    packet.marker = view.marker;
    EReceive result = Store(packet, view.payload);
    ReleasePackets(now);
    return result;
}

QspRTP::ERTCPParse CQspRTTPJitterBuffer::ReceiveControl(const uint8_t* data, uint32_t length) {
    TControlView view;
    ERTCPParse result = ParseControl(data, length, &view);
    // The parse result is returned even while inactive; only the LSR state waits for Start.
    if (result != ERTCPParse::Ok || !m_bActive) return result;
    // Only the source we receive: its SR is what our report's LSR refers to.
    if (view.hasSenderReport && m_nPeerSSRC != 0 && view.senderSSRC == m_nPeerSSRC) {
        // The middle 32 bits of the NTP time, the form the report's LSR field takes.
        m_nLastSR = view.senderNtp.Middle();
        m_nLastSRArrival = m_pClock->NowMs();
    }
    return result;
}

// True only for at least two buffered packets numbered without holes, e.g. 12, 13, 14 but not 12,
// 14 or a single packet.
bool CQspRTTPJitterBuffer::IsUnbrokenRun() const {
    PacketList::Node* node = m_Packets.GetHeadPosition();
    if (node == nullptr || node->pNext == nullptr) return false;
    for (; node->pNext != nullptr; node = node->pNext)
        if (node->pNext->value.sequence != node->value.sequence + 1) return false;
    return true;
}

void CQspRTTPJitterBuffer::ReleasePackets(uint64_t now) {
    if (m_Packets.IsEmpty()) return;
    // Judged once, before any release, for the whole buffer as it stands.
    const bool unbroken = IsUnbrokenRun();
    while (PacketList::Node* node = m_Packets.GetHeadPosition()) {
        TPacket& packet = node->value;
        if (packet.sequence <= m_nLastReleased) {
            // Its number already went by (handed on directly): a repeat, not a loss.
            FreeRecord(node);
            continue;
        }
        bool gap = m_nLastReleased != 0 && packet.sequence != m_nLastReleased + 1;
        // A packet behind a gap waits unless its hold time passed, it has the marker bit or the
        // buffer is one unbroken run; with 80 ms, a packet arriving at 1000 waits until after
        // 1080.
        if (gap && now <= packet.arrival + m_Settings.holdTimeMs && !packet.marker && !unbroken) break;
        // Skipped numbers count as lost: last released 1000 and head 1003 add 2.
        if (m_nLastReleased != 0) m_nPacketsLost += packet.sequence - m_nLastReleased - 1;
        m_nLastReleased = packet.sequence;
        // The record's own copy goes to the sink; the record lets go of it.
        uint8_t* payload = packet.payload;
        packet.payload = nullptr;
        uint32_t length = packet.length, codec = packet.codec, timestamp = packet.timestamp;
        m_Packets.RemoveAt(node);
        ++m_nPacketsReceived;
        m_pSink->NotifyPayloadReady(m_nLine, codec, timestamp, payload, length);
    }
}

void CQspRTTPJitterBuffer::OnTimer(uint64_t now) {
    if (m_pSink == nullptr || !m_bActive) return;
    ReleasePackets(now);
    if (m_nOwnSSRC == 0) return;
    // Only one action per tick, and the keep-alive comes first; a report due at the same time goes
    // out on a later tick.
    if (m_Settings.keepAlive && m_nLastSendTime + m_Settings.keepAliveIntervalMs < now) {
        // While the far end takes none of our media there is nothing to keep open; looked at
        // again an interval on, so the reports are not starved meanwhile.
        if (m_pSink->CanSendRTP(m_nLine)) SendKeepAlive();
        else m_nLastSendTime = now;
    } else if (m_nLastReportTime + kReportIntervalMs < now) {
        m_nLastReportTime = now;
        SendReport();
    } else if (m_nLastDescriptionTime + kDescriptionIntervalMs < now) {
        m_nLastDescriptionTime = now;
        SendSourceDescription();
    }
}

uint64_t CQspRTTPJitterBuffer::NextDue() const {
    if (m_pSink == nullptr || !m_bActive) return kNever;
    // Buffered packets need a release check on every tick, so work is due immediately.
    if (!m_Packets.IsEmpty()) return 0;
    if (m_nOwnSSRC == 0) return kNever;
    // Each falls due once its interval has been passed, as OnTimer compares.
    uint64_t due = std::min(m_nLastReportTime + kReportIntervalMs, m_nLastDescriptionTime + kDescriptionIntervalMs);
    if (m_Settings.keepAlive) due = std::min(due, m_nLastSendTime + m_Settings.keepAliveIntervalMs);
    // OnTimer fires only once an interval is exceeded: last report 10000 gives 15000, so 15001 is
    // returned, where 10000 + 5000 < 15001 holds.
    return due + 1;
}

CQspRTTPJitterBuffer::TStatistics CQspRTTPJitterBuffer::GetStatistics() const {
    TStatistics s;
    s.packetsReceived = m_nPacketsReceived;
    s.packetsLost = m_nPacketsLost;
    s.packetsSent = m_nPacketsSent;
    s.octetsSent = m_nOctetsSent;
    s.highestTimestampSent = m_nHighestTimestampSent;
    // Example: a first number 65530 is kept as 131066 and shown as 65530; after the wrap, 2 is
    // kept as 131074 and shown as 65538, cycle 1 and number 2.
    s.extendedHighestSequence = m_nHighestSequence != 0 ? m_nHighestSequence - kExtendedBase : 0;
    uint64_t jitter = m_nJitter >> 4;
    s.jitter = jitter > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(jitter);
    s.misorder = m_nMisorder;
    s.buffered = m_Packets.GetCount();
    return s;
}
