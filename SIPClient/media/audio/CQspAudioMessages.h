#pragma once
// The audio messages of the audio-message service as the audio manager plays them: the records
// the service announces (id, type, weight, plays left per kind, cache file), the choice of a
// message for a call's begin, its middle or its end, the ring-tone message with its positions,
// and the message a line or the idle device is playing. Files are read on first use (whole
// 160-sample frames of 16-bit samples); a playing message keeps its samples even when its record
// is replaced. Used on the audio manager's thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbTypes.h"

// The kinds of play, as the service counts them.
enum TQspAudioMessageKind : uint32_t { eQspMessageCallBegin = 0, eQspMessageInCall = 1, eQspMessageConnected = 2 };

// One message being played: to the user (play position) and, on a line, to the peer (send
// position). Positions count samples; kFinished once that side has played it all.
struct TQspAudioMessagePlay {
    static constexpr uint32_t kFinished = 0xFFFFFFFFu;

    GUID id{};
    uint32_t kind = eQspMessageCallBegin;
    std::shared_ptr<const std::vector<int16_t>> samples;
    uint32_t play = kFinished;
    uint32_t send = kFinished;
    bool shown = false;      // the text ad was asked for
    uint64_t deadline = 0;   // ends by force when it cannot play (no device, no focus)
    uint64_t drainedAt = 0;  // its last frame leaves the speaker then (set once all is queued)

    bool IsActive() const { return samples != nullptr; }
    bool IsFinished() const { return IsActive() && play == kFinished && send == kFinished; }
    // The next frame to the speaker; false when there is none.
    bool NextPlayFrame(int16_t* out) { return NextFrame(&play, out); }
    // The next frame to the peer; false when there is none.
    bool NextSendFrame(int16_t* out) { return NextFrame(&send, out); }
    void Clear() { *this = TQspAudioMessagePlay(); }

private:
    bool NextFrame(uint32_t* position, int16_t* out);
};

class CQspAudioMessages {
public:
    static constexpr uint32_t kFrameSamples = 160;
    static constexpr uint32_t kRingToneType = 2;
    // A cache file longer than ten minutes is no message: it is not read.
    static constexpr uint64_t kMaxFileBytes = 8000ull * 2 * 600;
    // The service announces a bounded play list, but over days its files change: the oldest
    // records go beyond this many, and files read are let go (read again when chosen) beyond
    // this many bytes held.
    static constexpr size_t kMaxRecords = 300;
    static constexpr uint64_t kMaxLoadedBytes = 32ull << 20;
    // Where the ring tone is being played from; each keeps its own position.
    enum TRingPlayer : uint32_t { eRingOnCallDevice = 0, eRingOnRingDevice = 1, eRingPreview = 2 };

    struct TRecord {
        GUID id{};
        uint32_t type = 0;
        uint32_t weight = 0;
        uint32_t remaining[3] = {};  // call begin, in call, connected
        std::string file;
        std::shared_ptr<const std::vector<int16_t>> samples;  // null until loaded
    };

    // The random source (tests); otherwise a generator seeded from the base library.
    void SetRandom(std::function<uint32_t()> random) { m_random = std::move(random); }

    // a: 1-in-a chance of a call-begin message; b: 1-in-b chance of a connected message; c: seconds
    // after connect before the first in-call message; d: seconds between in-call messages.
    void SetSettings(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    uint32_t FirstInCallSeconds() const { return m_settings[2]; }
    uint32_t InCallEverySeconds() const { return m_settings[3]; }

    // Creates or updates the record of `id`; a new file name drops what was read of the old.
    void Available(const GUID& id, uint32_t type, uint32_t weight, uint32_t begin, uint32_t during, uint32_t connected,
                   const char* file);
    const TRecord* Find(const GUID& id) const;
    size_t Count() const { return m_records.size(); }

    // Picks a message of `kind` (the 1-in-n chance for call begin and connected, then by weight
    // among those with plays left) and readies it for playing; false when none is chosen or its
    // file does not read.
    bool Choose(uint32_t kind, TQspAudioMessagePlay* out);
    // One play of `kind` was made: the plays left fall by one (not below 0).
    void CountPlay(const GUID& id, uint32_t kind);

    // Takes the ring tone named by `ringToneId` (GUID text; empty = none) when it is known and
    // reads; the positions stay while the same message stays selected.
    void ReloadRingTone(const std::string& ringToneId);
    bool HasRingTone() const { return m_ringTone != nullptr; }
    // The next frame of the ring tone for `player`, looping at its end; false without a ring tone.
    bool NextRingToneFrame(uint32_t player, int16_t* out);
    // The preview plays the ring tone once: false at its end (and without one).
    bool NextPreviewFrame(int16_t* out);
    void RestartPreview() { m_ringPositions[eRingPreview] = 0; }

    // The idle message: a connected message played when no line needs the device.
    TQspAudioMessagePlay& Idle() { return m_idle; }
    bool IsIdlePlaying() const { return m_idle.IsActive(); }
    // The idle message's next frame (no line); false when there is none.
    bool NextIdleFrame(int16_t* out) { return m_idle.IsActive() && m_idle.NextPlayFrame(out); }

    void Clear();

private:
    uint32_t Random();
    bool Load(TRecord& record);
    TRecord* FindRecord(const GUID& id);

    std::vector<TRecord> m_records;  // in the order they were announced
    uint32_t m_settings[4] = {};
    GUID m_ringToneId{};
    std::shared_ptr<const std::vector<int16_t>> m_ringTone;
    uint32_t m_ringPositions[3] = {};
    TQspAudioMessagePlay m_idle;
    std::function<uint32_t()> m_random;
    uint64_t m_state = 0;
};
