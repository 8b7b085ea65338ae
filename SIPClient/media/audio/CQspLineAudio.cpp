/*
 * Keeps one line's received audio as a queue of heap sample entries. TakeBlock reads the queue in
 * fixed blocks and frees each entry once its last sample is used, and m_nQueued is kept as the
 * total of unplayed samples. Lateness counts (AddLate, CoverLate, ExpireLate) bound how much
 * DropLate cuts from the front. A local key's first frame arms a drop count that DropAfterTone
 * spends on whole entries. The tone queues advance one frame per call through NextTone, and blocks
 * for this conference member wait in a bounded queue until mixed in.
 */
#include "SIPClient/media/audio/CQspLineAudio.h"

#include <algorithm>
#include <cstring>

#include "Lb/LbCodec/LbMixSaturate.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/sip/types/TLineState.h"

// Frees every queued heap block.
CQspLineAudio::~CQspLineAudio() { ClearPlay(); }

void CQspLineAudio::Free(TEntry& entry) { LbHeapFree(&entry.samples); }

bool CQspLineAudio::QueuePlay(int16_t* samples, uint32_t count) {
    // Summed wide, so a huge count cannot wrap the total below the limit.
    if (static_cast<uint64_t>(m_nQueued) + count >= kPlayQueueLimit) {
        // The new block is freed too, and the whole queue goes rather than being trimmed. For
        // example, 3900 queued plus 160 is 4060, which is 4000 or more.
        LbHeapFree(&samples);
        ClearPlay();
        return false;
    }
    // A null gap still counts its samples, so it takes playing time like audio.
    m_play.push_back(TEntry{samples, count, 0});
    m_nQueued += count;
    // Only real samples mark early media.
    if (samples != nullptr) NoteFarEndAudio();
    return true;
}

void CQspLineAudio::NoteFarEndAudio() {
    // Outside the call setup states this does nothing.
    if (QspIsLineStateCallSetup(static_cast<int32_t>(state))) earlyMediaHeard = true;
}

void CQspLineAudio::ClearPlay() {
    for (TEntry& entry : m_play) Free(entry);
    m_play.clear();
    m_nQueued = 0;
    m_nLate = 0;
}

void CQspLineAudio::TakeBlock(int16_t* out, ILbConcealment* concealment) {
    uint32_t filled = 0;
    // Fills across entries. With entries of 100 and 300 samples, a 160-sample block takes 100 from
    // the first, which is freed, and 60 from the second, which is left at offset 60.
    while (filled < kQspBlockSamples && !m_play.empty()) {
        TEntry& entry = m_play.front();
        const uint32_t take = std::min(entry.count - entry.offset, kQspBlockSamples - filled);
        int16_t* part = out + filled;
        if (entry.samples != nullptr) {
            std::memcpy(part, entry.samples + entry.offset, take * sizeof(int16_t));
            // Good audio is handed to concealment so that a later gap can be concealed from it.
            if (concealment != nullptr) concealment->StoreGoodAudio(part, static_cast<int32_t>(take));
        } else if (concealment != nullptr) {
            concealment->Conceal(part, static_cast<int32_t>(take));
        } else {
            std::memset(part, 0, take * sizeof(int16_t));
        }
        filled += take;
        entry.offset += take;
        m_nQueued -= take;
        if (entry.offset == entry.count) {
            Free(entry);
            m_play.pop_front();
        }
    }
    // When the queue runs dry, the rest is silence, so out is always fully written.
    if (filled < kQspBlockSamples) std::memset(out + filled, 0, (kQspBlockSamples - filled) * sizeof(int16_t));
}

void CQspLineAudio::AddLate(uint32_t count, uint64_t now, uint64_t fill) {
    // The fill is remembered only when a new run of lateness starts.
    if (m_nLate == 0) m_nFillBeforeLate = fill;
    // Not capped at what the play queue holds: a stall longer than that is still missed audio,
    // and only late audio that piles up beyond the device's cushion is ever dropped, so a peer's
    // pause counted here costs nothing once the count expires.
    m_nLate = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(m_nLate) + count, UINT32_MAX));
    m_nLateAt = now;
}

void CQspLineAudio::ExpireLate(uint64_t now, uint64_t maxAgeMs) {
    // For example, late at 1000 with maxAgeMs 200: at 1200 or later the count is forgotten.
    if (m_nLate > 0 && now >= m_nLateAt + maxAgeMs) m_nLate = 0;
}

uint32_t CQspLineAudio::DropLate(uint32_t most) {
    uint32_t dropped = 0;
    while (m_nLate > 0 && dropped < most && !m_play.empty()) {
        TEntry& entry = m_play.front();
        // Takes the least of three values: what the front entry has left, what is late, and what
        // the cap allows. With 200 late, most 120 and 80 left in the front entry, it drops 80,
        // then 40 from the next entry, leaving 80 late.
        const uint32_t take = std::min({entry.count - entry.offset, m_nLate, most - dropped});
        entry.offset += take;
        m_nQueued -= take;
        m_nLate -= take;
        dropped += take;
        if (entry.offset == entry.count) {
            Free(entry);
            m_play.pop_front();
        }
    }
    return dropped;
}

void CQspLineAudio::DropAfterTone() {
    while (m_nDropCount > 0 && !m_play.empty()) {
        TEntry& entry = m_play.front();
        const uint32_t left = entry.count - entry.offset;
        // Whole entries go even when the count is smaller. A count of 100 against an entry with
        // 300 left drops all 300, and the count stops at 0.
        m_nDropCount -= std::min(m_nDropCount, left);
        m_nQueued -= left;
        Free(entry);
        m_play.pop_front();
    }
}

void CQspLineAudio::NextTone(std::deque<uint32_t>* queue, TQspToneCounters* counters, const CQspToneTables& tones,
                             uint32_t toneLengthSamples, int16_t* out) {
    // The queue must hold a key, since front() of an empty deque is undefined. Callers check
    // HasLocalTone or HasSendTone first.
    tones.Dtmf(queue->front(), toneLengthSamples, counters, out);
    // Dtmf wraps the cadence to 0 after the key's last noise frame. That ends the key, and
    // clearing the counters starts the next key at frame 0.
    if (counters->cadence == 0) {
        queue->pop_front();
        counters->Clear();
    }
}

void CQspLineAudio::NextLocalTone(const CQspToneTables& tones, uint32_t toneLengthSamples, int16_t* out) {
    // A zero cadence marks a key's first frame, so each key arms the drop again, and every frame
    // spends it while it lasts.
    if (m_localCounters.cadence == 0) m_nDropCount = kToneDropSamples;
    NextTone(&m_localTones, &m_localCounters, tones, toneLengthSamples, out);
    DropAfterTone();
}

void CQspLineAudio::NextSendTone(const CQspToneTables& tones, uint32_t toneLengthSamples, int16_t* out) {
    NextTone(&m_sendTones, &m_sendCounters, tones, toneLengthSamples, out);
}

void CQspLineAudio::ClearTones() {
    m_localTones.clear();
    m_sendTones.clear();
    m_localCounters.Clear();
    m_sendCounters.Clear();
    m_nDropCount = 0;
}

void CQspLineAudio::QueueConference(const TBlock& block) {
    // When full, the oldest block is let go, so at most 25 wait.
    if (m_conference.size() >= kConferenceQueueLimit) m_conference.pop_front();
    m_conference.push_back(block);
}

void CQspLineAudio::MixNextConference(int16_t* block) {
    if (m_conference.empty()) return;
    // Mixes in place, with saturation.
    LbMixSaturate(block, block, m_conference.front().data(), kQspBlockSamples);
    m_conference.pop_front();
}
