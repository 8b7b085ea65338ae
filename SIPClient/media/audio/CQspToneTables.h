#pragma once
// The tones the phone plays or sends, as 20 ms frames taken from tables built once: a silent
// frame, seven comfort-noise frames, the ringback, busy and dial tones (30 frames, 0.6 s, each);
// the twelve DTMF keys (100 frames, 2 s, each) are worked out frame by frame as they play, the
// same samples a table would hold, without keeping 375 kB resident for keys seldom pressed.
// Small generators step a caller-held counter pair through a cadence and copy one frame per
// call into a block; they never fail.
//
// Tone ids (PlayTone, RecordTone): 0..9 the digits, 10 the star key, 11 the pound key; any other
// id is not a key and yields comfort noise.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SIPClient/media/audio/QspAudioBlock.h"

// The cadence position and the position in a 30-frame tone table, held by whoever plays.
struct TQspToneCounters {
    uint32_t cadence = 0;
    uint32_t table = 0;
    void Clear() { cadence = table = 0; }
};

class CQspToneTables {
public:
    static constexpr uint32_t kNoiseFrames = 7;
    static constexpr uint32_t kToneFrames = 30;
    static constexpr uint32_t kDtmfKeys = 12;
    static constexpr uint32_t kDtmfFrames = 100;
    static constexpr uint32_t kToneIds = 12;
    static constexpr uint32_t kRingbackCycle = 300;
    static constexpr uint32_t kBusyCycle = 50;
    static constexpr uint32_t kReorderCycle = 24;
    static constexpr uint32_t kBeepCycle = 97;
    static constexpr uint32_t kDtmfNoiseFrames = 3;
    static constexpr uint32_t kSoundTailFrames = 75;
    static constexpr uint32_t kWavHeaderBytes = 44;

    struct TKey {
        char key;
        uint32_t rowHz;
        uint32_t columnHz;
    };
    // Key index for a tone id; -1 when the id is no key.
    static int KeyIndexOfTone(uint32_t toneId);
    static const TKey& Key(int keyIndex);

    // Fills every table; comfort noise comes from the run-time pseudo-random generator.
    void Build();

    void NoiseFrame(int16_t* out) const;
    void SilentFrame(int16_t* out) const;
    void DialTone(TQspToneCounters* counters, int16_t* out) const;
    void Ringback(TQspToneCounters* counters, int16_t* out) const;
    void Busy(TQspToneCounters* counters, int16_t* out) const;
    void Reorder(TQspToneCounters* counters, int16_t* out) const;
    void Beep(TQspToneCounters* counters, int16_t* out) const;
    // One frame of a key's cadence: floor(toneLengthSamples / 320) tone frames, then 3 noise
    // frames; the cadence counter is back at 0 when the key has ended.
    void Dtmf(uint32_t toneId, uint32_t toneLengthSamples, TQspToneCounters* counters, int16_t* out) const;
    // One frame of a built-in sound (8 kHz mono 16-bit WAV bytes with a 44-byte header): frames
    // 1..S-1 of the file, noise for frame 0 and for 75 frames after the file.
    void SoundFile(const std::vector<uint8_t>& wav, TQspToneCounters* counters, int16_t* out) const;

    static uint32_t DtmfToneFrames(uint32_t toneLengthSamples) { return toneLengthSamples / 320; }
    static uint32_t SoundFrames(size_t wavBytes);

    // Frame 0..kDtmfFrames-1 of a key (its tones' phase runs on across the frames).
    static void DtmfFrame(int keyIndex, uint32_t frame, int16_t* out);

private:
    enum TTable { eRingback, eBusy, eDial, eTables };
    struct TSegment {
        uint32_t first;
        uint32_t last;  // inclusive: frames first..last play the tone
    };
    void TableFrame(TTable table, TQspToneCounters* counters, int16_t* out) const;
    void Cadence(TTable table, const TSegment* segments, size_t segmentCount, uint32_t cycle,
                 TQspToneCounters* counters, int16_t* out) const;

    std::vector<int16_t> m_noise;           // kNoiseFrames frames
    std::vector<int16_t> m_tones[eTables];  // kToneFrames frames each
};
