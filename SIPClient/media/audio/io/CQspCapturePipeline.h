#pragma once
// The capture pipeline: on each pump it takes every block the call device has recorded since the
// last one (however late the pump runs), brings it to 8000 Hz in 160-sample blocks, cleans each
// block (echo canceller, gain, mute, push-to-talk, volume, in-band keys, voice detection, meter,
// test recording) and sends it to the focus line's encoder or to every conference member's;
// then it keeps 1.8 s of input queued on the device. Used on the audio manager's thread only.
#include <cstdint>
#include <vector>

#include "Lb/LbCodec/ILbVox.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/media/audio/CQspAudioLine.h"
#include "SIPClient/media/audio/CQspAudioMeters.h"
#include "SIPClient/media/audio/CQspAudioTest.h"
#include "SIPClient/media/audio/CQspToneTables.h"
#include "SIPClient/media/audio/io/CQspAudioDevice.h"
#include "SIPClient/media/audio/io/QspAudioSettings.h"

class CQspCapturePipeline {
public:
    static constexpr uint32_t kCaptureQueueMs = 1800;

    // Where one pump's blocks go; read once per pump.
    struct TTargets {
        const std::vector<CQspAudioLine*>* lines = nullptr;  // every line, in start order
        CQspAudioLine* focus = nullptr;                      // null: no line has the focus
        bool conference = false;
        ILbVox* deviceVox = nullptr;        // the microphone's voice detection
        IQspCodecManager* codec = nullptr;  // null: nothing is sent
        IQspSIPUI* ui = nullptr;            // meters and test notices; may be null
    };

    CQspCapturePipeline(const TQspAudioSettings* settings, const CQspToneTables* tones, CQspAudioTest* test,
                        CQspAudioMeters* meters);

    void Pump(CQspAudioDevice& device, uint64_t now, const TTargets& targets);

    // The meters go to the UI when due (CQspAudioMeters::TakeDue).
    static void SendMeters(CQspAudioMeters& meters, IQspSIPUI* ui, int32_t periodMs, uint64_t now);

private:
    // The steps after the echo canceller. Takes the block.
    void HandBlock(CQspAudioDevice& device, int16_t* block, uint64_t now, const TTargets& targets);
    void SendToConference(int16_t* block, bool silent, const TTargets& targets);
    void Refill(CQspAudioDevice& device);

    const TQspAudioSettings* m_settings;
    const CQspToneTables* m_tones;
    CQspAudioTest* m_test;
    CQspAudioMeters* m_meters;
};
