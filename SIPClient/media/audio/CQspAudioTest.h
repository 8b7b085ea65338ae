#pragma once
// The audio test of the tuning wizard: the test sound (mode 2), microphone record and play-back
// in 5 s phases (mode 3), calibration of the microphone level (mode 5), the ring-tone preview
// (mode 6); modes 1 and 4 only keep the device open. The manager opens the device and reports;
// this holds the test's state and makes its blocks.
#include <cstdint>
#include <deque>
#include <vector>

#include "SIPClient/media/audio/CQspAudioMessages.h"
#include "SIPClient/media/audio/CQspLineAudio.h"
#include "SIPClient/media/audio/CQspToneTables.h"

class CQspAudioTest {
public:
    static constexpr uint32_t kPhaseMs = 5000;
    static constexpr uint32_t kCalibrationSkipBlocks = 60;
    static constexpr uint32_t kCalibrationBlocks = 250;
    // The longest recording kept: one phase, with room for a late tick.
    static constexpr size_t kRecordingLimit = 2 * kPhaseMs / 20;

    enum TMode : uint32_t {
        eOff = 0,
        eTestSound = 2,
        eRecordPlayBack = 3,
        eCalibrated = 4,
        eCalibrate = 5,
        eRingTone = 6
    };

    // Clears the calibration counts and level (every RequestAudioTest does this first).
    void ResetCalibration();
    void Stop();
    // Active with `mode`, phase cleared; mode 5 arms the calibration counts.
    void Start(uint32_t mode);

    bool IsActive() const { return m_bActive; }
    uint32_t GetMode() const { return m_nMode; }
    bool IsRecording() const { return m_bActive && m_nMode == eRecordPlayBack && m_bRecording; }
    bool IsCalibrating() const { return m_bActive && m_nMode == eCalibrate; }

    // Mode 3: flips the phase every 5000 ms; true when it flipped (the new phase in *recording).
    bool Step(uint64_t now, bool* recording);
    // Forces the next Step to flip at once (a fresh mode 3).
    void ClearPhaseTime() {
        m_nPhaseTime = 0;
        m_bPhaseTimed = false;
    }
    void Record(const int16_t* block);
    // One calibration block at `level`; true when the calibration completed (level in *result,
    // the mode is then 4).
    bool Calibrate(uint32_t level, uint32_t* result);
    uint32_t GetCalibrationLevel() const { return m_nCalibrationLevel; }

    // The test selection (panic pass only): false when the test has ended (mode 0).
    bool NextBlock(const CQspToneTables& tones, TQspToneCounters* counters, int16_t* out);

    std::vector<uint8_t>& TestSound() { return m_testSound; }
    // Where the ring-tone preview plays from; not owned.
    void SetRingTone(CQspAudioMessages* messages) { m_pMessages = messages; }
    // True once after the preview played the ring tone to its end (the manager then ends the test).
    bool TakePreviewEnded() {
        const bool ended = m_bPreviewEnded;
        m_bPreviewEnded = false;
        return ended;
    }
    size_t RecordedBlocks() const { return m_recording.size(); }

private:
    uint32_t m_nMode = eOff;
    bool m_bActive = false;
    bool m_bRecording = false;
    bool m_bPhaseTimed = false;
    uint64_t m_nPhaseTime = 0;
    uint32_t m_nSkip = 0;
    uint32_t m_nBlocks = 0;
    uint32_t m_nCalibrationLevel = 0;
    std::deque<CQspLineAudio::TBlock> m_recording;
    size_t m_nPlayed = 0;
    std::vector<uint8_t> m_testSound;
    CQspAudioMessages* m_pMessages = nullptr;
    bool m_bPreviewEnded = false;
};
