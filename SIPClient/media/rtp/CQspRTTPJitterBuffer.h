#pragma once
// One call line's RTP endpoint: its own and its peer's SSRC, sequence numbers and statistics,
// the payload-type maps negotiated by SDP, a short reordering buffer for received packets, and
// the periodic keep-alives and RTCP reports. Builds and parses the packets of QspRTPPacket.h and
// talks outward only through IQspRTTPJitterBufferSink; takes its time from an IQspRTPClock.
// Not thread-safe: one thread drives it.
//
// What we send is numbered and stamped by the line's CQspRTPSendClock: one clock for the SSRC
// across codecs, events and holds, and a sequence number only for what goes out (the sink says
// whether anything can).
//
// Received sequence numbers are extended to 32 bits (RFC 3550 A.1), so the 16-bit wrap and a
// peer starting near 65535 lose nothing. Statistics and report blocks describe the one remote
// source being received; a new SSRC starts them afresh.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/media/rtp/CQspRTPSendClock.h"
#include "SIPClient/media/rtp/IQspRTPClock.h"
#include "SIPClient/media/rtp/IQspRTTPJitterBufferSink.h"
#include "SIPClient/media/rtp/QspRTPPacket.h"

class CQspRTTPJitterBuffer {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // Internal codec number of telephone events in the send map.
    static constexpr uint32_t kTelephoneEventCodec = 101;
    static constexpr uint32_t kDefaultSamplesPerPacket = 160;
    static constexpr uint64_t kReportIntervalMs = 5000;
    static constexpr uint64_t kDescriptionIntervalMs = 14000;
    // Late or repeated packets in a row that make the stream start afresh.
    static constexpr uint32_t kMaxMisorder = 8;
    // A jump larger than this (forwards) is taken for a restarted stream once confirmed.
    static constexpr int32_t kMaxDropout = 3000;

    struct TSettings {
        uint32_t holdTimeMs = 80;
        bool keepAlive = true;
        uint32_t keepAliveIntervalMs = 10000;
        uint32_t keepAlivePayloadType = 13;
    };

    // What became of one received datagram.
    enum class EReceive : uint8_t {
        HandedOn,            // in order: given to the sink at once
        Buffered,            // behind a gap: waits in the reordering buffer
        Late,                // at or before the last released number: dropped
        Duplicate,           // already buffered: dropped
        Restarted,           // confirmed a restarted stream: handed on as its first packet
        Inactive,            // no sink or not started: dropped
        Malformed,           // refused by the parser (see GetLastParse)
        UnknownPayloadType,  // not in the receive map: dropped
        NoMemory,            // a copy could not be made: dropped
    };

    struct TStatistics {
        uint32_t packetsReceived = 0;  // handed on to the sink
        uint32_t packetsLost = 0;      // skipped over by a release
        uint32_t packetsSent = 0;
        uint32_t octetsSent = 0;
        uint32_t highestTimestampSent = 0;
        uint32_t extendedHighestSequence = 0;  // RFC 3550 form: cycles in the high 16 bits
        uint32_t jitter = 0;                   // timestamp units
        uint32_t misorder = 0;
        uint32_t buffered = 0;
    };

    CQspRTTPJitterBuffer();
    ~CQspRTTPJitterBuffer();
    CQspRTTPJitterBuffer(const CQspRTTPJitterBuffer&) = delete;
    CQspRTTPJitterBuffer& operator=(const CQspRTTPJitterBuffer&) = delete;

    // Binds the buffer to its line, sink and clock; inactive, statistics zeroed.
    void Init(uint32_t line, IQspRTTPJitterBufferSink* sink, IQspRTPClock* clock, const TSettings& settings);

    // Reset, then active with a fresh non-zero SSRC.
    void Start();
    // Inactive; SSRCs, timestamp offset and statistics zeroed; buffered packets freed.
    void Reset();
    void Flush();

    // The codec is sent with sendPayloadType, and packets of receivePayloadType are decoded
    // with it (none with kNone: a codec sent but not received). All three kNone ends an
    // agreement: from then on the receive map holds only the numbers given since the last end,
    // so a number a new offer and answer left out is dropped, never decoded with its old codec.
    void SetPayloadNumbers(uint32_t sendPayloadType, uint32_t codec, uint32_t receivePayloadType);
    void SetSecurityKey(const char* text) { m_strKey = text != nullptr ? text : ""; }
    const CLbString& GetSecurityKey() const { return m_strKey; }
    // The preferred codec and how many samples each telephone-event packet covers with it
    // (0 = the default 160).
    void SetPreferredCodec(uint32_t magicNumber, uint32_t dtmfSamplesPerPacket);
    uint32_t GetPreferredCodec() const { return m_nPreferredCodec; }
    void SetKeepAliveInterval(uint32_t ms) { m_Settings.keepAliveIntervalMs = ms; }
    // "unknown@<address>": the CNAME of the source description.
    void SetCanonicalName(const CLbString& name) { m_strCanonicalName = name; }

    // What became of an encoded packet given to SendRTP.
    enum class ESend : uint8_t {
        Sent,
        Covered,   // a telephone event has its time
        HeldBack,  // the far end takes none of our media now (its hold)
        Refused,   // no payload number, no stream or no memory
    };
    // Sending. Each needs a sink and, except the keep-alive, a started buffer (own SSRC).
    // An encoded packet: `timestamp` is its encoder's own count, which the send clock places on
    // the stream's.
    ESend SendRTP(uint32_t codec, uint32_t timestamp, const uint8_t* payload, uint32_t length, bool marker);
    void SendKeepAlive();
    // One RFC 4733 event of toneLength samples. Its first packet leaves at once, the others at
    // the packet interval from PumpEvents; keys given while one is sent wait their turn. The
    // event takes the place of the audio of its time on the stream's clock: audio placed within
    // it is not sent, and later audio goes on where the clock stands.
    void SendDTMF(uint8_t event, uint32_t toneLength);
    // Sends the event packets due by now; true while events remain to be sent.
    bool PumpEvents(uint64_t now);
    bool IsSendingEvents() const { return m_bEventActive || !m_PendingEvents.empty(); }
    void SendReport();
    void SendSourceDescription();
    // A heap block of kReportSize + extra bytes with the compound report at its start; null when
    // memory runs out.
    uint8_t* BuildReport(uint32_t extra);

