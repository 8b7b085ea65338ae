#pragma once
// A call line as the audio manager keeps it: the line's queues, tones, state and conference slot
// (CQspLineAudio) with the voice detectors of both directions, its concealment object, and what
// the capture side counts for it (samples not sent, whether the encoder knows of the silence).
// Owns its detectors and concealment object. Used on the manager's thread only.
#include <cstdint>

#include "Lb/LbCodec/ILbVox.h"
#include "SIPClient/media/audio/CQspLineAudio.h"

class CQspAudioLine : public CQspLineAudio {
public:
    explicit CQspAudioLine(uint32_t line) : CQspLineAudio(line) {}
    ~CQspAudioLine();

    ILbVox* speakerVox = nullptr;
    ILbVox* microphoneVox = nullptr;
    uint64_t connectTime = 0;
    uint32_t untransmittedSamples = 0;
    bool silenceSent = true;
};
