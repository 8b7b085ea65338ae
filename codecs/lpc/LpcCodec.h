#pragma once
// The LPC 4.8 kbit/s vocoder: 160 samples (20 ms at 8000 Hz) to a 12-byte frame holding a
// logarithmic pitch code, a logarithmic gain code and ten reflection coefficients of a byte
// each; the decoder drives an order-10 lattice with a pulse train or noise. Floating point
// throughout; states are plain records owned by their caller, one thread at a time.
#include <cstdint>

#include "codecs/common/CodecCoreOps.h"
#include "codecs/common/CodecFreeState.h"
#include "codecs/common/CodecNoise.h"

constexpr int kLpcFrameSamples = 160;
constexpr int kLpcFrameBytes = 12;
constexpr int kLpcBufferSamples = 240;
constexpr int kLpcOrder = 10;

struct TLpcEncoderState {
    float s[kLpcBufferSamples];  // last 80 samples of the previous frame, then the new 160
    float y[kLpcBufferSamples];  // the pitch pre-filter's output, same arrangement
    float h[kLpcBufferSamples];  // Hamming window scaled by 1.5863
    float windowed[kLpcBufferSamples];
    float a, oneMinusA;  // one-pole pre-filter
    float c3, c4, c5;    // resonator
    float m0, m1, m2;
    int voicingHistory;  // bit 1: previous frame voiced, bit 0: this frame
    float L;             // ln 6.4, the pitch code's log base
};

struct TLpcDecoderState {
    float oldPeriod;
    float oldGain;
    float oldK[kLpcOrder];
    float b[kLpcOrder + 1];
    int pulseCounter;
    float L;
    CodecNoise noise;
};

TLpcEncoderState* LpcCreateEncoderState();
void LpcInitEncoderState(TLpcEncoderState* state);
// 160 samples in, 12 bytes out; returns 12.
int LpcEncodeFrame(const int16_t* in, uint8_t* out, TLpcEncoderState* state);

TLpcDecoderState* LpcCreateDecoderState();
// Clears the state and seeds its noise from the clock.
void LpcInitDecoderState(TLpcDecoderState* state);
// 12 bytes in, 160 samples out; returns 160.
int LpcDecodeFrame(const uint8_t* in, int16_t* out, TLpcDecoderState* state);

// Both directions as one frame codec for the voice-packet table.
extern const CodecCoreOps kLpcCoreOps;

// Routines shared with the OpenLPC vocoder.
namespace LpcMath {
// r[i] = sum over j of x[j] x[j + i], i = 0..lag.
void Autocorrelate(const float* x, int n, int lag, float* r);
// Levinson-Durbin of the given order: reflection coefficients k[1..order] and the gain.
// stopNearZero: stop when the error falls below 2^-23 (LPC 4.8); otherwise only at exactly 0
// (OpenLPC, which also takes a final negative error as 0).
float Durbin(const float* r, int order, float* k, bool stopNearZero);
// One sample through the order-10 synthesis lattice (b[0..10] memories).
float LatticeSynthesis(float u, const float* k, float* b);
// A lattice output (about -1..1) as a 16-bit sample.
int16_t ToSample(float f);
// The logarithmic pitch code of a period: trunc(ln(period / 25) / logBase x 256). 0 is kept
// for unvoiced; a period outside the code's range gets the nearest code (1 or 255) rather
// than the low 8 bits of an out-of-range value.
uint8_t PitchCode(float period, float logBase);
}  // namespace LpcMath
