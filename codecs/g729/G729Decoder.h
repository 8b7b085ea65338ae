#pragma once
// G.729 decoder (8 kbit/s speech frames) with frame-erasure concealment, the adaptive
// post-filter and the output high-pass filter.
#include <cstdint>

#include "codecs/g729/G729Lpc.h"
#include "codecs/g729/G729Lsp.h"

namespace g729 {

// Residual history beyond the longest lag: the interpolators reach this far.
constexpr int kResHistoryExtra = 12;

struct DecoderState {
    float oldExc[kFrame + kPitchMax + kInterpLen];
    float lspOld[kOrder];
    LsfDecoderState lsf;
    float pastQuaEn[4];
    float memSyn[kOrder];
    float sharp;
    int oldT0;
    float gainPit, gainCode;
    uint16_t seed;  // erased-frame random generator
    int voicing;    // previous frame periodic (post-filter decision)
    // Post-filter.
    float synthBuf[kOrder + kFrame];                         // synthesis with its history
    float resBuf[kPitchMax + kResHistoryExtra + kSubframe];  // A(z/gn) residual with its history
    float memStp[kOrder];
    float memTilt;
    float gainPrec;
    float gammaD, gammaN, gammaP;
    float hpX1, hpX2, hpY1, hpY2;
    Warnings warn;
};

void InitDecoder(DecoderState& s);
// fields: the 11 unpacked fields with P0 already replaced by the parity-error flag.
// Produces 80 post-filtered, high-passed samples.
void DecodeFrame(DecoderState& s, const int* fields, bool badFrame, float* out);
// 10 payload bytes to 80 float samples (unpack, parity, decode).
void DecodeBytes(DecoderState& s, const uint8_t* in, bool badFrame, float* out);
// Rounds half away from zero and saturates to 16 bits.
int16_t FloatToPcm(float x);

}  // namespace g729
