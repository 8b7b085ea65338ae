#pragma once
// LPC-10e vocoder at 2400 bit/s: 180 samples (22.5 ms at 8000 Hz) <-> one 7-byte frame of
// 54 bits. Floating point; no error protection; bits packed least significant first.
#include <cstdint>

#include "codecs/common/CodecCoreOps.h"
#include "codecs/common/CodecFreeState.h"
#include "codecs/lpc10/Lpc10State.h"

inline constexpr int kLpc10FrameSamples = 180;
inline constexpr int kLpc10FrameBytes = 7;
inline constexpr int kLpc10Order = 10;

// What the analysis hands on for one frame (parameters lag the input; see Lpc10Analyse).
struct Lpc10Params {
    int voice[2];    // half-frames, 1 = voiced
    int pitchIndex;  // 1..60 into the lag table
    float rms;       // 4096 = full scale
    float rc[kLpc10Order];
};

// The quantised fields of one frame.
struct Lpc10Codes {
    int pitch;            // 7-bit pitch-and-voicing code
    int rms;              // 5 bits
    int rc[kLpc10Order];  // K1..K10, signed within their widths
};

// --- The codec's entry points ---
Lpc10EncoderState* Lpc10CreateEncoderState();
int Lpc10InitEncoderState(Lpc10EncoderState* state);
Lpc10DecoderState* Lpc10CreateDecoderState();
void Lpc10InitDecoderState(Lpc10DecoderState* state);
int Lpc10EncodeFrame(const int16_t* samples, uint8_t* frame, Lpc10EncoderState* state);
int Lpc10DecodeFrame(const uint8_t* frame, int16_t* samples, Lpc10DecoderState* state);

// The same core in the shape every frame codec has.
extern const CodecCoreOps kLpc10CoreOps;

// --- Stages, also used on their own by tests ---
// High-pass prefilter in place over the state's frame length.
void Lpc10HighPass(Lpc10EncoderState* state, float* speech);
// One frame of filtered speech (full scale 1.0) in; the parameters of the frame three
// frames earlier out (the pitch tracker and the voicing smoother look ahead that far).
void Lpc10Analyse(Lpc10EncoderState* state, const float* speech, Lpc10Params* out);

int Lpc10QuantiseRms(float rms);
int Lpc10DecodeRms(int code);
void Lpc10QuantiseRc(const float* rc, int* codes);
// Reflection coefficients as the decoder sees them (Q14 integers divided by 16384).
void Lpc10DecodeRc(const int* codes, float* rc);
int Lpc10PitchCode(const int voice[2], int pitchIndex);
void Lpc10Quantise(const Lpc10Params& params, Lpc10Codes* codes);

void Lpc10PackFrame(const Lpc10Codes& codes, int sync, uint8_t* frame);
// Unpacks and sign-extends the coefficient fields; returns the sync bit.
int Lpc10UnpackFrame(const uint8_t* frame, Lpc10Codes* codes);

// Voicing of both half-frames and the pitch (samples) of a 7-bit code, with the pitch hold.
int Lpc10DecodePitch(Lpc10DecoderState* state, int code, int voice[2]);

// The generator's next value (-32768..32767).
int Lpc10NextNoise(Lpc10NoiseGenerator* noise);
