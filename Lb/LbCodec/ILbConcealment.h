#pragma once
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"

// Packet-loss concealment from a history of good audio.
class ILbConcealment : public ILbReference {
public:
    // Keeps the newest samples as history; after a concealment the samples are blended in
    // place so the good audio joins the concealed audio without a click.
    virtual void StoreGoodAudio(int16_t* samples, int32_t count) = 0;
    // Fills `out` with audio continuing the history (silence when there is none).
    virtual void Conceal(int16_t* out, int32_t count) = 0;

protected:
    ~ILbConcealment() = default;
};

ILbConcealment* LbCreateConcealment(int32_t sampleRate, int32_t milliseconds);
