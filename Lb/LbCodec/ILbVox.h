#pragma once
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"

// Voice activity with a hang-over after speech.
class ILbVox : public ILbReference {
public:
    // True for voice; the measured level goes to *level when given.
    virtual bool Process(const int16_t* samples, int32_t count, int32_t* level) = 0;
    // `count` samples of silence went by: true while the hang-over lasts.
    virtual bool ProcessSilence(int32_t count) = 0;
    virtual void ForceLastWasVoice(bool flag, int32_t count) = 0;

protected:
    ~ILbVox() = default;
};

ILbVox* LbCreateVox(int32_t hangOverSamples, int32_t threshold, int32_t sampleRate);
