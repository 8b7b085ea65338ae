/*
 * Builds the tables that tones are read from: frames of low random comfort noise and, for three
 * tables, a two-frequency tone laid over noise frames. DTMF frames are computed on demand. Each
 * player keeps its position in a caller-owned TQspToneCounters. TableFrame walks a tone table, and
 * Cadence chooses between that table and noise by the frame's place in a cycle. Dtmf and SoundFile
 * reuse the cadence counter to play keys and files. Build must run before any frame is read, since
 * every reader indexes the built tables.
 */
#include "SIPClient/media/audio/CQspToneTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159;
constexpr double kFirstAmplitude = 0.25;
constexpr double kSecondAmplitude = 0.198;
// One sample at 8 kHz.
constexpr double kSampleSeconds = 0.000125;

constexpr CQspToneTables::TKey kKeys[CQspToneTables::kDtmfKeys] = {
    {'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'4', 770, 1209}, {'5', 770, 1336}, {'6', 770, 1477},
    {'7', 852, 1209}, {'8', 852, 1336}, {'9', 852, 1477}, {'*', 941, 1209}, {'0', 941, 1336}, {'#', 941, 1477},
};

// Integer in low..high from the shared run-time generator.
int RandomIn(int low, int high) { return low + std::rand() % (high - low + 1); }

// Sample n of a two-frequency table, the phase running on across the table's frames.
int16_t ToneSample(uint32_t n, double first, double second) {
    // Time from the sample index: n = 160 is 0.02 s, so the phase runs on across frames.
    const double t = n * kSampleSeconds;
    double value = kFirstAmplitude * std::sin(2 * kPi * first * t) + kSecondAmplitude * std::sin(2 * kPi * second * t);
    // The amplitudes sum to at most 0.448, so the clamp only keeps the range.
    value = std::clamp(value, -1.0, 1.0);
    // A 0.448 peak gives 14679.
    return static_cast<int16_t>(value * 32767);
}

}  // namespace

// Maps a tone id to a row of kKeys: 1..9 to '1'..'9', 0 to '0', 10 to '*' and 11 to '#'. Any other
// id gives -1, which Dtmf plays as noise.
int CQspToneTables::KeyIndexOfTone(uint32_t toneId) {
    if (toneId == 0) return 10;
    if (toneId <= 9) return static_cast<int>(toneId) - 1;
    if (toneId == 10) return 9;
    if (toneId == 11) return 11;
    return -1;
}

// There is no range check, so keyIndex must be 0..11, as KeyIndexOfTone gives for a valid id.
const CQspToneTables::TKey& CQspToneTables::Key(int keyIndex) { return kKeys[keyIndex]; }

void CQspToneTables::Build() {
    m_noise.resize(kNoiseFrames * kQspBlockSamples);
    for (int16_t& sample : m_noise) {
        // b is 1..5, and a is 1 when b is 1, else 1..b-1. The sample is then in -a..a-1, so every
        // noise sample lies in -4..3. For example, a = 2 gives -2..1.
        const int b = RandomIn(1, 5);
        const int a = b == 1 ? 1 : RandomIn(1, b - 1);
        sample = static_cast<int16_t>(RandomIn(0, 2 * a - 1) - a);
    }
    const struct {
        TTable table;
        double first;
        double second;
    } tones[] = {{eRingback, 480, 440}, {eBusy, 620, 480}, {eDial, 440, 350}};
    for (const auto& tone : tones) {
        std::vector<int16_t>& table = m_tones[tone.table];
        table.resize(kToneFrames * kQspBlockSamples);
        for (uint32_t frame = 0; frame < kToneFrames; ++frame) {
            // Each frame lies on a comfort-noise floor; the sum wraps as 16-bit samples do.
            const int16_t* noise = &m_noise[static_cast<size_t>(std::rand() % kNoiseFrames) * kQspBlockSamples];
            for (uint32_t i = 0; i < kQspBlockSamples; ++i) {
                // n runs over the whole table, so the tone's phase continues between frames while
                // each frame takes its own noise frame.
                const uint32_t n = frame * kQspBlockSamples + i;
                const uint16_t sum =
                    static_cast<uint16_t>(noise[i]) + static_cast<uint16_t>(ToneSample(n, tone.first, tone.second));
                table[n] = static_cast<int16_t>(sum);
            }
        }
    }
}

void CQspToneTables::NoiseFrame(int16_t* out) const {
    // A random frame, so noise blocks do not repeat in a fixed order.
    const size_t frame = static_cast<size_t>(std::rand() % kNoiseFrames);
    std::memcpy(out, &m_noise[frame * kQspBlockSamples], kQspBlockSamples * sizeof(int16_t));
}

void CQspToneTables::SilentFrame(int16_t* out) const { std::memset(out, 0, kQspBlockSamples * sizeof(int16_t)); }

