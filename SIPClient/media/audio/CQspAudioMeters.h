#pragma once
// The speaker and microphone meters: the last level of each with the time it was measured, and
// the pair last sent to the UI. A pair is due when the meter period has passed since the last
// send (or nothing was sent yet) and it differs from the pair last sent. The UI's meters fall
// back to nothing when no level has come for 1.5 s (the audio stopped, as on hold), so a pair
// that holds still but is not silent goes again every kRepeatMs (or period, when longer): a
// steady tone or hum keeps its meter lit, and a level that came before the UI could use it (the
// tuning wizard's test state not yet set) is given again.
#include <cstdint>

class CQspAudioMeters {
public:
    static constexpr uint64_t kStaleMs = 10000;
    static constexpr uint64_t kRepeatMs = 500;

    void SetMicrophone(uint32_t level, uint64_t now) {
        m_nMicrophone = level;
        m_nMicrophoneTime = now;
    }
    void SetSpeaker(uint32_t level, uint64_t now) {
        m_nSpeaker = level;
        m_nSpeakerTime = now;
    }
    // True when the pair should go to the UI now; it then counts as sent.
    bool TakeDue(uint64_t now, uint64_t periodMs, uint32_t* speaker, uint32_t* microphone);
    // A meter not updated for kStaleMs falls to 0, unless the UI already shows silence.
    void Decay(uint64_t now);

    uint32_t GetSpeaker() const { return m_nSpeaker; }
    uint32_t GetMicrophone() const { return m_nMicrophone; }

private:
    uint32_t m_nSpeaker = 0;
    uint32_t m_nMicrophone = 0;
    uint64_t m_nSpeakerTime = 0;
    uint64_t m_nMicrophoneTime = 0;
    bool m_bSent = false;
    uint64_t m_nSentTime = 0;
    uint32_t m_nSentSpeaker = 0;
    uint32_t m_nSentMicrophone = 0;
};
