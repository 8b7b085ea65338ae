#pragma once
// The OpenLPC vocoder: 320 samples (codec 6, 1400 bit/s) or 250 samples (codec 7, 1792
// bit/s) to a 7-byte frame: a logarithmic pitch code, a gain code whose two low bits are the
// two half-frames' voicing, and ten reflection coefficients in 38 bits. The frame length is a
// property of each state; nothing is process-wide.
#include <cstdint>

#include "codecs/common/CodecCoreOps.h"
#include "codecs/common/CodecFreeState.h"
#include "codecs/common/CodecNoise.h"

constexpr int kOpenLpcFrameBytes = 7;
constexpr int kOpenLpcOrder = 10;
constexpr int kOpenLpcMaxBuffer = 1000;

struct TOpenLpcEncoderState {
    float s[kOpenLpcMaxBuffer];  // signal
    float p[kOpenLpcMaxBuffer];  // low-passed copy for the pitch search
    float h[kOpenLpcMaxBuffer];  // window
    int F;                       // frame length: 320 or 250
    int W;                       // window length: F * 3 / 2
    float hpIn[3], hpOut[3];     // high-pass memories
    float pre1In, pre1Out;       // first pre-emphasis stage
    float lpIn, lpOut[3];        // low-pass memories
    float pre2In, pre2Out;       // second pre-emphasis stage
    float windowed[kOpenLpcMaxBuffer];
    float r[kOpenLpcOrder + 1];
    float Lp;  // ln 8, the pitch code's log base
};

struct TOpenLpcDecoderState {
    float oldPeriod;
    float oldGain;
    float oldK[kOpenLpcOrder];
    float b[kOpenLpcOrder + 1];
    float pulse;
    int pulseCounter;
    int F;
    int W;
    float Lp;
    CodecNoise noise;
};

TOpenLpcEncoderState* OpenLpcCreateEncoderState();
// frameLength is 320 or 250; false for anything else (the state is then left cleared).
bool OpenLpcInitEncoderState(TOpenLpcEncoderState* state, int frameLength);
// F samples in, 7 bytes out; returns 7.
int OpenLpcEncodeFrame(const int16_t* in, uint8_t* out, TOpenLpcEncoderState* state);

TOpenLpcDecoderState* OpenLpcCreateDecoderState();
bool OpenLpcInitDecoderState(TOpenLpcDecoderState* state, int frameLength);
// 7 bytes in, F samples out; returns F.
int OpenLpcDecodeFrame(const uint8_t* in, int16_t* out, TOpenLpcDecoderState* state);

// Both directions as frame codecs for the voice-packet table: codec 6 (320) and 7 (250).
extern const CodecCoreOps kOpenLpc14CoreOps;
extern const CodecCoreOps kOpenLpc18CoreOps;

namespace OpenLpcDetail {
// The pitch search over F samples: a period in samples, or 0 when the segment is unvoiced.
float Pitch(const float* x, int F);
}  // namespace OpenLpcDetail
