#pragma once
// G.729 encoder (8 kbit/s, no voice activity detection): 80 samples in, 11 fields out.
#include <cstdint>

#include "codecs/g729/G729Lpc.h"
#include "codecs/g729/G729Lsp.h"

namespace g729 {

struct EncoderState {
    // Speech: 120 past samples, the 80 new ones, 40 of look-ahead (the window is 240).
    float oldSpeech[kWindow];
    float oldWsp[kFrame + kPitchMax];
    float oldExc[kFrame + kPitchMax + kInterpLen];
    float hpX1, hpX2, hpY1, hpY2;  // input high-pass memory
    float lspOld[kOrder];          // unquantised, previous frame
    float lspOldQ[kOrder];         // quantised, previous frame
    LsfPredictor lsfPred;
    float pastQuaEn[4];
    float memSyn[kOrder];
    float memW0[kOrder];  // weighted error, for the target
    float memW[kOrder];   // weighted speech, for the open-loop pitch
    float errBuf[kOrder + kSubframe];
    float sharp;
    float excErr[4];  // taming: worst excitation-error growth per zone
    float larOld[2];
    int smooth;
    Warnings warn;
};

void InitEncoder(EncoderState& s);
// Input pre-processing (high-pass, dead zone) of 80 samples in place.
void PreProcess(EncoderState& s, float* x);
// Encodes the 80 samples at NewSpeech(s), already pre-processed; fields gets 11 values.
void EncodeFrame(EncoderState& s, int* fields);
inline float* NewSpeech(EncoderState& s) { return s.oldSpeech + kWindow - kFrame; }

// One whole frame of 16-bit samples to 10 payload bytes.
void EncodePcm(EncoderState& s, const int16_t* pcm, uint8_t* out);

}  // namespace g729
