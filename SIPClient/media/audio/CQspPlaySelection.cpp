/*
 * Picks each played block by priority. SelectSingle tries the focus line's message, then its local
 * key, then its queued audio (with a ring indication mixed in while any line is incoming). Only in
 * the panic pass does it fall back to a call-progress tone from StateTone. MixConference instead
 * takes one block from each conference member that has one and sums them into the played block. It
 * also queues for each member the sum of the others. Both return false when nothing is due outside
 * the panic pass.
 */
#include "SIPClient/media/audio/CQspPlaySelection.h"

#include <algorithm>
#include <cstring>

#include "Lb/LbCodec/LbMixSaturate.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

// False on an empty list.
bool AnyIncoming(const std::vector<CQspLineAudio*>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const CQspLineAudio* l) {
        return QspIsLineStateIncomingCall(static_cast<int32_t>(l->state));
    });
}

// True on an empty list, so callers first make sure a line is incoming, as StateTone and
// SelectSingle do.
bool AllIncoming(const std::vector<CQspLineAudio*>& lines) {
    return std::all_of(lines.begin(), lines.end(), [](const CQspLineAudio* l) {
        return QspIsLineStateIncomingCall(static_cast<int32_t>(l->state));
    });
}

}  // namespace

void CQspPlaySelection::RingTone(const TContext& context, int16_t* out) const {
    // A ring-tone message frame is preferred. With no message set, or no frame from it, the
    // ringback cadence plays.
    if (context.messages != nullptr && context.messages->NextRingToneFrame(CQspAudioMessages::eRingOnCallDevice, out))
        return;
    m_tones->Ringback(context.counters, out);
}

void CQspPlaySelection::MixRingIndication(const TContext& context, int16_t* out) const {
    int16_t ring[kQspBlockSamples];
    // A separate buffer, so the tone is summed onto the received audio rather than written over
    // it.
    if (AllIncoming(*context.lines)) {
        m_tones->Ringback(context.counters, ring);
    } else {
        m_tones->Beep(context.counters, ring);
    }
    LbMixSaturate(out, out, ring, kQspBlockSamples);
}

void CQspPlaySelection::StateTone(const TContext& context, int16_t* out) const {
    const std::vector<CQspLineAudio*>& lines = *context.lines;
    if (context.focus != nullptr) {
        switch (static_cast<int32_t>(context.focus->state)) {
        case eLineStateDialTone:
            m_tones->DialTone(context.counters, out);
            return;
        case eLineStateIncomingWaitingForRTP:
        case eLineStateIncomingRinging:
        case eLineStateIncomingForwarding:
            RingTone(context, out);
            return;
        case eLineStateRinging:
            // A gap in the far end's early media is not filled with our own ringback.
            if (context.focus->earlyMediaHeard) break;
            m_tones->Ringback(context.counters, out);
            return;
        case eLineStateConnected: {
            const uint32_t mode = context.focus->veilcodeMode;
            // Modes 1 and 2 choose their sound by mode - 1, and a missing or empty sound gives
            // noise. Other modes fall through to the choice over all lines.
            if (mode == 1 || mode == 2) {
                const std::vector<uint8_t>* sound = context.veilcodeSounds[mode - 1];
                if (sound != nullptr && !sound->empty()) {
                    m_tones->SoundFile(*sound, context.counters, out);
                } else {
                    m_tones->NoiseFrame(out);
                }
                return;
            }
            break;
        }
        case eLineStatePlacingOnHold:
        case eLineStateCallOnHold:
            m_tones->Beep(context.counters, out);
            return;
        case eLineStateBusy:
        case eLineStateIgnored:
            m_tones->Busy(context.counters, out);
            return;
        case eLineStateReorder:
            m_tones->Reorder(context.counters, out);
            return;
        default:
            break;
        }
    }
    // With no tone from the focus: no incoming line gives noise, all lines incoming gives the ring
    // tone, and a mix gives the beep.
    if (lines.empty() || !AnyIncoming(lines)) {
        m_tones->NoiseFrame(out);
    } else if (AllIncoming(lines)) {
        RingTone(context, out);
    } else {
        m_tones->Beep(context.counters, out);
    }
}

bool CQspPlaySelection::SelectSingle(const TContext& context, bool panic, int16_t* out) const {
    CQspLineAudio* focus = context.focus;
    // The order is the priority: a playing message holds back keys and received audio, and a key
    // holds back received audio. Received audio plays only once a full block is queued.
    if (focus != nullptr && focus->message.NextPlayFrame(out)) return true;
    if (focus != nullptr && focus->HasLocalTone()) {
        focus->NextLocalTone(*m_tones, context.dtmfToneLength, out);
        return true;
    }
    if (focus != nullptr && focus->QueuedSamples() >= kQspBlockSamples) {
        // Without concealment, gaps play as silence.
        focus->TakeBlock(out, context.useConcealment ? focus->concealment : nullptr);
        if (AnyIncoming(*context.lines)) MixRingIndication(context, out);
        return true;
    }
    // Outside the panic pass, out is left unwritten.
    if (!panic) return false;
    StateTone(context, out);
    return true;
}

bool CQspPlaySelection::MixConference(const TContext& context, bool panic, bool conferencePanic, TMixRun* run,
                                      int16_t* out) const {
    const std::vector<CQspLineAudio*>& lines = *context.lines;
    uint32_t members = 0;
    uint32_t ready = 0;
    for (CQspLineAudio* line : lines) {
        // Reset on every line, not just members, so the later loops see only this block's ready
        // members.
        line->ready = false;
        if (!line->conferenceMember) continue;
        ++members;
        if (line->QueuedSamples() >= kQspBlockSamples) {
            line->ready = true;
            ++ready;
        }
    }
    // No member has audio: silence in the panic pass, otherwise wait.
    if (lines.empty() || ready == 0) {
        if (!panic) return false;
        std::memset(out, 0, kQspBlockSamples * sizeof(int16_t));
        return true;
    }
    // For example, with three members and two ready: outside both panics, it waits. In conference
    // panic, the run remembers 2. A later block in the same run with 1 or 3 ready waits unless it
    // is the panic pass, which remembers the new count.
    if (ready < members) {
        // A member without audio: wait for it unless the device runs low, and within one pump
        // run do not change the set of members heard except in the panic pass.
        if (!panic && !conferencePanic) return false;
        if (!run->remembered) {
            run->remembered = true;
            run->readyCount = ready;
        } else if (run->readyCount != ready) {
            if (!panic) return false;
            run->readyCount = ready;
        }
    }
    bool first = true;
    // The first ready block is copied and the others mixed in. MixSlot keeps each member's block
    // for the send mixes below.
    for (CQspLineAudio* line : lines) {
        if (!line->ready) continue;
        line->TakeBlock(line->MixSlot().data(), context.useConcealment ? line->concealment : nullptr);
        if (first) {
            std::memcpy(out, line->MixSlot().data(), kQspBlockSamples * sizeof(int16_t));
            first = false;
        } else {
            LbMixSaturate(out, out, line->MixSlot().data(), kQspBlockSamples);
        }
    }
    // Each member is sent everyone else it would hear.
    for (CQspLineAudio* member : lines) {
        if (!member->conferenceMember) continue;
        // Starts at zero, so a member that alone is ready is sent silence. Every member is queued
        // a block, ready or not.
        CQspLineAudio::TBlock others{};
        for (CQspLineAudio* line : lines)
            if (line != member && line->ready)
                LbMixSaturate(others.data(), others.data(), line->MixSlot().data(), kQspBlockSamples);
        member->QueueConference(others);
    }
    return true;
}
