#pragma once
// Our stream's clock: the RTP timestamp and sequence number of every packet one SSRC of ours
// sends are decided here and nowhere else. No sockets, threads or settings: the line's jitter
// buffer asks it for each packet and writes what it answers.
//
// The rule (RFC 3550 5.1: the timestamp grows with the sampling clock, the sequence number by
// one for each packet sent):
// - An encoder counts its own samples from a fixed start, and a call may pass through several
//   (a re-offer that changes the codec, a codec stopped and started again). So an encoder's
//   timestamps place its packets only against each other: a packet of the codec before that is
//   ahead of the one before continues that encoder's run, as far on as the encoder counted
//   (silence it did not send included). Any other packet (another codec, or a count that went
//   back: a new encoder) begins a new run where the stream's clock stands: one packet after the
//   last, or as much later as the time since then says.
// - The stream's first packet keeps its encoder's count (an event before any audio starts the
//   clock at 0).
// - A telephone event begins where the clock stands when it begins, never inside an earlier
//   event, and takes the place of the audio of its time: audio placed within it is not sent.
// - A sequence number is taken only by a packet that goes out. Packets held back meanwhile (the
//   far end takes none of our media: its hold) cost none, so the far end counts nothing lost;
//   the first audio out after them begins a talk spurt (marker), its timestamp as far on as
//   the time held.
#include <cstdint>

class CQspRTPSendClock {
public:
    // Where an audio packet goes on the stream's clock.
    struct TAudio {
        uint32_t timestamp = 0;
        bool send = false;    // false: an event has its time, it stays home
        bool marker = false;  // it begins a talk spurt
    };

    // A fresh stream (a new SSRC): nothing placed or sent. The packet length given by
    // SetPacketSamples stays.
    void Reset();
    // The samples one audio packet covers until the stream shows its own (0: 160).
    void SetPacketSamples(uint32_t samples);

    // An encoder's packet handed on at nowMs (milliseconds, monotonic): its codec number, its
    // encoder's timestamp and its marker.
    TAudio PlaceAudio(uint32_t codec, uint32_t encoderTimestamp, bool marker, uint64_t nowMs);
    // A telephone event of `samples` (its packets' whole span) beginning at nowMs: its timestamp.
    uint32_t PlaceEvent(uint64_t nowMs, uint32_t samples);
    // An audio packet placed to go out did not: the far end takes none of our media now.
    void HeldBack() { m_markNext = true; }
    // A packet goes out: its sequence number (the first of a stream is 1). `audio`: it ends a
    // stretch held back.
    uint16_t Send(bool audio);

    // Where the stream's clock stands at nowMs: the timestamp a sample taken then would carry,
    // run on from the last packet placed whether anything went out since or not (a report's
    // RTP time). 0 before anything is placed.
    uint32_t ClockAt(uint64_t nowMs) const;

    // The sequence number of the last packet sent; 0 before any.
    uint16_t LastSequence() const { return m_sequence; }

private:
    static constexpr uint32_t kDefaultPacketSamples = 160;
    // No packet covers more (200 ms): a longer step without a marker is a gap, not a length.
    static constexpr uint32_t kMaxPacketSamples = 1600;

    uint32_t m_defaultPacketSamples = kDefaultPacketSamples;
    uint32_t m_packetSamples = kDefaultPacketSamples;  // of the run's packets

    // Where the clock stands: at m_positionMs its next sample is m_position.
    bool m_placed = false;
    uint32_t m_position = 0;
    uint64_t m_positionMs = 0;
    // The encoder run of the last audio packet: its codec, its encoder's timestamp and ours.
    bool m_inRun = false;
    uint32_t m_runCodec = 0;
    uint32_t m_runEncoderTimestamp = 0;
    uint32_t m_runTimestamp = 0;
    // Audio before this is an event's time.
    bool m_cover = false;
    uint32_t m_coverEnd = 0;

    uint16_t m_sequence = 0;
    bool m_markNext = false;  // the next audio packet out begins a talk spurt
};
