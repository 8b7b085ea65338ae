#pragma once
// The playback pump: keeps a device's output queue ahead of the driver. Each pump first adapts
// the device's panic level (up when the queue ran nearly dry, down after a long good spell), then
// fills to the ideal level with what is due (the focus line's audio or the conference mix) and, in
// a second pass, up to the panic level with what the play selection makes when nothing is due:
// tones, concealment, comfort noise, the idle audio message. The ring device plays the ring-tone
// message (else the ring-back cadence) only to keep itself from running dry. Used on the audio
// manager's thread only.
//
// A call's audio keeps its time however late the pump or the audio runs: time the device ran
// dry and filler played while the line had nothing are counted on the line, and as much of its
// audio is dropped when it comes late, down to the fill the device played at before. So a stall
// never moves the rest of the call later (nor, by the play queue's overflow, half a second
// earlier). A packet that is merely late (the call's audio flowed moments ago, the device is
// still well above dry) is waited for rather than filled in for, so a hold-up within the
// device's cushion leaves the playout where it was.
#include <cstdint>
#include <vector>

#include "SIPClient/media/audio/CQspAudioTest.h"
#include "SIPClient/media/audio/CQspLineAudio.h"
#include "SIPClient/media/audio/CQspPlaySelection.h"
#include "SIPClient/media/audio/CQspToneTables.h"
#include "SIPClient/media/audio/io/CQspAudioDevice.h"
#include "SIPClient/media/audio/io/QspAudioSettings.h"

class CQspPlaybackPump {
public:
    static constexpr uint32_t kPanicStepMs = 10;

    // What one pump plays from; read once per pump.
    struct TSources {
        const std::vector<CQspLineAudio*>* lines = nullptr;  // every line, in start order
        CQspLineAudio* focus = nullptr;                      // null: no line has the focus
        bool conference = false;
        const std::vector<uint8_t>* veilcodeSounds[2] = {nullptr, nullptr};
        CQspAudioMessages* messages = nullptr;  // the ring tone and the idle message
    };

    CQspPlaybackPump(const TQspAudioSettings* settings, const CQspToneTables* tones, CQspAudioTest* test);

    // `forced`: a pump out of turn (a focus change) that must not count as the queue running low.
    void Pump(CQspAudioDevice& device, uint64_t now, bool forced, const TSources& sources);

private:
    // One 160-sample block for the device, or false. `queued` is in device samples.
    bool ProduceBlock(CQspAudioDevice& device, bool panicPass, uint64_t queued, const TSources& sources,
                      int16_t* block);

    // The line whose audio must keep its time on this device: the focus line of a connected
    // call outside a conference and a test; else null.
    CQspLineAudio* LateLine(const CQspAudioDevice& device, const TSources& sources) const;

    const TQspAudioSettings* m_settings;
    const CQspToneTables* m_tones;
    CQspAudioTest* m_test;
    CQspPlaySelection m_selection;
    CQspPlaySelection::TMixRun m_mixRun;
};
