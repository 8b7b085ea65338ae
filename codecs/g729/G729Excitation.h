#pragma once
// Excitation pieces shared by the encoder and the decoder: the adaptive-codebook vector,
// lag coding, the algebraic code vector and the predicted code gain.
namespace g729 {

constexpr float kSharpMin = 0.2f;
constexpr float kSharpMax = 0.7945f;

// exc[0..n) from the past excitation at lag t0 + frac/3 (frac in -1..1), interpolated.
// exc must have kPitchMax + kInterpLen samples of history.
void AdaptiveVector(float* exc, int t0, int frac, int n);

// Lag coding: subframe 1 absolute (8 bits), subframe 2 relative to subframe 1 (5 bits).
struct LagRange {
    int min, max;
    void Around(int t0);  // the search range of subframe 2
};
void DecodeLag(int index, bool first, LagRange& range, int* t0, int* frac);

// 4 pulses from 13 position bits and 4 sign bits.
void DecodeCode(int positions, int signs, float* code);

// Code-gain prediction from the past quantised energies (dB) and the code vector's energy.
float PredictCodeGain(const float* pastQuaEn, const float* code);
void UpdatePastEnergy(float* pastQuaEn, float value);

}  // namespace g729
