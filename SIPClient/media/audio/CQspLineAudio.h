#pragma once
// What one call line holds on its way to the speaker and to the peer: the play queue of decoded
// entries (an entry without samples is a gap to be concealed), the local and send tone queues
// with their counters, the count of received samples still to drop after a local tone, and the
// conference mix slot with the queue of blocks this member is sent besides the microphone, and
// the audio message the line plays.
// Owned by the audio manager's line record; used on the manager's thread only.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>

#include "Lb/LbCodec/ILbConcealment.h"
#include "SIPClient/media/audio/CQspAudioMessages.h"
#include "SIPClient/media/audio/CQspToneTables.h"
#include "SIPClient/media/audio/QspAudioBlock.h"

class CQspLineAudio {
public:
    using TBlock = std::array<int16_t, kQspBlockSamples>;

    // Samples queued at or above this drop the whole play queue: the peer runs ahead.
    static constexpr uint32_t kPlayQueueLimit = 4000;
    // Received samples dropped when a local key starts, so the key is not followed by stale audio.
    static constexpr uint32_t kToneDropSamples = 16480;
    // Conference blocks waiting for a capture that has stopped are let go beyond this.
    static constexpr size_t kConferenceQueueLimit = 25;

    explicit CQspLineAudio(uint32_t line) : m_nLine(line) {}
    ~CQspLineAudio();
    CQspLineAudio(const CQspLineAudio&) = delete;
    CQspLineAudio& operator=(const CQspLineAudio&) = delete;

    uint32_t GetLine() const { return m_nLine; }

    // Takes `samples` (heap block, may be null for a gap of `count` samples). When the queue
    // then holds kPlayQueueLimit samples or more it is emptied; false then.
    bool QueuePlay(int16_t* samples, uint32_t count);
    uint32_t QueuedSamples() const { return m_nQueued; }
    // Far-end audio arrived (queued, or silence the voice detection let go).
    void NoteFarEndAudio();
    void ClearPlay();
    // Builds one block from the front of the queue (needs QueuedSamples() >= 160). With a
    // concealment object, good audio is stored in it and gaps are concealed; without one, gaps
    // play as silence.
    void TakeBlock(int16_t* out, ILbConcealment* concealment);
    // Drops whole entries while the drop count is positive; the count falls by each entry.
    void DropAfterTone();

    // Audio of this line that was not heard in its time: the speaker ran dry, or played filler
    // in its place. When that audio comes late and piles up beyond the device's cushion, as
    // much of it is dropped as was missed (by the playback pump), so what follows plays at its
    // own time rather than later; audio that was due and is not queued (a silence the voice
    // detection drops) counts as heard. `fill` is how much the device held (in 8 kHz samples)
    // before it began to miss this audio: the steady fill the late audio is dropped back to.
    void AddLate(uint32_t count, uint64_t now, uint64_t fill);
    uint32_t LateSamples() const { return m_nLate; }
    // The device's fill remembered when the lateness now counted began.
    uint64_t FillBeforeLate() const { return m_nFillBeforeLate; }
    void CoverLate(uint32_t count) { m_nLate -= std::min(m_nLate, count); }
    // Drops up to `most` queued samples from the front while some are late; how many it dropped.
    uint32_t DropLate(uint32_t most);
    // A late count older than `maxAgeMs` was a pause of the peer, not late audio: forgotten.
    void ExpireLate(uint64_t now, uint64_t maxAgeMs);

    // Tone queues.
    void QueueLocalTone(uint32_t toneId) { m_localTones.push_back(toneId); }
    void QueueSendTone(uint32_t toneId) { m_sendTones.push_back(toneId); }
    bool HasLocalTone() const { return !m_localTones.empty(); }
    size_t LocalToneCount() const { return m_localTones.size(); }
    bool HasSendTone() const { return !m_sendTones.empty(); }
    // The next frame of the first local key; a key's first frame arms the drop count.
    void NextLocalTone(const CQspToneTables& tones, uint32_t toneLengthSamples, int16_t* out);
    void NextSendTone(const CQspToneTables& tones, uint32_t toneLengthSamples, int16_t* out);
    void ClearTones();
    uint32_t GetDropCount() const { return m_nDropCount; }

    // Conference.
    TBlock& MixSlot() { return m_mixSlot; }
    bool ready = false;
    void QueueConference(const TBlock& block);
    bool HasConference() const { return !m_conference.empty(); }
    // Mixes the first conference block into `block` (saturating) and removes it.
    void MixNextConference(int16_t* block);
    void ClearConference() { m_conference.clear(); }
    size_t ConferenceBlocks() const { return m_conference.size(); }

    uint32_t state = 0;
    // Far-end audio arrived while the call was being set up (early media, RFC 3960 3): once
    // it flows, ringing at the far end plays it on instead of local ringback. Cleared when the
    // line leaves call setup.
    bool earlyMediaHeard = false;
    bool conferenceMember = false;
    uint32_t veilcodeMode = 0;
    // The audio message this line plays (to the user and to the peer), and when its last one
    // started (0 = none yet).
    TQspAudioMessagePlay message;
    uint64_t lastMessageTime = 0;
    ILbConcealment* concealment = nullptr;  // not owned: the line record's

private:
    struct TEntry {
        int16_t* samples;  // heap block, null for a gap
        uint32_t count;
        uint32_t offset;  // samples already played
    };
    static void Free(TEntry& entry);
    void NextTone(std::deque<uint32_t>* queue, TQspToneCounters* counters, const CQspToneTables& tones,
                  uint32_t toneLengthSamples, int16_t* out);

    uint32_t m_nLine;
    std::deque<TEntry> m_play;
    uint32_t m_nQueued = 0;
    std::deque<uint32_t> m_localTones;
    std::deque<uint32_t> m_sendTones;
    TQspToneCounters m_localCounters;
    TQspToneCounters m_sendCounters;
    uint32_t m_nDropCount = 0;
    uint32_t m_nLate = 0;
    uint64_t m_nLateAt = 0;
    uint64_t m_nFillBeforeLate = 0;
    TBlock m_mixSlot{};
    std::deque<TBlock> m_conference;
};