    // Receiving.
    EReceive Receive(const uint8_t* data, uint32_t length);
    // A well-formed RTP packet with a payload type of the receive map; its SSRC in *ssrc and
    // its sequence number in *sequence.
    bool IsNegotiatedMedia(const uint8_t* data, uint32_t length, uint32_t* ssrc, uint16_t* sequence) const;
    // A received RTCP compound: a valid sender report from the source we receive sets LSR.
    QspRTP::ERTCPParse ReceiveControl(const uint8_t* data, uint32_t length);
    void ReleasePackets(uint64_t now);
    // Periodic work: release, then at most one of keep-alive, report, source description.
    void OnTimer(uint64_t now);
    // The first time at which OnTimer has work: 0 while packets wait in the reordering buffer
    // (their release needs the periodic tick), kNever while inactive.
    static constexpr uint64_t kNever = UINT64_MAX;
    uint64_t NextDue() const;

    bool IsActive() const { return m_bActive; }
    uint32_t GetOwnSSRC() const { return m_nOwnSSRC; }
    uint32_t GetPeerSSRC() const { return m_nPeerSSRC; }
    uint32_t GetLine() const { return m_nLine; }
    QspRTP::EParse GetLastParse() const { return m_eLastParse; }
    TStatistics GetStatistics() const;
    // The report block describing the source we receive, as of now.
    QspRTP::TReportBlock MakeReportBlock(uint64_t now);

private:
    struct TPacket {
        uint64_t arrival = 0;
        uint32_t sequence = 0;  // extended
        uint32_t timestamp = 0;
        uint32_t codec = 0;
        uint8_t* payload = nullptr;
        uint32_t length = 0;
        bool marker = false;
    };
    using PacketList = CLbList<TPacket>;

    void ResetSource(uint32_t ssrc);
    void UpdateJitter(uint32_t timestamp, uint64_t now);
    bool HandOn(uint32_t codec, uint32_t timestamp, const uint8_t* payload, uint32_t length);
    EReceive Store(const TPacket& packet, const uint8_t* payload);
    void FreeRecord(PacketList::Node* node);
    bool IsUnbrokenRun() const;
    void BeginEvent(uint64_t now);
    void SendEventPacket();

    IQspRTTPJitterBufferSink* m_pSink = nullptr;
    IQspRTPClock* m_pClock = nullptr;
    CLbString m_strKey;
    uint32_t m_nLine = 0;
    bool m_bActive = false;
    TSettings m_Settings;
    CLbString m_strCanonicalName;

    uint32_t m_nOwnSSRC = 0;
    uint32_t m_nPeerSSRC = 0;

    // Sending.
    uint32_t m_nPacketsSent = 0;
    uint32_t m_nOctetsSent = 0;
    uint32_t m_nHighestTimestampSent = 0;  // of our audio, on the stream's clock
    uint64_t m_nLastSendTime = 0;
    uint64_t m_nLastReportTime = 0;
    uint64_t m_nLastDescriptionTime = 0;
    bool m_bAudioSent = false;  // m_nHighestTimestampSent holds one
    CQspRTPSendClock m_SendClock;

    // Telephone events: the one being sent and those waiting behind it.
    struct TEvent {
        uint8_t event;
        uint32_t toneLength;
    };
    std::deque<TEvent> m_PendingEvents;
    bool m_bEventActive = false;
    TEvent m_Event{0, 0};
    uint32_t m_nEventTimestamp = 0;
    uint32_t m_nEventDuration = 0;    // of the last packet sent
    uint32_t m_nEventEndPackets = 0;  // end packets sent so far
    bool m_bEventFirst = true;
    uint64_t m_nEventNextDue = 0;

    // Receiving, for the current remote source. Extended numbers start at 65536 + the first
    // sequence number, so 0 can mean "none" and a late packet never goes below zero.
    uint32_t m_nPacketsReceived = 0;
    uint32_t m_nPacketsLost = 0;
    uint32_t m_nHighestSequence = 0;  // extended; 0 = nothing received yet
    uint32_t m_nLastReleased = 0;     // extended; 0 = none, the next packet goes on at once
    uint32_t m_nMisorder = 0;
    uint32_t m_nBadSequence = 0;  // extended number that would confirm a jump; 0 = none
    uint64_t m_nJitter = 0;       // RFC 3550 A.8 estimate, scaled by 16
    uint32_t m_nLastTransit = 0;
    bool m_bHaveTransit = false;
    uint32_t m_nLastSR = 0;
    uint64_t m_nLastSRArrival = 0;
    uint32_t m_nReceivedPrior = 0;  // counters at the last report, for the fraction lost
    uint32_t m_nLostPrior = 0;
    QspRTP::EParse m_eLastParse = QspRTP::EParse::Ok;

    uint32_t m_nPreferredCodec = kNone;
    uint32_t m_nDTMFSamplesPerPacket = kDefaultSamplesPerPacket;

    PacketList m_Packets{11};
    CLbListMap<uint32_t, uint32_t> m_ReceiveMap{101, 11};
    std::vector<uint32_t> m_AgreedReceive;  // receive numbers given since the last agreement ended
    CLbListMap<uint32_t, uint32_t> m_SendMap{101, 11};
};
