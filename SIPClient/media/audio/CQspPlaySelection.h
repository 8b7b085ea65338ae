#pragma once
// What the call device plays in each 20 ms block: the focus line's decoded audio (concealed
// where packets were lost, with a ring or call-waiting indication mixed in while a line is
// incoming), the audio message the focus line plays, a local DTMF key, a call-progress tone
// chosen by the focus line's state (the ring-tone message in place of the ringback cadence while
// the line rings), or, in conference mode, the mix of every member with the per-member send mixes. Stateless apart from
// what the caller passes in; runs on the audio manager's thread.
#include <cstdint>
#include <vector>

#include "SIPClient/media/audio/CQspLineAudio.h"
#include "SIPClient/media/audio/CQspToneTables.h"

class CQspPlaySelection {
public:
    struct TContext {
        const std::vector<CQspLineAudio*>* lines = nullptr;  // every line, in map order
        CQspLineAudio* focus = nullptr;                      // null: no line has the focus
        bool useConcealment = false;
        uint32_t dtmfToneLength = 800;
        TQspToneCounters* counters = nullptr;                                // the device's cadence counters
        const std::vector<uint8_t>* veilcodeSounds[2] = {nullptr, nullptr};  // modes 1 and 2
        CQspAudioMessages* messages = nullptr;  // the ring tone; null: the ringback cadence
    };
    // Remembered for one pump run of the conference mix.
    struct TMixRun {
        bool remembered = false;
        uint32_t readyCount = 0;
    };

    explicit CQspPlaySelection(const CQspToneTables* tones) : m_tones(tones) {}

    // One block for the focus line, or false when nothing is due (only the panic pass makes
    // tones and comfort noise).
    bool SelectSingle(const TContext& context, bool panic, int16_t* out) const;
    // One block of the conference mix, or false. `conferencePanic`: the device holds less than
    // PlayPanicFillConferenceWhenBufferSamplesBelow.
    bool MixConference(const TContext& context, bool panic, bool conferencePanic, TMixRun* run, int16_t* out) const;

private:
    void StateTone(const TContext& context, int16_t* out) const;
    void RingTone(const TContext& context, int16_t* out) const;
    // The ring frame mixed into received audio: ringback when every line rings, else the beep.
    void MixRingIndication(const TContext& context, int16_t* out) const;

    const CQspToneTables* m_tones;
};