void CQspToneTables::TableFrame(TTable table, TQspToneCounters* counters, int16_t* out) const {
    // The counter wraps after the last frame, so the table loops.
    const uint32_t frame = counters->table % kToneFrames;
    std::memcpy(out, &m_tones[table][static_cast<size_t>(frame) * kQspBlockSamples],
                kQspBlockSamples * sizeof(int16_t));
    counters->table = (frame + 1) % kToneFrames;
}

void CQspToneTables::Cadence(TTable table, const TSegment* segments, size_t segmentCount, uint32_t cycle,
                             TQspToneCounters* counters, int16_t* out) const {
    // The frame's place in the cycle picks tone or noise. Beep's segments {0,6} and {11,17} give 7
    // tone frames, 4 noise frames and 7 tone frames, then noise to the end of the cycle. The table
    // counter advances only on tone frames.
    const uint32_t frame = counters->cadence % cycle;
    const bool tone = std::any_of(segments, segments + segmentCount,
                                  [frame](const TSegment& s) { return frame >= s.first && frame <= s.last; });
    if (tone) {
        TableFrame(table, counters, out);
    } else {
        NoiseFrame(out);
    }
    counters->cadence = (frame + 1) % cycle;
}

void CQspToneTables::DialTone(TQspToneCounters* counters, int16_t* out) const { TableFrame(eDial, counters, out); }

void CQspToneTables::Ringback(TQspToneCounters* counters, int16_t* out) const {
    static constexpr TSegment kOn[] = {{0, 99}};
    Cadence(eRingback, kOn, 1, kRingbackCycle, counters, out);
}

void CQspToneTables::Busy(TQspToneCounters* counters, int16_t* out) const {
    static constexpr TSegment kOn[] = {{0, 24}};
    Cadence(eBusy, kOn, 1, kBusyCycle, counters, out);
}

void CQspToneTables::Reorder(TQspToneCounters* counters, int16_t* out) const {
    static constexpr TSegment kOn[] = {{0, 11}};
    // Reorder reuses the busy table with a shorter on-time and its own cycle.
    Cadence(eBusy, kOn, 1, kReorderCycle, counters, out);
}

void CQspToneTables::Beep(TQspToneCounters* counters, int16_t* out) const {
    static constexpr TSegment kOn[] = {{0, 6}, {11, 17}};
    // The beep plays the ringback table in two bursts.
    Cadence(eRingback, kOn, 2, kBeepCycle, counters, out);
}

void CQspToneTables::Dtmf(uint32_t toneId, uint32_t toneLengthSamples, TQspToneCounters* counters, int16_t* out) const {
    // The key sounds for the first toneFrames frames of each cycle, then kDtmfNoiseFrames of noise
    // follow. The cadence's return to 0 is what NextTone takes as the key's end.
    const uint32_t toneFrames = DtmfToneFrames(toneLengthSamples);
    const uint32_t cycle = toneFrames + kDtmfNoiseFrames;
    const uint32_t frame = counters->cadence % cycle;
    const int key = KeyIndexOfTone(toneId);
    if (frame < toneFrames && key >= 0) {
        // The frame index repeats every kDtmfFrames, so a longer key restarts the tone's phase
        // there.
        DtmfFrame(key, frame % kDtmfFrames, out);
    } else {
        NoiseFrame(out);
    }
    counters->cadence = (frame + 1) % cycle;
}

uint32_t CQspToneTables::SoundFrames(size_t wavBytes) {
    // Whole blocks of two-byte samples after the header. A file shorter than the header gives 0
    // rather than wrapping. For example, header plus 3300 bytes is 1650 samples, which is 10
    // blocks.
    return static_cast<uint32_t>(((wavBytes - std::min<size_t>(wavBytes, kWavHeaderBytes)) / 2) / kQspBlockSamples);
}

void CQspToneTables::SoundFile(const std::vector<uint8_t>& wav, TQspToneCounters* counters, int16_t* out) const {
    const uint32_t frames = SoundFrames(wav.size());
    const uint32_t cycle = frames + kSoundTailFrames;
    const uint32_t frame = counters->cadence % cycle;
    // Frame 0 and frames from `frames` on play noise. With 10 frames, frames 1..9 play file
    // blocks, so the file's first block never plays.
    if (frame >= 1 && frame + 1 <= frames) {
        const uint8_t* bytes = &wav[kWavHeaderBytes + static_cast<size_t>(frame) * kQspBlockSamples * 2];
        for (uint32_t i = 0; i < kQspBlockSamples; ++i)
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    } else {
        NoiseFrame(out);
    }
    counters->cadence = (frame + 1) % cycle;
}

void CQspToneTables::DtmfFrame(int keyIndex, uint32_t frame, int16_t* out) {
    const TKey& key = kKeys[keyIndex];
    // The column frequency takes the larger amplitude, and the index runs on across the frames of
    // one key.
    for (uint32_t i = 0; i < kQspBlockSamples; ++i)
        out[i] = ToneSample(frame * kQspBlockSamples + i, key.columnHz, key.rowHz);
}
