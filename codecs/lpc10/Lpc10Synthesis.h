#pragma once
// The decoder's synthesis stage: one frame's parameters in, 180 samples (full scale 1.0) out.
#include "codecs/lpc10/Lpc10Codec.h"

// voice: half-frames; pitch in samples; rms on the analysis scale (4096 = full scale);
// rc: reflection coefficients.
void Lpc10Synthesise(Lpc10DecoderState* state, const int voice[2], int pitch, float rms, const float* rc,
                     float* speech);
