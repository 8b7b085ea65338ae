/*
 * Holds the tuning wizard's audio test state between calls from the manager. Start arms a mode,
 * and for calibration also the block counts. Step flips the record/play-back phases on a timer,
 * Record appends microphone blocks, and NextBlock plays them back. Calibrate takes one level per
 * block until its count runs out. Stop, or NextBlock seeing mode 0, clears the active flag.
 */
#include "SIPClient/media/audio/CQspAudioTest.h"

#include <cstring>

// With the block count at 0, Calibrate returns false until Start(eCalibrate) arms it again.
void CQspAudioTest::ResetCalibration() { m_nSkip = m_nBlocks = m_nCalibrationLevel = 0; }

void CQspAudioTest::Stop() {
    m_nMode = eOff;
    m_bActive = false;
    m_bRecording = false;
}

void CQspAudioTest::Start(uint32_t mode) {
    // Only calibration gets fresh counts. Start leaves the phase timer alone, so a fresh mode 3
    // needs ClearPhaseTime for its first Step to flip at once.
    if (mode == eCalibrate) {
        m_nSkip = kCalibrationSkipBlocks;
        m_nBlocks = kCalibrationBlocks;
        m_nCalibrationLevel = 0;
    }
    m_bActive = true;
    m_nMode = mode;
    m_bRecording = false;
}

bool CQspAudioTest::Step(uint64_t now, bool* recording) {
    if (!m_bActive || m_nMode != eRecordPlayBack) return false;
    // A phase started at 10000 flips at 15000 or later.
    if (m_bPhaseTimed && now < m_nPhaseTime + kPhaseMs) return false;
    m_bPhaseTimed = true;
    m_nPhaseTime = now;
    // Start leaves recording off, so the first flip enters recording. Entering recording drops the
    // last recording, and both phases restart play-back at block 0.
    m_bRecording = !m_bRecording;
    if (m_bRecording) m_recording.clear();
    m_nPlayed = 0;
    *recording = m_bRecording;
    return true;
}

void CQspAudioTest::Record(const int16_t* block) {
    // At 500 blocks (2 * 5000 / 20), later blocks are dropped.
    if (m_recording.size() >= kRecordingLimit) return;
    CQspLineAudio::TBlock copy;
    std::memcpy(copy.data(), block, sizeof(int16_t) * kQspBlockSamples);
    m_recording.push_back(copy);
}

bool CQspAudioTest::Calibrate(uint32_t level, uint32_t* result) {
    if (!IsCalibrating()) return false;
    if (m_nSkip > 0) {
        --m_nSkip;
        return false;
    }
    if (m_nBlocks == 0) return false;
    uint32_t& kept = m_nCalibrationLevel;
    // The kept level only rises. For example, with 1000 kept, a level of 1100 is under 1200 and
    // becomes 1155, while 1300 is a jump and is ignored. Below 500, every rise is taken with 5%
    // added, except the first level, which is taken as it is.
    if (level > kept) {
        // Follow a rising level, but only in small steps once it is loud, so one knock on the
        // microphone does not set the level.
        const uint64_t limitPercent = level < 500 ? 300 : 120;
        if (kept == 0) {
            kept = level;
        } else if (static_cast<uint64_t>(level) < limitPercent * kept / 100 || level < 500) {
            kept = static_cast<uint32_t>(static_cast<uint64_t>(level) * 105 / 100);
        }
    }
    // The count falls only on counted blocks. On the 250th block the level is handed out and the
    // mode becomes eCalibrated, so later calls return false.
    if (--m_nBlocks > 0) return false;
    *result = kept;
    m_nMode = eCalibrated;
    return true;
}

bool CQspAudioTest::NextBlock(const CQspToneTables& tones, TQspToneCounters* counters, int16_t* out) {
    // Only eOff ends the test. eCalibrated, eCalibrate and unknown modes play comfort noise while
    // the device stays open.
    switch (m_nMode) {
    case eOff:
        m_bActive = false;
        return false;
    case eTestSound:
        // An empty test sound falls back to the busy cadence.
        if (m_testSound.empty()) {
            tones.Busy(counters, out);
        } else {
            tones.SoundFile(m_testSound, counters, out);
        }
        return true;
    case eRecordPlayBack:
        // Noise fills the block while recording, and once play-back has passed the last recorded
        // block.
        if (m_bRecording || m_nPlayed >= m_recording.size()) {
            tones.NoiseFrame(out);
        } else {
            std::memcpy(out, m_recording[m_nPlayed++].data(), sizeof(int16_t) * kQspBlockSamples);
        }
        return true;
    case eRingTone:
        // With no preview set, or none left, the end flag is raised on every such block until
        // TakePreviewEnded takes it.
        if (m_pMessages != nullptr && m_pMessages->NextPreviewFrame(out)) return true;
        m_bPreviewEnded = true;
        tones.NoiseFrame(out);
        return true;
    default:
        tones.NoiseFrame(out);
        return true;
    }
}
